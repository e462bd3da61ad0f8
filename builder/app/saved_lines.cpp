#include "builder/app/saved_lines.h"

#include <cstdio>
#include <exception>

namespace {

constexpr char kProgress[] = "written ";
constexpr size_t kProgressSize = sizeof kProgress - 1 + 16 + 2 + 1 + 16 + 1 + 16 + 1;

} // namespace

std::string SavedProgressText(off_t written, bool unsure, off_t log_at, off_t piece) {
    char text[kProgressSize + 1];
    std::snprintf(text, sizeof text, "%s%016llx %c %016llx %016llx\n", kProgress,
                  static_cast<unsigned long long>(written), unsure ? '+' : '-',
                  static_cast<unsigned long long>(log_at), static_cast<unsigned long long>(piece));
    return text;
}

std::string SavedHeaderText(pid_t pid, std::time_t since, dev_t device, const std::string& path,
                            off_t& state_at) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%s\n%d\n%lld\n%llx\n", kSavedMagic, int(pid),
                  static_cast<long long>(since), static_cast<unsigned long long>(device));
    std::string text = numbers + path;
    text += '\0';
    text += '\n';
    state_at = off_t(text.size());
    return text + kWorking + "\n" + SavedProgressText(0, false);
}

std::optional<TSavedHeader> ReadSavedHeader(std::string_view text) {
    size_t at = 0;
    const auto line = [&](char end) -> std::optional<std::string_view> {
        const size_t stop = text.find(end, at);
        if (stop == std::string_view::npos) return std::nullopt;
        const std::string_view found = text.substr(at, stop - at);
        at = stop + 1;
        return found;
    };
    const auto magic = line('\n');
    if (!magic || *magic != kSavedMagic) return std::nullopt;
    const auto pid = line('\n'), since = line('\n'), device = line('\n');
    if (!pid || !since || !device) return std::nullopt;
    const auto path = line('\0');
    if (!path || at >= text.size() || text[at] != '\n') return std::nullopt;
    ++at;
    TSavedHeader h;
    h.StateAt = off_t(at);
    const auto state = line('\n');
    if (!state || state->size() != sizeof kWorking - 1) return std::nullopt;
    try {
        h.Pid = pid_t(std::stol(std::string(*pid)));
        h.Since = std::time_t(std::stoll(std::string(*since)));
        h.Device = dev_t(std::stoull(std::string(*device), nullptr, 16));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    h.Path = *path;
    h.State = *state;
    // The progress, where the file has one: its lines start with a time
    // stamp, never with the word.
    if (text.substr(at).starts_with(kProgress)) {
        const std::string_view progress = text.substr(at, kProgressSize);
        const size_t sign = sizeof kProgress - 1 + 17;
        if (progress.size() != kProgressSize || progress.back() != '\n' || progress[sign - 1] != ' ' ||
            (progress[sign] != '+' && progress[sign] != '-') || progress[sign + 1] != ' ' ||
            progress[sign + 18] != ' ')
            return std::nullopt;
        const auto number = [](std::string_view digits) -> std::optional<off_t> {
            if (digits.size() != 16 || digits.find_first_not_of("0123456789abcdef") != std::string::npos)
                return std::nullopt;
            const unsigned long long value = std::stoull(std::string(digits), nullptr, 16);
            if (value > 0x7fffffffffffffffull) return std::nullopt;
            return off_t(value);
        };
        const std::optional<off_t> written = number(progress.substr(sizeof kProgress - 1, 16));
        const std::optional<off_t> log_at = number(progress.substr(sign + 2, 16));
        const std::optional<off_t> piece = number(progress.substr(sign + 19, 16));
        if (!written || !log_at || !piece) return std::nullopt;
        h.ProgressAt = off_t(at);
        h.Written = *written;
        h.Unsure = progress[sign] == '+';
        h.LogAt = *log_at;
        h.Piece = *piece;
        at += kProgressSize;
    }
    h.End = off_t(at);
    return h;
}
