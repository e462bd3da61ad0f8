/*
 * Checks the hash table's bucket counts, growth rule, iteration order and erase behaviour, mostly
 * with small int keys whose bucket is simply key modulo bucket count. A last test runs random
 * operations against std::map as the reference. Several expected values depend on the exact prime
 * table and on the rebuild condition count >= 3 * idle.
 */
#include "common/hashtable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using vorn::hashtable;

namespace {

// Identity hash, so bucket placement is predictable.
struct ident_hash {
    uint32_t operator()(int k) const noexcept { return static_cast<uint32_t>(k); }
};
using int_table = hashtable<int, int, ident_hash>;

std::vector<int> keys_in_order(const int_table& t) {
    std::vector<int> out;
    for (const auto& e : t) out.push_back(e.first);
    return out;
}

TEST(Hashtable, InitialBucketCounts) {
    EXPECT_EQ(int_table(0).bucket_count(), 7u);
    // The size must be strictly below the prime, so 7 already moves on to 17.
    EXPECT_EQ(int_table(7).bucket_count(), 17u);
    EXPECT_EQ(int_table(16).bucket_count(), 17u);
    EXPECT_EQ(vorn::detail::prime_above(3221225472u), 3221225473u);
    // Past the last table entry the separate largest prime is returned.
    EXPECT_EQ(vorn::detail::prime_above(3221225473u), 4294967291u);
}

TEST(Hashtable, GrowthFollowsBucketOccupancy) {
    int_table t;
    // Keys 0, 7, 14 share bucket 0: three entries, one bucket used, no growth.
    for (int k : {0, 7, 14}) EXPECT_TRUE(t.insert(k, k).second);
    EXPECT_EQ(t.bucket_count(), 7u);
    EXPECT_EQ(t.idle_bucket_count(), 6u);
    // Buckets 1, 2, 3: four used, 7 < 3 * 3, still no growth.
    for (int k : {1, 2, 3}) t.insert(k, k);
    EXPECT_EQ(t.bucket_count(), 7u);
    EXPECT_EQ(t.idle_bucket_count(), 3u);
    // The fifth used bucket: 7 >= 3 * 2, rebuild to the first prime above 2 * 7.
    t.insert(4, 4);
    EXPECT_EQ(t.size(), 7u);
    EXPECT_EQ(t.bucket_count(), 17u);
    // Rebuilt order: by bucket, each bucket newest first, all found again.
    EXPECT_EQ(keys_in_order(t), (std::vector<int>{0, 1, 2, 3, 4, 7, 14}));
    for (int k : {0, 7, 14, 1, 2, 3, 4}) EXPECT_EQ(t.find(k)->second, k);
}

TEST(Hashtable, IterationIsByBucketNewestFirst) {
    int_table t(7);  // 17 buckets
    // 5, 22 and 39 all leave 5 modulo 17, so they share a bucket and come out in reverse order of
    // insertion.
    for (int k : {5, 22, 39, 1}) t.insert(k, 0);
    EXPECT_EQ(keys_in_order(t), (std::vector<int>{1, 39, 22, 5}));
}

TEST(Hashtable, ExistingKeyKeepsItsValue) {
    hashtable<std::string, int> t;
    auto [it, added] = t.insert("alpha", 1);
    EXPECT_TRUE(added);
    auto [it2, added2] = t.insert("alpha", 2);
    EXPECT_FALSE(added2);
    EXPECT_EQ(it, it2);
    EXPECT_EQ(it2->second, 1);
    EXPECT_EQ(t.find("alpha")->second, 1);
    EXPECT_EQ(t.find(std::string("beta")), t.end());
}

TEST(Hashtable, EmptiedBucketsCountAsUsedUntilARebuild) {
    int_table t;
    EXPECT_EQ(t.begin(), t.end());
    for (int k : {0, 1, 2, 3}) t.insert(k, k);
    for (int k : {0, 1, 2, 3}) EXPECT_EQ(t.erase_key(k), 1u);
    EXPECT_EQ(t.begin(), t.end());
    // Erasing leaves the flags set: 7 - 4 = 3 idle, and 7 < 3 * 3 means no rebuild yet.
    EXPECT_EQ(t.idle_bucket_count(), 3u);
    // One more used bucket reaches the threshold; with one entry the new
    // count is again 7, so the rebuild only refreshes the flags.
    t.insert(4, 4);
    EXPECT_EQ(t.bucket_count(), 7u);
    // Inserting 4 leaves 2 idle, and 7 >= 3 * 2 starts a rebuild. It frees the four emptied
    // buckets, giving 2 + 4 = 6.
    EXPECT_EQ(t.idle_bucket_count(), 6u);
    EXPECT_EQ(keys_in_order(t), (std::vector<int>{4}));
}

TEST(Hashtable, ClearWithBucketCount) {
    hashtable<int, std::string> t;
    for (int i = 0; i < 100; ++i) t.insert(i, std::to_string(i));
    t.clear(30);
    EXPECT_EQ(t.size(), 0u);
    // 30 lies above the prime 29, so the next one, 53, is taken. An exact prime is kept, unlike in
    // the constructor.
    EXPECT_EQ(t.bucket_count(), 53u);
    t.clear(53);
    EXPECT_EQ(t.bucket_count(), 53u);
    EXPECT_EQ(t.begin(), t.end());
}

TEST(Hashtable, RandomOperationsAgreeWithAMap) {
    // The fixed seed repeats the same sequence on each run. With 3000 possible keys, inserts often
    // meet existing ones and erases often hit.
    std::mt19937 rng(7);
    hashtable<std::string, int> t;
    std::map<std::string, int> ref;
    for (int i = 0; i < 20000; ++i) {
        std::string k = "k" + std::to_string(rng() % 3000);
        if (rng() % 4 == 0) {
            EXPECT_EQ(t.erase_key(k), ref.erase(k));
        } else {
            bool added = t.insert(k, i).second;
            // map::emplace also keeps the value of an existing key, so both containers follow the
            // same rule.
            EXPECT_EQ(added, ref.emplace(k, i).second);
        }
    }
    EXPECT_EQ(t.size(), ref.size());
    // Collected into a map because the table iterates by bucket, not by key.
    std::map<std::string, int> seen;
    for (const auto& e : t) seen.emplace(e.first, e.second);
    EXPECT_EQ(seen, ref);
    // The table starts at 7 buckets, so this shows that it really grew during the run.
    EXPECT_GT(t.bucket_count(), 1000u);
}

}  // namespace
