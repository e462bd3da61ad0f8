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
#include "platform/sysutils/strutils.h"

std::string LogTimestamp(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    char buf[80];
    std::snprintf(buf, sizeof buf, "[%02d-%02d-%04d %02d:%02d:%02d] ", t.tm_mday, t.tm_mon + 1,
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

TLogLines& TLogLines::operator+=(const std::string& text) {
    if (Lines.empty()) Lines.emplace_back();
    Lines.back() += text;
    return *this;
}

TLogLines& TLogLines::operator+=(const TLogLines& more) {
    for (size_t i = 0; i < more.Lines.size(); ++i) {
        if (i == 0)
            *this += more.Lines[0];
        else
            Lines.push_back(more.Lines[i]);
    }
    return *this;
}

TLogLines FormatLogEntry(const char* format, std::initializer_list<TLogArg> args) {
    TLogLines entry{std::string()};
    auto arg = args.begin();
    for (const char* p = format; *p;) {
        if (*p == '\n') {
            entry.Lines.emplace_back();
            ++p;
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            entry += std::string(1, *p);
            p += *p == '%' ? 2 : 1;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        const char* start = p++;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p == '.')
            for (++p; std::isdigit(static_cast<unsigned char>(*p));) ++p;
        const char* length = p;
        while (*p && std::strchr("hlLqjzt", *p)) ++p;
        const char conversion = *p;
        if (!conversion) break;
        ++p;
        if (arg == args.end()) continue;
        const TLogArg& a = *arg++;
        if (a.kind_ == TLogArg::Lines) {
            entry += *a.lines_;
        } else if (a.kind_ == TLogArg::Text) {
            entry += std::string(a.text_);
        } else {
            const bool numeric = std::strchr("diuxX", conversion) != nullptr;
            const std::string spec =
                numeric ? std::string(start, length) + "ll" + conversion : std::string("%lld");
            char text[64];
            std::snprintf(text, sizeof text, spec.c_str(), a.number_);
            entry += text;
        }
    }
    return entry;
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
    // "w": the descriptor appends as it was opened; "a" would make a copy
    // of standard output (-l /dev/stdout) append for the whole process.
    file_ = ::fdopen(fd, "w");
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

void TRunLog::WriteEntry(const TLogLines& entry) {
    std::FILE* out = file_ ? file_ : stdout;
    std::string text = LogTimestamp(std::time(nullptr));
    for (const std::string& line : entry.Lines) text += vcl::AnsiVisibleText(line, {vcl::vfKeepTab}) + "\n";
    if (entry.Lines.empty()) text += "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}
