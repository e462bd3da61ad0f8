/*
 * Keeps one copy of each text, found through a hash table with open addressing and linear probing.
 * intern looks the text up with find_slot and, when it is absent, enlarges the slots if needed,
 * has allocate write the entry into a block, and only then records it. Slots hold pointers to
 * entries, so rebuilding them moves no text and the addresses handed out stay valid.
 */
#include "engine/core/string_table.h"

#include <algorithm>
#include <limits>
#include <new>

#include "common/hash.h"

namespace PXOLAP {

namespace {

constexpr size_t min_block_size = 64 * 1024;
constexpr size_t initial_slots = 64;

uint64_t load64(const char* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
// Returns 64 bits so that probe_hash can shift the value left by 32 without losing it.
uint64_t load32(const char* p) noexcept {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// A fast hash for finding texts in the table; it never leaves the table.
// Texts are read in words, the last word overlapping the one before, so
// that nothing beyond the text is read.
uint64_t probe_hash(const char* p, size_t n) noexcept {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    uint64_t w;
    if (n >= 8) {
        // For n = 20 this reads at 0 and 8, and the last word starts at 12; for n = 8 the loop
        // does not run.
        for (size_t i = 0; i + 8 < n; i += 8) {
            h = (h ^ load64(p + i)) * 0xBF58476D1CE4E5B9ull;
            h ^= h >> 29;
        }
        w = load64(p + n - 8);
    } else if (n >= 4) {
        w = load32(p) | load32(p + n - 4) << 32;
    } else if (n > 0) {
        // Covers all bytes of lengths 1 to 3: for n = 2 it reads positions 0, 1 and 1.
        w = uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 | uint64_t(uint8_t(p[n - 1])) << 16;
    } else {
        w = 0;
    }
    h = (h ^ w) * 0x94D049BB133111EBull;
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

// Equality of two texts of n bytes, read like probe_hash reads them.
bool same_bytes(const char* a, const char* b, size_t n) noexcept {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (load64(a + i) != load64(b + i)) return false;
        return load64(a + n - 8) == load64(b + n - 8);
    }
    if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Combines hash and length so that find_slot can pass over a different text without reading its
// characters.
uint64_t slot_key(uint64_t hash, size_t length) noexcept {
    const auto high = uint32_t(hash >> 32) | 1u; // never 0: 0 marks an empty slot
    return uint64_t(high) << 32 | uint32_t(length);
}

} // namespace

const char* StringTable::intern(std::string_view text) {
    if (slots_.empty()) slots_.resize(initial_slots);
    const uint64_t h = probe_hash(text.data(), text.size());
    const uint64_t key = slot_key(h, text.size());
    size_t i = find_slot(h, key, text);
    if (slots_[i].key) return slots_[i].data->text();
    // Keeps at least half the slots empty, so that probing always meets an empty one and ends. 64
    // slots hold 32 texts; the 33rd doubles them, and the slot must be looked up again because the
    // mask has changed.
    if ((entries_.size() + 1) * 2 > slots_.size()) {
        grow();
        i = find_slot(h, key, text);
    }
    // Room for the entry before anything is added, so that the push cannot
    // throw; doubling keeps n additions at O(n) copies.
    if (entries_.size() == entries_.capacity()) entries_.reserve(std::max<size_t>(64, entries_.size() * 2));
    // May throw, so it comes before the entry and the slot are written.
    Data* data = allocate(text);
    entries_.push_back(data);
    slots_[i] = Slot{key, data};
    return data->text();
}

size_t StringTable::find_slot(uint64_t hash, uint64_t key, std::string_view text) const noexcept {
    const size_t mask = slots_.size() - 1;
    size_t i = size_t(hash) & mask;
    for (; slots_[i].key; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.key == key && same_bytes(s.data->text(), text.data(), text.size())) break;
    }
    return i;
}

StringTable::Data* StringTable::allocate(std::string_view text) {
    if (text.size() > size_t(std::numeric_limits<int32_t>::max()) - sizeof(Data) - 4) throw std::bad_alloc();
    // Rounds up to 4 so that the next entry stays aligned: a text of 5 bytes needs 12 + 5 + 1 = 18
    // and takes 20.
    const size_t bytes = (sizeof(Data) + text.size() + 1 + 3) / 4 * 4;
    if (blocks_.empty() || block_size_ - block_used_ < bytes) {
        const size_t size = bytes > min_block_size ? bytes : min_block_size;
        if (blocks_.size() == blocks_.capacity()) blocks_.reserve(std::max<size_t>(8, blocks_.size() * 2));
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        block_size_ = size;
        block_used_ = 0;
    }
    auto* data = new (blocks_.back().get() + block_used_) Data{int32_t(text.size()), 0, 0};
    block_used_ += bytes;
    char* chars = const_cast<char*>(data->text());
    std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    // str_hash receives no length, so the closing zero must already be in place.
    data->hash = vorn::str_hash(chars);
    return data;
}

void StringTable::grow() {
    std::vector<Slot> bigger(slots_.size() * 2);
    const size_t mask = bigger.size() - 1;
    for (const Data* d : entries_) {
        // Computed again because a slot keeps only the upper half of the hash, while the position
        // comes from the low bits. Entries are distinct, so no texts are compared.
        const uint64_t h = probe_hash(d->text(), size_t(d->length));
        size_t i = size_t(h) & mask;
        while (bigger[i].key) i = (i + 1) & mask;
        bigger[i] = Slot{slot_key(h, size_t(d->length)), const_cast<Data*>(d)};
    }
    slots_.swap(bigger);
}

} // namespace PXOLAP
