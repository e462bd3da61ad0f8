// The errors of cube file storage and the checks that turn stream and zlib
// failures into them. All are olap_error<std::runtime_error> with the
// storage class 0x8 in the high half of the code.
#pragma once

#include <cstdint>
#include <string>

#include "common/raw_stream.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

enum storage_error_code : uint32_t {
    err_not_a_storage = 0x80001,  // "The stream isn't a microcube storage!"
    err_no_microcube = 0x80002,   // "The storage doesn't contain a valid microcube!"
    err_bad_header = 0x80003,     // bad_header: the failing check's own text
    err_source_read = 0x80004,    // "Error reading source stream"
    err_output_stream = 0x80005,  // "Error in the output stream while writing a microcube!"
    err_unexpected_end = 0x80006, // "Unexpected end of source stream"
    err_inflated_size = 0x80007,  // "Error inflating data: the specified and the real ..."
};

class storage_error : public olap_error<std::runtime_error> {
public:
    storage_error(uint32_t code, const std::string& message) : olap_error(code, message) {}
    // The fixed text of a code listed above (any other code: an empty text).
    explicit storage_error(uint32_t code);
    const char* class_name() const noexcept override { return "PXOLAP::storage_error"; }
};

// A header field outside its range, an algorithm byte or type code outside
// its table. Always 0x80003.
class bad_header : public storage_error {
public:
    explicit bad_header(const std::string& message) : storage_error(err_bad_header, message) {}
    const char* class_name() const noexcept override { return "PXOLAP::bad_header"; }
};

// A failure reported by zlib; the code is zlib's result code (negative
// codes stored as their 32-bit two's complement: zlib_code() gives it back).
class storage_zlib_error : public storage_error {
public:
    // Text from the code: -6 "incompatible version", -5 "buffer error", -4
    // "insufficient memory", -3 "data error", -2 "stream error", -1 the C
    // library's text of errno, 0 "", 1 "stream end", 2 "need dictionary",
    // others "unknown".
    explicit storage_zlib_error(int zlib_code);
    // zlib's own message when there is one, else the text of the code.
    storage_zlib_error(int zlib_code, const char* zlib_message);
    const char* class_name() const noexcept override { return "PXOLAP::storage_zlib_error"; }
    int zlib_code() const noexcept { return int32_t(code); }

    static std::string text_of(int zlib_code);
};

// bad_header with the printf-style format and its arguments when value is
// outside [min, max] (unsigned comparison). Formats are literals.
void check_range(uint32_t value, uint32_t min, uint32_t max, const char* format, ...);

// bad_header with the formatted text.
[[noreturn]] void throw_bad_header(const char* format, ...);

// After a read: nothing when neither badbit nor failbit is set; else
// 0x80004 when eofbit is not set, 0x80006 when it is and eof_is_error; a
// short read at the end is accepted otherwise.
void check_input(const vorn::raw_istream& in, bool eof_is_error);

// 0x80005 when the stream has badbit or failbit set.
void check_output(const vorn::raw_ostream& out);

// Reads 4 bytes (a short read is 0x80006) and raises `code` (0x80001 with
// its text, any other code with the text of 0x80002) when they differ.
void read_signature(vorn::raw_istream& in, const unsigned char (&expected)[4], uint32_t code);

// 0x80007 when the counts differ.
void check_inflated(uint64_t inflated, uint64_t expected);

} // namespace PXOLAP
