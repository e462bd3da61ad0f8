// Event properties: a closure plus the name of the method it was bound from.
// The name is what a component stream stores; an event set from a lambda has
// none and is never streamed.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <utility>

namespace vcl {

class TObject;

// The type-erased value of an event property: the closure (a
// std::function<Sig> inside the any, empty when unassigned) and its name.
struct TMethod {
    std::any Code;
    std::string Name;
    bool Assigned() const noexcept { return Code.has_value(); }
};

template <class Sig>
class TEvent;

template <class R, class... A>
class TEvent<R(A...)> {
public:
    using function_type = std::function<R(A...)>;

    TEvent() = default;
    TEvent(std::nullptr_t) {}
    template <class F>
        requires std::is_invocable_r_v<R, F&, A...> && (!std::is_same_v<std::decay_t<F>, TEvent>)
    TEvent(F&& f) : fn_(std::forward<F>(f)) {}
    TEvent(function_type f, std::string methodName) : fn_(std::move(f)), name_(std::move(methodName)) {}

    // Binds a member function; the name is what a stream would store.
    template <class T>
    static TEvent Bind(T* self, R (T::*m)(A...), std::string methodName = {}) {
        return TEvent([self, m](A... a) -> R { return (self->*m)(std::forward<A>(a)...); },
                      std::move(methodName));
    }

    explicit operator bool() const noexcept { return static_cast<bool>(fn_); }
    R operator()(A... a) const { return fn_(std::forward<A>(a)...); }

    const function_type& Function() const noexcept { return fn_; }
    const std::string& MethodName() const noexcept { return name_; }

private:
    function_type fn_;
    std::string name_;
};

using TNotifyEvent = TEvent<void(TObject* Sender)>;

template <class T>
struct is_vcl_event : std::false_type {};
template <class Sig>
struct is_vcl_event<TEvent<Sig>> : std::true_type {};

}  // namespace vcl
