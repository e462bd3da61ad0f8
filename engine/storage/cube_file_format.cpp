/*
 * Maps record-type scalars to the one-byte storage codes of the cube file and back, and gives the
 * byte width of fixed-size codes. Both directions use one table indexed by scalar id: writing
 * looks the id up directly, reading searches for the code. Unsupported types raise an internal
 * error on the way out and a bad-header error on the way in.
 */
#include "engine/storage/cube_file_format.h"

#include <string>

#include "common/format.h"
#include "engine/core/olap_error.h"
#include "engine/storage/storage_error.h"
#include "recordtypes/scalar_desc.h"

namespace PXOLAP {

namespace {

// Storage code by record-type scalar id; 0 where the scalar has none.
constexpr uint8_t code_of_scalar[] = {
    0,            // null
    sc_char,      // char (sc_fixed_string with an array length)
    sc_byte,      // byte
    sc_int8,      // int8
    sc_uint16,    // uint16
    sc_int16,     // int16
    sc_uint32,    // uint32
    sc_int32,     // int32
    sc_uint64,    // uint64
    sc_int64,     // int64
    sc_float,     // float
    sc_double,    // double
    0,            // ldouble
    0,            // money
    sc_timestamp, // timestamp
    sc_date,      // date
    sc_time,      // time
    sc_string_ptr // string_ptr
};
// The entries are single bytes, so sizeof is also the entry count; a scalar id added up to
// string_ptr without a table entry stops the build.
static_assert(sizeof code_of_scalar == osk::st_string_ptr + 1);

} // namespace

int32_t storage_value_size(uint8_t code) noexcept {
    switch (code) {
    case sc_char:
    case sc_byte:
    case sc_int8:
        return 1;
    case sc_uint16:
    case sc_int16:
        return 2;
    case sc_uint32:
    case sc_int32:
    case sc_float:
        return 4;
    case sc_uint64:
    case sc_int64:
    case sc_double:
    case sc_time:
    case sc_date:
    case sc_timestamp:
        return 8;
    default:
        return 0;
    }
}

uint8_t storage_type_code(int32_t scalar_id, int32_t array_length) {
    const uint8_t code =
        scalar_id >= 0 && scalar_id < int32_t(sizeof code_of_scalar) ? code_of_scalar[scalar_id] : 0;
    // Any non-zero length, even 1, makes char a fixed string. For the other types a length of 1
    // still counts as a plain scalar.
    if (code == sc_char) return array_length == 0 ? sc_char : sc_fixed_string;
    if (code != 0 && array_length >= 2)
        throw internal_error(0x100001, std::string("Arrays of type ") +
                                           osk::scalar_type_name(int8_t(scalar_id)) + " are not allowed");
    if (code == 0)
        throw internal_error(0x100001, vorn::format_to_string("Illegal OSK type: %s (%x)",
                                                              osk::scalar_type_name(int8_t(scalar_id)),
                                                              unsigned(scalar_id)));
    return code;
}

std::pair<int8_t, int32_t> storage_scalar(uint8_t code, uint32_t array_length) {
    if (array_length != 0 && code != sc_fixed_string)
        throw bad_header(
            "The non-zero array dimension is not supported for any storage types except FixedString");
    // Zero entries are skipped so that code 0 does not match null. Code 11 stops at id 7 and gives
    // {7, 0}; FixedString has no entry of its own and resolves to char with its length.
    for (int8_t id = 0; id < int8_t(sizeof code_of_scalar); ++id)
        if (code_of_scalar[id] != 0 &&
            (code_of_scalar[id] == code || (code == sc_fixed_string && id == osk::st_char)))
            return {id, int32_t(array_length)};
    throw_bad_header("Illegal microcube storage data type: %x", unsigned(code));
}

} // namespace PXOLAP
