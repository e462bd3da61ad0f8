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
// Rounds to nearest, ties to even; too large gives an infinity, too small
// a denormal or zero. Unnormal and pseudo-denormal encodings are read by
// their value; any exponent 0x7FFF with a zero fraction is an infinity,
// anything else there a NaN.
double DecodeExtended(const uint8_t in[ExtendedSize]) noexcept;

}  // namespace vcl
