// What the catalogue's translation template needs of its internals.
#pragma once

#include <cstdint>
#include <mutex>

namespace Quorvelcube::detail {

// The language id a lookup would switch to: the explicit language when set;
// otherwise, on the main thread, the thread locale; elsewhere the current one.
int32_t effective_language_id();

// Held by every reader and writer of the catalogue; a caller that walks the
// records GetTextMessages returns holds it for the walk.
std::recursive_mutex& catalogue_mutex();

} // namespace Quorvelcube::detail
