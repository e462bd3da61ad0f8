#include "engine/core/derived_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "engine/core/engine_test_util.h"
#include "engine/core/fact_test_util.h"
#include "engine/formula/calc_code.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr uint32_t children = FactDescriptor::span_children;
constexpr uint32_t records = FactDescriptor::span_records;
constexpr uint32_t grouping_end = FactDescriptor::span_grouping_end;
constexpr uint32_t leaves = FactDescriptor::span_leaves;

enum : uint32_t { MAX = 5, AVG = 6, VAR = 8, VARP = 10, STDDEVP = 11 };

// A cube of two dimensions whose fact column 0 holds the given values.
struct SmallCube : TestCube {
    SmallCube(const std::vector<Ints>& rows, const Ints& counts, const Values& values) : TestCube(rows, counts, 1) {
        std::copy(values.begin(), values.end(), cube->fact_matrix.column(0));
    }
    FactDescriptor* on(FactDescriptor* f) {
        facts->activate(f->fact_number, true);
        return f;
    }
    FactDescriptor* basic(const aggregator_spec_t* spec = nullptr) {
        return on(registry->add_basic_fact(0, fa_SUM, spec));
    }
    FactDescriptor* modified(FactDescriptor* source, uint32_t code, uint32_t flags) {
        return on(registry->add_modified_fact(source->fact_number, code, flags));
    }
};

TEST(ModifiedFact, AverageOfChildrenTakesTheSumFromASummingSource) {
    SmallCube t({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}, {2, 4}, {1, 2, 3, 4, 10});
    FactDescriptor* sum = t.basic();
    const aggregator_spec_t max1[] = {{1, fa_MAX}, {-1, 0}};
    FactDescriptor* max = t.basic(max1);
    FactDescriptor* avg_of_sum = t.modified(sum, AVG, children);
    FactDescriptor* avg_of_max = t.modified(max, AVG, children);
    const PermutationP p = t.make({0, 1});
    const DPoint group(p.get(), 0, 0);
    EXPECT_EQ(avg_of_sum->value(group), 2.5);
    EXPECT_EQ(avg_of_max->value(group), 2.5);
    EXPECT_EQ(max->value(group), 4.0);

    // The summing source's own value at the group is the sum it uses.
    p->levels[1].fact_data->cache_values(sum->cache_line)[0] = 100.0;
    EXPECT_EQ(avg_of_sum->value(group), 25.0);
    EXPECT_EQ(avg_of_max->value(group), 2.5);
}

TEST(ModifiedFact, SpanShortcutOnlyWhenTheSourceSumsAllTheWayDown) {
    // Sums along dimension 0, the maximum along dimension 1: the average of
    // the four leaves (1, 5, 3, 2) is not the root value (5 + 3) / 4.
    SmallCube t({{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {2, 2}, {1, 5, 3, 2});
    const aggregator_spec_t max1[] = {{1, fa_MAX}, {-1, 0}};
    FactDescriptor* source = t.basic(max1);
    FactDescriptor* avg = t.modified(source, AVG, leaves);
    const PermutationP p = t.make({0, 1});
    EXPECT_EQ(source->value(DPoint(p.get(), -1, 0)), 8.0);
    EXPECT_EQ(avg->value(DPoint(p.get(), -1, 0)), 2.75);
}

TEST(ModifiedFact, ChildrenModeAtTheLastLevelSeesTheGroupItself) {
    SmallCube t({{0, 0}, {0, 0}, {0, 1}, {1, 1}}, {2, 2}, {1, 2, 4, 8});
    FactDescriptor* sum = t.basic();
    FactDescriptor* avg = t.modified(sum, AVG, children);
    FactDescriptor* var = t.modified(sum, VAR, children);
    FactDescriptor* stddevp = t.modified(sum, STDDEVP, children);
    FactDescriptor* count = t.modified(sum, 2, children);
    FactDescriptor* count_records = t.modified(sum, 2, records);
    const PermutationP p = t.make({0, 1});
    const DPoint leaf(p.get(), 1, 0);
    EXPECT_EQ(avg->value(leaf), 3.0);
    EXPECT_EQ(var->value(leaf), inf);
    EXPECT_EQ(stddevp->value(leaf), 0.0);
    EXPECT_EQ(count->value(leaf), 1.0);
    EXPECT_EQ(count_records->value(leaf), 2.0) << "records of the leaf";
    EXPECT_EQ(count_records->value(DPoint(p.get(), -1, 0)), 4.0);
    EXPECT_EQ(count->value(DPoint(p.get(), -1, 0)), 2.0);
}

// Every group of every level above the records, in permutations built
// from scratch, grouped in another order than the records and filtered,
// against the cube: the spans over records see exactly the visible records
// under the point, wherever the record level keeps them.
TEST(ModifiedFact, SpansOverRandomCubesMatchTheRecords) {
    std::mt19937 rng(5);
    const Ints counts{3, 3, 4};
    TestCube t(random_rows(rng, counts, 70), counts, 1);
    double* column = t.cube->fact_matrix.column(0);
    for (uint32_t r = 0; r < t.cube->record_count(); ++r) column[r] = double(rng() % 20);
    const auto add = [&](FactDescriptor* f) {
        t.facts->activate(f->fact_number, true);
        return f;
    };
    FactDescriptor* sum = add(t.registry->add_basic_fact(0, fa_SUM, nullptr));
    FactDescriptor* max = add(t.registry->add_basic_fact(0, fa_MAX, nullptr));
    FactDescriptor* avg_records = add(t.registry->add_modified_fact(sum->fact_number, AVG, records));
    FactDescriptor* varp_records = add(t.registry->add_modified_fact(sum->fact_number, VARP, records | 1));
    FactDescriptor* avg_of_max = add(t.registry->add_modified_fact(max->fact_number, AVG, records));
    FactDescriptor* max_records = add(t.registry->add_modified_fact(sum->fact_number, MAX, records));
    FactDescriptor* count_records = add(t.registry->add_modified_fact(-1, 2, records));
    FactDescriptor* avg_tuples = add(t.registry->add_modified_fact(sum->fact_number, AVG, grouping_end));
    FactDescriptor* count_tuples = add(t.registry->add_modified_fact(sum->fact_number, 2, grouping_end));

    const auto check = [&](const Permutation& p) {
        const std::vector<bool> visible = visible_records(p);
        const GroupHeader* tuples = headers(p.tuple_level);
        for (int32_t L = -1; L + 2 < int32_t(p.levels.size()); ++L) {
            const Dimension::GroupData& data = *p.levels[size_t(L + 1)].group_data;
            const bool tuple_level = &data == p.tuple_level.group_data.get();
            // A tuple's records agree on the sort order, a group's on its
            // prefix of the grouping list.
            const Ints dims =
                tuple_level ? p.sort_order : Ints(p.grouping.begin(), p.grouping.begin() + (L + 1));
            for (int32_t g = 0; g < data.group_count(); ++g) {
                const int32_t first = tuple_level ? data.begin[g].start : tuples[data.begin[g].start].start;
                Values values;
                for (int32_t r = 0; r < int32_t(t.cube->record_count()); ++r)
                    if (visible[size_t(r)] && project(*t.cube, r, dims) == project(*t.cube, first, dims))
                        values.push_back(column[r]);
                const double n = double(values.size());
                const double mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
                double squares = 0;
                for (const double v : values) squares += (v - mean) * (v - mean);
                const DPoint point(&p, L, g);
                SCOPED_TRACE(::testing::Message() << "level " << L << " group " << g);
                EXPECT_EQ(count_records->value(point), n);
                EXPECT_DOUBLE_EQ(avg_records->value(point), mean);
                EXPECT_DOUBLE_EQ(avg_of_max->value(point), mean);
                EXPECT_NEAR(varp_records->value(point), squares / n, 1e-9);
                EXPECT_EQ(max_records->value(point), *std::max_element(values.begin(), values.end()));
                if (tuple_level) continue;
                Values tuple_sums;
                for (int32_t tu = data.begin[g].start; tu < data.begin[g + 1].start; ++tu) {
                    double s = 0;
                    for (const int32_t r : tuple_records(p, tuples[tu])) s += column[r];
                    tuple_sums.push_back(s);
                }
                EXPECT_DOUBLE_EQ(avg_tuples->value(point),
                                 std::accumulate(tuple_sums.begin(), tuple_sums.end(), 0.0) /
                                     double(tuple_sums.size()));
                EXPECT_EQ(count_tuples->value(point), double(tuple_sums.size()));
            }
        }
    };
    const auto hide = [&](Permutation& p, int32_t dim, int32_t value) {
        vorn::bitarray bits(counts[size_t(dim)]);
        bits.set(value);
        p.set_filter(dim, bits);
    };
    const std::pair<Ints, Ints> orders[] = {
        {{0}, {0, 1}}, {{2, 1}, {2, 1}}, {{0, 1, 2}, {0, 1, 2}}, {{1}, {0, 1, 2}}};
    for (const auto& [grouping, main_order] : orders) {
        SCOPED_TRACE(::testing::Message() << "from scratch, grouping of " << grouping.size());
        const PermutationP p = t.make(grouping, main_order);
        check(*p);
        hide(*p, grouping[0], 1);
        check(*p);
    }
    const PermutationP source = t.make({0, 1, 2});
    for (const Ints& grouping : {Ints{2, 0}, Ints{1, 2, 0}, Ints{2, 1, 0}, Ints{1}}) {
        SCOPED_TRACE(::testing::Message() << "derived, grouping " << grouping[0] << " first");
        Permutation p(*source, grouping, 127);
        check(p);
        hide(p, 0, 2);
        check(p);
        hide(p, 2, 0);
        check(p);
    }
}

// Rows (a, x), (a, y), (b, x) grouped by the second dimension first: the
// column x holds two records, which are not the block of three between
// its first and its last record in the record level.
TEST(CountFact, CountsTheRecordsOfAPermutationInAnotherOrder) {
    SmallCube t({{0, 0}, {0, 1}, {1, 0}}, {2, 2}, {1, 2, 4});
    FactDescriptor* count = t.on(t.registry->add_modified_fact(-1, 2, records));
    FactDescriptor* avg = t.modified(t.basic(), AVG, records);
    const PermutationP by_rows = t.make({0, 1});
    const Permutation by_columns(*by_rows, Ints{1, 0}, 127);
    EXPECT_EQ(count->value(DPoint(&by_columns, 0, 0)), 2.0);
    EXPECT_EQ(avg->value(DPoint(&by_columns, 0, 0)), 2.5);
    EXPECT_EQ(count->value(DPoint(&by_columns, 0, 1)), 1.0);
    EXPECT_EQ(count->value(DPoint(&by_columns, -1, 0)), 3.0);
    EXPECT_EQ(count->value(DPoint(by_rows.get(), 0, 0)), 2.0);
}

TEST(ModifiedFact, ConstructionAndKeys) {
    SmallCube t({{0, 0}}, {1, 1}, {1});
    FactDescriptor* sum = t.basic();
    FactDescriptor* avg = t.registry->add_modified_fact(sum->fact_number, AVG, 0x2 | records | 1);
    EXPECT_EQ(avg->flags, records | 1u | FactDescriptor::by_position | FactDescriptor::level_aggregated);
    EXPECT_EQ(avg->kind, AVG);
    EXPECT_EQ(avg->cost(), 127);
    const CacheLineKeyP key = avg->cache_key();
    EXPECT_EQ(key->source, sum->fact_number);
    EXPECT_EQ(key->flags, records | 1u);
    EXPECT_EQ(t.registry->add_modified_fact(sum->fact_number, AVG, leaves)->flags, FactDescriptor::by_position);
    EXPECT_EQ(t.registry->add_modified_fact(sum->fact_number, VAR, children)->cost(), 1);
    EXPECT_EQ(engine_error([&] { t.registry->add_modified_fact(sum->fact_number, 13, 0); }),
              std::make_pair(0x10002u, std::string("Illegal fact modifier '13'")));
    EXPECT_EQ(engine_error([&] { t.registry->add_modified_fact(9, AVG, 0); }),
              std::make_pair(0x40004u, std::string("The fact '9' does not exist")));
}

// Ranks of the children of the root, one group per value.
std::vector<double> ranks_of(const Values& values, bool descending) {
    FlatCube t(int32_t(values.size()));
    ValueFact* source = t.add(FactDescriptor::cached | FactDescriptor::by_position, values);
    FactDescriptor* rank = t.registry->add_rank_fact(source->fact_number, descending);
    t.facts->activate(rank->fact_number, true);
    std::vector<double> out;
    for (int32_t g = 0; g < int32_t(values.size()); ++g)
        out.push_back(rank->value(DPoint(t.permutation.get(), 0, g)));
    EXPECT_EQ(rank->value(DPoint(t.permutation.get(), -1, 0)), 1.0) << "the root";
    return out;
}

TEST(RankFact, RanksAmongSiblings) {
    EXPECT_EQ(ranks_of({10, 30, 20}, false), (std::vector<double>{1, 3, 2}));
    EXPECT_EQ(ranks_of({10, 30, 20}, true), (std::vector<double>{3, 1, 2}));
    EXPECT_EQ(ranks_of({7}, false), std::vector<double>{1});
    EXPECT_EQ(ranks_of({7}, true), std::vector<double>{1});
    EXPECT_EQ(ranks_of({NAN, 2, inf, 1}, false)[1], 2.0) << "values that are not finite rank last";

    // More siblings than the stack buffer holds.
    Values many(2049);
    std::iota(many.begin(), many.end(), 0.0);
    std::shuffle(many.begin(), many.end(), std::mt19937(3));
    const std::vector<double> ascending = ranks_of(many, false);
    const std::vector<double> descending = ranks_of(many, true);
    for (size_t i = 0; i < many.size(); ++i) {
        ASSERT_EQ(ascending[i], many[i] + 1);
        ASSERT_EQ(descending[i], 2049 - many[i]);
    }
}

TEST(RankFact, ChainsRankByTheirOwnSources) {
    FlatCube t(4);
    ValueFact* source = t.add(FactDescriptor::cached | FactDescriptor::by_position, {40, 10, 30, 20});
    const auto rank = [&](FactDescriptor* of, bool descending) {
        FactDescriptor* r = t.registry->add_rank_fact(of->fact_number, descending);
        t.facts->activate(r->fact_number, true);
        return r;
    };
    FactDescriptor* down = rank(source, true);
    FactDescriptor* up = rank(source, false);
    FactDescriptor* down_of_down = rank(down, true);
    FactDescriptor* up_of_down = rank(down, false);
    EXPECT_NE(down->cache_line, up->cache_line);
    EXPECT_NE(down->cache_line, down_of_down->cache_line);
    EXPECT_NE(down->cache_line, source->cache_line);
    const auto values = [&](FactDescriptor* f) {
        std::vector<double> out;
        for (int32_t g = 0; g < 4; ++g) out.push_back(f->value(DPoint(t.permutation.get(), 0, g)));
        return out;
    };
    // Computed in an order that would mix the arrays if they were shared.
    EXPECT_EQ(values(down_of_down), (std::vector<double>{4, 1, 3, 2}));
    EXPECT_EQ(values(up_of_down), (std::vector<double>{1, 4, 2, 3}));
    EXPECT_EQ(values(down), (std::vector<double>{1, 4, 2, 3}));
    EXPECT_EQ(values(up), (std::vector<double>{4, 1, 3, 2}));
}

TEST(RankFact, PermutationsSharingALevelKeepTheirOwnRanksWhenTheValuesDiffer) {
    // The average of the leaves under a: by (a, b) 4 and 6, by (a, c) 8
    // and 3.
    SmallCube t({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 1}}, {2, 2, 2}, {4, 4, 3, 3});
    FactDescriptor* avg = t.modified(t.basic(), AVG, leaves);
    FactDescriptor* rank = t.on(t.registry->add_rank_fact(avg->fact_number, false));
    const PermutationP by_ab = t.make({0, 1});
    const Permutation by_ac(*by_ab, Ints{0, 2}, 127);
    ASSERT_EQ(&*by_ac.levels[1].fact_data->shared_lines, &*by_ab->levels[1].fact_data->shared_lines);
    EXPECT_EQ(rank->value(DPoint(by_ab.get(), 0, 0)), 1.0);
    EXPECT_EQ(rank->value(DPoint(&by_ac, 0, 0)), 2.0);
    EXPECT_EQ(rank->value(DPoint(&by_ac, 0, 1)), 1.0);
}

// The share of the group's value in its parent's, through the window.
struct ShareOfParent : Algorithm {
    double compute(algorithm_context_t& c) override {
        FactDescriptor& f = *registry->descriptor(c.args_begin[0]);
        extend_chain(c, c.current - 1);
        return f.value(*c.current) / f.value(*(c.current - 1));
    }
    FactsRegistry* registry = nullptr;
};

struct DividesByZero : Algorithm {
    double compute(algorithm_context_t&) override {
        volatile double zero = 0.0;
        return 1.0 / zero;
    }
};

TEST(CalculatedFact, ComputesThroughItsAlgorithm) {
    SmallCube t({{0, 0}, {0, 1}, {1, 0}}, {2, 2}, {1, 3, 4});
    FactDescriptor* sum = t.basic();
    auto* share = new ShareOfParent;
    share->registry = t.registry.get();
    const int32_t args[] = {sum->fact_number};
    FactDescriptor* calc = t.on(t.registry->add_calculated_fact(share, args, true));
    EXPECT_EQ(calc->flags, FactDescriptor::cached | FactDescriptor::by_position);
    const PermutationP p = t.make({0, 1});
    EXPECT_EQ(calc->value(DPoint(p.get(), 0, 0)), 0.5);
    EXPECT_EQ(calc->value(DPoint(p.get(), 1, 1)), 0.75);

    FactDescriptor* inf_fact = t.on(t.registry->add_calculated_fact(new DividesByZero, {}, false));
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(inf_fact->value(DPoint(p.get(), 0, 0)), inf);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
}

TEST(CalculatedFact, ArgumentsDependenciesAndKey) {
    SmallCube t({{0, 0}}, {1, 1}, {1});
    for (int i = 0; i < 6; ++i) t.registry->add_basic_fact(0, fa_SUM, nullptr);
    const int32_t args[] = {3, -1, 5};
    FactDescriptor* calc = t.registry->new_calculated_fact(new DividesByZero, args, false);
    EXPECT_EQ(std::vector<int32_t>(calc->dependencies().begin(), calc->dependencies().end()),
              (std::vector<int32_t>{3, 5}));
    const CacheLineKeyP key = calc->cache_key();
    EXPECT_EQ(key->text, std::string("\x04\x00\x06", 3));
    EXPECT_EQ(key->flags, 0x101u);
    EXPECT_EQ(key->source, -1);
    EXPECT_TRUE(calc->dependency_closure().test(3) && calc->dependency_closure().test(5));
    EXPECT_EQ(engine_error([&] { t.registry->add_calculated_fact(new DividesByZero, args, false); }),
              std::make_pair(0x40004u, std::string("The fact '-1' does not exist")));
    // The same algorithm type over the same arguments shares the line.
    EXPECT_EQ(t.registry->new_calculated_fact(new DividesByZero, args, true)->cache_line, calc->cache_line);
}

} // namespace
} // namespace PXOLAP
