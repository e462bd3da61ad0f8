#include "platform/streaming/extended.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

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

// FloatToStr writes the largest double with 15 digits, rounded up beyond the
// point where rounding to nearest gives an infinity.
constexpr long double LargestDoubleText = 1.79769313486232E308L;

double too_large(bool negative, long double magnitude) {
    const double d = magnitude <= LargestDoubleText ? DBL_MAX : std::numeric_limits<double>::infinity();
    return negative ? -d : d;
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
    if (e > 1023) return too_large(sign != 0, std::fabs(DecodeLongDouble(in)));
    if (e >= -1022) {
        uint64_t m53 = round_shift(mant, 11);
        if (m53 >> 53) {
            m53 >>= 1;
            ++e;
            if (e > 1023) return too_large(sign != 0, std::fabs(DecodeLongDouble(in)));
        }
        return std::bit_cast<double>(sign | (static_cast<uint64_t>(e + 1023) << 52) | (m53 & FracMask));
    }
    // Denormal result: the unit of the last place is 2^-1074.
    const int shift = 11 + (-1022 - e);
    const uint64_t m = round_shift(mant, shift);
    // m == 2^52 lands exactly on the smallest normal, which this encoding gives.
    return std::bit_cast<double>(sign | m);
}

static_assert(std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384,
              "long double is the x87 extended format");

void EncodeLongDouble(long double value, uint8_t out[ExtendedSize]) noexcept {
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    if (std::isnan(value)) {
        store(out, IntBit | (IntBit >> 1), static_cast<uint16_t>(sign | 0x7FFF));
        return;
    }
    if (std::isinf(value)) {
        store(out, IntBit, static_cast<uint16_t>(sign | 0x7FFF));
        return;
    }
    const long double a = std::fabs(value);
    if (a == 0) {
        store(out, 0, sign);
        return;
    }
    int e = 0;
    const long double f = std::frexp(a, &e);  // a = f * 2^e with 0.5 <= f < 1
    const int biased = e - 1 + ExtendedBias;
    if (biased >= 1)
        store(out, static_cast<uint64_t>(std::ldexp(f, 64)), static_cast<uint16_t>(sign | biased));
    else  // denormal: a = mant * 2^(1 - bias - 63)
        store(out, static_cast<uint64_t>(std::ldexp(a, ExtendedBias + 62)), sign);
}

long double DecodeLongDouble(const uint8_t in[ExtendedSize]) noexcept {
    uint64_t mant = 0;
    for (int i = 0; i < 8; ++i) mant |= static_cast<uint64_t>(in[i]) << (8 * i);
    const uint16_t se = static_cast<uint16_t>(in[8] | (in[9] << 8));
    const int exp = se & 0x7FFF;
    long double v;
    if (exp == 0x7FFF)
        v = (mant & ~IntBit) == 0 ? std::numeric_limits<long double>::infinity()
                                  : std::numeric_limits<long double>::quiet_NaN();
    else if (mant == 0)
        v = 0;
    else  // also unnormals and pseudo-denormals, by their value
        v = std::ldexp(static_cast<long double>(mant), (exp == 0 ? 1 : exp) - ExtendedBias - 63);
    return (se & 0x8000) ? -v : v;
}

double ExtendedToDouble(long double value) noexcept {
    const double d = static_cast<double>(value);
    if (std::isinf(d) && std::isfinite(value)) return too_large(std::signbit(value), std::fabs(value));
    return d;
}

}  // namespace vcl
