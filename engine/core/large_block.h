// Memory for large arrays that are filled once and then scanned or probed:
// 2 MiB aligned and marked for transparent huge pages, so that first touches
// (page faults) and TLB misses happen once per 2 MiB instead of once per
// 4 KiB. Freed blocks are kept (up to 1 GiB) for later requests, which
// take their pages, split or joined, and cost page faults only for what
// the kept pages do not cover: keeping never raises a peak. Small requests
// come from the ordinary heap. Thread-safe.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace PXOLAP {

// Throws std::bad_alloc. The memory is zero-filled when asked for, otherwise
// not initialised.
void* allocate_large(size_t bytes, bool zeroed = false);
// Frees what allocate_large returned for the same byte count.
void free_large(void* p, size_t bytes) noexcept;

// An owned array of trivial elements in such memory.
template <class T> class large_array {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    large_array() noexcept = default;
    explicit large_array(size_t n, bool zeroed = false)
        : data_(static_cast<T*>(allocate_large(n * sizeof(T), zeroed))), size_(n) {}
    large_array(large_array&& o) noexcept
        : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    large_array& operator=(large_array&& o) noexcept {
        if (this != &o) {
            free_large(data_, size_ * sizeof(T));
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    ~large_array() { free_large(data_, size_ * sizeof(T)); }

    T* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    T& operator[](size_t i) const noexcept { return data_[i]; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace PXOLAP
