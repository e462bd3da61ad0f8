#include "platform/sysutils/floattext.h"

#include <charconv>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/sysutils/formatsettings.h"

namespace vcl {

namespace detail {

void float_digits(double value, int precision, std::string& digits, int& exp) {
    digits.clear();
    exp = 0;
    if (value == 0 || !std::isfinite(value)) return;
    if (precision < 1) precision = 1;
    if (precision > 17) precision = 17;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, precision - 1);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    const size_t e = s.find('e');
    for (char c : s.substr(0, e))
        if (c >= '0' && c <= '9') digits += c;
    int e10 = 0;
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), e10);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    exp = e10 + 1;
}

std::string float_general(double value, int precision, int expDigits, char decimalSeparator) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    std::string digits;
    int exp;
    float_digits(value, precision, digits, exp);
    if (digits.empty()) return "0";
    std::string out = value < 0 ? "-" : "";
    if (exp > precision || exp < -3) {
        out += digits[0];
        if (digits.size() > 1) {
            out += decimalSeparator;
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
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
        out += digits;
    } else {
        if (static_cast<int>(digits.size()) <= exp) {
            out += digits;
            out.append(static_cast<size_t>(exp) - digits.size(), '0');
        } else {
            out.append(digits, 0, static_cast<size_t>(exp));
            out += decimalSeparator;
            out.append(digits, static_cast<size_t>(exp), std::string::npos);
        }
    }
    return out;
}

}  // namespace detail

std::string FloatToStr(double value) {
    return detail::float_general(value, 15, 0, FormatSettings().DecimalSeparator);
}

bool TryStrToFloat(const std::string& text, double& value) {
    const char sep = FormatSettings().DecimalSeparator;
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    std::string norm;
    if (i < n && (text[i] == '+' || text[i] == '-')) norm += text[i++];
    size_t mant = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++mant;
    if (i < n && text[i] == sep) {
        norm += '.';
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++mant;
    }
    if (mant == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        norm += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) norm += text[i++];
        size_t ed = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') norm += text[i++], ++ed;
        if (ed == 0) return false;
    }
    if (i != n) return false;
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    errno = 0;
    char* end = nullptr;
    const double v = strtod_l(norm.c_str(), &end, c_locale);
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

double StrToFloatDef(const std::string& text, double def) {
    double v;
    return TryStrToFloat(text, v) ? v : def;
}

}  // namespace vcl
