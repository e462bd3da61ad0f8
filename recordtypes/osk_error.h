// Errors of the record type system: three exception classes carrying a code,
// and the table of the codes' fixed texts.
//
// code = group + index; the groups are 0x000 common, 0x100 type description,
// 0x200 view description, 0x300 registration, 0x400 assignment and
// comparison. A thrower without a more specific message uses error_text(code).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/library_info.h"

namespace osk {

enum error_code : int32_t {
    err_common = 0x000,
    err_null_field_clone = 0x001,
    err_void_type = 0x002,
    err_illegal_type_id = 0x003,
    err_namespace_qualifier = 0x004,
    err_namespace_missing = 0x005,
    err_type_description = 0x100,
    err_null_type_description = 0x101,
    err_invalid_type_name = 0x102,
    err_typespace_qualifier = 0x103,
    err_compare_modifiers = 0x104,
    err_field_description = 0x105,
    err_field_type = 0x106,
    err_field_name = 0x107,
    err_array_dimension = 0x108,
    err_default_value = 0x109,
    err_duplicate_field = 0x10A,
    err_view_description = 0x200,
    err_registration = 0x300,
    err_already_registered = 0x301,
    err_default_typespace = 0x302,
    err_typespace_not_found = 0x303,
    err_type_not_found = 0x304,
    err_too_many_fields = 0x305,
    err_field_type_not_found = 0x306,
    err_too_many_typespaces = 0x307,
    err_typespace_full = 0x308,
    err_assignment = 0x400,
    err_null_assign = 0x401,
    err_null_compare = 0x402,
    err_incompatible_structures = 0x403,
    err_incompatible_types = 0x404,
    err_illegal_map = 0x405,
    err_unsupported_operation = 0x406,
};

class osk_error : public std::logic_error {
public:
    osk_error(const std::string& message, int32_t code) : std::logic_error(message), code_(code) {}
    int32_t code() const noexcept { return code_; }

private:
    int32_t code_;
};

// Errors in type descriptions and in registration.
class registration_error : public osk_error {
public:
    using osk_error::osk_error;
};

// Values, fields or records of two types that cannot be assigned or compared.
class incompatible_error : public osk_error {
public:
    using osk_error::osk_error;
};

// The fixed text of a code; "<unknown error>" for codes outside the table.
// Never null; some codes have the empty text.
const char* error_text(int32_t code) noexcept;

// Throws osk_error 0x406 "<operation> is not supported for fields of type <name>".
[[noreturn]] void raise_unsupported_operation(const char* operation, uint8_t scalar_type_id);

// The record type system's library record: "osk", 2.6.26.0.
const vorn::library_record& library_info() noexcept;

} // namespace osk
