// The library's own message table and its localised blocks (generated at
// build time from messages/<lang>.txt).
#pragma once

#include <cstddef>

#include "components/foundation/text_messages.h"

namespace Quorvelcube {

inline constexpr const char* QuorvelCubeCatalogue = "QuorvelCube";
// 235 records and the end record.
inline constexpr size_t QuorvelCubeMessageCount = 235;
extern const TQuorvelMessageData QuorvelCubeMessages[QuorvelCubeMessageCount + 1];
// DE, EN, ES, FR, IT, LT, PT, RU, SL, UK and the end entry.
extern const TInternalLocMsgSource QuorvelCubeMessageSource[];

} // namespace Quorvelcube
