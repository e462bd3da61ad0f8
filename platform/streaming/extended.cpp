#include "platform/streaming/extended.h"

#include <bit>
#include <cstring>

namespace vcl {

namespace {

constexpr uint64_t FracMask = (uint64_t(1) << 52) - 1;
constexpr uint64_t IntBit = uint64_t(1) << 63;

void store(uint8_t out[ExtendedSize], uint64_t mant, uint16_t se) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mant >> (8 * i));
    out[8] = static_cast<uint8_t>(se);
    out[9] = static_cast<uint8_t>(se >> 8);
}

// Shifts right by `shift` bits, rounding to nearest with ties to even.
uint64_t round_shift(uint64_t v, int shift) {
    if (shift <= 0) return v;
    if (shift >= 65) return 0;
    if (shift == 64) return v > IntBit ? 1 : 0;  // exactly half rounds to even 0
    const uint64_t q = v >> shift;
    const uint64_t rem = v & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    if (rem > half || (rem == half && (q & 1))) return q + 1;
    return q;
}

}  // namespace

void EncodeExtended(double value, uint8_t out[ExtendedSize]) noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint16_t sign = (bits >> 63) ? 0x8000 : 0;
    const int exp = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t frac = bits & FracMask;
    if (exp == 0x7FF) {
        // Infinity: integer bit only; NaN: integer bit, quiet bit and payload.
        store(out, IntBit | (frac << 11), static_cast<uint16_t>(sign | 0x7FFF));
    } else if (exp == 0) {
        if (frac == 0) {
            store(out, 0, sign);
            return;
        }
        // Denormal double: normalise; the extended range holds it as a normal number.
        const int lead = std::countl_zero(frac);  // >= 12
        const uint64_t mant = frac << lead;
        const int e = -1022 - (lead - 11);  // unbiased exponent of the leading bit
        store(out, mant, static_cast<uint16_t>(sign | (e + ExtendedBias)));
    } else {
        store(out, IntBit | (frac << 11), static_cast<uint16_t>(sign | (exp - 1023 + ExtendedBias)));
    }
}

double DecodeExtended(const uint8_t in[ExtendedSize]) noexcept {
    uint64_t mant = 0;
    for (int i = 0; i < 8; ++i) mant |= static_cast<uint64_t>(in[i]) << (8 * i);
    const uint16_t se = static_cast<uint16_t>(in[8] | (in[9] << 8));
    const uint64_t sign = (se & 0x8000) ? (uint64_t(1) << 63) : 0;
    const int exp = se & 0x7FFF;
    if (exp == 0x7FFF) {
        const uint64_t fraction = mant & ~IntBit;
        if (fraction == 0) return std::bit_cast<double>(sign | (uint64_t(0x7FF) << 52));
        uint64_t payload = (fraction >> 11) & FracMask;
        if (payload == 0) payload = uint64_t(1) << 51;  // keep it a NaN
        return std::bit_cast<double>(sign | (uint64_t(0x7FF) << 52) | payload);
    }
    if (mant == 0) return std::bit_cast<double>(sign);
    // value = mant * 2^(e - 63) with e the unbiased exponent of bit 63.
    int e = (exp == 0 ? 1 : exp) - ExtendedBias;
    const int lead = std::countl_zero(mant);
    mant <<= lead;
    e -= lead;
    if (e > 1023) return std::bit_cast<double>(sign | (uint64_t(0x7FF) << 52));
    if (e >= -1022) {
        uint64_t m53 = round_shift(mant, 11);
        if (m53 >> 53) {
            m53 >>= 1;
            ++e;
            if (e > 1023) return std::bit_cast<double>(sign | (uint64_t(0x7FF) << 52));
        }
        return std::bit_cast<double>(sign | (static_cast<uint64_t>(e + 1023) << 52) | (m53 & FracMask));
    }
    // Denormal result: the unit of the last place is 2^-1074.
    const int shift = 11 + (-1022 - e);
    const uint64_t m = round_shift(mant, shift);
    // m == 2^52 lands exactly on the smallest normal, which this encoding gives.
    return std::bit_cast<double>(sign | m);
}

}  // namespace vcl
