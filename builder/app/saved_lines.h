// The header of a file of lines that a run saved in its user's lock folder
// for the next run that writes the log: who held lines for which log since
// when, how far that run got, and how far runs got writing the lines to the
// log. Written by the run that holds the lines and by the runs that write
// them; read by later runs, which take a file whose header does not read as
// one for none. Where the lines stand is told here and nowhere else.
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
// The run writes the lines it held to the log itself, and then has.
constexpr char kWriting[] = "writing";
constexpr char kWritten[] = "written";
static_assert(sizeof kWorking == sizeof kWaiting && sizeof kWaiting == sizeof kStopped &&
              sizeof kStopped == sizeof kGaveUp && sizeof kGaveUp == sizeof kWriting &&
              sizeof kWriting == sizeof kWritten);

// The header: magic, pid, since (seconds), device (hex), path, NUL, state,
// progress, each but the path ended by a line break. The progress,
// "written <16 hex digits> <+ or -> <16 hex digits> <16 hex digits>", tells
// how many bytes of the lines that follow the header runs have written to
// the log, and whether a write of the lines after those was under way when
// it was last told ("+": those may stand in part in the log, from the
// log's length that follows on, as many as the last number says at most);
// of a run that writes the lines it held itself (kWriting), how many of
// those it wrote. Files of an earlier version have no progress.
struct TSavedHeader {
    pid_t Pid = 0;
    std::time_t Since = 0;
    dev_t Device = 0;
    std::string Path;
    std::string State;
    off_t StateAt = 0;    // where the state stands
    off_t Written = 0;    // bytes of the lines written to the log
    bool Unsure = false;  // a write after them was under way
    off_t LogAt = 0;      // from where in the log, when Unsure
    off_t Piece = 0;      // how many bytes were under way, when Unsure
    off_t ProgressAt = 0; // where the progress stands; 0 for none
    off_t End = 0;        // where the lines start
};

// The header of a run that works, and in `state_at` where its state stands;
// its progress stands right after the state's line.
std::string SavedHeaderText(pid_t pid, std::time_t since, dev_t device, const std::string& path,
                            off_t& state_at);

// The progress as the header writes it, always of one length.
std::string SavedProgressText(off_t written, bool unsure, off_t log_at = 0, off_t piece = 0);

// The header that `text` (the file's first bytes) starts with; nullopt
// where it starts with none.
std::optional<TSavedHeader> ReadSavedHeader(std::string_view text);
