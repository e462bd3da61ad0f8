// The two text scalar types.
//
// char (id 1): a fixed-length text inside the record. A field of dimension n
// holds up to n - 1 characters and a zero byte; after an assignment from a
// longer string_ptr text it holds n characters and no zero byte, so every
// reader bounds itself by the field width. Counts of 0 or less are empty
// fields: nothing is read or written.
//
// string_ptr (id 17): native pointers to zero-terminated texts held
// elsewhere; the field does not own them. A null pointer reads as the empty
// text.
#pragma once

#include <cstdint>

#include "recordtypes/scalar_desc.h"

namespace osk {

class SStringType : public SScalarDesc {
public:
    using SScalarDesc::SScalarDesc;

    // With char or byte; cmp_abs ignores letter case. Texts equal over the
    // shorter width order by width.
    int compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                int32_t right_count, uint32_t modifiers) const override;
    // From char, byte or string_ptr.
    void* assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                 int32_t src_count) const override;
    int32_t from_string(void* dst, int32_t count, const char* text, int32_t text_length) const override;
    // The text as it is, blanks included, when it fits: at most count - 1
    // bytes and no zero byte.
    bool from_whole_string(void* dst, int32_t count, std::string_view text) const override;
    std::string to_string(const void* values, int32_t count) const override;
    void* fill(void* dst, int32_t count, uint8_t mode) const override;
    void* copy_values(void* dst, int32_t count, const void* value) const override;
    // Skips leading white space, then reads up to count - 1 characters that
    // are not white space; the white space that ends the word stays unread.
    std::istream& read(std::istream& in, void* dst, int32_t count) const override;
    std::ostream& print(std::ostream& out, const void* values, int32_t count) const override;
    bool is_zero(const void* values, int32_t count) const override;
};

class SStringPtrType : public SScalarDesc {
public:
    using SScalarDesc::SScalarDesc;

    // With a char field (one pointer only) or with string_ptr of equal count;
    // texts compare as unsigned bytes.
    int compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                int32_t right_count, uint32_t modifiers) const override;
    // From string_ptr of equal count: the pointers are copied.
    void* assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                 int32_t src_count) const override;
    // The first pointer's text; "<NULL>" for a null pointer.
    std::string to_string(const void* values, int32_t count) const override;
    void* fill(void* dst, int32_t count, uint8_t mode) const override;
    bool is_zero(const void* values, int32_t count) const override;
};

} // namespace osk
