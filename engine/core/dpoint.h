// A position in a permutation's group hierarchy: a group of one level, the
// root, or a free point given only by its coordinates (value indices along
// the permutation's grouping list), which need not exist as a group.
//
// A DPoint is a small value passed by copy. Group points share one empty
// coordinate list and allocate nothing; a free point holds its own list.
// The permutation is not counted: the holder keeps it alive.
#pragma once

#include <cstdint>
#include <span>

#include "common/simple_vector.h"
#include "common/smart_ptr.h"

namespace PXOLAP {

class Permutation;

class DPoint {
public:
    using coordinates_t = vorn::simple_vector<int32_t>;
    using coordinates_ptr = vorn::PTIndirectSmartPtr<coordinates_t>;

    // No permutation, the root.
    DPoint() noexcept;
    // Group `group` of `level` (-1: the root, whose only group is 0).
    DPoint(const Permutation* permutation, int32_t level, int32_t group) noexcept;
    // A point at level coordinates.size() - 1. A negative group makes a free
    // point that keeps a copy of the coordinates; otherwise they only give
    // the level. Throws std::bad_alloc.
    DPoint(const Permutation* permutation, std::span<const int32_t> coordinates, int32_t group);

    bool is_free() const noexcept { return group < 0; }

    // 0x40006 "Dimension level is out of range" unless -1 <= level < the
    // number of grouping dimensions; 0x40007 "Group number is is out of
    // range" when the group is not below the level's group count (negative
    // groups pass).
    void check() const;
    // At the deepest level of the layout of the slice that owns the
    // permutation (of the permutation's own grouping list when no slice owns
    // it).
    bool is_leaf() const;
    // The level of the (n + 1)-th ancestor; 0x40006 "Root group has no
    // parents" above the root.
    int32_t ancestor_level(int32_t n) const;
    // The group, at level L, of the point's ancestor (L = level: the point's
    // own group; L < 0: the root, 0). Group points only.
    int32_t group_at_level(int32_t L) const;
    // The group of the (n + 1)-th ancestor; the point's own group when n < 0.
    int32_t parent_group(int32_t n) const;
    // As parent_group, but a free point answers with the complement
    // (-index - 1) of its stored coordinate at that level.
    int32_t parent_coordinate(int32_t n) const;

    // Fills out with the coordinates of a group point: per level from 0 to
    // the point's level, or per cube dimension when by_dimension; entries
    // without a coordinate are -1. Returns the filled part.
    std::span<int32_t> group_coordinates(std::span<int32_t> out, bool by_dimension) const;
    // group_coordinates into a new list of level + 1 entries, or one per
    // cube dimension.
    coordinates_ptr coordinates(bool by_dimension) const;
    // As group_coordinates, for free points from the stored coordinates.
    void get_coordinates(std::span<int32_t> out, bool by_dimension) const;
    // How many leading dimensions of the owning slice's main order for the
    // current root axis the point has coordinates for; level + 1 when no
    // slice owns the permutation.
    int32_t grouping_depth() const;

    const Permutation* permutation;
    int32_t level;
    int32_t group;
    coordinates_ptr coords;
};

} // namespace PXOLAP
