// Loads and stores of values that lie unaligned in packed records.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace osk {

// An "ldouble" field holds the 10 significant bytes of the x87 extended value.
static_assert(LDBL_MANT_DIG == 64, "ldouble fields need the 80-bit extended long double");
inline constexpr size_t ldouble_bytes = 10;

// Bytes that one element of T occupies in a record.
template <class T> inline constexpr size_t packed_size = sizeof(T);
template <> inline constexpr size_t packed_size<long double> = ldouble_bytes;

template <class T> inline T load(const void* p) noexcept {
    T v{};
    std::memcpy(&v, p, packed_size<T>);
    return v;
}

template <class T> inline void store(void* p, T v) noexcept {
    std::memcpy(p, &v, packed_size<T>);
}

// Element i of a packed array of T.
template <class T> inline T load_at(const void* p, int64_t i) noexcept {
    return load<T>(static_cast<const unsigned char*>(p) + i * static_cast<int64_t>(packed_size<T>));
}

template <class T> inline void store_at(void* p, int64_t i, T v) noexcept {
    store<T>(static_cast<unsigned char*>(p) + i * static_cast<int64_t>(packed_size<T>), v);
}

} // namespace osk
