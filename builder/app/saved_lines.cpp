#include "builder/app/saved_lines.h"

#include <cstdio>
#include <exception>

std::string SavedHeaderText(pid_t pid, std::time_t since, dev_t device, const std::string& path,
                            off_t& state_at) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%s\n%d\n%lld\n%llx\n", kSavedMagic, int(pid),
                  static_cast<long long>(since), static_cast<unsigned long long>(device));
    std::string text = numbers + path;
    text += '\0';
    text += '\n';
    state_at = off_t(text.size());
    return text + kWorking + "\n";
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
    h.End = off_t(at);
    return h;
}
