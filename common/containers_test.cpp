/*
 * Checks the storage rules of the shared containers: when copies share, when a write separates
 * them, and which results come back at the edges of a range. The list and sorter tests pin exact
 * orders and return counts, so a change of traversal order fails here even where the new order
 * would be valid. The block test depends on its order of calls, since reuse is seen through the
 * address returned and the block count.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "common/bitarray.h"
#include "common/buffer.h"
#include "common/dlist.h"
#include "common/mem_blocks.h"
#include "common/simple_vector.h"
#include "common/topological_sorter.h"

using namespace vorn;

namespace {

TEST(Bitarray, CopyOnWrite) {
    // 40 bits take two words, so bit 39 (word 1, bit 7) and bit 3 (word 0) test that the copy
    // carries both words.
    bitarray a(40);
    a.set(3);
    bitarray b(a);
    EXPECT_TRUE(b.shares_with(a));
    b.set(39);
    EXPECT_FALSE(b.shares_with(a));
    EXPECT_FALSE(a.test(39));
    EXPECT_TRUE(b.test(39));
    EXPECT_TRUE(b.test(3));
    // A sole owner writes in place.
    const uint32_t* before = b.data();
    b.reset(3);
    EXPECT_EQ(b.data(), before);
}

TEST(Bitarray, FlipKeepsSpareBitsClear) {
    // 33 bits use one bit of the second word; a flip without the mask would leave 0xFFFFFFFF there
    // and spoil count and equality.
    bitarray a(33);
    bitarray shared(a);
    a.flip();
    EXPECT_EQ(a.count(true), 33);
    EXPECT_EQ(a.count(false), 0);
    EXPECT_EQ(a.data()[1], 1u);  // spare bits of the last word stay 0
    EXPECT_EQ(shared.count(true), 0);
    bitarray ones(33, true);
    EXPECT_EQ(ones.data()[1], 1u);
    EXPECT_EQ(ones, a);
    // With 64 bits there are no spare bits, so the last-word mask must be all ones, not zero.
    bitarray whole(64, true);
    whole.flip();
    EXPECT_EQ(whole.count(true), 0);
}

TEST(Bitarray, FindNextAndOr) {
    bitarray a(100);
    EXPECT_EQ(a.find_next(0, 100), 100);
    a.set(5);
    a.set(64);
    a.set(99);
    EXPECT_EQ(a.find_next(0, 100), 5);
    EXPECT_EQ(a.find_next(5, 100), 5);
    EXPECT_EQ(a.find_next(6, 100), 64);
    // Bit 99 is set but lies outside the range, so this 99 is the end value; the next check gets
    // the same number from a real hit.
    EXPECT_EQ(a.find_next(65, 99), 99);  // none before end: end
    EXPECT_EQ(a.find_next(65, 100), 99);
    EXPECT_EQ(a.find_next(50, 50), 50);
    EXPECT_EQ(a.find_next(60, 10), 10);
    bitarray b(100);
    b.set(7);
    a |= b;
    EXPECT_EQ(a.count(), 4);
    EXPECT_EQ(a.find_next(6, 100), 7);
}

struct Item : PDList::Node {
    explicit Item(int v) : v(v) {}
    int v;
};

// The list is a ring: the walk ends on coming back to head, which is not an Item and must not be
// cast.
std::vector<int> values(PDList& l) {
    std::vector<int> out;
    for (PDList::Node* n = l.first(); n != l.head(); n = n->next) out.push_back(static_cast<Item*>(n)->v);
    return out;
}

TEST(PDList, RingOperations) {
    // Static so that the lambda can use it without a capture; cleared because it outlives a single
    // run.
    static std::vector<int> cleaned;
    cleaned.clear();
    // Declared before the list, so the nodes outlive it and can be checked after its cleanup.
    Item a(1), b(2), c(3), d(4);
    {
        PDList l([](PDList::Node* n) { cleaned.push_back(static_cast<Item*>(n)->v); });
        l.push_back(&a);
        l.push_back(&c);
        b.insert_before(&c);
        l.push_front(&d);
        EXPECT_EQ(values(l), (std::vector<int>{4, 1, 2, 3}));
        // The end of a range is excluded: b to b removes nothing, and a to c removes a and b.
        EXPECT_EQ(PDList::remove_range(&b, &b, nullptr), 0);
        EXPECT_EQ(PDList::remove_range(&a, &c, nullptr), 2);
        EXPECT_EQ(values(l), (std::vector<int>{4, 3}));
        EXPECT_FALSE(a.linked());
        EXPECT_FALSE(b.linked());
        {
            Item e(5);
            l.push_back(&e);
        }  // a node unlinks itself when destroyed
        EXPECT_EQ(values(l), (std::vector<int>{4, 3}));
    }
    EXPECT_EQ(cleaned, (std::vector<int>{4, 3}));
    EXPECT_FALSE(c.linked());
    EXPECT_FALSE(d.linked());
}

TEST(TopologicalSorter, OrderAndCycles) {
    {
        topological_sorter s;
        s.add_dependency(1, 0);
        s.add_dependency(2, 0);
        std::vector<int32_t> out(3, -1);
        EXPECT_EQ(s.sort(out.data()) - out.data(), 3);
        // Nodes 1 and 2 are both free once 0 is placed; the test fixes 2 before 1.
        EXPECT_EQ(out, (std::vector<int32_t>{0, 2, 1}));
        EXPECT_EQ(s.unsorted(), 0);
    }
    {
        topological_sorter s;
        s.add_dependency(2, 1);
        s.add_dependency(1, 2);
        // A predecessor of -1 adds node 0 without a dependency, so it alone is sorted while 1 and
        // 2 block each other.
        s.add_dependency(0, -1);
        std::vector<int32_t> out(3, -1);
        EXPECT_EQ(s.sort(out.data()) - out.data(), 1);
        EXPECT_EQ(out, (std::vector<int32_t>{0, -1, -1}));
        EXPECT_EQ(s.unsorted(), 2);
    }
    topological_sorter s;
    EXPECT_THROW(s.add_dependency(-1, -2), std::out_of_range);
    try {
        s.add_dependency(-3, -3);
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "The node number is out of range");
    }
}

TEST(Buffers, SharingAndBlocks) {
    PBuffer a(10);
    EXPECT_EQ(a.length(), 10);
    EXPECT_TRUE(a.unique());
    a.data()[9] = 7;
    PBuffer b(a);
    EXPECT_FALSE(a.unique());
    EXPECT_EQ(b.data(), a.data());
    EXPECT_EQ(PBuffer().data(), nullptr);
    PTBuffer<uint32_t> words(3);
    EXPECT_EQ(words.size(), 3);
    EXPECT_EQ(words[2], 0u);

    simple_vector<int> v(5);
    EXPECT_EQ(v.size(), 5u);
    EXPECT_EQ(v[4], 0);

    // Freed items are reused before a new block is opened.
    PTMMemBlocks<> blocks(24, 11 * 24);
    // Eleven items of 24 bytes fill the 264-byte block exactly, so after the freed one is reused
    // the next request needs a second block.
    std::vector<void*> items;
    for (int i = 0; i < 11; ++i) items.push_back(blocks.allocate());
    EXPECT_EQ(blocks.block_count(), 1u);
    blocks.release(items[4]);
    EXPECT_EQ(blocks.allocate(), items[4]);
    blocks.allocate();
    EXPECT_EQ(blocks.block_count(), 2u);
}

}  // namespace
