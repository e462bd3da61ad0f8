// Code-page conversions over arbitrary bytes: the first byte picks the code
// page. Decoding without the error flag never fails and agrees with a strict
// decoding that succeeds; the length a call announces is the length it then
// writes; a strictly decodable text of a single-byte page or UTF-8 encodes
// back to its bytes; the text as UTF-16 units encodes without failing. The
// text is also read as characters of the process code set: as a wildcard
// pattern, folded to either case and measured in terminal columns.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/codepage/nls.h"
#include "platform/os/search.h"
#include "platform/sysutils/strutils.h"
#include "platform/sysutils/wildcard.h"

namespace {

constexpr vcl::UINT kCodePages[] = {65001, 1251,  1252,  20866, 28591, 437,   932,   936,  949, 950,
                                    1361,  20932, 50220, 51949, 54936, 65000, 20127, 1255, 1258};

void check(bool ok) {
    if (!ok) std::abort();
}

std::u16string decode(vcl::UINT cp, const std::string& in, vcl::DWORD flags, bool& ok) {
    const int n = vcl::MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    ok = n > 0;
    if (!ok) return {};
    std::u16string w(static_cast<size_t>(n), u'\0');
    check(vcl::MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), w.data(), n) == n);
    return w;
}

std::string encode(vcl::UINT cp, const std::u16string& in) {
    bool used = false;
    const int n =
        vcl::WideCharToMultiByte(cp, 0, in.data(), static_cast<int>(in.size()), nullptr, 0, nullptr, &used);
    check(n > 0);
    std::string b(static_cast<size_t>(n), '\0');
    check(vcl::WideCharToMultiByte(cp, 0, in.data(), static_cast<int>(in.size()), b.data(), n, nullptr,
                                   &used) == n);
    return b;
}

} // namespace

TESSAFORM_FUZZ_TARGET(codepage_text) {
    if (size < 2 || size > 4096) return 0;
    const vcl::UINT cp = kCodePages[data[0] % std::size(kCodePages)];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    bool lenient_ok = false, strict_ok = false;
    const std::u16string lenient = decode(cp, text, 0, lenient_ok);
    check(lenient_ok);
    const std::u16string strict = decode(cp, text, vcl::MB_ERR_INVALID_CHARS, strict_ok);
    if (strict_ok) check(strict == lenient);

    const std::string back = encode(cp, lenient);
    const bool single_byte = cp != 932 && cp != 936 && cp != 949 && cp != 950 && cp != 1361 && cp != 20932 &&
                             cp != 50220 && cp != 51949 && cp != 54936 && cp != 65000 && cp != 1255 &&
                             cp != 1258;
    if (strict_ok && single_byte) check(back == text);

    std::u16string units(text.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(text[2 * i]) |
                                         (static_cast<unsigned char>(text[2 * i + 1]) << 8));
    if (!units.empty()) encode(cp, units);

    // The same bytes as a file name and a pattern.
    const size_t half = text.size() / 2;
    vcl::MatchesWildcard(text.substr(0, half), text.substr(half));

    // As a wildcard pattern of characters: a text without '*', '?' and '['
    // matches itself alone; every text matches "*". Case folding and widths
    // read any bytes.
    try {
        vcl::TWildcardPattern(text.substr(half)).Matches(text.substr(0, half));
    } catch (const std::invalid_argument&) {
    }
    if (text.find_first_of("*?[") == std::string::npos) check(vcl::TWildcardPattern(text).Matches(text));
    check(vcl::TWildcardPattern("*").Matches(text));
    vcl::AnsiUpperCase(vcl::AnsiLowerCase(text));
    check(vcl::AnsiDisplayWidth(text) <= int64_t(text.size()) * 2);
    return 0;
}
