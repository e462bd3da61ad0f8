// The texts of one string_ptr column of an engine dataset, each distinct text
// stored once. Every string_ptr value that the column holds is the address of
// an entry's characters, so equal texts in one column share one address.
//
// The 32 bits right in front of an entry's characters hold the entry's index
// (its position among the column's texts in ascending order, set by the
// dimension generator), so a stored address leads to the index in constant
// time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/hashtable.h"
#include "common/refcount.h"
#include "common/smart_ptr.h"

namespace PXOLAP {

class StringTable {
public:
    // One distinct text. The characters and the index are stored behind the
    // object in the same allocation: [Data][index: 4 bytes][text][0].
    class Data : public vorn::PRefCounted {
    public:
        // Throws std::bad_alloc.
        static Data* create(std::string_view text);

        const char* text() const noexcept { return reinterpret_cast<const char*>(this) + text_offset; }
        int32_t index() const noexcept { return index_of(text()); }
        void set_index(int32_t index) noexcept {
            std::memcpy(const_cast<char*>(text()) - sizeof(int32_t), &index, sizeof index);
        }
        // The index of the entry whose characters start at text.
        static int32_t index_of(const char* text) noexcept {
            int32_t index;
            std::memcpy(&index, text - sizeof(int32_t), sizeof index);
            return index;
        }

        static void operator delete(void* p) noexcept { ::operator delete(p); }

        int32_t length;
        // str_hash of the text, kept so that hashing a stored value never
        // walks the text again.
        uint32_t hash;

    private:
        Data(int32_t length, uint32_t hash) noexcept : length(length), hash(hash) {}
        ~Data() override = default;
    };
    using DataP = vorn::PTDirectSmartPtr<Data>;

    static constexpr size_t text_offset = sizeof(Data) + sizeof(int32_t);

    StringTable() = default;
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    // The address of the table's copy of text, added when absent.
    // Throws std::bad_alloc (the table is then unchanged).
    const char* intern(const char* text);

    // The entry of a text that this table handed out.
    static const Data* entry_of(const char* stored) noexcept {
        return reinterpret_cast<const Data*>(stored - text_offset);
    }

    size_t size() const noexcept { return table_.size(); }
    template <class F> void for_each(F&& f) const {
        for (auto& e : table_) f(e.second.get());
    }

private:
    vorn::hashtable<const char*, DataP, vorn::hash_fn<const char*>, vorn::equal_to_c_str> table_;
};

} // namespace PXOLAP
