/*
 * Checks that an axis's flat list of (level, group) entries follows its collapse masks, flags and
 * sort orders. The expected list comes from a separate recursive walk that reads the same state
 * straight from the axis, so the axis's own regeneration is compared with a simple full listing.
 * Level -1 with group 0 is the root, and a group's total comes after its children. A randomized
 * test applies one change at a time and compares after each; the fixed cases then pin exact lists,
 * error codes, rebinding, the group limit and the values that sections read.
 */
#include "engine/query/view_axis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "engine/core/olap_error.h"
#include "engine/query/slice_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;
using Entry = std::pair<int32_t, int32_t>;
using Entries = std::vector<Entry>;

// The groups of level b + 1 whose parent is group g of level b, found
// through the points' parents rather than the group headers.
Ints children(const Permutation& p, int32_t b, int32_t g) {
    Ints out;
    // The levels array starts with the root, level -1, at index 0, so level b + 1 sits at index b
    // + 2.
    const int32_t n = p.levels[size_t(b + 2)].group_data->group_count();
    // Every group of level 0 lies under the root, so no parent is looked up for b < 0. Scanning
    // upwards makes the first result the lowest child, which list() uses as its base.
    for (int32_t x = 0; x < n; ++x)
        if (b < 0 || DPoint(&p, b + 1, x).parent_group(0) == g) out.push_back(x);
    return out;
}

// Post-order walk with d levels left to open: the children go out first, then the group itself as
// their total. A collapsed group, or one with d at 0, skips the children and is always listed.
void list(const ViewAxis& a, int32_t b, int32_t g, int32_t d, Entries& out) {
    if (d > 0 && !a.is_collapsed(b, g)) {
        const Ints c = children(*a.perm, b, g);
        const uint32_t f = a.level_flags_of(b + 1);
        const int32_t* order = a.orders[size_t(b + 1)];
        for (size_t p = 0; p < c.size(); ++p) {
            const size_t position = (f & ViewAxis::reverse_order) ? c.size() - 1 - p : p;
            // A sort order holds offsets from the first sibling, stored at the siblings' own group
            // numbers. With children 4, 5, 6 and order[4..6] = 2, 0, 1 the listing is 6, 4, 5, and
            // reversed it is 5, 4, 6. This relies on siblings having consecutive numbers.
            const int32_t child = order ? c[0] + order[c[0] + int32_t(position)] : c[position];
            list(a, b + 1, child, d - 1, out);
        }
        // The flag belongs to the children's level but removes the parent's entry. It is tested
        // only for an open group, since a collapsed one would otherwise vanish from the list
        // altogether.
        if (f & ViewAxis::no_totals) return;
    }
    out.emplace_back(b, g);
}

// What the axis must list, from its masks, flags and orders.
Entries reference(const ViewAxis& a) {
    Entries out;
    // Needed because the walk could still list the root when a filter hides every tuple.
    if (a.perm->visible_tuples() == 0) return out;
    list(a, -1, 0, a.levels(), out);
    // Only a root entry at the end is dropped, so nothing more goes when no_totals on level 0 has
    // already removed it. A collapsed root under this flag leaves an empty list, which is why the
    // random steps test a.size() before picking an entry.
    if ((a.flags & ViewAxis::no_grand_total) && !out.empty() && out.back().first < 0 && a.levels() > 0)
        out.pop_back();
    return out;
}

Entries entries(ViewAxis& a) {
    Entries out;
    for (int32_t i = 0; i < a.size(); ++i) out.push_back(a.entry(i));
    return out;
}

// The entries under group g of `level` by brute force: [first, end), or
// (-1, -1) for none.
Entry brute_extent(ViewAxis& a, int32_t level, int32_t g) {
    int32_t first = -1, end = -1;
    for (int32_t i = 0; i < a.size(); ++i) {
        const auto [l, x] = a.entry(i);
        // An entry above `level` belongs to no single group there; a deeper one is traced up to
        // its ancestor at that level.
        if (l < level || DPoint(a.perm.get(), l, x).group_at_level(level) != g) continue;
        if (first < 0) first = i;
        // `end` is one past the last match, so a gap shows up here: matches at 2, 3 and 5 reach
        // index 5 with end still 4.
        EXPECT_TRUE(end < 0 || end == i) << "run not contiguous";
        end = i + 1;
    }
    return {first, end};
}

// Random collapses, level states, flags and orders: after every step the
// entries (regenerated in part or in full) equal the reference listing,
// collapse reports the state it found, and extents agree with a scan.
TEST(ViewAxis, EntriesMatchAReferenceListingAfterEveryChange) {
    const Ints counts{3, 3, 4};
    for (uint32_t seed = 0; seed < 24; ++seed) {
        std::mt19937 rng(seed);
        SliceCube t(random_rows(rng, counts, 40), counts);
        const PermutationP p = t.make({0, 1, 2});
        // A set bit hides its member, so these seeds lose member 1 of dimension 0. They are also
        // the seeds whose axis has all three levels.
        if (seed % 4 == 3) {
            vorn::bitarray bits(3);
            bits.set(1);
            p->set_filter(0, bits);
        }
        const int32_t L = int32_t(seed % 4);
        ViewAxis a(p.get(), L);
        for (int32_t step = 0; step < 120; ++step) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << step);
            const int32_t before = a.change_count;
            switch (rng() % 8) {
            case 0:
            case 1:
            case 2: {
                if (a.size() == 0) break;
                const int32_t index = int32_t(rng() % uint32_t(a.size()));
                const auto [b, g] = a.entry(index);
                // Ranges from -1 to b + 1, so it also hits the root and the level below the entry.
                // Both must return false and change nothing.
                const int32_t level = int32_t(rng() % uint32_t(b + 3)) - 1;
                const uint32_t mode = rng() % 3;
                bool expected = false, changes = false;
                if (level >= 0 && level <= b) {
                    const int32_t target = DPoint(p.get(), b, g).group_at_level(level);
                    expected = a.is_collapsed(level, target);
                    // Mode 0 toggles, 1 collapses and 2 expands. A toggle always changes the
                    // group; the others do so only when the wanted state differs from the present
                    // one.
                    changes = mode == 0 || (mode == 1) != expected;
                }
                EXPECT_EQ(a.collapse(index, level, mode == 0, mode == 1), expected);
                EXPECT_EQ(a.change_count != before, changes);
                break;
            }
            case 3:
                a.set_level_state(int32_t(rng() % uint32_t(L + 1)) - 1, rng() % 2);
                break;
            case 4:
                a.set_flags(1u << (rng() % 3), rng() % 2);
                break;
            case 5:
                // Level -1, the root, is a valid target too. Only bits 1 and 2 are drawn here,
                // while the axis-wide flags above also draw 4.
                a.set_level_flags(int32_t(rng() % uint32_t(L + 1)) - 1, 1u << (rng() % 2), rng() % 2);
                break;
            case 6:
                if (rng() % 3 == 0)
                    a.reset_sort();
                else
                    a.sort_by_fact(DPoint(p.get(), -1, 0), t.sum);
                break;
            case 7: {
                if (a.size() == 0) break;
                const int32_t index = int32_t(rng() % uint32_t(a.size()));
                const auto [b, g] = a.entry(index);
                // From -1 to b, never below the entry, so the entry always has an ancestor at the
                // chosen level.
                const int32_t level = int32_t(rng() % uint32_t(b + 2)) - 1;
                const DPoint target(p.get(), level, DPoint(p.get(), b, g).group_at_level(level));
                Ints coordinates(size_t(level + 1));
                target.group_coordinates(coordinates, false);
                const Entry found = a.extent(coordinates);
                EXPECT_EQ(found, brute_extent(a, level, target.group));
                // From an entry of the group, and with a hint anywhere.
                EXPECT_EQ(a.extent(coordinates, false, index), found);
                EXPECT_EQ(a.extent(coordinates, false, int32_t(rng() % uint32_t(a.size()))), found);
                Ints by_dimension(3);
                target.group_coordinates(by_dimension, true);
                EXPECT_EQ(a.extent(by_dimension, true), found);
                break;
            }
            }
            // Stops at the first mismatch, because each step builds on the state left by the one
            // before.
            ASSERT_EQ(entries(a), reference(a));
            int32_t deepest = -1;
            for (const Entry& e : entries(a)) deepest = std::max(deepest, e.first);
            if (a.size() > 0) {
                EXPECT_EQ(a.max_level, deepest);
            }
        }
    }
}

TEST(ViewAxis, EdgeCases) {
    // Level 0 has groups 0, 1, 2. Level 1 numbers the sorted pairs: 0 is (0, 0), 1 is (1, 0), 2 is
    // (1, 1) and 3 is (2, 1).
    SliceCube t({{0, 0}, {1, 1}, {1, 0}, {2, 1}}, {3, 2});
    const PermutationP p = t.make({0, 1});

    // Without dimensions: the grand total alone, which flag 4 keeps.
    ViewAxis none(p.get(), 0);
    none.set_flags(ViewAxis::no_grand_total, true);
    EXPECT_EQ(entries(none), (Entries{{-1, 0}}));
    EXPECT_EQ(none.value_type->field_count(), 0);

    ViewAxis a(p.get(), 2);
    EXPECT_EQ(entries(a), (Entries{{1, 0}, {0, 0}, {1, 1}, {1, 2}, {0, 1}, {1, 3}, {0, 2}, {-1, 0}}));
    EXPECT_EQ(a.max_level, 1);
    a.set_flags(ViewAxis::no_grand_total, true);
    EXPECT_EQ(a.size(), 7);
    a.set_flags(ViewAxis::no_grand_total, false);
    // No totals on level 0 drops the grand total; flag 4 then hides nothing.
    a.set_level_flags(0, ViewAxis::no_totals, true);
    a.set_flags(ViewAxis::no_grand_total, true);
    EXPECT_EQ(entries(a), (Entries{{1, 0}, {0, 0}, {1, 1}, {1, 2}, {0, 1}, {1, 3}, {0, 2}}));
    // The result is what was in force before the call: the axis-wide flag joined with the level's
    // own, including the bit being cleared.
    EXPECT_EQ(a.set_level_flags(0, ViewAxis::no_totals, false),
              ViewAxis::no_grand_total | ViewAxis::no_totals);
    a.set_flags(ViewAxis::no_grand_total, false);

    // Collapsing: nothing above the root or below the entry; twice in a
    // row changes nothing the second time.
    EXPECT_FALSE(a.collapse(7, -1, false, true));
    EXPECT_FALSE(a.collapse(1, 1, false, true));
    // Entry 2 is (1, 1), so its parent (0, 1) closes. Entry 2 is then (0, 1) itself, and repeating
    // the call below reaches the same group.
    EXPECT_FALSE(a.collapse(2, 0, false, true));
    const int32_t count = a.change_count;
    EXPECT_TRUE(a.collapse(2, 0, false, true));
    EXPECT_EQ(a.change_count, count);
    EXPECT_EQ(entries(a), (Entries{{1, 0}, {0, 0}, {0, 1}, {1, 3}, {0, 2}, {-1, 0}}));
    EXPECT_EQ(a.extent(Ints{1}), (Entry{2, 3}));
    EXPECT_EQ(a.extent(Ints{2, 1}), (Entry{3, 4}));
    // No record has the pair (2, 0), so there is no run. Empty coordinates, next, mean the root
    // and span the whole list.
    EXPECT_EQ(a.extent(Ints{2, 0}), (Entry{-1, -1}));
    EXPECT_EQ(a.extent(Ints{}), (Entry{0, 6}));

    // A group listing a single entry (its total left out) that closes: the
    // deepest level is found again.
    a.set_level_flags(1, ViewAxis::no_totals, true);
    // With level 1's totals off, entry 2 is (1, 3), the only entry under group 2. Closing the
    // group puts (0, 2) in its place, and (1, 0) still holds max_level at 1.
    a.collapse(2, 0, false, true);
    EXPECT_EQ(entries(a), (Entries{{1, 0}, {0, 1}, {0, 2}, {-1, 0}}));
    EXPECT_EQ(a.max_level, 1);
    a.collapse(0, 0, false, true);
    EXPECT_EQ(entries(a), (Entries{{0, 0}, {0, 1}, {0, 2}, {-1, 0}}));
    EXPECT_EQ(a.max_level, 0);
    a.collapse(0, 0, false, false);
    // Called for its effect: max_level is read only after size() or entries() has brought the list
    // up to date.
    a.size();
    EXPECT_EQ(a.max_level, 1);
    a.set_level_flags(1, ViewAxis::no_totals, false);
    // Entry 3 is the closed (0, 2). Opening it gives six entries, so index 6 is the first one out
    // of range. Group 1 stays closed for the rebinding checks.
    a.collapse(3, 0, false, false);
    EXPECT_EQ(code_of([&] { a.entry(6); }), 0x4000au);
    EXPECT_EQ(code_of([&] { a.entry(-1); }), 0x4000au);
    EXPECT_EQ(code_of([&] { a.set_level_state(2, true); }), 0x40006u);
    EXPECT_EQ(code_of([&] { a.set_level_state(-2, true); }), 0x40006u);
    EXPECT_EQ(code_of([&] { a.set_level_flags(2, 1, true); }), 0x40006u);
    EXPECT_FALSE(a.set_dim_flags(5, 1, true));
    EXPECT_TRUE(a.set_dim_flags(1, ViewAxis::reverse_order, true));
    EXPECT_EQ(a.level_flags_of(1), ViewAxis::reverse_order);

    // Rebinding keeps the collapse state of the leading levels that stay,
    // unless told to drop it; the root's always stays.
    a.set_level_state(-1, true);
    const PermutationP q = t.make({0});
    // A last argument of 0 keeps level 0's state, so group 1 is still closed; the later call with
    // 1 drops it.
    a.init(q.get(), 1, 0);
    EXPECT_TRUE(a.is_collapsed(-1, 0));
    EXPECT_TRUE(a.is_collapsed(0, 1));
    a.init(p.get(), 2, 1);
    EXPECT_TRUE(a.is_collapsed(-1, 0));
    EXPECT_FALSE(a.is_collapsed(0, 1));

    // Nothing visible: no entries, and the deepest level counts as reached.
    vorn::bitarray all(3, true);
    p->set_filter(0, all);
    a.init(p.get(), 2, 1);
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.max_level, 1);
}

// Group numbers must fit an entry's 24 bits.
TEST(ViewAxis, RefusesLevelsWithMoreGroupsThanEntriesNumber) {
    SliceCube t({{0}, {1}}, {2});
    const PermutationP p = t.make({0});
    Dimension::GroupData& level = *p->levels[1].group_data;
    GroupHeader* const end = level.end;
    // The span holds one header more than the level has groups, so this stands for max_groups + 1
    // groups, one too many. The next span is exactly at the limit.
    level.end = level.begin + ViewAxis::max_groups + 2;
    EXPECT_EQ(code_of([&] { ViewAxis(p.get(), 1); }), 0x1000002u);
    level.end = level.begin + ViewAxis::max_groups + 1;
    EXPECT_EQ(code_of([&] { ViewAxis(p.get(), 1); }), 0u);
    // Restores the real end before the permutation and the cube are destroyed.
    level.end = end;
}

TEST(ViewAxis, SectionsReadTheirGroupsValues) {
    SliceCube t({{0, 1}, {1, 1}, {1, 0}}, {2, 2});
    // Dimension 1 leads, so field 0 of a section's record is its value and field 1 is dimension
    // 0's.
    const PermutationP p = t.make({1, 0});
    ViewAxis a(p.get(), 2);
    a.set_level_state(0, true);
    // (0, 0) collapsed, (0, 1) collapsed, grand total.
    ASSERT_EQ(entries(a), (Entries{{0, 0}, {0, 1}, {-1, 0}}));
    const osk::STypeRep& type = *a.value_type;
    ASSERT_EQ(type.field_count(), 2);
    const auto field = [&](const AxisSection& s, int32_t i) {
        int32_t v;
        std::memcpy(&v, static_cast<const char*>(s.value.data()) + type.field(i).offset, sizeof v);
        return v;
    };

    AxisSection second(a, 1);
    // A collapsed section holds its position as a bitwise complement, here ~1 = -2; the open grand
    // total below has a plain 3.
    EXPECT_EQ(second.position, ~1);
    EXPECT_TRUE(second.collapsed());
    second.read_values();
    EXPECT_EQ(field(second, 0), 1);
    EXPECT_FALSE(type.is_null(second.value.data(), 0));
    EXPECT_TRUE(type.is_null(second.value.data(), 1));

    // A copy shares the record until it reads its own.
    AxisSection copy = second;
    // Level 1, group 2 is the pair (1, 1), so both fields get a value, while `second` must keep
    // its null field 1.
    copy.level = 1;
    copy.group = 2;
    copy.read_values();
    EXPECT_NE(copy.value.data(), second.value.data());
    EXPECT_EQ(field(copy, 0), 1);
    EXPECT_EQ(field(copy, 1), 1);
    EXPECT_EQ(field(second, 0), 1);
    EXPECT_TRUE(type.is_null(second.value.data(), 1));

    AxisSection total(a, 2);
    EXPECT_EQ(total.position, 3);
    total.read_values();
    EXPECT_TRUE(type.is_null(total.value.data(), 0));
    EXPECT_EQ(code_of([&] { AxisSection(a, 3); }), 0x4000au);
}

} // namespace
