// Times laying a view out over a generated cube: the slice's permutations,
// the two axes, reading every cell's summed fact, collapsing and expanding
// whole levels, and ordering the columns by the fact at one row.
//
// The cube has four dimensions of 20, 50, 200 and 1,000 values and one fact
// column of small integers, drawn from a seed. The slice puts dimensions 0
// and 1 on the vertical axis and dimension 2 on the horizontal one;
// dimension 3 stays off the axes. Every cell whose row and column are at
// the deepest levels, every row total and the grand total are checked
// against sums taken straight from the columns, and the ordered columns
// against the same sums; a difference makes the program exit with status 1.
//
// Usage: view_bench [--rows N] [--seed S] [--no-check]

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_support.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/core/hypercube.h"
#include "engine/query/slice.h"
#include "engine/query/view.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace PXOLAP;
using bench::now;
using bench::peak_rss_mib;
using Ints = std::vector<int32_t>;

constexpr int dims = 4;
constexpr int32_t cardinality[dims] = {20, 50, 200, 1000};

bool differs(double a, double b) {
    return std::fabs(a - b) > 1e-6 * std::max(1.0, std::fabs(b));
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
    facts->activate(sum->fact_number, true);
    std::printf("%u records, values %d,%d,%d,%d\n", rows, cardinality[0], cardinality[1], cardinality[2],
                cardinality[3]);

    // Sums per (d0, d1, d2) and per (d0, d1).
    const size_t n0 = size_t(cardinality[0]), n1 = size_t(cardinality[1]), n2 = size_t(cardinality[2]);
    std::vector<double> cell_sums(n0 * n1 * n2), row_sums(n0 * n1);
    std::vector<int32_t> cell_counts(n0 * n1 * n2);
    double grand = 0;
    for (uint32_t r = 0; r < rows; ++r) {
        const size_t a = size_t(cube->index_matrix.column(0)[r]), b = size_t(cube->index_matrix.column(1)[r]),
                     c = size_t(cube->index_matrix.column(2)[r]);
        cell_sums[(a * n1 + b) * n2 + c] += values[r];
        ++cell_counts[(a * n1 + b) * n2 + c];
        row_sums[a * n1 + b] += values[r];
        grand += values[r];
    }
    bool failed = false;

    double t0 = now();
    const Ints layout{0, 1, 2};
    const SliceP slice(new Slice(facts.get(), layout, 1, Ints{0, 1, 2, 3}, Slice::vertical));
    double t1 = now();
    std::printf("slice laid out in %.3f s (%.0f records/s)\n", t1 - t0, rows / (t1 - t0));

    t0 = now();
    const ViewP view(new View(slice.get(), ~0u, ~0u));
    ViewAxis& vertical = *view->axes[0];
    ViewAxis& horizontal = *view->axes[1];
    const int32_t height = vertical.size(), width = horizontal.size();
    t1 = now();
    std::printf("view of %d rows x %d columns in %.4f s\n", height, width, t1 - t0);

    t0 = now();
    double checksum = 0;
    std::vector<int32_t> coords(static_cast<size_t>(dims), -1);
    for (int32_t row = 0; row < height; ++row) {
        const auto [lv, gv] = vertical.entry(row);
        for (int32_t column = 0; column < width; ++column) {
            const View::Cell cell = view->cell(column, row);
            if (cell.point.group < 0) continue;
            const double value = sum->value(cell.point);
            checksum += value;
            if (!check) continue;
            const auto [lh, gh] = horizontal.entry(column);
            if (lv == 1 && (lh == 0 || lh == -1)) {
                cell.point.group_coordinates(coords, true);
                const size_t key = size_t(coords[0]) * n1 + size_t(coords[1]);
                const double expected = lh < 0 ? row_sums[key] : cell_sums[key * n2 + size_t(coords[2])];
                if (differs(value, expected)) {
                    std::fprintf(stderr, "cell (%d, %d): %g, expected %g\n", column, row, value, expected);
                    failed = true;
                }
            } else if (lv < 0 && lh < 0 && differs(value, grand)) {
                std::fprintf(stderr, "grand total %g, expected %g\n", value, grand);
                failed = true;
            }
        }
    }
    t1 = now();
    const double cells = double(height) * width;
    std::printf("%.0f cells read in %.3f s (%.0f cells/s, values computed), checksum %.0f\n", cells, t1 - t0,
                cells / (t1 - t0), checksum);
    t0 = now();
    double again = 0;
    for (int32_t row = 0; row < height; ++row)
        for (int32_t column = 0; column < width; ++column) {
            const View::Cell cell = view->cell(column, row);
            if (cell.point.group >= 0) again += sum->value(cell.point);
        }
    t1 = now();
    std::printf("read again in %.3f s (%.0f cells/s, values cached)\n", t1 - t0, cells / (t1 - t0));
    if (check && again != checksum) {
        std::fprintf(stderr, "second reading %g differs from the first %g\n", again, checksum);
        failed = true;
    }

    t0 = now();
    for (int pass = 0; pass < 10; ++pass) {
        vertical.set_level_state(0, true);
        vertical.size();
        vertical.set_level_state(0, false);
        vertical.size();
    }
    for (int32_t i = 0; i < 1000; ++i) {
        const int32_t index = int32_t(rng.next() % uint64_t(vertical.size()));
        vertical.collapse(index, vertical.entry(index).first >= 0 ? 0 : -1, true, false);
        vertical.size();
    }
    t1 = now();
    std::printf("20 level collapses and expands and 1000 group toggles in %.4f s\n", t1 - t0);

    const int32_t v0 = int32_t(rng.next() % n0), v1 = int32_t(rng.next() % n1);
    t0 = now();
    view->sort(Slice::horizontal, sum->fact_number, Ints{v0, v1});
    const int32_t ordered = horizontal.size();
    t1 = now();
    std::printf("columns ordered at row (%d, %d) in %.4f s\n", v0, v1, t1 - t0);
    if (check) {
        double last = -1;
        bool present = true;
        for (int32_t i = 0; i < ordered; ++i) {
            const auto [level, group] = horizontal.entry(i);
            if (level != 0) continue;
            DPoint(horizontal.perm.get(), level, group).group_coordinates(coords, true);
            const size_t key = (size_t(v0) * n1 + size_t(v1)) * n2 + size_t(coords[2]);
            const bool here = cell_counts[key] != 0;
            if (here && (!present || cell_sums[key] < last)) {
                std::fprintf(stderr, "column %d out of order\n", i);
                failed = true;
            }
            if (here) last = cell_sums[key];
            present = here;
        }
    }
    std::printf("peak memory %ld MiB\n", peak_rss_mib());
    if (failed) {
        std::fprintf(stderr, "CHECK FAILED\n");
        return 1;
    }
    return 0;
}
