// The null scalar type (id 0): the descriptor of a field that holds no value.
// One process-wide object, PTSingleton<SNullType>::instance().
#pragma once

#include "recordtypes/scalar_desc.h"

namespace osk {

// Throws incompatible_error with code and its text unless other_id is 0.
void raise_null_mismatch(uint8_t other_id, int32_t code);

class SNullType : public SScalarDesc {
public:
    SNullType() noexcept : SScalarDesc(st_null) {}

    // 0 against the null type; anything else raises 0x402.
    int compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                int32_t right_count, uint32_t modifiers) const override;
    // Nothing from the null type; anything else raises 0x401.
    void* assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                 int32_t src_count) const override;
    int32_t from_string(void* dst, int32_t count, const char* text, int32_t text_length) const override;
    std::string to_string(const void* values, int32_t count) const override;
    void* fill(void* dst, int32_t count, uint8_t mode) const override;
    void* copy_values(void* dst, int32_t count, const void* value) const override;
    std::ostream& print(std::ostream& out, const void* values, int32_t count) const override;
    bool is_zero(const void* values, int32_t count) const override;
};

} // namespace osk
