#include "engine/core/large_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using namespace PXOLAP;

TEST(LargeBlock, ZeroedBlocksOfEverySizeAreWritable) {
    for (size_t bytes : {size_t(1), size_t(4000), size_t(1) << 20, (size_t(5) << 20) + 3}) {
        auto* p = static_cast<unsigned char*>(allocate_large(bytes, true));
        EXPECT_TRUE(std::all_of(p, p + bytes, [](unsigned char c) { return c == 0; })) << bytes;
        std::fill(p, p + bytes, 0xA5);
        if (bytes >= (size_t(1) << 20)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t(2) << 20), 0u);
        }
        free_large(p, bytes);
    }
}

TEST(LargeBlock, FreedBlocksServeLaterRequestsOfAboutTheirSize) {
    constexpr size_t mib = size_t(1) << 20;
    auto* p = static_cast<unsigned char*>(allocate_large(6 * mib));
    std::fill(p, p + 6 * mib, 0xA5);
    free_large(p, 6 * mib);
    // A smaller request that the block serves: the same block, zeroed when
    // asked; freed with its own size, the block keeps its real one.
    auto* q = static_cast<unsigned char*>(allocate_large(5 * mib, true));
    ASSERT_EQ(q, p);
    EXPECT_TRUE(std::all_of(q, q + 5 * mib, [](unsigned char c) { return c == 0; }));
    std::fill(q, q + 5 * mib, 0x5A);
    free_large(q, 5 * mib);
    auto* r = static_cast<unsigned char*>(allocate_large(6 * mib));
    ASSERT_EQ(r, p);
    r[6 * mib - 1] = 1;
    free_large(r, 6 * mib);
    // Too small for this one.
    auto* s = static_cast<unsigned char*>(allocate_large(12 * mib, true));
    EXPECT_TRUE(std::all_of(s, s + 12 * mib, [](unsigned char c) { return c == 0; }));
    free_large(s, 12 * mib);
}

TEST(LargeBlock, ArraysMoveTheirOwnership) {
    large_array<uint64_t> a(300000, true);
    a[299999] = 7;
    large_array<uint64_t> b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.size(), 300000u);
    EXPECT_EQ(b[299999], 7u);
    a = std::move(b);
    EXPECT_EQ(a[0], 0u);
}

} // namespace
