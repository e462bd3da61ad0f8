// Builds a DataCube from generated rows and reports the throughput (rows
// inserted into the dataset and the cube built from it, generation not
// counted) and the peak memory of the build, once straight and once with group-by
// pre-aggregation in the dataset. The rows have four text dimensions d1..d4
// (10, 100, 1,000 and 5,000 distinct values) and three double facts m1..m3
// (summed); they are generated from a seed, so every run, and the CSV
// written with --csv for timing another engine, sees the same data.
//
// The cube is checked against a plain reference (record count, distinct
// counts, every record's fact sums), so a fast wrong answer fails: the
// program then exits with status 1.
//
// Usage: engine_bench [--rows N] [--seed S] [--repeat R] [--csv FILE] [--no-check]
//                     [--mode plain|aggregated|both] [--values A,B,C,D]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cube_rows.h"
#include "common/timers.h"
#include "engine/core/data_cube.h"
#include "engine/core/dataset.h"
#include "recordtypes/type.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace PXOLAP;
using bench::Rng;

using bench::rows::cardinality;
using bench::rows::dims;
using bench::rows::facts;
using bench::rows::RowData;
using bench::rows::RowGenerator;
using bench::rows::Source;

// Mixed-radix number with d1 as the most significant digit, so equal keys mean equal indices while
// each index stays below its cardinality. With 10/100/1000/5000 values, indices 3, 7, 20, 400 give
// 3, then 307, then 307020, then 1535100400; keys of that size need 64 bits.
uint64_t composite_key(const RowData& row) {
    uint64_t key = 0;
    for (int d = 0; d < dims; ++d) key = key * cardinality[d] + row.index[d];
    return key;
}

// The field is passed with its colon, as in "VmRSS:", and must start the line. The number after it
// is read up to the unit; -1 means the file could not be read or has no such field.
long rss_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// Lets VmHWM restart from the current resident size (Linux 4.0 and later).
bool reset_peak_rss() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    // The text is buffered, so a refused write may only show up when the file is closed. Closing
    // comes first in the condition so that it also happens after a failed fputs.
    return std::fclose(f) == 0 && ok;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Options {
    uint32_t rows = 1000000;
    uint64_t seed = 42;
    int repeat = 3; // the first build of a process pays for fresh memory; later ones reuse it
    bool check = true;
    bool plain = true;
    bool aggregated = true;
    std::string csv;
};

struct Result {
    double insert_seconds = 0, cube_seconds = 0, cpu_seconds = 0;
    // In KiB above the resident size at the start of the run; -1 when the peak could not be reset
    // and is therefore unknown.
    long peak_kib = -1;
    long page_faults = 0;
    uint32_t records = 0;
    // Stays true when the run is not checked, so an unchecked run never fails the program.
    bool ok = true;
};

// The reference: per group (composite key) the fact sums in row order,
// and per dimension the distinct indices seen.
struct Reference {
    std::vector<std::pair<uint64_t, std::array<double, facts + 1>>> groups; // sorted by key; last: row count
    uint32_t distinct[dims] = {};
};

// Regenerates the rows from the seed, sorts pairs of key and row number, and folds each stretch of
// equal keys into one group. The groups come out sorted by key, which the binary search in
// check_cube needs.
Reference make_reference(const Options& o) {
    Reference ref;
    std::vector<std::pair<uint64_t, uint32_t>> keys(o.rows);
    std::vector<RowData> rows(o.rows);
    RowGenerator gen(o.seed);
    std::vector<std::vector<bool>> seen(dims);
    for (int d = 0; d < dims; ++d) seen[d].assign(cardinality[d], false);
    for (uint32_t i = 0; i < o.rows; ++i) {
        gen.next(rows[i]);
        keys[i] = {composite_key(rows[i]), i};
        for (int d = 0; d < dims; ++d) seen[d][rows[i].index[d]] = true;
    }
    for (int d = 0; d < dims; ++d)
        ref.distinct[d] = uint32_t(std::count(seen[d].begin(), seen[d].end(), true));
    std::sort(keys.begin(), keys.end()); // by key, then row number: the order the dataset merges in
    for (const auto& [key, i] : keys) {
        // Equal keys are adjacent after the sort, so a new group starts exactly where the key
        // changes. Keys 5, 5, 9 give two groups with row counts 2 and 1; the empty braces start
        // the sums at zero.
        if (ref.groups.empty() || ref.groups.back().first != key) ref.groups.push_back({key, {}});
        auto& sums = ref.groups.back().second;
        // Floating-point sums depend on the order of addition, and check_cube compares them
        // exactly, so the rows of a group have to be added in row order.
        for (int f = 0; f < facts; ++f) sums[size_t(f)] = rows[i].m[f] + sums[size_t(f)];
        sums[facts] += 1;
    }
    return ref;
}

// Works in three stages: sizes and shape, then the values of each dimension, then each record.
// Each stage indexes with what the one before has confirmed, hence the early returns between them.
bool check_cube(const Options& o, const Source& s, const HyperCube& cube, bool aggregated,
                const Reference& ref) {
    bool ok = true;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
        ok = false;
    };
    // Plain keeps one record per row; aggregated keeps one per distinct combination of the four
    // dimension values.
    const size_t expected_records = aggregated ? ref.groups.size() : o.rows;
    if (cube.record_count() != expected_records)
        fail("record count " + std::to_string(cube.record_count()) + ", expected " +
             std::to_string(expected_records));
    if (cube.dimension_count() != dims || cube.fact_count() != facts + 1) fail("cube shape");
    if (!ok) return false;
    // Text value index -> generated index, per dimension.
    std::vector<std::vector<uint32_t>> to_index(dims);
    for (int d = 0; d < dims; ++d) {
        if (uint32_t(cube.value_counts[size_t(d)]) != ref.distinct[d])
            fail("distinct count of d" + std::to_string(d + 1));
        std::unordered_map<std::string, uint32_t> by_text;
        for (uint32_t i = 0; i < cardinality[d]; ++i) by_text[s.texts[d][i]] = i;
        // The cast is there because dim_data is called through a non-const reference; the check
        // itself only reads the values.
        HyperCube::DimData* data = const_cast<HyperCube&>(cube).dim_data(uint32_t(d));
        const char* previous = nullptr;
        for (int32_t v = 0; v < data->count(); ++v) {
            const char* text;
            // The value slot holds a pointer to the text, not the characters. Copying the pointer
            // out avoids assuming that the slot is aligned for it.
            std::memcpy(&text, data->value(v), sizeof text);
            // Equal neighbours fail too, so this also catches a value listed twice.
            if (previous && std::strcmp(previous, text) >= 0)
                fail("values of d" + std::to_string(d + 1) + " not ascending");
            previous = text;
            // Position v of the map receives the generator's index for the cube's value v. The two
            // numberings can differ, since the cube's follows text order and covers only values
            // that occur.
            to_index[size_t(d)].push_back(by_text.at(text));
        }
    }
    if (!ok) return false;
    // Restarted from the same seed, the generator repeats the inserted rows, so in plain mode
    // record r is compared with row r without keeping the rows.
    RowGenerator gen(o.seed);
    RowData row;
    for (uint32_t r = 0; r < cube.record_count() && ok; ++r) {
        RowData got{};
        for (int d = 0; d < dims; ++d)
            got.index[d] = to_index[size_t(d)][size_t(cube.index_matrix.column(uint32_t(d))[r])];
        // Built from generator indices, not the cube's own, so that it is comparable with the
        // reference keys.
        const uint64_t key = composite_key(got);
        std::array<double, facts + 1> expected{};
        if (aggregated) {
            // Finds the first group whose key is not below the wanted one; that group may still
            // have a larger key, so equality is tested next.
            const auto it = std::lower_bound(ref.groups.begin(), ref.groups.end(), key,
                                             [](const auto& g, uint64_t k) { return g.first < k; });
            if (it == ref.groups.end() || it->first != key) {
                fail("record " + std::to_string(r) + " has no group");
                break;
            }
            expected = it->second;
        } else {
            // Has to advance exactly once per record to stay in step with r.
            gen.next(row);
            if (composite_key(row) != key)
                fail("record " + std::to_string(r) + " has other dimension values");
            for (int f = 0; f < facts; ++f) expected[size_t(f)] = row.m[f];
            expected[facts] = 1;
        }
        // The bound is inclusive because the record count sits in the column after the facts: 1
        // for a plain record, the group's row count for an aggregated one.
        for (int f = 0; f <= facts; ++f)
            if (cube.fact_matrix.column(uint32_t(f))[r] != expected[size_t(f)])
                fail("record " + std::to_string(r) + " fact " + std::to_string(f));
    }
    return ok;
}

// Times one build from ready-made records. The clocks, fault counter and peak are all read before
// check_cube runs, so the cost of checking stays out of the figures.
Result run(const Options& o, const Source& s, const std::vector<unsigned char>& records, bool aggregated,
           const Reference* ref) {
    static const std::string fact_fields[] = {"m1", "m2", "m3", ""};
    // The order fixes the cube's fact columns: the three sums first, then the record count, as
    // check_cube expects them.
    static const std::string cube_facts[] = {"m1", "m2", "m3", "$reccount", ""};
    static const GroupAggregatorID sums[] = {group_sum, group_sum, group_sum};
    const auto size = size_t(s.type->record_size());
    osk::StructPtr row(s.type, nullptr);

    Result result;
    // Taken before the build, so the records and the reference already in memory are subtracted
    // from the reported peak.
    const long base_kib = rss_kib("VmRSS:");
    const bool peak_known = reset_peak_rss();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long faults_before = usage.ru_minflt + usage.ru_majflt;
    vorn::PCPUTimer cpu;
    cpu.start();
    const auto start = std::chrono::steady_clock::now();

    DatasetP dataset(aggregated ? new Dataset(s.type, fact_fields, sums) : new Dataset(s.type));
    for (uint32_t i = 0; i < o.rows; ++i) {
        // One row object is moved along the packed records instead of creating one per row. Since
        // size is a size_t, the offset is computed in that type and not in 32 bits.
        row.set_address(const_cast<unsigned char*>(records.data()) + i * size);
        dataset->insert_record(row);
    }
    result.insert_seconds = seconds_since(start);
    const auto cube_start = std::chrono::steady_clock::now();
    HyperCubeP cube(new DataCube(*dataset, cube_facts, nullptr, true));
    // The dataset reference is dropped inside the timed span, so any release of memory this causes
    // counts towards the cube time.
    dataset = nullptr;
    result.cube_seconds = seconds_since(cube_start);
    cpu.stop();
    result.cpu_seconds = cpu.accumulated;
    getrusage(RUSAGE_SELF, &usage);
    result.page_faults = usage.ru_minflt + usage.ru_majflt - faults_before;
    if (peak_known) result.peak_kib = rss_kib("VmHWM:") - base_kib;
    result.records = cube->record_count();
    if (ref) result.ok = check_cube(o, s, *cube, aggregated, *ref);
    return result;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i past the value it returns, so it must be called just once per option. A missing
        // value ends the program with status 2, which keeps usage errors apart from a failed
        // check.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--rows")
            o.rows = uint32_t(std::strtoul(value(), nullptr, 10));
        else if (a == "--seed")
            o.seed = std::strtoull(value(), nullptr, 10);
        else if (a == "--repeat")
            o.repeat = std::max(1, std::atoi(value()));
        else if (a == "--csv")
            o.csv = value();
        else if (a == "--no-check")
            o.check = false;
        else if (a == "--values") {
            // Four counts separated by commas, each 1 to 1,000,000.
            if (!bench::rows::parse_values(value())) {
                std::fprintf(stderr, "--values takes four counts like 10,100,1000,5000\n");
                std::exit(2);
            }
        } else if (a == "--mode") {
            const std::string m = value();
            // Each mode switches off only the other one: "plain" leaves aggregated false,
            // "aggregated" leaves plain false, and "both" keeps the two on.
            o.plain = m != "aggregated";
            o.aggregated = m != "plain";
        } else {
            std::fprintf(stderr,
                         "usage: %s [--rows N] [--seed S] [--repeat R] [--csv FILE] [--no-check] [--mode "
                         "plain|aggregated|both]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    // Also catches text that is not a number, which strtoul turns into 0.
    if (o.rows == 0) {
        std::fprintf(stderr, "--rows must be at least 1\n");
        std::exit(2);
    }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    osk::require_type_engine();
    const Source s(o.seed);
    if (!o.csv.empty()) {
        if (!s.write_csv(o.csv, o.rows, o.seed)) {
            std::fprintf(stderr, "cannot write %s\n", o.csv.c_str());
            return 2;
        }
        std::printf("wrote %u rows to %s\n", o.rows, o.csv.c_str());
    }

    Reference ref;
    if (o.check) ref = make_reference(o);
    std::printf("rows %u, seed %" PRIu64 ", dimensions d1..d4 with %u/%u/%u/%u values, facts m1..m3 (sum)\n",
                o.rows, o.seed, cardinality[0], cardinality[1], cardinality[2], cardinality[3]);
    if (o.check) std::printf("groups %zu\n", ref.groups.size());

    // Made once before the loop, so that all runs insert the same bytes and no generation falls
    // into the timed part.
    const std::vector<unsigned char> records = s.make_records(o.rows, o.seed);
    bool ok = true;
    for (int rep = 0; rep < o.repeat; ++rep) {
        for (bool aggregated : {false, true}) {
            if (!(aggregated ? o.aggregated : o.plain)) continue;
            // Only the first repetition is checked, as later ones build from the same records; the
            // others get a null reference and skip the check.
            const Result r = run(o, s, records, aggregated, o.check && rep == 0 ? &ref : nullptr);
            const double total = r.insert_seconds + r.cube_seconds;
            // The rate uses insert plus cube time: 1,000,000 rows in 0.5 s print as 2.00 M rows/s.
            // The peak is converted from KiB to MiB, with -1 kept for unknown.
            std::printf("%-11s insert %7.3f s  cube %7.3f s  total %7.3f s (cpu %7.3f s)  %6.2f M rows/s  "
                        "peak +%ld MiB  faults %ld  records %u%s\n",
                        aggregated ? "aggregated" : "plain", r.insert_seconds, r.cube_seconds, total,
                        r.cpu_seconds, o.rows / total / 1e6, r.peak_kib < 0 ? -1 : r.peak_kib / 1024,
                        r.page_faults, r.records,
                        o.check && rep == 0 ? (r.ok ? "  check ok" : "  CHECK FAILED") : "");
            // One failed check is remembered to the end, while the remaining runs are still made
            // and printed.
            ok = ok && r.ok;
        }
    }
    return ok ? 0 : 1;
}
