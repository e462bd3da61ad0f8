// The texts of one string_ptr column of an engine dataset, each distinct text
// stored once. Every string_ptr value that the column holds is the address of
// an entry's characters, so within one column equal texts have equal
// addresses and different texts different ones.
//
// An entry is laid out as [length][hash][index][characters][0]: the 32 bits
// right in front of the characters hold the index (the text's position among
// the column's texts in ascending order, set by the dimension generator), so
// a stored address leads to its index in constant time.
//
// Entries live in blocks owned by the table and are freed with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace PXOLAP {

class StringTable {
public:
    struct Data {
        int32_t length;
        // str_hash of the text, so that hashing a stored value never walks
        // the text again.
        uint32_t hash;
        int32_t index;
        // The characters follow.

        const char* text() const noexcept { return reinterpret_cast<const char*>(this) + sizeof(Data); }
        void set_index(int32_t i) noexcept { index = i; }
        // The index of the entry whose characters start at text.
        static int32_t index_of(const char* text) noexcept {
            int32_t i;
            std::memcpy(&i, text - sizeof(int32_t), sizeof i);
            return i;
        }
    };
    static_assert(offsetof(Data, index) + sizeof(int32_t) == sizeof(Data), "the index must precede the text");

    StringTable() = default;
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // The address of the table's copy of the text (which must not contain a
    // zero byte), added when absent. Throws std::bad_alloc; the table is
    // then unchanged.
    const char* intern(std::string_view text);
    const char* intern(const char* text) { return intern(std::string_view(text)); }

    // The entry of a text that a table handed out.
    static const Data* entry_of(const char* stored) noexcept {
        return reinterpret_cast<const Data*>(stored - sizeof(Data));
    }

    size_t size() const noexcept { return entries_.size(); }
    // The entries in the order they were added.
    const std::vector<Data*>& entries() const noexcept { return entries_; }

private:
    struct Slot {
        uint64_t key = 0; // 0: empty; else (probe hash << 32) | length
        Data* data = nullptr;
    };
    // The slot holding the text, or the empty slot where it belongs.
    size_t find_slot(uint64_t hash, uint64_t key, std::string_view text) const noexcept;
    Data* allocate(std::string_view text);
    void grow();

    std::vector<Slot> slots_;
    std::vector<Data*> entries_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t block_used_ = 0;
    size_t block_size_ = 0;
};

} // namespace PXOLAP
