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
