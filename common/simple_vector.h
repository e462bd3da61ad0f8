// Minimal owning array of fixed size.
#pragma once

#include <cstddef>

namespace vorn {

// Owns a heap array whose length is fixed at construction, kept as a begin/end pair that is null
// when empty. Elements are value-initialised, so numbers start at zero. Indexing is unchecked, and
// a const container still gives writable elements.
template <class T>
class simple_vector {
public:
    simple_vector() noexcept = default;
    // begin_ is declared before end_, so it is already set when end_ is computed from it.
    explicit simple_vector(size_t n) : begin_(n ? new T[n]() : nullptr), end_(begin_ + n) {}
    simple_vector(const simple_vector&) = delete;
    simple_vector& operator=(const simple_vector&) = delete;
    simple_vector(simple_vector&& o) noexcept : begin_(o.begin_), end_(o.end_) { o.begin_ = o.end_ = nullptr; }
    simple_vector& operator=(simple_vector&& o) noexcept {
        if (this != &o) {
            delete[] begin_;
            begin_ = o.begin_;
            end_ = o.end_;
            o.begin_ = o.end_ = nullptr;
        }
        return *this;
    }
    ~simple_vector() { delete[] begin_; }

    T* begin() const noexcept { return begin_; }
    T* end() const noexcept { return end_; }
    size_t size() const noexcept { return static_cast<size_t>(end_ - begin_); }
    T& operator[](size_t i) const noexcept { return begin_[i]; }

private:
    T* begin_ = nullptr;
    T* end_ = nullptr;
};

}  // namespace vorn
