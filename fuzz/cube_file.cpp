// The cube file reader over arbitrary bytes: read the storage (handing the
// metadata block to a reader that drains it) and build the cube. A file that
// reads is written again and must read back to the same cube.
#include "fuzz/fuzz_target.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "common/raw_stream.h"
#include "engine/core/olap_error.h"
#include "engine/storage/micro_cube.h"
#include "engine/storage/micro_storage.h"
#include "engine/storage/micro_writer.h"
#include "recordtypes/osk_error.h"

namespace {

using namespace PXOLAP;

struct DrainingReader : MicroAttrReader {
    vorn::raw_istream& read(vorn::raw_istream& in, uint32_t) override {
        char buf[4096];
        do in.read(buf, sizeof buf);
        while (in.good());
        return in;
    }
};

// A fuzzer's memory is small: files that would inflate beyond this are
// refused, as a caller with a budget refuses them.
MicroStorageLimits fuzz_limits() {
    MicroStorageLimits limits;
    limits.metadata_bytes = 16 << 20;
    limits.inflated_bytes = 64 << 20;
    return limits;
}

HyperCubeP read_cube(const std::string& bytes, MicroAttrReader* attrs) {
    std::istringstream in(bytes, std::ios::in | std::ios::binary);
    vorn::raw_basic_istream<char> raw(&in);
    const MicroStorageP storage(new MicroStorage(raw, attrs, fuzz_limits()));
    return HyperCubeP(new MicroCube(*storage));
}

// Values as text, index columns and fact bits, dimension by dimension.
std::string content(HyperCube& cube) {
    std::string out;
    for (uint32_t d = 0; d < cube.dimension_count(); ++d) {
        const osk::SFieldRep& f = cube.record_type->field(int32_t(d));
        out += std::string(f.name) + ":" + std::to_string(f.desc->scalar_id()) + "[" + std::to_string(f.dim) +
               "]";
        for (int32_t i = 0; i < cube.value_counts[d]; ++i)
            out += f.desc->to_string(cube.dim_data(d)->value(i), f.count()) + ",";
        for (uint32_t r = 0; r < cube.record_count(); ++r)
            out += std::to_string(cube.index_matrix.column(d)[r]) + " ";
    }
    for (uint32_t f = 0; f < cube.fact_count(); ++f) {
        out += cube.fact_names[f] + ":";
        for (uint32_t r = 0; r < cube.record_count(); ++r)
            out += std::to_string(std::bit_cast<uint64_t>(cube.fact_matrix.column(f)[r])) + " ";
    }
    return out;
}

} // namespace

TESSAFORM_FUZZ_TARGET(cube_file) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    DrainingReader attrs;
    HyperCubeP cube;
    try {
        cube = read_cube(bytes, &attrs);
    } catch (const olap_exception&) {
        return 0;
    } catch (const osk::registration_error& e) {
        // Every file that gets as far as its record type takes one of the
        // process's 262,143 unnamed type ids, which are never given back:
        // a long run uses them up. That is the type system's limit, not a
        // fault of the reader.
        if (e.code() == osk::err_typespace_full) return 0;
        throw;
    }
    std::ostringstream out(std::ios::out | std::ios::binary);
    vorn::raw_basic_ostream<char> raw(&out);
    MicroWriter(*cube).write(raw, nullptr);
    HyperCubeP again = read_cube(out.str(), nullptr);
    if (content(*cube) != content(*again)) std::abort();
    return 0;
}
