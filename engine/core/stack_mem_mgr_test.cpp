#include "engine/core/stack_mem_mgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using PXOLAP::StackMemMgr;

TEST(StackMemMgr, BlockSizeFromItemSizeAndExpectedTotal) {
    struct Case {
        uint32_t item_size, expected_total;
        int32_t shift;
    };
    const Case cases[] = {
        {8, 0x4000, 11},      // 2048 items
        {0x4000, 0x4000, 3},  // raised to 8 items
        {0x10000, 0x4000, 3}, // n = 0, raised to 8
        {1, 9, 4},            // n = 9 -> 16
        {1, 8, 3},
        {1, 0x4000, 14},
        {3, 0x4000, 13}, // 5461 -> 8192
        {1, 0xFFFFFFFFu, 30},
    };
    for (const auto& c : cases) {
        StackMemMgr m(c.item_size, c.expected_total);
        EXPECT_EQ(m.shift, c.shift) << c.item_size << " " << c.expected_total;
        EXPECT_EQ(m.mask, (1 << c.shift) - 1);
        EXPECT_EQ(m.count, 0u);
        EXPECT_EQ(m.blocks, nullptr);
    }
}

TEST(StackMemMgr, ItemsKeepTheirAddressesAndValuesAcrossBlocks) {
    StackMemMgr m(12, 100); // 8 items per block
    ASSERT_EQ(m.shift, 3);
    std::vector<void*> addresses;
    for (uint32_t i = 0; i < 100; ++i) {
        void* p = m.reserve();
        uint32_t fill[3] = {i, i * 7, ~i};
        std::memcpy(p, fill, sizeof fill);
        addresses.push_back(p);
    }
    EXPECT_EQ(m.count, 100u);
    int blocks = 0;
    while (m.blocks[blocks]) ++blocks;
    EXPECT_EQ(blocks, 13);
    for (uint32_t i = 0; i < 100; ++i) {
        EXPECT_EQ(m.item(i), addresses[i]);
        uint32_t got[3];
        std::memcpy(got, m.item(i), sizeof got);
        EXPECT_EQ(got[0], i);
        EXPECT_EQ(got[1], i * 7);
        EXPECT_EQ(got[2], ~i);
    }
    // Items of one block are contiguous; the next block starts elsewhere.
    EXPECT_EQ(static_cast<char*>(addresses[7]) - static_cast<char*>(addresses[0]), 7 * 12);
}

TEST(StackMemMgr, LargeManagersKeepTheirItemsInPlace) {
    // Past a megabyte the blocks come from large chunks.
    StackMemMgr m(8, 0x4000);
    constexpr uint32_t n = 1000000;
    std::vector<void*> addresses;
    for (uint32_t i = 0; i < n; ++i) {
        void* item = m.reserve();
        const uint64_t v = uint64_t(i) * 0x9E3779B97F4A7C15ull;
        std::memcpy(item, &v, 8);
        if (i % 4096 == 0) addresses.push_back(item);
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t v;
        std::memcpy(&v, m.item(i), 8);
        ASSERT_EQ(v, uint64_t(i) * 0x9E3779B97F4A7C15ull) << i;
        if (i % 4096 == 0) {
            ASSERT_EQ(m.item(i), addresses[i / 4096]);
        }
    }
}

TEST(StackMemMgr, DestructionFreesWhatWasAllocated) {
    // Nothing reserved: nothing to free.
    { StackMemMgr m(4, 0x4000); }
    // A block added for an item that was never counted is freed too (the
    // leak checker of the test build would report it otherwise).
    {
        StackMemMgr m(4, 0x4000);
        m.add_block();
        EXPECT_EQ(m.count, 0u);
        EXPECT_NE(m.blocks[0], nullptr);
        EXPECT_EQ(m.blocks[1], nullptr);
    }
}

} // namespace
