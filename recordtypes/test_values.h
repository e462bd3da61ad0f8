// Test helpers: descriptors by id, packed value buffers, layouts and types to
// build, and the error a call throws.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "recordtypes/scalar_desc.h"
#include "recordtypes/type_engine.h"
#include "recordtypes/unaligned.h"

namespace osk::testing {

// The descriptor of a scalar id (the type engine owns the descriptors).
inline const SScalarDesc& desc(int8_t id) {
    require_type_engine();
    return *scalar_desc(id);
}

// count packed elements of one scalar type.
struct values {
    int8_t id;
    int32_t count;
    std::vector<unsigned char> bytes;

    const SScalarDesc& d() const { return desc(id); }
    void* data() { return bytes.data(); }
    const void* data() const { return bytes.data(); }
    template <class T> T at(int32_t i) const { return load_at<T>(bytes.data(), i); }
};

template <class T> values make(int8_t id, std::initializer_list<T> elements) {
    values v{id, static_cast<int32_t>(elements.size()),
             std::vector<unsigned char>(elements.size() * packed_size<T>)};
    int32_t i = 0;
    for (T e : elements) store_at<T>(v.bytes.data(), i++, e);
    return v;
}

inline values text_field(const char* text, int32_t width) {
    values v{st_char, width, std::vector<unsigned char>(static_cast<size_t>(width))};
    std::memcpy(v.bytes.data(), text, std::min(std::strlen(text) + 1, static_cast<size_t>(width)));
    return v;
}

} // namespace osk::testing

#include <string>

#include "recordtypes/osk_error.h"
#include "recordtypes/type.h"

namespace osk::testing {

using Item = SLayout::Item;

// A layout from items and layout flags.
inline SLayout layout(std::initializer_list<SLayout::Item> items, uint32_t flags = 0) {
    SLayout l(items);
    l.flags = flags;
    return l;
}

inline SType unnamed(const SLayout& l) {
    return SType(nullptr, l);
}

inline SType named(const char* name, const SLayout& l) {
    const qualified_name n(name);
    return SType(&n, l);
}

// The code and message of the osk_error that call throws.
template <class F> std::pair<int32_t, std::string> error_of(F&& call) {
    try {
        call();
    } catch (const osk_error& e) {
        return {e.code(), e.what()};
    }
    return {-1, "no error"};
}

} // namespace osk::testing
