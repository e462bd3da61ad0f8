// Times fact evaluation through permutations over a generated cube: every
// group of every level of a permutation read once with empty caches (the
// basic facts aggregate the cube's stored values level by level) and once
// more from the caches, for a sum, a maximum, an average over the records
// of each group and the number of those records (not cached).
//
// The cube has four dimensions of 10, 100, 1,000 and 5,000 values and one
// fact column of small integers, drawn from a seed. Four permutations are
// built from scratch; a fifth, grouped by dimensions 2, 0, 1, is derived
// from the first, so that its record level keeps the order of another
// grouping (the records under a group do not lie side by side, as on a
// view's column axis). The values at the root and at the groups of the
// first level are checked against sums, maxima (of records equal on every
// dimension summed, as the record level always sums) and counts taken
// straight from the columns; a difference makes the program exit with
// status 1.
//
// Usage: fact_bench [--rows N] [--seed S] [--no-check]

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/derived_facts.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/core/hypercube.h"
#include "engine/query/permutation.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace PXOLAP;
using bench::now;
using bench::peak_rss_mib;
using Ints = std::vector<int32_t>;

constexpr int dims = 4;
constexpr int32_t cardinality[dims] = {10, 100, 1000, 5000};

// Reads fact f at every group of every grouping level and the root;
// returns the number of points read.
size_t read_all(const Permutation& p, FactDescriptor& f, double& checksum) {
    size_t points = 0;
    for (int32_t L = -1; L < int32_t(p.grouping.size()); ++L) {
        const int32_t groups = p.levels[size_t(L + 1)].group_data->group_count();
        for (int32_t g = 0; g < groups; ++g) checksum += f.value(DPoint(&p, L, g));
        points += size_t(groups);
    }
    return points;
}

} // namespace

int main(int argc, char** argv) {
    bench::Options o;
    if (!bench::parse_options(argc, argv, o)) return 2;
    const uint32_t rows = o.rows;
    const bool check = o.check;
    osk::require_type_engine();
    bench::Rng rng{o.seed};
    HyperCubeP cube = bench::random_cube(rows, cardinality, 1, rng);
    double* values = cube->fact_matrix.column(0);
    for (uint32_t r = 0; r < rows; ++r) values[r] = double(rng.next() % 1000);

    vorn::PTDirectSmartPtr<FactsRegistry> registry(new FactsRegistry(cube.get()));
    vorn::PTDirectSmartPtr<FactSet> facts(new FactSet(registry.get()));
    FactDescriptor* sum = registry->add_basic_fact(0, fa_SUM, nullptr);
    FactDescriptor* max = registry->add_basic_fact(0, fa_MAX, nullptr);
    FactDescriptor* avg = registry->add_modified_fact(sum->fact_number, 6, FactDescriptor::span_records | 1);
    FactDescriptor* count = registry->add_modified_fact(-1, 2, FactDescriptor::span_records);
    for (FactDescriptor* f : {sum, max, avg, count}) facts->activate(f->fact_number, true);
    std::printf("%u records, values %d,%d,%d,%d\n", rows, cardinality[0], cardinality[1], cardinality[2],
                cardinality[3]);

    // Records equal on every dimension are summed before a maximum is taken.
    std::vector<std::pair<uint64_t, double>> keyed(rows);
    for (uint32_t r = 0; r < rows; ++r) {
        uint64_t k = 0;
        for (int d = 0; d < dims; ++d)
            k = k * uint64_t(cardinality[d]) + uint64_t(cube->index_matrix.column(uint32_t(d))[r]);
        keyed[r] = {k, values[r]};
    }
    std::sort(keyed.begin(), keyed.end());
    // What the first level of a grouping by `dim` and the root must show.
    struct Expected {
        std::vector<double> sums, maxima, counts;
        double total = 0;
    };
    const auto expected_by = [&](int32_t dim) {
        const size_t n = static_cast<size_t>(cardinality[dim]);
        Expected e{std::vector<double>(n), std::vector<double>(n, -1), std::vector<double>(n)};
        const int32_t* column = cube->index_matrix.column(uint32_t(dim));
        for (uint32_t r = 0; r < rows; ++r) {
            e.sums[size_t(column[r])] += values[r];
            ++e.counts[size_t(column[r])];
            e.total += values[r];
        }
        uint64_t stride = 1;
        for (int d = dims - 1; d > dim; --d) stride *= uint64_t(cardinality[d]);
        for (size_t i = 0; i < keyed.size();) {
            double tuple = 0;
            size_t j = i;
            for (; j < keyed.size() && keyed[j].first == keyed[i].first; ++j) tuple += keyed[j].second;
            double& m = e.maxima[size_t(keyed[i].first / stride % uint64_t(cardinality[dim]))];
            m = std::max(m, tuple);
            i = j;
        }
        return e;
    };
    bool failed = false;

    using P = vorn::PTDirectSmartPtr<Permutation>;
    const Ints groupings[] = {{0, 1}, {0, 1, 2}, {0, 1, 2, 3}, {0, 3, 2, 1}, {2, 0, 1}};
    P first;
    for (const Ints& grouping : groupings) {
        const bool derived = first && grouping[0] != 0;
        const double built = now();
        const P p(derived ? new Permutation(*first, grouping, 127)
                          : new Permutation(facts.get(), grouping, Ints{0, 1, 2, 3}, 127));
        const double build_time = now() - built;
        if (!first) first = p;
        std::printf("grouping of %zu%s (%d groups at the deepest level), built in %.3f s\n", grouping.size(),
                    derived ? " by 2, 0, 1, derived" : "", p->group_counts.back(), build_time);
        for (FactDescriptor* f : {sum, max, avg, count}) {
            const char* name = f == sum ? "sum" : f == max ? "max" : f == avg ? "avg" : "cnt";
            double checksum = 0;
            for (const char* pass : {"empty caches", "cached"}) {
                const double start = now();
                const size_t points = read_all(*p, *f, checksum);
                const double elapsed = now() - start;
                std::printf("  %-4s %-12s %9zu points %8.3f s %10.1f M records/s\n", name, pass, points, elapsed,
                            double(rows) / elapsed / 1e6);
            }
        }
        if (!check) continue;
        const Expected e = expected_by(grouping[0]);
        const int32_t groups = p->levels[1].group_data->group_count();
        for (int32_t g = 0; g < groups; ++g) {
            const DPoint point(p.get(), 0, g);
            const int32_t record =
                p->tuple_level.group_data->begin[p->levels[1].group_data->begin[g].start].start;
            const size_t v = size_t(cube->index_matrix.column(uint32_t(grouping[0]))[record]);
            if (sum->value(point) != e.sums[v] || max->value(point) != e.maxima[v] ||
                avg->value(point) != e.sums[v] / e.counts[v] || count->value(point) != e.counts[v]) {
                std::printf("MISMATCH at group %d of level 0: %g %g %g %g, expected %g %g %g %g\n", g,
                            sum->value(point), max->value(point), avg->value(point), count->value(point),
                            e.sums[v], e.maxima[v], e.sums[v] / e.counts[v], e.counts[v]);
                failed = true;
            }
        }
        const DPoint root(p.get(), -1, 0);
        if (sum->value(root) != e.total || count->value(root) != double(rows)) {
            std::printf("MISMATCH at the root\n");
            failed = true;
        }
    }
    std::printf("peak memory %ld MiB\n", peak_rss_mib());
    return failed ? 1 : 0;
}
