// A header record of the cube file held as its bytes: the first uint32 is
// always the record's length; the fields are read and written at the
// offsets of the record's description (cube_file_format.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/raw_stream.h"
#include "engine/storage/cube_file_format.h"

namespace PXOLAP {

class _RawHeader {
public:
    // max(length, minimum) zero bytes, that number in the first word.
    _RawHeader(uint32_t length, uint32_t minimum);
    // Reads a record whose length word is at least `minimum`. A stream that
    // ends inside the length word raises 0x80006 (a read error 0x80004); a
    // length below the minimum, or a record cut short after its length word,
    // raises bad_header "Illegal header: <type_name>". The body is read in
    // pieces, so a huge length word costs no more memory than the stream
    // actually holds.
    _RawHeader(vorn::raw_istream& in, uint32_t minimum, const char* type_name);

    uint32_t length() const noexcept { return length_; }
    const unsigned char* data() const noexcept { return buffer_.get(); }
    unsigned char* data() noexcept { return buffer_.get(); }

    // Fields; the offset and width must lie within the minimum size.
    uint8_t u8(size_t at) const noexcept { return buffer_[at]; }
    uint16_t u16(size_t at) const noexcept { return load_le16(buffer_.get() + at); }
    uint32_t u32(size_t at) const noexcept { return load_le32(buffer_.get() + at); }
    void set_u8(size_t at, uint8_t v) noexcept { buffer_[at] = v; }
    void set_u16(size_t at, uint16_t v) noexcept { store_le16(buffer_.get() + at, v); }
    void set_u32(size_t at, uint32_t v) noexcept { store_le32(buffer_.get() + at, v); }
    // The text at `at` up to its NUL, at most `size` bytes.
    std::string text(size_t at, size_t size) const;
    // Copies at most size - 1 bytes of the text and a NUL; the rest of the
    // field keeps its zeros.
    void set_text(size_t at, size_t size, std::string_view text) noexcept;

    // Writes the whole record.
    void write(vorn::raw_ostream& out) const { out.write(buffer_.get(), length_); }

private:
    uint32_t length_;
    std::unique_ptr<unsigned char[]> buffer_;
};

template <class T> class RawHeader : public _RawHeader {
public:
    using record_type = T;
    explicit RawHeader(uint32_t length = T::min_size) : _RawHeader(length, T::min_size) {}
    explicit RawHeader(vorn::raw_istream& in) : _RawHeader(in, T::min_size, T::type_name) {}
};

// A dimension or fact header as the writer builds it: 96 bytes of fields
// followed by the comment with its NUL, at least four bytes of it.
template <class T> class CommentedHeader : public RawHeader<T> {
public:
    explicit CommentedHeader(std::string_view comment)
        : RawHeader<T>(uint32_t(T::comment_at + std::max(comment.size() + 1, T::min_comment_size))) {
        this->set_text(T::comment_at, this->length() - T::comment_at, comment);
    }
};

} // namespace PXOLAP
