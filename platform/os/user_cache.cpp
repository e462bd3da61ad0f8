#include "platform/os/user_cache.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

void make_private_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) raise_cache_error(path, errno);
}

uint64_t fnv1a(const std::string& text) {
    uint64_t h = 0xCBF29CE484222325ull;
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
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) raise_cache_error(dir, errno);
    if (!S_ISDIR(st.st_mode)) raise_cache_error(dir, ENOTDIR);
    if (st.st_uid != geteuid()) raise_cache_error(dir, EPERM);
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) raise_cache_error(dir, errno);
    return dir;
}

TUserCacheFile::TUserCacheFile(const std::string& prefix, const std::string& key)
    : dir_(UserCacheDirectory()) {
    final_name_ =
        dir_ + "/" + prefix + vorn::format_to_string("%016llx", static_cast<unsigned long long>(fnv1a(key)));
    temp_ = final_name_ + ".XXXXXX";
    const int fd = mkstemp(temp_.data());
    if (fd < 0) raise_cache_error(dir_, errno);
    out_ = fdopen(fd, "wb");
    if (!out_) {
        const int e = errno;
        close(fd);
        unlink(temp_.c_str());
        raise_cache_error(dir_, e);
    }
}

TUserCacheFile::~TUserCacheFile() {
    Discard();
}

size_t TUserCacheFile::Write(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void TUserCacheFile::Discard() noexcept {
    if (out_) std::fclose(out_);
    out_ = nullptr;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
}

bool TUserCacheFile::Finish() noexcept {
    if (!out_) return false;
    const bool written = std::fflush(out_) == 0 && fsync(fileno(out_)) == 0;
    const int write_error = errno;
    const bool closed = std::fclose(out_) == 0;
    const int error = written ? errno : write_error;
    out_ = nullptr;
    if (written && closed) return true;
    unlink(temp_.c_str());
    temp_.clear();
    errno = error;
    return false;
}

std::string TUserCacheFile::Commit() {
    if (std::rename(temp_.c_str(), final_name_.c_str()) != 0) {
        const int e = errno;
        unlink(temp_.c_str());
        temp_.clear();
        raise_cache_error(dir_, e);
    }
    temp_.clear();
    return final_name_;
}

} // namespace vcl
