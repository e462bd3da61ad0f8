// The per-user download cache, and files written into it: a download lands
// in a new file beside its final one (unnamed where the file system allows,
// so a killed run leaves none) and is renamed over it only when complete, so
// a reader never sees half a file. The download itself reads what it wrote
// through a descriptor of its own, never by the name, which another run may
// have taken over by then. Downloads are bounded in size and time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/safe_file.h"

namespace vcl {

// $XDG_CACHE_HOME/tessaform (else ~/.cache/tessaform), made with mode 0700
// when missing and refused unless it is a directory of this user; a group
// or other permission is removed. EOSError "Cannot use the download cache
// folder '<path>': <reason>" otherwise.
std::string UserCacheDirectory();

// The bounds of every download into the cache: at most MaxBytes
// (TESSAFORM_DOWNLOAD_MAX_BYTES, default 4 GiB) in at most TimeLimit seconds
// from its start (TESSAFORM_DOWNLOAD_TIMEOUT, default 3600). A setting that
// is not a whole number above 0 leaves the default.
struct TDownloadLimits {
    uint64_t MaxBytes;
    long TimeLimit;
};
TDownloadLimits DownloadLimits();
inline constexpr uint64_t DefaultDownloadMaxBytes = uint64_t(4) << 30;
inline constexpr long DefaultDownloadTimeLimit = 3600;
// Whether a transfer that started at `start` and timed out ran into the total
// time limit (libcurl may end it a moment before the full limit has passed)
// rather than into a connect or stall time-out.
inline bool DownloadTimedOut(std::chrono::steady_clock::time_point start, long limit) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() >= 0.9 * double(limit);
}

// "The download of '<url>' exceeds the size limit of <n> bytes
// (TESSAFORM_DOWNLOAD_MAX_BYTES)." and "The download of '<url>' took longer
// than the time limit of <n> seconds (TESSAFORM_DOWNLOAD_TIMEOUT).", for a
// URL without credentials.
std::string DownloadSizeLimitText(const std::string& url);
std::string DownloadTimeLimitText(const std::string& url);

// An open file descriptor, closed when the object goes.
class TFileHandle {
public:
    TFileHandle() noexcept = default;
    explicit TFileHandle(int fd) noexcept : fd_(fd) {}
    ~TFileHandle() { Close(); }
    TFileHandle(TFileHandle&& other) noexcept : fd_(other.Release()) {}
    TFileHandle& operator=(TFileHandle&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = other.Release();
        }
        return *this;
    }

    int Get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor over; the object is then empty.
    int Release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Close() noexcept;

private:
    int fd_ = -1;
};

// A local file to read. One that a download put in the cache comes with
// Handle, that very file open for reading, and is to be read through it: by
// then another run may have put its own download under the name. Any other
// is opened by FileName.
struct TLocalFile {
    std::string FileName;
    TFileHandle Handle;
};

class TUserCacheFile {
public:
    // A new file (vcl::TSafeFile) for the final name <prefix><16 hex digits
    // of the key's hash> in the cache; the key should name the source
    // without credentials. EOSError as UserCacheDirectory when it cannot be
    // made.
    TUserCacheFile(const std::string& prefix, const std::string& key);
    // Removes what was written unless committed.
    ~TUserCacheFile();
    TUserCacheFile(const TUserCacheFile&) = delete;
    TUserCacheFile& operator=(const TUserCacheFile&) = delete;

    // A write callback of the fwrite shape whose last argument is the
    // TUserCacheFile. Bytes beyond DownloadLimits().MaxBytes are not written:
    // the short answer ends the transfer, and OverLimit() tells why.
    static size_t Write(char* data, size_t size, size_t count, void* file);
    bool OverLimit() const noexcept { return over_limit_; }
    // The errno of a write that failed, else 0.
    int ErrorCode() const noexcept { return error_; }
    uint64_t Written() const noexcept { return written_; }

    // Removes what was written.
    void Discard() noexcept;
    // Flushes what is written; false (errno kept, the file removed) when a
    // write failed or the limit was passed.
    bool Finish() noexcept;
    // After Finish: syncs the file and puts it in place under its final
    // name, which it returns; reader is then that very file, open for
    // reading from its start, whatever later commits to the same name do.
    // EOSError naming the cache folder on failure.
    std::string Commit(TFileHandle& reader);

private:
    std::string dir_;
    std::string final_name_;
    std::unique_ptr<TSafeFile> file_;
    uint64_t max_bytes_;
    uint64_t written_ = 0;
    bool over_limit_ = false;
    int error_ = 0;
};

} // namespace vcl
