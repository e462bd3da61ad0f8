// What the catalogue's translation template needs of its internals.
#pragma once

#include <cstdint>

namespace Quorvelcube::detail {

// The language id a lookup would switch to: the explicit language when set;
// otherwise, on the main thread, the thread locale; elsewhere the current one.
int32_t effective_language_id();

} // namespace Quorvelcube::detail
