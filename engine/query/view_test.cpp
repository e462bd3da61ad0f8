#include "engine/query/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <sstream>

#include "engine/core/olap_error.h"
#include "engine/query/slice_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;

std::pair<uint32_t, std::string> error_of(const std::function<void()>& f) {
    return engine_error(f);
}

// Coordinates per cube dimension of an axis entry.
Ints entry_coordinates(ViewAxis& axis, int32_t index, size_t dims) {
    const auto [level, group] = axis.entry(index);
    Ints by(dims);
    DPoint(axis.perm.get(), level, group).group_coordinates(by, true);
    return by;
}

// Every cell joins its row's and column's coordinates in the slice's
// permutation of that drill state, and the summed fact there is the sum
// over the visible records with those coordinates; a combination without
// records is a free point.
void expect_cells(SliceCube& t, View& view) {
    const size_t dims = t.cube->dimension_count();
    for (int32_t row = 0; row < view.axes[0]->size(); ++row)
        for (int32_t column = 0; column < view.axes[1]->size(); ++column) {
            SCOPED_TRACE(::testing::Message() << "cell " << column << ", " << row);
            Ints by = entry_coordinates(*view.axes[1], column, dims);
            const Ints rows = entry_coordinates(*view.axes[0], row, dims);
            int32_t set = 0;
            for (size_t d = 0; d < dims; ++d) {
                ASSERT_FALSE(by[d] >= 0 && rows[d] >= 0);
                by[d] = std::max(by[d], rows[d]);
                set += by[d] >= 0;
            }
            const View::Cell cell = view.cell(column, row);
            EXPECT_EQ(cell.view, &view);
            EXPECT_EQ(cell.permutation.get(), cell.point.permutation);
            const auto [total, count] = t.brute(*cell.point.permutation, by);
            EXPECT_EQ(cell.point.level, set - 1);
            if (count == 0) {
                EXPECT_LT(cell.point.group, 0);
                continue;
            }
            ASSERT_GE(cell.point.group, 0);
            Ints found(dims);
            cell.point.group_coordinates(found, true);
            EXPECT_EQ(found, by);
            EXPECT_DOUBLE_EQ(t.value(t.sum, cell.point), total);
        }
}

TEST(View, CellsAreBruteForceAggregates) {
    const Ints counts{3, 4, 2, 3};
    for (uint32_t seed = 0; seed < 30; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        SliceCube t(random_rows(rng, counts, 50), counts);
        if (seed % 3 == 0) add_share_fact(t, t.sum);
        const random_layout L(rng, 4);
        const SliceP s = t.slice(L.layout, L.h_dims, uint8_t(rng() % 2), {0, 1, 2, 3});
        const uint32_t v_levels = rng() % 4 == 0 ? ~0u : rng() % 3,
                       h_levels = rng() % 4 == 0 ? ~0u : rng() % 3;
        const ViewP view(new View(s.get(), v_levels, h_levels));
        view->set_flags(uint32_t(rng() % 8), true);
        view->set_dim_flags(L.layout[0], 1 + rng() % 3, true);
        if (seed % 4 == 1) {
            vorn::bitarray bits(counts[1]);
            bits.set(2);
            s->set_filter(1, bits);
        }
        for (int32_t k = 0; k < 4; ++k) {
            ViewAxis& axis = *view->axes[rng() % 2];
            if (axis.size() > 0)
                axis.collapse(int32_t(rng() % uint32_t(axis.size())), int32_t(rng() % 2), true, false);
        }
        expect_cells(t, *view);
        EXPECT_FALSE(view->swap_axes());
        expect_cells(t, *view);
        // A relayout reaches the view's axes at once.
        random_layout next(rng, 4);
        s->set_layout(next.layout, next.h_dims, Slice::any_axis);
        expect_cells(t, *view);
        EXPECT_TRUE(view->swap_axes());
        expect_cells(t, *view);
    }
}

TEST(View, CellsAndFlagsOfSmallViews) {
    SliceCube t({{0, 0}, {1, 1}, {1, 0}}, {2, 2});
    const SliceP s = t.slice({0, 1}, 1);
    // Axes without dimensions: the one cell is the grand total.
    const ViewP total(new View(s.get(), 0, 0));
    const View::Cell cell = total->cell(0, 0);
    EXPECT_EQ(cell.point.permutation, s->permutation(0, 0));
    EXPECT_EQ(cell.point.level, -1);
    EXPECT_EQ(cell.point.group, 0);
    EXPECT_DOUBLE_EQ(t.value(t.sum, cell.point), 3.0);
    EXPECT_EQ(error_of([&] { total->cell(1, 0); }),
              (std::pair<uint32_t, std::string>{0x4000b, "Cell coordinates (1, 0) is out of range"}));
    EXPECT_EQ(code_of([&] { total->cell(0, -1); }), 0x4000bu);

    const ViewP view(new View(s.get(), ~0u, ~0u));
    EXPECT_EQ(view->dim_flags(-1), 0u);
    EXPECT_EQ(view->dim_flags(2), 0u);
    EXPECT_EQ(view->set_dim_flags(2, 1, true), 0u);
    EXPECT_EQ(view->set_dim_flags(1, 3, true), 3u);
    EXPECT_EQ(view->set_dim_flags(1, 1, false), 2u);
    EXPECT_EQ(view->axes[1]->level_flags_of(0), 2u);
    EXPECT_EQ(view->axes[0]->level_flags_of(0), 0u);
    EXPECT_EQ(view->set_flags(4 | 1, true), 5u);
    EXPECT_EQ(view->set_flags(1, false), 4u);
    EXPECT_EQ(view->axes[0]->flags, 4u);
    EXPECT_EQ(view->axes[1]->flags, 4u);

    std::ostringstream out;
    print_view(out, *view);
    EXPECT_EQ(out.str(), "<View: 2x2 VDims=1 HDims=1>\n");

    // The cell keeps its permutation after the slice lays itself out anew.
    const View::Cell kept = view->cell(1, 1);
    EXPECT_DOUBLE_EQ(t.value(t.sum, kept.point), 1.0);
    s->set_layout(Ints{1, 0}, 1, Slice::any_axis);
    EXPECT_NE(kept.point.permutation, s->permutation(1, 1));
    EXPECT_DOUBLE_EQ(t.value(t.sum, kept.point), 1.0);
}

// The h values of a horizontal axis's level-0 entries, in axis order.
Ints members(View& view, int32_t axis, size_t dims, int32_t dim) {
    Ints out;
    for (int32_t i = 0; i < view.axes[axis]->size(); ++i)
        if (view.axes[axis]->entry(i).first == 0)
            out.push_back(entry_coordinates(*view.axes[axis], i, dims)[dim]);
    return out;
}

// Rows over a grid of vertical values (dimension 0) and horizontal values
// (dimension 1), each pair at most once, so that sums differ.
std::vector<Ints> grid_rows(std::mt19937& rng) {
    std::vector<Ints> rows;
    for (int32_t v = 0; v < 3; ++v)
        for (int32_t h = 0; h < 5; ++h)
            if (rng() % 3) rows.push_back({v, h});
    std::shuffle(rows.begin(), rows.end(), rng);
    return rows;
}

// Ordering the columns by a fact at a row: columns with records in the row
// come first with their values in order, the others after them in natural
// order; the reverse flag reads that order backwards. A fact that depends
// on the root axis is read as the view shows it, with the ordered axis
// leading.
TEST(View, SortingOrdersMembersByTheFact) {
    for (uint32_t seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        SliceCube t(grid_rows(rng), {3, 5});
        const bool share = seed % 2;
        const int32_t fact = share ? add_share_fact(t, t.sum) : t.sum;
        const SliceP s = t.slice({0, 1}, 1, share ? Slice::horizontal : Slice::vertical);
        const ViewP view(new View(s.get(), ~0u, ~0u));
        const int32_t v = int32_t(rng() % 3);
        const int32_t before = t.registry->fact_count;
        view->sort(Slice::horizontal, fact, Ints{v});
        EXPECT_EQ(t.registry->fact_count, before);
        EXPECT_EQ(view->axes[1]->sort_fact, fact);
        EXPECT_EQ(view->axes[1]->sort_point, (Ints{v}));

        std::map<int32_t, double> sum_vh, sum_h;
        for (uint32_t r = 0; r < t.cube->record_count(); ++r) {
            const int32_t rv = t.cube->index_matrix.column(0)[r], rh = t.cube->index_matrix.column(1)[r];
            const double x = t.cube->fact_matrix.column(0)[r];
            sum_h[rh] += x;
            if (rv == v) sum_vh[rh] += x;
        }
        const auto key = [&](int32_t h) { return share ? sum_vh[h] / sum_h[h] : sum_vh[h]; };
        const Ints order = members(*view, 1, 2, 1);
        ASSERT_EQ(order.size(), sum_h.size());
        const size_t present = sum_vh.size();
        for (size_t i = 0; i < order.size(); ++i) {
            EXPECT_EQ(sum_vh.count(order[i]) != 0, i < present) << "member " << order[i];
            if (i > 0 && i < present) {
                EXPECT_LE(key(order[i - 1]), key(order[i]));
            }
            if (i > present) {
                EXPECT_LT(order[i - 1], order[i]);
            }
        }
        view->set_flags(ViewAxis::reverse_order, true);
        EXPECT_EQ(members(*view, 1, 2, 1), Ints(order.rbegin(), order.rend()));
        view->set_flags(ViewAxis::reverse_order, false);

        // The order survives slice changes that keep its point, and is
        // dropped by one that removes it.
        if (!sum_vh.count(order.back())) {
            vorn::bitarray bits(5);
            bits.set(order.back());
            s->set_filter(1, bits);
            EXPECT_EQ(view->axes[1]->sort_fact, fact);
            EXPECT_EQ(members(*view, 1, 2, 1), Ints(order.begin(), order.end() - 1));
        }
        vorn::bitarray row(3);
        row.set(v);
        s->set_filter(0, row);
        EXPECT_EQ(view->axes[1]->sort_fact, -1);
    }
}

TEST(View, SortingChecksAndCancels) {
    SliceCube t({{0, 0}, {0, 1}, {1, 1}, {2, 0}, {2, 2}}, {3, 3});
    const int32_t rank = t.registry->add_rank_fact(t.sum, false)->fact_number;
    t.facts->activate(rank, true);
    const SliceP s = t.slice({0, 1}, 1, Slice::horizontal);
    const ViewP view(new View(s.get(), ~0u, ~0u));
    const auto counters = [&] {
        return Ints{view->change_count, view->axes[0]->change_count, view->axes[1]->change_count};
    };

    EXPECT_EQ(code_of([&] { view->sort(Slice::horizontal, t.sum, Ints{0, 0}); }), 0x2000cu);
    EXPECT_EQ(code_of([&] { view->sort(Slice::horizontal, t.sum, Ints{7}); }), 0x2000cu);
    EXPECT_EQ(code_of([&] { view->sort(Slice::horizontal, 99, Ints{0}); }), 0x40004u);
    // Ranks order only the axis that is not the root axis.
    EXPECT_EQ(code_of([&] { view->sort(Slice::horizontal, rank, Ints{0}); }), 0x2000du);
    const Ints start = counters();
    view->sort(Slice::horizontal, -1, Ints{});
    EXPECT_EQ(counters(), start);
    view->sort(Slice::vertical, rank, Ints{0});
    EXPECT_EQ(view->axes[0]->sort_fact, rank);
    EXPECT_EQ(members(*view, 0, 2, 0), (Ints{0, 2, 1}));

    // Asking again for the same order changes nothing; cancelling restores
    // the natural order.
    const Ints sorted = counters();
    view->sort(Slice::vertical, rank, Ints{0});
    EXPECT_EQ(counters(), sorted);
    view->sort(Slice::vertical, -1, Ints{});
    EXPECT_NE(counters(), sorted);
    EXPECT_EQ(members(*view, 0, 2, 0), (Ints{0, 1, 2}));

    // After an exchange of the axes the codes follow the slice's axes.
    EXPECT_FALSE(view->swap_axes());
    EXPECT_EQ(code_of([&] { view->sort(Slice::vertical, rank, Ints{0}); }), 0x2000du);
    view->sort(Slice::horizontal, rank, Ints{1});
    EXPECT_EQ(view->axes[1]->sort_fact, rank);
    EXPECT_EQ(view->axes[0]->sort_fact, -1);
}

TEST(View, TheStandInFactGoesAlsoWhenOrderingFails) {
    SliceCube t({{0, 0}, {0, 1}, {1, 1}}, {2, 2});
    ShareOfParent* algorithm = nullptr;
    const int32_t share = add_share_fact(t, t.sum, &algorithm);
    const SliceP s = t.slice({0, 1}, 1, Slice::horizontal);
    const ViewP view(new View(s.get(), ~0u, ~0u));
    const int32_t facts = t.registry->fact_count, next = t.registry->next_fact_number();
    const int32_t count = view->axes[1]->change_count;
    algorithm->fail = true;
    EXPECT_THROW(view->sort(Slice::horizontal, share, Ints{0}), std::runtime_error);
    EXPECT_EQ(t.registry->fact_count, facts);
    EXPECT_EQ(t.registry->descriptor(next), nullptr);
    EXPECT_EQ(view->axes[1]->sort_fact, -1);
    EXPECT_EQ(view->axes[1]->change_count, count);
    algorithm->fail = false;
    view->sort(Slice::horizontal, share, Ints{0});
    EXPECT_EQ(t.registry->fact_count, facts);
    EXPECT_EQ(view->axes[1]->sort_fact, share);
}

// A filter change drops the collapse state of the dimension levels (the
// root's stays); a relayout keeps it for the leading levels that stay.
TEST(View, SliceChangesAndCollapseState) {
    SliceCube t({{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}, {2, 2, 2});
    const SliceP s = t.slice({0, 1, 2}, 1, Slice::vertical);
    const ViewP view(new View(s.get(), ~0u, ~0u));
    ViewAxis& rows = *view->axes[0];
    rows.set_level_state(0, true);
    view->axes[1]->set_level_state(-1, true);
    s->set_layout(Ints{0, 2, 1}, 1, Slice::any_axis);
    EXPECT_EQ(rows.dims, (Ints{0, 2}));
    EXPECT_TRUE(rows.is_collapsed(0, 1));
    EXPECT_TRUE(view->axes[1]->is_collapsed(-1, 0));
    vorn::bitarray bits(2);
    bits.set(1);
    s->set_filter(2, bits);
    EXPECT_FALSE(rows.is_collapsed(0, 1));
    EXPECT_TRUE(view->axes[1]->is_collapsed(-1, 0));
}

} // namespace
