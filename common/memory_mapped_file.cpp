/*
 * Maps byte ranges of files with mmap in two layers. PMemoryMappedFile checks a descriptor,
 * settles the extent, grows a writable file that is too short and keeps a duplicate of the
 * descriptor. PMemMapping then creates a counted _mapping_t, which rounds the start down to the
 * granularity and maps from there; the extra leading bytes are skipped so that data() lands on the
 * requested offset. Ranges are checked against the extent before mmap is called.
 */
#include "common/memory_mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <stdexcept>

#include "common/system_error.h"

namespace vorn {

namespace {

// Reading the page size twice is harmless; the atomic only keeps the
// unlocked first read free of a data race.
std::atomic<int64_t> granularity_value{0};

int64_t page_size() {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? p : 4096;
}

[[noreturn]] void throw_bad_handle() {
    throw std::runtime_error("Attempt to open memory mapping on a bad file handle");
}

[[noreturn]] void throw_margins() {
    throw std::out_of_range("The mapping margins is out of range");
}

} // namespace

int64_t mapping_granularity() {
    int64_t g = granularity_value.load(std::memory_order_relaxed);
    if (g == 0) {
        g = page_size();
        granularity_value.store(g, std::memory_order_relaxed);
    }
    return g;
}

// Affects only views made afterwards, since each view records its own view_offset when it is
// built.
void set_mapping_granularity(int64_t granularity) {
    int64_t page = page_size();
    if (granularity == 0) granularity = page;
    // mmap offsets must be page-aligned.
    if (granularity < 0 || granularity % page != 0)
        throw std::invalid_argument("mapping granularity must be a multiple of the page size");
    granularity_value.store(granularity, std::memory_order_relaxed);
}

PMemoryMappedFile::PMemoryMappedFile(int fd, int64_t size_, int32_t mode_)
    : size(size_ < 0 ? 0 : size_), mode(mode_), handle(-1) {
    create_mapping(fd);
}

PMemoryMappedFile::~PMemoryMappedFile() {
    close_mapping();
}

// The checks and the duplication come before any member changes, so a throw leaves the previous
// handle and extent_ in place; out of the constructor, it leaves no descriptor to close.
void PMemoryMappedFile::create_mapping(int fd) {
    int source = fd >= 0 || handle < 0 ? fd : handle;
    int flags = source >= 0 ? fcntl(source, F_GETFL) : -1;
    if (flags == -1) throw_bad_handle();
    int access = flags & O_ACCMODE;
    // mmap would only refuse this at the first view; the caller learns it
    // from the call that asked for the wrong access.
    if (access == O_WRONLY || (writable() && access == O_RDONLY)) throw system_error(EACCES);

    struct stat st;
    if (fstat(source, &st) != 0) throw system_error();
    int64_t extent = size > 0 ? size : static_cast<int64_t>(st.st_size);
    if (extent == 0) throw system_error(EINVAL);
    if (extent > st.st_size) {
        // Pages past the end of a file cannot be touched: a read-only
        // mapping must fit, a read-write one grows the file.
        if (!writable()) throw system_error(EINVAL);
        if (ftruncate(source, static_cast<off_t>(extent)) != 0) throw system_error();
    }
    int h = source == handle ? handle : fcntl(source, F_DUPFD_CLOEXEC, 0);
    if (h < 0) throw system_error();
    // The old descriptor goes only once its replacement exists. When the stored handle was the
    // source, h equals it and stays open.
    if (handle >= 0 && handle != h) ::close(handle);
    handle = h;
    extent_ = extent;
}

// Views already mapped stay usable, because mmap does not need the descriptor afterwards; new
// views fail with EBADF.
void PMemoryMappedFile::close_mapping() noexcept {
    if (handle >= 0) ::close(handle);
    handle = -1;
}

PMemMapping::_mapping_t::_mapping_t(const PMemoryMappedFileP& f, int64_t from, int64_t to, int32_t mode)
    : file(f), view_offset(0), view_length(0), view_base(nullptr), mapped_length(0) {
    if (!file || file->handle < 0) throw system_error(EBADF);
    const int64_t extent = file->extent();
    const int64_t g = mapping_granularity();
    if (from < 0 || from > extent) throw_margins();
    view_offset = from / g * g;
    // Catches a start at the very end of an aligned extent: 131072 of 131072 at granularity 65536
    // would leave zero bytes, which mmap rejects. With extent 200000, from 200000 rounds to 196608
    // and still maps 3392 bytes.
    if (view_offset >= extent) throw_margins();
    if (from < to) {
        if (to > extent) throw_margins();
        view_length = to - view_offset;
    }
    mapped_length = static_cast<size_t>(view_length ? view_length : extent - view_offset);
    bool write = (mode & 3) != 0;
    if (write && !file->writable()) throw system_error(EACCES);
    void* p = mmap(nullptr, mapped_length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, file->handle,
                   static_cast<off_t>(view_offset));
    if (p == MAP_FAILED) throw system_error();
    view_base = static_cast<unsigned char*>(p);
}

PMemMapping::_mapping_t::~_mapping_t() {
    munmap(view_base, mapped_length);
}

PMemMapping::PMemMapping(const PMemoryMappedFileP& file, int32_t mode) : PMemMapping(file, 0, 0, mode) {}

PMemMapping::PMemMapping(const PMemoryMappedFileP& file, int64_t offset, int64_t size, int32_t mode) {
    // Compares with the maximum minus offset because offset + size could itself overflow.
    if (offset < 0 || size < 0 || size > std::numeric_limits<int64_t>::max() - offset) throw_margins();
    view_ = new _mapping_t(file, offset, offset + size, mode);
    // Offset 70000 at granularity 65536 gives a skip of 4464; the 14464 bytes mapped for size
    // 10000 then leave size_ at 10000.
    size_t skip = static_cast<size_t>(offset - view_->view_offset);
    data_ = view_->view_base + skip;
    size_ = view_->mapped_length - skip;
}

} // namespace vorn
