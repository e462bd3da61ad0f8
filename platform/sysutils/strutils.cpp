/*
 * Converts integers to and from text, and trims, changes case, measures, compares, escapes and
 * replaces strings. The plain functions work byte by byte with the ASCII helpers up, low and
 * blank, so bytes above 0x7F pass through them unchanged. The locale-aware case functions go
 * through map_unicode when the C/POSIX locale counts as UTF-8 and through map_locale otherwise,
 * and the comparisons that ignore case build on them. Functions that walk whole characters share
 * TAnsiCharReader, whose Next moves forward even over bytes it cannot decode, so their loops end
 * on malformed text too.
 */
#include "platform/sysutils/strutils.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/sysutils/unicode_props.h"

namespace vcl {

std::string IntToStr(int64_t value) {
    return std::to_string(value);
}

std::string IntToStr(int32_t value) {
    return std::to_string(value);
}

// Takes four bits at a time from the low end and puts each digit in front. The value is shifted as
// unsigned, so zeros come in from the left and the loop ends for negatives as well: -1 gives
// sixteen F digits. The do loop runs once for 0, which gives "0". A larger number is not cut to
// `digits`.
std::string IntToHex(int64_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    uint64_t v = static_cast<uint64_t>(value);
    std::string s;
    do {
        s.insert(s.begin(), hex[v & 15]);
        v >>= 4;
    } while (v);
    if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
    return s;
}

// Reads blanks, sign, prefix and digits in that order, so "-$10" is -16 while "$-10" is refused.
// `value` is written only on success; callers can't read it after false.
bool TryStrToInt64(const std::string& text, int64_t& value) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    bool neg = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Nothing is left for an empty or blank text, a lone sign or a bare prefix such as "$".
    if (i >= n) return false;
    uint64_t acc = 0;
    // A negative decimal may reach 2^63, one more than a positive one, so that the lowest 64-bit
    // number can be read. Hexadecimal may fill all 64 bits.
    const uint64_t limit = base == 16 ? UINT64_MAX : (neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX));
    for (; i < n; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Tests for overflow before multiplying, since the product itself could wrap. With the
        // positive limit 9223372036854775807 and acc 922337203685477580, digit 7 gives a bound
        // equal to acc and passes; digit 8 gives a bound one lower and is refused.
        if (acc > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
        acc = acc * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // Hexadecimal texts give the bit pattern ($FFFFFFFFFFFFFFFF is -1).
    value = neg ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

// Parses in 64 bits first and narrows afterwards, leaving `value` untouched on failure.
bool TryStrToInt(const std::string& text, int32_t& value) {
    int64_t v;
    if (!TryStrToInt64(text, v)) return false;
    // The parse has succeeded, so these characters can only be the prefix and a plain search is
    // enough.
    const bool hex = text.find('$') != std::string::npos || text.find("0x") != std::string::npos ||
                     text.find("0X") != std::string::npos;
    // Eight hexadecimal digits are taken as a 32-bit pattern: $FFFFFFFF arrives as 4294967295 and
    // becomes -1. The decimal text 4294967295 skips this step and fails the range check.
    if (hex && v >= 0 && v <= UINT32_MAX) v = static_cast<int32_t>(static_cast<uint32_t>(v));
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Checks the form only, then leaves range and value to TryStrToInt64. Because every character
// after the sign must be a digit, a '$' or "0x" prefix can't reach that call.
bool TryDecimalToInt64(const std::string& text, int64_t& value) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    const size_t end = text.find_last_not_of(' ') + 1;
    size_t i = first;
    if (text[i] == '-' || text[i] == '+') ++i;
    if (i == end) return false;
    for (; i < end; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return TryStrToInt64(text, value);
}

int32_t StrToInt(const std::string& text) {
    int32_t v;
    if (!TryStrToInt(text, v)) throw EConvertError(vorn::format_to_string(msg::SInvalidInteger, text.c_str()));
    return v;
}

int64_t StrToInt64(const std::string& text) {
    int64_t v;
    if (!TryStrToInt64(text, v)) throw EConvertError(vorn::format_to_string(msg::SInvalidInteger, text.c_str()));
    return v;
}

// Also gives `def` for a well-formed number that does not fit in 32 bits.
int32_t StrToIntDef(const std::string& text, int32_t def) {
    int32_t v;
    return TryStrToInt(text, v) ? v : def;
}

namespace {
// Where char is signed, bytes above 0x7F are negative; without the cast they would count as blanks
// and trimming would eat the ends of non-ASCII words.
bool blank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}
char up(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
char low(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

// Maps every character through a wide-character function of the locale;
// text the locale cannot decode is left as it is.
std::string map_locale(std::string_view s, wint_t (*fn)(wint_t), char (*ascii)(char)) {
    std::string out;
    out.reserve(s.size());
    std::mbstate_t st{};
    size_t i = 0;
    char buf[MB_LEN_MAX];
    while (i < s.size()) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, s.data() + i, s.size() - i, &st);
        // mbrtowc reports a NUL as length 0, so the step is set to one byte, or the loop would
        // stay on it.
        if (n == 0) n = 1, wc = 0;
        // An undecodable byte goes through the ASCII rule alone. The state must be cleared because
        // a failed or partial read leaves it unusable for the next character.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            out += ascii(s[i]);
            st = {};
            ++i;
            continue;
        }
        const wchar_t mapped = static_cast<wchar_t>(fn(static_cast<wint_t>(wc)));
        std::mbstate_t ost{};
        size_t m = std::wcrtomb(buf, mapped, &ost);
        // The mapped character may not exist in the code set; the original bytes are kept then.
        if (m == static_cast<size_t>(-1)) out.append(s.data() + i, n);
        else out.append(buf, m);
        i += n;
    }
    return out;
}

// The C/POSIX locale: its code set counts as UTF-8, but its own tables know
// ASCII only, so its texts are read here with the case rules of Unicode.
bool builtin_utf8() {
    // A real UTF-8 locale has MB_CUR_MAX above 1 and keeps using its own tables.
    return MB_CUR_MAX == 1 && AnsiIsUtf8();
}

std::string map_unicode(std::string_view s, char32_t (*fn)(char32_t) noexcept) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        // NextUtf8Char moves i even when it fails, so the start is needed to copy the malformed
        // bytes unchanged.
        const size_t start = i;
        char32_t cp;
        if (NextUtf8Char(s, i, cp))
            AppendUtf8Char(out, fn(cp));
        else
            out.append(s.data() + start, i - start);
    }
    return out;
}
}  // namespace

// The result points into the caller's text and must not outlive it. A text of blanks only gives an
// empty view.
std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string Trim(const std::string& s) {
    return std::string(TrimView(s));
}

std::string TrimLeft(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && blank(s[b])) ++b;
    return s.substr(b);
}

std::string TrimRight(const std::string& s) {
    size_t e = s.size();
    while (e > 0 && blank(s[e - 1])) --e;
    return s.substr(0, e);
}

// Changes single bytes in place, so the length stays the same, which StringReplace relies on.
std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = up(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = low(c);
    return r;
}

// The result can differ in length from the input, because a character and its upper-case form may
// take different numbers of bytes.
std::string AnsiUpperCase(std::string_view s) {
    return builtin_utf8() ? map_unicode(s, UnicodeToUpper) : map_locale(s, std::towupper, up);
}

std::string AnsiLowerCase(std::string_view s) {
    return builtin_utf8() ? map_unicode(s, UnicodeToLower) : map_locale(s, std::towlower, low);
}

TAnsiCharReader::TAnsiCharReader() : utf8_(AnsiIsUtf8()) {}

bool TAnsiCharReader::Next(std::string_view text, size_t& i, char32_t& cp) const {
    if (utf8_ || static_cast<unsigned char>(text[i]) < 0x80) {
        const size_t start = i;
        if (NextUtf8Char(text, i, cp)) return true;
        // Replaces what the failed decode left in cp by the raw byte, read as unsigned so that
        // 0xC3 gives 195 and not a negative number.
        cp = static_cast<unsigned char>(text[start]);
        return false;
    }
    // Each call starts from a fresh state, so the reader keeps nothing between calls and can jump
    // between texts.
    std::mbstate_t st{};
    wchar_t wc;
    const size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &st);
    if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
        cp = static_cast<unsigned char>(text[i++]);
        return n == 0;
    }
    cp = static_cast<char32_t>(wc);
    i += n;
    return true;
}

bool TAnsiCharReader::Incomplete(std::string_view text) const {
    if (text.empty()) return false;
    if (!utf8_) {
        std::mbstate_t st{};
        wchar_t wc;
        // The result -2 means that the bytes are valid so far but end too early; -1 would mean
        // that they can't start a character.
        return std::mbrtowc(&wc, text.data(), text.size(), &st) == static_cast<size_t>(-2);
    }
    size_t i = 0;
    char32_t cp;
    const unsigned char lead = static_cast<unsigned char>(text[0]);
    // Decoding must fail, the failed unit must reach the end of the text, and the lead byte must
    // be one that opens a longer sequence. "\xC3" alone is incomplete, while "\x80" is merely
    // wrong and more bytes would not help.
    return !NextUtf8Char(text, i, cp) && i == text.size() && lead >= 0xC2 && lead <= 0xF4;
}

size_t AnsiCharLength(std::string_view text) {
    if (text.empty()) return 0;
    size_t i = 0;
    char32_t cp;
    // The outcome of Next is ignored on purpose: an undecodable unit has a length too.
    TAnsiCharReader().Next(text, i, cp);
    return i;
}

size_t AsciiTextLength(std::string_view text) noexcept {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    size_t i = 0;
    // Eight bytes at a time: in a word of bytes 1 to 0x7F no high bit is
    // set, nor borrowed when 1 is taken from each byte; the first NUL or
    // byte above 0x7F sets the high bit of its own byte.
    for (uint64_t w; i + 8 <= text.size(); i += 8) {
        // Copying avoids an unaligned read, as the text may start at any address.
        std::memcpy(&w, text.data() + i, 8);
        // The word only tells that a stop lies within these eight bytes. The byte loop below finds
        // the exact place, and also handles a tail shorter than eight. For a NUL, 0 - 1 borrows
        // and sets the high bit.
        if (((w - kOnes) | w) & kHighs) break;
    }
    while (i < text.size() && text[i] != '\0' && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

size_t AnsiCharsLength(std::string_view text, size_t count) {
    // No character is shorter than a byte: a text of no more bytes than
    // `count` is whole, and needs neither the code set nor a walk.
    if (text.size() <= count) return text.size();
    // Runs of ASCII are counted in bulk; the code set reads the rest.
    std::optional<TAnsiCharReader> reader;
    size_t i = 0;
    for (char32_t cp; count > 0 && i < text.size(); --count) {
        // Limiting the view to `count` bytes keeps the run from passing the wanted number of
        // characters, since each ASCII character is one byte.
        const size_t run = AsciiTextLength(text.substr(i, count));
        i += run;
        count -= run;
        // Stops before the reader would take one character too many.
        if (count == 0 || i == text.size()) break;
        if (!reader) reader.emplace();
        reader->Next(text, i, cp);
    }
    return i;
}

size_t AnsiMaxCharBytes() {
    if (AnsiIsUtf8()) return 4;
    return std::max<size_t>(MB_CUR_MAX, 1);
}

int64_t AnsiDisplayWidth(std::string_view text) {
    const TAnsiCharReader reader;
    int64_t width = 0;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        width += reader.Next(text, i, cp) ? UnicodeWidth(cp) : 1;
    }
    return width;
}

namespace {

// Characters that take no room and yet change a line on screen: the
// direction marks, embeddings, overrides and isolates, which can reorder a
// line, and the zero-width space, word joiner, invisible operators and
// byte-order mark, which hide between letters. ZERO WIDTH (NON-)JOINER stay:
// scripts and emoji need them.
bool invisible_format(char32_t code) {
    return code == 0x061C || code == 0x200B || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2060 && code <= 0x206F) || code == 0xFEFF;
}

// `wide` chooses four digits for a code point or two for a byte. The callers pass no code point
// above U+FEFF, so four digits suffice.
void append_escape(std::string& out, char32_t code, bool wide) {
    char hex[16];
    std::snprintf(hex, sizeof hex, wide ? "\\u%04X" : "\\x%02X", static_cast<unsigned>(code));
    out += hex;
}

}  // namespace

std::string AnsiVisibleText(std::string_view text, TVisibleFlags keep, const TAnsiCharReader& reader) {
    const bool keepTab = keep.Contains(vfKeepTab);
    const bool keepBreaks = keep.Contains(vfKeepLineBreaks);
    std::string out;
    out.reserve(text.size());
    // Each pass copies a printable run and then deals with the one character that ended it.
    // Subtracting 0x20 as unsigned turns lower codes into very large numbers, so a single
    // comparison accepts exactly 0x20 to 0x7E.
    for (size_t i = 0; i < text.size();) {
        // Runs of printable ASCII as they are.
        size_t plain = i;
        while (plain < text.size() && static_cast<unsigned char>(text[plain]) - 0x20u < 0x5Fu) ++plain;
        out.append(text, i, plain - i);
        if ((i = plain) == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            if ((c >= 0x20 && c != 0x7F) || (c == '\t' && keepTab) || ((c == '\n' || c == '\r') && keepBreaks))
                out += static_cast<char>(c);
            else if (c == '\n' || c == '\r' || c == '\t')
                out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
            else
                append_escape(out, c, false);
            continue;
        }
        const size_t start = i;
        char32_t code = 0;
        if (!reader.Next(text, i, code)) {
            out.append(text, start, i - start);
        } else if (code >= 0x80 && code <= 0x9F && !reader.Utf8()) {
            for (size_t k = start; k < i; ++k) append_escape(out, static_cast<unsigned char>(text[k]), false);
        } else if ((code >= 0x80 && code <= 0x9F) ||
                   (!keepBreaks && (code == 0x2028 || code == 0x2029 || invisible_format(code)))) {
            append_escape(out, code, true);
        } else {
            out.append(text, start, i - start);
        }
    }
    return out;
}

std::string AnsiVisibleText(std::string_view text, TVisibleFlags keep) {
    return AnsiVisibleText(text, keep, TAnsiCharReader());
}

// Bytes compare as unsigned, and when one text begins with the other the shorter comes first. The
// test of n keeps memcmp from getting the null pointer of an empty view.
int CompareStr(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    const int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (r) return r;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Folding to upper case decides the order around the letters: 'a' counts as 0x41 and sorts before
// '_' (0x5F). Only the sign of the result has a meaning.
int CompareText(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int d = static_cast<unsigned char>(up(a[i])) - static_cast<unsigned char>(up(b[i]));
        if (d) return d;
    }
    return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (up(a[i]) != up(b[i])) return false;
    return true;
}

// strcoll needs terminated strings, hence the copies, and it reads only up to the first NUL. Texts
// that collate as equal are then ordered by their bytes, so 0 means identical texts.
int AnsiCompareStr(std::string_view a, std::string_view b) {
    const int r = std::strcoll(std::string(a).c_str(), std::string(b).c_str());
    return r ? r : CompareStr(a, b);
}

// Returns 0 exactly when the lower-case forms are identical, in agreement with AnsiSameText.
int AnsiCompareText(std::string_view a, std::string_view b) {
    return AnsiCompareStr(AnsiLowerCase(a), AnsiLowerCase(b));
}

bool AnsiSameText(std::string_view a, std::string_view b) {
    return AnsiLowerCase(a) == AnsiLowerCase(b);
}

bool AnsiSameStr(std::string_view a, std::string_view b) {
    return a == b;
}

bool IsValidIdent(std::string_view ident) {
    if (ident.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(ident[0])) return false;
    for (char c : ident.substr(1))
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::string StringReplace(const std::string& s, const std::string& oldPattern, const std::string& newPattern,
                          TReplaceFlags flags) {
    // An empty pattern would match at each position without moving forward, so replacing all would
    // not end.
    if (oldPattern.empty()) return s;
    // The search runs on `hay`, which may be case-folded, while the output is copied from `s`;
    // offsets found in one must therefore fit the other.
    std::string hay = s, needle = oldPattern;
    if (flags.Contains(rfIgnoreCase)) {
        hay = AnsiUpperCase(s);
        needle = AnsiUpperCase(oldPattern);
        // Positions must stay those of the original text.
        if (hay.size() != s.size() || needle.size() != oldPattern.size()) {
            hay = UpperCase(s);
            needle = UpperCase(oldPattern);
        }
    }
    std::string out;
    size_t pos = 0;
    while (true) {
        const size_t f = hay.find(needle, pos);
        if (f == std::string::npos) break;
        out.append(s, pos, f - pos);
        out += newPattern;
        // Continues after the match, so the inserted text is not searched and matches do not
        // overlap: replacing all "aa" in "aaa" by "b" gives "ba".
        pos = f + needle.size();
        if (!flags.Contains(rfReplaceAll)) break;
    }
    out.append(s, pos, std::string::npos);
    return out;
}

std::string AdjustLineBreaks(const std::string& s, TTextLineBreakStyle style) {
    const char* brk = style == tlbsCRLF ? "\r\n" : "\n";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            // Skips the LF of a CR LF pair so that it counts as one break; "\r\n\n" gives two.
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            out += brk;
        } else if (s[i] == '\n') {
            out += brk;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Doubles each quote inside the text, as SQL literals do: it's becomes 'it''s', and an empty text
// becomes two quotes.
std::string QuotedStr(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace vcl
