/*
 * Presents a slice as a table of rows and columns, where either axis can be sorted by a fact taken
 * at a point of the other axis. The view sits in the slice's client ring, and each notification
 * rebuilds both axes from the slice's current permutations, then restores a sort whose point still
 * holds. Sorting ends in order(), which finds or builds a permutation led by the sort point.
 * cell() merges the coordinates of a row and a column and looks them up in the permutation of that
 * drill state. Once the axes are swapped, view axis codes must be translated before they reach the
 * slice.
 */
#include "engine/query/view.h"

#include <algorithm>
#include <array>
#include <ostream>

#include "common/format.h"
#include "engine/core/fact_algorithm.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/facts_registry.h"
#include "engine/core/hypercube.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

namespace {

using coordinates_buffer = std::array<int32_t, HyperCube::max_dimensions>;

// The point of p whose coordinates, per cube dimension, are given (-1 for
// none): as deep as p's grouping list has coordinates. Allocates only for a
// free point.
DPoint point_by_dimension(const Permutation& p, const coordinates_buffer& by_dimension) {
    // Collects coordinates in grouping order and stops at the first free dimension, because a
    // group is addressed by a gapless prefix. With grouping {2, 0, 1} and by_dimension {5, -1, 3}
    // this gives {3, 5}.
    coordinates_buffer per_level;
    size_t n = 0;
    for (const int32_t d : p.grouping) {
        if (by_dimension[size_t(d)] < 0) break;
        per_level[n++] = by_dimension[size_t(d)];
    }
    const std::span<const int32_t> coordinates(per_level.data(), n);
    return DPoint(&p, coordinates, p.find_group(coordinates));
}

// Stands in for a fact whose value depends on how the levels above a point
// are grouped, when an axis is ordered in a permutation that puts the other
// axis first: it reads the fact in the slice's permutation that puts the
// ordered axis first, as the view shows it.
class Substitute : public Algorithm {
public:
    Substitute(FactDescriptor* fact, Slice* slice, int32_t n) noexcept : fact(fact), slice(slice), n(n) {}

    double compute(algorithm_context_t& context) override {
        const DPoint& point = *context.current;
        coordinates_buffer by_dimension;
        const size_t dims = point.permutation->cube->dimension_count();
        point.group_coordinates({by_dimension.data(), dims}, true);
        // Levels count from 0, so the point has level + 1 coordinates, n of them from the other
        // axis. Level 3 with n = 2 leaves 2 levels opened on the ordered axis, which is the root
        // axis whenever order() registers a substitute.
        const uint32_t depth = uint32_t(point.level - n + 1);
        Permutation* target = slice->root_axis == Slice::horizontal ? slice->permutation(depth, uint32_t(n))
                                                                    : slice->permutation(uint32_t(n), depth);
        const DPoint at = point_by_dimension(*target, by_dimension);
        return at.group < 0 ? failed_fact_value() : fact->value(at);
    }

    FactDescriptorP fact;
    Slice* slice;
    // Coordinates of the other axis leading the ordering permutation.
    int32_t n;
};

// Removes a temporary fact from its registry when the scope ends.
struct FactGuard {
    // Copying is disabled because two guards would remove the same number twice.
    explicit FactGuard(FactsRegistry* registry) noexcept : registry(registry) {}
    FactGuard(const FactGuard&) = delete;
    FactGuard& operator=(const FactGuard&) = delete;
    ~FactGuard() {
        if (number < 0) return;
        try {
            registry->remove_fact(number);
        } catch (...) {
            // Nothing to report from an unwinding path; the fact is not in
            // use anywhere, so removal only fails for a number already gone.
        }
    }
    FactsRegistry* registry;
    // Negative until a fact is registered, which makes the destructor do nothing.
    int32_t number = -1;
};

} // namespace

// Keeps the requested level counts unclamped and clamps only what the axes open, so a later
// relayout with more dimensions can honour the full request. Flag words are indexed by dimension
// number, hence sized by the largest one: main_order {0, 3} needs four. Joining the ring comes
// last, when both axes exist for notify().
View::View(Slice* s, uint32_t v, uint32_t h) : slice(s), v_levels(int32_t(v)), h_levels(int32_t(h)) {
    const int32_t top = *std::max_element(s->main_order.begin(), s->main_order.end());
    dim_flag_words.assign(size_t(std::max(top, 0)) + 1, 0);
    axes[0].reset(new ViewAxis(s->v_first.get(), int32_t(std::min(v, s->v_dims()))));
    axes[1].reset(new ViewAxis(s->h_first.get(), int32_t(std::min(h, s->h_dims))));
    s->clients.push_front(this);
}

View::~View() {
    // Leaves the ring before the members go; the base destructor would do so only after the axes
    // and the slice reference are released.
    unlink();
}

void View::notify(Slice*, int32_t code) {
    // Both lists are copied first, since updating one axis replaces the dimensions that the
    // other's sort point is checked against.
    const std::vector<int32_t> old_v = axes[0]->dims, old_h = axes[1]->dims;
    update_axis(Slice::vertical, old_h, code);
    update_axis(Slice::horizontal, old_v, code);
}

void View::update_axis(uint8_t c, const std::vector<int32_t>& other_old, int32_t code) {
    ViewAxis& A = axis(c);
    const uint8_t e = slice_axis(c);
    Permutation* own = end_permutation(e);
    const Permutation* other = end_permutation(uint8_t(1 - e));

    const std::vector<int32_t> point = A.sort_point;
    const int32_t fact = A.sort_fact;
    // A sort point is a prefix of coordinates on the other axis, so it keeps its meaning only
    // while the same dimensions lead there in the same order. A two-coordinate point survives a
    // change from {0, 3, 1} to {0, 3, 2}, but not to {3, 0, 1}.
    bool keep = fact >= 0 && point.size() <= other->grouping.size() && point.size() <= other_old.size() &&
                std::equal(other->grouping.begin(), other->grouping.begin() + ptrdiff_t(point.size()),
                           other_old.begin()) &&
                other->find_group(point) >= 0;
    // The fact may have been removed, or the root axis may have moved to this one; sort() throws
    // in these cases, while a notification just drops the sort.
    if (keep) {
        const FactDescriptor* d = slice->fact_set()->registry->descriptor(fact);
        keep = d && !(d->kind == 1 && e == slice->root_axis);
    }

    const uint32_t requested = uint32_t(c == Slice::vertical ? v_levels : h_levels);
    const uint32_t available = e == Slice::vertical ? slice->v_dims() : slice->h_dims;
    A.init(own, int32_t(std::min(requested, available)), uint32_t(code));
    // Flags are stored by dimension, so they follow a dimension to its new level.
    for (int32_t k = A.levels() - 1; k >= 0; --k) {
        const int32_t dim = A.dims[size_t(k)];
        A.set_level_flags(k, dim_flags(dim), true);
    }
    if (keep) order(c, point, fact);
}

void View::sort(uint8_t c, int32_t fact, std::span<const int32_t> coordinates) {
    ViewAxis& A = axis(c);
    if (fact == -1) {
        if (A.sort_fact >= 0) A.reset_sort();
        return;
    }
    const ViewAxis& O = axis(uint8_t(1 - c));
    // All checks precede any change, so a rejected request leaves the current order in place.
    if (coordinates.size() > O.dims.size() || O.perm->find_group(coordinates) < 0)
        throw olap_error<std::domain_error>(0x2000c, "The sort point coordinates are invalid");
    const FactDescriptor* d = slice->fact_set()->registry->descriptor(fact);
    if (!d) throw_fact_does_not_exist(fact);
    if (d->kind == 1 && slice_axis(c) == slice->root_axis)
        throw olap_error<std::domain_error>(0x2000d, "Attempt to sort by rank athwart the main axis");
    if (A.sort_fact == fact &&
        std::equal(A.sort_point.begin(), A.sort_point.end(), coordinates.begin(), coordinates.end()))
        return;
    order(c, coordinates, fact);
}

void View::order(uint8_t c, std::span<const int32_t> coordinates, int32_t fact) {
    ViewAxis& A = axis(c);
    if (A.levels() == 0) return;
    const uint8_t e = slice_axis(c);
    const Permutation& other = *end_permutation(uint8_t(1 - e));

    // Puts the dimensions of the sort point first, then those of this axis, so the groups below
    // the point are this axis's entries. One coordinate, other grouping {3, 1} and own dimensions
    // {0, 2} give {3, 0, 2}.
    std::vector<int32_t> G(other.grouping.begin(),
                           other.grouping.begin() +
                               ptrdiff_t(std::min(coordinates.size(), other.grouping.size())));
    G.insert(G.end(), A.dims.begin(), A.dims.end());
    Permutation* closest = slice->closest_permutation(G);
    size_t shared = 0;
    while (shared < G.size() && shared < closest->grouping.size() && closest->grouping[shared] == G[shared])
        ++shared;
    Slice::PermutationP P(closest);
    // A full match reuses the chain permutation. Otherwise the new one starts from the deepest
    // part of the sort point that closest already groups the same way; shared may also count
    // dimensions of this axis, which have no coordinate, hence the minimum.
    if (shared < G.size()) {
        const DPoint group =
            closest->make_point(coordinates.first(std::min(shared, coordinates.size())), false);
        P = new Permutation(group, G, 127);
    }

    FactsRegistry& registry = *slice->fact_set()->registry;
    // Declared before the substitute is registered, so the temporary fact is removed even when
    // sorting throws.
    FactGuard guard(&registry);
    int32_t sorted_by = fact;
    FactDescriptor* d = registry.descriptor(fact);
    if (!d) throw_fact_does_not_exist(fact);
    // P puts the other axis first. That matches the view unless this axis is the root, where a
    // fact that depends on the levels above would be read under the wrong parents.
    if (!(d->flags & FactDescriptor::level_aggregated) && e == slice->root_axis) {
        const vorn::PTDirectSmartPtr<Algorithm> substitute(
            new Substitute(d, slice.get(), int32_t(coordinates.size())));
        const int32_t arguments[1] = {fact};
        sorted_by = registry.add_calculated_fact(substitute.get(), arguments, false)->fact_number;
        guard.number = sorted_by;
    }
    A.sort_by_fact(P->make_point(coordinates, false), sorted_by);
    // The axis remembers the fact asked for: a stand-in is gone after this.
    A.sort_fact = fact;
}

View::Cell View::cell(int32_t column, int32_t row) {
    // The unsigned casts let one comparison reject negatives too.
    if (uint32_t(column) >= uint32_t(axes[1]->size()) || uint32_t(row) >= uint32_t(axes[0]->size()))
        throw olap_error<std::out_of_range>(
            0x4000b, vorn::format_to_string("Cell coordinates (%d, %d) is out of range", column, row));
    const size_t n = slice->cube->dimension_count();
    coordinates_buffer by_dimension, rows;
    const auto [lh, gh] = axes[1]->entry(column);
    DPoint(axes[1]->perm.get(), lh, gh).group_coordinates({by_dimension.data(), n}, true);
    const auto [lv, gv] = axes[0]->entry(row);
    DPoint(axes[0]->perm.get(), lv, gv).group_coordinates({rows.data(), n}, true);
    // A dimension is fixed by at most one axis and is -1 on the other, so the maximum keeps the
    // fixed value: {2, -1} and {-1, 0} give {2, 0}.
    for (size_t i = 0; i < n; ++i) by_dimension[i] = std::max(by_dimension[i], rows[i]);
    for (size_t i = n; i < by_dimension.size(); ++i) by_dimension[i] = -1;

    // Entry levels start at -1 for the total, so adding 1 gives the levels opened. After a swap
    // the columns carry the slice's vertical axis, and the counts must trade places.
    uint32_t h = uint32_t(lh + 1), v = uint32_t(lv + 1);
    if (swapped) std::swap(h, v);
    Permutation* p = slice->permutation(h, v);
    return Cell{this, point_by_dimension(*p, by_dimension), column, row, p, slice};
}

uint32_t View::set_flags(uint32_t bits, bool on) {
    flags = on ? flags | bits : flags & ~bits;
    axes[0]->set_flags(bits, on);
    axes[1]->set_flags(bits, on);
    return flags;
}

uint32_t View::dim_flags(int32_t dim) const noexcept {
    return dim >= 0 && size_t(dim) < dim_flag_words.size() ? dim_flag_words[size_t(dim)] : 0;
}

// The word is kept even when the dimension is on neither axis; update_axis() applies it once a
// relayout brings the dimension in. Numbers outside the table are ignored and give 0.
uint32_t View::set_dim_flags(int32_t dim, uint32_t bits, bool on) {
    if (dim < 0 || size_t(dim) >= dim_flag_words.size()) return 0;
    uint32_t& word = dim_flag_words[size_t(dim)];
    word = on ? word | bits : word & ~bits;
    if (!axes[0]->set_dim_flags(dim, bits, on)) axes[1]->set_dim_flags(dim, bits, on);
    return word;
}

// The slice is not touched: the axes move with their sorts, and the requested level counts move
// with them so that the next notification reopens each to its own depth. Returns the state before
// the swap.
bool View::swap_axes() {
    std::swap(axes[0], axes[1]);
    std::swap(v_levels, h_levels);
    const bool previous = swapped;
    swapped = !swapped;
    ++change_count;
    return previous;
}

std::ostream& print_view(std::ostream& out, View& view) {
    const int32_t rows = view.axes[0]->size(), columns = view.axes[1]->size();
    out << "<View: " << rows << 'x' << columns << " VDims=" << view.axes[0]->levels()
        << " HDims=" << view.axes[1]->levels() << ">\n"
        << std::flush;
    return out;
}

} // namespace PXOLAP
