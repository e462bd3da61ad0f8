#include "builder/app/run_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/codepage/nls.h"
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

namespace {

void append_escape(std::string& out, char32_t code, bool wide) {
    char hex[16];
    std::snprintf(hex, sizeof hex, wide ? "\\u%04X" : "\\x%02X", static_cast<unsigned>(code));
    out += hex;
}

bool breaks_lines(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// Per byte from 0x80 on, whether the single-byte code set makes it a C1
// control (ISO 8859 does, windows-1252 does not); kept for the last code
// set asked for.
const std::array<bool, 128>& single_byte_breaks() {
    static std::string code_set;
    static std::array<bool, 128> table{};
    if (code_set != vcl::AnsiCodeSet()) {
        code_set = vcl::AnsiCodeSet();
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = static_cast<char>(b);
            char16_t wide = 0;
            table[b - 0x80] =
                vcl::MultiByteToWideChar(vcl::CP_ACP, vcl::MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) == 1 &&
                breaks_lines(wide);
        }
    }
    return table;
}

} // namespace

std::string EscapeLogText(const std::string& value) {
    const bool utf8 = vcl::AnsiIsUtf8();
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '\n' || c == '\r') {
            out += c == '\n' ? "\\n" : "\\r";
            ++i;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            append_escape(out, c, false);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (!utf8) {
            if (single_byte_breaks()[c - 0x80])
                append_escape(out, c, false);
            else
                out += static_cast<char>(c);
            ++i;
        } else {
            const size_t start = i;
            char32_t code = 0;
            if (vcl::NextUtf8Char(value, i, code) && breaks_lines(code))
                append_escape(out, code, true);
            else
                out.append(value, start, i - start);
        }
    }
    return out;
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

void TRunLog::WriteEntry(const TLogLines& entry) {
    std::FILE* out = file_ ? file_ : stdout;
    std::string text = LogTimestamp(std::time(nullptr));
    for (const std::string& line : entry.Lines) text += EscapeLogText(line) + "\n";
    if (entry.Lines.empty()) text += "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}
