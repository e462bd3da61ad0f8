/*
 * Checks the counters of a fact set, the notifications its clients receive, the cached maximum
 * cost, and the hash and equality of cache line keys. Most cases switch facts on and off in a
 * small cube and then read the set's public fields directly; a recording client keeps the
 * notifications for comparison.
 */
#include "engine/core/fact_set.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine/core/engine_test_util.h"
#include "engine/core/fact_test_util.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

struct Recorder : FactSet::Client {
    void facts_changed(bool on, FactSet::iterator first, FactSet::iterator last) override {
        // The facts are copied out during the call, because the iterators may point into an array
        // local to activate.
        Ints facts;
        for (auto it = first; it != last; ++it) facts.push_back(*it);
        calls.push_back({on, facts});
    }
    struct call {
        bool on;
        Ints facts;
        bool operator==(const call&) const = default;
    };
    std::vector<call> calls;
};

// D = fact 0; A = 1 and B = 2 are computed from it.
struct ThreeFacts : TestCube {
    ThreeFacts() : TestCube({{0}}, {1}, 1) {
        // The constants below rely on this order of additions, which numbers the facts 0, 1 and 2.
        registry->add_basic_fact(0, fa_SUM, nullptr);
        registry->add_modified_fact(0, 6, FactDescriptor::span_leaves);
        registry->add_modified_fact(0, 8, FactDescriptor::span_children);
    }
    static constexpr int32_t D = 0, A = 1, B = 2;
};

TEST(FactSet, WorkedCounterSequence) {
    ThreeFacts t;
    FactSet& set = *t.facts;
    Recorder client;
    client.attach(&set);
    ASSERT_EQ(client.calls.size(), 1u) << "told of the (empty) set at once";
    client.calls.clear();

    const int32_t D = ThreeFacts::D, A = ThreeFacts::A, B = ThreeFacts::B;
    const int32_t line = t.registry->descriptor(D)->cache_line;
    const struct {
        int32_t fact;
        bool on;
        int16_t counter;
        int32_t in_use;
    } steps[] = {
        {A, true, -1, 2}, {B, true, -2, 3}, {D, true, 3, 3}, {A, false, 2, 2}, {D, false, -1, 2}, {B, false, 0, 0},
    };
    for (const auto& s : steps) {
        EXPECT_TRUE(set.activate(s.fact, s.on));
        EXPECT_EQ(set.use_counters[D], s.counter);
        EXPECT_EQ(set.in_use_count, s.in_use);
        EXPECT_EQ(set.cacheline_counters[line], s.counter != 0 ? 1 : 0);
    }
    // Six steps but four calls: switching D itself on and off only flips its sign while A or B
    // keeps it in use, so no fact crosses zero and the generation stays as it was.
    const std::vector<Recorder::call> expected = {
        {true, {D, A}}, {true, {B}}, {false, {A}}, {false, {D, B}},
    };
    EXPECT_EQ(client.calls, expected);
    EXPECT_EQ(set.generation, 4);
}

TEST(FactSet, SwitchingToTheCurrentStateChangesNothing) {
    ThreeFacts t;
    FactSet& set = *t.facts;
    Recorder client;
    // Activated before the client joins, so that attach has to report facts already in use.
    set.activate(ThreeFacts::A, true);
    client.attach(&set);
    EXPECT_EQ(client.calls, (std::vector<Recorder::call>{{true, {ThreeFacts::D, ThreeFacts::A}}}));
    EXPECT_FALSE(set.activate(ThreeFacts::A, true));
    // D's counter is -1, which is in use but not switched on, so switching it off is already the
    // current state.
    EXPECT_FALSE(set.activate(ThreeFacts::D, false)) << "only in use through A";
    EXPECT_EQ(client.calls.size(), 1u);
    EXPECT_EQ(set.generation, 1);
    // It has to be switched on to fail: switching off a fact that does not exist returns false
    // before the descriptor is looked up.
    EXPECT_EQ(engine_error([&] { set.activate(7, true); }),
              std::make_pair(0x40004u, std::string("The fact '7' does not exist")));

    client.attach(nullptr);
    EXPECT_EQ(client.fact_set(), nullptr);
    EXPECT_TRUE(set.clients.empty());
}

TEST(FactSet, EqualKeysCountTwiceAndMaxCostFollowsTheFacts) {
    TestCube t({{0}}, {1}, 1);
    FactSet& set = *t.facts;
    const FactDescriptor* a = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    const FactDescriptor* b = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    EXPECT_EQ(set.max_cost(), -1);
    set.activate(a->fact_number, true);
    set.activate(b->fact_number, true);
    // Both facts have the same cache line, and each counts once.
    EXPECT_EQ(set.cacheline_counters[a->cache_line], 2);
    EXPECT_EQ(set.max_cost(), 0);
    const FactDescriptor* leaves = t.registry->add_modified_fact(0, 6, FactDescriptor::span_leaves);
    set.activate(leaves->fact_number, true);
    // Reads the field, since a call to max_cost would fill it again.
    EXPECT_EQ(set.maximum_cost, -1) << "dropped with the change";
    EXPECT_EQ(set.max_cost(), 127);
}

TEST(FactSet, NeedsARegistry) {
    try {
        FactSet set(nullptr);
        // Reached only if the constructor accepts null, which fails the test.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "NULL registry pointer in FactSet constructor");
    }
    EXPECT_EQ(engine_error([] { throw_no_fact_in_factset(4); }),
              std::make_pair(0x40004u, std::string("There is no fact number '4' in the factset")));
}

// Overrides compute alone, so two instances compare through what Algorithm itself provides.
struct Same : Algorithm {
    double compute(algorithm_context_t&) override { return 0; }
};

TEST(CacheLineKey, HashAndEquality) {
    TestCube t({{0, 0}}, {1, 1}, 1);
    // The two facts differ only in their second argument, and that difference must not reach the
    // key.
    const BasicFact x(t.registry.get(), 0, 0, fa_SUM, nullptr, true);
    const BasicFact y(t.registry.get(), 1, 0, fa_SUM, nullptr, true);
    const CacheLineKeyP kx = x.cache_key(), ky = y.cache_key();
    EXPECT_TRUE(kx->equals(*ky));
    EXPECT_EQ(kx->hash(), ky->hash());

    const CacheLineKeyP plain(new CacheLineKey(-1, 0x101, 0, "a"));
    const CacheLineKeyP with(new CacheLineKey(-1, 0x101, 0, "a", new Same));
    const CacheLineKeyP with_other(new CacheLineKey(-1, 0x101, 0, "a", new Same));
    // Both directions are tried, since either side may be the one without an algorithm.
    EXPECT_FALSE(plain->equals(*with));
    EXPECT_FALSE(with->equals(*plain));
    EXPECT_NE(plain->hash(), with->hash());
    EXPECT_TRUE(with->equals(*with_other)) << "equal algorithms";
    // The explicit length 2 keeps the zero byte in the text; a comparison as C strings would find
    // the two equal.
    EXPECT_FALSE(with->equals(CacheLineKey(-1, 0x101, 0, std::string("a\0", 2), new Same)));
}

} // namespace
} // namespace PXOLAP
