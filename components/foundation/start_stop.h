// Brackets that begin something when made and end it when they go out of
// scope, also when an exception passes: TStartStop<TUpdating<T>> calls
// T::BeginUpdate and T::EndUpdate.
#pragma once

#include <exception>

namespace Quorvelcube {

template <class T> struct TUpdating {
    using target_type = T;
    static void start(T& t) { t.BeginUpdate(); }
    static void stop(T& t) { t.EndUpdate(); }
};

template <class Policy> class TStartStop {
public:
    using target_type = typename Policy::target_type;

    explicit TStartStop(target_type& target) : target_(target), exceptions_(std::uncaught_exceptions()) {
        Policy::start(target_);
    }
    TStartStop(const TStartStop&) = delete;
    TStartStop& operator=(const TStartStop&) = delete;
    // The end runs also while an exception passes; an error it raises then
    // is dropped, so the first error goes on.
    ~TStartStop() noexcept(false) {
        if (std::uncaught_exceptions() > exceptions_) {
            try {
                Policy::stop(target_);
            } catch (...) {
            }
        } else {
            Policy::stop(target_);
        }
    }

private:
    target_type& target_;
    int exceptions_;
};

} // namespace Quorvelcube
