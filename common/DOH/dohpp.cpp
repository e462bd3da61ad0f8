/*
 * Converts between DOH objects and C++ values, and turns null or failing results of the DOH calls
 * into standard exceptions. The wrapper templates first bring each argument into DOH form through
 * a guard, then pass plain pointers to the static helpers here, which check the kind of object
 * before they touch it. Pointers returned by these helpers are borrowed from the container, so a
 * caller who outlives it must take a reference, as get_attr and get_item do.
 */
#include "common/DOH/dohpp.h"

#include "common/DOH/doh_internal.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace DOHPP {

namespace {

bool has_sequence_methods(const DOH* obj) {
    DohCell* c = doh_cell(obj);
    return c && c->type->sequence;
}

// A message with one DOH value printed into it by the DOH formatted output.
std::string printed(const char* format, const DOH* value) {
    DOH* s = doh_new_string(nullptr);
    doh_printf(s, format, value);
    std::string text(static_cast<const char*>(doh_data(s)), static_cast<size_t>(doh_len(s)));
    doh_delete(s);
    return text;
}

// Picks the exception after an access has already failed: a list gives out_of_range, a hash gives
// domain_error. A null item offered to a list therefore also reports a bad index.
[[noreturn]] void bad_index(const DOH* obj) {
    if (has_sequence_methods(obj)) throw std::out_of_range("sequence index is out of range");
    throw std::domain_error("object is not a sequence");
}

} // namespace

void release(DOH* obj) {
    doh_delete(obj);
}
void release(DOH* obj, void*) {
    doh_delete(obj);
}

// Null is refused too, so a typed wrapper cannot be built from it. The check runs before the
// wrapper takes its reference, so a refused object keeps its count.
DOH* as_string(DOH* obj) {
    doh_init();
    if (obj && (obj == None || doh_is_string(obj))) return obj;
    throw std::domain_error("object is neither a string nor None");
}

DOH* as_list(DOH* obj) {
    doh_init();
    if (obj && (obj == None || has_sequence_methods(obj))) return obj;
    throw std::domain_error("object is neither a list nor None");
}

DOH* as_hash(DOH* obj) {
    doh_init();
    if (obj && (obj == None || doh_is_mapping(obj))) return obj;
    throw std::domain_error("object is neither a hash nor None");
}

const char* to_cstr(const DOH* obj) {
    // A pointer that is not a DOH object is taken as plain text; None is an object but no string,
    // so it throws.
    if (obj && (!doh_is_object(obj) || doh_is_string(obj))) return static_cast<const char*>(doh_data(obj));
    throw std::domain_error("object is not a string");
}

std::string text_of(const DOH* obj) {
    if (!obj || obj == None) return {};
    const char* data = static_cast<const char*>(doh_data(obj));
    return data ? std::string(data, size_t(doh_len(obj))) : std::string();
}

int to_int(const DOH* obj) {
    const char* text = to_cstr(obj);
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 0);
    // Parsing "12a" stops at 'a' and throws, while an empty text leaves end on the terminator and
    // yields 0.
    if (*end) throw std::domain_error("object is not an integer");
    // Out of range saturates, as strtol does with 32-bit longs.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double to_double(const DOH* obj) {
    const char* text = to_cstr(obj);
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (*end) throw std::domain_error("object is not a number");
    return value;
}

namespace detail {

DOH* number_string(int value) {
    return doh_new_string(std::to_string(value).c_str());
}

DOH* number_string(double value) {
    // The shortest text that reads back as the same double.
    char buf[64];
    // to_chars writes no terminator, so one byte is held back for it.
    auto res = std::to_chars(buf, buf + sizeof buf - 1, value);
    *res.ptr = 0;
    return doh_new_string(buf);
}

} // namespace detail

DOH* DOHObject::lookup(DOH* obj, DOH* key) {
    if (!doh_is_mapping(obj)) throw std::domain_error("object is not a mapping");
    DOH* value = doh_getattr(obj, key);
    if (!value) throw std::runtime_error(printed("mapping key '%s' not found", key));
    return value;
}

DOH* DOHObject::find_attr(const char* key) const {
    DOH* k = doh_new_string(key);
    DOH* value = doh_getattr(obj_, k);
    // Only the temporary key is dropped; the value still belongs to the mapping.
    doh_delete(k);
    return value;
}

int DOHObject::store(DOH* obj, DOH* key, DOH* value) {
    if (!doh_is_mapping(obj)) throw std::domain_error("object is not a mapping");
    return doh_setattr(obj, key, value);
}

DOH* DOHObject::item_of(DOH* obj, int index) {
    int count = doh_len(obj);
    // With three items, -1 becomes 2, while -4 becomes -1 and is refused below.
    if (index < 0) index += count;
    DOH* item = index >= 0 && index < count ? doh_get_item(obj, index) : nullptr;
    if (!item) bad_index(obj);
    return item;
}

DOH* DOHObject::meta_of(DOH* obj, DOH* name) {
    DOH* value = doh_get_meta(obj, name);
    if (!value) throw std::runtime_error(printed("meta-attribute '%s' not found", name));
    return value;
}

void DOHObject::insert_into(DOH* obj, int position, DOH* item) {
    if (!item || !has_sequence_methods(obj)) bad_index(obj);
    if (position == 0x7FFFFFFF) {
        // Appending has its own position for doh_insert_item, so it bypasses the range check.
        position = -2;
    } else {
        int count = doh_len(obj);
        if (position < 0) position += count;
        // A position equal to count is refused as well: an empty list can only be appended to.
        if (position < 0 || position >= count) bad_index(obj);
    }
    if (doh_insert_item(obj, position, item) < 0) bad_index(obj);
}

} // namespace DOHPP
