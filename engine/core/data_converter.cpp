/*
 * Implements the converters and comparators through which dataset columns store, order and hash
 * their fields. Methods get raw field addresses, and scalars and pointers are copied out with
 * load, so a field may sit at an odd offset in its record. The text converters pass what they read
 * to a StringTable and store the address it returns. In the comparators hash has to agree with
 * equal, which is why canonical runs before floating-point bits are hashed.
 */
#include "engine/core/data_converter.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "common/hash.h"
#include "engine/core/string_table.h"

namespace PXOLAP {

namespace {

template <class T> T load(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

const char* load_text(const void* field) noexcept {
    const char* text = load<const char*>(field);
    return text ? text : "";
}

// The value whose bits are hashed: one bit pattern for every value that
// compares equal (all NaNs, both zeros).
template <class F> F canonical(F v) noexcept {
    if (std::isnan(v)) return std::numeric_limits<F>::quiet_NaN();
    // -0.0f == 0.0f holds although the sign bits differ: without this line -0.0f would hash to
    // 0x80000000 and 0.0f to 0.
    if (v == F(0)) return F(0);
    return v;
}

} // namespace

void UniversalConverter::convert(void* destination, const void* source) const {
    target_type->assign(*source_type, destination, target_count, source, source_count);
}

void StringPtrConverter::convert(void* destination, const void* source) const {
    const char* stored = table->intern(load_text(source));
    std::memcpy(destination, &stored, sizeof stored);
}

void String2StrPtrConverter::convert(void* destination, const void* source) const {
    const char* text = static_cast<const char*>(source);
    // strnlen stops at width, so a text that fills its field is read without needing a terminator.
    const char* stored = table->intern(std::string_view(text, strnlen(text, size_t(width))));
    std::memcpy(destination, &stored, sizeof stored);
}

uint32_t MemDataComparator::hash(const void* a) const {
    return vorn::mem_hash(a, byte_count);
}

template <class T> bool ScalarDataComparator<T>::less(const void* a, const void* b) const {
    const T x = load<T>(a), y = load<T>(b);
    if constexpr (std::is_floating_point_v<T>) {
        // NaN is less than nothing, so x is tested first and two NaNs come out equivalent. A plain
        // x < y would make NaN equivalent to every number, which is no valid order for sorting.
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
    }
    return x < y;
}

template <class T> bool ScalarDataComparator<T>::equal(const void* a, const void* b) const {
    const T x = load<T>(a), y = load<T>(b);
    if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    }
    return x == y;
}

template <class T> uint32_t ScalarDataComparator<T>::hash(const void* a) const {
    const T x = load<T>(a);
    if constexpr (std::is_same_v<T, double>) {
        const uint64_t bits = std::bit_cast<uint64_t>(canonical(x));
        return word_hash(uint32_t(bits), uint32_t(bits >> 32));
    } else if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<uint32_t>(canonical(x));
    } else if constexpr (std::is_same_v<T, int64_t>) {
        const auto bits = uint64_t(x);
        return word_hash(uint32_t(bits), uint32_t(bits >> 32));
    } else {
        // Signed types sign-extend, unsigned ones zero-extend.
        return uint32_t(int64_t(x));
    }
}

// The members are defined only in this file, so a further T needs a line here to link, and an
// extern line in the header to match.
template class ScalarDataComparator<int8_t>;
template class ScalarDataComparator<uint16_t>;
template class ScalarDataComparator<int16_t>;
template class ScalarDataComparator<uint32_t>;
template class ScalarDataComparator<int32_t>;
template class ScalarDataComparator<float>;
template class ScalarDataComparator<double>;
template class ScalarDataComparator<int64_t>;

bool StrPtrDataComparator::less(const void* a, const void* b) const {
    const char* x = load<const char*>(a);
    const char* y = load<const char*>(b);
    if (x == y) return false;
    return std::strcmp(x ? x : "", y ? y : "") < 0;
}

bool StrPtrDataComparator::equal(const void* a, const void* b) const {
    const char* x = load<const char*>(a);
    const char* y = load<const char*>(b);
    if (x == y) return true;
    // One table keeps one copy of each text, so two different addresses already mean two different
    // texts.
    if (interned) return false;
    return std::strcmp(x ? x : "", y ? y : "") == 0;
}

uint32_t StrPtrDataComparator::hash(const void* a) const {
    // Takes the hash stored in the table's entry. The pointer must come from a StringTable, since
    // null is not replaced by the empty text on this path.
    if (interned) return StringTable::entry_of(load<const char*>(a))->hash;
    return vorn::str_hash(load_text(a));
}

bool StrDataComparator::less(const void* a, const void* b) const {
    return std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), size_t(width)) < 0;
}

bool StrDataComparator::equal(const void* a, const void* b) const {
    return std::strncmp(static_cast<const char*>(a), static_cast<const char*>(b), size_t(width)) == 0;
}

uint32_t StrDataComparator::hash(const void* a) const {
    const char* text = static_cast<const char*>(a);
    // Ends where strncmp stops comparing: at width 4, "ab" followed by a zero byte and any fourth
    // byte hashes just the two bytes of "ab".
    return vorn::mem_hash(text, strnlen(text, size_t(width)));
}

} // namespace PXOLAP
