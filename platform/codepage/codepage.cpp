/*
 * Converts text between the locale's code set, UTF-8 and UTF-16. The Ansi conversions first ask
 * the locale for its code set: for UTF-8 the decoder and encoder written out here do the work, for
 * other sets ConvertCharset drives iconv. NextUtf8Char decides what counts as one undecodable unit
 * of UTF-8, also for the iconv path, so the number of replacements agrees between them. The code
 * set is not cached, so a change of locale affects the next call.
 */
#include "platform/codepage/codepage.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

#include <stdexcept>

namespace vcl {

namespace {

// Ignores case, '-' and '_', so "utf8" matches too. ASCII, which the C locale may call
// ANSI_X3.4-1968, counts because ASCII text is already valid UTF-8; an empty name counts as well.
bool is_utf8_name(const std::string& cs) {
    std::string n;
    for (char c : cs)
        if (c != '-' && c != '_') n += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return n == "UTF8" || n == "ANSIX3.41968" || n == "ASCII" || n == "USASCII" || n.empty();
}

// Matches this one spelling, which the wide conversions below pass. It makes ConvertCharset skip
// and replace in units of two bytes.
bool is_utf16_name(const std::string& cs) {
    return cs == "UTF-16LE";
}

// Writes the low byte first on any host: U+20AC becomes AC 20.
std::string wide_bytes(std::u16string_view w) {
    std::string b(w.size() * 2, '\0');
    for (size_t i = 0; i < w.size(); ++i) {
        b[2 * i] = static_cast<char>(w[i] & 0xFF);
        b[2 * i + 1] = static_cast<char>(w[i] >> 8);
    }
    return b;
}

// The reverse of wide_bytes; an odd last byte is dropped by the division.
WideString bytes_wide(const std::string& b) {
    WideString w(b.size() / 2, u'\0');
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<char16_t>(static_cast<unsigned char>(b[2 * i]) |
                                     (static_cast<unsigned char>(b[2 * i + 1]) << 8));
    return w;
}

}  // namespace

// The range of cp picks the length, and its bits are spread in groups of six from the low end:
// U+20AC gives E2 82 AC. Surrogates are not rejected here, so the caller must have joined or
// replaced them.
void AppendUtf8Char(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads s[i] without a check, so i must be inside s. The value in cp means something only when the
// result is true.
bool NextUtf8Char(std::string_view s, size_t& i, char32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    // C0 and C1 could only begin overlong forms, so the two-byte leads start at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;  // overlong
        if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;  // overlong
        if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        ++i;
        return false;
    }
    // Stops before the first byte that cannot continue the sequence, and that byte is read afresh
    // by the next call. E2 82 78 ends with k at 2: the first two bytes are one bad unit and the x
    // survives. ED A0 ends with k at 1, so each of its bytes counts alone.
    size_t k = 1;
    for (; k < static_cast<size_t>(len) && i + k < s.size(); ++k) {
        const unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (cc < lo || cc > hi) : (cc & 0xC0) != 0x80) break;
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += k;
    return k == static_cast<size_t>(len);
}

std::string AnsiCodeSet() {
    // The string belongs to the C library and later calls may overwrite it, so it is copied at
    // once.
    const char* cs = nl_langinfo(CODESET);
    std::string name = cs ? cs : "";
    return is_utf8_name(name) ? std::string("UTF-8") : name;
}

bool AnsiIsUtf8() {
    return AnsiCodeSet() == "UTF-8";
}

size_t AnsiCutLength(const char* text, size_t limit) {
    if (limit == 0 || !AnsiIsUtf8()) return limit;
    // Back over the continuation bytes before the cut to the lead byte of
    // the character they belong to; it stays only when it ends by the cut.
    size_t k = limit;
    // A character has at most three continuation bytes. In a longer run of them the search ends on
    // one of the run, whose need of 1 leaves the cut at limit.
    int back = 0;
    while (k > 0 && back < 4 && (static_cast<unsigned char>(text[k - 1]) & 0xC0) == 0x80) {
        --k;
        ++back;
    }
    if (k == 0) return limit;
    const unsigned char lead = static_cast<unsigned char>(text[k - 1]);
    const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // For the bytes 61 E2 82 AC and a limit of 3, k stops at 2 and the lead needs 3 bytes; 1 + 3
    // exceeds 3, so the cut is at 1. With a limit of 4 the character fits and stays.
    return (k - 1) + need > limit ? k - 1 : limit;
}

std::string ShownValue(std::string_view text) {
    constexpr size_t kShown = 100;
    if (text.size() <= kShown) return std::string(text);
    // The text is longer than kShown here, so the bytes that AnsiCutLength reads exist. The result
    // has at most 103 bytes.
    return std::string(text.substr(0, AnsiCutLength(text.data(), kShown))) + "...";
}

WideString Utf8ToWide(std::string_view text) {
    WideString out;
    // Enough for any input: a UTF-8 character never has fewer bytes than its UTF-16 form has
    // units.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp;
        if (!NextUtf8Char(text, i, cp)) {
            out += u'?';
        } else if (cp >= 0x10000) {
            // The remaining 20 bits are split between the two units: U+1F600 leaves 0xF600, which
            // gives D83D DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high unit counts only with a low one right after it; a surrogate standing alone takes
        // the next branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += '?';
            continue;
        }
        AppendUtf8Char(out, c);
    }
    return out;
}

std::string ConvertCharset(std::string_view text, const std::string& from, const std::string& to) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::invalid_argument("no conversion from " + from + " to " + to);
    const bool from_utf8 = is_utf8_name(from);
    const size_t unit = is_utf16_name(from) ? 2 : 1;
    // The length is given because the second byte is a zero, at which a plain literal would end.
    const std::string replacement = is_utf16_name(to) ? std::string("?\0", 2) : std::string("?");
    std::string out;
    std::string buf(4096, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    while (in_left > 0) {
        char* o = buf.data();
        size_t o_left = buf.size();
        // iconv moves in and in_left itself, so after an error they stand at the unit that failed,
        // and what came before it is already in buf.
        size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buf.data(), buf.size() - o_left);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: replace one source unit (a whole UTF-8 sequence).
        out += replacement;
        // For UTF-8 input the whole character goes, so a euro sign that the target lacks gives one
        // '?' and not three. At least one byte is skipped, which keeps the loop moving.
        size_t skip = unit;
        if (from_utf8) {
            std::string_view rest(in, in_left);
            size_t i = 0;
            char32_t cp;
            NextUtf8Char(rest, i, cp);
            skip = i;
        }
        skip = std::min(skip, in_left);
        in += skip;
        in_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush any shift state.
    char* o = buf.data();
    size_t o_left = buf.size();
    iconv(cd, nullptr, nullptr, &o, &o_left);
    out.append(buf.data(), buf.size() - o_left);
    iconv_close(cd);
    return out;
}

std::string AnsiValidText(std::string_view text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return std::string(text);
    const std::string cs = AnsiCodeSet();
    // Converting a set to itself passes valid text through and replaces the bytes that iconv
    // rejects.
    if (cs != "UTF-8") return ConvertCharset(text, cs, cs);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t from = i;
        char32_t cp;
        if (NextUtf8Char(text, i, cp))
            out.append(text, from, i - from);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

WideString AnsiToWide(std::string_view text) {
    const std::string cs = AnsiCodeSet();
    if (cs == "UTF-8") return Utf8ToWide(text);
    return bytes_wide(ConvertCharset(text, cs, "UTF-16LE"));
}

std::string WideToAnsi(std::u16string_view text) {
    const std::string cs = AnsiCodeSet();
    if (cs == "UTF-8") return WideToUtf8(text);
    return ConvertCharset(wide_bytes(text), "UTF-16LE", cs);
}

std::string Utf8ToAnsi(std::string_view text) {
    const std::string cs = AnsiCodeSet();
    if (cs == "UTF-8") return WideToUtf8(Utf8ToWide(text));  // replaces invalid sequences
    return ConvertCharset(text, "UTF-8", cs);
}

std::string AnsiToUtf8(std::string_view text) {
    const std::string cs = AnsiCodeSet();
    // The detour over UTF-16 is not a plain copy: it turns undecodable units into '?'.
    if (cs == "UTF-8") return WideToUtf8(Utf8ToWide(text));
    return ConvertCharset(text, cs, "UTF-8");
}

}  // namespace vcl
