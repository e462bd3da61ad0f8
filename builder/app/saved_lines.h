// The header of a file of lines that a run saved in its user's lock folder
// for the next run that writes the log: who held lines for which log since
// when, and how far that run got. Written by the run that holds the lines;
// read by later runs, which take a file whose header does not read as one
// for none.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

constexpr char kSavedMagic[] = "tessaform saved lines";

// How far the run that made a file of saved lines got: all of one length,
// written over one another in place.
constexpr char kWorking[] = "working";
constexpr char kWaiting[] = "waiting";
constexpr char kStopped[] = "stopped";
constexpr char kGaveUp[] = "gave up";
static_assert(sizeof kWorking == sizeof kWaiting && sizeof kWaiting == sizeof kStopped &&
              sizeof kStopped == sizeof kGaveUp);

// The header: magic, pid, since (seconds), device (hex), path, NUL, state,
// each but the path ended by a line break.
struct TSavedHeader {
    pid_t Pid = 0;
    std::time_t Since = 0;
    dev_t Device = 0;
    std::string Path;
    std::string State;
    off_t StateAt = 0; // where the state stands
    off_t End = 0;     // where the lines start
};

// The header of a run that works, and in `state_at` where its state stands.
std::string SavedHeaderText(pid_t pid, std::time_t since, dev_t device, const std::string& path,
                            off_t& state_at);

// The header that `text` (the file's first bytes) starts with; nullopt
// where it starts with none.
std::optional<TSavedHeader> ReadSavedHeader(std::string_view text);
