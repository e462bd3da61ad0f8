/*
 * Expands a format string with '%' specifiers from a list of typed arguments. Formatter walks the
 * string once, copies plain text and hands each specifier to spec, which reads index, width and
 * precision, lets convert produce the text for the type letter and then pads it. The specifiers
 * share one argument cursor, so the order in which arguments are taken matters. A malformed
 * specifier, a wrong argument type or a missing argument raises EConvertError, and no partial text
 * is returned.
 */
#include "platform/sysutils/format.h"

#include <algorithm>

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/formatsettings.h"

namespace vcl {

namespace {

const char* const SInvalidFormat = "Format '%s' invalid or incompatible with argument";
const char* const SArgumentMissing = "No argument for format '%s'";

// Refers to the caller's format string and arguments without copying them, so it must not outlive
// either. The cursor is not reset, so one object serves one run.
class Formatter {
public:
    Formatter(const std::string& format, std::span<const TVarRec> args) : fmt_(format), args_(args) {}

    std::string run() {
        std::string out;
        for (size_t i = 0; i < fmt_.size(); ++i) {
            if (fmt_[i] != '%') {
                out += fmt_[i];
                continue;
            }
            // A '%' at the very end has no type letter and is an error.
            if (++i >= fmt_.size()) invalid();
            if (fmt_[i] == '%') {
                out += '%';
                continue;
            }
            // spec advances i to the type letter, and the loop's own increment then moves past it.
            out += spec(i);
        }
        return out;
    }

private:
    // Being noreturn lets the conversions leave their value unassigned on the paths that end here.
    [[noreturn]] void invalid() const {
        throw EConvertError(vorn::format_to_string(SInvalidFormat, fmt_.c_str()));
    }

    const TVarRec& next() {
        // The bound is checked when an argument is taken, so an explicit index that is too large
        // is reported here.
        if (arg_ >= args_.size()) throw EConvertError(vorn::format_to_string(SArgumentMissing, fmt_.c_str()));
        return args_[arg_++];
    }

    // A number or '*' at i; -1 when there is neither.
    int number(size_t& i) {
        if (i < fmt_.size() && fmt_[i] == '*') {
            ++i;
            // '*' uses up an argument, so its value must come before the one to be converted.
            const TVarRec& a = next();
            if (a.VType != vtInteger && a.VType != vtInt64) invalid();
            return static_cast<int>(std::clamp<int64_t>(a.AsInt(), 0, 1 << 20));
        }
        if (i >= fmt_.size() || fmt_[i] < '0' || fmt_[i] > '9') return -1;
        // Capped at 1 << 20 after each digit, so a long run of digits cannot overflow.
        int64_t v = 0;
        while (i < fmt_.size() && fmt_[i] >= '0' && fmt_[i] <= '9') v = std::min<int64_t>(v * 10 + (fmt_[i++] - '0'), 1 << 20);
        return static_cast<int>(v);
    }

    std::string spec(size_t& i) {
        // The first number is either an argument index or a width, and only a following ':' tells
        // which. In "%2:-8.3s" the 2 is the index, '-' aligns left, 8 is the width and 3 the
        // precision.
        int n = number(i);
        if (i < fmt_.size() && fmt_[i] == ':') {
            if (n < 0) invalid();
            // Moves the shared cursor, so later specifiers continue from here: "%1:s %s" takes
            // arguments 1 and 2, counted from 0.
            arg_ = static_cast<size_t>(n);
            ++i;
            n = -1;
        }
        bool left = false;
        if (n < 0 && i < fmt_.size() && fmt_[i] == '-') {
            left = true;
            ++i;
        }
        int width = n >= 0 ? n : number(i);
        int prec = -1;
        if (i < fmt_.size() && fmt_[i] == '.') {
            ++i;
            prec = number(i);
            // A point without a number means precision 0, unlike no point at all, which leaves -1
            // for the default of the type.
            if (prec < 0) prec = 0;
        }
        if (i >= fmt_.size()) invalid();
        const char type = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt_[i])));
        std::string text = convert(type, prec);
        // Width only pads with blanks; longer text is kept whole.
        if (width > 0 && static_cast<int>(text.size()) < width) {
            if (left)
                text.append(static_cast<size_t>(width) - text.size(), ' ');
            else
                text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
        }
        return text;
    }

    std::string convert(char type, int prec) {
        switch (type) {
        case 'd':
        case 'u':
        case 'x': return integer(type, prec);
        case 'e':
        case 'f':
        case 'g':
        case 'n':
        case 'm': return floating(type, prec);
        case 's': {
            std::string s = text(next());
            // For strings the precision is a maximum length, counted in bytes.
            if (prec >= 0 && static_cast<int>(s.size()) > prec) s.resize(static_cast<size_t>(prec));
            return s;
        }
        case 'p': {
            const TVarRec& a = next();
            if (a.VType != vtPointer && a.VType != vtObject && a.VType != vtClass) invalid();
            return vorn::format_to_string("%016llX", static_cast<unsigned long long>(
                                                         reinterpret_cast<uintptr_t>(a.AsPointer())));
        }
        default: invalid();
        }
    }

    std::string integer(char type, int prec) {
        const TVarRec& a = next();
        int64_t v;
        // Tells whether 'u' and 'x' see 64 bits. A vtInteger of -1 prints as FFFFFFFF with 'x',
        // while a vtInt64 of -1 prints sixteen F's.
        bool wide = true;
        switch (a.VType) {
        case vtInteger:
            v = a.AsInt();
            wide = false;
            break;
        case vtInt64: v = a.AsInt(); break;
        case vtVariant:
            // A variant that cannot be converted is reported as an invalid format, so callers deal
            // with one exception type.
            try {
                v = a.AsVariant().AsInt64();
            } catch (const EVariantError&) {
                invalid();
            }
            break;
        default: invalid();
        }
        std::string digits;
        bool negative = false;
        if (type == 'd') {
            negative = v < 0;
            const uint64_t mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            digits = std::to_string(mag);
        } else {
            const uint64_t u = wide ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
            digits = type == 'u' ? std::to_string(u) : vorn::format_to_string("%llX", static_cast<unsigned long long>(u));
        }
        // Precision is a minimum digit count without the sign: "%.5d" with -42 gives "-00042".
        if (prec > static_cast<int>(digits.size())) digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        return negative ? "-" + digits : digits;
    }

    // Integer arguments are rejected, not converted: 'f' with a vtInteger raises the format error.
    std::string floating(char type, int prec) {
        const TVarRec& a = next();
        double v;
        switch (a.VType) {
        case vtExtended: v = a.AsDouble(); break;
        case vtCurrency: v = a.AsCurrency().ToDouble(); break;
        case vtVariant:
            try {
                v = a.AsVariant().AsDouble();
            } catch (const EVariantError&) {
                invalid();
            }
            break;
        default: invalid();
        }
        switch (type) {
        // For 'e' and 'g' the precision counts significant digits, so at least 1 is needed; for
        // the others it counts decimals, and 17 is the largest precision FloatToStrF uses.
        case 'e': return FloatToStrF(v, ffExponent, prec < 0 ? 15 : std::max(prec, 1), 3);
        case 'f': return FloatToStrF(v, ffFixed, 17, prec < 0 ? 2 : prec);
        case 'g': return FloatToStrF(v, ffGeneral, prec < 0 ? 15 : std::max(prec, 1), 0);
        case 'n': return FloatToStrF(v, ffNumber, 17, prec < 0 ? 2 : prec);
        // Only 'm' gets here, as convert passes no other letter on.
        default: return FloatToStrF(v, ffCurrency, 17, prec < 0 ? FormatSettings().CurrencyDecimals : prec);
        }
    }

    // Numbers other than variants have no text form here, so 's' with an integer argument is an
    // error.
    std::string text(const TVarRec& a) {
        switch (a.VType) {
        case vtChar:
        case vtString:
        case vtPChar:
        case vtAnsiString: return a.AsText();
        case vtWideChar:
        case vtPWideChar:
        case vtWideString: return WideToAnsi(a.AsWide());
        case vtVariant:
            try {
                return VarToStr(a.AsVariant());
            } catch (const EVariantError&) {
                invalid();
            }
        default: invalid();
        }
    }

    const std::string& fmt_;
    std::span<const TVarRec> args_;
    size_t arg_ = 0;
};

}  // namespace

std::string Format(const std::string& format, std::span<const TVarRec> args) {
    return Formatter(format, args).run();
}

std::string Format(const std::string& format, std::initializer_list<TVarRec> args) {
    // The span points into the initializer list's array, which lives until the call ends; the
    // result is a separate string, so nothing refers to it afterwards.
    return Formatter(format, std::span<const TVarRec>(args.begin(), args.size())).run();
}

}  // namespace vcl
