// Converters and comparators over raw field storage: the strategies through
// which a dataset column stores, orders, compares and hashes its values.
//
// Values lie packed in records, so every member reads and writes through
// memcpy and never assumes alignment. Objects are counted, stateless apart
// from their settings, and shared by every record of their column.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "recordtypes/scalar_desc.h"

namespace PXOLAP {

class StringTable;

class DataConverter : public vorn::PRefCounted {
public:
    // Writes the destination field from the source field.
    virtual void convert(void* destination, const void* source) const = 0;
};
using DataConverterP = vorn::PTDirectSmartPtr<DataConverter>;

// Copies a fixed number of bytes: fields of the same type and width that no
// other member handles (inline texts, byte arrays, dates, int8, ...).
class CopyConverter : public DataConverter {
public:
    explicit CopyConverter(uint32_t byte_count) noexcept : byte_count(byte_count) {}
    void convert(void* destination, const void* source) const override {
        std::memcpy(destination, source, byte_count);
    }
    uint32_t byte_count;
};

// Copies one value of T as raw bits: no floating-point load, so every bit
// pattern (NaN payloads included) survives.
template <class T> class TRawConverter : public DataConverter {
public:
    void convert(void* destination, const void* source) const override {
        std::memcpy(destination, source, sizeof(T));
    }
};

// Converts through the target type's assignment from the source type, with
// its rules and its errors (osk::incompatible_error for types that do not
// convert). Counts of 0 mean 1.
class UniversalConverter : public DataConverter {
public:
    UniversalConverter(const osk::SScalarDesc* source_type, int32_t source_count,
                       const osk::SScalarDesc* target_type, int32_t target_count) noexcept
        : source_type(source_type), source_count(source_count ? source_count : 1), target_type(target_type),
          target_count(target_count ? target_count : 1) {}
    void convert(void* destination, const void* source) const override;

    const osk::SScalarDesc* source_type;
    int32_t source_count;
    const osk::SScalarDesc* target_type;
    int32_t target_count;
};

// From a string_ptr field: interns the text it points to (a null pointer as
// the empty text) and stores the address of the table's copy. The table is
// not owned and must outlive the converter.
class StringPtrConverter : public DataConverter {
public:
    explicit StringPtrConverter(StringTable* table) noexcept : table(table) {}
    void convert(void* destination, const void* source) const override;

    StringTable* table;
};

// From an inline char field of `width` characters: interns its text, which
// ends at the first zero byte or at the end of the field.
class String2StrPtrConverter : public StringPtrConverter {
public:
    String2StrPtrConverter(StringTable* table, int32_t width) noexcept
        : StringPtrConverter(table), width(width > 0 ? width : 1) {}
    void convert(void* destination, const void* source) const override;

    int32_t width;
};

class DataComparator : public vorn::PRefCounted {
public:
    // A strict weak order over the field's values.
    virtual bool less(const void* a, const void* b) const = 0;
    // Equivalence under less; values that are equal hash equally.
    virtual bool equal(const void* a, const void* b) const = 0;
    virtual uint32_t hash(const void* a) const = 0;
};
using DataComparatorP = vorn::PTDirectSmartPtr<DataComparator>;

// The hash of an 8-byte value from its little-endian 32-bit halves.
inline uint32_t word_hash(uint32_t low, uint32_t high) noexcept {
    return ((low ^ 0x9D059168u) * 1000003u) ^ high ^ 2u;
}

// Byte arrays: unsigned byte-wise order over byte_count bytes.
class MemDataComparator : public DataComparator {
public:
    explicit MemDataComparator(uint32_t byte_count) noexcept : byte_count(byte_count) {}
    bool less(const void* a, const void* b) const override { return std::memcmp(a, b, byte_count) < 0; }
    bool equal(const void* a, const void* b) const override { return std::memcmp(a, b, byte_count) == 0; }
    uint32_t hash(const void* a) const override;

    uint32_t byte_count;
};

// Numbers, dates and times compared as values of T (dates and times as
// int64_t ticks). Floating-point values order NaN after every number and
// treat all NaNs as one value; 0.0 and -0.0 are one value.
template <class T> class ScalarDataComparator : public DataComparator {
public:
    bool less(const void* a, const void* b) const override;
    bool equal(const void* a, const void* b) const override;
    uint32_t hash(const void* a) const override;
};

extern template class ScalarDataComparator<int8_t>;
extern template class ScalarDataComparator<uint16_t>;
extern template class ScalarDataComparator<int16_t>;
extern template class ScalarDataComparator<uint32_t>;
extern template class ScalarDataComparator<int32_t>;
extern template class ScalarDataComparator<float>;
extern template class ScalarDataComparator<double>;
extern template class ScalarDataComparator<int64_t>;

// string_ptr fields: the texts pointed to, in unsigned byte-wise order; a
// null pointer reads as the empty text. Equal pointers are equal without
// reading the text.
//
// With `interned`, every value compared is a text handed out by one
// StringTable (as in a dataset column): equal texts then have equal
// addresses and carry their hash, so equal and hash read no text.
class StrPtrDataComparator : public DataComparator {
public:
    explicit StrPtrDataComparator(bool interned = false) noexcept : interned(interned) {}
    bool less(const void* a, const void* b) const override;
    bool equal(const void* a, const void* b) const override;
    uint32_t hash(const void* a) const override;

    bool interned;
};

// Inline char fields of `width` characters; a text ends at its first zero
// byte or at the end of the field, whichever comes first.
class StrDataComparator : public DataComparator {
public:
    explicit StrDataComparator(int32_t width) noexcept : width(width > 0 ? width : 1) {}
    bool less(const void* a, const void* b) const override;
    bool equal(const void* a, const void* b) const override;
    uint32_t hash(const void* a) const override;

    int32_t width;
};

} // namespace PXOLAP
