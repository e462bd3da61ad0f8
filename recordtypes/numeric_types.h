// Descriptors of the numeric scalar types (ids 2..12) and of money (13).
//
// Values compare and convert with the usual arithmetic conversions of the
// element types, element by element, without range checks. Money is a signed
// 64-bit integer: it compares with and converts to and from money and int64
// both ways, and takes its text form from int64.
#pragma once

#include <cstdint>

#include "recordtypes/scalar_desc.h"

namespace osk {

// The text forms and fills shared by all numeric types, chosen by type id.
class SNumericType : public SScalarDesc {
public:
    using SScalarDesc::SScalarDesc;

    // Parses one value; byte and int8 keep the low byte of a 16-bit scan.
    // The text is never read beyond text_length characters.
    int32_t from_string(void* dst, int32_t count, const char* text, int32_t text_length) const override;
    // A decimal number with an optional sign ('+' or '-'), blanks around it;
    // integer types take digits only and a value within their range,
    // floating types also a fraction, an exponent, "inf" and "nan", and a
    // value that neither overflows nor underflows to zero.
    bool from_whole_string(void* dst, int32_t count, std::string_view text) const override;
    // Formats one value (count is ignored).
    std::string to_string(const void* values, int32_t count) const override;
    void* fill(void* dst, int32_t count, uint8_t mode) const override;
    // Extracts one value with the stream's own numeric extraction; dst is
    // written only when the extraction succeeded.
    std::istream& read(std::istream& in, void* dst, int32_t count) const override;
};

// T is the element type: uint8_t, int8_t, uint16_t, int16_t, uint32_t,
// int32_t, uint64_t, int64_t, float, double or long double (10 bytes packed).
template <class T> class STNumericType : public SNumericType {
public:
    using SNumericType::SNumericType;

    // Counts that differ are handed to a char partner with the roles
    // exchanged; every other mismatch raises 0x404.
    int compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                int32_t right_count, uint32_t modifiers) const override;
    void* assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                 int32_t src_count) const override;
};

extern template class STNumericType<uint8_t>;
extern template class STNumericType<int8_t>;
extern template class STNumericType<uint16_t>;
extern template class STNumericType<int16_t>;
extern template class STNumericType<uint32_t>;
extern template class STNumericType<int32_t>;
extern template class STNumericType<uint64_t>;
extern template class STNumericType<int64_t>;
extern template class STNumericType<float>;
extern template class STNumericType<double>;
extern template class STNumericType<long double>;

class SCurrencyType : public STNumericType<int64_t> {
public:
    using STNumericType<int64_t>::STNumericType;
};

} // namespace osk
