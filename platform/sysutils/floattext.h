// Float and currency texts with the separators of the format settings.
//
// Digits are taken from the exact binary value and rounded half away from
// zero, on the decimal digits, to the number asked for.
//
// FloatToStr writes the general format with 15 significant digits: the
// value is rounded to 15 digits and trailing zeros are dropped; an integral
// value has no decimal separator ("2"). Fixed notation is used when the
// rounded value v satisfies 1E-4 <= |v| < 1E15; otherwise scientific notation:
// the digits with a separator after the first, 'E', a '-' for a negative
// exponent (no '+') and the exponent without leading zeros: 1E15, 1.5E-5,
// -2.5E20. Zero (also negative zero) is "0"; NaN is "NAN", infinities "INF"
// and "-INF" (in every format).
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vcl {

// |value| = 0.Digits * 10^Exponent; zero has no digits.
struct TFloatRec {
    int Exponent = 0;
    bool Negative = false;
    std::string Digits;
};
// Rounds to at most `precision` significant digits and at most `decimals`
// digits after the decimal point; trailing zeros are dropped. NaN and
// infinities give no digits and Exponent 0x7FFF (NaN) or 0x7FFE (infinity).
TFloatRec FloatToDecimal(double value, int precision, int decimals);

enum TFloatFormat : uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// ffGeneral: as FloatToStr with `precision` digits, the exponent with at least
//   `digits` digits.
// ffExponent: d.ddd...E+ddd with `precision` significant digits and at least
//   `digits` (0-4) exponent digits; the exponent sign is always written.
// ffFixed: `digits` decimals (0-18); values with more than `precision`
//   integer digits use ffExponent.
// ffNumber: ffFixed with thousand separators.
// ffCurrency: the money format of the settings with `digits` decimals.
// precision is taken in 1..17.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);
std::string FloatToStr(double value);
// FloatToStr of an extended value, whose range is wider than a double's (the
// text form of component streams holds such values): the same text as
// FloatToStr for every double.
std::string ExtendedToStr(long double value);

// Pictures: '0' a digit always shown, '#' a digit shown when significant, '.'
// the decimal separator (the first one), ',' thousand separators (anywhere
// before the decimal point), "E+" "E-" "e+" "e-" followed by '0's a scientific
// exponent (with '+' the sign is always shown), text in quotes literally,
// other characters as they are. Up to three sections separated by ';': for
// positive values, for negative values (written without the minus sign), and
// for zero. An empty picture gives the general format. At most 15 significant
// digits are shown; further digit places are zeros.
std::string FormatFloat(const std::string& format, double value);

// [blanks] [sign] digits [separator digits] [E|e [sign] digits] [blanks], with
// at least one digit before the exponent. Values too large for a double fail,
// except those up to FloatToStr's text of the largest double, which read as it;
// values too small become 0 or a denormal. StrToFloat raises EConvertError
// "'%s' is not a valid floating point value".
bool TryStrToFloat(const std::string& text, double& value);
double StrToFloat(const std::string& text);
double StrToFloatDef(const std::string& text, double def);
// The same syntax read as an extended value, rounded to nearest: fails only
// beyond the extended range.
bool TryStrToExtended(const std::string& text, long double& value);

// Up to four decimals, trailing zeros dropped ("12.5", "-0.0005", "3").
std::string CurrToStr(Currency value);
// The float syntax above, converted exactly and rounded half away from zero
// to four decimals; EConvertError when not a number or out of range.
bool TryStrToCurr(const std::string& text, Currency& value);
Currency StrToCurr(const std::string& text);

namespace detail {
std::string float_general(double value, int precision, int expDigits, char decimalSeparator);
}  // namespace detail

}  // namespace vcl
