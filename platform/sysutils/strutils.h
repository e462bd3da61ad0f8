// String helpers of the class library. "Ansi" functions follow the process
// locale (its code set and case rules); the others work on ASCII only. A
// character is one sequence of the code set, never one byte; the C/POSIX
// locale counts as UTF-8 whether or not the process called setlocale, with
// the case rules of Unicode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/set.h"

namespace vcl {

std::string IntToStr(int64_t value);
std::string IntToStr(int32_t value);
// Upper-case hexadecimal, zero-padded to at least `digits` digits.
std::string IntToHex(int64_t value, int digits);

// Decimal, or hexadecimal after '$' (or "0x"); optional sign; blanks around
// are allowed. StrToInt raises EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(const std::string& text, int32_t& value);
bool TryStrToInt64(const std::string& text, int64_t& value);
int32_t StrToInt(const std::string& text);
int64_t StrToInt64(const std::string& text);
// Decimal digits alone with an optional sign, blanks around allowed, within
// 64 bits: a whole number as people write one ('$10' and "0x10" are not).
bool TryDecimalToInt64(const std::string& text, int64_t& value);
int32_t StrToIntDef(const std::string& text, int32_t def);

// Remove characters with codes up to 32 (blank and controls).
std::string Trim(const std::string& s);
// The part of s that Trim keeps.
std::string_view TrimView(std::string_view s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// Bytes that start no character are kept as they are.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);

// Reads the characters of texts in the process code set as it was when the
// reader was made.
class TAnsiCharReader {
public:
    TAnsiCharReader();
    bool Utf8() const noexcept { return utf8_; }
    // Decodes the character at text[i] (i < text.size()) into its Unicode
    // code point and moves i past it. False for bytes that start no
    // character: i then moves past one undecodable unit (under UTF-8 as
    // NextUtf8Char does, else one byte) and cp is its first byte.
    bool Next(std::string_view text, size_t& i, char32_t& cp) const;
    // True when text is the start of one character that more bytes would
    // complete (the first bytes of a key typed as several).
    bool Incomplete(std::string_view text) const;

private:
    bool utf8_;
};

// The bytes at the start of text up to its first NUL or byte above 0x7F:
// ASCII characters, each one character and text in every code set.
size_t AsciiTextLength(std::string_view text) noexcept;
// The bytes of the first character of text (0 for an empty text).
size_t AnsiCharLength(std::string_view text);
// The bytes of the first `count` characters of text (all of it when it has
// no more), so that a text cut there keeps whole characters.
size_t AnsiCharsLength(std::string_view text, size_t count);
// The most bytes one character of the process code set takes (under UTF-8
// 4, in a single-byte set 1): a size given in characters holds that many
// bytes per character.
size_t AnsiMaxCharBytes();
// The columns text takes in a terminal: the sum of UnicodeWidth over its
// characters (combining marks 0, East Asian wide and full-width characters
// 2); a unit that starts no character counts 1.
int64_t AnsiDisplayWidth(std::string_view text);

// What AnsiVisibleText leaves as it is.
enum TVisibleFlag { vfKeepTab, vfKeepLineBreaks };
using TVisibleFlags = Set<TVisibleFlag>;

// The text with its control characters written visibly, so that a value
// from outside never breaks, moves or colours a line of a log, a table or a
// terminal: LF, CR and TAB as "\n", "\r" and "\t", other C0 controls and
// DEL as "\xHH", C1 controls (NEL, CSI, ...), LINE SEPARATOR and
// PARAGRAPH SEPARATOR, and the invisible characters that reorder or hide
// text (the direction marks, embeddings, overrides and isolates such as
// U+202E, the zero-width space, the word joiner and U+2061-U+2064, U+FEFF)
// as "\uHHHH" (a byte that a single-byte code set makes a C1 control as
// "\xHH"). vfKeepTab keeps TAB; vfKeepLineBreaks, for markup whose
// elements hold such characters in (a table cell is a paragraph of its
// own), keeps LF, CR, the two separators and the invisible characters.
// Every other character, and every byte that starts none, stays as it is. The reader gives the code set; the form
// without one reads the process's current one.
std::string AnsiVisibleText(std::string_view text, TVisibleFlags keep, const TAnsiCharReader& reader);
std::string AnsiVisibleText(std::string_view text, TVisibleFlags keep = {});

// Byte-wise and ASCII case-insensitive comparisons: < 0, 0, > 0.
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Locale-aware comparisons (collation of the LC_COLLATE locale).
int AnsiCompareStr(std::string_view a, std::string_view b);
int AnsiCompareText(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);
bool AnsiSameStr(std::string_view a, std::string_view b);

// A letter or '_' followed by letters, digits and '_' (ASCII).
bool IsValidIdent(std::string_view ident);

enum TReplaceFlag { rfReplaceAll, rfIgnoreCase };
using TReplaceFlags = Set<TReplaceFlag>;
std::string StringReplace(const std::string& s, const std::string& oldPattern, const std::string& newPattern,
                          TReplaceFlags flags);

enum TTextLineBreakStyle { tlbsLF, tlbsCRLF };
// Every CR, LF and CR LF becomes the style's line break.
std::string AdjustLineBreaks(const std::string& s, TTextLineBreakStyle style = tlbsCRLF);

std::string QuotedStr(const std::string& s);

}  // namespace vcl
