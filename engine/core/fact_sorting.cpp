/*
 * Orders sibling groups by the value of a fact. Values are read through a point on each child into
 * the shared work array, put in order there, and written back either as ranks or as rearranged
 * slot entries. sort_level walks down the order arrays and leaves each run of siblings to
 * sort_range, which RankSorting replaces with placement by known ranks.
 */
#include "engine/core/fact_sorting.h"

#include <algorithm>
#include <cmath>

#include "engine/core/derived_facts.h"
#include "engine/core/fact_descriptor.h"
#include "engine/query/permutation.h"

namespace PXOLAP {

void Ranking::order(item_t* first, item_t* last) {
    // NaN would break the strict ordering that std::sort requires, so only finite values reach it.
    item_t* finite = std::partition(first, last, [](const item_t& i) { return std::isfinite(i.value); });
    std::sort(first, finite, [](const item_t& a, const item_t& b) { return a.value < b.value; });
}

void FactRanking::rank(const DPoint& parent, int32_t* ranks) {
    const Permutation& P = *parent.permutation;
    const child_range_t children = child_range(&P.levels[size_t(parent.level + 1)], parent.group);
    DPoint child(&P, parent.level + 1, children.first);
    for (int32_t k = 0; k < children.count; ++k) {
        child.group = children.first + k;
        work[k] = {fact->value(child), k};
    }
    order(work, work + children.count);
    // Inverts the order: values 3, 1, 2 sort to positions 1, 2, 0, so the ranks are 2, 0, 1. The
    // index into ranks is the group number, not the offset below the parent.
    for (int32_t j = 0; j < children.count; ++j) ranks[children.first + work[j].position] = j;
}

void FactSorting::sort_level(const DPoint& point, const DPoint& target, int32_t* const* orders) {
    const Permutation& P = *point.permutation;
    const child_range_t children = child_range(&P.levels[size_t(point.level + 1)], point.group);
    const Permutation& T = *target.permutation;
    const int32_t target_first = child_range(&T.levels[size_t(target.level + 1)], target.group).first;
    int32_t* slots = orders[0] + target_first;
    // Recursion has to come first. slots[i] says where child i is shown only until sort_range
    // rearranges the slots, and the work array is free for reuse until then.
    if (orders[1]) {
        for (int32_t i = 0; i < children.count; ++i) {
            const int32_t d = slots[i];
            sort_level(DPoint(&P, point.level + 1, children.first + i), DPoint(&T, target.level + 1, target_first + d),
                       orders + 1);
        }
    }
    sort_range(&P, point.level + 1, children.first, children.count, slots);
}

void FactSorting::sort_range(const Permutation* permutation, int32_t level, int32_t first, int32_t count,
                             int32_t* slots) {
    DPoint child(permutation, level, first);
    for (int32_t k = 0; k < count; ++k) {
        child.group = first + k;
        // Carries the slot entry itself, not k, so entries may be any numbers: 7, 8, 9 with values
        // 3, 1, 2 become 8, 9, 7.
        work[k] = {fact->value(child), slots[k]};
    }
    order(work, work + count);
    for (int32_t k = 0; k < count; ++k) slots[k] = work[k].position;
}

RankSorting::RankSorting(int32_t fact_number, item_t* work, RankFact* fact) noexcept
    : FactSorting(fact_number, work, fact) {}

void RankSorting::sort_range(const Permutation* permutation, int32_t level, int32_t first, int32_t count,
                             int32_t* slots) {
    auto& rank_fact = static_cast<RankFact&>(*fact);
    DPoint child(permutation, level, first);
    for (int32_t k = 0; k < count; ++k) {
        child.group = first + k;
        // Needs no sort, but the ranks must be exactly 0 to count - 1, each once; the range must
        // therefore hold all children of one parent.
        work[rank_fact.ascending_rank(child)].position = slots[k];
    }
    const bool reverse = rank_fact.is_descending();
    for (int32_t j = 0; j < count; ++j) slots[j] = work[reverse ? count - 1 - j : j].position;
}

} // namespace PXOLAP
