/*
 * Implements the operations of two kinds of text field: characters stored in the record itself,
 * and native pointers to texts kept elsewhere. For a char field the count is its width in bytes,
 * and the text ends at the first zero byte or at the width, so lengths are bounded when it is
 * read. In a pointer field a null pointer compares as an empty text, and assigning copies only the
 * pointer, so the text has to outlive the records that refer to it.
 */
#include "recordtypes/string_types.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>

#include "recordtypes/unaligned.h"

namespace osk {

namespace {

using text_ptr = const char*;

unsigned char fold(unsigned char c, bool ignore_case) {
    return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Compares two texts over at most n characters, stopping at a zero byte.
int compare_texts(const char* a, const char* b, int64_t n, bool ignore_case) {
    for (int64_t i = 0; i < n; ++i) {
        // Compared as unsigned bytes, so 0xE9 orders after 'z' where a signed char would put it
        // before 'a'.
        const unsigned char x = fold(static_cast<unsigned char>(a[i]), ignore_case);
        const unsigned char y = fold(static_cast<unsigned char>(b[i]), ignore_case);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

// Length of the text in a char field of the given width.
size_t field_length(const void* p, int32_t width) {
    // Bounded because a full field has no zero byte; a negative width would turn into a huge
    // size_t.
    return width > 0 ? strnlen(static_cast<const char*>(p), static_cast<size_t>(width)) : 0;
}

// Copies at most n characters of text (stopping at its zero byte) and
// zero-fills the rest of the n bytes.
void copy_padded(char* dst, const char* text, size_t n) {
    const size_t len = text ? strnlen(text, n) : 0;
    // Skipped for a null text, since memcpy must not get a null pointer even for 0 bytes. With n =
    // 4, "ab" becomes a, b, 0, 0.
    if (len) std::memcpy(dst, text, len);
    std::memset(dst + len, 0, n - len);
}

int sign_of(int64_t v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

} // namespace

int SStringType::compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                         int32_t right_count, uint32_t modifiers) const {
    const uint8_t other_id = other.scalar_id();
    if (other_id != st_char && other_id != st_byte) raise_incompatible(scalar_id(), other_id);
    const int64_t k = std::max<int64_t>(0, std::min(left_count, right_count));
    const int c = compare_texts(static_cast<const char*>(left), static_cast<const char*>(right), k,
                                (modifiers & cmp_abs) != 0);
    // The same text in widths 4 and 8 is not equal: the result is 4 - 8 = -4. The difference is
    // taken in 64 bits, and the clamp keeps out INT32_MIN, which could not be negated.
    if (c) return c;
    // Equal over the shorter width: the narrower field orders first.
    return static_cast<int>(
        std::clamp<int64_t>(static_cast<int64_t>(left_count) - right_count, -INT32_MAX, INT32_MAX));
}

void* SStringType::assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                          int32_t src_count) const {
    const uint8_t src_id = src_desc.scalar_id();
    char* out = static_cast<char*>(dst);
    switch (src_id) {
    case st_char:
    case st_byte: {
        if (dst_count <= 0) return dst;
        // One byte is kept for the terminator: 10 characters into a width of 5 give k = 4 and a
        // zero at out[4]. With a shorter source the bytes after out[k] keep their old content.
        const int32_t k = std::max(0, std::min(src_count, dst_count - 1));
        if (src_id == st_char)
            copy_padded(out, static_cast<const char*>(src), static_cast<size_t>(k));
        else
            std::memmove(out, src, static_cast<size_t>(k));
        out[k] = '\0';
        return dst;
    }
    case st_string_ptr:
        // The result may fill the whole field without a zero byte.
        if (src_count == 1 && dst_count > 0)
            copy_padded(out, load<text_ptr>(src), static_cast<size_t>(dst_count));
        return dst;
    default:
        raise_incompatible(scalar_id(), src_id);
    }
}

int32_t SStringType::from_string(void* dst, int32_t count, const char* text, int32_t text_length) const {
    if (!text || !dst || count <= 0) return 0;
    // A length of 0x7FFFFFFF for a zero-terminated text needs no special case: the width caps it
    // and copy_padded stops at the zero.
    const int32_t k = std::max(0, std::min(text_length, count - 1));
    char* out = static_cast<char*>(dst);
    copy_padded(out, text, static_cast<size_t>(k));
    out[k] = '\0';
    return static_cast<int32_t>(std::strlen(out));
}

bool SStringType::from_whole_string(void* dst, int32_t count, std::string_view text) const {
    // All refusals come before the first write, which keeps dst unchanged. Testing count first
    // also keeps count - 1 from going negative.
    if (!dst || count <= 0 || text.size() > size_t(count - 1) || text.find('\0') != std::string_view::npos)
        return false;
    char* out = static_cast<char*>(dst);
    std::memcpy(out, text.data(), text.size());
    std::memset(out + text.size(), 0, size_t(count) - text.size());
    return true;
}

std::string SStringType::to_string(const void* values, int32_t count) const {
    return std::string(static_cast<const char*>(values), field_length(values, count));
}

void* SStringType::fill(void* dst, int32_t count, uint8_t mode) const {
    int byte;
    switch (mode) {
    case im_zero:
    case im_min:
        byte = 0;
        break;
    case im_max:
        // Bytes compare unsigned, so 0xFF is the highest; a width of 4 becomes FF FF FF 00.
        byte = 0xFF;
        break;
    default:
        return nullptr;
    }
    if (count <= 0) return dst;
    char* out = static_cast<char*>(dst);
    std::memset(out, byte, static_cast<size_t>(count - 1));
    out[count - 1] = '\0';
    return dst;
}

// Count is the width of one text here, not a number of elements; the inherited version would
// repeat the first character of value count times.
void* SStringType::copy_values(void* dst, int32_t count, const void* value) const {
    if (count <= 0) return dst;
    char* out = static_cast<char*>(dst);
    if (value) {
        copy_padded(out, static_cast<const char*>(value), static_cast<size_t>(count - 1));
        out[count - 1] = '\0';
    }
    return out + count;
}

std::istream& SStringType::read(std::istream& in, void* dst, int32_t count) const {
    if (count <= 0) return in;
    char* out = static_cast<char*>(dst);
    int32_t n = 0;
    std::istream::sentry ok(in);
    if (ok) {
        const auto& ctype = std::use_facet<std::ctype<char>>(in.getloc());
        while (n < count - 1) {
            // sgetc looks without consuming, so the white space after the word stays in the
            // stream, as do characters beyond the width, for the next read.
            const auto c = in.rdbuf()->sgetc();
            if (std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())) {
                in.setstate(std::ios::eofbit);
                break;
            }
            const char ch = std::istream::traits_type::to_char_type(c);
            if (ctype.is(std::ctype_base::space, ch)) break;
            out[n++] = ch;
            in.rdbuf()->sbumpc();
        }
        if (n == 0) in.setstate(std::ios::failbit);
    }
    out[n] = '\0';
    return in;
}

std::ostream& SStringType::print(std::ostream& out, const void* values, int32_t count) const {
    return out.write(static_cast<const char*>(values),
                     static_cast<std::streamsize>(field_length(values, count)));
}

bool SStringType::is_zero(const void* values, int32_t count) const {
    // An empty text is zero whatever follows its first byte, unlike the inherited test of all
    // bytes.
    return count <= 0 || *static_cast<const char*>(values) == '\0';
}

int SStringPtrType::compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                            int32_t right_count, uint32_t) const {
    const uint8_t other_id = other.scalar_id();
    if (other_id == st_char && left_count == 1) {
        const char* a = load<text_ptr>(left);
        // Copied because strcmp needs a terminator, which a full char field lacks.
        const std::string b = std::string(static_cast<const char*>(right), field_length(right, right_count));
        return sign_of(std::strcmp(a ? a : "", b.c_str()));
    }
    if (other_id != st_string_ptr || left_count != right_count) raise_incompatible(scalar_id(), other_id);
    for (int32_t i = 0; i < left_count; ++i) {
        const char* a = load_at<text_ptr>(left, i);
        const char* b = load_at<text_ptr>(right, i);
        if (a == b) continue;
        const int c = std::strcmp(a ? a : "", b ? b : "");
        if (c) return sign_of(c);
    }
    return 0;
}

void* SStringPtrType::assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                             int32_t src_count) const {
    if (src_desc.scalar_id() != st_string_ptr || dst_count != src_count)
        raise_incompatible(scalar_id(), src_desc.scalar_id());
    if (dst_count > 0) std::memmove(dst, src, static_cast<size_t>(dst_count) * sizeof(text_ptr));
    return dst;
}

std::string SStringPtrType::to_string(const void* values, int32_t) const {
    const char* text = load<text_ptr>(values);
    return text ? std::string(text) : std::string("<NULL>");
}

void* SStringPtrType::fill(void* dst, int32_t count, uint8_t mode) const {
    // Zero, min and max all give null pointers; the test relies on their being the consecutive
    // modes 1 to 3.
    if (mode < im_zero || mode > im_max) return nullptr;
    for (int32_t i = 0; i < count; ++i) store_at<text_ptr>(dst, i, nullptr);
    return dst;
}

bool SStringPtrType::is_zero(const void* values, int32_t count) const {
    for (int32_t i = 0; i < count; ++i) {
        const char* text = load_at<text_ptr>(values, i);
        // A null pointer and an empty text are alike here, as in compare; a test of the pointer's
        // bytes would tell them apart.
        if (text && *text) return false;
    }
    return true;
}

} // namespace osk
