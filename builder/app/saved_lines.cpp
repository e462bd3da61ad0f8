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
#include <limits>
#include <utility>

namespace {

constexpr char kProgress[] = "written ";
// The progress of an earlier version: without the log's inode.
constexpr size_t kShortProgressSize = sizeof kProgress - 1 + 16 + 2 + 1 + 16 + 1 + 16 + 1;
constexpr size_t kProgressSize = kShortProgressSize + 17;
constexpr char kOrder[] = "order ";
constexpr size_t kOrderSize = sizeof kOrder - 1 + 16 + 1;

// 16 hex digits of a number that fits an off_t.
std::optional<unsigned long long> hex16(std::string_view digits) {
    if (digits.size() != 16 || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(std::string(digits), nullptr, 16);
    if (value > 0x7fffffffffffffffull) return std::nullopt;
    return value;
}

} // namespace

int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        text.remove_prefix(size_t(n));
    }
    return 0;
}

std::string SavedProgressText(off_t written, bool unsure, off_t log_at, off_t piece, ino_t log) {
    char text[kProgressSize + 1];
    std::snprintf(text, sizeof text, "%s%016llx %c %016llx %016llx %016llx\n", kProgress,
                  static_cast<unsigned long long>(written), unsure ? '+' : '-',
                  static_cast<unsigned long long>(log_at), static_cast<unsigned long long>(piece),
                  static_cast<unsigned long long>(log) & 0x7fffffffffffffffull);
    return text;
}

std::string SavedOrderText(long long order) {
    char text[kOrderSize + 1];
    std::snprintf(text, sizeof text, "%s%016llx\n", kOrder, static_cast<unsigned long long>(order));
    return text;
}

std::string SavedHeaderText(pid_t pid, std::time_t since, dev_t device, const std::string& path,
                            long long order) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%s\n%d\n%lld\n%llx\n", kSavedMagic, int(pid),
                  static_cast<long long>(since), static_cast<unsigned long long>(device));
    std::string text = numbers + path;
    text += '\0';
    text += '\n';
    return text + kWorking + "\n" + SavedProgressText(0, false) + SavedOrderText(order);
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
    // The progress and the order, where the file has them: its lines start
    // with a time stamp, never with those words.
    if (text.substr(at).starts_with(kProgress)) {
        const std::string_view progress = text.substr(at, kProgressSize);
        const size_t sign = sizeof kProgress - 1 + 17;
        if (progress.size() < kShortProgressSize || progress[sign - 1] != ' ' ||
            (progress[sign] != '+' && progress[sign] != '-') || progress[sign + 1] != ' ' ||
            progress[sign + 18] != ' ')
            return std::nullopt;
        const bool inode = progress[kShortProgressSize - 1] == ' ';
        if (inode ? progress.size() != kProgressSize || progress.back() != '\n'
                  : progress[kShortProgressSize - 1] != '\n')
            return std::nullopt;
        const auto written = hex16(progress.substr(sizeof kProgress - 1, 16));
        const auto log_at = hex16(progress.substr(sign + 2, 16));
        const auto piece = hex16(progress.substr(sign + 19, 16));
        const auto log = inode ? hex16(progress.substr(kShortProgressSize, 16)) : std::optional(0ull);
        if (!written || !log_at || !piece || !log) return std::nullopt;
        h.ProgressAt = off_t(at);
        h.Written = off_t(*written);
        h.Unsure = progress[sign] == '+';
        h.LogAt = off_t(*log_at);
        h.Piece = off_t(*piece);
        h.LogFile = ino_t(*log);
        at += inode ? kProgressSize : kShortProgressSize;
        if (inode && text.substr(at).starts_with(kOrder)) {
            const std::string_view order = text.substr(at, kOrderSize);
            const auto value = order.size() == kOrderSize && order.back() == '\n'
                                   ? hex16(order.substr(sizeof kOrder - 1, 16))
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

long long SavedOrderNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<TSavedBlock> TSavedBlock::Read(int fd, bool whole) {
    TSavedBlock block(fd, whole);
    if (block.read()) return block;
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

bool TSavedBlock::read() {
    char buffer[PATH_MAX + 256];
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, 0);
    struct stat st {};
    if (n <= 0 || ::fstat(fd_, &st) != 0) return false;
    const std::optional<TSavedHeader> header = ReadSavedHeader(std::string_view(buffer, size_t(n)));
    if (!header) return false;
    header_ = *header;
    size_ = st.st_size;
    order_ = header_.OrderAt ? header_.Order
                             : static_cast<long long>(st.st_mtim.tv_sec) * 1000000000ll + st.st_mtim.tv_nsec;
    // The lines of a run that writes its own to the log are not here: its
    // progress counts those.
    const bool own = !whole_ && header_.State == kWriting;
    const off_t lines = size_ - header_.End;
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

bool TSavedBlock::Done() const {
    return (!whole_ && header_.State == kWritten) ||
           (header_.State != kWriting && header_.Written > 0 && !Lines());
}

void TSavedBlock::SetState(const char* state) {
    if (::pwrite(fd_, state, sizeof kWorking - 1, header_.StateAt) == ssize_t(sizeof kWorking - 1))
        header_.State = state;
}

void TSavedBlock::SetProgress(off_t written, bool unsure, off_t log_at, off_t piece, ino_t log) {
    if (!header_.ProgressAt) return;
    const std::string text = SavedProgressText(written, unsure, log_at, piece, log);
    // An earlier version's progress has no room for the inode.
    const size_t room = header_.Current() ? text.size() : kShortProgressSize;
    std::string told = text.substr(0, room - 1) + "\n";
    if (::pwrite(fd_, told.data(), told.size(), header_.ProgressAt) != ssize_t(told.size())) return;
    header_.Written = written;
    header_.Unsure = unsure;
    header_.LogAt = log_at;
    header_.Piece = piece;
    header_.LogFile = header_.Current() ? log : 0;
}

void TSavedBlock::SetOrder(long long order) {
    if (!header_.OrderAt) return;
    const std::string text = SavedOrderText(order);
    if (::pwrite(fd_, text.data(), text.size(), header_.OrderAt) == ssize_t(text.size()))
        header_.Order = order_ = order;
}

bool TSavedBlock::Append(std::string_view text) {
    if (::lseek(fd_, 0, SEEK_END) < 0 || WriteAll(fd_, text) != 0) return false;
    size_ += off_t(text.size());
    return true;
}

bool TSavedBlock::Rewrite(int folder, const std::string& name, const std::string& beside) {
    const char* next = beside.c_str();
    const int fd = ::openat(folder, next, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text = SavedHeaderText(header_.Pid, header_.Since, header_.Device, header_.Path, order_);
    std::optional<TSavedHeader> made = ReadSavedHeader(text);
    // The state and the progress as they stand.
    text.replace(size_t(made->StateAt), header_.State.size(), header_.State);
    text.replace(size_t(made->ProgressAt), kProgressSize,
                 SavedProgressText(header_.Written, header_.Unsure, header_.LogAt, header_.Piece, 0));
    bool done = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && WriteAll(fd, text) == 0;
    char buffer[65536];
    for (off_t at = header_.End; done;) {
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            done = n == 0;
            break;
        }
        done = WriteAll(fd, std::string_view(buffer, size_t(n))) == 0;
        at += n;
    }
    done = done && ::fsync(fd) == 0 && ::renameat(folder, next, folder, name.c_str()) == 0;
    if (!done) {
        ::unlinkat(folder, next, 0);
        ::close(fd);
        return false;
    }
    ::close(fd_);
    fd_ = fd;
    const long long order = order_;
    const bool fits = fits_;
    if (!read()) return false;
    order_ = order;
    fits_ = fits;
    return true;
}
