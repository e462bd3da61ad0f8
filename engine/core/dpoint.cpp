/*
 * Answers questions about a position in a group hierarchy: its ancestors, its coordinates and how
 * deep it lies. A group point stores only a level and a group number, and the rest is worked out
 * by climbing: a binary search over first-child indices finds each parent, and a group's first
 * record supplies its value index. A free point has a negative group and cannot be climbed, so its
 * answers come from the stored coordinate list. Level -1 is the root, which is why level numbers
 * are shifted by one before they index the permutation's levels.
 */
#include "engine/core/dpoint.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "engine/core/hypercube.h"
#include "engine/core/olap_error.h"
#include "engine/query/permutation.h"
#include "engine/query/slice.h"

namespace PXOLAP {

namespace {

const DPoint::coordinates_ptr& empty_coordinates() {
    // A function-local static is built on first use, so even a DPoint constructed during static
    // initialization finds the list ready.
    static const DPoint::coordinates_ptr empty(new DPoint::coordinates_t());
    return empty;
}

const Dimension& level_of(const Permutation& p, int32_t level) {
    // Entry 0 is the root at level -1, so level 0 is entry 1.
    return p.levels[size_t(level + 1)];
}

// The group of level i that holds group g of level i + 1. First-child
// indices rise along a level: the parent is the last group whose first child
// is not beyond g.
int32_t parent_on(const Permutation& p, int32_t i, int32_t g) {
    const Dimension::GroupData& data = *level_of(p, i).group_data;
    const GroupHeader* first = data.begin;
    // The search stops before the closing header, which is not a group. A child field holds the
    // index plus one with either sign, hence abs(child) - 1. With first children 0, 2 and 5 and g
    // = 4, the search stops at the third entry and the parent is group 1.
    const GroupHeader* above =
        std::upper_bound(first, static_cast<const GroupHeader*>(data.end - 1), g,
                         [](int32_t v, const GroupHeader& h) { return std::abs(h.child) - 1 > v; });
    return int32_t(above - first) - 1;
}

// The record number of the first record of group g at `level`.
int32_t first_record(const Permutation& p, int32_t level, int32_t g) {
    const Dimension::GroupData& data = *level_of(p, level).group_data;
    const int32_t start = data.begin[g].start;
    // On an identity level the groups are the tuples themselves, so start is already a record
    // number. Elsewhere it is a tuple number and needs one more lookup.
    return data.identity ? start : p.tuple_level.group_data->begin[start].start;
}

} // namespace

// group_coordinates accepts the null permutation and returns its argument untouched; check,
// is_leaf and grouping_depth dereference it and need a real one.
DPoint::DPoint() noexcept : permutation(nullptr), level(-1), group(0), coords(empty_coordinates()) {}

DPoint::DPoint(const Permutation* permutation, int32_t level, int32_t group) noexcept
    : permutation(permutation), level(level), group(group), coords(empty_coordinates()) {}

DPoint::DPoint(const Permutation* permutation, std::span<const int32_t> coordinates, int32_t group)
    : permutation(permutation), level(int32_t(coordinates.size()) - 1), group(group),
      coords(empty_coordinates()) {
    if (group < 0) {
        // The values are copied, so the caller's span may end after construction.
        coordinates_ptr own(new coordinates_t(coordinates.size()));
        std::copy(coordinates.begin(), coordinates.end(), own->begin());
        coords = own;
    }
}

void DPoint::check() const {
    // The level has to be tested first, because level_of indexes with it. The cast keeps the
    // comparison signed; against an unsigned size, level -1 would turn into a huge number.
    if (level < -1 || level > int32_t(permutation->grouping.size()) - 1)
        throw_out_of_range(0x40006, "Dimension level is out of range", level);
    const int32_t groups = level < 0 ? 1 : level_of(*permutation, level).group_data->group_count();
    if (group > groups - 1) throw_out_of_range(0x40007, "Group number is is out of range", group);
}

bool DPoint::is_leaf() const {
    const Slice* slice = permutation->slice;
    const size_t depth = slice ? slice->layout.size() : permutation->grouping.size();
    // The root is a leaf when the layout or grouping is empty, since 0 dimensions match level + 1
    // = 0.
    return size_t(level + 1) == depth;
}

int32_t DPoint::ancestor_level(int32_t n) const {
    // From level 2, n = 0 gives 1 and n = 2 gives the root, -1; n = 3 gives -2 and throws.
    const int32_t a = level - n - 1;
    if (a < -1) throw_out_of_range(0x40006, "Root group has no parents", a);
    return a;
}

int32_t DPoint::group_at_level(int32_t L) const {
    if (L < 0) return 0;
    int32_t g = group;
    // Each step climbs one level. When L is the point's own level the loop doesn't run and its own
    // group is returned.
    for (int32_t i = level - 1; i >= L; --i) g = parent_on(*permutation, i, g);
    return g;
}

int32_t DPoint::parent_group(int32_t n) const {
    if (n < 0) return group;
    return group_at_level(ancestor_level(n));
}

int32_t DPoint::parent_coordinate(int32_t n) const {
    if (n < 0) return group;
    const int32_t a = ancestor_level(n);
    // The stored index 3 becomes -4, so a negative answer marks a coordinate and not a group
    // number, even for index 0. The root has no coordinate and falls through to group 0.
    if (group < 0 && a >= 0) return -(*coords)[size_t(a)] - 1;
    return group_at_level(a);
}

std::span<int32_t> DPoint::group_coordinates(std::span<int32_t> out, bool by_dimension) const {
    if (!permutation) return out;
    const Permutation& p = *permutation;
    const size_t n = by_dimension ? size_t(p.cube->dimension_count()) : size_t(level + 1);
    const size_t filled = std::min(n, out.size());
    // Dimensions outside the grouping are not visited below and keep this -1.
    std::fill(out.begin(), out.begin() + ptrdiff_t(filled), -1);
    int32_t g = group;
    for (int32_t L = level; L >= 0; --L) {
        const int32_t dim = p.grouping[size_t(L)];
        const size_t position = by_dimension ? size_t(dim) : size_t(L);
        // All records of a group share its value in this level's dimension, so the first one is
        // enough. A position beyond the output is skipped, but the climb goes on because higher
        // levels may still fit.
        if (position < filled)
            out[position] = p.cube->index_matrix.column(uint32_t(dim))[first_record(p, L, g)];
        if (L > 0) g = parent_on(p, L - 1, g);
    }
    return out.first(filled);
}

DPoint::coordinates_ptr DPoint::coordinates(bool by_dimension) const {
    const size_t n = by_dimension ? size_t(permutation->cube->dimension_count()) : size_t(level + 1);
    coordinates_ptr list(new coordinates_t(n));
    group_coordinates({list->begin(), n}, by_dimension);
    return list;
}

void DPoint::get_coordinates(std::span<int32_t> out, bool by_dimension) const {
    if (group >= 0) {
        group_coordinates(out, by_dimension);
        return;
    }
    const coordinates_t& stored = *coords;
    if (!by_dimension) {
        // Entries of out beyond the stored list are left as they were, whereas the per-dimension
        // branch below first sets them to -1.
        std::copy_n(stored.begin(), std::min(stored.size(), out.size()), out.begin());
        return;
    }
    const size_t filled = std::min(size_t(permutation->cube->dimension_count()), out.size());
    std::fill(out.begin(), out.begin() + ptrdiff_t(filled), -1);
    for (size_t i = 0; i < stored.size(); ++i) {
        const size_t position = size_t(permutation->grouping[i]);
        if (position < filled) out[position] = stored[i];
    }
}

int32_t DPoint::grouping_depth() const {
    const Slice* slice = permutation->slice;
    const Permutation* main = slice ? slice->main_permutation() : nullptr;
    if (!main) return level + 1;
    std::vector<int32_t> by_dimension(permutation->cube->dimension_count(), -1);
    get_coordinates(by_dimension, true);
    int32_t depth = 0;
    for (const int32_t dim : main->grouping) {
        // Counting stops at the first gap: with coordinates for 0 and 2, the main order 0, 1, 2
        // gives 1, while 2, 0, 1 gives 2.
        if (by_dimension[size_t(dim)] < 0) break;
        ++depth;
    }
    return depth;
}

} // namespace PXOLAP
