// Integer types with identifier maps that component streams use: colours,
// font character sets and cursors. Their maps are registered on first use of
// any identifier map.
#pragma once

#include <cstdint>

#include "platform/core/typinfo.h"

namespace vcl {

using TColor = int32_t;
using TFontCharset = uint8_t;
using TCursor = int16_t;

// The type names above are plain aliases, so C++ cannot tell a TColor from any other int32_t. Code
// that needs the distinction has to take the type information from these functions.
const TTypeInfo* TypeInfoTColor();
const TTypeInfo* TypeInfoTFontCharset();
const TTypeInfo* TypeInfoTCursor();

// The top bit marks a colour as an index into the system palette instead of an RGB value. It is
// also the sign bit, hence the cast: clWindow is 0x80000005, which is negative as a TColor.
inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
// Red is in the lowest byte, then green, then blue: clRed is 0x0000FF and clBlue is 0xFF0000, the
// reverse of the usual web notation.
inline constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                        clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                        clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                        clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
// Lies above the 24-bit RGB range and has the top bit clear, so it equals none of the RGB or
// system colours here.
inline constexpr TColor clNone = 0x1FFFFFFF;
// The low bits are the Windows GetSysColor indices, so clearing the top bit of clBtnFace gives 15.
inline constexpr TColor clScrollBar = clSystemColor | 0, clBackground = clSystemColor | 1,
                        clActiveCaption = clSystemColor | 2, clInactiveCaption = clSystemColor | 3,
                        clMenu = clSystemColor | 4, clWindow = clSystemColor | 5, clWindowFrame = clSystemColor | 6,
                        clMenuText = clSystemColor | 7, clWindowText = clSystemColor | 8,
                        clCaptionText = clSystemColor | 9, clActiveBorder = clSystemColor | 10,
                        clInactiveBorder = clSystemColor | 11, clAppWorkSpace = clSystemColor | 12,
                        clHighlight = clSystemColor | 13, clHighlightText = clSystemColor | 14,
                        clBtnFace = clSystemColor | 15, clBtnShadow = clSystemColor | 16,
                        clGrayText = clSystemColor | 17, clBtnText = clSystemColor | 18,
                        clInactiveCaptionText = clSystemColor | 19, clBtnHighlight = clSystemColor | 20,
                        cl3DDkShadow = clSystemColor | 21, cl3DLight = clSystemColor | 22,
                        clInfoText = clSystemColor | 23, clInfoBk = clSystemColor | 24;

// These are the Windows character set numbers. They need the full unsigned byte, as OEM_CHARSET is
// 255.
inline constexpr TFontCharset ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2, MAC_CHARSET = 77,
                              SHIFTJIS_CHARSET = 128, HANGEUL_CHARSET = 129, JOHAB_CHARSET = 130,
                              GB2312_CHARSET = 134, CHINESEBIG5_CHARSET = 136, GREEK_CHARSET = 161,
                              TURKISH_CHARSET = 162, VIETNAMESE_CHARSET = 163, HEBREW_CHARSET = 177,
                              ARABIC_CHARSET = 178, BALTIC_CHARSET = 186, RUSSIAN_CHARSET = 204,
                              THAI_CHARSET = 222, EASTEUROPE_CHARSET = 238, OEM_CHARSET = 255;

// Built-in cursors count down from crDefault at 0. crSizeAll and crSize are both -22, so a lookup
// by value cannot tell which name was meant.
inline constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSizeNESW = -6,
                         crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10, crHourGlass = -11,
                         crDrag = -12, crNoDrop = -13, crHSplit = -14, crVSplit = -15, crMultiDrag = -16,
                         crSQLWait = -17, crNo = -18, crAppStart = -19, crHelp = -20, crHandPoint = -21,
                         crSizeAll = -22, crSize = -22;

// Horizontal alignment of text (controls, fields, styles).
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };
// Repeats the enumerators in declaration order; a new alignment has to be added in both places.
VCL_ENUM(TAlignment, taLeftJustify, taRightJustify, taCenter)

bool ColorToIdent(int32_t color, std::string& ident);
// The conversions for all three types share one shape, with the value as int32_t. A caller holding
// a TFontCharset or TCursor needs an int32_t variable for the result and must narrow it
// afterwards.
bool IdentToColor(const std::string& ident, int32_t& color);
bool CharsetToIdent(int32_t charset, std::string& ident);
bool IdentToCharset(const std::string& ident, int32_t& charset);
bool CursorToIdent(int32_t cursor, std::string& ident);
bool IdentToCursor(const std::string& ident, int32_t& cursor);

}  // namespace vcl
