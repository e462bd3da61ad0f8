/*
 * Checks the values, cache behaviour and errors of facts against references worked out a second
 * way. Two references serve the random cubes: brute_force folds tuple sums taken straight from the
 * records, while level_by_level recurses through the children in child order, so that its results
 * can be compared bit for bit. A typical test writes a column, adds facts to the registry,
 * activates them in a fact set, then builds permutations and reads points through value(). Columns
 * are written before the first read, because later reads can return cached results. The remaining
 * tests pin down exact numbers, error codes, cache keys and how often a fact is computed.
 */
#include "engine/core/fact_descriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/core/engine_test_util.h"
#include "engine/core/fact_test_util.h"
#include "engine/core/parallel.h"
#include "engine/formula/calc_code.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

// The value of a basic fact with one aggregator on every dimension, from
// the records: a tuple sums its records; a group aggregates its tuples in
// tuple order.
double brute_force(const Permutation& p, int32_t column, aggregator_id_t id, int32_t L, int32_t g) {
    const double* values = p.cube->fact_matrix.column(uint32_t(column));
    // Level numbers start at -1 for the total, so level L is entry L + 1 of p.levels.
    const Dimension& level = p.levels[size_t(L + 1)];
    const GroupHeader* h = level.group_data->begin;
    // Adds whatever id is, because the record level always sums: under fa_MAX a tuple with records
    // 2 and 3 counts as 5, not 3.
    const auto tuple_sum = [&](int32_t t) {
        double s = 0;
        for (const int32_t r : tuple_records(p, headers(p.tuple_level)[t])) s += values[r];
        return s;
    };
    // On the record level a header's start is a record number, and on an identity level the group
    // number is itself the tuple number, so neither case needs the range of tuples used below.
    if (level.group_data == p.record_level.group_data) return values[h[g].start];
    if (level.group_data->identity) return tuple_sum(g);
    double result = 0;
    // A group's tuples end where those of the next group start, so the last group relies on one
    // more header after it. A group without tuples would give 0.
    for (int32_t t = h[g].start; t < h[g + 1].start; ++t) {
        const double v = tuple_sum(t);
        // The minimum and maximum must start from the first tuple, not from 0: for tuples 4 and 7
        // the minimum would otherwise come out as 0.
        if (t == h[g].start) result = id == fa_SUM ? 0 : v;
        switch (id) {
        case fa_SUM: result += v; break;
        case fa_MIN: result = std::min(result, v); break;
        case fa_MAX: result = std::max(result, v); break;
        default: result = v; break;
        }
    }
    return result;
}

// Covers every entry of p.levels, including the last one. It suits only facts with one aggregator
// on every dimension, since brute_force is given just aggregator_id. A failing ASSERT leaves this
// function but not the calling test, which goes on with its next check.
void expect_brute_force(const Permutation& p, const std::vector<FactDescriptor*>& facts) {
    for (int32_t L = -1; L + 1 < int32_t(p.levels.size()); ++L)
        for (int32_t g = 0; g < p.levels[size_t(L + 1)].group_data->group_count(); ++g)
            for (FactDescriptor* f : facts)
                ASSERT_EQ(f->value(DPoint(&p, L, g)), brute_force(p, f->source, f->aggregator_id, L, g))
                    << "aggregator " << int(f->aggregator_id) << " level " << L << " group " << g;
}

// The 90 rows fall on at most 3 * 4 * 2 = 24 combinations, so tuples hold several records. The
// values are whole numbers from -50 to 50, whose sums are exact in a double; that is why ASSERT_EQ
// holds even though brute_force adds in a different order from the facts.
TEST(BasicFact, EveryGroupOfRandomCubesMatchesTheRecords) {
    std::mt19937 rng(11);
    for (int round = 0; round < 3; ++round) {
        const Ints counts{3, 4, 2};
        TestCube t(random_rows(rng, counts, 90), counts, 2);
        double* column = t.cube->fact_matrix.column(1);
        for (uint32_t r = 0; r < t.cube->record_count(); ++r)
            column[r] = double(std::uniform_int_distribution<int>(-50, 50)(rng));
        std::vector<FactDescriptor*> facts;
        for (const aggregator_id_t id : {fa_SUM, fa_MIN, fa_MAX, fa_LAST}) {
            facts.push_back(t.registry->add_basic_fact(1, id, nullptr));
            // A fact that is not active in the set is computed without a cache line, so skipping
            // this would leave the caching untested.
            t.facts->activate(facts.back()->fact_number, true);
        }
        // From no grouping to all three dimensions, in and out of dimension order.
        for (const Ints& grouping : std::vector<Ints>{{}, {0}, {1, 0}, {2, 0, 1}, {0, 1, 2}}) {
            SCOPED_TRACE(::testing::Message() << "round " << round << ", grouping of " << grouping.size());
            const PermutationP p = t.make(grouping);
            expect_brute_force(*p, facts);
            // Derived permutations share the lines of the common levels.
            const Permutation derived(*p, Ints{2, 1}, 127);
            expect_brute_force(derived, facts);
            // Set after p has been read in full, so any value still cached for the unfiltered
            // groups would fail the next comparison.
            p->set_filter(1, filter_bits(4, {2}));
            expect_brute_force(*p, facts);
        }
    }
}

// The value of a basic fact computed group by group, level by level: each
// group aggregates its children's values in child order with the aggregator
// of the children's level; records give their stored values.
double level_by_level(const Permutation& p, const FactDescriptor& f, int32_t L, int32_t g) {
    const size_t index = size_t(L + 1);
    const Dimension& level = p.levels[index];
    // The recursion ends at the last entry of p.levels, where start is a record number. This has
    // to come before child_range, which may read the headers of the level after the one it is
    // given.
    if (index + 1 == p.levels.size())
        return p.cube->fact_matrix.column(uint32_t(f.source))[level.group_data->begin[g].start];
    // The pointer must lead into p.levels, not to a copy, because child_range reads level[1] when
    // the child field is not positive. A child field of 5 followed by one of 8 gives first child 4
    // and count 3.
    const child_range_t c = child_range(&level, g);
    const aggregator_id_t id = f.aggregator(p.levels[index + 1].dim);
    double result = 0;
    for (int32_t i = 0; i < c.count; ++i) {
        const double v = level_by_level(p, f, L + 1, c.first + i);
        // Except for sums, the first child goes to the default branch, which takes its value as it
        // is. With fa_MIN and children 5 and 2 the result is 5, then 2; comparing the first child
        // with the initial 0 would give 0.
        switch (i == 0 && id != fa_SUM ? fa_NONE : id) {
        case fa_SUM:
            result += v;
            break;
        case fa_MIN:
            result = v < result ? v : result;
            break;
        case fa_MAX:
            result = v > result ? v : result;
            break;
        default:
            result = v;
            break;
        }
    }
    return result;
}

TEST(BasicFact, LevelsReadInAnyOrderKeepTheOrderOfTheAdditions) {
    // Values with many significant bits, so that any other order of the
    // additions shows in the last bits.
    std::mt19937 rng(5);
    const Ints counts{4, 3, 5};
    TestCube t(random_rows(rng, counts, 400), counts, 1);
    double* column = t.cube->fact_matrix.column(0);
    for (uint32_t r = 0; r < t.cube->record_count(); ++r)
        column[r] = std::uniform_real_distribution<double>(-1e3, 1e3)(rng);
    // Maximum along dimension 1, last value along dimension 2; dimension 0 keeps the default sum
    // given at registration. The negative dimension ends the list.
    const aggregator_spec_t mixed[] = {{1, fa_MAX}, {2, fa_LAST}, {-1, 0}};
    std::vector<FactDescriptor*> facts;
    for (const aggregator_id_t id : {fa_SUM, fa_MIN, fa_LAST})
        facts.push_back(t.registry->add_basic_fact(0, id, nullptr));
    facts.push_back(t.registry->add_basic_fact(0, fa_SUM, mixed));
    for (FactDescriptor* f : facts) t.facts->activate(f->fact_number, true);

    const auto expect_exact = [&](const Permutation& p, bool deepest_first) {
        // Leaves out the last entry of p.levels, the stored record values, on which the reference
        // itself rests.
        const int32_t levels = int32_t(p.levels.size()) - 1;
        for (int32_t k = 0; k < levels; ++k) {
            // With four entries in p.levels, levels is 3 and L runs 1, 0, -1 when deepest first,
            // otherwise -1, 0, 1. Top down, the first read finds nothing filled below it; bottom
            // up, each level finds its children's values in place.
            const int32_t L = deepest_first ? levels - 2 - k : k - 1;
            for (int32_t g = 0; g < p.levels[size_t(L + 1)].group_data->group_count(); ++g)
                for (const FactDescriptor* f : facts)
                    ASSERT_EQ(bits(const_cast<FactDescriptor*>(f)->value(DPoint(&p, L, g))),
                              bits(level_by_level(p, *f, L, g)))
                        << "fact " << f->fact_number << " level " << L << " group " << g;
        }
    };
    for (const Ints& grouping : std::vector<Ints>{{0}, {2, 1}, {0, 1, 2}}) {
        SCOPED_TRACE(::testing::Message() << "grouping of " << grouping.size());
        const PermutationP p = t.make(grouping);
        expect_exact(*p, true);
        // A derived permutation shares the values of the common levels
        // with its source: these are computed in the source's order, once.
        const Permutation derived(*t.make(grouping), Ints{1, 0}, 127);
        // The grouping of two is read from the top, the others from the deepest level, so both
        // orders meet a derived permutation. The temporary pointer to its source is already gone
        // here.
        expect_exact(derived, grouping.size() != 2);
        p->set_filter(0, filter_bits(4, {1}));
        expect_exact(*p, true);
        // One group read alone, then its level.
        const PermutationP q = t.make(grouping);
        // The number of the deepest grouping level: 0 for a grouping of one dimension, found at
        // entry 1 of p.levels.
        const int32_t deepest = int32_t(grouping.size()) - 1;
        const int32_t last = q->levels[size_t(deepest + 1)].group_data->group_count() - 1;
        // The first read of a fresh permutation asks for the last group only. Whatever that read
        // fills for the other groups must be just as exact, which the pass from the top then
        // checks.
        EXPECT_EQ(bits(facts[0]->value(DPoint(q.get(), deepest, last))),
                  bits(level_by_level(*q, *facts[0], deepest, last)));
        expect_exact(*q, false);
    }
}

// The reference runs on one thread and adds in child order, so equal bits mean that dividing the
// work among threads changes neither the values nor the order of the additions within a group.
TEST(BasicFact, LargeLevelsFilledByThreadsGiveTheSameBits) {
    std::mt19937 rng(21);
    const Ints counts{30, 40, 50, 60};
    TestCube t(random_rows(rng, counts, 90000), counts, 2);
    for (uint32_t c = 0; c < 2; ++c) {
        double* column = t.cube->fact_matrix.column(c);
        for (uint32_t r = 0; r < t.cube->record_count(); ++r)
            column[r] = std::uniform_real_distribution<double>(-1e3, 1e3)(rng);
    }
    std::vector<FactDescriptor*> facts{t.registry->add_basic_fact(0, fa_SUM, nullptr),
                                       t.registry->add_basic_fact(1, fa_SUM, nullptr),
                                       t.registry->add_basic_fact(1, fa_MAX, nullptr)};
    for (FactDescriptor* f : facts) t.facts->activate(f->fact_number, true);
    const int32_t previous = set_worker_threads(4);
    // Over tuples (by position) and over records (the tuple level itself).
    for (const Ints& grouping : std::vector<Ints>{{3, 2, 1}, {0, 1, 2, 3}}) {
        const PermutationP p = t.make(grouping);
        const int32_t deepest = int32_t(grouping.size()) - 1;
        // Makes sure that the level is large. Grouping by {3, 2, 1} allows 60 * 50 * 40 = 120000
        // groups, so 90000 rows can fill more than 40000 of them.
        ASSERT_GT(p->levels[size_t(deepest + 1)].group_data->group_count(), 40000);
        // The total is built from the levels below it, so reading it also covers the levels in
        // between without comparing each of their groups.
        for (const int32_t L : {deepest, -1})
            for (int32_t g = 0; g < p->levels[size_t(L + 1)].group_data->group_count(); ++g)
                for (FactDescriptor* f : facts)
                    ASSERT_EQ(bits(f->value(DPoint(p.get(), L, g))), bits(level_by_level(*p, *f, L, g)))
                        << "fact " << f->fact_number << " level " << L << " group " << g;
    }
    set_worker_threads(previous);
}

// A permutation over the same dimensions as one that is still alive starts
// from that one's tuples (and, in the same fact set, its tuple sums). Each
// must have the headers of a permutation built alone and the values of a
// level-by-level computation, bit for bit, whatever happened to the earlier
// permutations: filters set, filters taken off, another fact set.
TEST(BasicFact, PermutationsBuiltBesideEarlierOnesGiveTheSameHeadersAndBits) {
    std::mt19937 rng(17);
    const Ints counts{5, 7, 6, 4};
    const std::vector<Ints> rows = random_rows(rng, counts, 3000);
    // Two cubes with the same rows: permutations under test come from t, while alone supplies the
    // headers to compare with.
    TestCube t(rows, counts, 2), alone(rows, counts, 2);
    for (TestCube* c : {&t, &alone})
        for (uint32_t f = 0; f < 2; ++f) {
            double* column = c->cube->fact_matrix.column(f);
            // Seeded with the column number, so both cubes get the same values and the two columns
            // differ.
            std::mt19937 values(f);
            for (uint32_t r = 0; r < c->cube->record_count(); ++r)
                column[r] = std::uniform_real_distribution<double>(-1e3, 1e3)(values);
        }
    const aggregator_spec_t mixed[] = {{1, fa_MAX}, {3, fa_LAST}, {-1, 0}};
    FactDescriptor* const sum0 = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    FactDescriptor* const max1 = t.registry->add_basic_fact(1, fa_MAX, nullptr);
    FactDescriptor* const mixed0 = t.registry->add_basic_fact(0, fa_SUM, mixed);
    FactDescriptor* const sum1 = t.registry->add_basic_fact(1, fa_SUM, nullptr);
    const std::vector<FactDescriptor*> in_a{sum0, max1, mixed0}, in_b{sum1, mixed0};
    for (FactDescriptor* f : in_a) t.facts->activate(f->fact_number, true);
    // A second set over the same registry: the fact numbers and cache lines agree, but the active
    // facts differ.
    const vorn::PTDirectSmartPtr<FactSet> b(new FactSet(t.registry.get()));
    for (FactDescriptor* f : in_b) b->activate(f->fact_number, true);

    const auto all_headers = [](const Dimension& level) {
        return std::vector<GroupHeader>(level.group_data->begin, level.group_data->end);
    };
    // Filtered ones only against the level-by-level values.
    const auto expect_exact = [&](const Permutation& p, const std::vector<FactDescriptor*>& facts) {
        if (!p.has_filters()) {
            // Held only inside this block, so the next call finds no earlier permutation of alone
            // to start from.
            const PermutationP fresh = alone.make(p.grouping);
            ASSERT_EQ(p.levels.size(), fresh->levels.size());
            for (size_t L = 0; L < p.levels.size(); ++L)
                ASSERT_TRUE(all_headers(p.levels[L]) == all_headers(fresh->levels[L])) << "level " << L;
            ASSERT_TRUE(all_headers(p.tuple_level) == all_headers(fresh->tuple_level));
        }
        for (int32_t L = -1; L + 2 < int32_t(p.levels.size()); ++L)
            for (int32_t g = 0; g < p.levels[size_t(L + 1)].group_data->group_count(); ++g)
                for (FactDescriptor* f : facts)
                    ASSERT_EQ(bits(f->value(DPoint(&p, L, g))), bits(level_by_level(p, *f, L, g)))
                        << "fact " << f->fact_number << " level " << L << " group " << g;
    };
    // Meaningful only straight after a permutation is built. Once sum0 has been read, its line may
    // have been filled by that read instead of handed on.
    const auto tuple_sums_handed_on = [&](const Permutation& p) {
        return p.tuple_level.fact_data->filled_values(sum0->cache_line) != nullptr;
    };

    // Read whole, so that its tuple sums are there to hand on.
    const PermutationP donor = t.make({0, 1, 2, 3});
    expect_exact(*donor, in_a);
    // Keeps every permutation alive, so each new one is built beside all the earlier ones.
    std::vector<PermutationP> alive{donor};
    for (const Ints& grouping : std::vector<Ints>{{3, 2, 1, 0}, {0, 1}, {2}, {1, 3, 0}, {}}) {
        SCOPED_TRACE(::testing::Message() << "grouping of " << grouping.size() << " from the unfiltered one");
        alive.push_back(t.make(grouping));
        EXPECT_TRUE(tuple_sums_handed_on(*alive.back()));
        expect_exact(*alive.back(), in_a);
    }
    {
        SCOPED_TRACE("another fact set");
        // Built from set b, although donor, from the first set, is still alive over the same
        // dimensions.
        const PermutationP other(new Permutation(b.get(), Ints{2, 0}, t.all_dims(), 127));
        expect_exact(*other, in_b);
        // And back: a permutation of the first set beside one of the other.
        alive.assign({other});
        const PermutationP back = t.make({3, 1});
        expect_exact(*back, in_a);
    }
    {
        SCOPED_TRACE("filtered, then the filter taken off");
        // Releases the permutation of set b, leaving donor as the only one that a new permutation
        // could start from.
        alive.assign({donor});
        donor->set_filter(1, filter_bits(7, {0, 4}));
        expect_exact(*donor, in_a);
        PermutationP beside = t.make({1, 2});
        // The sums of a filtered donor must not reach a permutation without that filter.
        EXPECT_FALSE(tuple_sums_handed_on(*beside));
        expect_exact(*beside, in_a);
        // Released before the next one is built. In a plain assignment the old permutation would
        // still be alive while make runs, and the new one could start from it instead of from
        // donor.
        beside = PermutationP();
        // An empty bit array takes the filter off, so expect_exact compares donor's headers with a
        // fresh build again.
        donor->set_filter(1, vorn::bitarray());
        expect_exact(*donor, in_a);
        beside = t.make({2, 3, 0});
        expect_exact(*beside, in_a);
    }
}

// Although b takes the maximum along the dimensions, its tuple values are sums of records like
// those of a, so one pass over the tuples can fill both lines.
TEST(BasicFact, APassOverALevelFillsTheOtherSummingFactsAndKeepsTheirValues) {
    std::mt19937 rng(9);
    const Ints counts{3, 4};
    TestCube t(random_rows(rng, counts, 60), counts, 2);
    FactDescriptor* a = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    FactDescriptor* b = t.registry->add_basic_fact(1, fa_MAX, nullptr);
    for (FactDescriptor* f : {a, b}) t.facts->activate(f->fact_number, true);
    const PermutationP p = t.make({0});
    // Grouping by one dimension gives level -1 for the total, 0 for the groups and 1 for the
    // tuples.
    const int32_t tuple = 1; // the tuple level's number
    // The 60 rows share at most 3 * 4 = 12 tuples. Direct access to b_tuples by tuple number below
    // relies on this.
    ASSERT_LT(p->visible_tuples(), int32_t(t.cube->record_count())) << "tuples indexed by position";
    double* b_tuples = p->tuple_level.fact_data->cache_values(b->cache_line);
    // Planted before any pass, so this entry no longer holds the not-computed marker and must be
    // left alone.
    b_tuples[0] = 123.0;
    a->value(DPoint(p.get(), tuple, 1));
    EXPECT_EQ(b_tuples[0], 123.0) << "a value already there stays";
    // Reads the line directly; going through b->value would compute missing entries and hide a
    // pass that had not filled them.
    for (int32_t g = 1; g < p->visible_tuples(); ++g)
        EXPECT_EQ(b_tuples[g], level_by_level(*p, *b, tuple, g)) << "tuple " << g;
    EXPECT_EQ(b->value(DPoint(p.get(), tuple, 0)), 123.0);
}

// Shows that the order of the grouping matters once aggregators differ between dimensions.
TEST(BasicFact, AggregatorPerDimension) {
    // Values 1, 5, 3, 2 at (0,0), (0,1), (1,0), (1,1); the maximum along
    // dimension 1, sums elsewhere.
    TestCube t({{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {2, 2}, 1);
    const double values[] = {1, 5, 3, 2};
    std::copy(std::begin(values), std::end(values), t.cube->fact_matrix.column(0));
    const aggregator_spec_t spec[] = {{1, fa_MAX}, {-1, 0}};
    FactDescriptor* mixed = t.registry->add_basic_fact(0, fa_SUM, spec);
    FactDescriptor* summed = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    t.facts->activate(mixed->fact_number, true);
    t.facts->activate(summed->fact_number, true);
    EXPECT_NE(mixed->cache_line, summed->cache_line);

    const PermutationP by01 = t.make({0, 1});
    // The children of group 0 lie along dimension 1: max(1, 5) = 5.
    EXPECT_EQ(mixed->value(DPoint(by01.get(), 0, 0)), 5.0);
    // The groups are then summed along dimension 0: max(1, 5) + max(3, 2) = 8.
    EXPECT_EQ(mixed->value(DPoint(by01.get(), -1, 0)), 8.0);
    const PermutationP by10 = t.make({1, 0});
    // Here the children lie along dimension 0 and are summed: 5 + 2 = 7.
    EXPECT_EQ(mixed->value(DPoint(by10.get(), 0, 1)), 7.0);
    // The maximum comes last: max(1 + 3, 5 + 2) = 7, not the 8 of the other grouping.
    EXPECT_EQ(mixed->value(DPoint(by10.get(), -1, 0)), 7.0);
    EXPECT_EQ(summed->value(DPoint(by10.get(), -1, 0)), 11.0);
}

TEST(BasicFact, AggregatorTableAndErrors) {
    TestCube t({{0}}, {1}, 1);
    // Constructed directly, without registration, so the registry's counts at the end of the test
    // stay at zero.
    const BasicFact max_fact(t.registry.get(), 0, 0, fa_MAX, nullptr, true);
    EXPECT_EQ(max_fact.aggregator(-3), fa_MAX);
    EXPECT_EQ(max_fact.aggregator(126), fa_MAX);
    EXPECT_EQ(max_fact.aggregator(-2), fa_SUM) << "records always sum";
    // The first pair already ends the list, so its fa_MIN is ignored and the default applies
    // everywhere but on the record level.
    const aggregator_spec_t empty[] = {{-1, fa_MIN}};
    const BasicFact plain(t.registry.get(), 0, 0, fa_LAST, empty, true);
    EXPECT_EQ(plain.aggregator(0), fa_LAST);
    EXPECT_EQ(plain.flags, FactDescriptor::cached | FactDescriptor::level_aggregated);
    // The nearest numbers outside the valid range of -3 to 126.
    for (const int32_t d : {127, -4})
        EXPECT_EQ(engine_error([&] { max_fact.aggregator(d); }),
                  std::make_pair(0x40005u, "The number of dimension '" + std::to_string(d) + "' is out of range"));

    const aggregator_spec_t too_far[] = {{127, fa_MIN}, {-1, 0}};
    EXPECT_EQ(engine_error([&] { BasicFact(t.registry.get(), 0, 0, fa_SUM, too_far, true); }),
              std::make_pair(0x40005u,
                             std::string("Invalid dimension number in the list of aggregators per dimension")));
    // The message names only the low byte of the id: 0x107 is reported as 7.
    const aggregator_spec_t bad_id[] = {{0, 0x107}, {-1, 0}};
    EXPECT_EQ(engine_error([&] { t.registry->add_basic_fact(0, fa_SUM, bad_id); }),
              std::make_pair(0x10001u, std::string("Illegal aggregator id '7'")));
    // The cube has a single fact column, number 0.
    EXPECT_EQ(engine_error([&] { t.registry->add_basic_fact(1, fa_SUM, nullptr); }),
              std::make_pair(0x40004u, std::string("The number of fact '1' is out of range for the cube")));
    // An add that throws must neither count as a fact nor use up a number.
    EXPECT_EQ(t.registry->fact_count, 0) << "nothing registered";
    EXPECT_EQ(t.registry->next_fact_number(), 0);
}

TEST(BasicFact, CacheKeysShareLinesOfEqualAggregation) {
    TestCube t({{0, 0, 0, 0}}, {1, 1, 1, 1}, 2);
    const aggregator_spec_t max3[] = {{3, fa_MAX}, {-1, 0}};
    // Spells out the default for dimension 3, which gives the same aggregator table as no list at
    // all.
    const aggregator_spec_t sum3[] = {{3, fa_SUM}, {-1, 0}};
    FactDescriptor* a = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    FactDescriptor* b = t.registry->add_basic_fact(0, fa_SUM, sum3);
    FactDescriptor* c = t.registry->add_basic_fact(0, fa_SUM, max3);
    FactDescriptor* d = t.registry->add_basic_fact(1, fa_SUM, nullptr);
    EXPECT_EQ(a->cache_line, b->cache_line);
    EXPECT_EQ(a->cache_key_ptr, b->cache_key_ptr) << "the key object is shared";
    EXPECT_NE(a->cache_line, c->cache_line);
    // Both facts sum along every dimension, so only the column keeps their lines apart.
    EXPECT_NE(a->cache_line, d->cache_line);
    // The literals are split because B is a hexadecimal digit: "\x01B" would be read as one
    // character. A sum shows as B, one after A.
    EXPECT_EQ(a->cache_key()->text, std::string("\x01" "B" "\x02" "B" "\x03" "B" "\x04" "B"));
    EXPECT_EQ(c->cache_key()->text, std::string("\x01" "B" "\x02" "B" "\x03" "B" "\x04" "D"));
}

TEST(FactDescriptor, ValueCachesOnceAndKeepsErrorValues) {
    FlatCube t(3);
    // The counter named computed tells how often compute ran, which shows whether value() used the
    // cache.
    ValueFact* cached = t.add(FactDescriptor::cached | FactDescriptor::by_position, {1, 2, 3});
    ValueFact* uncached = t.add(0, {4, 5, 6});
    const DPoint point(t.permutation.get(), 0, 1);
    EXPECT_EQ(cached->value(point), 2.0);
    EXPECT_EQ(cached->value(point), 2.0);
    EXPECT_EQ(cached->computed, 1);
    EXPECT_EQ(uncached->value(point), 5.0);
    EXPECT_EQ(uncached->value(point), 5.0);
    EXPECT_EQ(uncached->computed, 2);

    // A NaN other than the marker counts as computed.
    const double error = make_calc_error_value(17);
    t.permutation->levels[1].fact_data->cache_values(cached->cache_line)[2] = error;
    // Compared as bits, since a NaN is never equal to itself.
    EXPECT_EQ(bits(cached->value(DPoint(t.permutation.get(), 0, 2))), bits(error));
    EXPECT_EQ(cached->computed, 1);

    // Not in use in the permutation's set: computed without a line.
    t.facts->activate(cached->fact_number, false);
    // The value stored earlier is not used any more, so the counter goes up.
    EXPECT_EQ(cached->value(point), 2.0);
    EXPECT_EQ(cached->computed, 2);

    // Set by hand here to show that the flag overrides the fact's own value.
    cached->flags |= FactDescriptor::failed;
    EXPECT_EQ(bits(cached->value(point)), bits(make_calc_error_value(0x7FFFFFFF)));
}

} // namespace
} // namespace PXOLAP
