// Conversions between the process "ANSI" code set, UTF-8 and UTF-16.
//
// The ANSI code set is the code set of the current LC_CTYPE locale
// (nl_langinfo(CODESET)); the C/POSIX locale counts as UTF-8. Characters that
// the target cannot hold, and bytes that are not valid in the source, become
// '?' (one per undecodable unit: in UTF-8 the longest start of a sequence
// that could still have become a character, or else one byte), so these
// conversions never fail.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vcl {

std::string AnsiCodeSet();
bool AnsiIsUtf8();

// Where to cut a text of more than limit bytes (text[0..limit) are read):
// under UTF-8 before a character that the limit would split, so that the
// cut text ends with a whole character; in a single-byte code set at limit.
size_t AnsiCutLength(const char* text, size_t limit);

// A value as a message shows it: its first 100 bytes (cut as AnsiCutLength
// cuts), followed by "..." when it is longer. The caller quotes it.
std::string ShownValue(std::string_view text);

// The text as valid text of the ANSI code set: under UTF-8 every
// undecodable unit (as NextUtf8Char counts them) becomes U+FFFD, in other
// code sets every byte that starts no character becomes '?'. For texts
// from outside that are written where their set is declared (reports).
std::string AnsiValidText(std::string_view text);

WideString AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);
WideString Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

// Decodes the UTF-8 character at s[i] (i < s.size()) and moves i past it.
// False when no valid character starts there (overlong forms, surrogates and
// values beyond U+10FFFF included); i then moves past one undecodable unit.
bool NextUtf8Char(std::string_view s, size_t& i, char32_t& cp);
// Appends the UTF-8 form of cp (at most U+10FFFF).
void AppendUtf8Char(std::string& out, char32_t cp);

// Between two named character sets (iconv names); "UTF-16LE" is the wide form.
std::string ConvertCharset(std::string_view text, const std::string& from, const std::string& to);

}  // namespace vcl
