// Times reading facts over many groupings: the engine benchmark's rows are
// built into a DataCube (plain, or pre-aggregated with --mode aggregated;
// not timed), and then, for each of the 16 subsets of the four dimensions,
// one permutation grouped by the subset is made and every group of its
// deepest level is read with its record count and its three sums, one
// FactDescriptor::value call per group and fact, as a view reads its cells.
// The empty subset is the root of the last permutation. This is the work of
// a GROUP BY CUBE over the rows.
//
// Every group of every subset is checked against a plain reference (sums
// and counts per group, taken in row order from the generated rows), so a
// fast wrong answer fails: the program then exits with status 1.
//
// Usage: cube_bench [--rows N] [--seed S] [--repeat R] [--values A,B,C,D]
//                   [--mode plain|aggregated] [--no-check] [--verbose]

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/cube_rows.h"
#include "engine/core/data_cube.h"
#include "engine/core/dataset.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/query/permutation.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace PXOLAP;
using bench::now;
using bench::rows::cardinality;
using bench::rows::dims;
using bench::rows::RowData;
using bench::rows::RowGenerator;
using bench::rows::Source;
using Ints = std::vector<int32_t>;

// The order of these four slots is shared by the reference, the cube's fact list and the
// descriptors registered in main, because check_round compares them slot by slot. Changing one
// means changing all of them.
constexpr int values_per_group = 4; // $reccount, m1, m2, m3
// A subset is a bit mask in which bit d stands for dimension d, so mask 5 (binary 0101) groups by
// dimensions 0 and 2, and mask 0 is the grand total.
constexpr int subsets = 1 << dims;

struct Options {
    uint32_t rows = 1000000;
    uint64_t seed = 42;
    int repeat = 3;
    bool check = true;
    bool aggregated = false;
    bool verbose = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the current option. It captures i by reference and advances it,
        // so the loop goes on after the value instead of reading it as an option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--rows") {
            o.rows = uint32_t(std::strtoul(value(), nullptr, 10));
        } else if (a == "--seed") {
            o.seed = std::strtoull(value(), nullptr, 10);
        } else if (a == "--repeat") {
            // atoi gives 0 for text that is not a number; the lower bound of 1 makes sure that a
            // round runs.
            o.repeat = std::max(1, std::atoi(value()));
        } else if (a == "--values") {
            if (!bench::rows::parse_values(value())) {
                std::fprintf(stderr, "--values takes four counts like 10,100,1000,5000\n");
                std::exit(2);
            }
        } else if (a == "--mode") {
            const std::string m = value();
            if (m != "plain" && m != "aggregated") {
                std::fprintf(stderr, "--mode is plain or aggregated\n");
                std::exit(2);
            }
            o.aggregated = m == "aggregated";
        } else if (a == "--no-check") {
            o.check = false;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--rows N] [--seed S] [--repeat R] [--values A,B,C,D] "
                         "[--mode plain|aggregated] [--no-check] [--verbose]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    // Also catches a --rows value that is not a number, since strtoul returns 0 for it.
    if (o.rows == 0) {
        std::fprintf(stderr, "--rows must be at least 1\n");
        std::exit(2);
    }
    return o;
}

// Returns the number behind a field of /proc/self/status, or -1 when no line starts with it.
// `field` must include the colon: for "VmRSS:" n is 6, n + 1 steps over the separator as well, and
// atol skips the blanks before the digits and stops at the unit.
long rss_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

// On Linux, writing 5 to clear_refs sets the peak resident size (VmHWM) back to the current one.
// The text is buffered, so a refused write may only show up when fclose flushes it; that is why
// both results count. fclose stands first in the condition so that the file is closed even when
// fputs failed.
bool reset_peak_rss() {
    FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// The dimensions come out in ascending order, the same order in which subset_key weighs them: mask
// 10 (binary 1010) gives {1, 3}.
Ints grouping_of(int mask) {
    Ints g;
    for (int d = 0; d < dims; ++d)
        if (mask & (1 << d)) g.push_back(d);
    return g;
}

// Mixed-radix key of a row's generated indices along the subset's
// dimensions.
uint64_t subset_key(int mask, const uint32_t* index) {
    // Each index lies below its cardinality, so different combinations get different keys. With
    // cardinalities 10, 100, 1000, 5000 and mask 5, indices 3 and 7 in dimensions 0 and 2 give 3 *
    // 1000 + 7 = 3007. Mask 0 gives key 0 for every row, hence one group. The full mask can reach
    // 5,000,000,000 keys here, more than 32 bits hold.
    uint64_t key = 0;
    for (int d = 0; d < dims; ++d)
        if (mask & (1 << d)) key = key * cardinality[d] + index[d];
    return key;
}

// Per subset, per group (sorted by key): count and the three sums, each
// summed in row order.
using Group = std::pair<uint64_t, std::array<double, values_per_group>>;
using Reference = std::array<std::vector<Group>, subsets>;

// Groups by sorting instead of hashing: for each subset the rows are sorted by key and every run
// of equal keys becomes one group. The groups therefore end up in ascending key order, which the
// binary search in check_round depends on.
Reference make_reference(const Options& o) {
    std::vector<RowData> rows(o.rows);
    RowGenerator gen(o.seed);
    for (RowData& r : rows) gen.next(r);
    Reference ref;
    std::vector<std::pair<uint64_t, uint32_t>> keys(o.rows);
    for (int mask = 0; mask < subsets; ++mask) {
        for (uint32_t i = 0; i < o.rows; ++i) keys[i] = {subset_key(mask, rows[i].index), i};
        // The row number is the second part of the pair, so rows with equal keys stay in row order
        // and are summed in that order.
        std::sort(keys.begin(), keys.end());
        std::vector<Group>& groups = ref[size_t(mask)];
        for (const auto& [key, i] : keys) {
            // A key that differs from the last group's starts a new group; the empty braces set
            // its count and sums to zero.
            if (groups.empty() || groups.back().first != key) groups.push_back({key, {}});
            auto& v = groups.back().second;
            v[0] += 1;
            for (int f = 0; f < bench::rows::facts; ++f) v[size_t(f + 1)] = rows[i].m[f] + v[size_t(f + 1)];
        }
    }
    return ref;
}

HyperCubeP build_cube(const Options& o, const Source& s) {
    static const std::string fact_fields[] = {"m1", "m2", "m3", ""};
    static const std::string cube_facts[] = {"$reccount", "m1", "m2", "m3", ""};
    static const GroupAggregatorID sums[] = {group_sum, group_sum, group_sum};
    const std::vector<unsigned char> records = s.make_records(o.rows, o.seed);
    const auto size = size_t(s.type->record_size());
    DatasetP dataset(o.aggregated ? new Dataset(s.type, fact_fields, sums) : new Dataset(s.type));
    osk::StructPtr row(s.type, nullptr);
    for (uint32_t i = 0; i < o.rows; ++i) {
        // One row handle is moved from record to record. `records` stays alive until the function
        // returns, so the address is valid during each insertion.
        row.set_address(const_cast<unsigned char*>(records.data()) + i * size);
        dataset->insert_record(row);
    }
    return HyperCubeP(new DataCube(*dataset, cube_facts, nullptr, true));
}

// What one round read: per subset, the values of every group of its
// deepest level in group order, and the coordinates (by cube dimension) of
// each group, for the check.
struct Round {
    // Group g's value f is at g * values_per_group + f, so the first value of group 2 is at index
    // 8.
    std::array<std::vector<double>, subsets> values;
    // Filled only when run_round is asked to keep coordinates; group g starts at g * dims.
    std::array<std::vector<int32_t>, subsets> coordinates;
    double sort_seconds = 0, read_seconds = 0;
    size_t groups = 0;
    // Growth of the peak over the resident size at the start of the round; -1 when the peak could
    // not be reset.
    long peak_kib = -1;
};

[[gnu::noinline]] void run_round(const Options& o, FactSet* facts, const std::array<FactDescriptor*, values_per_group>& read,
               bool keep_coordinates, Round& round) {
    using P = vorn::PTDirectSmartPtr<Permutation>;
    const Ints all = {0, 1, 2, 3};
    const long base_kib = rss_kib("VmRSS:");
    const bool peak_known = reset_peak_rss();
    P last;
    // The full grouping last, so that the root comes from its levels.
    for (int k = 1; k <= subsets; ++k) {
        // k runs from 1 to 16, so the masks come as 1 to 15 and then 0. At mask 0 `last` holds the
        // permutation of mask 15, whose root serves as the empty grouping; starting with mask 0
        // would leave p null.
        const int mask = k % subsets;
        const Ints grouping = grouping_of(mask);
        const double start = now();
        P p = last;
        // `last` still holds the previous permutation while the new one is built, so the measured
        // peak can include two of them.
        if (mask != 0) p = P(new Permutation(facts, grouping, all, 127));
        const double built = now();
        // Levels are numbered from -1 for the root, while `levels` starts at 0, hence the + 1
        // below. Grouping {0, 2} reads level 1 from levels[2]; the empty grouping reads level -1
        // from levels[0].
        const int32_t level = int32_t(grouping.size()) - 1;
        const int32_t groups = p->levels[size_t(level + 1)].group_data->group_count();
        std::vector<double>& out = round.values[size_t(mask)];
        // Allocating the output falls after `built`, so it counts as read time.
        out.resize(size_t(groups) * values_per_group);
        double* v = out.data();
        for (int32_t g = 0; g < groups; ++g) {
            const DPoint point(p.get(), level, g);
            for (FactDescriptor* f : read) *v++ = f->value(point);
        }
        // Taken before the printing and the coordinates, which keeps both out of the timings.
        const double done = now();
        round.sort_seconds += built - start;
        round.read_seconds += done - built;
        round.groups += size_t(groups);
        if (o.verbose)
            std::printf("  grouping %-9s %8d groups  permutation %7.3f s  read %7.3f s\n",
                        [&] {
                            // The string is a temporary that lives until printf returns, so its
                            // c_str() stays valid for the call. The root prints as "()".
                            std::string t = "(";
                            for (const int32_t d : grouping) t += (t.size() > 1 ? "," : "") + std::to_string(d);
                            return t + ")";
                        }()
                            .c_str(),
                        groups, built - start, done - built);
        if (keep_coordinates) {
            std::vector<int32_t>& c = round.coordinates[size_t(mask)];
            c.resize(size_t(groups) * dims);
            for (int32_t g = 0; g < groups; ++g)
                DPoint(p.get(), level, g).group_coordinates({c.data() + size_t(g) * dims, size_t(dims)}, true);
        }
        last = p;
    }
    // Without a successful reset, VmHWM would still include the peak of generating the rows and
    // building the cube, so the field stays -1.
    if (peak_known) round.peak_kib = rss_kib("VmHWM:") - base_kib;
}

bool check_round(const Source& s, HyperCube& cube, const Reference& ref, const Round& round) {
    // Value index -> generated index, per dimension.
    std::vector<std::vector<uint32_t>> to_index(dims);
    // The cube numbers a dimension's values in its own way, so its indices are translated to the
    // generated ones through the value's text. A text the generator does not know makes at()
    // throw.
    for (int d = 0; d < dims; ++d) {
        std::unordered_map<std::string, uint32_t> by_text;
        for (uint32_t i = 0; i < cardinality[d]; ++i) by_text[s.texts[d][i]] = i;
        HyperCube::DimData* data = cube.dim_data(uint32_t(d));
        for (int32_t v = 0; v < data->count(); ++v) {
            const char* text;
            // The stored value is a pointer to the text, so the pointer is copied out, not the
            // characters.
            std::memcpy(&text, data->value(v), sizeof text);
            to_index[size_t(d)].push_back(by_text.at(text));
        }
    }
    bool ok = true;
    for (int mask = 0; mask < subsets && ok; ++mask) {
        const std::vector<Group>& expected = ref[size_t(mask)];
        const std::vector<double>& values = round.values[size_t(mask)];
        const size_t groups = values.size() / values_per_group;
        // The loop below only looks up groups the cube has; comparing the counts first catches
        // groups it lacks.
        if (groups != expected.size()) {
            std::fprintf(stderr, "CHECK FAILED: grouping %d has %zu groups, expected %zu\n", mask, groups,
                         expected.size());
            return false;
        }
        for (size_t g = 0; g < groups && ok; ++g) {
            // Dimensions outside the subset stay 0, and subset_key skips them.
            uint32_t index[dims] = {};
            const int32_t* c = round.coordinates[size_t(mask)].data() + g * dims;
            for (int d = 0; d < dims; ++d)
                if (mask & (1 << d)) index[d] = to_index[size_t(d)][size_t(c[d])];
            const uint64_t key = subset_key(mask, index);
            // lower_bound stops at the first key not below the wanted one, which may be a larger
            // key or the end, so both are tested next.
            const auto it = std::lower_bound(expected.begin(), expected.end(), key,
                                             [](const Group& e, uint64_t k) { return e.first < k; });
            if (it == expected.end() || it->first != key) {
                std::fprintf(stderr, "CHECK FAILED: grouping %d, group %zu is not in the reference\n", mask, g);
                return false;
            }
            // Compared exactly, without tolerance: the sums must come out the same to the last bit
            // whatever order the cube adds in. All wrong values of the group are printed before
            // the loops stop.
            for (int f = 0; f < values_per_group; ++f)
                if (values[g * values_per_group + size_t(f)] != it->second[size_t(f)]) {
                    std::fprintf(stderr, "CHECK FAILED: grouping %d, group %zu, value %d: %.17g, expected %.17g\n",
                                 mask, g, f, values[g * values_per_group + size_t(f)], it->second[size_t(f)]);
                    ok = false;
                }
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    osk::require_type_engine();
    const Source s(o.seed);
    std::printf("rows %u, seed %" PRIu64 ", dimensions d1..d4 with %u/%u/%u/%u values, %s cube\n", o.rows, o.seed,
                cardinality[0], cardinality[1], cardinality[2], cardinality[3],
                o.aggregated ? "pre-aggregated" : "plain");
    Reference ref;
    if (o.check) ref = make_reference(o);

    const double built = now();
    HyperCubeP cube = build_cube(o, s);
    std::printf("cube of %u records built in %.3f s (not counted)\n", cube->record_count(), now() - built);

    // The registry and the fact set are built from raw pointers. Being declared after the cube,
    // they are destroyed before it, so keep this order.
    vorn::PTDirectSmartPtr<FactsRegistry> registry(new FactsRegistry(cube.get()));
    vorn::PTDirectSmartPtr<FactSet> facts(new FactSet(registry.get()));
    std::array<FactDescriptor*, values_per_group> read{};
    for (int f = 0; f < values_per_group; ++f) {
        // f is the position in build_cube's cube_facts: 0 is $reccount, 1 to 3 are m1 to m3.
        read[size_t(f)] = registry->add_basic_fact(f, fa_SUM, nullptr);
        facts->activate(read[size_t(f)]->fact_number, true);
    }

    bool ok = true;
    for (int rep = 0; rep < o.repeat; ++rep) {
        // A fresh Round for each repeat, because run_round adds to its times and group count
        // instead of setting them.
        Round round;
        // Only the first round is checked and keeps coordinates, whose memory then counts towards
        // that round's peak.
        const bool check = o.check && rep == 0;
        run_round(o, facts.get(), read, check, round);
        const double total = round.sort_seconds + round.read_seconds;
        bool passed = true;
        if (check) passed = check_round(s, *cube, ref, round);
        ok = ok && passed;
        // An unknown peak is printed as -1, since -1 / 1024 would round to 0 and look like a
        // measurement. The rate covers both timed parts: 2,000,000 groups in 0.5 s print as 4.00 M
        // groups/s.
        std::printf("16 groupings %7.3f s (permutations %7.3f s, reads %7.3f s)  %zu groups  %6.2f M groups/s  "
                    "peak +%ld MiB%s\n",
                    total, round.sort_seconds, round.read_seconds, round.groups, double(round.groups) / total / 1e6,
                    round.peak_kib < 0 ? -1 : round.peak_kib / 1024,
                    check ? (passed ? "  check ok" : "  CHECK FAILED") : "");
    }
    // Status 1 means a failed check; bad arguments have already ended the program with 2.
    return ok ? 0 : 1;
}
