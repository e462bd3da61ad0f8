// The character properties of Unicode that text handling needs whatever
// the process locale: the simple case mappings and the width of a character
// in a terminal. The tables come from the Unicode database
// (scripts/unicode-tables writes them), so the answers are the same on every
// machine and under every locale, the C locale included.
#pragma once

namespace vcl {

// The simple (one to one) lower- and upper-case forms of a code point; the
// code point itself when it has none.
char32_t UnicodeToLower(char32_t cp) noexcept;
char32_t UnicodeToUpper(char32_t cp) noexcept;

// The columns a code point takes in a terminal: 0 for combining and
// enclosing marks, format characters, controls and the conjoining Hangul
// vowels and finals; 2 for East Asian wide and full-width characters; else 1.
int UnicodeWidth(char32_t cp) noexcept;

} // namespace vcl
