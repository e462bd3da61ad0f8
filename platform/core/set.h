// Sets over small enumerations: value n of the enumeration is bit n.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace vcl {

// A value type holding one bit per enumeration value. With the default storage, values 0 to 31
// fit; values outside the range are ignored when added or removed and are reported as not
// contained.
template <class E, class Storage = uint32_t>
class Set {
    static_assert(std::is_enum_v<E>, "Set elements are enumeration values");
    static_assert(std::is_unsigned_v<Storage>);

public:
    using element_type = E;
    using storage_type = Storage;
    static constexpr unsigned Capacity = sizeof(Storage) * 8;

    constexpr Set() noexcept = default;
    constexpr Set(std::initializer_list<E> items) noexcept {
        for (E e : items) *this << e;
    }
    static constexpr Set FromBits(uint64_t bits) noexcept {
        Set s;
        // The cast drops bits above the storage width: 0x1FF in a uint8_t set becomes 0xFF.
        s.bits_ = static_cast<Storage>(bits);
        return s;
    }
    constexpr uint64_t Bits() const noexcept { return bits_; }

    // The range test must come first, since shifting by the operand's width or more is undefined.
    constexpr bool Contains(E e) const noexcept { return in_range(e) && (bits_ >> index(e)) & 1u; }
    constexpr bool Empty() const noexcept { return bits_ == 0; }
    constexpr Set& operator<<(E e) noexcept {
        if (in_range(e)) bits_ |= Storage(Storage(1) << index(e));
        return *this;
    }
    constexpr Set& operator>>(E e) noexcept {
        // Narrow storage is promoted to int by ~, so the result is cast back before masking.
        if (in_range(e)) bits_ &= Storage(~(Storage(1) << index(e)));
        return *this;
    }
    constexpr Set& Include(E e) noexcept { return *this << e; }
    constexpr Set& Exclude(E e) noexcept { return *this >> e; }
    constexpr Set& Clear() noexcept {
        bits_ = 0;
        return *this;
    }

    // Union, difference and intersection: for bits 3 and 6 they give 7, 1 and 2.
    friend constexpr Set operator+(Set a, Set b) noexcept { return FromBits(a.bits_ | b.bits_); }
    friend constexpr Set operator-(Set a, Set b) noexcept { return FromBits(a.bits_ & ~b.bits_); }
    friend constexpr Set operator*(Set a, Set b) noexcept { return FromBits(a.bits_ & b.bits_); }
    friend constexpr bool operator==(Set a, Set b) noexcept = default;

private:
    static constexpr unsigned index(E e) noexcept { return static_cast<unsigned>(e); }
    static constexpr bool in_range(E e) noexcept {
        // The sign is tested on the underlying value, before index() turns it into an unsigned
        // number.
        return static_cast<std::underlying_type_t<E>>(e) >= 0 && index(e) < Capacity;
    }

    Storage bits_ = 0;
};

// Matches Set itself; a const or reference type gives false.
template <class T>
struct is_vcl_set : std::false_type {};
template <class E, class S>
struct is_vcl_set<Set<E, S>> : std::true_type {};
template <class T>
inline constexpr bool is_vcl_set_v = is_vcl_set<T>::value;

}  // namespace vcl
