// Null maps: per record, which fields are null, kept inside the record's own
// bytes, before or after the fields.
//
// Bit map: field i is bit i % 8 of map byte i / 8 (bit i % 32 of the
// little-endian word i / 32). Byte map: byte i is '1' for null, '0' for a
// value. A compact map is sized by the field count; a fixed one takes 16
// bytes (bits, 128 fields) or 32 bytes (bytes, 32 fields), and a type whose
// fields it cannot cover is refused when built.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

namespace osk {

class SNullMap {
public:
    virtual ~SNullMap() = default;

    // Requires 0 <= field < the type's field count.
    virtual bool is_null(const void* record, int32_t field) const = 0;
    // Marks the field null or not; field -1 marks every field at once.
    // Returns null.
    virtual bool set(void* record, int32_t field, bool null) const = 0;
    // (offset, size) in bytes within a record.
    std::pair<int32_t, int32_t> layout() const noexcept { return {offset_, size_}; }

    // The map that a type's flags (STypeRep::nullable, compact_null_map,
    // byte_null_map, null_map_after) select for field_count fields behind
    // (or before) fixed_size bytes. Throws registration_error 0x305 when a
    // fixed-size map cannot cover the fields.
    static std::unique_ptr<SNullMap> create(uint32_t type_flags, int32_t field_count, int32_t fixed_size);

protected:
    SNullMap(int32_t offset, int32_t size) noexcept : offset_(offset), size_(size) {}

    int32_t offset_;
    int32_t size_;
};

class SNullMapBits : public SNullMap {
public:
    SNullMapBits(int32_t offset, int32_t size) noexcept : SNullMap(offset, size) {}
    bool is_null(const void* record, int32_t field) const override;
    bool set(void* record, int32_t field, bool null) const override;
};

class SNullMapBytes : public SNullMap {
public:
    SNullMapBytes(int32_t offset, int32_t size) noexcept : SNullMap(offset, size) {}
    bool is_null(const void* record, int32_t field) const override;
    bool set(void* record, int32_t field, bool null) const override;

    const char null_char = '1';
    const char value_char = '0';
};

// Types without null flags: nothing is ever null, nothing is stored.
class SNullMapEmpty : public SNullMap {
public:
    SNullMapEmpty() noexcept : SNullMap(0, 0) {}
    bool is_null(const void*, int32_t) const override { return false; }
    bool set(void*, int32_t, bool null) const override { return null; }
};

} // namespace osk
