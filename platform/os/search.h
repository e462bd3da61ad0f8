// File search with the class library's wildcard rules, over one directory.
//
// The last component of the path is the pattern: '*' stands for any run of
// characters, '?' for exactly one, and names compare without regard to case
// (in the process ANSI code set). A pattern that ends in ".*" also matches
// the names that lack that extension, so "*.*" matches every name, with or
// without a dot. The directory part is taken as it is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/types.h"

namespace vcl {

inline constexpr int faReadOnly = 0x01; // no write permission for the owner
inline constexpr int faHidden = 0x02;   // the name starts with '.'
inline constexpr int faSysFile = 0x04;  // neither a regular file nor a directory
inline constexpr int faVolumeID = 0x08;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;
inline constexpr int faAnyFile = 0x3F;

struct TSearchState;

struct TSearchRec {
    int32_t Time = 0; // modification time, packed as a DOS date and time (local)
    int64_t Size = 0;
    int Attr = 0;
    AnsiString Name;
    // The attributes that keep an entry out: those of faHidden, faSysFile,
    // faVolumeID and faDirectory that the search did not ask for.
    int ExcludeAttr = 0;
    std::shared_ptr<TSearchState> FindHandle;
};

// True when the name matches the pattern by the rules above.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// 0 with the first match in f, else an error code (ERROR_FILE_NOT_FOUND when
// nothing matches, or why the directory cannot be read). Entries come in
// the order the file system lists them; "." and ".." are directories.
int FindFirst(const AnsiString& path, int attr, TSearchRec& f);
// 0 with the next match, ERROR_FILE_NOT_FOUND after the last.
int FindNext(TSearchRec& f);
// Ends the search; also done when the last copy of f goes.
void FindClose(TSearchRec& f);

} // namespace vcl
