#include "builder/app/run_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

std::string LogTimestamp(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "[%02d-%02d-%04d %02d:%02d:%02d] ", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

TRunLog::~TRunLog() {
    Close();
}

bool TRunLog::Open(const std::string& fileName) {
    if (file_) return false;
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    file_ = ::fdopen(fd, "a");
    if (!file_) {
        ::close(fd);
        return false;
    }
    return true;
}

void TRunLog::Close() {
    if (!file_) return;
    std::fclose(file_); // releases the lock with the descriptor
    file_ = nullptr;
}

void TRunLog::AddSecret(const std::string& secret) {
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
    secrets_.push_back(secret);
    // A longer secret that holds a shorter one must be masked whole.
    std::stable_sort(secrets_.begin(), secrets_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string TRunLog::Masked(const std::string& message) const {
    std::string out = message;
    for (const std::string& s : secrets_) {
        for (size_t at = out.find(s); at != std::string::npos; at = out.find(s, at + 3))
            out.replace(at, s.size(), "***");
    }
    return out;
}

void TRunLog::WriteLine(const std::string& message) {
    std::FILE* out = file_ ? file_ : stdout;
    const std::string line = LogTimestamp(std::time(nullptr)) + Masked(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}
