// The per-user download cache, and files written into it: a download lands
// under a temporary name beside its final one and is renamed over it only
// when complete, so a reader never sees half a file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vcl {

// $XDG_CACHE_HOME/tessaform (else ~/.cache/tessaform), made with mode 0700
// when missing and refused unless it is a directory of this user; a group
// or other permission is removed. EOSError "Cannot use the download cache
// folder '<path>': <reason>" otherwise.
std::string UserCacheDirectory();

class TUserCacheFile {
public:
    // A temporary file in the cache for the final name <prefix><16 hex
    // digits of the key's hash>; the key should name the source without
    // credentials. EOSError as UserCacheDirectory when it cannot be made.
    TUserCacheFile(const std::string& prefix, const std::string& key);
    // Removes the temporary file unless committed.
    ~TUserCacheFile();
    TUserCacheFile(const TUserCacheFile&) = delete;
    TUserCacheFile& operator=(const TUserCacheFile&) = delete;

    FILE* File() const noexcept { return out_; }
    // A write callback of the fwrite shape, for the FILE* of File().
    static size_t Write(char* data, size_t size, size_t count, void* file);

    // Closes and removes the temporary file.
    void Discard() noexcept;
    // Flushes, syncs and closes the file; false (errno kept, the temporary
    // file removed) when any of it failed.
    bool Finish() noexcept;
    // After Finish: renames the file over its final name and returns that
    // name; EOSError naming the cache folder on failure.
    std::string Commit();

private:
    std::string dir_;
    std::string final_name_;
    std::string temp_;
    FILE* out_ = nullptr;
};

} // namespace vcl
