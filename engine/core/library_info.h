// The engine's identification record, listed by the statistics form.
#pragma once

#include "common/library_info.h"

namespace PXOLAP {

// "pxolap", 0x01041D00, "1.4.29", "OLAP Cube Engine"; a static constant.
const vorn::library_record* library_info() noexcept;

} // namespace PXOLAP
