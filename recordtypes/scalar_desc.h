// Scalar types of record fields: the type table (ids, names, element sizes)
// and the descriptor interface through which every typed operation on field
// values runs.
//
// Values lie in records packed and little-endian. Operations receive the
// address of a field's first element and its element count (the array
// dimension, 1 for a scalar field).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace osk {

enum scalar_id : int8_t {
    st_null = 0,
    st_char = 1,
    st_byte = 2,
    st_int8 = 3,
    st_uint16 = 4,
    st_int16 = 5,
    st_uint32 = 6,
    st_int32 = 7,
    st_uint64 = 8,
    st_int64 = 9,
    st_float = 10,
    st_double = 11,
    st_ldouble = 12,
    st_money = 13,
    st_timestamp = 14,
    st_date = 15,
    st_time = 16,
    st_string_ptr = 17,
    st_struct = 18, // a field whose type is a record type
};

// Initialisation modes of a field value.
enum init_mode : uint8_t {
    im_null = 0,
    im_zero = 1,
    im_min = 2,
    im_max = 3,
    im_default = 4,
    im_keep = 5,
};

// Compare modifiers, on record types and on fields.
enum compare_modifier : uint32_t {
    cmp_abs = 0x1,     // letters compare without regard to case
    cmp_inv = 0x2,     // negate the result
    cmp_reverse = 0x4, // record types only: last field first
};

class SScalarDesc;

struct scalar_type_row {
    const char* name;
    int32_t id;
    int32_t size;
    const SScalarDesc* desc; // set while the descriptor set exists
};

// 19 rows indexed by scalar id. The descriptor column is written only by
// SScalarDescSet, i.e. when the type engine is built and destroyed.
extern scalar_type_row scalar_type_table[19];

// "illegal" and 0 for ids outside 0..17 (18 included).
const char* scalar_type_name(int8_t id) noexcept;
int32_t scalar_type_size(int8_t id) noexcept;

// Descriptor of ids 0..17; std::domain_error for any other id. Does not build
// the type engine: null for ids 1..17 while no descriptor set exists.
const SScalarDesc* scalar_desc(int8_t id);

// The text without the spaces and tabs around it.
std::string_view strip_blanks(std::string_view text) noexcept;

// Throws incompatible_error 0x404 "Types <a> and <b > are not compatible".
[[noreturn]] void raise_incompatible(uint8_t this_id, uint8_t other_id);

// The typed operations of one scalar type. One object per scalar id; record
// type representations implement the same interface with id byte 18.
// Descriptors hold no mutable state and may be used from any thread.
class SScalarDesc {
public:
    explicit SScalarDesc(uint8_t id) noexcept : id_(id) {}
    SScalarDesc(const SScalarDesc&) = delete;
    SScalarDesc& operator=(const SScalarDesc&) = delete;

    // -1, 0 or 1 (only the sign counts). Throws incompatible_error when the
    // two types or counts cannot be compared.
    virtual int compare(const SScalarDesc& other, const void* left, int32_t left_count, const void* right,
                        int32_t right_count, uint32_t modifiers) const = 0;
    // Converts the source values into the destination; returns dst. Throws
    // incompatible_error before writing anything when the types do not match.
    virtual void* assign(const SScalarDesc& src_desc, void* dst, int32_t dst_count, const void* src,
                         int32_t src_count) const = 0;
    // Characters consumed, 0 when nothing was converted (dst unchanged).
    // The text is read up to text_length characters; 0x7FFFFFFF or more
    // means a zero-terminated text. Default: unsupported operation.
    virtual int32_t from_string(void* dst, int32_t count, const char* text, int32_t text_length) const;
    // Converts the whole text into one value, where from_string takes the
    // readable front of it and wraps or rolls over what does not fit. Blanks
    // (spaces and tabs) around a number, date or time are allowed; a char
    // field keeps the text as it is. False, dst unchanged, when any part of
    // the text is not the value or the value does not fit the field exactly
    // (out of range, a day or time of day that does not exist, a text longer
    // than the field). Default: from_string must consume the whole text.
    virtual bool from_whole_string(void* dst, int32_t count, std::string_view text) const;
    virtual std::string to_string(const void* values, int32_t count) const = 0;
    // Writes the constant of an init_mode (zero, min, max); null and nothing
    // written for a mode that the type does not handle.
    virtual void* fill(void* dst, int32_t count, uint8_t mode) const = 0;
    // Replicates the one element at value into count elements; returns the
    // position after the last element written.
    virtual void* copy_values(void* dst, int32_t count, const void* value) const;
    // Default: unsupported operation.
    virtual std::istream& read(std::istream& in, void* dst, int32_t count) const;
    // Default: writes to_string(values, count).
    virtual std::ostream& print(std::ostream& out, const void* values, int32_t count) const;
    // Default: all count * size() bytes are zero.
    virtual bool is_zero(const void* values, int32_t count) const;
    virtual int32_t type_id() const { return id_; }
    // Element size in bytes (a record type: its record size).
    virtual int32_t size() const { return scalar_type_size(static_cast<int8_t>(id_)); }
    virtual ~SScalarDesc() = default;

    // The scalar type id: 0..17, or 18 for a record type.
    uint8_t scalar_id() const noexcept { return id_; }

private:
    uint8_t id_;
};

// Owner of the descriptors of ids 1..17 (row 0 holds the shared null
// descriptor). Only one set may exist at a time: it fills the table's
// descriptor column and empties it when destroyed.
class SScalarDescSet {
public:
    SScalarDescSet();
    ~SScalarDescSet();
    SScalarDescSet(const SScalarDescSet&) = delete;
    SScalarDescSet& operator=(const SScalarDescSet&) = delete;
};

} // namespace osk
