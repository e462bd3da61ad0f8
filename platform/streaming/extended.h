// The 10-byte x87 extended format of stored floats: bytes 0-7 the 64-bit
// mantissa with an explicit integer bit (little-endian), bytes 8-9 the sign
// (bit 15) and the exponent (15 bits, bias 16383), little-endian.
#pragma once

#include <cstdint>

namespace vcl {

inline constexpr int ExtendedSize = 10;
inline constexpr int ExtendedBias = 16383;

// Exact for every double (denormals become normal extended numbers; NaN
// keeps sign, quiet bit and payload).
void EncodeExtended(double value, uint8_t out[ExtendedSize]) noexcept;
// Rounds to nearest, ties to even; too small gives a denormal or zero. Too
// large gives an infinity, except that a value no larger than the text form
// of the largest double (1.79769313486232E308, which rounds above it) gives
// the largest double, so that the largest double survives its text.
// Unnormal and pseudo-denormal encodings are read by their value; any
// exponent 0x7FFF with a zero fraction is an infinity, anything else there a
// NaN.
double DecodeExtended(const uint8_t in[ExtendedSize]) noexcept;

// long double is the extended format itself here: both are exact (a NaN is
// written as the quiet NaN of its sign and read with its sign).
void EncodeLongDouble(long double value, uint8_t out[ExtendedSize]) noexcept;
long double DecodeLongDouble(const uint8_t in[ExtendedSize]) noexcept;

// The double nearest to an extended value, with the same rule for values
// just above the largest double as DecodeExtended.
double ExtendedToDouble(long double value) noexcept;

}  // namespace vcl
