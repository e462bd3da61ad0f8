#include "engine/core/string_table.h"

#include <limits>
#include <new>

#include "common/hash.h"

namespace PXOLAP {

StringTable::Data* StringTable::Data::create(std::string_view text) {
    if (text.size() > size_t(std::numeric_limits<int32_t>::max()) - text_offset - 1) throw std::bad_alloc();
    void* mem = ::operator new(text_offset + text.size() + 1);
    char* chars = static_cast<char*>(mem) + text_offset;
    std::memcpy(chars, text.data(), text.size());
    chars[text.size()] = '\0';
    auto* data = new (mem) Data(int32_t(text.size()), vorn::str_hash(chars));
    data->set_index(0);
    return data;
}

const char* StringTable::intern(const char* text) {
    auto found = table_.find(text);
    if (found != table_.end()) return found->first;
    DataP data(Data::create(text));
    return table_.insert(data->text(), std::move(data)).first->first;
}

} // namespace PXOLAP
