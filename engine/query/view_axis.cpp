/*
 * Turns the group tree of a permutation into a flat array of entries, driven by collapse masks,
 * display flags and sort tables. Changes to that state do not write entries: they mark the whole
 * array stale through invalidate, or a single subtree through the pending fields, and the next
 * size, entry or extent call brings the array up to date in update. The masks, level flags and
 * group counts are indexed by level + 1, so that slot 0 stands for the grand total. Sorting fills
 * tables of child offsets that generate reads when it walks siblings. AxisSection copies one entry
 * out and keeps the permutation it refers to.
 */
#include "engine/query/view_axis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "engine/core/derived_facts.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/fact_sorting.h"
#include "engine/core/facts_registry.h"
#include "engine/core/hypercube.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

namespace {

// The record number of the first record of group g at `level` of p.
int32_t first_record(const Permutation& p, int32_t level, int32_t g) {
    const Dimension::GroupData& data = *p.levels[size_t(level + 1)].group_data;
    const int32_t start = data.begin[g].start;
    // With identity data the start already is a record number. Otherwise it is a tuple number, and
    // the tuple level gives that tuple's first record.
    return data.identity ? start : p.tuple_level.group_data->begin[start].start;
}

// Needs level 0 or deeper, as the grand total has no grouping dimension. The records of a group
// agree in its dimensions, so the first one stands for them all.
int32_t level_value(const Permutation& p, int32_t level, int32_t g) {
    return p.cube->index_matrix.column(uint32_t(p.grouping[size_t(level)]))[first_record(p, level, g)];
}

// Order tables under construction for levels 0 .. n - 1 of an axis
// permutation.
struct order_builder {
    const Permutation& axis;
    // table[k] has one slot per group of level k. Siblings occupy the slots from their first group
    // number on and hold offsets from that number, not group numbers.
    int32_t* const* table;
    int32_t n;
    // Used as a stack by the recursive align calls: each call appends above its own mark and cuts
    // back to it before returning.
    std::vector<int32_t> scratch;

    // The children of group g (level k - 1) in natural order, and so on
    // below them.
    void natural(int32_t k, int32_t g) {
        const child_range_t c = child_range(&axis.levels[size_t(k)], g);
        int32_t* slots = table[k] + c.first;
        for (int32_t i = 0; i < c.count; ++i) slots[i] = i;
        if (k + 1 < n)
            for (int32_t i = 0; i < c.count; ++i) natural(k + 1, c.first + i);
    }

    // The children of axis group g (level k - 1) that also are children of
    // group pg (level pl) of p come first, in p's order, each aligned with
    // its counterpart; the others follow in natural order.
    void align(int32_t k, int32_t g, const Permutation& p, int32_t pl, int32_t pg) {
        const child_range_t a = child_range(&axis.levels[size_t(k)], g);
        const child_range_t b = child_range(&p.levels[size_t(pl + 1)], pg);
        int32_t* slots = table[k] + a.first;
        const size_t mark = scratch.size();
        int32_t front = 0, j = 0;
        // A single merge pass, which works because p's children appear in the same value order as
        // the axis's and are a subset of them. With axis values 10, 20, 30, 40 and p values 20,
        // 40, the slots become 1, 3, 0, 2.
        for (int32_t i = 0; i < a.count; ++i) {
            const bool match =
                j < b.count && level_value(axis, k, a.first + i) == level_value(p, pl + 1, b.first + j);
            if (match) {
                slots[front++] = i;
                if (k + 1 < n) align(k + 1, a.first + i, p, pl + 1, b.first + j);
                ++j;
            } else {
                scratch.push_back(i);
                if (k + 1 < n) natural(k + 1, a.first + i);
            }
        }
        // A counterpart left over means p's children were no ordered subset of the axis's, so the
        // front slots would not line up with p's groups.
        if (j < b.count)
            throw internal_error(0x100001, "The sort point has members that the axis does not list");
        std::copy(scratch.begin() + ptrdiff_t(mark), scratch.end(), slots + front);
        scratch.resize(mark);
    }
};

} // namespace

ViewAxis::ViewAxis(Permutation* permutation, int32_t levels) {
    // The root's mask must exist before init, which keeps masks[0] and adds only those of the
    // deeper levels.
    masks.emplace_back(1);
    init(permutation, levels, 0);
}

int32_t ViewAxis::group_count(int32_t level) const noexcept {
    return level < 0 ? 1 : level_data(level).group_data->group_count();
}

// The limit check, the entry array, the masks and the value type are done in locals before the
// first member changes, so a failure in any of them leaves the axis as it was.
void ViewAxis::init(Permutation* permutation, int32_t levels, uint32_t reinit) {
    // A negative count becomes 0 here, which leaves an axis with nothing but the grand total.
    const int32_t L = std::clamp(levels, 0, int32_t(permutation->grouping.size()));
    const auto groups = [permutation](int32_t k) {
        return permutation->levels[size_t(k + 1)].group_data->group_count();
    };
    // A listing holds at most one entry per group plus the grand total, so this leaves one slot
    // spare: levels of 3 and 10 groups get 15 slots for at most 14 entries.
    int64_t needed = 2;
    for (int32_t k = 0; k < L; ++k) {
        if (groups(k) > max_groups)
            throw limits_error(0x1000002, "The OLAP engine doesn't support more than " +
                                              std::to_string(max_groups) + " groups on an axis level");
        needed += groups(k);
    }
    vorn::PTVSafePtr<int32_t> new_entries(new int32_t[size_t(needed)]);
    std::vector<int32_t> new_dims(permutation->grouping.begin(), permutation->grouping.begin() + L);

    // c counts the leading dimensions that stay. Going from dimensions 3, 5, 7 to 3, 5, 9 gives c
    // = 2, so the masks of the root and of two levels are carried over and the third is made anew.
    size_t c = 0;
    if (!(reinit & 1))
        while (c < dims.size() && c < new_dims.size() && dims[c] == new_dims[c]) ++c;
    std::vector<vorn::bitarray> new_masks(masks.begin(),
                                          masks.begin() + ptrdiff_t(std::min(c + 1, masks.size())));
    // A bit is addressed by group number, so a kept level whose group count has changed cannot use
    // its old mask and starts with a new one.
    for (size_t k = 1; k < new_masks.size(); ++k)
        if (new_masks[k].size() != groups(int32_t(k) - 1))
            new_masks[k] = vorn::bitarray(groups(int32_t(k) - 1));
    for (size_t k = new_masks.size(); k <= size_t(L); ++k) new_masks.emplace_back(groups(int32_t(k) - 1));

    osk::SType new_type = value_type;
    // The type depends only on the dimensions and is reused while they stay. The test of perm
    // covers the first call, where an empty new list equals the still empty dims.
    if (new_dims != dims || !perm)
        new_type = L == 0 ? osk::SType() : permutation->cube->make_projection_type(new_dims, 0x1000000);

    invalidate();
    capacity = int32_t(needed);
    entries = std::move(new_entries);
    perm = permutation;
    // Level flags do not survive a rebind, even for dimensions that stay; the axis-wide word does.
    level_flags.assign(size_t(L) + 1, 0);
    masks = std::move(new_masks);
    value_type = new_type;
    dims = std::move(new_dims);
    order_store_.clear();
    sort_fact = -1;
    sort_point.clear();
    orders.assign(size_t(L) + 1, nullptr);
}

// Drops any pending subtree as well, since a full generation covers it. The array itself stays
// allocated, and change_count tells holders of earlier results that the listing may differ.
void ViewAxis::invalidate() noexcept {
    max_level = -1;
    generated = -1;
    pending_first = pending_end = -1;
    ++change_count;
}

// Post-order walk. If group 0 has children 0 and 1 and group 1 has child 2, the open listing is
// (1,0) (1,1) (0,0) (1,2) (0,1) (-1,0). A collapsed group, or one at depth 0, writes just its own
// entry.
int32_t ViewAxis::generate(int32_t b, int32_t g, int32_t d, int32_t i) noexcept {
    if (d > 0 && !masks[size_t(b + 1)].test(g)) {
        const child_range_t c = child_range(&perm->levels[size_t(b + 1)], g);
        // The flags are those of the children's level, b + 1, which is slot b + 2.
        const uint32_t f = flags | level_flags[size_t(b + 2)];
        const int32_t* order = orders[size_t(b + 1)];
        const bool reverse = f & reverse_order;
        for (int32_t p = 0; p < c.count; ++p) {
            const int32_t position = reverse ? c.count - 1 - p : p;
            // Reversal picks the display position first and the sort table then maps it to a
            // child, so a reversed sorted axis shows the sort order backwards.
            i = generate(b + 1, c.first + (order ? order[c.first + position] : position), d - 1, i);
        }
        // Reached only for an open group: a collapsed one keeps its entry despite no_totals, or
        // its data would vanish from the axis. At the root this leaves out the grand total too.
        if (f & no_totals) return i;
    }
    entries[i] = encode(b, g);
    if (b > max_level) max_level = b;
    return i + 1;
}

void ViewAxis::update() {
    const int32_t L = levels();
    int32_t* e = entries.get();
    if (generated < 0) {
        if (perm->visible_tuples() > 0) {
            generated = generate(-1, 0, L, 0);
        } else {
            generated = 0;
            max_level = L - 1;
        }
    } else if (pending_first >= 0) {
        // The mask already holds the new state here, while the array still shows the old one.
        // Entries before first stay in place, and those from end on form the tail that has to
        // follow the new run.
        const int32_t first = pending_first, end = pending_end, a = pending_level, g = pending_group;
        const int32_t tail = generated - end;
        int32_t new_end;
        if (!masks[size_t(a + 1)].test(g)) {
            // Opening: the subtree may grow past the tail, which waits at
            // the far end of the array.
            std::memmove(e + capacity - tail, e + end, size_t(tail) * sizeof(int32_t));
            new_end = generate(a, g, L - a - 1, first);
            std::memmove(e + new_end, e + capacity - tail, size_t(tail) * sizeof(int32_t));
        } else {
            // Closing leaves the group's own entry; the deepest level may
            // have been inside the subtree. Decided by the group's state, not
            // by the run's length: an open group may list a single entry.
            max_level = -1;
            // The maximum is taken over the entries outside the old run, before generate
            // overwrites it; generate then adds the level of the group's own entry.
            for (int32_t i = 0; i < generated; ++i)
                if (i < first || i >= end) max_level = std::max(max_level, decode(e[i]).first);
            new_end = generate(a, g, L - a - 1, first);
            std::memmove(e + new_end, e + end, size_t(tail) * sizeof(int32_t));
        }
        generated = new_end + tail;
    } else {
        return;
    }
    pending_first = pending_end = pending_level = pending_group = -1;
    // The entry is dropped by shortening the count. A subtree update cannot drop one twice,
    // because after the first time the last entry is no longer at level -1.
    if ((flags & no_grand_total) && generated != 0 && decode(e[generated - 1]).first < 0 && L > 0)
        --generated;
}

int32_t ViewAxis::size() {
    update();
    return generated;
}

std::pair<int32_t, int32_t> ViewAxis::entry(int32_t index) {
    update();
    if (index < 0 || index >= generated) throw_out_of_range(0x4000a, "Axis index is out of range", index);
    return decode(entries[index]);
}

bool ViewAxis::collapse(int32_t index, int32_t level, bool toggle, bool collapsed) {
    // entry runs update first, so an earlier pending subtree is settled before this call records
    // its own; there is room for only one.
    const auto [b, g] = entry(index);
    if (level < 0 || level > b) return false;
    // The argument counts up from the direct parent: for an entry at level 2, asking for level 0
    // passes 1, and asking for its own level passes -1, the group itself.
    const int32_t target = DPoint(perm.get(), b, g).parent_group(b - level - 1);
    vorn::bitarray& mask = masks[size_t(level + 1)];
    const bool old = mask.test(target);
    const bool now = toggle ? !old : collapsed;
    if (now == old) return old;
    // The entry at index lies inside the target group, as the target is its ancestor or itself, so
    // it serves as the hint.
    const auto [first, end] = extent_of(level, target, index);
    mask.set(target, now);
    if (first < 0) {
        invalidate();
        return old;
    }
    pending_first = first;
    pending_end = end;
    pending_level = level;
    pending_group = target;
    ++change_count;
    return old;
}

void ViewAxis::set_level_state(int32_t level, bool collapsed) {
    if (level < -1 || level >= levels())
        throw_out_of_range(0x40006, "Dimension level %d is out of range", level);
    vorn::bitarray& mask = masks[size_t(level + 1)];
    const int32_t set = mask.count(true);
    // Also returns for a level without groups, so the last word touched below exists.
    if (collapsed ? set == mask.size() : set == 0) return;
    uint32_t* words = mask.mutable_data();
    const int32_t n = vorn::bitarray::words_for(mask.size());
    std::fill(words, words + n, collapsed ? ~0u : 0u);
    // Clears the bits beyond the last group: with 35 groups the second word becomes 7.
    if (collapsed && (mask.size() & 31)) words[n - 1] = (1u << (mask.size() & 31)) - 1;
    invalidate();
}

std::pair<int32_t, int32_t> ViewAxis::extent(std::span<const int32_t> coordinates, bool by_dimension,
                                             int32_t hint) {
    const DPoint point = perm->make_point(coordinates, by_dimension);
    if (point.group < 0) return {-1, -1};
    return extent_of(point.level, point.group, hint);
}

std::pair<int32_t, int32_t> ViewAxis::extent_of(int32_t level, int32_t group, int32_t hint) {
    update();
    const int32_t L = levels();
    // Bounds per level -1 .. L - 1 of the group numbers inside the group.
    std::array<int32_t, 130> lo, hi;
    // Group numbers are never negative, so a level left at -1 matches nothing. That excludes the
    // group's ancestors, and everything when the group lies deeper than the axis.
    lo.fill(-1);
    hi.fill(-1);
    if (level < L) {
        lo[size_t(level + 1)] = hi[size_t(level + 1)] = group;
        const Dimension* base = &perm->levels[size_t(level + 1)];
        for (int32_t e = 0; level + 1 + e < L; ++e) {
            // The descendants of a group have consecutive numbers on each level, so one range per
            // level suffices. The upper bound is made inclusive.
            lo[size_t(level + 2 + e)] = first_descendant_group(base, group, e);
            hi[size_t(level + 2 + e)] = last_descendant_group(base, group, e) - 1;
        }
    }
    const auto inside = [&](int32_t word) {
        const auto [l, x] = decode(word);
        return lo[size_t(l + 1)] <= x && x <= hi[size_t(l + 1)];
    };
    const int32_t* e = entries.get();
    if (hint >= 0 && hint < generated && inside(e[hint])) {
        // The group's entries lie together around the hint: out from it in
        // doubling steps past each end of the run, then halving back.
        int32_t in = hint, step = 1;
        // Sorting and reversal only exchange siblings, so the group's entries stay one unbroken
        // run. With a run of 5 to 20 and hint 10, the probes hit 9 and 7 and miss at 3, and
        // halving between 3 and 7 ends at 5.
        while (in - step >= 0 && inside(e[in - step])) {
            in -= step;
            step *= 2;
        }
        int32_t out = std::max(-1, in - step);
        while (in - out > 1) {
            const int32_t mid = out + (in - out) / 2;
            (inside(e[mid]) ? in : out) = mid;
        }
        const int32_t first = in;
        in = hint;
        step = 1;
        while (in + step < generated && inside(e[in + step])) {
            in += step;
            step *= 2;
        }
        out = std::min(generated, in + step);
        while (out - in > 1) {
            const int32_t mid = in + (out - in) / 2;
            (inside(e[mid]) ? in : out) = mid;
        }
        return {first, out};
    }
    const int32_t* first = std::find_if(e, e + generated, inside);
    if (first == e + generated) return {-1, -1};
    // From the first hit on, the entries are inside up to the end of the run and outside after it,
    // which is what the binary search needs.
    const int32_t* end = std::partition_point(first, e + generated, inside);
    return {int32_t(first - e), int32_t(end - e)};
}

uint32_t ViewAxis::set_flags(uint32_t bits, bool on) {
    const uint32_t old = flags;
    flags = on ? flags | bits : flags & ~bits;
    if (flags != old) invalidate();
    return old;
}

uint32_t ViewAxis::set_level_flags(int32_t level, uint32_t bits, bool on) {
    if (level < -1 || level >= levels())
        throw_out_of_range(0x40006, "Dimension level %d is out of range", level);
    uint32_t& own = level_flags[size_t(level + 1)];
    const uint32_t old = flags | own;
    own = on ? own | bits : own & ~bits;
    // A bit that the axis-wide word already sets changes nothing visible, so the entries stay
    // valid. The level's own word still records it and takes effect once the axis-wide bit is
    // cleared.
    if ((flags | own) != old) invalidate();
    return old;
}

bool ViewAxis::set_dim_flags(int32_t dim, uint32_t bits, bool on) {
    const auto it = std::find(dims.begin(), dims.end(), dim);
    if (it == dims.end()) return false;
    set_level_flags(int32_t(it - dims.begin()), bits, on);
    return true;
}

void ViewAxis::reset_sort() {
    order_store_.clear();
    // The tables point into order_store_, so both go together; null tables mean natural order.
    orders.assign(dims.size() + 1, nullptr);
    sort_fact = -1;
    sort_point.clear();
    invalidate();
}

void ViewAxis::sort_by_fact(const DPoint& point, int32_t fact) {
    if (point.group < 0)
        throw olap_error<std::domain_error>(0x2000c, "The sort point coordinates are invalid");
    const Permutation& P = *point.permutation;
    FactDescriptor* descriptor = P.facts()->registry->descriptor(fact);
    if (!descriptor) throw_fact_does_not_exist(fact);
    const int32_t L = levels();
    // Only the first n levels get a table. Deeper ones keep null and so natural order, and n of 0
    // or less orders nothing.
    const int32_t n = std::min(P.last_significant_level - point.level, L);

    std::vector<std::unique_ptr<int32_t[]>> store;
    std::vector<int32_t*> table(size_t(L) + 1, nullptr);
    for (int32_t k = 0; k < n; ++k) {
        const int32_t count = group_count(k);
        store.emplace_back(new int32_t[size_t(std::max(count, 1))]);
        std::fill_n(store.back().get(), count, -1);
        table[size_t(k)] = store.back().get();
    }
    // Without visible tuples the tables keep their -1 filling, but update does not call generate
    // in that state.
    if (n > 0 && perm->visible_tuples() > 0) {
        order_builder builder{*perm, table.data(), n, {}};
        // At the grand total the point restricts nothing, so the members of both permutations
        // correspond one to one and natural order is already aligned.
        if (point.level < 0)
            builder.natural(0, 0);
        else
            builder.align(0, 0, P, point.level, point.group);

        // The work array is sized for the widest level of P being sorted, which bounds any set of
        // siblings on those levels.
        int32_t widest = 1;
        for (int32_t k = point.level + 1; k <= point.level + n; ++k)
            widest = std::max(widest, P.levels[size_t(k + 1)].group_data->group_count());
        vorn::PTVSafePtr<Ranking::item_t> work(new Ranking::item_t[size_t(widest)]);
        std::unique_ptr<FactSorting> sorter;
        if (descriptor->kind == 1)
            sorter.reset(new RankSorting(fact, work.get(), static_cast<RankFact*>(descriptor)));
        else
            sorter.reset(new FactSorting(fact, work.get(), descriptor));
        // Given up only after the sorter exists, so that work still frees the array if allocating
        // the sorter fails.
        work.release();
        sorter->sort_level(point, DPoint(perm.get(), -1, 0), table.data());
    }

    // The last step that can fail before the members change. The moves after it keep the table
    // pointers valid, because the arrays they point to stay where they are on the heap.
    std::vector<int32_t> coordinates(size_t(point.level + 1));
    point.group_coordinates(coordinates, false);
    order_store_ = std::move(store);
    orders = std::move(table);
    sort_fact = fact;
    sort_point = std::move(coordinates);
    invalidate();
}

AxisSection::AxisSection(ViewAxis& axis, int32_t index) {
    const auto [l, g] = axis.entry(index);
    // The complement of index equals -(index + 1), so the sign alone carries the state: index 4
    // gives 5 when open and -5 when collapsed, and index 0 stays distinguishable.
    position = axis.is_collapsed(l, g) ? ~index : index + 1;
    perm = axis.perm;
    level = l;
    group = g;
    value_type = axis.value_type;
    value = osk::StructPtr(value_type, nullptr);
}

void AxisSection::read_values() {
    // A buffer shared with a copy of this section is replaced, not written to, so the copy's
    // values stay intact.
    if (!buffer.unique()) buffer = vorn::PBuffer(std::max(value_type->record_size(), 1));
    value = osk::StructPtr(value_type, buffer.data());
    if (value_type->field_count() == 0) return;
    HyperCube& cube = *perm->cube;
    const std::span<const int32_t> dims(perm->grouping.data(), size_t(level + 1));
    for (const int32_t d : dims) cube.dim_data(uint32_t(d));
    // The grand total has no dimensions to read, so its list is empty and record 0 is passed;
    // first_record is not asked for it.
    cube.get_record(value, level < 0 ? 0 : uint32_t(first_record(*perm, level, group)), dims);
}

} // namespace PXOLAP
