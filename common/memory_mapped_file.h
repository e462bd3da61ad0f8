// Memory mappings of files: the mapping of a whole file and mapped views of
// byte ranges of it. A view holds a reference to its file mapping, so the
// mapping goes only after its last view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/refcount.h"
#include "common/smart_ptr.h"

namespace vorn {

// View offsets are multiples of this granularity: the page size, read once.
int64_t mapping_granularity();
// For tests: a different granularity, a positive multiple of the page size
// (0 goes back to the page size). Throws std::invalid_argument otherwise.
void set_mapping_granularity(int64_t granularity);

class PMemoryMappedFile : public PTRefCountImp<PInterlockedCounter> {
public:
    // Maps the open file fd (see create_mapping). size: the extent of the
    // mapping in bytes, 0 or negative for the current size of the file.
    // mode: read-write when either of its two low bits is set (the file is
    // then grown to size when shorter), otherwise read-only.
    PMemoryMappedFile(int fd, int64_t size, int32_t mode);
    ~PMemoryMappedFile() override;

    // Uses fd when fd >= 0 or no handle is stored, else the stored handle.
    // The mapping keeps its own descriptor: the caller may close fd.
    // Throws std::runtime_error "Attempt to open memory mapping on a bad
    // file handle" when there is no open file, vorn::system_error when the
    // system refuses (a read-write mapping of a read-only descriptor, a
    // read-only mapping larger than the file, an empty mapping).
    void create_mapping(int fd);
    void close_mapping() noexcept;

    bool writable() const noexcept { return (mode & 3) != 0; }
    // The mapped extent in bytes, fixed by create_mapping.
    int64_t extent() const noexcept { return extent_; }

    int64_t size;
    int32_t mode;
    // The descriptor that the views map, or -1.
    int handle;

private:
    int64_t extent_ = 0;
};

using PMemoryMappedFileP = PTDirectSmartPtr<PMemoryMappedFile>;

// A mapped range of a file mapping, shared by copies.
class PMemMapping {
public:
    class _mapping_t : public PTRefCountImp<PInterlockedCounter> {
    public:
        // Maps [from, to) of the file, starting at from rounded down to the
        // granularity; with to <= from, up to the end of the mapping. mode:
        // read-write when either low bit is set. Throws std::out_of_range
        // "The mapping margins is out of range" for a range outside the
        // mapping, vorn::system_error when the system refuses.
        _mapping_t(const PMemoryMappedFileP& file, int64_t from, int64_t to, int32_t mode);
        ~_mapping_t() override;
        _mapping_t(const _mapping_t&) = delete;
        _mapping_t& operator=(const _mapping_t&) = delete;

        PMemoryMappedFileP file;
        int64_t view_offset;
        // As asked: 0 means to the end of the mapping.
        int64_t view_length;
        unsigned char* view_base;
        // Bytes actually mapped.
        size_t mapped_length;
    };

    PMemMapping() = default;
    // The whole file.
    PMemMapping(const PMemoryMappedFileP& file, int32_t mode);
    // size bytes from offset; size 0: up to the end of the mapping.
    PMemMapping(const PMemoryMappedFileP& file, int64_t offset, int64_t size, int32_t mode);

    // The byte at the requested offset; null for an empty object.
    unsigned char* data() const noexcept { return data_; }
    // Bytes from data() to the end of the view.
    size_t size() const noexcept { return size_; }
    const PTDirectSmartPtr<_mapping_t>& mapping() const noexcept { return view_; }

private:
    PTDirectSmartPtr<_mapping_t> view_;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace vorn
