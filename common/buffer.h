// Shared byte buffers: one counted storage block, shared by copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/smart_ptr.h"

namespace vorn {

class PBuffer {
public:
    // The storage block: a counted header with the bytes stored behind it.
    class buf : public PRefCounted {
    public:
        // Allocates the header and length bytes (rounded up to a multiple of
        // 4) in one block, zero-filled. Throws std::bad_alloc.
        static buf* create(int32_t length);
        unsigned char* data() noexcept { return reinterpret_cast<unsigned char*>(this) + data_offset; }
        const unsigned char* data() const noexcept {
            return reinterpret_cast<const unsigned char*>(this) + data_offset;
        }
        static void operator delete(void* p) noexcept { ::operator delete(p); }

    private:
        buf() = default;
        ~buf() override = default;
        friend class PBuffer;
    };
    static constexpr size_t data_offset = (sizeof(buf) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

    PBuffer() noexcept : length_(0) {}
    // A buffer of length bytes (zero-filled). Throws std::bad_alloc.
    explicit PBuffer(int32_t length) : length_(length), block_(length > 0 ? buf::create(length) : nullptr) {}
    PBuffer(int32_t length, buf* block) noexcept : length_(length), block_(block) {}

    unsigned char* data() const noexcept { return block_ ? block_->data() : nullptr; }
    int32_t length() const noexcept { return length_; }
    buf* block() const noexcept { return block_.get(); }
    // True when no other holder shares the block (copy-on-write test).
    bool unique() const noexcept {
        return block_ && !block_->is_static() && block_->counter().count() == 1;
    }

private:
    int32_t length_;
    PTDirectSmartPtr<buf> block_;
};

// Typed view of a shared buffer: elements of T over the same block.
template <class T, class B = PBuffer>
class PTBuffer {
public:
    PTBuffer() noexcept = default;
    explicit PTBuffer(int32_t count) : b_(static_cast<int32_t>(count * sizeof(T))) {}
    explicit PTBuffer(const B& b) noexcept : b_(b) {}

    T* data() const noexcept { return reinterpret_cast<T*>(b_.data()); }
    int32_t size() const noexcept { return static_cast<int32_t>(b_.length() / static_cast<int32_t>(sizeof(T))); }
    int32_t byte_length() const noexcept { return b_.length(); }
    T& operator[](size_t i) const noexcept { return data()[i]; }
    const B& buffer() const noexcept { return b_; }

private:
    B b_;
};

inline PBuffer::buf* PBuffer::buf::create(int32_t length) {
    size_t bytes = (static_cast<size_t>(length) + 3) / 4 * 4;
    void* mem = ::operator new(data_offset + bytes);
    std::memset(static_cast<char*>(mem) + data_offset, 0, bytes);
    return new (mem) buf();
}

}  // namespace vorn
