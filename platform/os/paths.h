// File names and the current directory, POSIX style: '/' is the only
// separator and a name is absolute when it starts with one.
#pragma once

#include <string>

#include "platform/core/types.h"

namespace vcl {

inline constexpr char PathDelim = '/';

// The current directory, without a trailing '/' (except for the root).
// EOSError when it cannot be read (for example after it was removed).
AnsiString GetCurrentDir();
// False, with the last error set, when the directory cannot be entered.
bool SetCurrentDir(const AnsiString& dir);

bool IsRelativePath(const AnsiString& path);
// The absolute form of a name: a relative name is taken against the current
// directory, then "." and ".." parts and doubled separators are resolved by
// the text alone (symbolic links are not followed and nothing needs to
// exist); a trailing '/' stays. Empty, with the last error set, for an empty
// name or when the current directory cannot be read.
AnsiString ExpandFileName(const AnsiString& name);

// The directory part with its trailing '/' ("" when the name has none).
AnsiString ExtractFilePath(const AnsiString& name);
// The directory part without its trailing '/', except for the root "/".
AnsiString ExtractFileDir(const AnsiString& name);
AnsiString ExtractFileName(const AnsiString& name);
// The extension with its dot, taken from the last component ("" for none).
AnsiString ExtractFileExt(const AnsiString& name);
AnsiString ChangeFileExt(const AnsiString& name, const AnsiString& extension);
AnsiString IncludeTrailingPathDelimiter(const AnsiString& path);
AnsiString ExcludeTrailingPathDelimiter(const AnsiString& path);

// Symbolic links are followed; a directory is no file.
bool FileExists(const AnsiString& name);
bool DirectoryExists(const AnsiString& name);

} // namespace vcl
