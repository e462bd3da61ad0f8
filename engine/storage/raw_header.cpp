/*
 * Builds header records in memory, zeroed for writing or filled from a stream, and copies text in
 * and out of them. Both constructors leave the record's length in the first word and the same
 * number in length_, which bounds later text reads. Keeping offsets inside the record is the
 * caller's duty.
 */
#include "engine/storage/raw_header.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/storage_error.h"

namespace PXOLAP {

namespace {

constexpr size_t read_piece = 64 * 1024;

} // namespace

_RawHeader::_RawHeader(uint32_t length, uint32_t minimum)
    : length_(std::max(length, minimum)), buffer_(new unsigned char[length_]()) {
    store_le32(buffer_.get(), length_);
}

_RawHeader::_RawHeader(vorn::raw_istream& in, uint32_t minimum, const char* type_name) : length_(0) {
    unsigned char word[4];
    in.read(word, sizeof word);
    if (in.gcount() != sizeof word) {
        check_input(in, true);
        throw storage_error(err_unexpected_end);
    }
    const uint32_t n = load_le32(word);
    if (n >= minimum) {
        // The body arrives piece by piece, so that the buffer never gets
        // larger than what the stream delivered.
        std::vector<unsigned char> body(word, word + sizeof word);
        bool complete = true;
        // A minimum of at least 4 keeps this subtraction from wrapping around.
        for (uint32_t left = n - uint32_t(sizeof word); left > 0 && complete;) {
            const size_t piece = std::min<size_t>(left, read_piece);
            const size_t at = body.size();
            body.resize(at + piece);
            in.read(body.data() + at, piece);
            // A short piece ends the loop and leads to the throw below, so no object holds a
            // partial record.
            complete = in.gcount() == piece;
            left -= uint32_t(piece);
        }
        if (complete) {
            buffer_.reset(new unsigned char[n]);
            std::memcpy(buffer_.get(), body.data(), n);
            length_ = n;
            return;
        }
    }
    throw_bad_header("Illegal header: %s", type_name);
}

std::string _RawHeader::text(size_t at, size_t size) const {
    const char* p = reinterpret_cast<const char*>(buffer_.get() + at);
    return std::string(p, strnlen(p, std::min<size_t>(size, length_ - at)));
}

void _RawHeader::set_text(size_t at, size_t size, std::string_view text) noexcept {
    // A size of 0 would wrap here; with size 4, "abcdef" is stored as "abc" and a NUL.
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer_.get() + at, text.data(), n);
    buffer_[at + n] = 0;
}

} // namespace PXOLAP
