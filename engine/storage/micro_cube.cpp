/*
 * Turns the working files of a MicroStorage into the columns of an in-memory cube. The constructor
 * sizes the matrices from the headers, splits each braid word into one index per dimension with
 * the divisors and moduli of a Barber, then inflates the byte planes of each fact and interleaves
 * them into doubles. The storage must have been read to its end first, since its files are mapped
 * as they stand.
 */
#include "engine/storage/micro_cube.h"

#include <cstring>
#include <memory>

#include "common/format.h"
#include "common/memory_mapped_file.h"
#include "engine/core/barber.h"
#include "engine/core/dim_data.h"
#include "engine/storage/cube_file_format.h"
#include "engine/storage/storage_error.h"

namespace PXOLAP {

namespace {

using namespace cube_file;

constexpr int32_t map_read_only = 0;

[[noreturn]] void fact_cut_short(uint32_t f) {
    throw storage_error(
        err_unexpected_end,
        vorn::format_to_string("Error inflating fact #%u: unexpected end of file", unsigned(f)));
}

} // namespace

MicroCube::MicroCube(MicroStorage& storage)
    // Built without the default layout of the sized constructor: the cube
    // takes the storage's record type, and every unnamed type costs one of
    // the process's limited supply of type ids.
    : HyperCube(storage.info->records()) {
    timer.reset();
    timer.start();
    const MicroStorageInfo& info = *storage.info;
    const uint32_t recs = info.records();
    const uint32_t dims = info.dims();

    index_matrix.columns.reserve(dims);
    index_matrix.column_ptrs.reserve(dims);
    for (uint32_t d = 0; d < dims; ++d) index_matrix.append_column();
    fact_matrix.columns.reserve(info.facts());
    fact_matrix.column_ptrs.reserve(info.facts());
    for (uint32_t f = 0; f < info.facts(); ++f) fact_matrix.append_column();
    fact_names.resize(info.facts());
    real_dim_count = dims;
    record_type = info.record_type;
    value_counts.assign(info.value_counts.begin(), info.value_counts.end());
    dimension_data.resize(dims);
    // Dimension data is tied to a cube, so each entry is cloned for this one instead of being left
    // attached to the storage's info.
    for (uint32_t d = 0; d < dims; ++d) dimension_data[d] = info.dimension_data[d]->clone(this);

    const std::vector<int32_t> lengths(storage.braid_lengths.begin(), storage.braid_lengths.end());
    const Barber barber(value_counts, info.storage_order, lengths);
    {
        vorn::PMemoryMappedFileP file(
            new vorn::PMemoryMappedFile(storage.working_file.fd(), 0, map_read_only));
        const vorn::PMemMapping view(file, map_read_only);
        for (uint32_t d = 0; d < dims; ++d) {
            // Braid columns follow one another in a single file: with 4 records, braid 1 starts at
            // byte 16.
            const unsigned char* words =
                view.data() + uint64_t(barber.braid_of(int(d))) * recs * braid_word_size;
            const auto [divisor, modulus] = barber.divisor_modulus(int(d));
            int32_t* column = index_matrix.column(d);
            // The modulus removes what is packed above this dimension, the divisor what is packed
            // below. With divisor 3 and modulus 12 the word 7 gives index 2; with divisor 1 and
            // modulus 3 it gives 1.
            for (uint32_t r = 0; r < recs; ++r)
                column[r] = int32_t((load_le32(words + size_t(r) * braid_word_size) % modulus) / divisor);
        }
    }

    std::unique_ptr<unsigned char[]> plane(new unsigned char[recs]);
    for (uint32_t f = 0; f < info.facts(); ++f) {
        fact_names[f] =
            info.fact_headers[f].text(StorageDimensionHeader::name_at, StorageDimensionHeader::name_size);
        const MicroStorage::fact_data_t& fact = *storage.fact_data[f];
        if (fact.stored == 0) fact_cut_short(f);
        vorn::PMemoryMappedFileP file(new vorn::PMemoryMappedFile(fact.file.fd(), 0, map_read_only));
        const vorn::PMemMapping view(file, map_read_only);
        auto* column = reinterpret_cast<unsigned char*>(fact_matrix.column(f));
        for (int p = 0; p < fact_planes; ++p) {
            // Offsets follow the sizes stated in the file, stored counts the bytes that arrived.
            // With offsets 100 and 150 but 120 stored, the range becomes 100 to 120 and stays
            // inside the mapping.
            const uint64_t from = std::min(fact.offsets[p], fact.stored);
            const uint64_t to = std::min(fact.offsets[p + 1], fact.stored);
            unsigned char* next = plane.get();
            GzipMemberInflater inflater(recs, [&](const unsigned char* data, size_t n) {
                std::memcpy(next, data, n);
                next += n;
            });
            inflater.feed(view.data() + from, size_t(to - from));
            if (inflater.produced() < recs || !inflater.finished()) fact_cut_short(f);
            const size_t byte = native_byte_of_plane(p);
            // Each plane supplies one byte of every double: for byte 3, record 2 is written at
            // offset 2 * 8 + 3 = 19.
            for (uint32_t r = 0; r < recs; ++r) column[size_t(r) * sizeof(double) + byte] = plane[r];
        }
    }

    timer.stop();
    build_time = timer.accumulated;
    load_time = build_time;
}

} // namespace PXOLAP
