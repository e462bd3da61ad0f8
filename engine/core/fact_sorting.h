// Ordering sibling groups by a fact: ranking the children of one group
// (rank facts), and sorting, level by level, the order arrays that a view
// keeps for an axis.
//
// The fact order: finite values ascending, then the others (infinities,
// NaN and error values); equal values in no particular order.
#pragma once

#include <cstdint>

#include "common/smart_ptr.h"
#include "engine/core/dpoint.h"

namespace PXOLAP {

class FactDescriptor;
class RankFact;

class Ranking {
public:
    struct item_t {
        double value;
        int32_t position;
    };

    Ranking(int32_t fact_number, item_t* work) noexcept : fact_number(fact_number), work(work) {}

    // Puts items in the fact order.
    static void order(item_t* first, item_t* last);

    int32_t fact_number;
    // Room for the largest number of siblings ordered; not owned.
    item_t* work;
};

class FactRanking : public Ranking {
public:
    FactRanking(int32_t fact_number, item_t* work, FactDescriptor* fact) noexcept
        : Ranking(fact_number, work), fact(fact) {}

    // For the children c .. c + b - 1 of `parent`: ranks[c + k] = the
    // position (0 .. b - 1) of child k in the fact order of their values.
    void rank(const DPoint& parent, int32_t* ranks);

    FactDescriptor* fact;
};

class FactSorting : public FactRanking {
public:
    // Owns `work` (an array from new[]), with room for the largest number
    // of children to be sorted.
    FactSorting(int32_t fact_number, item_t* work, FactDescriptor* fact) noexcept
        : FactRanking(fact_number, work, fact), owner(work) {}
    virtual ~FactSorting() = default;

    // Sorts the children of `point` into the slots of the target point's
    // children in orders[0] (an int32 array per level, indexed by the group
    // numbers of the level below the target's, each entry an offset from
    // the parent's first child; the list ends with null). With further
    // arrays, the children of every child are sorted first, recursively.
    void sort_level(const DPoint& point, const DPoint& target, int32_t* const* orders);

    // Reorders the slot entries s[0 .. count - 1] of the children first ..
    // first + count - 1 at `level` of `permutation` by the fact's values.
    virtual void sort_range(const Permutation* permutation, int32_t level, int32_t first, int32_t count,
                            int32_t* slots);

    vorn::PTVSafePtr<item_t> owner;
};

// Sorting by a rank fact: the children's ranks place the entries, in rank
// order, or from the largest rank when the fact ranks descending.
class RankSorting : public FactSorting {
public:
    RankSorting(int32_t fact_number, item_t* work, RankFact* fact) noexcept;

    void sort_range(const Permutation* permutation, int32_t level, int32_t first, int32_t count,
                    int32_t* slots) override;
};

} // namespace PXOLAP
