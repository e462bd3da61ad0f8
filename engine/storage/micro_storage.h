// The cube file reader: reads a whole cube file (docs/formats/cube-file.md)
// in one pass and keeps it as working storage, from which MicroCube builds
// the engine cube. Files arrive from anywhere (also by URL): every size,
// count and offset is checked before it is used, no buffer grows beyond what
// the stream actually delivers or a compressed block can inflate to, and a
// damaged file raises a storage error naming the failed check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/raw_stream.h"
#include "common/smart_ptr.h"
#include "engine/core/hypercube.h"
#include "engine/storage/raw_header.h"
#include "engine/storage/temp_file.h"

namespace PXOLAP {

class MicroStorageInfo;

// What the component layer reads from the metadata block.
class MicroAttrReader {
public:
    virtual ~MicroAttrReader() = default;
    // Reads the metadata from in, which holds `length` bytes of it
    // (uncompressed) and ends there; returns in. What it leaves unread is
    // dropped.
    virtual vorn::raw_istream& read(vorn::raw_istream& in, uint32_t length) = 0;
    // Called once the headers are read and before any column is inflated
    // (also when the file has no metadata block): a reader that cannot use
    // the file's design or size throws, and nothing more is read.
    virtual void check_design(const MicroStorageInfo& info) { (void)info; }
};

// Bounds on what reading a file may cost (docs/formats/cube-file.md,
// "Limits"). A file beyond one is refused before the block concerned is
// inflated, with bad_header 0x80003.
struct MicroStorageLimits {
    // Bytes of the metadata block, inflated (the mode header's size).
    uint64_t metadata_bytes = uint64_t(64) << 20;
    // Bytes that the value blocks, braid columns and fact planes inflate
    // to, together.
    uint64_t inflated_bytes = UINT64_MAX;
};

// The headers of a file as read.
struct MicroStorageHeader {
    RawHeader<StorageCubeHeader> cube_header;
    // In file order: dimensions in storage order, facts by number.
    std::vector<RawHeader<StorageDimensionHeader>> dimension_headers;
    std::vector<RawHeader<StorageDimensionHeader>> fact_headers;
    // The largest distinct-value count among the dimensions.
    uint32_t max_values = 0;

    uint32_t records() const noexcept { return cube_header.u32(StorageCubeHeader::recs_at); }
    uint32_t dims() const noexcept { return cube_header.u8(StorageCubeHeader::dims_at); }
    uint32_t facts() const noexcept { return cube_header.u8(StorageCubeHeader::facts_at); }
    uint32_t braids() const noexcept { return cube_header.u8(StorageCubeHeader::braids_at); }
};

// The headers together with a descriptor cube: the file's record type (field
// d = dimension d), value counts, fact names and a data object per
// dimension number holding its values. The descriptor has no columns, so
// its dimension_count() is 0: use dims().
class MicroStorageInfo : public MicroStorageHeader, public HyperCube {
public:
    explicit MicroStorageInfo(MicroStorageHeader&& header);

    // Entry i: the dimension number of the i-th dimension header.
    std::vector<int32_t> storage_order;
};

class MicroStorage : public vorn::PRefCounted {
public:
    // One fact's eight gzip members, back to back in a working file.
    struct fact_data_t {
        PTempFile file;
        // Plane p was declared to span [offsets[p], offsets[p + 1]).
        uint64_t offsets[9] = {};
        // Bytes actually in the file: less than offsets[8] when the stream
        // ended inside the last plane.
        uint64_t stored = 0;
    };

    // Reads the whole file from in; on return in stands after the last
    // fact plane block. attrs may be null (the metadata block is skipped).
    // Throws (codes and texts in docs/formats/cube-file.md):
    // - storage_error 0x80001 / 0x80002 for a wrong file / cube signature,
    //   0x80004 for a read error, 0x80006 when the stream ends early,
    //   0x80007 when a block inflates to another size than its header says;
    // - bad_header 0x80003 for every header field outside its range;
    // - storage_zlib_error for corrupt compressed data;
    // - bad_header 0x80003 for a file beyond a limit;
    // - vorn::temporary_error when a working file cannot be made or
    //   written, vorn::posix_error / vorn::system_error when it cannot be
    //   mapped; whatever attrs throws, unchanged.
    // Working files made so far are gone when it throws.
    MicroStorage(vorn::raw_istream& in, MicroAttrReader* attrs, const MicroStorageLimits& limits = {});
    ~MicroStorage() override;

    // Holds braids() x records() braid words, braid 0 first.
    PTempFile working_file;
    vorn::PTDirectSmartPtr<MicroStorageInfo> info;
    // Dimensions per braid, from the braid column headers.
    std::vector<uint32_t> braid_lengths;
    std::vector<std::unique_ptr<fact_data_t>> fact_data;

private:
    void read_metadata(vorn::raw_istream& in, MicroAttrReader* attrs);
    void check_budget(uint64_t more, const char* what);
    void read_info(vorn::raw_istream& in);
    void read_values(vorn::raw_istream& in);
    void read_braids(vorn::raw_istream& in);
    void read_facts(vorn::raw_istream& in);

    MicroStorageLimits limits_;
    uint64_t inflated_ = 0;
};

using MicroStorageP = vorn::PTDirectSmartPtr<MicroStorage>;

} // namespace PXOLAP
