/*
 * Converts floating and currency values to decimal text and back. On the way out, to_decimal
 * reduces a value to a sign, a digit string and a decimal exponent, rounded once, and the
 * formatting functions then only place those digits, zeros, separators and signs. On the way in,
 * normalise checks the syntax and replaces the configured separator with '.', and the TryStrTo
 * functions convert its result and write their output argument only on success. Currency texts are
 * made and read with integer arithmetic on the value scaled by 10,000, without passing through a
 * double. Separators and currency layout are read from FormatSettings() during each call, so a
 * change there affects the next conversion.
 */
#include "platform/sysutils/floattext.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <vector>

#include "common/c_locale.h"
#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// Both markers lie above any real exponent: a rounded double reaches at most 309 and an 80-bit
// extended 4933.
constexpr int NanExponent = 0x7FFF;
constexpr int InfExponent = 0x7FFE;
// A double's exact decimal expansion has at most 767 significant digits.
constexpr int ExactDigits = 767;

// The sign of a NaN is recorded in the record but not written.
std::string special_text(const TFloatRec& r) {
    if (r.Exponent == NanExponent) return "NAN";
    return r.Negative ? "-INF" : "INF";
}

// Zero has no digits either, but its Exponent stays 0, so both fields are needed to tell it from
// NaN and the infinities. Callers test this before using Exponent as a position, because a marker
// would otherwise produce over 32,000 padding zeros.
bool is_special(const TFloatRec& r) {
    return r.Digits.empty() && (r.Exponent == NanExponent || r.Exponent == InfExponent);
}

std::string group_thousands(const std::string& digits, char sep) {
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        out += digits[i];
        const size_t left = n - 1 - i;
        // Grouping counts the digits still to come, so it works from the right: in "1234567" a
        // separator follows '1' (6 left) and '4' (3 left), giving 1,234,567, and none follows the
        // last digit.
        if (left > 0 && left % 3 == 0) out += sep;
    }
    return out;
}

// The integer and fraction digits of a fixed rendering with `decimals` places.
void fixed_parts(const TFloatRec& r, int decimals, std::string& int_part, std::string& frac) {
    int_part.clear();
    frac.clear();
    if (r.Exponent > 0) {
        // Exponent is the number of integer digits. Digits "12" with Exponent 5 become "12000";
        // "12345" with Exponent 3 gives "123" and leaves the rest to the fraction.
        int_part = r.Digits.substr(0, std::min<size_t>(r.Digits.size(), static_cast<size_t>(r.Exponent)));
        int_part.append(static_cast<size_t>(r.Exponent) - int_part.size(), '0');
    }
    if (int_part.empty()) int_part = "0";
    for (int i = 0; i < decimals; ++i) {
        // The index is negative for zeros between the point and the first digit: "12" with
        // Exponent -2 and four decimals visits -2, -1, 0, 1 and gives "0012". Past the last digit
        // the places are zeros too.
        const int idx = r.Exponent + i;  // digit index of the i-th decimal
        frac += idx >= 0 && idx < static_cast<int>(r.Digits.size()) ? r.Digits[static_cast<size_t>(idx)] : '0';
    }
}

// Expects the amount without a sign, since the negative layouts place the minus or parentheses
// themselves. Values of either setting that have no case of their own use the default layout.
std::string money(const std::string& amount, bool negative) {
    const TFormatSettings& fs = FormatSettings();
    const std::string& c = fs.CurrencyString;
    if (!negative) {
        switch (fs.CurrencyFormat) {
        case 1: return amount + c;
        case 2: return c + " " + amount;
        case 3: return amount + " " + c;
        default: return c + amount;
        }
    }
    switch (fs.NegCurrFormat) {
    case 0: return "(" + c + amount + ")";
    case 2: return c + "-" + amount;
    case 3: return c + amount + "-";
    case 4: return "(" + amount + c + ")";
    case 5: return "-" + amount + c;
    case 6: return amount + "-" + c;
    case 7: return amount + c + "-";
    case 8: return "-" + amount + " " + c;
    case 9: return "-" + c + " " + amount;
    case 10: return amount + " " + c + "-";
    case 11: return c + " " + amount + "-";
    case 12: return c + " -" + amount;
    case 13: return amount + "- " + c;
    case 14: return "(" + c + " " + amount + ")";
    case 15: return "(" + amount + " " + c + ")";
    default: return "-" + c + amount;
    }
}

}  // namespace

namespace {

// Enough digits for the exact decimal expansion of every value of the type.
int exact_digits(double) {
    // With this many digits requested the text is exact, so the rounding in to_decimal is the only
    // one. Rounding an already rounded text could turn a value just below a half into a half and
    // push it up.
    return ExactDigits;
}
int exact_digits(long double value) {
    // The lowest set bit of a 64-bit mantissa is at 2^(e - 64); every bit
    // below 2^0 adds one fraction digit, every bit above adds at most one
    // integer digit in three.
    int e = 0;
    std::frexp(value, &e);
    // For 1.0, frexp gives e = 1 and the result is 24 + 63 + 0 = 87. For the largest 80-bit values
    // e = 16384 and it is 24 + 0 + 4932 = 4956. The 24 covers the digits of the mantissa beyond
    // these estimates.
    return 24 + std::max(64 - e, 0) + std::max(e, 0) * 30103 / 100000;
}

// Writes the magnitude in scientific form with its full expansion, then cuts and rounds that digit
// string by hand. Precision and decimals both limit the cut and the stricter one wins. A result
// that rounds to zero is returned as the default record, so it carries no sign.
template <class F>
TFloatRec to_decimal(F value, int precision, int decimals) {
    TFloatRec r;
    if (std::isnan(value)) {
        r.Exponent = NanExponent;
        r.Negative = std::signbit(value);
        return r;
    }
    if (std::isinf(value)) {
        r.Exponent = InfExponent;
        r.Negative = value < 0;
        return r;
    }
    // Negative zero leaves here too, before Negative is set, and so prints without a minus.
    if (value == 0) return r;
    precision = std::clamp(precision, 1, 18);
    const int wanted = exact_digits(std::fabs(value));
    // Kept per thread and reused, because an extended value can need thousands of characters.
    static thread_local std::vector<char> buf;
    buf.resize(static_cast<size_t>(wanted) + 32);
    // Scientific notation puts one digit before the point, so wanted - 1 decimals give wanted
    // digits in all. The 32 spare bytes hold the point and the exponent part.
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value),
                                   std::chars_format::scientific, wanted - 1);
    std::string_view s(buf.data(), static_cast<size_t>(res.ptr - buf.data()));
    const size_t e = s.find('e');
    std::string digits;
    digits.reserve(ExactDigits);
    for (char c : s.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    int e10 = 0;
    // from_chars accepts a leading '-' but not a '+', so a plus sign is stepped over.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), e10);
    // The text has one digit before the point while TFloatRec has none, hence the exponent is one
    // higher.
    int exp = e10 + 1;
    // exp counts the integer digits, so exp + decimals is the number of digits up to the last
    // decimal wanted. For 1234.5625 with precision 15 and 3 decimals, keep is min(15, 7) = 7:
    // "1234562" is kept and the next digit, '5', rounds it to 1234.563.
    const int64_t keep = std::min<int64_t>(precision, static_cast<int64_t>(exp) + decimals);
    // The first digit lies at least one place beyond the rounding digit, so the value is under a
    // tenth of the last unit and becomes zero.
    if (keep < 0) return r;
    std::string d;
    if (keep == 0) {
        // No digit is kept, but the first one decides whether the last decimal place becomes 1.
        // For 0.0078125 with 2 decimals, exp is -2 and '7' rounds up: the digits become "1" with
        // exponent -1, which is 0.01.
        if (digits[0] < '5') return r;
        d = "1";
        ++exp;
    } else {
        d = digits.substr(0, static_cast<size_t>(keep));
        if (static_cast<size_t>(keep) < digits.size() && digits[static_cast<size_t>(keep)] >= '5') {
            // The carry runs back through trailing nines. For 9.96875 with 1 decimal, "99" is
            // followed by '6' and every digit overflows, so the result is "1" with the exponent
            // raised to 2, which is 10.
            size_t i = d.size();
            while (i > 0 && d[i - 1] == '9') d[--i] = '0';
            if (i == 0) {
                d = "1";
                ++exp;
            } else {
                ++d[i - 1];
            }
        }
    }
    while (!d.empty() && d.back() == '0') d.pop_back();
    if (d.empty()) return r;
    r.Digits = std::move(d);
    r.Exponent = exp;
    r.Negative = value < 0;
    return r;
}

}  // namespace

TFloatRec FloatToDecimal(double value, int precision, int decimals) {
    return to_decimal(value, precision, decimals);
}

namespace detail {

namespace {

template <class F>
std::string general(F value, int precision, int expDigits, char decimalSeparator) {
    precision = std::clamp(precision, 1, 17);
    // 9999 decimals is more than any value here can use, so only the precision limits the digits.
    const TFloatRec r = to_decimal(value, precision, 9999);
    if (is_special(r)) return special_text(r);
    if (r.Digits.empty()) return "0";
    std::string out = r.Negative ? "-" : "";
    const int exp = r.Exponent;
    // The test uses the exponent after rounding, so a value rounded up to the next power of ten
    // picks its notation by the text shown. With precision 15, 1E15 has exponent 16 and goes
    // scientific; 0.0001 has exponent -3 and stays fixed.
    if (exp > precision || exp < -3) {
        out += r.Digits[0];
        if (r.Digits.size() > 1) {
            out += decimalSeparator;
            out.append(r.Digits, 1, std::string::npos);
        }
        out += 'E';
        // One digit moves in front of the separator, so the written exponent is one less than the
        // record's.
        int e = exp - 1;
        if (e < 0) {
            out += '-';
            e = -e;
        }
        std::string ed = std::to_string(e);
        if (static_cast<int>(ed.size()) < expDigits) out.append(static_cast<size_t>(expDigits) - ed.size(), '0');
        out += ed;
    } else if (exp <= 0) {
        out += '0';
        out += decimalSeparator;
        out.append(static_cast<size_t>(-exp), '0');
        out += r.Digits;
    } else if (static_cast<int>(r.Digits.size()) <= exp) {
        // An integral value: trailing zeros were dropped from Digits and are put back here, so
        // "12" with exponent 4 gives "1200".
        out += r.Digits;
        out.append(static_cast<size_t>(exp) - r.Digits.size(), '0');
    } else {
        out.append(r.Digits, 0, static_cast<size_t>(exp));
        out += decimalSeparator;
        out.append(r.Digits, static_cast<size_t>(exp), std::string::npos);
    }
    return out;
}

}  // namespace

std::string float_general(double value, int precision, int expDigits, char decimalSeparator) {
    return general(value, precision, expDigits, decimalSeparator);
}

}  // namespace detail

std::string FloatToStr(double value) {
    return detail::float_general(value, 15, 0, FormatSettings().DecimalSeparator);
}

// Widening a double to long double is exact and the digits come from the exact value, which is why
// both functions agree on every double.
std::string ExtendedToStr(long double value) {
    return detail::general(value, 15, 0, FormatSettings().DecimalSeparator);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
    const TFormatSettings& fs = FormatSettings();
    precision = std::clamp(precision, 1, 17);
    switch (format) {
    case ffGeneral: return detail::float_general(value, precision, std::max(digits, 0), fs.DecimalSeparator);
    case ffExponent: {
        const TFloatRec r = FloatToDecimal(value, precision, 9999);
        if (is_special(r)) return special_text(r);
        std::string d = r.Digits;
        // Digits holds at most precision characters because precision was clamped above, so the
        // subtraction cannot wrap. Zero has no digits and becomes all zeros, which also makes d[0]
        // valid.
        d.append(static_cast<size_t>(precision) - d.size(), '0');
        std::string out = r.Negative ? "-" : "";
        out += d[0];
        if (precision > 1) {
            out += fs.DecimalSeparator;
            out.append(d, 1, std::string::npos);
        }
        // Zero's record has Exponent 0, which would otherwise print as an exponent of -1.
        int e = r.Digits.empty() ? 0 : r.Exponent - 1;
        out += e < 0 ? "E-" : "E+";
        std::string ed = std::to_string(std::abs(e));
        const int min_digits = std::clamp(digits, 0, 4);
        if (static_cast<int>(ed.size()) < min_digits) ed.insert(0, static_cast<size_t>(min_digits) - ed.size(), '0');
        return out + ed;
    }
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
        digits = std::clamp(digits, 0, 18);
        const TFloatRec r = FloatToDecimal(value, precision, digits);
        if (is_special(r)) return special_text(r);
        // Rounded digits beyond the precision would have to be filled with zeros, so such values
        // switch to the exponent form with the shortest exponent. Currency is exempt and does get
        // the zeros, as its layout has no exponent form.
        if (format != ffCurrency && r.Exponent > precision) return FloatToStrF(value, ffExponent, precision, 0);
        std::string int_part, frac;
        fixed_parts(r, digits, int_part, frac);
        if (format != ffFixed) int_part = group_thousands(int_part, fs.ThousandSeparator);
        std::string amount = int_part;
        if (digits > 0) amount += fs.DecimalSeparator + frac;
        const bool negative = r.Negative && !r.Digits.empty();
        if (format == ffCurrency) return money(amount, negative);
        return negative ? "-" + amount : amount;
    }
    }
    // Reached only for a format value outside the enum, since every case above returns.
    return {};
}

// ---- pictures ----

namespace {

// Counts of digit places in one section. int_forced runs from the first '0' to the point and
// frac_forced from the point to the last '0', with any '#' between them included: "#0#.0#0#" has 3
// and 4 places, of which 2 and 3 are forced.
struct Picture {
    int int_places = 0;
    int int_forced = 0;
    int frac_places = 0;
    int frac_forced = 0;
    bool thousands = false;
    bool scientific = false;
};

// Must recognise quotes, digit places and exponents the same way as the second pass in render,
// which positions digits by these counts.
Picture scan_picture(const std::string& sec) {
    Picture p;
    bool after_point = false;
    bool seen_zero = false;
    char quote = 0;
    for (size_t i = 0; i < sec.size(); ++i) {
        const char c = sec[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        switch (c) {
        case '"':
        case '\'': quote = c; break;
        case '0':
        case '#':
            if (after_point) {
                ++p.frac_places;
                if (c == '0') p.frac_forced = p.frac_places;
            } else {
                ++p.int_places;
                if (c == '0') seen_zero = true;
                if (seen_zero) ++p.int_forced;
            }
            break;
        case '.': after_point = true; break;
        case ',': p.thousands = true; break;
        case 'E':
        case 'e':
            // An 'E' without a sign after it is ordinary text.
            if (i + 1 < sec.size() && (sec[i + 1] == '+' || sec[i + 1] == '-')) {
                p.scientific = true;
                // The exponent's digits are not digit places of the value.
                i += 2;
                while (i < sec.size() && sec[i] == '0') ++i;
                // Steps back because the for loop advances once more; otherwise the character
                // after the exponent would be skipped.
                --i;
            }
            break;
        default: break;
        }
    }
    return p;
}

// Quotes remain in the sections so that render can still see which text is literal, and a ';'
// inside quotes does not split. The result has at least one section, even if that is empty.
std::vector<std::string> split_sections(const std::string& format) {
    std::vector<std::string> out(1);
    char quote = 0;
    for (char c : format) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            out.emplace_back();
            continue;
        }
        out.back() += c;
    }
    return out;
}

// Renders |value| with one section; `zero` tells whether it rounded to zero.
std::string render(const std::string& sec, double value, bool& zero) {
    // The places are counted before anything is written, because the first integer place must also
    // emit the digits that do not fit the picture.
    const Picture p = scan_picture(sec);
    const char dsep = FormatSettings().DecimalSeparator;
    const char tsep = FormatSettings().ThousandSeparator;
    std::string int_digits, frac;
    int exponent = 0;
    // The sign is left to FormatFloat, which knows which section was chosen.
    value = std::fabs(value);
    if (p.scientific) {
        const int places = std::max(p.int_places + p.frac_places, 1);
        const TFloatRec r = FloatToDecimal(value, std::min(places, 15), 9999);
        zero = r.Digits.empty();
        std::string d = r.Digits;
        d.append(static_cast<size_t>(std::max(places, static_cast<int>(d.size()))) - d.size(), '0');
        // The mantissa shows int_places integer digits, so the exponent shrinks by that many. With
        // "0.00E+00", 12345 rounds to "123" with Exponent 5, giving exponent 4 and the text
        // 1.23E+04.
        exponent = zero ? 0 : r.Exponent - p.int_places;
        int_digits = d.substr(0, static_cast<size_t>(p.int_places));
        frac = d.substr(static_cast<size_t>(p.int_places), static_cast<size_t>(p.frac_places));
        // The first digit of a nonzero value is not '0', so this only affects zero, whose unforced
        // integer places must stay blank.
        while (!int_digits.empty() && int_digits[0] == '0' && static_cast<int>(int_digits.size()) > p.int_forced)
            int_digits.erase(0, 1);
    } else {
        const TFloatRec r = FloatToDecimal(value, 15, p.frac_places);
        zero = r.Digits.empty();
        std::string ip;
        fixed_parts(r, p.frac_places, ip, frac);
        // A lone zero before the point is not significant and is restored only by a forced place:
        // 0.5 gives ".5" with "#.##" but "0.5" with "0.##".
        int_digits = ip == "0" ? std::string() : ip;
    }
    if (static_cast<int>(int_digits.size()) < p.int_forced)
        int_digits.insert(0, static_cast<size_t>(p.int_forced) - int_digits.size(), '0');
    while (static_cast<int>(frac.size()) > p.frac_forced && !frac.empty() && frac.back() == '0') frac.pop_back();

    std::string out;
    const int len = static_cast<int>(int_digits.size());
    int int_k = 0, frac_k = 0;
    bool after_point = false;
    auto put_int_digit = [&](int idx) {
        out += int_digits[static_cast<size_t>(idx)];
        // Grouping follows the digits remaining, not the position of ',' in the picture, so digits
        // beyond the picture's places are grouped as well.
        const int left = len - 1 - idx;
        if (p.thousands && left > 0 && left % 3 == 0) out += tsep;
    };
    for (size_t i = 0; i < sec.size(); ++i) {
        const char c = sec[i];
        if (c == '"' || c == '\'') {
            // An unclosed quote takes the rest of the section as literal text and ends the loop.
            const size_t end = sec.find(c, i + 1);
            out.append(sec, i + 1, (end == std::string::npos ? sec.size() : end) - i - 1);
            i = end == std::string::npos ? sec.size() : end;
            continue;
        }
        if ((c == '0' || c == '#') && !after_point) {
            // Digits beyond the picture's places go out before the first place, so none are lost:
            // "0" with 1234 writes 123 here and the 4 below.
            if (int_k == 0)
                for (int idx = 0; idx < len - p.int_places; ++idx) put_int_digit(idx);
            // Negative when the picture has more places than the number has digits; "####" with 12
            // starts at -2, and the first two places print nothing.
            const int idx = len - p.int_places + int_k;
            if (idx >= 0) put_int_digit(idx);
            ++int_k;
        } else if ((c == '0' || c == '#') && after_point) {
            if (frac_k < static_cast<int>(frac.size())) out += frac[static_cast<size_t>(frac_k)];
            ++frac_k;
        } else if (c == '.' && !after_point) {
            after_point = true;
            // A picture such as ".00" has no integer place to trigger the digits, so they are
            // written at the point: 12.5 gives "12.50".
            if (int_k == 0 && p.int_places == 0)
                for (int idx = 0; idx < len; ++idx) put_int_digit(idx);
            // When all optional decimals were trimmed the separator goes as well, so 3 with "0.##"
            // is "3".
            if (!frac.empty()) out += dsep;
        } else if (c == ',') {
        } else if ((c == 'E' || c == 'e') && p.scientific && i + 1 < sec.size() &&
                   (sec[i + 1] == '+' || sec[i + 1] == '-')) {
            out += c;
            if (exponent < 0)
                out += '-';
            else if (sec[i + 1] == '+')
                out += '+';
            i += 2;
            // The number of zeros is the minimum exponent width; a longer exponent is written in
            // full.
            int n = 0;
            while (i < sec.size() && sec[i] == '0') ++i, ++n;
            --i;
            std::string ed = std::to_string(std::abs(exponent));
            if (static_cast<int>(ed.size()) < n) ed.insert(0, static_cast<size_t>(n) - ed.size(), '0');
            out += ed;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string FormatFloat(const std::string& format, double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (format.empty()) return FloatToStrF(value, ffGeneral, 15, 0);
    const std::vector<std::string> sections = split_sections(format);
    // A missing or empty second or third section falls back to the first.
    auto usable = [&](size_t i) { return i < sections.size() && !sections[i].empty(); };
    size_t sec = 0;
    if (value == 0 && usable(2))
        sec = 2;
    else if (value < 0 && usable(1))
        sec = 1;
    bool zero = false;
    std::string out = render(sections[sec], value, zero);
    // The value may only become zero by rounding, which is known after rendering. With
    // "0.00;(0.00);-", 0.001 is first rendered as "0.00" and then replaced by the third section's
    // "-".
    if (zero && sec != 2 && usable(2)) return render(sections[2], 0, zero);
    // The minus is added only where the first section stands in for the negative one, and not when
    // the result rounded to zero: with "0.00", -5 gives "-5.00" but -0.001 gives "0.00".
    if (value < 0 && sec == 0 && !zero) out.insert(0, 1, '-');
    return out;
}

// ---- parsing ----

namespace {

// Checks the float syntax and returns the number with '.' as separator.
bool normalise(const std::string& text, std::string& norm) {
    const char sep = FormatSettings().DecimalSeparator;
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    norm.clear();
    if (i < n && (text[i] == '+' || text[i] == '-')) norm += text[i++];
    size_t mant = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++mant;
    // Only the configured separator is accepted: when it is ',', the text "1.5" stops at the '.'
    // and fails the final check.
    if (i < n && text[i] == sep) {
        norm += '.';
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++mant;
    }
    // Digits on either side of the separator count, so ".5" and "5." pass while "." and "-" fail.
    if (mant == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        norm += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) norm += text[i++];
        size_t ed = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++ed;
        if (ed == 0) return false;
    }
    return i == n;
}

}  // namespace

bool TryStrToFloat(const std::string& text, double& value) {
    std::string norm;
    if (!normalise(text, norm)) return false;
    errno = 0;
    char* end = nullptr;
    // The normalised text has '.' whatever the settings say, so the locale given here must read
    // '.' as the decimal point; the process locale might not.
    double v = strtod_l(norm.c_str(), &end, vorn::c_locale());
    if (end != norm.c_str() + norm.size()) return false;
    // ERANGE is also reported for values too small for a double; those keep the zero or denormal
    // that strtod_l returned.
    if (errno == ERANGE && std::isinf(v)) {
        // FloatToStr writes the largest double with 15 digits, rounded up
        // past the point where rounding to nearest gives an infinity: such a
        // text still reads back as the largest double.
        constexpr long double largest_double_text = 1.79769313486232E308L;
        // The text is read again as long double because the double result is already infinite and
        // no longer tells how far out of range it was.
        const long double wide = strtold_l(norm.c_str(), nullptr, vorn::c_locale());
        if (std::fabs(wide) > largest_double_text) return false;
        v = std::copysign(std::numeric_limits<double>::max(), v);
    }
    value = v;
    return true;
}

bool TryStrToExtended(const std::string& text, long double& value) {
    std::string norm;
    if (!normalise(text, norm)) return false;
    errno = 0;
    char* end = nullptr;
    const long double v = strtold_l(norm.c_str(), &end, vorn::c_locale());
    if (end != norm.c_str() + norm.size()) return false;
    if (errno == ERANGE && std::isinf(v)) return false;
    value = v;
    return true;
}

double StrToFloat(const std::string& text) {
    double v;
    if (!TryStrToFloat(text, v)) throw EConvertError(vorn::format_to_string(msg::SInvalidFloat, text.c_str()));
    return v;
}

// The default is returned for malformed text and for values out of range alike.
double StrToFloatDef(const std::string& text, double def) {
    double v;
    return TryStrToFloat(text, v) ? v : def;
}

std::string CurrToStr(Currency value) {
    const bool neg = value.Scaled < 0;
    // Negating in unsigned arithmetic gives the right magnitude even for the lowest int64 value,
    // which has no positive counterpart.
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(value.Scaled) : static_cast<uint64_t>(value.Scaled);
    std::string s = std::to_string(mag / 10000);
    if (const uint64_t frac = mag % 10000) {
        // Four digits with leading zeros keep the place value: a scaled 125000 gives 12 and
        // "5000", trimmed to "12.5", while -5 gives "0005" and "-0.0005". The fraction is nonzero
        // here, so the trimming stops before the string is empty.
        std::string f = vorn::format_to_string("%04u", static_cast<unsigned>(frac));
        while (f.back() == '0') f.pop_back();
        s += FormatSettings().DecimalSeparator;
        s += f;
    }
    return neg ? "-" + s : s;
}

bool TryStrToCurr(const std::string& text, Currency& value) {
    std::string norm;
    if (!normalise(text, norm)) return false;
    size_t i = 0;
    const bool neg = norm[0] == '-';
    if (norm[0] == '-' || norm[0] == '+') ++i;
    std::string digits;
    // Position of the decimal point counted in digits; -1 until a point is seen.
    int64_t point = -1;
    for (; i < norm.size() && norm[i] != 'e'; ++i) {
        if (norm[i] == '.')
            point = static_cast<int64_t>(digits.size());
        else
            digits += norm[i];
    }
    if (point < 0) point = static_cast<int64_t>(digits.size());
    if (i < norm.size()) {
        int64_t e = 0;
        // The bound also limits the loop below, since a mantissa of zeros would not trip its
        // overflow check however far the point moved.
        if (!TryStrToInt64(norm.substr(i + 1), e) || e > 100000 || e < -100000) return false;
        point += e;
    }
    // For "12.345678" the point moves from 2 to 6: "123456" is accumulated, the next digit '7'
    // rounds it to 123457, and the value is 12.3457.
    point += 4;  // scale by 10,000
    // The scaled integer is digits[0, point); digit `point` decides rounding.
    unsigned __int128 acc = 0;
    for (int64_t k = 0; k < point; ++k) {
        const int d = k < static_cast<int64_t>(digits.size()) ? digits[static_cast<size_t>(k)] - '0' : 0;
        acc = acc * 10 + static_cast<unsigned>(d);
        // Checked at every step so that the 128-bit accumulator cannot overflow on long input. One
        // past INT64_MAX is let through because a negative value may have that magnitude.
        if (acc > static_cast<unsigned __int128>(INT64_MAX) + 1) return false;
    }
    // A negative point means the value is under a tenth of the smallest unit, so it stays zero.
    // Rounding works on the magnitude, the same for both signs.
    if (point >= 0 && point < static_cast<int64_t>(digits.size()) && digits[static_cast<size_t>(point)] >= '5') ++acc;
    // Repeated after rounding, which can add the one unit that exceeds the limit for the sign.
    if (acc > static_cast<unsigned __int128>(INT64_MAX) + (neg ? 1 : 0)) return false;
    value = Currency::FromScaled(neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(acc)) : static_cast<int64_t>(acc));
    return true;
}

Currency StrToCurr(const std::string& text) {
    Currency c;
    if (!TryStrToCurr(text, c)) throw EConvertError(vorn::format_to_string(msg::SInvalidFloat, text.c_str()));
    return c;
}

}  // namespace vcl
