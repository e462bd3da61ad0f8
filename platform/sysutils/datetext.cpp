#include "platform/sysutils/datetext.h"

#include <cmath>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/formatsettings.h"

namespace vcl {

std::string DateToStr(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    const char sep = FormatSettings().DateSeparator;
    return vorn::format_to_string("%04d%c%02d%c%02d", y, sep, m, sep, d);
}

std::string TimeToStr(TDateTime value) {
    int h, n, s, ms;
    DecodeTime(value, h, n, s, ms);
    const char sep = FormatSettings().TimeSeparator;
    return vorn::format_to_string("%02d%c%02d%c%02d", h, sep, n, sep, s);
}

std::string DateTimeToStr(TDateTime value) {
    const TTimeStamp ts = DateTimeToTimeStamp(value);
    std::string s = DateToStr(value);
    if (ts.Time != 0) s += ' ' + TimeToStr(value);
    return s;
}

bool TryStrToDateTime(const std::string& text, TDateTime& value) {
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0;
    char s1 = 0, s2 = 0;
    int consumed = 0;
    if (std::sscanf(text.c_str(), " %d%c%d%c%d%n", &y, &s1, &m, &s2, &d, &consumed) != 5) return false;
    const char sep = FormatSettings().DateSeparator;
    if (s1 != sep || s2 != sep) return false;
    TDateTime date;
    if (!TryEncodeDate(y, m, d, date)) return false;
    std::string rest = text.substr(static_cast<size_t>(consumed));
    TDateTime time = 0;
    if (rest.find_first_not_of(' ') != std::string::npos) {
        int c2 = 0;
        if (std::sscanf(rest.c_str(), " %d:%d%n", &h, &n, &c2) != 2) return false;
        std::string more = rest.substr(static_cast<size_t>(c2));
        if (!more.empty() && more[0] == ':') {
            int c3 = 0;
            if (std::sscanf(more.c_str(), ":%d%n", &s, &c3) != 1) return false;
            more = more.substr(static_cast<size_t>(c3));
        }
        if (more.find_first_not_of(' ') != std::string::npos) return false;
        if (!TryEncodeTime(h, n, s, 0, time)) return false;
    }
    value = date >= 0 ? date + time : date - time;
    return true;
}

TDateTime StrToDateTime(const std::string& text) {
    TDateTime v;
    if (!TryStrToDateTime(text, v))
        throw EConvertError(vorn::format_to_string("'%s' is not a valid date and time", text.c_str()));
    return v;
}

}  // namespace vcl
