/*
 * Maps colour, charset and cursor numbers to their identifiers and back, and describes the three
 * integer types they belong to. Each kind has one table that serves both directions, so a single
 * row adds a name for reading and writing alike. The conversion functions hand their table to
 * IntToIdent or IdentToInt, and register_builtin_ident_maps ties the same tables to the type
 * descriptions.
 */
#include "platform/classes/graphics.h"

namespace vcl {

namespace {

// Adding a row is enough to extend both ColorToIdent and IdentToColor, as well as the registered
// map.
const TIdentMapEntry colors[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clScrollBar, "clScrollBar"},
    {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"},
    {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clMenuText, "clMenuText"},
    {clWindowText, "clWindowText"},
    {clCaptionText, "clCaptionText"},
    {clActiveBorder, "clActiveBorder"},
    {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"},
    {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clBtnHighlight, "clBtnHighlight"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"},
    {clNone, "clNone"},
};

// Values here should fit the 0 to 255 range that TypeInfoTFontCharset declares.
const TIdentMapEntry charsets[] = {
    {ANSI_CHARSET, "ANSI_CHARSET"},
    {DEFAULT_CHARSET, "DEFAULT_CHARSET"},
    {SYMBOL_CHARSET, "SYMBOL_CHARSET"},
    {MAC_CHARSET, "MAC_CHARSET"},
    {SHIFTJIS_CHARSET, "SHIFTJIS_CHARSET"},
    {HANGEUL_CHARSET, "HANGEUL_CHARSET"},
    {JOHAB_CHARSET, "JOHAB_CHARSET"},
    {GB2312_CHARSET, "GB2312_CHARSET"},
    {CHINESEBIG5_CHARSET, "CHINESEBIG5_CHARSET"},
    {GREEK_CHARSET, "GREEK_CHARSET"},
    {TURKISH_CHARSET, "TURKISH_CHARSET"},
    {VIETNAMESE_CHARSET, "VIETNAMESE_CHARSET"},
    {HEBREW_CHARSET, "HEBREW_CHARSET"},
    {ARABIC_CHARSET, "ARABIC_CHARSET"},
    {BALTIC_CHARSET, "BALTIC_CHARSET"},
    {RUSSIAN_CHARSET, "RUSSIAN_CHARSET"},
    {THAI_CHARSET, "THAI_CHARSET"},
    {EASTEUROPE_CHARSET, "EASTEUROPE_CHARSET"},
    {OEM_CHARSET, "OEM_CHARSET"},
};

// Cursor numbers are signed 16-bit values, matching the range in TypeInfoTCursor.
const TIdentMapEntry cursors[] = {
    {crDefault, "crDefault"},     {crNone, "crNone"},           {crArrow, "crArrow"},
    {crCross, "crCross"},         {crIBeam, "crIBeam"},         {crSizeNESW, "crSizeNESW"},
    {crSizeNS, "crSizeNS"},       {crSizeNWSE, "crSizeNWSE"},   {crSizeWE, "crSizeWE"},
    {crUpArrow, "crUpArrow"},     {crHourGlass, "crHourGlass"}, {crDrag, "crDrag"},
    {crNoDrop, "crNoDrop"},       {crHSplit, "crHSplit"},       {crVSplit, "crVSplit"},
    {crMultiDrag, "crMultiDrag"}, {crSQLWait, "crSQLWait"},     {crNo, "crNo"},
    {crAppStart, "crAppStart"},   {crHelp, "crHelp"},           {crHandPoint, "crHandPoint"},
    {crSizeAll, "crSizeAll"},
};

}  // namespace

// The local static is built on the first call and keeps its address, so every caller gets the same
// pointer and may compare types by it. The range spans all of int32_t, so no colour value falls
// outside it.
const TTypeInfo* TypeInfoTColor() {
    static const TTypeInfo info = TTypeInfo::Ordinal(tkInteger, "TColor", otSLong, INT32_MIN, INT32_MAX);
    return &info;
}

// An unsigned byte: 255 is the largest value in range and negative numbers are not.
const TTypeInfo* TypeInfoTFontCharset() {
    static const TTypeInfo info = TTypeInfo::Ordinal(tkInteger, "TFontCharset", otUByte, 0, 255);
    return &info;
}

// A signed word, so -1 is in range while 40000 is not.
const TTypeInfo* TypeInfoTCursor() {
    static const TTypeInfo info = TTypeInfo::Ordinal(tkInteger, "TCursor", otSWord, -32768, 32767);
    return &info;
}

// The found name is returned through ident, and the result is passed on from IntToIdent unchanged.
// The other five functions follow the same pattern with their own table.
bool ColorToIdent(int32_t color, std::string& ident) {
    return IntToIdent(color, ident, colors);
}
bool IdentToColor(const std::string& ident, int32_t& color) {
    return IdentToInt(ident, color, colors);
}
bool CharsetToIdent(int32_t charset, std::string& ident) {
    return IntToIdent(charset, ident, charsets);
}
bool IdentToCharset(const std::string& ident, int32_t& charset) {
    return IdentToInt(ident, charset, charsets);
}
bool CursorToIdent(int32_t cursor, std::string& ident) {
    return IntToIdent(cursor, ident, cursors);
}
bool IdentToCursor(const std::string& ident, int32_t& cursor) {
    return IdentToInt(ident, cursor, cursors);
}

namespace detail {
// Declared by hand here, so the parameter types must stay the same as in the definition or the
// program will not link.
void add_builtin_ident_map(const TTypeInfo* integerType, std::span<const TIdentMapEntry> map);
// All three tables have the same entry type, so pairing one with the wrong type description would
// still compile. The spans point into the tables themselves, which have static storage and so stay
// valid until the program ends.
void register_builtin_ident_maps() {
    add_builtin_ident_map(TypeInfoTColor(), colors);
    add_builtin_ident_map(TypeInfoTFontCharset(), charsets);
    add_builtin_ident_map(TypeInfoTCursor(), cursors);
}
}  // namespace detail

}  // namespace vcl
