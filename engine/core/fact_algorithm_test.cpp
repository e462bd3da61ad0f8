/*
 * Checks that the aggregators give the same results whichever source the cursor reads from, that
 * values cached by position are computed once per group, and that a context's chain follows
 * parents up and first children down. The aggregator tests build a small flat cube with a fact of
 * known values and run table routines over cursors on it. The remaining tests cover the algorithm
 * defaults and the codes and texts of the errors thrown.
 */
#include "engine/core/fact_algorithm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "engine/core/engine_test_util.h"
#include "engine/core/fact_test_util.h"
#include "engine/formula/calc_code.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

const double error5 = make_calc_error_value(5);

TEST(Aggregators, TableAndIllegalIds) {
    EXPECT_EQ(find_aggregator(fa_SUM)->id, fa_SUM);
    // Pointer differences pin the table order, sum, last, min, max, which differs from the numeric
    // order of the ids.
    EXPECT_EQ(find_aggregator(fa_LAST), find_aggregator(fa_SUM) + 1);
    EXPECT_EQ(find_aggregator(fa_MIN), find_aggregator(fa_SUM) + 2);
    EXPECT_EQ(find_aggregator(fa_MAX), find_aggregator(fa_SUM) + 3);
    // 0 is the id for no aggregator and 5 is one past the highest, fa_LAST.
    for (const uint32_t id : {0u, 5u})
        EXPECT_EQ(engine_error([id] { find_aggregator(id); }),
                  std::make_pair(0x10001u, "Illegal aggregator id '" + std::to_string(id) + "'"));
}

// Every aggregator over value lists, through each kind of value source.
TEST(Aggregators, ResultsForEverySource) {
    // With {1, error5, 3} the minimum and maximum are the error itself, while last is 3 because it
    // reads nothing but the final group.
    const struct {
        Values values;
        double sum, min, max, last;
    } cases[] = {
        {{}, 0, 0, 0, 0},
        {{7}, 7, 7, 7, 7},
        {{3, 1, 1}, 5, 1, 3, 1},
        {{2, 5, 5}, 12, 2, 5, 5},
        {{-1.5, 4, 0.25, 4}, 6.75, -1.5, 4, 4},
        // An error value wins over numbers.
        {{1, error5, 3}, NAN, error5, error5, 3},
        {{error5, 8}, NAN, error5, error5, 8},
    };
    // The flags alone steer the constructor: by_position overrides record indexing, and cached
    // without it reads by record. The listed kind is absent because the constructor does not
    // choose it.
    const struct {
        uint32_t flags;
        aggregation_cursor_t::kind_t kind;
    } sources[] = {
        {0, aggregation_cursor_t::computed},
        {FactDescriptor::cached | FactDescriptor::by_position, aggregation_cursor_t::cached_by_position},
        {FactDescriptor::cached, aggregation_cursor_t::cached_by_record},
    };
    for (const auto& c : cases) {
        for (const auto& s : sources) {
            SCOPED_TRACE(::testing::Message() << c.values.size() << " values, source " << int(s.kind));
            // The empty list still gets a cube of size 1 to put a cursor on; the routine is then
            // called with a count of 0.
            FlatCube t(std::max<int32_t>(int32_t(c.values.size()), 1));
            // The record source reads the cube's column 0.
            std::copy(c.values.begin(), c.values.end(), t.cube->fact_matrix.column(0));
            ValueFact* f = t.add(s.flags, c.values, 0);
            const auto run = [&](aggregator_id_t id) {
                // A new cursor for each run, because the sum and the extremes move the position.
                aggregation_cursor_t cursor(*f, *t.permutation, 0, 0);
                EXPECT_EQ(cursor.kind, s.kind);
                return find_aggregator(id)->routine(cursor, int32_t(c.values.size()));
            };
            const double sum = run(fa_SUM);
            // NaN compares unequal even to itself, so EXPECT_EQ could not pass here.
            if (std::isnan(c.sum))
                EXPECT_TRUE(std::isnan(sum));
            else
                EXPECT_EQ(sum, c.sum);
            expect_same(run(fa_MIN), c.min, "min");
            expect_same(run(fa_MAX), c.max, "max");
            expect_same(run(fa_LAST), c.last, "last");
        }
    }
}

// The fact's computed counter is followed through three overlapping runs: it may rise only for
// groups whose value is not yet in the line.
TEST(Aggregators, CachedByPositionComputesEachGroupOnce) {
    FlatCube t(5);
    ValueFact* f = t.add(FactDescriptor::cached | FactDescriptor::by_position, {1, 2, 3, 4, 5});
    aggregation_cursor_t last(*f, *t.permutation, 0, 0);
    EXPECT_EQ(find_aggregator(fa_LAST)->routine(last, 5), 5.0);
    EXPECT_EQ(f->computed, 1) << "only the last group is read";
    EXPECT_EQ(f->value(DPoint(t.permutation.get(), 0, 4)), 5.0);
    EXPECT_EQ(f->computed, 1) << "stored in the line";

    // Starts at group 1: 2 + 3 + 4 + 5 = 14. Group 4 is already stored, so three groups are new;
    // the maximum over all five then adds group 0, which makes five in total.
    aggregation_cursor_t sum(*f, *t.permutation, 0, 1);
    EXPECT_EQ(find_aggregator(fa_SUM)->routine(sum, 4), 14.0);
    aggregation_cursor_t again(*f, *t.permutation, 0, 0);
    EXPECT_EQ(find_aggregator(fa_MAX)->routine(again, 5), 5.0);
    EXPECT_EQ(f->computed, 5);
}

TEST(AlgorithmContext, ExtendChainFollowsParentsUpAndFirstChildrenDown) {
    std::mt19937 rng(7);
    TestCube t(random_rows(rng, {3, 3, 3, 4}, 60), {3, 3, 3, 4});
    const PermutationP p = t.make({0, 1, 2});
    ASSERT_EQ(p->levels.size(), 6u) << "levels down to 4";
    // Starting from the last group of level 2 makes it likely that a walk ending on group 0 by
    // mistake is noticed.
    const int32_t g = p->group_counts[2] - 1;
    const DPoint point(p.get(), 2, g);

    algorithm_context_t context(nullptr, nullptr, -1);
    context.reset(point);
    extend_chain(context, context.entry(-1));
    EXPECT_EQ(context.top, context.entry(-1));
    for (int32_t L = -1; L <= 1; ++L) {
        EXPECT_EQ(context.entry(L)->level, L);
        // group_at_level works from the original point, so it checks the chain independently of
        // the entries in between.
        EXPECT_EQ(context.entry(L)->group, point.group_at_level(L)) << L;
    }
    extend_chain(context, context.entry(4));
    EXPECT_EQ(context.bottom, context.entry(4));
    for (int32_t L = 3; L <= 4; ++L) {
        const DPoint& above = *context.entry(L - 1);
        EXPECT_EQ(context.entry(L)->level, L);
        // levels[L] describes level L - 1, the level of the point above, whose first child the new
        // entry must be.
        EXPECT_EQ(context.entry(L)->group, child_range(&p->levels[size_t(L)], above.group).first) << L;
    }
    // Growing the window both ways must leave the current point where reset put it.
    EXPECT_EQ(context.current, context.entry(2));
}

// Overrides neither hash nor equals, so that the base class defaults are what gets tested.
struct PlainAlgorithm : Algorithm {
    double compute(algorithm_context_t&) override { return 1.0; }
};
struct OtherAlgorithm : Algorithm {
    double compute(algorithm_context_t&) override { return 2.0; }
};

// Two separate instances of one type must be equal and hash alike. For the other type only equals
// is checked, as different types may share a hash.
TEST(Algorithm, DefaultsCompareTheDynamicType) {
    const vorn::PTDirectSmartPtr<Algorithm> a(new PlainAlgorithm), b(new PlainAlgorithm), c(new OtherAlgorithm);
    EXPECT_TRUE(a->equals(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->equals(*c));
    EXPECT_EQ(engine_error([] { throw_algorithm_argument_out_of_range(3); }),
              std::make_pair(0x40008u, std::string("The algorithm argument number '3' is out of range")));
}

} // namespace
} // namespace PXOLAP
