/*
 * Implements the type whose only value is null: no operation touches the data pointers, and only
 * the other operand's type can make one fail.
 */
#include "recordtypes/null_type.h"

#include <ostream>

#include "recordtypes/osk_error.h"

namespace osk {

// The caller passes the code, so comparing and assigning report different errors through one
// check.
void raise_null_mismatch(uint8_t other_id, int32_t code) {
    if (other_id != st_null) throw incompatible_error(error_text(code), code);
}

int SNullType::compare(const SScalarDesc& other, const void*, int32_t, const void*, int32_t, uint32_t) const {
    raise_null_mismatch(other.scalar_id(), err_null_compare);
    return 0;
}

void* SNullType::assign(const SScalarDesc& src_desc, void* dst, int32_t, const void*, int32_t) const {
    raise_null_mismatch(src_desc.scalar_id(), err_null_assign);
    return dst;
}

int32_t SNullType::from_string(void*, int32_t, const char*, int32_t) const {
    return 0;
}

std::string SNullType::to_string(const void*, int32_t) const {
    return std::string();
}

// Unlike the date and time types, this accepts any mode, since there is nothing to write.
void* SNullType::fill(void* dst, int32_t, uint8_t) const {
    return dst;
}

void* SNullType::copy_values(void* dst, int32_t, const void*) const {
    return dst;
}

std::ostream& SNullType::print(std::ostream& out, const void*, int32_t) const {
    return out << "<null>";
}

bool SNullType::is_zero(const void*, int32_t) const {
    return true;
}

} // namespace osk
