// Format: printf-like formatting over an open array of values.
//
// A specifier is "%" [index ":"] ["-"] [width] ["." precision] type, where
// index, width and precision may be "*" (taken from the next argument, which
// must be an integer); after an indexed specifier the arguments continue with
// the next index. "%%" is a percent sign. Types (either case):
//   d  integer (vtInteger, vtInt64); the precision is a minimum digit count
//   u  the same, read as unsigned (32 bits for vtInteger)
//   x  the same in upper-case hexadecimal (two's complement for negatives)
//   e  scientific, FloatToStrF(ffExponent, precision (15), 3): 1.50000000000000E+002
//   f  fixed with `precision` (2) decimals
//   g  general with `precision` (15) significant digits, as FloatToStr
//   n  fixed (2) with thousand separators
//   m  money with CurrencyDecimals, in the settings' currency formats
//   s  text (ANSI, wide and character values); the precision cuts it
//   p  a pointer (vtPointer, vtObject, vtClass) as 16 upper-case hex digits
// Float types take vtExtended and vtCurrency; every type also takes a
// vtVariant that converts to it. Width pads with blanks on the left ("-": on
// the right). A value of the wrong kind or an unknown type raises EConvertError
// "Format '%s' invalid or incompatible with argument", a missing argument
// EConvertError "No argument for format '%s'", both naming the whole format.
#pragma once

#include <initializer_list>
#include <span>
#include <string>

#include "platform/variant/varrec.h"

namespace vcl {

std::string Format(const std::string& format, std::span<const TVarRec> args);
std::string Format(const std::string& format, std::initializer_list<TVarRec> args);

}  // namespace vcl
