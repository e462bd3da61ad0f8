// printf-style output into objects with file methods or run-time streams.
#include "common/DOH/doh_internal.h"
#include "common/format.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

bool is_flag(char c) {
    // strchr also matches the terminating zero of its search string. Without the test on c, the
    // end of the format would count as a flag and the parser would run past it.
    return c && std::strchr("-+ #0", c);
}
bool is_modifier(char c) {
    return c && std::strchr("hlLqjzt", c);
}

// %s and %S: width pads, precision cuts, '-' justifies left.
void put_text(std::string& out, const char* text, size_t n, bool left, int width, int precision) {
    // The cut comes before the padding is worked out, so "%5.1s" with "xyz" gives four blanks and
    // "x".
    if (precision >= 0 && n > static_cast<size_t>(precision)) n = static_cast<size_t>(precision);
    size_t pad = width > 0 && static_cast<size_t>(width) > n ? static_cast<size_t>(width) - n : 0;
    if (!left) out.append(pad, ' ');
    out.append(text, n);
    if (left) out.append(pad, ' ');
}

// Strings and plain text are read in place, while other objects go through a temporary from
// doh_str. A null argument prints as empty text but is still padded to the width.
void put_object(std::string& out, const DOH* arg, bool left, int width, int precision) {
    size_t n = 0;
    const char* text = nullptr;
    DOH* printed = nullptr;
    if (arg) {
        if (doh_is_object(arg) && !doh_is_string(arg)) {
            printed = doh_str(arg);
            text = doh_text_of(printed, &n);
        } else {
            text = doh_text_of(arg, &n);
        }
    }
    // A parenthesised encoder name changes nothing: none is registered.
    put_text(out, text ? text : "", text ? n : 0, left, width, precision);
    // Released last, because text points into the printed string until put_text has copied it.
    doh_delete(printed);
}

} // namespace

// The whole output is built in memory and handed over in one write, so a %s that names the target
// itself prints its contents from before the call. A null format or output longer than INT_MAX
// gives -1, and empty output returns 0 without touching the target.
int doh_vprintf(DOH* target, const char* format, va_list ap) {
    if (!format) return -1;
    va_list args;
    // Arguments are taken from a copy, which leaves the caller's ap where it was.
    va_copy(args, ap);
    std::string out;
    const char* p = format;
    while (*p) {
        if (*p != '%') {
            const char* q = std::strchr(p, '%');
            size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        // Kept so that an unknown or unfinished conversion can be copied to the output from its
        // percent sign on.
        const char* start = p++;
        std::string flags;
        while (is_flag(*p) || is_modifier(*p)) {
            if (is_flag(*p)) flags += *p;
            ++p;
        }
        int width = -1;
        if (*p == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                flags += '-';
                // A negative width argument means left-justified: -4 becomes the flag '-' and
                // width 4. INT_MIN has no positive counterpart in int, so it is replaced by
                // INT_MAX.
                width = width == INT_MIN ? INT_MAX : -width;
            }
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            width = 0;
            // Further digits are consumed but ignored once width reaches 100000000, so the largest
            // possible result is 999999999, which fits an int.
            for (; *p >= '0' && *p <= '9'; ++p)
                if (width < 100000000) width = width * 10 + (*p - '0');
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                // A negative precision argument counts as none given, whereas a lone '.' means 0.
                if (precision < 0) precision = -1;
                ++p;
            } else {
                for (; *p >= '0' && *p <= '9'; ++p)
                    if (precision < 100000000) precision = precision * 10 + (*p - '0');
            }
        }
        while (is_modifier(*p)) ++p;
        // A name such as the one in "%(enc)s" is skipped. If the parenthesis is never closed, the
        // rest of the format is written out unchanged and formatting ends.
        if (*p == '(') {
            const char* close = std::strchr(p, ')');
            if (!close) {
                out.append(start);
                break;
            }
            p = close + 1;
        }
        while (is_modifier(*p)) ++p;
        char conv = *p;
        if (!conv) {
            // Unfinished at the end of the format: written out as it stands.
            out.append(start);
            break;
        }
        ++p;
        // The specification is rebuilt from the parsed parts, with '*' already replaced by its
        // value and the length modifiers dropped: "%*ld" with width -4 becomes "%-4d".
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        spec += conv;
        bool left = flags.find('-') != std::string::npos;
        switch (conv) {
        case '%':
            out += '%';
            break;
        case 'd':
        case 'i':
        case 'o':
        case 'x':
        case 'X':
        case 'u':
        case 'c':
            // As the modifiers are gone, the argument is fetched as an int even for %ld, and
            // callers must pass one.
            out += vorn::format_to_string(spec.c_str(), va_arg(args, int));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            out += vorn::format_to_string(spec.c_str(), va_arg(args, double));
            break;
        case 'p':
            out += vorn::format_to_string(spec.c_str(), va_arg(args, void*));
            break;
        case 's':
            put_object(out, va_arg(args, const DOH*), left, width, precision);
            break;
        case 'S': {
            DOH* arg = va_arg(args, DOH*);
            put_object(out, arg, left, width, precision);
            // %S takes over the caller's reference. Plain text is not counted, so it is left
            // alone.
            if (doh_is_object(arg)) doh_delete(arg);
            break;
        }
        case 'n':
            // Refused: storing through an argument pointer is never wanted
            // and a format from outside could abuse it.
            break;
        default:
            // The conversion is echoed and takes no argument of its own, so the next conversion
            // gets the pending one.
            out.append(start, static_cast<size_t>(p - start));
            break;
        }
    }
    va_end(args);
    if (out.empty()) return 0;
    if (out.size() > static_cast<size_t>(INT_MAX)) return -1;
    return doh_write_all(target, out.data(), static_cast<int>(out.size()));
}

int doh_printf(DOH* target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = doh_vprintf(target, format, args);
    va_end(args);
    return n;
}
