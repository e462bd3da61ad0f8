// The calling thread's last error code and the texts of error codes.
//
// Codes are errno values, so every text comes from the C library (strerror)
// and EOSError carries the same number. The ERROR_ names below stand for the
// nearest errno of the condition they are named after; functions of this
// stand-in that report failure through a zero or false result set the code
// with SetLastError before they return.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

namespace vcl {

using DWORD = uint32_t;

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = ENOENT;
inline constexpr DWORD ERROR_ACCESS_DENIED = EACCES;
inline constexpr DWORD ERROR_INVALID_HANDLE = EBADF;
inline constexpr DWORD ERROR_INVALID_PARAMETER = EINVAL;
inline constexpr DWORD ERROR_INVALID_FLAGS = EINVAL;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = ENOBUFS;
inline constexpr DWORD ERROR_MORE_DATA = EOVERFLOW;
inline constexpr DWORD ERROR_NO_MORE_ITEMS = ENODATA;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = EILSEQ;
inline constexpr DWORD ERROR_TIMEOUT = ETIMEDOUT;

// The calling thread's code; 0 until something failed.
DWORD GetLastError() noexcept;
// Sets the calling thread's code, and errno with it, so that
// RaiseLastOSError() without an argument reports the same failure.
void SetLastError(DWORD code) noexcept;

// The C library's text for a code ("Unknown error <n>" for a number it does
// not know).
std::string SysErrorMessage(int code);

// EOSError "System Error.  Code: %d.\n%s" for the calling thread's last code.
[[noreturn]] void RaiseLastWin32Error();
// Returns ok; raises as RaiseLastWin32Error when it is false.
bool Win32Check(bool ok);

} // namespace vcl
