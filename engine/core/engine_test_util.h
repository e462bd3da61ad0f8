// Test helpers: record types, rows to insert, name lists, and the code and
// text of the engine error a call throws.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/olap_error.h"
#include "recordtypes/record.h"
#include "recordtypes/type.h"
#include "recordtypes/type_engine.h"
#include "recordtypes/type_rep.h"

namespace PXOLAP::testing {

using Item = osk::SLayout::Item;

inline osk::SType make_type(std::initializer_list<Item> items) {
    osk::require_type_engine();
    osk::SLayout layout(items);
    return osk::SType(nullptr, layout);
}

// One record of a type, filled field by field.
class Row {
public:
    explicit Row(const osk::SType& type) : type_(type), bytes_(size_t(type->record_size())) {}

    template <class T> Row& set(const char* field, T value) {
        const osk::SFieldRep& f = field_of(field);
        EXPECT_EQ(sizeof(T), size_t(f.desc->size())) << field;
        std::memcpy(bytes_.data() + f.offset, &value, sizeof value);
        return *this;
    }
    // Inline char fields take the text (cut to the width); string_ptr fields
    // take a pointer to it, which must outlive the row's use.
    Row& text(const char* field, const char* value) {
        const osk::SFieldRep& f = field_of(field);
        if (f.desc->scalar_id() == osk::st_string_ptr) return set(field, value);
        std::memset(bytes_.data() + f.offset, 0, size_t(f.count()));
        std::memcpy(bytes_.data() + f.offset, value, std::min(std::strlen(value), size_t(f.count())));
        return *this;
    }
    osk::CStructPtr ptr() const { return osk::CStructPtr(type_, bytes_.data()); }
    unsigned char* data() { return bytes_.data(); }

private:
    const osk::SFieldRep& field_of(const char* name) const {
        const osk::SFieldRep* f = type_->find_field(name);
        if (!f) throw std::invalid_argument(std::string("no field ") + name);
        return *f;
    }
    osk::SType type_;
    std::vector<unsigned char> bytes_;
};

// (code, message) of the olap_exception that call throws; (0, "") if none.
template <class F> std::pair<uint32_t, std::string> engine_error(F&& call) {
    try {
        call();
    } catch (const olap_exception& e) {
        return {e.code, e.what()};
    }
    return {0, ""};
}

// Name lists, as the engine takes them, end with an empty name.
using Names = std::vector<std::string>;

inline Names names(std::initializer_list<const char*> list) {
    Names n(list.begin(), list.end());
    n.emplace_back();
    return n;
}

template <class T> T load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace PXOLAP::testing
