/*
 * Maps numeric error codes to fixed texts and raises the error for operations a type does not
 * support. A code holds a group number above its low byte and an index within the group in that
 * byte; error_text splits it and looks the text up in one table per group. All data is constant,
 * so lookups need no setup.
 */
#include "recordtypes/osk_error.h"

#include "common/format.h"
#include "recordtypes/scalar_desc.h"

namespace osk {

namespace {

// The position of a text is the low byte of its code, so inserting or removing an entry shifts the
// codes after it.
const char* const common_texts[] = {
    "Common error",
    "Trying to clone null SFieldDesc representation",
    "",
    "Illegal type id",
    "Invalid namespace qualifier",
    "Namespace does not exist",
    "",
};
const char* const description_texts[] = {
    "Error in type description",
    "Null type description",
    "Invalid type name",
    "Invalid typespace qualifier",
    "Invalid compare modifiers",
    "Invalid field description",
    "Incorrect field type",
    "Invalid field name",
    "Invalid array dimension",
    "Invalid default value",
    "Duplicate field name",
    "",
    "",
};
const char* const view_texts[] = {
    "Error in view description",
    "Field name/number expected",
    "Flags expected",
    "End of string expected",
    "Illegal flag",
    "Illegal field in view",
    "Cannot create view for null types",
    "Empty view definition",
    "Duplicate fields",
    "",
    "",
};
const char* const registration_texts[] = {
    "Error in type registration",
    "Type is already registered",
    "Cannot unregister default typespace",
    "Typespace is not found",
    "Type is not found",
    "Too many fields in declaration",
    "Field type is not found",
    "Cannot create new typespace - too many typespaces",
    "Cannot create new type - the typespace is full",
    "",
};
const char* const assignment_texts[] = {
    "Error in a field or structure assignment",
    "Using a null field in assign",
    "Comparing a non-null field & a null field",
    "Incompatible structures",
    "Incompatible field types",
    "Illegal map",
    "Unsupported operation",
    "",
    "",
};

struct group {
    const char* const* texts;
    uint32_t count;
};

// Takes the count from the array type, so it follows the table when entries are added.
template <size_t N> constexpr group make_group(const char* const (&texts)[N]) {
    return {texts, static_cast<uint32_t>(N)};
}

// The order is the group number: code 0x404 selects group 4, assignment_texts, and there index 4,
// "Incompatible field types".
const group groups[] = {
    make_group(common_texts),       make_group(description_texts), make_group(view_texts),
    make_group(registration_texts), make_group(assignment_texts),
};

const vorn::library_record osk_record = {"osk", 0x02061A00u, "2.6.26", "Record type system"};

} // namespace

const char* error_text(int32_t code) noexcept {
    if (code < 0) return "<unknown error>";
    const uint32_t g = static_cast<uint32_t>(code) >> 8;
    const uint32_t index = static_cast<uint32_t>(code) & 0xFF;
    // The group is checked first, because the second test already reads groups[g].
    if (g >= std::size(groups) || index >= groups[g].count) return "<unknown error>";
    return groups[g].texts[index];
}

// Always throws; operation is the text that starts the message.
void raise_unsupported_operation(const char* operation, uint8_t scalar_type_id) {
    throw osk_error(vorn::format_to_string("%s is not supported for fields of type <%s>", operation,
                                           scalar_type_name(static_cast<int8_t>(scalar_type_id))),
                    err_unsupported_operation);
}

// The record has static lifetime, so the reference stays valid and the caller owns nothing.
const vorn::library_record& library_info() noexcept {
    return osk_record;
}

} // namespace osk
