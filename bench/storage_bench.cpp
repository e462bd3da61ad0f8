// Writes a cube of generated records as a cube file in memory, reads it back
// into working storage and builds the engine cube from it, and reports bytes
// and records per second for each step, and the file's size against the
// size of the same records as CSV (the engine's CSV export, ';' separated).
// The cube has the engine benchmark's shape: text dimensions d1..d4 with
// 10, 100, 1,000 and 5,000 values and double facts m1..m3, drawn from a
// seed. The cube read back is compared with the one written (values,
// indexes, fact bits), so a fast wrong answer fails with exit status 1.
//
// Usage: storage_bench [--rows N] [--seed S] [--no-check]

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/cube_csv.h"
#include "engine/core/dim_data.h"
#include "engine/storage/micro_cube.h"
#include "engine/storage/micro_storage.h"
#include "engine/storage/micro_writer.h"
#include "recordtypes/type.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace PXOLAP;

constexpr int dims = 4;
constexpr int facts = 3;
constexpr int32_t cardinality[dims] = {10, 100, 1000, 5000};

// The texts of a dimension in ascending order, as a string_ptr value array.
DataArray text_values(int d) {
    static const char* const stems[dims] = {"region", "city", "product", "customer"};
    std::vector<std::string> texts;
    for (int32_t i = 0; i < cardinality[d]; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%s-%06d", stems[d], int(i));
        texts.emplace_back(text);
    }
    size_t bytes = 0;
    for (const auto& t : texts) bytes += t.size() + 1;
    const size_t table = (texts.size() * sizeof(char*) + 15) / 16 * 16;
    DataArray a;
    a.elem_size = int32_t(sizeof(char*));
    a.count = int32_t(texts.size());
    a.byte_size = int32_t(table);
    a.buffer = vorn::PBuffer(int32_t(table + bytes));
    char* at = reinterpret_cast<char*>(a.buffer.data() + table);
    for (size_t i = 0; i < texts.size(); ++i) {
        std::memcpy(a.buffer.data() + i * sizeof(char*), &at, sizeof at);
        std::memcpy(at, texts[i].c_str(), texts[i].size() + 1);
        at += texts[i].size() + 1;
    }
    return a;
}

HyperCubeP make_cube(const bench::Options& o) {
    bench::Rng rng{o.seed};
    HyperCubeP cube = bench::random_cube(o.rows, cardinality, facts, rng);
    osk::SLayout layout;
    for (int d = 0; d < dims; ++d) layout.emplace_back(osk::st_string_ptr, 0, 0, "d" + std::to_string(d + 1));
    cube->record_type = osk::SType(nullptr, layout);
    cube->dimension_data.resize(dims);
    for (int d = 0; d < dims; ++d)
        cube->dimension_data[size_t(d)] = new ArrayDimData(cube.get(), d, text_values(d));
    for (int f = 0; f < facts; ++f) {
        cube->fact_names[size_t(f)] = "m" + std::to_string(f + 1);
        double* column = cube->fact_matrix.column(uint32_t(f));
        // Multiples of 1/8 below 12,500, as in the engine benchmark.
        for (uint32_t r = 0; r < o.rows; ++r) column[r] = double(rng.next() % 100000) / 8.0;
    }
    return cube;
}

bool same_cube(HyperCube& a, HyperCube& b) {
    if (a.record_count() != b.record_count() || a.dimension_count() != b.dimension_count() ||
        a.fact_count() != b.fact_count() || a.fact_names != b.fact_names)
        return false;
    const size_t n = a.record_count();
    for (uint32_t d = 0; d < a.dimension_count(); ++d) {
        if (a.value_counts[d] != b.value_counts[d]) return false;
        for (int32_t i = 0; i < a.value_counts[d]; ++i) {
            const char *x, *y;
            std::memcpy(&x, a.dim_data(d)->value(i), sizeof x);
            std::memcpy(&y, b.dim_data(d)->value(i), sizeof y);
            if (std::strcmp(x, y) != 0) return false;
        }
        if (std::memcmp(a.index_matrix.column(d), b.index_matrix.column(d), n * sizeof(int32_t)) != 0)
            return false;
    }
    for (uint32_t f = 0; f < a.fact_count(); ++f)
        if (std::memcmp(a.fact_matrix.column(f), b.fact_matrix.column(f), n * sizeof(double)) != 0)
            return false;
    return true;
}

void report(const char* step, double seconds, size_t bytes, uint32_t rows) {
    std::printf("%-10s %8.3f s  %8.1f MB/s  %6.2f M records/s\n", step, seconds,
                double(bytes) / seconds / 1e6, rows / seconds / 1e6);
}

} // namespace

int main(int argc, char** argv) {
    bench::Options o;
    o.rows = 1000000;
    if (!bench::parse_options(argc, argv, o) || o.rows == 0) return 2;
    osk::require_type_engine();
    HyperCubeP cube = make_cube(o);
    std::printf("rows %u, seed %" PRIu64 ", dimensions d1..d4 with %d/%d/%d/%d text values, facts m1..m3\n",
                o.rows, o.seed, cardinality[0], cardinality[1], cardinality[2], cardinality[3]);

    double start = bench::now();
    std::ostringstream out(std::ios::out | std::ios::binary);
    {
        vorn::raw_basic_ostream<char> raw(&out);
        MicroWriter(*cube).write(raw, nullptr);
    }
    const std::string file = out.str();
    const double write_seconds = bench::now() - start;

    start = bench::now();
    std::istringstream in(file, std::ios::in | std::ios::binary);
    vorn::raw_basic_istream<char> raw(&in);
    MicroStorageP storage(new MicroStorage(raw, nullptr));
    const double read_seconds = bench::now() - start;
    start = bench::now();
    HyperCubeP back(new MicroCube(*storage));
    const double build_seconds = bench::now() - start;
    storage = nullptr;

    std::ostringstream csv;
    export_cube_csv(*cube, csv, ';');
    const size_t csv_size = csv.str().size();

    report("write", write_seconds, file.size(), o.rows);
    report("read", read_seconds, file.size(), o.rows);
    report("micro cube", build_seconds, file.size(), o.rows);
    std::printf("file %zu bytes (%.2f bytes/record), CSV %zu bytes: %.1f%% of the CSV; peak RSS %ld MiB\n",
                file.size(), double(file.size()) / o.rows, csv_size,
                100.0 * double(file.size()) / double(csv_size), bench::peak_rss_mib());
    if (o.check) {
        const bool ok = same_cube(*cube, *back);
        std::printf(ok ? "check ok\n" : "CHECK FAILED: the cube read back differs\n");
        if (!ok) return 1;
    }
    return 0;
}
