#include "engine/query/slice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "engine/core/olap_error.h"
#include "engine/query/slice_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;

bool contains(const Ints& list, int32_t d) {
    return std::find(list.begin(), list.end(), d) != list.end();
}

// Every element (i, j) of the matrix groups, at depth i + j, exactly the
// combinations of the first i horizontal and j vertical dimensions that
// visible records have, the main axis's dimensions first, and the summed
// fact there is the sum over those records. Layouts, root axes, filters,
// root-dependent facts and last-value facts vary.
TEST(Slice, MatrixElementsAreTheCellsOfTheirDrillState) {
    const Ints counts{3, 4, 2, 3};
    for (uint32_t seed = 0; seed < 48; ++seed) {
        std::mt19937 rng(seed);
        SliceCube t(random_rows(rng, counts, 60), counts);
        if (seed % 3 == 1) add_share_fact(t, t.sum);
        const bool last_value = seed % 4 == 2;
        if (last_value) t.facts->activate(t.registry->add_basic_fact(0, fa_LAST, nullptr)->fact_number, true);
        const random_layout L(rng, 4);
        // Filters act on whole tuples: every dimension tells records apart.
        Ints order = L.layout;
        for (int32_t d = 0; d < 4; ++d)
            if (!contains(order, d)) order.push_back(d);
        const SliceP s = t.slice(L.layout, L.h_dims, uint8_t(rng() % 2), order);
        if (seed % 5 == 0) s->permutation(0, 0);
        if (seed % 5 < 2) {
            const int32_t d = int32_t(rng() % 4);
            vorn::bitarray bits(counts[size_t(d)]);
            bits.set(int32_t(rng() % uint32_t(counts[size_t(d)])));
            s->set_filter(d, bits);
        }
        const uint32_t v = s->v_dims(), h = s->h_dims;
        for (uint32_t i = 0; i <= h; ++i)
            for (uint32_t j = 0; j <= v; ++j) {
                SCOPED_TRACE(::testing::Message() << "seed " << seed << " (" << i << ", " << j << ")");
                const Permutation& p = *s->permutation(i, j);
                const Ints V(L.layout.begin(), L.layout.begin() + j);
                const Ints H(L.layout.begin() + v, L.layout.begin() + v + i);
                Ints lead = s->main_axis == Slice::vertical ? V : H;
                const Ints& rest = s->main_axis == Slice::vertical ? H : V;
                lead.insert(lead.end(), rest.begin(), rest.end());
                ASSERT_GE(p.grouping.size(), lead.size());
                EXPECT_EQ(Ints(p.grouping.begin(), p.grouping.begin() + ptrdiff_t(lead.size())), lead);
                for (const int32_t d : p.grouping) EXPECT_TRUE(contains(last_value ? order : L.layout, d));
                if (last_value) {
                    for (const int32_t d : order) EXPECT_TRUE(contains(p.grouping, d));
                }

                const int32_t level = int32_t(i + j) - 1;
                const int32_t groups = level < 0 ? 1 : p.levels[size_t(level + 1)].group_data->group_count();
                std::set<Ints> seen;
                for (int32_t g = 0; g < groups; ++g) {
                    const DPoint point(&p, level, g);
                    Ints by(4);
                    point.group_coordinates(by, true);
                    for (int32_t d = 0; d < 4; ++d) EXPECT_EQ(by[size_t(d)] >= 0, contains(lead, d));
                    const auto [total, count] = t.brute(p, by);
                    if (level >= 0) {
                        EXPECT_GT(count, 0);
                    }
                    EXPECT_DOUBLE_EQ(t.value(t.sum, point), total);
                    seen.insert(by);
                }
                if (level < 0) continue;
                std::set<Ints> expected;
                const std::vector<bool> visible = visible_records(p);
                for (uint32_t r = 0; r < t.cube->record_count(); ++r) {
                    if (!visible[r]) continue;
                    Ints by(4, -1);
                    for (const int32_t d : lead) by[size_t(d)] = t.cube->index_matrix.column(uint32_t(d))[r];
                    expected.insert(by);
                }
                EXPECT_EQ(seen, expected);
            }
    }
}

// Random small cubes and slices against brute force. Dimensions lie on the
// rows, on the columns, outside the axes (records differing there are
// separate tuples) or out of the slice (records differing only there are
// one tuple); filters hide members of slice dimensions; a last-value fact,
// or a summed fact that takes the last value along one dimension, is
// switched on before the slice is built or after the filter, which
// regroups it. At every drill state each group's sum and record count are
// those of the visible records under it, its minimum is the smallest tuple
// sum under it (a tuple sums its records), and its last value is the sum of
// the last visible tuple under it in grouping order (by default), or the sum
// over each combination of the free dimensions grouped before `along` of
// the records of its last value of `along`. Which records are visible
// follows from the filters the test set, not from the slice.
TEST(Slice, RandomSlicesAggregateTheVisibleRecordsUnderEveryPoint) {
    for (uint32_t seed = 0; seed < 400; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        const auto pick = [&rng](uint32_t n) { return int32_t(rng() % n); };
        const int32_t dims = 3 + pick(3);
        Ints counts;
        for (int32_t d = 0; d < dims; ++d) counts.push_back(1 + pick(4));
        SliceCube t(random_rows(rng, counts, size_t(4 + pick(30))), counts);
        // Halves with ties and signs, and now and then the stored null of a
        // number (the smallest normal double).
        double* amounts = t.cube->fact_matrix.column(0);
        for (uint32_t r = 0; r < t.cube->record_count(); ++r)
            amounts[r] = pick(8) == 0 ? std::numeric_limits<double>::min() : (pick(9) - 3) * 0.5;
        const int32_t minimum = t.registry->add_basic_fact(0, fa_MIN, nullptr)->fact_number;
        const int32_t records =
            t.registry->add_modified_fact(-1, 2, FactDescriptor::span_records)->fact_number;
        t.facts->activate(minimum, true);
        t.facts->activate(records, true);

        Ints dims_shuffled(size_t(dims), 0);
        for (int32_t d = 0; d < dims; ++d) dims_shuffled[size_t(d)] = d;
        std::shuffle(dims_shuffled.begin(), dims_shuffled.end(), rng);
        const auto on_axes = size_t(1 + pick(uint32_t(dims)));
        const Ints layout(dims_shuffled.begin(), dims_shuffled.begin() + ptrdiff_t(on_axes));
        const Ints order(dims_shuffled.begin(),
                         dims_shuffled.begin() +
                             ptrdiff_t(on_axes + size_t(pick(uint32_t(dims) - uint32_t(on_axes) + 1))));

        // The last-value fact: by default, or along a dimension of the
        // order (outside the axes when there is one).
        const int32_t along = order[order.size() - 1];
        const aggregator_spec_t last_along[] = {{along, fa_LAST}, {-1, 0}};
        const bool by_default = pick(2) == 0, late = pick(2) == 0;
        const auto takes_last = [&](int32_t d) { return by_default || d == along; };
        int32_t last = -1;
        const auto switch_on_last = [&] {
            last = t.registry
                       ->add_basic_fact(0, by_default ? fa_LAST : fa_SUM, by_default ? nullptr : last_along)
                       ->fact_number;
            t.facts->activate(last, true);
        };
        if (!late) switch_on_last();
        const SliceP s = t.slice(layout, uint32_t(pick(uint32_t(on_axes) + 1)), uint8_t(pick(2)), order);
        if (pick(2)) s->permutation(0, 0);
        std::map<int32_t, vorn::bitarray> hidden; // the latest filter set on each dimension
        for (int32_t k = pick(3); k > 0; --k) {
            const int32_t d = order[size_t(pick(uint32_t(order.size())))];
            vorn::bitarray bits(counts[size_t(d)]);
            for (int32_t v = 0; v < counts[size_t(d)]; ++v)
                if (pick(3) == 0) bits.set(v);
            s->set_filter(d, bits);
            hidden[d] = bits;
        }
        if (late) switch_on_last();
        const auto value_of = [&t](int32_t d, uint32_t r) {
            return t.cube->index_matrix.column(uint32_t(d))[r];
        };
        std::vector<bool> visible(t.cube->record_count(), true);
        for (const auto& [d, bits] : hidden)
            for (uint32_t r = 0; r < t.cube->record_count(); ++r)
                if (bits.test(value_of(d, r))) visible[r] = false;

        const uint32_t v = s->v_dims(), h = s->h_dims;
        for (uint32_t i = 0; i <= h; ++i)
            for (uint32_t j = 0; j <= v; ++j) {
                SCOPED_TRACE(::testing::Message() << "drill state (" << i << ", " << j << ")");
                const Permutation& p = *s->permutation(i, j);
                // Each level keeps its cache lines apart from the others'.
                std::set<const void*> lines;
                for (size_t L = 0; L < p.levels.size(); ++L)
                    EXPECT_TRUE(lines.insert(p.levels[L].fact_data->shared_lines.get()).second)
                        << "level " << L;
                // The dimensions a last value is taken along are grouped,
                // so that "last" has one meaning.
                for (const int32_t d : order) {
                    if (takes_last(d)) {
                        EXPECT_TRUE(contains(p.grouping, d)) << "dimension " << d;
                    }
                }
                const int32_t level = int32_t(i + j) - 1;
                const int32_t groups = level < 0 ? 1 : p.levels[size_t(level + 1)].group_data->group_count();
                for (int32_t g = 0; g < groups; ++g) {
                    const DPoint point(&p, level, g);
                    Ints by(static_cast<size_t>(dims));
                    point.group_coordinates(by, true);
                    double sum = 0;
                    int32_t count = 0;
                    std::map<Ints, double> tuples;
                    std::vector<uint32_t> kept; // the records the last value sums
                    for (uint32_t r = 0; r < t.cube->record_count(); ++r) {
                        if (!visible[r]) continue;
                        bool under = true;
                        for (int32_t d = 0; d < dims && under; ++d)
                            under = by[size_t(d)] < 0 || value_of(d, r) == by[size_t(d)];
                        if (!under) continue;
                        sum += amounts[r];
                        ++count;
                        tuples[project(*t.cube, int32_t(r), order)] += amounts[r];
                        kept.push_back(r);
                    }
                    // Along each free grouped dimension that takes the last
                    // value, in grouping order, only the records of the
                    // greatest value under each combination of the free
                    // dimensions before it stay.
                    Ints before;
                    for (const int32_t d : p.grouping) {
                        if (by[size_t(d)] >= 0) continue;
                        if (takes_last(d)) {
                            std::map<Ints, int32_t> greatest;
                            for (const uint32_t r : kept) {
                                int32_t& most = greatest.try_emplace(project(*t.cube, int32_t(r), before), -1)
                                                    .first->second;
                                most = std::max(most, value_of(d, r));
                            }
                            std::erase_if(kept, [&](uint32_t r) {
                                return value_of(d, r) != greatest[project(*t.cube, int32_t(r), before)];
                            });
                        }
                        before.push_back(d);
                    }
                    double last_value = 0;
                    for (const uint32_t r : kept) last_value += amounts[r];
                    EXPECT_NEAR(t.value(last, point), last_value, 1e-9)
                        << "last at level " << level << " group " << g;
                    if (count == 0) {
                        // The root, when the filters hide every record.
                        EXPECT_LT(level, 0);
                        EXPECT_EQ(t.value(t.sum, point), 0.0);
                        EXPECT_EQ(t.value(records, point), 0.0);
                        continue;
                    }
                    double smallest = tuples.begin()->second;
                    for (const auto& [key, tuple_sum] : tuples) smallest = std::min(smallest, tuple_sum);
                    EXPECT_NEAR(t.value(t.sum, point), sum, 1e-9)
                        << "sum at level " << level << " group " << g;
                    EXPECT_EQ(t.value(records, point), count)
                        << "records at level " << level << " group " << g;
                    EXPECT_NEAR(t.value(minimum, point), smallest, 1e-9)
                        << "minimum at level " << level << " group " << g;
                }
            }
    }
}

TEST(Slice, LayoutChecksAndDegenerateAxes) {
    SliceCube t({{0, 0, 0}, {1, 1, 0}, {1, 0, 1}}, {2, 2, 2});
    EXPECT_EQ(code_of([&] { t.slice({}, 0); }), 0x10005u);
    EXPECT_EQ(code_of([&] { t.slice({0, 1}, 3); }), 0x40009u);

    // No horizontal dimensions, then no vertical ones: one permutation
    // serves every drill state.
    for (const uint32_t h : {0u, 2u}) {
        const SliceP s = t.slice({0, 1}, h);
        EXPECT_EQ(s->v_first, s->h_first);
        EXPECT_EQ(s->chain.size(), 1u);
        for (uint32_t i = 0; i <= s->h_dims; ++i)
            for (uint32_t j = 0; j <= s->v_dims(); ++j) EXPECT_EQ(s->permutation(i, j), s->v_first.get());
        EXPECT_EQ(code_of([&] { s->permutation(s->h_dims + 1, 0); }), 0x40006u);
        EXPECT_EQ(code_of([&] { s->permutation(0, s->v_dims() + 1); }), 0x40006u);
    }

    const SliceP s = t.slice({0, 1}, 1, Slice::vertical, {0, 1, 2});
    RecordingClient client;
    s->clients.push_back(&client);
    EXPECT_FALSE(s->set_layout(s->layout, 1, Slice::any_axis));
    EXPECT_FALSE(s->set_layout(Ints{0, 1}, 1, Slice::any_axis));
    EXPECT_TRUE(client.codes.empty());

    // A failed relayout leaves the slice as it was.
    const Slice::PermutationP v_first = s->v_first;
    EXPECT_EQ(code_of([&] { s->set_layout(Ints{}, 0, Slice::any_axis); }), 0x10005u);
    EXPECT_EQ(code_of([&] { s->set_layout(Ints{0, 7}, 1, Slice::any_axis); }), 0x20007u);
    EXPECT_EQ(s->layout, (Ints{0, 1}));
    EXPECT_EQ(s->v_first, v_first);
    EXPECT_TRUE(client.codes.empty());

    EXPECT_TRUE(s->set_layout(Ints{1, 0, 2}, 2, Slice::horizontal));
    EXPECT_EQ(client.codes, (Ints{Slice::relayout_done}));
    EXPECT_EQ(s->v_first->grouping, (Ints{1, 0, 2}));
    EXPECT_EQ(s->h_first->grouping, (Ints{0, 2, 1}));
    EXPECT_EQ(s->root_axis, Slice::horizontal);
    EXPECT_EQ(s->change_count, 2);
}

TEST(Slice, RootDependentFactsChooseTheMainAxis) {
    SliceCube t({{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}, {2, 2, 2});
    // Without them the axis with fewer dimensions leads.
    SliceP s = t.slice({0, 1, 2}, 1, Slice::vertical);
    s->permutation(0, 0);
    EXPECT_EQ(s->main_axis, Slice::horizontal);
    EXPECT_EQ(s->chain.size(), 2u);
    EXPECT_EQ(s->root_dependent_facts, 0);

    // Switching one on with a root axis other than the main axis rebuilds
    // the matrix around the root axis.
    RecordingClient client;
    s->clients.push_back(&client);
    const int32_t share = add_share_fact(t, t.sum);
    EXPECT_EQ(s->root_dependent_facts, 1);
    EXPECT_EQ(client.codes, (Ints{Slice::matrix_dropped}));
    s->permutation(0, 0);
    EXPECT_EQ(s->main_axis, Slice::vertical);
    EXPECT_EQ(s->chain.size(), 3u);
    EXPECT_FALSE(s->set_layout(s->layout, 1, Slice::any_axis));

    // Switching off never regroups.
    const Slice::PermutationP v_first = s->v_first;
    t.facts->activate(share, false);
    EXPECT_EQ(s->root_dependent_facts, 0);
    EXPECT_EQ(s->v_first, v_first);
    EXPECT_EQ(client.codes.size(), 1u);
    t.facts->activate(share, true);

    // A horizontal root without vertical dimensions: the main axis becomes
    // vertical, so every layout request rebuilds the matrix.
    s = t.slice({0, 1}, 2, Slice::horizontal);
    s->permutation(0, 0);
    EXPECT_EQ(s->main_axis, Slice::vertical);
    s->clients.push_back(&client);
    client.codes.clear();
    EXPECT_TRUE(s->set_layout(s->layout, 2, Slice::any_axis));
    EXPECT_TRUE(s->set_layout(s->layout, 2, Slice::any_axis));
    EXPECT_EQ(client.codes, (Ints{Slice::matrix_dropped, Slice::matrix_dropped}));
}

TEST(Slice, FactsThatNeedDeeperGroupingRegroup) {
    SliceCube t({{0, 0, 0, 0}, {1, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 1, 1}}, {2, 2, 2, 2});
    const SliceP s = t.slice({0, 1, 2}, 1, Slice::vertical, {0, 1, 2, 3});
    RecordingClient client;
    s->clients.push_back(&client);
    s->permutation(0, 0);
    ASSERT_EQ(s->main_axis, Slice::horizontal);

    // A fact that reads children needs one level more below each drill
    // state: the middle permutations are rebuilt.
    const SliceP wide = t.slice({0, 1, 2, 3}, 2, Slice::vertical);
    wide->permutation(0, 0);
    ASSERT_EQ(wide->chain.size(), 3u);
    EXPECT_EQ(wide->chain[1]->grouping, (Ints{0, 2, 3}));
    const int32_t children =
        t.registry->add_modified_fact(t.sum, 3, FactDescriptor::span_children)->fact_number;
    t.facts->activate(children, true);
    EXPECT_EQ(wide->chain.size(), 2u);
    EXPECT_EQ(wide->permutation(1, 1)->grouping, (Ints{0, 2, 3, 1}));
    EXPECT_EQ(wide->permutation(1, 1)->last_significant_level, 3);

    // A last-value fact keeps the records of the dimensions off the axes in
    // order: the slice is laid out again with them.
    client.codes.clear();
    const Permutation* old = s->v_first.get();
    const aggregator_spec_t last_on_3[] = {{3, fa_LAST}, {-1, 0}};
    t.facts->activate(t.registry->add_basic_fact(0, fa_SUM, last_on_3)->fact_number, true);
    EXPECT_NE(s->v_first.get(), old);
    EXPECT_EQ(s->v_first->grouping, (Ints{0, 1, 2, 3}));
    EXPECT_EQ(s->h_first->grouping, (Ints{2, 0, 1, 3}));
    EXPECT_EQ(client.codes, (Ints{Slice::relayout_done}));
}

TEST(Slice, FilterReachesEveryPermutationAndTellsTheClients) {
    SliceCube t({{0, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}}, {2, 2, 2});
    const SliceP s = t.slice({0, 1, 2}, 2, Slice::vertical);
    s->permutation(0, 0);
    RecordingClient client;
    s->clients.push_back(&client);
    EXPECT_FALSE(s->set_filter(1, vorn::bitarray(2)));
    EXPECT_TRUE(client.codes.empty());

    vorn::bitarray bits(2);
    bits.set(1);
    EXPECT_TRUE(s->set_filter(1, bits));
    EXPECT_EQ(client.codes, (Ints{Slice::filter_changed}));
    for (const Slice::PermutationP& p : s->chain) {
        EXPECT_TRUE(p->filter(1) == bits);
        EXPECT_EQ(p->visible_tuples(), 2);
    }
    EXPECT_EQ(code_of([&] { s->set_filter(1, vorn::bitarray(3)); }), 0x10007u);
}

TEST(Slice, Dumps) {
    SliceCube t({{0, 0}, {1, 1}, {1, 0}, {1, 0}}, {2, 2});
    const SliceP s = t.slice({0, 1}, 1);
    std::ostringstream out;
    print_slice(out, *s);
    const std::string text = out.str();
    EXPECT_TRUE(std::regex_search(text, std::regex("^VDims=1 HDims=1\nCounts=<3, 3>\nTimes=<[-0-9.e]+, 0>\n\n"
                                                   "Main permutation: \nCubeSize:")))
        << text;
    EXPECT_EQ(text.back(), '\n');

    for (const auto& [code, name] :
         std::vector<std::pair<int, std::string>>{{0, "HOR"}, {1, "VER"}, {255, "ANY"}, {2, "BAD"}}) {
        std::ostringstream kind;
        print_axis_kind(kind, uint8_t(code));
        EXPECT_EQ(kind.str(), name);
    }
}

} // namespace
