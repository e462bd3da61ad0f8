/*
 * Turns date values into text by walking a format string, and text into date values with a small
 * forward-only scanner. Formatting decodes the value once and then expands tokens, calling itself
 * for tokens that stand for a whole format from the settings. Reading takes numbers in the field
 * order of the short date format, and the Try functions accept a text only when nothing but blanks
 * is left over. Both directions consult the shared format settings on each call, so changing those
 * settings changes the results at once.
 */
#include "platform/sysutils/datetext.h"

#include <cctype>
#include <cmath>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// The detour through unsigned char matters because tolower is undefined for negative char values.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool starts_with_ci(const std::string& s, size_t i, std::string_view word) {
    // Needs i <= s.size(), since the subtraction is unsigned and would wrap. The length test comes
    // first so that a word running past the end is no match.
    return s.size() - i >= word.size() && SameText(std::string_view(s).substr(i, word.size()), word);
}

// The marker usually follows the hour it affects, so the whole format is searched before any
// output. Quoted text is skipped: a quoted "am/pm" leaves the 24-hour clock on.
bool uses_12_hours(const std::string& f) {
    char quote = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (quote) {
            if (f[i] == quote) quote = 0;
        } else if (f[i] == '"' || f[i] == '\'') {
            quote = f[i];
        } else if (starts_with_ci(f, i, "am/pm") || starts_with_ci(f, i, "a/p") || starts_with_ci(f, i, "ampm")) {
            return true;
        }
    }
    return false;
}

// The decoded value, with n the minute and dow running from 1 for Sunday to 7, hence the - 1 when
// indexing day names.
struct Parts {
    int y, m, d, h, n, s, ms, dow;
    bool midnight;
};

// Appends to out, so nested formats write straight into the same text. The depth limit also ends
// the recursion when a settings format names itself, such as a short date format containing "c".
void append(const std::string& f, const Parts& p, std::string& out, int depth) {
    if (depth > 2) return;  // formats naming formats: stop at the second level
    const TFormatSettings& fs = FormatSettings();
    // Decided for each format string separately: an am/pm in the outer format does not change the
    // hours of a nested one.
    const bool twelve = uses_12_hours(f);
    // Tells whether m means minutes. Separators, quoted text and other literals leave it set,
    // while each other token clears it, so "hh:mm|mm" gives the minute first and then the month.
    bool after_hour = false;
    auto two = [](int v) { return vorn::format_to_string("%02d", v); };
    for (size_t i = 0; i < f.size();) {
        const char c = f[i];
        const char lc = lower(c);
        // Length of the run of one letter, ignoring case. Branches lower it to what they consume,
        // and the rest is read as a new token.
        size_t run = 1;
        while (i + run < f.size() && lower(f[i + run]) == lc) ++run;
        switch (lc) {
        case '"':
        case '\'': {
            const size_t end = f.find(c, i + 1);
            // An unclosed quote takes everything up to the end of the format.
            out.append(f, i + 1, (end == std::string::npos ? f.size() : end) - i - 1);
            i = end == std::string::npos ? f.size() : end + 1;
            continue;
        }
        case 'c':
            append(fs.ShortDateFormat, p, out, depth + 1);
            if (!p.midnight) {
                out += ' ';
                append(fs.LongTimeFormat, p, out, depth + 1);
            }
            i += 1;
            after_hour = false;
            continue;
        case 'd':
            // Seven d's are read as the long date followed by a plain day number.
            run = std::min<size_t>(run, 6);
            if (run == 1) out += std::to_string(p.d);
            else if (run == 2) out += two(p.d);
            else if (run == 3) out += fs.ShortDayNames[static_cast<size_t>(p.dow - 1)];
            else if (run == 4) out += fs.LongDayNames[static_cast<size_t>(p.dow - 1)];
            else if (run == 5) append(fs.ShortDateFormat, p, out, depth + 1);
            else append(fs.LongDateFormat, p, out, depth + 1);
            after_hour = false;
            break;
        case 'm':
            run = std::min<size_t>(run, 4);
            if (after_hour && run <= 2) out += run == 1 ? std::to_string(p.n) : two(p.n);
            else if (run == 1) out += std::to_string(p.m);
            else if (run == 2) out += two(p.m);
            else if (run == 3) out += fs.ShortMonthNames[static_cast<size_t>(p.m - 1)];
            else out += fs.LongMonthNames[static_cast<size_t>(p.m - 1)];
            after_hour = false;
            break;
        case 'y':
            // The whole run is consumed whatever its length; 2024 gives "24" for one or two
            // letters.
            out += run <= 2 ? two(p.y % 100) : vorn::format_to_string("%04d", p.y);
            after_hour = false;
            break;
        case 'h': {
            run = std::min<size_t>(run, 2);
            // Hours 0 and 12 both show as 12, and 14 shows as 2.
            const int h = twelve ? (p.h % 12 == 0 ? 12 : p.h % 12) : p.h;
            out += run == 1 ? std::to_string(h) : two(h);
            after_hour = true;
            break;
        }
        case 'n':
            run = std::min<size_t>(run, 2);
            out += run == 1 ? std::to_string(p.n) : two(p.n);
            after_hour = false;
            break;
        case 's':
            run = std::min<size_t>(run, 2);
            out += run == 1 ? std::to_string(p.s) : two(p.s);
            after_hour = false;
            break;
        case 'z':
            run = std::min<size_t>(run, 3);
            // 45 milliseconds give "45" for z or zz and "045" for zzz.
            out += run < 3 ? std::to_string(p.ms) : vorn::format_to_string("%03d", p.ms);
            after_hour = false;
            break;
        case 't':
            run = std::min<size_t>(run, 2);
            append(run == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, p, out, depth + 1);
            after_hour = false;
            break;
        case 'a':
            if (starts_with_ci(f, i, "am/pm")) {
                // Copies the letters from the format itself, which keeps their case: "AM/PM" at 14
                // hours gives "PM".
                out += p.h < 12 ? f.substr(i, 2) : f.substr(i + 3, 2);
                run = 5;
            } else if (starts_with_ci(f, i, "a/p")) {
                out += p.h < 12 ? f.substr(i, 1) : f.substr(i + 2, 1);
                run = 3;
            } else if (starts_with_ci(f, i, "ampm")) {
                out += p.h < 12 ? fs.TimeAMString : fs.TimePMString;
                run = 4;
            } else {
                // A lone a is a literal; c rather than lc keeps its case.
                out += c;
                run = 1;
            }
            after_hour = false;
            break;
        case '/':
            out += fs.DateSeparator;
            run = 1;
            break;
        case ':':
            out += fs.TimeSeparator;
            run = 1;
            break;
        default:
            out += c;
            run = 1;
            break;
        }
        i += run;
    }
}

// Raises EConvertError for a value outside the supported dates. Milliseconds do not count against
// midnight, so 00:00:00.500 still prints as a date alone under "c".
Parts decode(TDateTime value) {
    Parts p{};
    DecodeDateTime(value, p.y, p.m, p.d, p.h, p.n, p.s, p.ms);
    p.dow = DayOfWeek(value);
    p.midnight = p.h == 0 && p.n == 0 && p.s == 0;
    return p;
}

// ---- reading ----

struct Scanner {
    // Only a reference, so the text must outlive the scanner. The methods skip blanks before they
    // test, so i may move past blanks even when they return false.
    const std::string& s;
    size_t i = 0;

    void blanks() {
        while (i < s.size() && s[i] == ' ') ++i;
    }
    // Stops after nine digits so that v cannot overflow an int; further digits stay unread and
    // make the caller's next step fail.
    bool number(int& v, int& digits) {
        blanks();
        digits = 0;
        v = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 9) v = v * 10 + (s[i++] - '0'), ++digits;
        return digits > 0;
    }
    bool ch(char c) {
        blanks();
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    // An empty settings string must not match, or it would count as found at any position. No word
    // boundary is checked, so callers try longer words first.
    bool word(const std::string& w) {
        blanks();
        if (!w.empty() && starts_with_ci(s, i, w)) {
            i += w.size();
            return true;
        }
        return false;
    }
    bool at_end() {
        blanks();
        return i == s.size();
    }
};

// The order of day, month and year in the short date format: "DMY", "MDY", "YMD", ...
std::string field_order() {
    // Records each letter at its first appearance: "dd/mm/yyyy" gives "DMY".
    std::string order;
    for (char c : FormatSettings().ShortDateFormat) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    // Adds letters the format lacks, so the result holds all three and scan_date can erase the Y
    // without checking.
    for (char u : {'Y', 'M', 'D'})
        if (order.find(u) == std::string::npos) order += u;
    return order;
}

bool scan_date(Scanner& sc, TDateTime& date) {
    const char sep = FormatSettings().DateSeparator;
    int v[3], dg[3];
    int count = 0;
    if (!sc.number(v[0], dg[0])) return false;
    count = 1;
    while (count < 3 && sc.ch(sep)) {
        if (!sc.number(v[count], dg[count])) return false;
        ++count;
    }
    // A single number is no date. This is how "14:07" drops out here and gets its chance as a
    // time.
    if (count < 2) return false;
    std::string order = field_order();
    int y = 0, m = 0, d = 0, ydigits = 4;
    if (count == 2) {
        // Without the year, "DMY" becomes "DM" and the two numbers keep their relative order.
        order.erase(order.find('Y'), 1);
        int cy, cm, cd;
        DecodeDate(Now(), cy, cm, cd);
        y = cy;
    }
    for (int k = 0; k < count; ++k) {
        switch (order[static_cast<size_t>(k)]) {
        case 'Y':
            y = v[k];
            ydigits = dg[k];
            break;
        case 'M': m = v[k]; break;
        default: d = v[k]; break;
        }
    }
    // Counts typed digits, not the value: "49" becomes 2049 and "50" becomes 1950, but "0049"
    // stays year 49.
    if (count == 3 && ydigits <= 2) y += y < TwoDigitYearPivot ? 2000 : 1900;
    return TryEncodeDate(y, m, d, date);
}

bool scan_time(Scanner& sc, TDateTime& time) {
    const TFormatSettings& fs = FormatSettings();
    int h, n = 0, s = 0, ms = 0, dg;
    if (!sc.number(h, dg)) return false;
    if (!sc.ch(fs.TimeSeparator)) return false;
    if (!sc.number(n, dg)) return false;
    if (sc.ch(fs.TimeSeparator)) {
        if (!sc.number(s, dg)) return false;
        // Looked at directly instead of through ch, so a blank before the fraction is not
        // accepted.
        if (sc.i < sc.s.size() && sc.s[sc.i] == fs.DecimalSeparator) {
            ++sc.i;
            // The digits are a decimal fraction: ".5" has one digit and is scaled from 5 to 500
            // milliseconds.
            if (!sc.number(ms, dg) || dg > 3) return false;
            while (dg++ < 3) ms *= 10;
        }
    }
    int half = -1;  // 0 AM, 1 PM
    // "AM" goes before "A"; otherwise the M would be left over and the end check would refuse the
    // text.
    if (sc.word(fs.TimeAMString) || sc.word("AM") || sc.word("A"))
        half = 0;
    else if (sc.word(fs.TimePMString) || sc.word("PM") || sc.word("P"))
        half = 1;
    if (half >= 0) {
        if (h < 1 || h > 12) return false;
        // 12 AM becomes 0, 12 PM stays 12 and 2 PM becomes 14.
        h = h % 12 + (half ? 12 : 0);
    }
    return TryEncodeTime(h, n, s, ms, time);
}

}  // namespace

std::string FormatDateTime(const std::string& format, TDateTime value) {
    std::string out;
    append(format, decode(value), out, 0);
    return out;
}

std::string DateTimeToStr(TDateTime value) {
    return FormatDateTime("c", value);
}

std::string DateToStr(TDateTime value) {
    return FormatDateTime("ddddd", value);
}

std::string TimeToStr(TDateTime value) {
    return FormatDateTime("tt", value);
}

// value is written only on success, so a caller's default survives a failure.
bool TryStrToDate(const std::string& text, TDateTime& value) {
    Scanner sc{text};
    TDateTime d;
    if (!scan_date(sc, d) || !sc.at_end()) return false;
    value = d;
    return true;
}

bool TryStrToTime(const std::string& text, TDateTime& value) {
    Scanner sc{text};
    TDateTime t;
    if (!scan_time(sc, t) || !sc.at_end()) return false;
    value = t;
    return true;
}

bool TryStrToDateTime(const std::string& text, TDateTime& value) {
    Scanner sc{text};
    TDateTime d = 0, t = 0;
    if (scan_date(sc, d)) {
        if (!sc.at_end()) {
            // at_end has already skipped blanks, so the character before i shows whether there was
            // one. "2024-03-05x" ends here.
            if (sc.i == 0 || sc.s[sc.i - 1] != ' ') return false;
            if (!scan_time(sc, t) || !sc.at_end()) return false;
        }
        // Before day 0 the time is subtracted: day -1 at 06:00 is -1.25.
        value = d >= 0 ? d + t : d - t;
        return true;
    }
    // Starts again from the beginning of the text with a fresh scanner.
    return TryStrToTime(text, value);
}

TDateTime StrToDate(const std::string& text) {
    TDateTime v;
    if (!TryStrToDate(text, v))
        throw EConvertError(vorn::format_to_string("'%s' is not a valid date", text.c_str()));
    return v;
}

TDateTime StrToTime(const std::string& text) {
    TDateTime v;
    if (!TryStrToTime(text, v))
        throw EConvertError(vorn::format_to_string("'%s' is not a valid time", text.c_str()));
    return v;
}

TDateTime StrToDateTime(const std::string& text) {
    TDateTime v;
    if (!TryStrToDateTime(text, v))
        throw EConvertError(vorn::format_to_string("'%s' is not a valid date and time", text.c_str()));
    return v;
}

}  // namespace vcl
