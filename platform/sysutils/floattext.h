// Float texts with the decimal separator of the format settings.
//
// FloatToStr writes the general format with 15 significant digits: the
// value is rounded to 15 digits and trailing zeros are dropped; an integral
// value has no decimal separator ("2"). Fixed notation is used when the
// rounded value v satisfies 1E-4 <= |v| < 1E15; otherwise scientific notation:
// the digits with a separator after the first, 'E', a '-' for a negative
// exponent (no '+') and the exponent without leading zeros: 1E15, 1.5E-5,
// -2.5E20. Zero (also negative zero) is "0"; NaN is "NAN", infinities "INF"
// and "-INF".
#pragma once

#include <string>

namespace vcl {

std::string FloatToStr(double value);

// [blanks] [sign] digits [separator digits] [E|e [sign] digits] [blanks], with
// at least one digit before the exponent. Values too large for a double fail;
// values too small become 0 or a denormal. StrToFloat raises EConvertError
// "'%s' is not a valid floating point value".
bool TryStrToFloat(const std::string& text, double& value);
double StrToFloat(const std::string& text);
double StrToFloatDef(const std::string& text, double def);

namespace detail {
// Decimal digits of |value| rounded to `precision` significant digits, with
// trailing zeros removed, and the decimal exponent: |value| = 0.DIGITS * 10^exp.
// A zero value gives empty digits.
void float_digits(double value, int precision, std::string& digits, int& exp);
// The general format of FloatToStr with the given precision and minimal
// exponent digits.
std::string float_general(double value, int precision, int expDigits, char decimalSeparator);
}  // namespace detail

}  // namespace vcl
