// Date and time texts.
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vcl {

// The short date format, followed by the long time format when the value has a
// time part.
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);

bool TryStrToDateTime(const std::string& text, TDateTime& value);
// EConvertError "'%s' is not a valid date and time".
TDateTime StrToDateTime(const std::string& text);

}  // namespace vcl
