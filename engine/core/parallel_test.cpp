/*
 * Tests that parts run exactly once, that errors reach the caller, and that nested or simultaneous
 * calls finish. A small guard object sets the thread count for a scope and restores it on exit, so
 * tests do not affect one another. The last test compares a sort with one and four threads against
 * std::stable_sort.
 */
#include "engine/core/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/core/grouping_keys.h"

namespace {

using namespace PXOLAP;

// Sets the thread count for one test.
class Threads {
public:
    explicit Threads(int32_t n) : previous_(set_worker_threads(n)) {}
    ~Threads() { set_worker_threads(previous_); }

private:
    int32_t previous_;
};

TEST(Parallel, EveryPartRunsOnceAndErrorsReachTheCaller) {
    for (const int32_t threads : {1, 3, 8}) {
        const Threads use(threads);
        for (const int32_t parts : {1, 2, 5, 40}) {
            std::vector<std::atomic<int32_t>> runs(static_cast<size_t>(parts));
            std::vector<std::thread::id> ids(static_cast<size_t>(parts));
            run_parts(parts, [&](int32_t i) {
                ++runs[size_t(i)];
                // Parts write to different elements, so the plain vector needs no lock.
                ids[size_t(i)] = std::this_thread::get_id();
            });
            for (const auto& r : runs) EXPECT_EQ(r, 1) << threads << " threads, " << parts << " parts";
            if (threads == 1) {
                for (const auto& id : ids)
                    EXPECT_EQ(id, std::this_thread::get_id()) << "off: the caller's thread";
            }
        }
        std::atomic<int32_t> ran{0};
        EXPECT_THROW(run_parts(6,
                               [&](int32_t i) {
                                   // Counted before the throw, so part 2 is included in the
                                   // expected 6.
                                   ++ran;
                                   if (i == 2) throw std::runtime_error("part 2");
                               }),
                     std::runtime_error);
        EXPECT_EQ(ran, 6) << "the other parts still run";
    }
}

TEST(Parallel, NestedAndConcurrentCallersFinish) {
    const Threads use(4);
    std::atomic<int64_t> total{0};
    const auto job = [&] {
        for (int round = 0; round < 50; ++round)
            run_parts(4, [&](int32_t) { run_parts(3, [&](int32_t j) { total += j + 1; }); });
    };
    std::thread other(job);
    job();
    other.join();
    // Two callers, 50 rounds, 4 outer parts, and 1 + 2 + 3 from the inner parts: 2400.
    EXPECT_EQ(total, 2 * 50 * 4 * 6);

    std::vector<int32_t> seen(1000, 0);
    // 1000 items at grain 64 would allow 15 ranges; the 4 threads limit that to 4 ranges of 250
    // items.
    parallel_ranges(seen.size(), 64, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) ++seen[i];
    });
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int32_t v) { return v == 1; }));
}

TEST(Parallel, SortingInPartsKeepsTheOrderOfEqualKeys) {
    std::mt19937_64 rng(4);
    for (const int bits : {5, 20, 33}) {
        std::vector<uint64_t> words(200000);
        // The key sits above bit 18 and the position below it; 200000 is less than 2^18 = 262144,
        // so the two never overlap.
        for (size_t i = 0; i < words.size(); ++i) words[i] = (rng() & ((uint64_t(1) << bits) - 1)) << 18 | i;
        std::vector<uint64_t> expected = words;
        // Only the key is compared, so equal keys stay in order of position, and a sort that
        // swapped them would differ in the low bits.
        std::stable_sort(expected.begin(), expected.end(),
                         [](uint64_t a, uint64_t b) { return a >> 18 < b >> 18; });
        for (const int32_t threads : {1, 4}) {
            const Threads use(threads);
            std::vector<uint64_t> sorted = words, scratch(words.size());
            sort_by_bits(sorted.data(), sorted.data() + sorted.size(), 18, bits, scratch.data());
            EXPECT_EQ(sorted, expected) << bits << " bits, " << threads << " threads";
        }
    }
}

} // namespace
