// Tolerant base64 decoding of data stored as text in the program.
#pragma once

#include <cstddef>

namespace vorn {

// Decodes the RFC 4648 alphabet; bytes >= 128 and characters outside the
// alphabet are skipped; '=' in the fourth place of a group ends decoding, as
// does a second '=' in the third place; any other '=' is skipped.
// Returns a zero-filled block of ((length + 3) / 4) * 3 bytes from malloc
// (the caller frees it with free) holding the decoded bytes, whose number is
// stored through out_count when given; null only when allocation fails.
unsigned char* base64_decode(const char* text, size_t length, size_t* out_count);

}  // namespace vorn
