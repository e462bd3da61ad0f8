#include "builder/app/run_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/core/exceptions.h"
#include "platform/data/connstring.h"
#include "platform/os/safe_file.h"

std::string LogTimestamp(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "[%02d-%02d-%04d %02d:%02d:%02d] ", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string EscapeLogText(const std::string& message) {
    static const char* const continuations[] = {"SQL Text: ", "Sql query: ", "\t@", "\tfilter: "};
    std::string out;
    out.reserve(message.size());
    for (size_t i = 0; i < message.size(); ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        if ((c >= 0x20 && c != 0x7F) || c == '\t') {
            out += static_cast<char>(c);
            continue;
        }
        if (c == '\n') {
            bool kept = false;
            for (const char* text : continuations)
                kept = kept || message.compare(i + 1, std::strlen(text), text) == 0;
            out += kept ? "\n" : "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

TRunLog::~TRunLog() {
    Close();
}

bool TRunLog::Open(const std::string& fileName) {
    if (file_) return false;
    int fd = -1;
    try {
        fd = vcl::OpenToAppend(fileName);
    } catch (vcl::Exception& e) {
        WriteLine("The run log is not opened: " + e.Message());
        return false;
    }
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

std::string TRunLog::Masked(const std::string& text) const {
    std::string out = vcl::MaskConnectionString(text);
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (const std::string& s : secrets_) {
        for (size_t at = out.find(s); at != std::string::npos;) {
            const bool alone = (at == 0 || !word(out[at - 1]) || !word(s.front())) &&
                               (at + s.size() == out.size() || !word(out[at + s.size()]) || !word(s.back()));
            if (!alone) {
                at = out.find(s, at + 1);
                continue;
            }
            out.replace(at, s.size(), "***");
            at = out.find(s, at + 3);
        }
    }
    return out;
}

void TRunLog::WriteLine(const std::string& message) {
    std::FILE* out = file_ ? file_ : stdout;
    const std::string line = LogTimestamp(std::time(nullptr)) + EscapeLogText(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}
