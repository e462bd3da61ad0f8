// A read-only registry that holds one branch: the character-set database
// HKEY_CLASSES_ROOT\MIME\Database\Charset. Each subkey is a MIME name with
// the DWORD values "Codepage" (the script's Windows code page) and
// "InternetEncoding" (the code page that converts the set), or, for an alias,
// the string value "AliasForCharset" naming its target. Subkeys enumerate in
// alphabetical order; names compare without regard to ASCII case. Every other
// key reads as missing, and nothing can be written.
//
// The functions return 0 (ERROR_SUCCESS) or an error code of
// platform/os/oserror.h: ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_ACCESS_DENIED when write access is asked for, ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER, ERROR_MORE_DATA when a buffer is too small (the
// needed size is returned) and ERROR_NO_MORE_ITEMS past the last subkey.
#pragma once

#include <cstdint>

namespace vcl {

using HKEY = uintptr_t;
using REGSAM = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using BYTE = uint8_t;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_DWORD = 4;

// Opens subKey ('\'-separated; null or empty: the key itself) below key.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);
// The name of subkey `index`. *nameLength holds the room of `name` in
// characters, terminating zero included, and receives the length without it.
// The class and time arguments may be null and are left untouched.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* reserved, char* className,
                   DWORD* classLength, void* lastWriteTime);
// A value's type and bytes (a REG_SZ with its terminating zero, a REG_DWORD
// as 4 little-endian bytes). With data null only the size is returned.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LONG RegCloseKey(HKEY key);

} // namespace vcl
