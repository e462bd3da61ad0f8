#include "platform/core/types.h"

#include <cmath>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"

namespace vcl {

Currency Currency::FromDouble(double v) {
    const double scaled = v * Scale;
    // 2^63 is the first value that no int64_t holds.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9223372036854775808.0)
        throw EConvertError(vorn::format_to_string(msg::SCurrencyOverflow, vorn::format_to_string("%.15g", v).c_str()));
    return Currency{std::llround(scaled)};
}

}  // namespace vcl
