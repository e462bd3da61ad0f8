// Test helpers: cubes built column by column, writing and reading cube files
// in memory, the offsets of a file's blocks, comparisons of whole cubes, and
// a scope that gives the working files a directory of their own.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/raw_stream.h"
#include "engine/core/dim_data.h"
#include "engine/core/engine_test_util.h"
#include "engine/core/hypercube.h"
#include "engine/storage/cube_file_format.h"
#include "engine/storage/micro_cube.h"
#include "engine/storage/micro_storage.h"
#include "engine/storage/micro_writer.h"
#include "recordtypes/type_engine.h"

namespace PXOLAP::testing {

// A cube assembled from explicit columns: each dimension gets its field,
// its values (value i at index i) and every record's value index.
class CubeBuilder {
public:
    explicit CubeBuilder(uint32_t records) : records_(records) { osk::require_type_engine(); }

    // Values are packed back to back, so value i lies at i * sizeof(T). An empty list skips the
    // copy, since data() of an empty vector may be null.
    template <class T>
    CubeBuilder& scalar(const char* name, osk::scalar_id id, std::vector<T> values,
                        std::vector<int32_t> index) {
        DataArray a;
        a.elem_size = int32_t(sizeof(T));
        a.count = int32_t(values.size());
        a.byte_size = int32_t(values.size() * sizeof(T));
        a.buffer = vorn::PBuffer(a.byte_size);
        if (!values.empty()) std::memcpy(a.buffer.data(), values.data(), size_t(a.byte_size));
        return add(Item(id, 0, 0, name), a, std::move(index));
    }
    // An inline text field of `width` characters; each value is copied
    // whole into its zeroed slot (at most width characters).
    CubeBuilder& fixed(const char* name, int32_t width, const std::vector<std::string>& values,
                       std::vector<int32_t> index) {
        DataArray a;
        a.elem_size = width;
        a.count = int32_t(values.size());
        a.byte_size = int32_t(values.size()) * width;
        // The padding depends on the new buffer being zero. A value that fills its width has no
        // NUL: with width 3, "abc" takes the whole slot.
        a.buffer = vorn::PBuffer(a.byte_size);
        for (size_t i = 0; i < values.size(); ++i)
            std::memcpy(a.buffer.data() + i * size_t(width), values[i].data(),
                        std::min(values[i].size(), size_t(width)));
        return add(Item(osk::st_char, width, 0, name), a, std::move(index));
    }
    // One buffer holds a table of char pointers and, behind it, the NUL-terminated texts they
    // point to. byte_size covers the table alone, while the buffer itself is larger by text_bytes.
    CubeBuilder& texts(const char* name, const std::vector<std::string>& values, std::vector<int32_t> index) {
        size_t text_bytes = 0;
        for (const auto& v : values) text_bytes += v.size() + 1;
        // Rounds the table up to a multiple of 16: three 8-byte pointers take 24 bytes, and (24 +
        // 15) / 16 * 16 gives 32.
        const size_t table = (values.size() * sizeof(char*) + 15) / 16 * 16;
        DataArray a;
        a.elem_size = int32_t(sizeof(char*));
        a.count = int32_t(values.size());
        a.byte_size = int32_t(table);
        a.buffer = vorn::PBuffer(int32_t(table + text_bytes));
        char* text = reinterpret_cast<char*>(a.buffer.data() + table);
        for (size_t i = 0; i < values.size(); ++i) {
            // The slot gets the absolute address of the text, so the table stays usable only while
            // this buffer remains in place.
            std::memcpy(a.buffer.data() + i * sizeof(char*), &text, sizeof text);
            std::memcpy(text, values[i].c_str(), values[i].size() + 1);
            text += values[i].size() + 1;
        }
        return add(Item(osk::st_string_ptr, 0, 0, name), a, std::move(index));
    }
    CubeBuilder& fact(const char* name, std::vector<double> values) {
        facts_.push_back({name, std::move(values)});
        return *this;
    }

    // Dimension and fact numbers follow the order of the builder calls, and the same d ties
    // together field, values, value count and index column. Each index and fact list must have
    // exactly records_ entries, since the copy follows the list's own length.
    HyperCubeP build() const {
        HyperCubeP cube(new HyperCube(records_, int32_t(dims_.size()), int32_t(facts_.size())));
        osk::SLayout layout;
        for (const auto& d : dims_) layout.push_back(d.item);
        cube->record_type = osk::SType(nullptr, layout);
        cube->dimension_data.resize(dims_.size());
        for (size_t d = 0; d < dims_.size(); ++d) {
            cube->dimension_data[d] = new ArrayDimData(cube.get(), int32_t(d), dims_[d].values);
            cube->value_counts[d] = dims_[d].values.count;
            EXPECT_EQ(dims_[d].index.size(), records_);
            std::copy(dims_[d].index.begin(), dims_[d].index.end(), cube->index_matrix.column(uint32_t(d)));
        }
        for (size_t f = 0; f < facts_.size(); ++f) {
            cube->fact_names[f] = facts_[f].first;
            EXPECT_EQ(facts_[f].second.size(), records_);
            std::copy(facts_[f].second.begin(), facts_[f].second.end(),
                      cube->fact_matrix.column(uint32_t(f)));
        }
        return cube;
    }

private:
    struct Dim {
        Item item;
        DataArray values;
        std::vector<int32_t> index;
    };
    CubeBuilder& add(Item item, const DataArray& values, std::vector<int32_t> index) {
        dims_.push_back({std::move(item), values, std::move(index)});
        return *this;
    }

    uint32_t records_;
    std::vector<Dim> dims_;
    std::vector<std::pair<std::string, std::vector<double>>> facts_;
};

// Metadata that is written as given and read back as it arrives.
struct TextAttrs : MicroAttrWriter, MicroAttrReader {
    explicit TextAttrs(std::string text = {}) : text(std::move(text)) {}
    vorn::raw_ostream& write(vorn::raw_ostream& out) override { return out.write(text.data(), text.size()); }
    vorn::raw_istream& read(vorn::raw_istream& in, uint32_t length) override {
        this->length = length;
        // The buffer is sized for the full length and then cut to what arrived, so a short stream
        // shows up as a got shorter than length.
        got.assign(length, '\0');
        in.read(got.data(), length);
        got.resize(in.gcount());
        return in;
    }
    std::string text;
    std::string got;
    // Keeps this value until read() is called, which tells metadata that was never offered from
    // metadata of length 0.
    uint32_t length = 0xFFFFFFFF;
};

inline std::string write_cube(HyperCube& cube, MicroAttrWriter* attrs = nullptr,
                              uint32_t mode = cube_file::default_storage_mode) {
    std::ostringstream out(std::ios::out | std::ios::binary);
    vorn::raw_basic_ostream<char> raw(&out);
    MicroWriter(cube, mode).write(raw, attrs);
    return out.str();
}

// Both streams end with this function, so the returned storage has to have taken all it needs in
// its constructor.
inline MicroStorageP read_storage(const std::string& bytes, MicroAttrReader* attrs = nullptr) {
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    vorn::raw_basic_istream<char> raw(&in);
    return MicroStorageP(new MicroStorage(raw, attrs));
}

inline HyperCubeP read_cube(const std::string& bytes, MicroAttrReader* attrs = nullptr) {
    const MicroStorageP storage = read_storage(bytes, attrs);
    return HyperCubeP(new MicroCube(*storage));
}

// Where the blocks of a well-formed file start.
struct FileMap {
    // Offsets from the start of the file. meta is 4 because the file signature takes the first
    // four bytes; mode and block stay 0 when the file lacks them, an offset no real block can
    // have.
    size_t meta = 4, mode = 0, block = 0, cube_signature = 0, cube = 0;
    std::vector<size_t> dims, facts, values, braids, planes;
    size_t end = 0;
};

inline uint32_t u32_at(const std::string& b, size_t at) {
    return load_le32(reinterpret_cast<const unsigned char*>(b.data() + at));
}
inline void put_u32(std::string& b, size_t at, uint32_t v) {
    store_le32(reinterpret_cast<unsigned char*>(b.data() + at), v);
}

// Walks the file once with at as the running offset, taking each step from the lengths stored in
// the bytes. Those lengths are used as they stand, so b must be a well-formed file.
inline FileMap map_file(const std::string& b) {
    FileMap m;
    size_t at = m.meta + u32_at(b, m.meta);
    const uint32_t attrsize = u32_at(b, m.meta + StorageMetaHeader::attrsize_at);
    if (attrsize) {
        // The second version byte decides whether a mode header stands before the metadata block.
        if (b[m.meta + StorageMetaHeader::version_at + 1] == 2) {
            m.mode = at;
            at += u32_at(b, at);
        }
        m.block = at;
        at += attrsize;
    }
    m.cube_signature = at;
    m.cube = at + 4;
    at = m.cube + u32_at(b, m.cube);
    const auto byte = [&](size_t field) { return uint8_t(b[m.cube + field]); };
    // The start is recorded first; the record's own length word then leads to the next one, so
    // headers longer than the minimum need no special case.
    for (int i = 0; i < byte(StorageCubeHeader::dims_at); ++i, at += u32_at(b, at)) m.dims.push_back(at);
    for (int i = 0; i < byte(StorageCubeHeader::facts_at); ++i, at += u32_at(b, at)) m.facts.push_back(at);
    for (size_t i = 0; i < m.dims.size(); ++i) {
        m.values.push_back(at);
        // A values block is a header plus its compressed data: a header of 40 bytes with 100
        // compressed bytes puts the next block 140 bytes further on.
        at += u32_at(b, at) + u32_at(b, at + StorageDimensionValuesHeader::compressed_at);
    }
    // Here the first word does not count the 8 bytes at the front of the block, so a stored 100
    // moves on by 108.
    for (int i = 0; i < byte(StorageCubeHeader::braids_at); ++i, at += 8 + u32_at(b, at))
        m.braids.push_back(at);
    for (size_t i = 0; i < m.facts.size() * 8; ++i, at += 8 + u32_at(b, at)) m.planes.push_back(at);
    m.end = at;
    return m;
}

// One gzip member of the bytes, as zlib writes it.
inline std::string gzip_bytes(const std::string& data) {
    z_stream z{};
    // 31 is the largest window, 15, plus 16, which makes zlib write a gzip wrapper instead of its
    // own.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Room for the whole result, because the single deflate call below with Z_FINISH reaches
    // Z_STREAM_END only if all output fits.
    std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The bytes a gzip member inflates to.
inline std::string gunzip_bytes(const std::string& member) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 31), Z_OK);
    std::string out;
    char buf[4096];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    z.avail_in = uInt(member.size());
    int rc;
    // Z_OK means that more may follow. Truncated input ends the loop as well: once inflate can
    // make no progress it returns Z_BUF_ERROR, and the expectation below fails.
    do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (rc == Z_OK);
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// Points TMPDIR at a fresh directory for its lifetime and tells whether
// anything was left in it, or a descriptor left open.
class TempDirScope {
public:
    TempDirScope() {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        // The old value is copied before setenv, which may invalidate the pointer from getenv.
        if (had_) old_ = old;
        // temp_directory_path reads TMPDIR itself, so the new directory is created under the old
        // setting; mkdtemp then replaces the six X in place.
        std::string tmpl = (std::filesystem::temp_directory_path() / "storage_test_XXXXXX").string();
        dir_ = mkdtemp(tmpl.data());
        setenv("TMPDIR", dir_.c_str(), 1);
        fds_ = open_descriptors();
    }
    ~TempDirScope() {
        if (had_)
            setenv("TMPDIR", old_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        std::filesystem::remove_all(dir_);
    }
    TempDirScope(const TempDirScope&) = delete;
    TempDirScope& operator=(const TempDirScope&) = delete;

    // Nothing left in the directory and no more descriptors open than at
    // the start.
    bool clean() const { return std::filesystem::is_empty(dir_) && open_descriptors() == fds_; }
    const std::string& dir() const { return dir_; }

    // Counts directory entries, including "." and ".." and the descriptor that opendir itself
    // holds. These occur in each call, so the number serves only for comparison. If the directory
    // cannot be opened the result is 0.
    static int open_descriptors() {
        int n = 0;
        if (DIR* d = opendir("/proc/self/fd")) {
            while (readdir(d)) ++n;
            closedir(d);
        }
        return n;
    }

private:
    std::string dir_, old_;
    bool had_ = false;
    int fds_ = 0;
};

// Field by field, value by value, record by record; facts bit for bit.
inline void expect_same_cube(HyperCube& expected, HyperCube& got) {
    ASSERT_EQ(got.record_count(), expected.record_count());
    ASSERT_EQ(got.dimension_count(), expected.dimension_count());
    ASSERT_EQ(got.fact_count(), expected.fact_count());
    EXPECT_EQ(got.fact_names, expected.fact_names);
    for (uint32_t d = 0; d < expected.dimension_count(); ++d) {
        SCOPED_TRACE("dimension " + std::to_string(d));
        const osk::SFieldRep& ef = expected.record_type->field(int32_t(d));
        const osk::SFieldRep& gf = got.record_type->field(int32_t(d));
        EXPECT_STREQ(gf.name, ef.name);
        // Type and count must agree first, because the memcmp below reads the expected size from
        // both values.
        ASSERT_EQ(gf.desc->scalar_id(), ef.desc->scalar_id());
        ASSERT_EQ(gf.count(), ef.count());
        ASSERT_EQ(got.value_counts[d], expected.value_counts[d]);
        HyperCube::DimData* ev = expected.dim_data(d);
        HyperCube::DimData* gv = got.dim_data(d);
        for (int32_t i = 0; i < expected.value_counts[d]; ++i) {
            // Text values are pointers and differ between two cubes, so the characters they point
            // to are compared.
            if (ef.desc->scalar_id() == osk::st_string_ptr)
                EXPECT_STREQ(load<const char*>(gv->value(i)), load<const char*>(ev->value(i)))
                    << "value " << i;
            else
                EXPECT_EQ(0, std::memcmp(gv->value(i), ev->value(i), size_t(ef.desc->size() * ef.count())))
                    << "value " << i;
        }
        EXPECT_TRUE(std::equal(expected.index_matrix.column(d),
                               expected.index_matrix.column(d) + expected.record_count(),
                               got.index_matrix.column(d)));
    }
    // Comparing bytes lets a NaN equal itself and tells 0.0 from -0.0.
    for (uint32_t f = 0; f < expected.fact_count(); ++f)
        EXPECT_EQ(0, std::memcmp(got.fact_matrix.column(f), expected.fact_matrix.column(f),
                                 expected.record_count() * sizeof(double)))
            << "fact " << f;
}

} // namespace PXOLAP::testing
