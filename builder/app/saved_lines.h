// A file of lines that a run saved in its user's lock folder for the next
// run that writes the log: its header tells who held lines for which log
// since when, how far that run got, how far runs got writing the lines to
// the log, and where the block stands among the others. Written by the run
// that holds the lines and by the runs that write them; read by later runs,
// which take a file whose header does not read as one for none. The header
// is read and written here and nowhere else (TSavedBlock).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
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

// What stood in a log right before a piece of lines that a run began to
// write there: how many bytes (at most kMarkBytes) and their hash.
struct TLogMark {
    size_t Size = 0;
    unsigned long long Hash = 0;
    bool operator==(const TLogMark&) const = default;
};
constexpr size_t kMarkBytes = 1024;
// The mark of `bytes`: of their last kMarkBytes.
TLogMark MarkOf(std::string_view bytes);

// The layouts of a header that runs of this and earlier versions write, by
// what it has room for. A file's layout never changes once it is made; a
// run gives a block of an earlier layout this one's (TSavedBlock::Rewrite)
// before it writes from it.
enum class TSavedLayout {
    NoProgress, // the release before: no progress, no order
    NoInode,    // the version before last: a progress without the log's inode, no order
    NoMark,     // the version before: a progress with the inode but no mark, and the order
    Current,    // this version's: the progress with the mark, and the order
};

// How long the progress is in `layout` (its line break included); 0 for
// none.
size_t SavedProgressSize(TSavedLayout layout);

// The header: magic, pid, since (seconds), device (hex), path, NUL, state,
// progress, order, each but the path ended by a line break. The progress,
// "written <16 hex digits> <+ or -> <16 hex digits> <16 hex digits> <16 hex
// digits> <4 hex digits> <16 hex digits>", tells how many bytes of the lines
// that follow the header runs have written to the log, and whether a write
// of the lines after those was under way when it was last told ("+": those
// may stand in part in the log, from the log's length that follows on, as
// many as the next number says at most, in the file whose inode the next
// gives, right after as many bytes as the next number says that the last
// number marks: what the run wrote there itself, the same in no other file
// but by a chance nobody will see); of a run that writes the lines it held
// itself (kWriting), how many of those it wrote. The order, "order <16 hex
// digits>", is when the block was saved (or, until it is, made), in
// nanoseconds: blocks for one log are written in that order. Files of
// earlier versions have a progress without the mark (the version before),
// without the inode and no order (the one before that), or none at all (the
// release before); they are read all the same.
struct TSavedHeader {
    pid_t Pid = 0;
    std::time_t Since = 0;
    dev_t Device = 0;
    std::string Path;
    std::string State;
    off_t StateAt = 0;   // where the state stands
    off_t Written = 0;   // bytes of the lines written to the log
    bool Unsure = false; // a write after them was under way
    off_t LogAt = 0;     // from where in the log, when Unsure
    off_t Piece = 0;     // how many bytes were under way, when Unsure
    ino_t LogFile = 0;   // the log's inode, when Unsure; 0 where not told
    TLogMark Mark;       // what stood before LogAt, when Unsure; none where not told
    TSavedLayout Layout = TSavedLayout::NoProgress;
    off_t ProgressAt = 0; // where the progress stands; 0 for none
    long long Order = 0;  // nanoseconds
    off_t OrderAt = 0;    // where the order stands; 0 for none
    off_t End = 0;        // where the lines start

    // Written in this version's layout, which every field of it has room in.
    bool Current() const;
};

// The header of a run that works, in this version's layout.
std::string SavedHeaderText(pid_t pid, std::time_t since, dev_t device, const std::string& path,
                            long long order);

// The progress as the header writes it, always of one length.
std::string SavedProgressText(off_t written, bool unsure, off_t log_at = 0, off_t piece = 0, ino_t log = 0,
                              TLogMark mark = {});
// The order as the header writes it, always of one length.
std::string SavedOrderText(long long order);

// The header that `text` (the file's first bytes) starts with; nullopt
// where it starts with none.
std::optional<TSavedHeader> ReadSavedHeader(std::string_view text);

// The header that the file `fd` starts with; nullopt where it starts with
// none.
std::optional<TSavedHeader> ReadSavedHeader(int fd);

// Where the block of `header`, in the file `file`, stands among the blocks
// of its log: when it was saved (for an earlier version's file, when it was
// last written).
long long SavedOrder(const TSavedHeader& header, const struct stat& file);

// Writes all of `text` to `fd`: 0, or the error that stopped the write.
int WriteAll(int fd, std::string_view text);

// The time now, in nanoseconds: the order of a block saved now.
long long SavedOrderNow();

// A file of saved lines, open (the descriptor is the block's), and what its
// header tells of it.
class TSavedBlock {
public:
    // The block that the file `fd` holds (`whole`: saved, ".lines"; else
    // ".part"), the descriptor then the block's; nullopt, the descriptor
    // left open, where its header does not read as one.
    static std::optional<TSavedBlock> Read(int fd, bool whole);
    // A file that `fd` holds, new and empty, made the block of a run that
    // holds lines for `path` on `device`, its header written; nullopt where
    // that fails, the descriptor left open.
    static std::optional<TSavedBlock> Make(int fd, const std::string& path, dev_t device);

    TSavedBlock(TSavedBlock&& other) noexcept;
    TSavedBlock& operator=(TSavedBlock&& other) noexcept;
    TSavedBlock(const TSavedBlock&) = delete;
    TSavedBlock& operator=(const TSavedBlock&) = delete;
    ~TSavedBlock();

    int Fd() const { return fd_; }
    const TSavedHeader& Header() const { return header_; }
    bool Whole() const { return whole_; }
    // Where its lines start and end.
    off_t LinesAt() const { return header_.End; }
    off_t Size() const { return size_; }
    // The progress fits the file: no more written than it holds, nor more
    // under way than follows. A header whose figures do not fit is read as
    // if none were written.
    bool Fits() const { return fits_; }
    // Lines wait in it that no run has written.
    bool Lines() const { return header_.Written < size_ - header_.End; }
    // Nothing is left of it to write or tell: a run that wrote its own lines
    // to the log, all of them, or saved lines that runs wrote there, all of
    // them.
    bool Done() const;
    // Where it stands among the blocks of its log: when it was saved (for an
    // earlier version's file, when it was last written).
    long long Order() const { return order_; }

    void SetState(const char* state);
    // Tells as much of the progress as the file's layout has room for.
    void SetProgress(off_t written, bool unsure, off_t log_at = 0, off_t piece = 0, ino_t log = 0,
                     TLogMark mark = {});
    void SetOrder(long long order);
    // Appends `text` after what the file holds; false when that fails.
    bool Append(std::string_view text);

    // Gives a block of an earlier version's layout this version's, in a new
    // file that then replaces it under its name `name` in `folder`, with its
    // lines, progress and order: 0, or the error that kept it from that, the
    // block left as it was (no room, a limit on the size of files). The new
    // file is locked (an exclusive flock, kept as the block's) from before
    // it has a name, `beside()` (each call a name that no other file is
    // likely to have): made without a name and named once whole where the
    // file system can, else made empty by that name and locked at once.
    int Rewrite(int folder, const std::string& name, const std::function<std::string()>& beside);

private:
    TSavedBlock(int fd, bool whole) : fd_(fd), whole_(whole) {}
    bool read();

    int fd_ = -1;
    bool whole_ = false;
    TSavedHeader header_;
    off_t size_ = 0;
    bool fits_ = true;
    long long order_ = 0;
};
