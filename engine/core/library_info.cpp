/*
 * Returns a function-local static record, so the pointer stays valid until program exit.
 */
#include "engine/core/library_info.h"

namespace PXOLAP {

const vorn::library_record* library_info() noexcept {
    static const vorn::library_record record{"pxolap", 0x01041D00u, "1.4.29", "OLAP Cube Engine"};
    return &record;
}

} // namespace PXOLAP
