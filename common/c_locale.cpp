/*
 * Creates the C locale object on the first call and returns that same handle afterwards.
 */
#include "common/c_locale.h"

namespace vorn {

locale_t c_locale() noexcept {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace vorn
