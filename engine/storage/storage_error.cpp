/*
 * Maps error codes to fixed texts and turns failed streams, wrong signatures, mismatched sizes and
 * header values out of range into exceptions. The check functions return quietly when their
 * condition holds, so callers place them right after the operation they judge. read_signature runs
 * check_input itself before it looks at the bytes.
 */
#include "engine/storage/storage_error.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "common/format.h"

namespace PXOLAP {

namespace {

const char* fixed_text(uint32_t code) noexcept {
    switch (code) {
    case err_not_a_storage:
        return "The stream isn't a microcube storage!";
    case err_no_microcube:
        return "The storage doesn't contain a valid microcube!";
    case err_source_read:
        return "Error reading source stream";
    case err_output_stream:
        return "Error in the output stream while writing a microcube!";
    case err_unexpected_end:
        return "Unexpected end of source stream";
    case err_inflated_size:
        return "Error inflating data: the specified and the real uncompressed sizes differ";
    // err_bad_header lands here too, because bad_header brings its own text.
    default:
        return "";
    }
}

} // namespace

storage_error::storage_error(uint32_t code) : storage_error(code, fixed_text(code)) {}

std::string storage_zlib_error::text_of(int zlib_code) {
    switch (zlib_code) {
    case -6:
        return "incompatible version";
    case -5:
        return "buffer error";
    case -4:
        return "insufficient memory";
    case -3:
        return "data error";
    case -2:
        return "stream error";
    case -1:
        // errno is read here, so the exception has to be built before another call changes it.
        return std::strerror(errno);
    case 0:
        return "";
    case 1:
        return "stream end";
    case 2:
        return "need dictionary";
    default:
        return "unknown";
    }
}

storage_zlib_error::storage_zlib_error(int zlib_code)
    : storage_error(uint32_t(int32_t(zlib_code)), text_of(zlib_code)) {}

// For -1 the message is ignored and the errno text is used; a null message also falls back to
// text_of.
storage_zlib_error::storage_zlib_error(int zlib_code, const char* zlib_message)
    : storage_error(uint32_t(int32_t(zlib_code)),
                    zlib_message && zlib_code != -1 ? std::string(zlib_message) : text_of(zlib_code)) {}

void check_range(uint32_t value, uint32_t min, uint32_t max, const char* format, ...) {
    if (value >= min && value <= max) return;
    va_list args;
    va_start(args, format);
    // The text is finished first so that va_end runs before the throw.
    std::string text = vorn::vformat_to_string(format, args);
    va_end(args);
    throw bad_header(text);
}

void throw_bad_header(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vorn::vformat_to_string(format, args);
    va_end(args);
    throw bad_header(text);
}

void check_input(const vorn::raw_istream& in, bool eof_is_error) {
    if (!in.fail()) return;
    // A read cut short by the end of data sets eofbit along with failbit, so a failure without
    // eofbit is a read error.
    if (!in.eof()) throw storage_error(err_source_read);
    if (eof_is_error) throw storage_error(err_unexpected_end);
}

void check_output(const vorn::raw_ostream& out) {
    if (out.fail()) throw storage_error(err_output_stream);
}

void read_signature(vorn::raw_istream& in, const unsigned char (&expected)[4], uint32_t code) {
    unsigned char got[4];
    in.read(got, sizeof got);
    // After a short read part of got is uninitialised, so this must come before the comparison.
    check_input(in, true);
    if (std::memcmp(got, expected, sizeof got) != 0)
        throw storage_error(code,
                            fixed_text(code == err_not_a_storage ? err_not_a_storage : err_no_microcube));
}

void check_inflated(uint64_t inflated, uint64_t expected) {
    if (inflated != expected) throw storage_error(err_inflated_size);
}

} // namespace PXOLAP
