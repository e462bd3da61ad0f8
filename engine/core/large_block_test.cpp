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

// Freed blocks serve later requests: split when larger, joined when none
// is large enough, zeroed when asked, and every page stays writable.
TEST(LargeBlock, FreedBlocksAreSplitAndJoinedForLaterRequests) {
    constexpr size_t mib = size_t(1) << 20;
    const auto zero = [](const unsigned char* p, size_t n) {
        return std::all_of(p, p + n, [](unsigned char c) { return c == 0; });
    };
    auto* p = static_cast<unsigned char*>(allocate_large(12 * mib));
    std::fill(p, p + 12 * mib, 0xA5);
    free_large(p, 12 * mib);
    // Two requests out of the one block, the second from where the first ends.
    auto* a = static_cast<unsigned char*>(allocate_large(5 * mib, true));
    ASSERT_EQ(a, p);
    EXPECT_TRUE(zero(a, 5 * mib));
    auto* b = static_cast<unsigned char*>(allocate_large(6 * mib));
    ASSERT_EQ(b, p + 6 * mib);
    EXPECT_EQ(b[0], 0xA5) << "not zeroed unless asked";
    std::fill(a, a + 5 * mib, 0x5A);
    std::fill(b, b + 6 * mib, 0x5A);
    free_large(a, 5 * mib);
    free_large(b, 6 * mib);
    // Larger than any kept block: their pages joined with fresh ones.
    auto* c = static_cast<unsigned char*>(allocate_large(20 * mib + 3, true));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % (2 * mib), 0u);
    EXPECT_TRUE(zero(c, 20 * mib + 3));
    std::fill(c, c + 20 * mib + 3, 0x11);
    free_large(c, 20 * mib + 3);
    auto* d = static_cast<unsigned char*>(allocate_large(22 * mib));
    EXPECT_EQ(d[20 * mib], 0x11);
    std::fill(d, d + 22 * mib, 0x22);
    free_large(d, 22 * mib);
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
