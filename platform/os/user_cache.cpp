/*
 * Settles where downloads are cached for the user and how large or long they may be, then streams
 * one download into a file there. The constructor fixes the folder, the size limit and the final
 * name; Write appends chunks until an error or the limit stops it. Finish reports whether the
 * content is usable, and Commit publishes it and hands back a descriptor for reading. The owned
 * file pointer is the shared state: once it is null, writing, finishing and committing fail, and
 * discarding does nothing.
 */
#include "platform/os/user_cache.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/os/oserror.h"

namespace vcl {

namespace {

[[noreturn]] void raise_cache_error(const std::string& path, int error) {
    throw EOSError("Cannot use the download cache folder '" + path + "': " + SysErrorMessage(error), error);
}

// A relative or empty HOME is passed over for the effective user's password entry; an empty result
// means neither gave an absolute path.
std::string home_directory() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    struct passwd pw;
    struct passwd* result = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && pw.pw_dir &&
        pw.pw_dir[0] == '/')
        return pw.pw_dir;
    return {};
}

// Makes one level only, so the parent must exist. EEXIST passes whatever stands there, which is
// why the caller inspects the final folder itself.
void make_private_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) raise_cache_error(path, errno);
}

uint64_t fnv1a(const std::string& text) {
    uint64_t h = 0xCBF29CE484222325ull;
    // Unsigned, because a signed byte such as 0xE9 would be sign-extended and flip the upper bits
    // of the hash too.
    for (unsigned char ch : text) {
        h ^= ch;
        h *= 0x100000001B3ull;
    }
    return h;
}

} // namespace

std::string UserCacheDirectory() {
    std::string base;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const std::string home = home_directory();
        if (home.empty()) raise_cache_error("~/.cache", ENOENT);
        base = home + "/.cache";
    }
    make_private_directory(base);
    const std::string dir = base + "/tessaform";
    make_private_directory(dir);
    // lstat does not follow a link, so a symbolic link under this name ends in ENOTDIR.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) raise_cache_error(dir, errno);
    if (!S_ISDIR(st.st_mode)) raise_cache_error(dir, ENOTDIR);
    if (st.st_uid != geteuid()) raise_cache_error(dir, EPERM);
    // Mode 0755 leaves 055 under the mask and is tightened; 0700 leaves 0 and needs no chmod.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) raise_cache_error(dir, errno);
    return dir;
}

TDownloadLimits DownloadLimits() {
    const auto setting = [](const char* name, uint64_t fallback) {
        const char* text = std::getenv(name);
        if (!text || !*text) return fallback;
        char* end = nullptr;
        // strtoull reports overflow through errno, which it leaves alone on success, so an old
        // value must be cleared first.
        errno = 0;
        const unsigned long long v = std::strtoull(text, &end, 10);
        // "10k" stops at the k and gives the fallback; "-1" would otherwise be wrapped to a huge
        // positive number.
        return errno == 0 && *end == '\0' && v > 0 && text[0] != '-' ? uint64_t(v) : fallback;
    };
    const uint64_t seconds = setting("TESSAFORM_DOWNLOAD_TIMEOUT", DefaultDownloadTimeLimit);
    return {setting("TESSAFORM_DOWNLOAD_MAX_BYTES", DefaultDownloadMaxBytes),
            long(std::min<uint64_t>(seconds, uint64_t(LONG_MAX)))};
}

std::string DownloadSizeLimitText(const std::string& url) {
    return vorn::format_to_string("The download of '%s' exceeds the size limit of %llu bytes "
                                  "(TESSAFORM_DOWNLOAD_MAX_BYTES).",
                                  url.c_str(), static_cast<unsigned long long>(DownloadLimits().MaxBytes));
}

std::string DownloadTimeLimitText(const std::string& url) {
    return vorn::format_to_string("The download of '%s' took longer than the time limit of %ld seconds "
                                  "(TESSAFORM_DOWNLOAD_TIMEOUT).",
                                  url.c_str(), DownloadLimits().TimeLimit);
}

TUserCacheFile::TUserCacheFile(const std::string& prefix, const std::string& key)
    : dir_(UserCacheDirectory()), max_bytes_(DownloadLimits().MaxBytes) {
    // Equal prefix and key give the same name, so a later commit replaces the earlier file.
    final_name_ =
        dir_ + "/" + prefix + vorn::format_to_string("%016llx", static_cast<unsigned long long>(fnv1a(key)));
    try {
        file_ = std::make_unique<TSafeFile>(final_name_);
    } catch (Exception& e) {
        throw EOSError("Cannot use the download cache folder '" + dir_ + "': " + e.Message(), EIO);
    }
}

TUserCacheFile::~TUserCacheFile() {
    Discard();
}

size_t TUserCacheFile::Write(char* data, size_t size, size_t count, void* file) {
    auto* self = static_cast<TUserCacheFile*>(file);
    const size_t n = size * count;
    if (!self->file_ || self->error_) return 0;
    // The min keeps the unsigned subtraction from wrapping. With a limit of 100 and 90 written, 10
    // more bytes pass, but a chunk of 11 is refused whole.
    if (n > self->max_bytes_ - std::min(self->written_, self->max_bytes_)) {
        self->over_limit_ = true;
        return 0;
    }
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(self->file_->Handle(), data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in.
            self->error_ = w < 0 ? errno : EIO;
            break;
        }
        done += size_t(w);
    }
    self->written_ += done;
    return done;
}

void TUserCacheFile::Discard() noexcept {
    if (file_) file_->Discard();
    file_.reset();
}

bool TUserCacheFile::Finish() noexcept {
    if (!file_ || error_ || over_limit_) {
        // Picked before Discard and stored in errno after it, since the cleanup may change errno.
        const int e = error_ ? error_ : over_limit_ ? EFBIG : EBADF;
        Discard();
        errno = e;
        return false;
    }
    return true;
}

void TFileHandle::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string TUserCacheFile::Commit(TFileHandle& reader) {
    if (!file_) raise_cache_error(dir_, EBADF);
    // Taken before the rename: once the name is in place, another run may
    // put its own download there at any moment.
    reader = TFileHandle(::fcntl(file_->Handle(), F_DUPFD_CLOEXEC, 0));
    // The duplicate shares its offset with the written descriptor, which stands after the last
    // byte, so it must be rewound.
    if (!reader || ::lseek(reader.Get(), 0, SEEK_SET) != 0) {
        const int err = errno;
        Discard();
        raise_cache_error(dir_, err);
    }
    try {
        file_->Commit();
    } catch (Exception& e) {
        reader.Close();
        Discard();
        throw EOSError("Cannot use the download cache folder '" + dir_ + "': " + e.Message(), EIO);
    }
    // Dropped without Discard, so the destructor leaves the committed file alone.
    file_.reset();
    return final_name_;
}

} // namespace vcl
