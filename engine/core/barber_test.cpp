/*
 * Checks the braid layout from both sides: the order, cuts and products computed from value
 * counts, and the refusal of stored layouts that do not match them. The helpers pack a record into
 * keys and read one index back through divisor_modulus, so the round trips test that boundaries,
 * products and lookups agree.
 */
#include "engine/core/barber.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/core/olap_error.h"

namespace {

using PXOLAP::Barber;
using V = std::vector<int32_t>;
using U = std::vector<uint32_t>;

// Undoes the running sum to get the form the second constructor takes: boundaries 0, 1, 3 become
// lengths 1, 2, and a lone 0 becomes none.
std::vector<int32_t> lengths_of(const Barber& b) {
    V lengths;
    for (size_t j = 1; j < b.boundaries().size(); ++j)
        lengths.push_back(b.boundaries()[j] - b.boundaries()[j - 1]);
    return lengths;
}

// The key of every braid for one record, as the cube file writer packs it.
std::vector<uint32_t> pack(const Barber& b, const V& indices) {
    std::vector<uint32_t> keys;
    for (int j = 0; j < b.braid_count(); ++j) {
        const int first = b.boundaries()[j];
        // The first digit has weight 1 and stays out of the loop, since products()[first - 1] is
        // not part of this braid. With each index below its count, the key stays below the braid's
        // product and cannot overflow.
        uint32_t key = uint32_t(indices[b.order()[first]]);
        for (int k = first + 1; k < b.boundaries()[j + 1]; ++k)
            key += uint32_t(indices[b.order()[k]]) * b.products()[k - 1];
        keys.push_back(key);
    }
    return keys;
}

// The modulus drops the higher digits, then the divisor the lower ones: key 742356 with (1000,
// 100000) leaves 42356, and that / 1000 is 42.
int32_t unpack(const Barber& b, const std::vector<uint32_t>& keys, int x) {
    auto [divisor, modulus] = b.divisor_modulus(x);
    return int32_t(keys[b.braid_of(x)] % modulus / divisor);
}

TEST(Barber, OneBraidOfThreeDimensions) {
    Barber b(V{10, 1000, 100});
    EXPECT_EQ(b.order(), (V{1, 2, 0}));
    EXPECT_EQ(b.positions(), (V{2, 0, 1}));
    EXPECT_EQ(b.boundaries(), (V{0, 3}));
    EXPECT_EQ(b.products(), (U{1000, 100000, 1000000}));
    EXPECT_EQ(b.divisor_modulus(1), std::make_pair(1u, 1000u));
    EXPECT_EQ(b.divisor_modulus(2), std::make_pair(1000u, 100000u));
    EXPECT_EQ(b.divisor_modulus(0), std::make_pair(100000u, 1000000u));

    const V record{7, 356, 42};
    // Dimension 1 is the lowest digit: 356 + 42 * 1000 + 7 * 100000.
    const auto keys = pack(b, record);
    EXPECT_EQ(keys, (U{742356}));
    for (int x = 0; x < 3; ++x) EXPECT_EQ(unpack(b, keys, x), record[x]);
}

TEST(Barber, BraidsAreCutWhereTheProductLeaves32Bits) {
    struct Case {
        V counts;
        V lengths;
    };
    // Counts are sorted before the cut, so 0x7FFFFFFF, 2, 2, 3 is cut as 0x7FFFFFFF, 3, 2, 2: the
    // 3 does not fit and opens a braid with product 12.
    const Case cases[] = {
        {{65536, 65535}, {2}}, // 4,294,901,760 fits
        {{65536, 65536}, {1, 1}},
        {{70000, 70000}, {1, 1}},
        {{60000, 70000}, {2}},
        {{5}, {1}},
        {{1, 1, 1}, {3}},
        {{0x7FFFFFFF, 2}, {2}}, // 4,294,967,294 fits
        {{0x7FFFFFFF, 2, 2, 3}, {1, 3}},
        {{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, {1, 1, 1}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        Barber b(c.counts);
        EXPECT_EQ(lengths_of(b), c.lengths) << testing::PrintToString(c.counts);
    }
}

TEST(Barber, SingleDimensionAndBraidLookup) {
    Barber one(V{17});
    EXPECT_EQ(one.braid_count(), 1);
    EXPECT_EQ(one.divisor_modulus(0), std::make_pair(1u, 17u));

    Barber two(V{70000, 70000, 3});
    // The products are 70000, then 70000 and 210000: they start afresh in the second braid, and so
    // does the divisor.
    ASSERT_EQ(two.boundaries(), (V{0, 1, 3}));
    EXPECT_EQ(two.braid_of(two.order()[0]), 0);
    EXPECT_EQ(two.braid_of(two.order()[1]), 1); // first dimension of the second braid
    EXPECT_EQ(two.braid_of(2), 1);
    EXPECT_EQ(two.divisor_modulus(two.order()[1]), std::make_pair(1u, 70000u));
    EXPECT_EQ(two.divisor_modulus(2), std::make_pair(70000u, 210000u));
}

TEST(Barber, RoundTripOverRandomCounts) {
    std::mt19937 rng(20240517);
    const int32_t limits[] = {2, 300, 70000, 0x7FFFFFFF};
    for (int round = 0; round < 200; ++round) {
        const int d = 1 + int(rng() % 12);
        V counts(d);
        // The mixed limits allow both long braids and braids of one dimension. Counts run from 1
        // to the limit, so adding 1 cannot overflow int32_t.
        for (auto& c : counts) c = 1 + int32_t(rng() % uint32_t(limits[rng() % 4]));
        Barber written(counts);

        // The reader rebuilds the same layout from what the writer stored.
        Barber read(counts, written.order(), lengths_of(written));
        EXPECT_EQ(read.order(), written.order());
        EXPECT_EQ(read.positions(), written.positions());
        EXPECT_EQ(read.boundaries(), written.boundaries());
        EXPECT_EQ(read.products(), written.products());

        for (int r = 0; r < 20; ++r) {
            V record(d);
            for (int x = 0; x < d; ++x) record[x] = int32_t(rng() % uint32_t(counts[x]));
            // With each index at its count minus 1, a key equals its braid's product minus 1, the
            // largest value it can take.
            if (r == 0)
                for (int x = 0; x < d; ++x) record[x] = counts[x] - 1; // every digit at its maximum
            const auto keys = pack(read, record);
            for (int x = 0; x < d; ++x) ASSERT_EQ(unpack(read, keys, x), record[x]);
        }
    }
}

TEST(Barber, RejectsLayoutsThatDoNotDescribeTheCounts) {
    struct Case {
        V counts, order, lengths;
    };
    const Case cases[] = {
        {{10, 0}, {0, 1}, {2}},        // a count of 0
        {{10, -3}, {0, 1}, {2}},       // a negative count
        {{10, 20}, {0}, {1, 1}},       // order too short
        {{10, 20}, {0, 0}, {2}},       // a dimension twice
        {{10, 20}, {0, 2}, {2}},       // a dimension that does not exist
        {{10, 20}, {1, 0}, {1}},       // lengths short of the dimension count
        {{10, 20}, {1, 0}, {2, 1}},    // lengths past it
        {{10, 20}, {1, 0}, {0, 2}},    // an empty braid
        {{70000, 70000}, {0, 1}, {2}}, // a braid past 32 bits
    };
    for (const auto& c : cases) {
        try {
            // If the constructor returns, the failure is recorded and the loop goes on with the
            // next case.
            Barber b(c.counts, c.order, c.lengths);
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.order) << " "
                          << testing::PrintToString(c.lengths);
        } catch (const PXOLAP::olap_error<std::invalid_argument>& e) {
            EXPECT_EQ(e.code, 0x10004u);
        }
    }
    // The constructor that computes the cut must refuse a zero count too; only the exception type
    // is checked here.
    EXPECT_THROW(Barber(V{5, 0, 7}), std::invalid_argument);
}

} // namespace
