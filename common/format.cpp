/*
 * Expands a printf-style format into a string that grows as it is written. Constructing a
 * _formatted_str runs format_engine, which copies literal text, parses each conversion and appends
 * through put and fill; both call flush when pos_ reaches limit_. Numbers and pointers go to
 * snprintf through a rebuilt spec, while %c and %s are padded here. The two free functions at the
 * end wrap the construction and move the finished string out.
 */
#include "common/format.h"

#include "common/c_locale.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vorn {

template <int N>
void _formatted_str<N>::flush() {
    // The count is taken first, because resize may move the buffer and leave pos_ and limit_
    // dangling. Sizes run 2, 4, 8 and so on, so a full buffer gains room.
    size_t n = written();
    result_.resize(result_.empty() ? 2 : result_.size() * 2);
    pos_ = result_.data() + n;
    limit_ = result_.data() + result_.size();
}

template <int N>
void _formatted_str<N>::put(const char* s, size_t n) {
    // Copies what fits, then grows: five characters into an empty result go as 2, 2 and 1 while
    // the size becomes 2, 4 and 8.
    while (n) {
        if (pos_ == limit_) flush();
        size_t room = static_cast<size_t>(limit_ - pos_);
        size_t k = n < room ? n : room;
        std::memcpy(pos_, s, k);
        pos_ += k;
        s += k;
        n -= k;
    }
}

template <int N>
void _formatted_str<N>::fill(char c, size_t n) {
    while (n) {
        if (pos_ == limit_) flush();
        size_t room = static_cast<size_t>(limit_ - pos_);
        size_t k = n < room ? n : room;
        std::memset(pos_, c, k);
        pos_ += k;
        n -= k;
    }
}

namespace {

enum class length { none, hh, h, l, ll, L, z, j, t };

// Formats one standard conversion with snprintf into out.
void put_snprintf(_formatted_str<0>& out, const std::string& spec, ...) {
    char small[128];
    va_list ap;
    va_start(ap, spec);
    va_list ap2;
    // The first vsnprintf uses up ap, so a copy is kept for a second pass.
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, spec.c_str(), ap);
    va_end(ap);
    // A negative count is a conversion error; nothing is appended.
    if (n < 0) {
        va_end(ap2);
        return;
    }
    // n leaves out the terminator: 127 characters fit in small, 128 need a heap buffer of 129.
    if (static_cast<size_t>(n) < sizeof small) {
        out.put(small, static_cast<size_t>(n));
    } else {
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), spec.c_str(), ap2);
        out.put(big.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
}

// Width is a minimum in bytes and does not cut the text; -1 (none given) means no padding.
void pad_text(_formatted_str<0>& out, const char* s, size_t len, int width, bool left) {
    size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    if (!left && w > len) out.fill(' ', w - len);
    out.put(s, len);
    if (left && w > len) out.fill(' ', w - len);
}

}  // namespace

namespace {

void format_engine(_formatted_str<0>& out, const char* p, va_list args) {
    // Arguments are read from a copy, so the caller's list is not advanced.
    va_list ap;
    va_copy(ap, args);
    // Numeric conversions run under the C locale of the calling thread only.
    c_numeric_scope c_scope;
    while (*p) {
        if (*p != '%') {
            const char* q = p;
            while (*q && *q != '%') ++q;
            out.put(p, static_cast<size_t>(q - p));
            p = q;
            continue;
        }
        const char* start = p++;
        // The *p test in the loop matters: strchr also matches the terminating NUL, which would
        // carry p past the end.
        std::string flags;
        while (*p && std::strchr("-0 +#", *p)) flags += *p++;
        int width = -1;
        if (*p == '*') {
            width = va_arg(ap, int);
            // A negative '*' width means left-aligned with the absolute value: -4 becomes '-' and
            // 4. INT32_MIN has no positive counterpart, so it is clamped.
            if (width < 0) {
                flags += '-';
                width = width == INT32_MIN ? INT32_MAX : -width;
            }
            ++p;
        } else if (*p >= '0' && *p <= '9') {
            width = 0;
            while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        }
        int precision = -1;
        if (*p == '.') {
            ++p;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(ap, int);
                // A negative '*' precision counts as none given, whereas a bare '.' leaves 0.
                if (precision < 0) precision = -1;
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
            }
        }
        length len = length::none;
        // Two-letter prefixes are tested before their one-letter forms, or "hhd" would parse as h
        // followed by an unknown conversion 'h'. I32 leaves len at none, which reads an int.
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            len = length::ll;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            p += 3;
        } else if (p[0] == 'h' && p[1] == 'h') {
            len = length::hh;
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            len = length::ll;
            p += 2;
        } else if (*p == 'h') {
            len = length::h, ++p;
        } else if (*p == 'l') {
            len = length::l, ++p;
        } else if (*p == 'L' || *p == 'q') {
            len = length::L, ++p;
        } else if (*p == 'z') {
            len = length::z, ++p;
        } else if (*p == 'j') {
            len = length::j, ++p;
        } else if (*p == 't') {
            len = length::t, ++p;
        }

        const char conv = *p;
        if (!conv) {  // a lone '%' at the end
            // An unfinished conversion such as "%-5" also ends here and is written as it stands.
            out.put(start, static_cast<size_t>(p - start));
            break;
        }
        ++p;
        const bool left = flags.find('-') != std::string::npos;
        // The length modifier is left out, since each case adds the one that fits the type it
        // passes. '*' values are already digits: "%-*hd" with 6 gives "%-6" here and "%-6lld"
        // below.
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);

        switch (conv) {
        case 'd':
        case 'i': {
            long long v;
            switch (len) {
            // Short types arrive promoted to int and are cut back before widening: 300 with hh
            // prints 44.
            case length::hh: v = static_cast<signed char>(va_arg(ap, int)); break;
            case length::h: v = static_cast<short>(va_arg(ap, int)); break;
            case length::ll:
            case length::L: v = va_arg(ap, long long); break;
            case length::z:
            case length::t: v = va_arg(ap, std::ptrdiff_t); break;
            case length::j: v = va_arg(ap, intmax_t); break;
            default: v = va_arg(ap, int); break;  // 'l' is 32 bits here
            }
            put_snprintf(out, spec + "lld", v);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            unsigned long long v;
            switch (len) {
            case length::hh: v = static_cast<unsigned char>(va_arg(ap, unsigned)); break;
            case length::h: v = static_cast<unsigned short>(va_arg(ap, unsigned)); break;
            case length::ll:
            case length::L: v = va_arg(ap, unsigned long long); break;
            case length::z:
            case length::t: v = va_arg(ap, size_t); break;
            case length::j: v = va_arg(ap, uintmax_t); break;
            default: v = va_arg(ap, unsigned); break;
            }
            // Unsigned widening adds zero bits, so %x of 0xFFFFFFFF still prints eight digits.
            put_snprintf(out, spec + "ll" + conv, v);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // A float argument arrives promoted to double, so only L needs another type.
            if (len == length::L) put_snprintf(out, spec + "L" + conv, va_arg(ap, long double));
            else put_snprintf(out, spec + conv, va_arg(ap, double));
            break;
        case 'c': {
            char c = static_cast<char>(va_arg(ap, int));
            // The length is passed as 1, so a NUL character is written too.
            pad_text(out, &c, 1, width, left);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            // With a precision, at most that many bytes are examined, so the text needs no
            // terminator within them. The null text is cut as well: %.2s gives "(n".
            size_t n = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
            pad_text(out, s, n, width, left);
            break;
        }
        case 'p':
            put_snprintf(out, spec + "p", va_arg(ap, void*));
            break;
        case 'n': {
            // Appends nothing; len selects the pointer type, and the count is converted to that
            // type.
            size_t n = out.written();
            switch (len) {
            case length::hh: *va_arg(ap, signed char*) = static_cast<signed char>(n); break;
            case length::h: *va_arg(ap, short*) = static_cast<short>(n); break;
            case length::ll:
            case length::L: *va_arg(ap, long long*) = static_cast<long long>(n); break;
            case length::z:
            case length::t: *va_arg(ap, std::ptrdiff_t*) = static_cast<std::ptrdiff_t>(n); break;
            case length::j: *va_arg(ap, intmax_t*) = static_cast<intmax_t>(n); break;
            default: *va_arg(ap, int*) = static_cast<int>(n); break;
            }
            break;
        }
        case '%':
            // Flags and width are dropped: "%5%" writes a single '%'.
            out.put('%');
            break;
        default:  // not a conversion: the text stands as written
            // start is still at the '%', so flags, width and precision are included. An argument
            // read for '*' stays consumed.
            out.put(start, static_cast<size_t>(p - start));
            break;
        }
    }
    va_end(ap);
}

}  // namespace

template <int N>
_formatted_str<N>::_formatted_str(const char* format, va_list args) {
    // Equal pointers make written() 0 and force the first put to make room.
    pos_ = limit_ = result_.data();
    format_engine(*this, format ? format : "", args);
    // Growth leaves spare characters after pos_; they are cut off here.
    result_.resize(written());
    pos_ = limit_ = result_.data() + result_.size();
}

// The header declares this instantiation extern, so other files link to the one made here. The
// constructor compiles only for N = 0, the type format_engine takes.
template class _formatted_str<0>;

std::string vformat_to_string(const char* format, va_list args) {
    _formatted_str<0> f(format, args);
    return f.take();
}

std::string format_to_string(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s;
    try {
        s = vformat_to_string(format, ap);
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
    return s;
}

}  // namespace vorn
