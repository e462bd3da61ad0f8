/*
 * Tests how the registry numbers facts, shares cache lines, leaves placeholders, substitutes facts
 * and adds up costs. Each test builds a small cube with its own registry and fact set, adds facts,
 * whose numbers follow from the order of the calls, and then checks both the returned values and
 * the registry's public tables. Column 0 of the test cube holds the record number r and column 1
 * holds 1000 + r, which gives the expected sums and averages.
 */
#include "engine/core/facts_registry.h"

#include <gtest/gtest.h>

#include "engine/core/engine_test_util.h"
#include "engine/core/fact_test_util.h"
#include "engine/formula/calc_code.h"

namespace PXOLAP {
namespace {

using namespace PXOLAP::testing;

// Modifier code for the average of the source over the span given in the flags.
constexpr uint32_t AVG = 6;

TEST(FactsRegistry, NumbersUpTo255AndReusesTheLowestFree) {
    TestCube t({{0}}, {1}, 1);
    FactsRegistry& registry = *t.registry;
    // Facts over different sources: one cache line each.
    for (int32_t i = 0; i < 255; ++i) {
        // The differing sources give differing cache keys; with equal keys the facts would share a
        // line and the line check below would fail.
        auto* f = new ValueFact(&registry, registry.next_fact_number(), 0, {});
        f->source = i;
        ASSERT_EQ(registry.register_fact(f)->fact_number, i);
        ASSERT_EQ(f->cache_line, i);
    }
    try {
        // The column is valid, so the error can only come from the limit on numbers.
        registry.add_basic_fact(0, fa_SUM, nullptr);
        FAIL() << "no error";
    } catch (const limits_error& e) {
        EXPECT_EQ(e.code, 0x1000001u);
        EXPECT_STREQ(e.what(), "The OLAP engine doesn't support more than 255 facts per cube");
    }
    EXPECT_TRUE(registry.remove_fact(7));
    EXPECT_EQ(registry.fact_count, 254);
    // Removal frees the line of fact 7 alone; its neighbour's stays taken.
    EXPECT_FALSE(registry.free_lines.test(6));
    EXPECT_TRUE(registry.free_lines.test(7));
    FactDescriptor* again = registry.add_basic_fact(0, fa_SUM, nullptr);
    EXPECT_EQ(again->fact_number, 7);
    EXPECT_EQ(again->cache_line, 7);
    // 300 lies beyond the 255 slots and is reported like an empty slot.
    EXPECT_EQ(engine_error([&] { registry.remove_fact(300); }),
              std::make_pair(0x40004u, std::string("The fact '300' does not exist")));
}

TEST(FactsRegistry, EqualKeysShareOneLineUntilTheLastRelease) {
    TestCube t({{0}}, {1}, 2);
    FactDescriptor* a = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    // Same column and aggregator as the first fact, hence an equal key; the third fact reads
    // another column and needs its own line.
    FactDescriptor* b = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    FactDescriptor* c = t.registry->add_basic_fact(1, fa_SUM, nullptr);
    const int32_t line = a->cache_line;
    EXPECT_EQ(b->cache_line, line);
    EXPECT_EQ(c->cache_line, line + 1);
    EXPECT_TRUE(t.registry->remove_fact(a->fact_number));
    EXPECT_FALSE(t.registry->free_lines.test(line)) << "fact 1 still holds the key";
    // One key is held by fact 1 and the other by fact 2.
    EXPECT_EQ(t.registry->key_table.size(), 2u);
    EXPECT_TRUE(t.registry->remove_fact(b->fact_number));
    EXPECT_TRUE(t.registry->free_lines.test(line));
    EXPECT_EQ(t.registry->key_table.size(), 1u);
}

// A placeholder keeps a used number: dependents fail until a real fact
// takes the number again.
TEST(FactsRegistry, PlaceholderAndSubstitution) {
    TestCube t({{0, 0}, {0, 1}, {1, 1}}, {2, 2}, 2);
    FactsRegistry& registry = *t.registry;
    FactDescriptor* basic = registry.add_basic_fact(0, fa_SUM, nullptr);       // 0: 0 + 1 + 2
    FactDescriptor* avg = registry.add_modified_fact(0, AVG, FactDescriptor::span_records); // 1
    t.facts->activate(avg->fact_number, true);
    const PermutationP p = t.make({0});
    const DPoint root(p.get(), -1, 0);
    // The root covers all three records: (0 + 1 + 2) / 3 = 1.
    EXPECT_EQ(avg->value(root), 1.0);
    EXPECT_TRUE(basic->dependents_closure().test(1));
    // A dependents closure leaves out the fact itself, while a dependency closure includes it.
    EXPECT_FALSE(basic->dependents_closure().test(0));
    EXPECT_TRUE(avg->dependency_closure().test(0) && avg->dependency_closure().test(1));

    // Fact 1 still depends on the number, so a placeholder stays.
    EXPECT_FALSE(registry.remove_fact(0));
    FactDescriptor* placeholder = registry.descriptor(0);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->flags, FactDescriptor::failed | FactDescriptor::by_position);
    EXPECT_EQ(placeholder->cache_line, -1);
    EXPECT_TRUE(t.facts->in_use(0)) << "the set still lists the number";
    const uint64_t failed = bits(make_calc_error_value(0x7FFFFFFF));
    EXPECT_EQ(bits(avg->value(root)), failed);
    EXPECT_EQ(bits(placeholder->value(DPoint(p.get(), 0, 1))), failed);
    // The placeholder counts as an occupied slot, next to the average.
    EXPECT_EQ(registry.fact_count, 2);

    // A new fact over column 1 (1000 + r) takes number 0.
    FactDescriptor* replacement = registry.add_basic_fact(1, fa_SUM, nullptr);
    // Number 0 is held by the placeholder and 1 by the average, so the next is 2.
    EXPECT_EQ(replacement->fact_number, 2);
    EXPECT_EQ(registry.substitute_fact(0, 2), replacement);
    EXPECT_EQ(replacement->fact_number, 0);
    EXPECT_EQ(registry.descriptor(0), replacement);
    EXPECT_EQ(registry.descriptor(2), nullptr);
    // Three slots were occupied before the move; the placeholder's is now taken by the moved fact.
    EXPECT_EQ(registry.fact_count, 2);
    EXPECT_EQ(avg->flags & FactDescriptor::failed, 0u);
    // The average now reads column 1: (1000 + 1001 + 1002) / 3 = 1001, and the sum is 3003.
    EXPECT_EQ(avg->value(root), 1001.0);
    EXPECT_EQ(replacement->value(root), 3003.0);
    EXPECT_TRUE(t.facts->in_use(0));
    EXPECT_EQ(replacement->dependents, std::vector<int32_t>{1});

    // Once its dependent is gone the placeholder goes too.
    t.facts->activate(1, false);
    // Switching fact 1 off is not enough: it still lists fact 0 as a dependency, so fact 0 turns
    // into a placeholder again.
    EXPECT_FALSE(registry.remove_fact(0));
    // Removing the average takes it off the placeholder's dependents, which lets the next call
    // empty slot 0.
    EXPECT_TRUE(registry.remove_fact(1));
    EXPECT_TRUE(registry.remove_fact(0));
    EXPECT_EQ(registry.descriptor(0), nullptr);
    EXPECT_EQ(registry.fact_count, 0);
}

TEST(FactsRegistry, RemovingAFactInUseLeavesAPlaceholder) {
    TestCube t({{0}}, {1}, 1);
    FactDescriptor* basic = t.registry->add_basic_fact(0, fa_SUM, nullptr);
    t.facts->activate(basic->fact_number, true);
    // Here no other fact depends on it; its use in the fact set alone keeps the number.
    EXPECT_FALSE(t.registry->remove_fact(0));
    EXPECT_TRUE(t.facts->switched_on(0));
    // The fact was switched off under its old line and on again as a placeholder.
    EXPECT_EQ(t.facts->cacheline_counters[0], 0) << "the placeholder has no line";
    t.facts->activate(0, false);
    EXPECT_TRUE(t.registry->remove_fact(0));
}

TEST(FactsRegistry, SubstitutionChecks) {
    TestCube t({{0}}, {1}, 1);
    FactsRegistry& registry = *t.registry;
    registry.add_basic_fact(0, fa_SUM, nullptr);                          // 0
    registry.add_modified_fact(0, AVG, FactDescriptor::span_children);   // 1 over 0
    FactDescriptor* free_fact = registry.add_basic_fact(0, fa_MAX, nullptr); // 2
    // Source and target are the same, so the fact comes back unchanged.
    EXPECT_EQ(registry.substitute_fact(2, 2), free_fact);
    // Fact 1 is unused and has no dependents, so it passes the use check and fails on its
    // dependency on fact 0.
    EXPECT_EQ(engine_error([&] { registry.substitute_fact(0, 1); }),
              std::make_pair(0x2000Eu, std::string("Attempt to create cyclic dependency substituting fact '0' with '1'.")));
    // Fact 0 is refused because fact 1 depends on it, although no set uses it.
    EXPECT_EQ(engine_error([&] { registry.substitute_fact(1, 0); }),
              std::make_pair(0x2000Fu, std::string("Attempt to substitute fact '1' with already used fact '0'.")));
    t.facts->activate(2, true);
    EXPECT_EQ(engine_error([&] { registry.substitute_fact(0, 2); }),
              std::make_pair(0x2000Fu, std::string("Attempt to substitute fact '0' with already used fact '2'.")));
    EXPECT_EQ(engine_error([&] { registry.substitute_fact(0, 5); }),
              std::make_pair(0x40004u, std::string("The fact '5' does not exist")));
    // Fact 1 exists, but target 3 equals the slot count and so lies beyond the slots.
    EXPECT_EQ(engine_error([&] { registry.substitute_fact(3, 1); }),
              std::make_pair(0x40004u, std::string("The fact '3' does not exist")));
    EXPECT_EQ(registry.fact_count, 3) << "nothing changed";
    EXPECT_EQ(registry.descriptor(2), free_fact);

    // Onto an empty slot.
    t.facts->activate(2, false);
    EXPECT_TRUE(registry.remove_fact(1));
    // Slot 1 is empty, so no placeholder is replaced and the count stays at 2.
    EXPECT_EQ(registry.substitute_fact(1, 2), free_fact);
    EXPECT_EQ(free_fact->fact_number, 1);
    EXPECT_EQ(registry.fact_count, 2);
}

TEST(FactsRegistry, TotalCostStopsAt127) {
    TestCube t({{0}}, {1}, 1);
    FactsRegistry& registry = *t.registry;
    registry.add_basic_fact(0, fa_SUM, nullptr);                                           // 0
    const int32_t leaves = registry.add_modified_fact(0, AVG, FactDescriptor::span_leaves)->fact_number; // 1
    const int32_t children = registry.add_modified_fact(leaves, AVG, FactDescriptor::span_children)->fact_number;
    const int32_t leaves2 = registry.add_modified_fact(0, 8, FactDescriptor::span_leaves)->fact_number;
    // Only the cost of the fact matters here; its value is not asked for.
    struct Nothing : Algorithm {
        double compute(algorithm_context_t&) override { return 0; }
    };
    const int32_t args[] = {leaves, leaves2};
    const int32_t calc = registry.add_calculated_fact(new Nothing, args, false)->fact_number;
    EXPECT_EQ(registry.total_cost(0), 0);
    EXPECT_EQ(registry.total_cost(leaves), 127);
    // 1 for the fact itself plus 127 for its source.
    EXPECT_EQ(registry.total_cost(children), 128);
    // The first argument brings the sum to 127, so the second is not added.
    EXPECT_EQ(registry.total_cost(calc), 127);
}

} // namespace
} // namespace PXOLAP
