// A permutation orders the records of a hypercube and groups them level by
// level along its grouping list: level 0 by the first dimension, level 1 by
// the first two, and so on. Records that agree on every dimension of the
// sort order form one tuple; tuples are the leaves of the hierarchy and
// records hang below them. The level array is described in
// engine/core/dimension.h.
//
// Dimension filters hide tuples whose value of a dimension is filtered out;
// hidden tuples stay in the tuple level's storage behind the visible ones,
// so that clearing a filter brings them back without sorting the cube again.
//
// A permutation is complete when its constructor returns: levels built,
// client of its fact set, cache lines attached for the facts in use. It is
// held through PTDirectSmartPtr; everything runs on the caller's thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/bitarray.h"
#include "common/refcount.h"
#include "common/timers.h"
#include "engine/core/large_block.h"
#include "engine/core/dimension.h"
#include "engine/core/dpoint.h"
#include "engine/core/fact_set.h"

namespace PXOLAP {

class FactDescriptor;
class HyperCube;
class Slice;

// Sort by one composite integer key per record whenever the value counts
// allow; clear only to compare the sorting paths.
extern bool grouping_shortcut_enabled;

class Permutation : public vorn::PRefCounted, public FactSetClient {
public:
    // Over every record of the fact set's cube. The sort order becomes the
    // grouping list followed by the other dimensions of main_order in
    // ascending number. Throws as check_grouping.
    Permutation(FactSet* facts, std::span<const int32_t> grouping, std::span<const int32_t> main_order,
                uint32_t level_count);
    // The same tuples (filters and hidden tuples included) grouped by
    // another list; shares the source's levels of the common prefix and
    // re-sorts only what the difference of the two lists requires. Throws
    // as check_grouping.
    Permutation(const Permutation& source, std::span<const int32_t> grouping, uint32_t level_count);
    // Over the visible tuples of one group of a point (none for a free
    // point). Throws 0x20007 for a grouping entry that is no dimension of
    // the cube, and as DPoint::check for a point outside the levels.
    Permutation(const DPoint& point, std::span<const int32_t> grouping, uint32_t level_count);
    ~Permutation() override;
    Permutation(const Permutation&) = delete;
    Permutation& operator=(const Permutation&) = delete;

    // Validates sort_order, then grouping (HyperCube::check_permutation),
    // then 0x10005 "Some specified dimensions are not members of permutation
    // grouping" for a grouping dimension missing from sort_order.
    void check_grouping() const;
    // Sorts headers by the records in their start words along `dims` (the
    // grouping list when empty); equal records come in no defined order.
    // Returns the range.
    std::span<GroupHeader> sort_range(GroupHeader* first, GroupHeader* last,
                                      std::span<const int32_t> dims = {});

    void facts_changed(bool switched_on, FactSet::iterator first, FactSet::iterator last) override;
    // Drops the cached values of the facts in use whose flags contain every
    // bit of mask, then attaches every fact in use again.
    void refresh_facts(uint32_t mask);

    // The rebuild steps, run after the tuple order changed.
    void reset_levels();
    void count_groups(int32_t from);
    void build_levels(int32_t from);
    void reset_facts();

    // Dimension filters: one bit per value index, set = filtered out. Every
    // dimension number is checked against the cube (0x40005).
    // A shared copy of dim's filter (empty when none).
    vorn::bitarray filter(int32_t dim);
    bool is_filtered(int32_t dim);
    bool has_filters() const;
    // Replaces dim's filter; returns the number of tuples hidden and the
    // number brought back. An empty or all-clear array removes the filter.
    // Throws 0x10007 when bits is neither empty nor as long as dim's value
    // count (nothing changes then).
    std::pair<int32_t, int32_t> set_filter(int32_t dim, const vorn::bitarray& bits);
    // Mode (low 3 bits) 0 none, 1 present in visible tuples, 2 filtered,
    // 4 absent (neither present nor filtered by dim itself); 3, 5, 6 and 7
    // are the complements of 4, 2, 1 and 0.
    vorn::bitarray values_mask(int32_t dim, uint32_t mode);
    // The values of dim that occur in visible tuples (all, with no filter).
    vorn::bitarray present_values(int32_t dim);

    // The group at level coordinates.size() - 1 whose values along the
    // grouping list are the coordinates; -1 - (last coordinate) when there is
    // none; 0 for no coordinates. Throws 0x10006 "The coordinates tuple is
    // too long".
    int32_t find_group(std::span<const int32_t> coordinates) const;
    // The child of group g of levels[i] whose value of grouping[i] is v, or
    // -1 - v.
    int32_t find_child_group(int32_t i, int32_t g, int32_t v) const;
    // The point of a coordinate tuple, per level or (by_dimension) per cube
    // dimension with -1 for none; a free point when no group matches.
    DPoint make_point(std::span<const int32_t> coordinates, bool by_dimension) const;

    int32_t visible_tuples() const noexcept { return tuple_level.group_data->group_count(); }

    // The number of records of the visible tuples first .. end - 1 of the
    // tuple level (first <= end). Each tuple's records form one run of the
    // record level, but the runs of consecutive tuples need not adjoin: the
    // record level keeps the order of the permutation that sorted the
    // records, so a permutation grouped in another order, or one whose
    // filters hide tuples, has other records between them. O(1) after one
    // pass over the visible tuples on first use (again whenever the tuple
    // level changes), which keeps a table of 4 bytes a tuple only when the
    // runs do not follow one another.
    int32_t records_of_tuples(int32_t first, int32_t end) const {
        if (!tuple_records_known_) count_tuple_records();
        if (end <= first) return 0;
        if (records_before_.size()) return records_before_[size_t(end)] - records_before_[size_t(first)];
        const Dimension::GroupData& tuples = *tuple_level.group_data;
        return (end < tuples.group_count() ? -tuples.begin[end].child - 1 : records_end_) -
               (-tuples.begin[first].child - 1);
    }

    FactSet* facts() const noexcept { return fact_set(); }

    vorn::PCPUTimer timer;
    double sort_time = 0.0;
    double dim_time = 0.0;
    HyperCube* cube = nullptr;
    Slice* slice = nullptr;
    std::vector<int32_t> grouping;
    std::vector<int32_t> group_counts;
    // Every dimension that tells records apart.
    std::vector<int32_t> sort_order;
    // Visible and hidden together.
    int32_t tuple_count = 0;
    int32_t last_significant_level = -1;
    Dimension record_level;
    Dimension tuple_level;
    std::vector<Dimension> levels;
    std::vector<vorn::bitarray> filters;
    // The grouping list by which the hidden tuples are sorted; empty when
    // they are not.
    std::vector<int32_t> hidden_order;
    std::vector<vorn::bitarray> present_cache;

private:
    // True when it built the tuple level too. `facts` is the set the new
    // permutation joins.
    bool sort_tuples(FactSet* facts);
    // Builds the tuples by re-sorting those of another permutation over the
    // same cube and dimensions (a donor, see find_donor) instead of the
    // records: a stable sort of the donor's tuples by the leading dimensions
    // of the sort order in which the two orders differ gives the order a
    // sort of the records would give, and the records of each tuple are
    // the same. Writes the record level and the tuple level exactly as
    // sort_tuples would. False, having changed nothing, without a donor.
    bool sort_from_donor(FactSet* facts, const std::vector<int32_t>& low_bits, int key_bits);
    // The kept-keys permutation of the registry's fact sets whose order
    // differs from sort_order in the shortest prefix (its length in
    // prefix); null when none.
    const Permutation* find_donor(FactSet* facts, size_t& prefix) const;
    // Copies the donor's filled tuple-level lines of summing basic facts
    // (a tuple's value is the sum of its records' stored values, in record
    // order, whatever the permutation) into the new tuple level; then
    // forgets the donor.
    void copy_donor_values();
    void build_tuple_level();
    void set_tuple_level(const Dimension& level);
    // For each pair of adjacent visible tuples, the number of leading
    // grouping dimensions on which their first records agree.
    const std::vector<uint8_t>& split_depths();
    void check_dimension(int32_t dim) const;

    void attach_fact(int32_t fact);
    void attach_level_fact(Dimension& level, const FactDescriptor& descriptor);
    bool uniform_aggregation(const FactDescriptor& descriptor) const;
    void release_fact(int32_t fact);
    bool release_cache_slot(int32_t slot);

    // Gives the tuple level group data of its own when another permutation
    // shares it.
    void own_tuple_groups();
    std::pair<int32_t, int32_t> apply_filter_change(int32_t dim, const vorn::bitarray& added,
                                                    const vorn::bitarray& kept);
    int32_t hide_tuples(int32_t dim, const vorn::bitarray& added);
    int32_t restore_tuples(int32_t dim, const vorn::bitarray& kept);
    void merge_visible(int32_t removed, int32_t restored);

    // What records_of_tuples reads: per visible tuple, and one past the
    // last, the number of records of the tuples before it, or no table
    // when every tuple's records follow on from the previous tuple's in the
    // record level; then records_end_ is the position after the last
    // tuple's records. Dropped by set_tuple_level.
    void count_tuple_records() const;
    mutable large_array<int32_t> records_before_;
    mutable int32_t records_end_ = 0;
    mutable bool tuple_records_known_ = false;

    // split_depths of the current tuple order, kept from count_groups for
    // build_levels.
    std::vector<uint8_t> splits_;
    bool splits_valid_ = false;
    // When a permutation is built from scratch with packed keys: the key of
    // each tuple's first record, and per key bit the number of leading
    // grouping dimensions whose bits all lie above it. The keys are kept
    // (keys_kept_) while the tuples are every tuple of the cube, all
    // visible, in sort order: later permutations may then start from them.
    large_array<uint64_t> tuple_keys_;
    std::array<uint8_t, 64> depth_above_bit_{};
    bool keys_kept_ = false;
    // While a permutation is built from a donor: the donor, and for each
    // new tuple the donor's position of the same tuple.
    const Permutation* donor_ = nullptr;
    large_array<uint32_t> donor_positions_;
    // The number of key bits when the value indices of the sort order and
    // the number of a record among `records` fit one 64-bit word, else -1;
    // low_bits receives the lowest key bit of each sort dimension.
    int packed_key_bits(size_t records, std::vector<int32_t>& low_bits) const;
    // The key bits of the value indices of `order`, packed the first
    // dimension highest; low_bits receives each dimension's lowest bit.
    int key_layout(std::span<const int32_t> order, std::vector<int32_t>& low_bits) const;
};

// How a grouping list N differs from a list G: p, the length of the common
// prefix; r > 0 when the middle of N (after the prefix) is G's middle
// rotated left by r; otherwise r = -(number of dimensions to re-sort), the
// last q of which are a common tail that keeps its order. Only a list N no
// longer than G gets r and q; a longer one gives (p, 0, 0).
struct GroupingDifference {
    int32_t p, r, q;
};
GroupingDifference grouping_difference(std::span<const int32_t> G, std::span<const int32_t> N);

// 0x40005 "the dimension number '%d' is not a member of the permutation".
[[noreturn]] void raise_not_in_permutation(int32_t dim);

} // namespace PXOLAP
