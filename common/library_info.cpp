/*
 * Returns one static record; version bytes 03, 05, 24 hex read 3.5.36.
 */
#include "common/library_info.h"

namespace vorn {

const library_record& library_info() noexcept {
    static const library_record record{"vorn", 0x03052400u, "3.5.36", "Vorn common foundation library"};
    return record;
}

}  // namespace vorn
