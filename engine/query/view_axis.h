// A view axis lists the groups of one permutation as the rows (or columns)
// of a view: one entry per visible group, the children of a group before
// its total, with a collapse state per group, display flags per axis and
// per level, and optionally the members ordered by a fact's values.
//
// An entry is one 32-bit word: the signed level in the top 8 bits (-1 the
// grand total), the group number within its level in the low 24 bits.
// Entries are generated lazily into an array sized for every group of the
// axis levels; after a single collapse or expand only the affected subtree
// is regenerated in place. Generation never allocates.
//
// Display flags (axis-wide and per level; a level's flags are or-ed with the
// axis-wide word):
//   1  list the children of a group from the last to the first
//   2  no total entry after a group's children
//   4  (axis-wide only) leave out the trailing grand total of an axis with
//      at least one dimension
// A level's flags govern how the groups of that level are listed as the
// children of their parents.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/bitarray.h"
#include "common/buffer.h"
#include "common/smart_ptr.h"
#include "engine/core/dpoint.h"
#include "engine/query/permutation.h"
#include "recordtypes/record.h"
#include "recordtypes/type.h"

namespace PXOLAP {

class ViewAxis {
public:
    static constexpr uint32_t reverse_order = 1;
    static constexpr uint32_t no_totals = 2;
    static constexpr uint32_t no_grand_total = 4;
    // Group numbers are packed into 24 bits.
    static constexpr int32_t max_groups = 1 << 24;

    using PermutationP = vorn::PTDirectSmartPtr<Permutation>;

    // An axis over the first `levels` grouping dimensions of the
    // permutation. Throws as init.
    ViewAxis(Permutation* permutation, int32_t levels);
    ViewAxis(const ViewAxis&) = delete;
    ViewAxis& operator=(const ViewAxis&) = delete;

    // Rebinds the axis. The collapse state of the leading levels whose
    // dimensions stay survives unless bit 0 of reinit is set (the root's
    // always survives); the sort is dropped. Throws limits_error 0x1000002
    // for a level with more groups than an entry can number.
    void init(Permutation* permutation, int32_t levels, uint32_t reinit);

    // The number of entries, generating them when stale.
    int32_t size();
    // (level, group) of entry index; 0x4000a "Axis index is out of range".
    std::pair<int32_t, int32_t> entry(int32_t index);
    // Collapses (collapsed), expands or (toggle) flips the ancestor at
    // `level` of the group of entry index; returns its previous state.
    // Nothing happens (false) for a level below 0 or deeper than the
    // entry's. Throws as entry.
    bool collapse(int32_t index, int32_t level, bool toggle, bool collapsed);
    // Collapses or expands every group of one level (-1 .. levels() - 1,
    // else 0x40006 "Dimension level %d is out of range").
    void set_level_state(int32_t level, bool collapsed);
    // The run of entries [first, end) inside the group the coordinates name
    // (per level, or per cube dimension with -1 for none); (-1, -1) when
    // they name no group or no entry lies inside it. A hint, the index of an
    // entry known to lie inside the group, finds the run in logarithmic
    // time; any other hint is ignored.
    std::pair<int32_t, int32_t> extent(std::span<const int32_t> coordinates, bool by_dimension = false,
                                       int32_t hint = -1);

    // Each returns the previous flags (of a level: axis-wide or-ed with the
    // level's own) and invalidates the entries when the effective flags
    // change. set_level_flags throws 0x40006 for a level outside
    // -1 .. levels() - 1.
    uint32_t set_flags(uint32_t bits, bool on);
    uint32_t set_level_flags(int32_t level, uint32_t bits, bool on);
    // set_level_flags at the level of dimension dim; false when the axis
    // does not hold it.
    bool set_dim_flags(int32_t dim, uint32_t bits, bool on);

    // Orders the members by fact `fact` at `point` (of a permutation whose
    // grouping lists the point's coordinates, then the axis dimensions):
    // members with data under the point first, in the fact order, the
    // others after them in natural order. Nothing changes when it throws.
    void sort_by_fact(const DPoint& point, int32_t fact);
    void reset_sort();

    int32_t levels() const noexcept { return int32_t(dims.size()); }
    uint32_t level_flags_of(int32_t level) const noexcept { return flags | level_flags[size_t(level + 1)]; }
    bool is_collapsed(int32_t level, int32_t group) const noexcept {
        return masks[size_t(level + 1)].test(group);
    }

    static int32_t encode(int32_t level, int32_t group) noexcept {
        return int32_t((uint32_t(level) << 24) | (uint32_t(group) & 0xFFFFFFu));
    }
    static std::pair<int32_t, int32_t> decode(int32_t word) noexcept { return {word >> 24, word & 0xFFFFFF}; }

    // Counted: entries name its groups, and cells and sections may outlive
    // the slice's next change.
    PermutationP perm;
    std::vector<int32_t> dims;
    int32_t capacity = 0;
    int32_t max_level = -1;
    // Number of generated entries; -1 = everything must be generated.
    int32_t generated = -1;
    // A subtree whose entries [first, end) are to be regenerated: first -1
    // when none.
    int32_t pending_first = -1;
    int32_t pending_end = -1;
    int32_t pending_level = -1;
    int32_t pending_group = -1;
    vorn::PTVSafePtr<int32_t> entries;
    uint32_t flags = 0;
    osk::SType value_type;
    int32_t change_count = 0;
    std::vector<uint32_t> level_flags;
    std::vector<vorn::bitarray> masks;
    int32_t sort_fact = -1;
    std::vector<int32_t> sort_point;
    // Per level k: display position -> child offset, indexed by the group
    // numbers of level k; null = natural order. Null-terminated.
    std::vector<int32_t*> orders;

private:
    void invalidate() noexcept;
    // Writes the entries of group g of level b with depth d from index i;
    // returns the index after them.
    int32_t generate(int32_t b, int32_t g, int32_t d, int32_t i) noexcept;
    void update();
    std::pair<int32_t, int32_t> extent_of(int32_t level, int32_t group, int32_t hint = -1);
    const Dimension& level_data(int32_t level) const noexcept { return perm->levels[size_t(level + 1)]; }
    int32_t group_count(int32_t level) const noexcept;

    std::vector<std::unique_ptr<int32_t[]>> order_store_;
};

// The value of one axis entry: its position (index + 1, or the complement
// of the index when its group is collapsed), its group, and a record of the
// axis's value type with the group's dimension values, read on demand.
class AxisSection {
public:
    // Entry index of the axis. Throws as ViewAxis::entry.
    AxisSection(ViewAxis& axis, int32_t index);

    bool collapsed() const noexcept { return position < 0; }
    DPoint point() const noexcept { return DPoint(perm.get(), level, group); }
    // Fills the value record with the values of the axis dimensions down to
    // the section's level (the others stay null), giving the section a
    // buffer of its own first.
    void read_values();

    int32_t position;
    ViewAxis::PermutationP perm;
    int32_t level;
    int32_t group;
    osk::SType value_type;
    vorn::PBuffer buffer;
    osk::StructPtr value;
};

} // namespace PXOLAP
