// Windows-numbered code pages over iconv: the conversions, queries and
// character tests that the Parts call by their platform names.
//
// CP_ACP is the process ANSI code set (the locale's, see codepage.h), which
// need not have a number; GetACP answers the number when it has one. The OEM
// code page is 437. Failures return 0 (or false) and set the last error
// (platform/os/oserror.h): ERROR_INVALID_PARAMETER for an unknown code page or
// a bad length, ERROR_INSUFFICIENT_BUFFER when the output does not fit,
// ERROR_NO_UNICODE_TRANSLATION for invalid input under MB_ERR_INVALID_CHARS.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vcl {

using UINT = uint32_t;
using DWORD = uint32_t;
using BYTE = uint8_t;

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x01;
inline constexpr DWORD MB_COMPOSITE = 0x02;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x04;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

inline constexpr DWORD WC_DISCARDNS = 0x10;
inline constexpr DWORD WC_SEPCHARS = 0x20;
inline constexpr DWORD WC_DEFAULTCHAR = 0x40;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// Decodes cbMultiByte bytes (-1: up to and including the terminating zero)
// into UTF-16. With cchWideChar 0 only the needed length is returned.
// A sequence the code page cannot decode fails under MB_ERR_INVALID_CHARS
// and becomes one u'?' otherwise. The composition flags change nothing.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int cbMultiByte, char16_t* wide,
                        int cchWideChar);

// Encodes cchWideChar UTF-16 units (-1: up to and including the terminating
// zero). With cbMultiByte 0 only the needed length is returned. A character
// the code page lacks, and an unpaired surrogate, becomes the default
// character (defaultChar, or "?" when null) and sets *usedDefaultChar; under
// WC_ERR_INVALID_CHARS it fails instead. There is no best-fit mapping and no
// composition.
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* wide, int cchWideChar, char* multiByte,
                        int cbMultiByte, const char* defaultChar, bool* usedDefaultChar);

// A code page this stand-in converts (its iconv set exists on the machine).
bool IsValidCodePage(UINT codePage);
// True for the lead bytes of the double-byte code pages 932, 936, 949, 950
// and 1361; false for every byte of any other code page.
bool IsDBCSLeadByteEx(UINT codePage, BYTE testChar);

// The number of the process ANSI code set (65001 for UTF-8, so also for the
// C locale); 0 when that code set has no number here.
UINT GetACP();
UINT GetOEMCP();
// The number of a code set named as nl_langinfo(CODESET) or iconv names it;
// 0 for an unknown name.
UINT CodePageOfCodeSet(std::string_view codeSet);

// ANSI text to the OEM code page; characters it lacks become '?'. The
// result is never longer than the source, so dst may be src.
bool CharToOemA(const char* src, char* dst);
AnsiString CharToOem(std::string_view text);

// Letters and digits of any script. For the ANSI form the byte is one
// character of the ANSI code page: under UTF-8 only ASCII bytes are
// characters on their own, so a byte above 0x7F answers false.
bool IsCharAlphaNumericA(char ch);
bool IsCharAlphaNumericW(char16_t ch);

} // namespace vcl
