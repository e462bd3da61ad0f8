/*
 * Reads, writes and upgrades the header of a file of saved lines, and keeps an open file and its
 * parsed header in step. SavedHeaderText lays the header out as text; ReadSavedHeader parses it
 * back and notes the offsets of state, progress and order. TSavedBlock owns the descriptor: Read
 * and Make load the header through read(), and the setters then overwrite fields in place at those
 * offsets, which works because each field keeps its length. Rewrite instead builds a whole new
 * locked file for a block of an older layout and renames it over the old one.
 */
#include "builder/app/saved_lines.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <utility>

#include "platform/os/safe_file.h"

namespace {

constexpr char kProgress[] = "written ";
// The progress of the version before last: without the log's inode.
constexpr size_t kShortProgressSize = sizeof kProgress - 1 + 16 + 2 + 1 + 16 + 1 + 16 + 1;
// Of the version before: without the mark.
constexpr size_t kInodeProgressSize = kShortProgressSize + 17;
// With the 8 characters of "written " the three lengths come to 61, 78 and 100, line break
// included; sizeof counts the closing NUL, hence the - 1. ReadSavedHeader tells the layouts apart
// by these lengths, so changing one makes files already on disk unreadable.
constexpr size_t kProgressSize = kInodeProgressSize + 5 + 17;
constexpr char kOrder[] = "order ";
constexpr size_t kOrderSize = sizeof kOrder - 1 + 16 + 1;
static_assert(kMarkBytes <= 0xffff, "the mark's size has four hex digits");

// A number of hex digits, `size` of them; of 16, one that fits an off_t.
std::optional<unsigned long long> hex(std::string_view digits, size_t size = 16) {
    // stoull alone would take leading spaces, a sign, "0x" or trailing junk, and throw on no
    // digits. After this check it can do none of that, so the call below needs no try.
    if (digits.size() != size || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(std::string(digits), nullptr, 16);
    // A set top bit would turn negative once cast to off_t, and the bounds in TSavedBlock::read()
    // count on figures of zero or more.
    if (size == 16 && value > 0x7fffffffffffffffull) return std::nullopt;
    return value;
}

} // namespace

// Empty text gives 0 without a call to write. On an error part of the text may already be in the
// file.
int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno; it is told as EIO, since trying again could loop
        // for ever.
        if (n <= 0) return n < 0 ? errno : EIO;
        // A write may take fewer bytes than asked, so the loop goes on with the rest.
        text.remove_prefix(size_t(n));
    }
    return 0;
}

// Of 5000 bytes the first 3976 are dropped and the last 1024 hashed, so a caller needs to read no
// more than the tail of the log. No bytes give Size 0 but a hash that is not 0, so that mark does
// not equal a default TLogMark.
TLogMark MarkOf(std::string_view bytes) {
    if (bytes.size() > kMarkBytes) bytes.remove_prefix(bytes.size() - kMarkBytes);
    unsigned long long hash = 14695981039346656037ull; // FNV-1a
    for (const unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    // 63 bits, as every other number of the header.
    return {bytes.size(), hash & 0x7fffffffffffffffull};
}

// Written 10 and not unsure gives "written 000000000000000a - " and then zeros. The padding to
// full width is what lets SetProgress overwrite a progress in place. The inode loses its top bit,
// because hex() refuses a 16-digit number that has it set.
std::string SavedProgressText(off_t written, bool unsure, off_t log_at, off_t piece, ino_t log,
                              TLogMark mark) {
    char text[kProgressSize + 1];
    std::snprintf(text, sizeof text, "%s%016llx %c %016llx %016llx %016llx %04zx %016llx\n", kProgress,
                  static_cast<unsigned long long>(written), unsure ? '+' : '-',
                  static_cast<unsigned long long>(log_at), static_cast<unsigned long long>(piece),
                  static_cast<unsigned long long>(log) & 0x7fffffffffffffffull, mark.Size, mark.Hash);
    return text;
}

std::string SavedOrderText(long long order) {
    char text[kOrderSize + 1];
    std::snprintf(text, sizeof text, "%s%016llx\n", kOrder, static_cast<unsigned long long>(order));
    return text;
}

// A fresh header: state working, nothing written, this layout's full progress and order. Rewrite
// starts from it too and then puts the block's own state and progress over these.
std::string SavedHeaderText(pid_t pid, std::time_t since, dev_t device, const std::string& path,
                            long long order) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%s\n%d\n%lld\n%llx\n", kSavedMagic, int(pid),
                  static_cast<long long>(since), static_cast<unsigned long long>(device));
    // The path is joined as a string, not printed into the fixed buffer, as its length has no
    // bound here. It ends with a NUL because a path may hold a line break but no NUL.
    std::string text = numbers + path;
    text += '\0';
    text += '\n';
    return text + kWorking + "\n" + SavedProgressText(0, false) + SavedOrderText(order);
}

// Walks the text with one cursor, `at`, which ends up where the lines start. A field that is cut
// short or malformed makes the whole header nullopt, so a caller gets all fields or none.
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
    // SetState overwrites exactly seven characters, so a state of another length is refused. Which
    // word it is goes unchecked here.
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
    // The progress and the order, where the file has them: its lines start
    // with a time stamp, never with those words. The progress is as long as
    // the layout that wrote it has it.
    if (text.substr(at).starts_with(kProgress)) {
        const std::string_view progress = text.substr(at, kProgressSize);
        // The index of the sign: 8 for the word, 16 digits and a space make 25. The log offset
        // then starts at 27 and the piece at 44, with the end of the shortest layout at 60.
        const size_t sign = sizeof kProgress - 1 + 17;
        if (progress.size() < kShortProgressSize || progress[sign - 1] != ' ' ||
            (progress[sign] != '+' && progress[sign] != '-') || progress[sign + 1] != ' ' ||
            progress[sign + 18] != ' ')
            return std::nullopt;
        // The layout is told by where the progress's line ends.
        std::optional<TSavedLayout> layout;
        // Goes from the shortest layout to the longest, looking at offsets 60, 77 and 99. A line
        // break there settles the layout, a space means another field follows, and anything else
        // is no progress. Tried in another order, the offsets would fall inside the digits of a
        // shorter layout or the text after it.
        for (const TSavedLayout each : {TSavedLayout::NoInode, TSavedLayout::NoMark, TSavedLayout::Current}) {
            const size_t end = SavedProgressSize(each);
            if (progress.size() < end) return std::nullopt;
            if (progress[end - 1] == '\n') {
                layout = each;
                break;
            }
            if (progress[end - 1] != ' ') return std::nullopt;
        }
        if (!layout) return std::nullopt;
        const size_t size = SavedProgressSize(*layout);
        const auto written = hex(progress.substr(sizeof kProgress - 1, 16));
        const auto log_at = hex(progress.substr(sign + 2, 16));
        const auto piece = hex(progress.substr(sign + 19, 16));
        const auto log =
            size > kShortProgressSize ? hex(progress.substr(kShortProgressSize, 16)) : std::optional(0ull);
        // Fields the layout lacks read as 0, which differs from nullopt: that stands for digits
        // that are there but do not read.
        const auto mark_size =
            size > kInodeProgressSize ? hex(progress.substr(kInodeProgressSize, 4), 4) : std::optional(0ull);
        const auto mark = size > kInodeProgressSize ? hex(progress.substr(kInodeProgressSize + 5, 16))
                                                    : std::optional(0ull);
        if (!written || !log_at || !piece || !log || !mark_size || !mark || *mark_size > kMarkBytes ||
            (size > kInodeProgressSize && progress[kInodeProgressSize + 4] != ' '))
            return std::nullopt;
        h.Layout = *layout;
        h.ProgressAt = off_t(at);
        h.Written = off_t(*written);
        h.Unsure = progress[sign] == '+';
        h.LogAt = off_t(*log_at);
        h.Piece = off_t(*piece);
        h.LogFile = ino_t(*log);
        h.Mark = {size_t(*mark_size), *mark};
        at += size;
        // The shortest layout has no order, so what follows it is left as lines. In the others the
        // order may be absent, and OrderAt then stays 0; one that starts but is malformed spoils
        // the header.
        if (*layout != TSavedLayout::NoInode && text.substr(at).starts_with(kOrder)) {
            const std::string_view order = text.substr(at, kOrderSize);
            const auto value = order.size() == kOrderSize && order.back() == '\n'
                                   ? hex(order.substr(sizeof kOrder - 1, 16))
                                   : std::nullopt;
            if (!value) return std::nullopt;
            h.OrderAt = off_t(at);
            h.Order = static_cast<long long>(*value);
            at += kOrderSize;
        }
    }
    h.End = off_t(at);
    return h;
}

// Without an order in the file its modification time stands in, in the same unit: 5 s and 7 ns
// give 5000000007. OrderAt can serve as the test because the magic stands at offset 0, so no order
// ever does.
long long SavedOrder(const TSavedHeader& header, const struct stat& file) {
    return header.OrderAt ? header.Order
                          : static_cast<long long>(file.st_mtim.tv_sec) * 1000000000ll + file.st_mtim.tv_nsec;
}

std::optional<TSavedHeader> ReadSavedHeader(int fd) {
    // Room for a longest path plus the fixed fields, which take a little over 200 bytes together.
    // pread leaves the file's offset where it was.
    char buffer[PATH_MAX + 256];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    return ReadSavedHeader(std::string_view(buffer, size_t(n)));
}

bool TSavedHeader::Current() const {
    return Layout == TSavedLayout::Current && OrderAt != 0;
}

size_t SavedProgressSize(TSavedLayout layout) {
    switch (layout) {
    case TSavedLayout::NoProgress:
        return 0;
    case TSavedLayout::NoInode:
        return kShortProgressSize;
    case TSavedLayout::NoMark:
        return kInodeProgressSize;
    case TSavedLayout::Current:
        break;
    }
    return kProgressSize;
}

long long SavedOrderNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<TSavedBlock> TSavedBlock::Read(int fd, bool whole) {
    TSavedBlock block(fd, whole);
    if (block.read()) return block;
    // Takes the descriptor back from the block before its destructor runs, which would close it;
    // on failure it is still the caller's.
    block.fd_ = -1;
    return std::nullopt;
}

std::optional<TSavedBlock> TSavedBlock::Make(int fd, const std::string& path, dev_t device) {
    const std::string text = SavedHeaderText(::getpid(), std::time(nullptr), device, path, SavedOrderNow());
    if (WriteAll(fd, text) != 0) return std::nullopt;
    TSavedBlock block(fd, false);
    if (block.read()) return block;
    block.fd_ = -1;
    return std::nullopt;
}

// Loads the header and size afresh from fd_. Members are set after both calls succeed, so a
// failure leaves them as they were.
bool TSavedBlock::read() {
    struct stat st {};
    const std::optional<TSavedHeader> header = ReadSavedHeader(fd_);
    if (!header || ::fstat(fd_, &st) != 0) return false;
    header_ = *header;
    size_ = st.st_size;
    order_ = SavedOrder(header_, st);
    // The lines of a run that writes its own to the log are not here: its
    // progress counts those.
    const bool own = !whole_ && header_.State == kWriting;
    const off_t lines = size_ - header_.End;
    // Compares by subtraction so that huge figures from a file cannot overflow a sum. With 300
    // bytes of lines, 250 written and a piece of 60 under way, 60 > 50 and the progress does not
    // fit; it is then taken as nothing written.
    fits_ =
        own || (header_.Written <= lines && (!header_.Unsure || header_.Piece <= lines - header_.Written) &&
                header_.LogAt <= std::numeric_limits<off_t>::max() - header_.Piece);
    if (!fits_) {
        header_.Written = 0;
        header_.Unsure = false;
        header_.LogAt = header_.Piece = 0;
    }
    return true;
}

TSavedBlock::TSavedBlock(TSavedBlock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), whole_(other.whole_), header_(std::move(other.header_)),
      size_(other.size_), fits_(other.fits_), order_(other.order_) {}

TSavedBlock& TSavedBlock::operator=(TSavedBlock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        whole_ = other.whole_;
        header_ = std::move(other.header_);
        size_ = other.size_;
        fits_ = other.fits_;
        order_ = other.order_;
    }
    return *this;
}

TSavedBlock::~TSavedBlock() {
    if (fd_ >= 0) ::close(fd_);
}

// A block with no lines and nothing written is not done by the second test, which asks for Written
// > 0. While a run is writing its own lines the progress counts lines that are not in this file,
// so that state is left out.
bool TSavedBlock::Done() const {
    return (!whole_ && header_.State == kWritten) ||
           (header_.State != kWriting && header_.Written > 0 && !Lines());
}

// `state` must be one of the seven-character state words. The copy in header_ changes only after
// the full write, so it does not run ahead of the file; the caller is not told of a failure.
void TSavedBlock::SetState(const char* state) {
    if (::pwrite(fd_, state, sizeof kWorking - 1, header_.StateAt) == ssize_t(sizeof kWorking - 1))
        header_.State = state;
}

void TSavedBlock::SetProgress(off_t written, bool unsure, off_t log_at, off_t piece, ino_t log,
                              TLogMark mark) {
    // Besides having no place to write to, this layout has size 0, and the size less 1 below would
    // wrap around.
    if (header_.Layout == TSavedLayout::NoProgress) return;
    const std::string text = SavedProgressText(written, unsure, log_at, piece, log, mark);
    // An earlier version's progress has no room for the mark, or the inode.
    const std::string told = text.substr(0, SavedProgressSize(header_.Layout) - 1) + "\n";
    if (::pwrite(fd_, told.data(), told.size(), header_.ProgressAt) != ssize_t(told.size())) return;
    header_.Written = written;
    header_.Unsure = unsure;
    header_.LogAt = log_at;
    header_.Piece = piece;
    header_.LogFile = header_.Layout != TSavedLayout::NoInode ? log : 0;
    header_.Mark = header_.Layout == TSavedLayout::Current ? mark : TLogMark{};
}

void TSavedBlock::SetOrder(long long order) {
    if (!header_.OrderAt) return;
    const std::string text = SavedOrderText(order);
    if (::pwrite(fd_, text.data(), text.size(), header_.OrderAt) == ssize_t(text.size()))
        header_.Order = order_ = order;
}

bool TSavedBlock::Append(std::string_view text) {
    // The header is read and written by offset, which does not move the file's position, so the
    // end is sought first.
    if (::lseek(fd_, 0, SEEK_END) < 0 || WriteAll(fd_, text) != 0) return false;
    size_ += off_t(text.size());
    return true;
}

// Copies header and lines into a new file, then swaps it in by rename. Errors up to and including
// the rename leave fd_ and the members untouched.
int TSavedBlock::Rewrite(int folder, const std::string& name, const std::function<std::string()>& beside) {
    std::string text = SavedHeaderText(header_.Pid, header_.Since, header_.Device, header_.Path, order_);
    std::optional<TSavedHeader> made = ReadSavedHeader(text);
    // The state and the progress as they stand.
    text.replace(size_t(made->StateAt), header_.State.size(), header_.State);
    // Both replacements have the length of what they replace, so the offsets in `made` and the
    // order after them stay right.
    text.replace(size_t(made->ProgressAt), kProgressSize,
                 SavedProgressText(header_.Written, header_.Unsure, header_.LogAt, header_.Piece,
                                   header_.LogFile, header_.Mark));
    // The new file, locked: its header and the lines, on disk.
    const auto fill = [&](int fd) {
        int error = WriteAll(fd, text);
        char buffer[65536];
        for (off_t at = header_.End; error == 0;) {
            const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n == 0 ? 0 : errno;
                break;
            }
            error = WriteAll(fd, std::string_view(buffer, size_t(n)));
            at += n;
        }
        // The content must be on disk before the rename: otherwise a crash could leave the block's
        // name on a file whose lines never got there.
        if (error == 0 && ::fsync(fd) != 0) error = errno;
        return error;
    };
    // Locked from before it has a name: a run that reads the folder
    // meanwhile never takes it for what a killed run left. Made without a
    // name and given one once it is whole, where the file system can; else
    // made by its name and locked before it holds a byte, which a run that
    // reads the folder leaves alone while it is young.
    int fd = -1;
    std::string next;
    if (const int unnamed = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); unnamed >= 0) {
        if (const int error = ::flock(unnamed, LOCK_EX | LOCK_NB) == 0 ? fill(unnamed) : errno; error != 0) {
            ::close(unnamed);
            return error;
        }
        const std::string held = "/proc/self/fd/" + std::to_string(unnamed);
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            next = beside();
            // Linking by the bare descriptor can need a privilege the run lacks, so the path under
            // /proc is tried next. A name already taken leads to another from beside(), up to
            // eight times; other errors end the attempts.
            if (::linkat(unnamed, "", folder, next.c_str(), AT_EMPTY_PATH) == 0 ||
                (errno != EEXIST &&
                 ::linkat(AT_FDCWD, held.c_str(), folder, next.c_str(), AT_SYMLINK_FOLLOW) == 0))
                fd = unnamed;
            else if (errno != EEXIST)
                break;
        }
        // No way to name it (no /proc): made by its name instead.
        if (fd < 0) ::close(unnamed);
    }
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        next = beside();
        fd = ::openat(folder, next.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return errno;
        // Taken by a run of an earlier version, which removes what it finds
        // unlocked: another name.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !vcl::StillNamed(folder, next, fd)) {
            ::close(fd);
            fd = -1;
            continue;
        }
        if (const int error = fill(fd); error != 0) {
            ::unlinkat(folder, next.c_str(), 0);
            ::close(fd);
            return error;
        }
    }
    if (fd < 0) return EEXIST;
    if (::renameat(folder, next.c_str(), folder, name.c_str()) != 0) {
        const int error = errno;
        // The name is removed only if it still leads to this file, so that another run's file is
        // not deleted. errno was kept above because these calls may change it.
        if (vcl::StillNamed(folder, next, fd)) ::unlinkat(folder, next.c_str(), 0);
        ::close(fd);
        return error;
    }
    ::close(fd_);
    fd_ = fd;
    // read() judges the new file, whose progress was zeroed if the old one did not fit, and would
    // call it fitting. The earlier verdict is put back so that Fits() still tells of it.
    const long long order = order_;
    const bool fits = fits_;
    if (!read()) return EIO;
    order_ = order;
    fits_ = fits;
    return 0;
}
