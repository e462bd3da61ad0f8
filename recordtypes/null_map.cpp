/*
 * Picks the null map for a record type from its flags, then reads and writes the marks inside
 * records passed in by the caller. A map object holds where the marks lie, not a record, so one
 * object can serve many records of the same layout.
 */
#include "recordtypes/null_map.h"

#include <cstring>

#include "recordtypes/osk_error.h"
#include "recordtypes/type_rep.h"

namespace osk {

namespace {
constexpr int32_t fixed_bit_map_size = 16;
constexpr int32_t fixed_byte_map_size = 32;
} // namespace

std::unique_ptr<SNullMap> SNullMap::create(uint32_t type_flags, int32_t field_count, int32_t fixed_size) {
    if (!(type_flags & STypeRep::nullable)) return std::make_unique<SNullMapEmpty>();
    const bool compact = (type_flags & STypeRep::compact_null_map) != 0;
    const bool bytes = (type_flags & STypeRep::byte_null_map) != 0;
    // A compact bit map grows in whole 4-byte words: 33 fields give (33 + 31) / 32 = 2 words, so 8
    // bytes.
    const int32_t size = bytes ? (compact ? field_count : fixed_byte_map_size)
                               : (compact ? 4 * ((field_count + 31) / 32) : fixed_bit_map_size);
    // Compact maps always cover their fields, so only a fixed map can fail here, such as a byte
    // map with 33 fields.
    const int32_t covered = bytes ? size : size * 8;
    if (field_count > covered) throw registration_error(error_text(err_too_many_fields), err_too_many_fields);
    const int32_t offset = (type_flags & STypeRep::null_map_after) ? fixed_size : 0;
    if (bytes) return std::make_unique<SNullMapBytes>(offset, size);
    return std::make_unique<SNullMapBits>(offset, size);
}

bool SNullMapBits::is_null(const void* record, int32_t field) const {
    const auto* map = static_cast<const unsigned char*>(record) + offset_;
    // Field 10 is bit 2 of byte 1.
    return (map[field / 8] >> (field % 8)) & 1;
}

bool SNullMapBits::set(void* record, int32_t field, bool null) const {
    auto* map = static_cast<unsigned char*>(record) + offset_;
    if (field < 0) {
        // This also sets the spare bits beyond the last field.
        std::memset(map, null ? 0xFF : 0x00, static_cast<size_t>(size_));
    } else {
        const auto bit = static_cast<unsigned char>(1u << (field % 8));
        if (null)
            map[field / 8] |= bit;
        else
            map[field / 8] &= static_cast<unsigned char>(~bit);
    }
    return null;
}

bool SNullMapBytes::is_null(const void* record, int32_t field) const {
    // Any byte other than '1' counts as a value, a zero byte included.
    return static_cast<const char*>(record)[offset_ + field] == null_char;
}

bool SNullMapBytes::set(void* record, int32_t field, bool null) const {
    char* map = static_cast<char*>(record) + offset_;
    const char c = null ? null_char : value_char;
    if (field < 0)
        std::memset(map, c, static_cast<size_t>(size_));
    else
        map[field] = c;
    return null;
}

} // namespace osk
