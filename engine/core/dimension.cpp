/*
 * Builds and walks the levels of a permutation's group hierarchy and manages the fact values
 * cached for each level. A cache line is set up by attach_cache, gets an array on first access if
 * it is on demand, and is mirrored without ownership in the current entries. The descendant
 * functions follow child words down a level array; the rebuilding constructor uses them to find
 * blocks or runs of tuples, which it reorders in its own copy of the source's tuple level through
 * CellOrder.
 */
#include "engine/core/dimension.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/core/grouping_keys.h"
#include "engine/core/hypercube.h"
#include "engine/query/permutation.h"

namespace PXOLAP {

Dimension::GroupData::GroupData(int32_t group_count)
    : storage(group_count >= 0 ? size_t(group_count) + 1 : 0) {
    begin = storage.data();
    end = begin + storage.size();
}

Dimension::GroupData::GroupData(const GroupData& source, bool keep_identity)
    : vorn::PRefCounted(), storage(source.storage.size()), identity(keep_identity && source.identity) {
    // The whole storage is copied, not just the view, so that the hidden tuples after the view
    // survive; the view is then set up on the new storage with the old length.
    if (storage.size())
        std::memcpy(storage.data(), source.storage.data(), storage.size() * sizeof(GroupHeader));
    begin = storage.data();
    end = begin + source.size();
}

Dimension::FactData::factcache_t::factcache_t(factcache_t&& other) noexcept
    : values(other.values), pending(other.pending), ranks(other.ranks), flags(other.flags),
      capacity(other.capacity) {
    // The source gives up its pointers, so its destructor frees nothing and a vector of lines can
    // grow without losing arrays still in use.
    other.values = other.pending = nullptr;
    other.ranks = nullptr;
    other.flags = 0;
    other.capacity = 0;
}

Dimension::FactData::factcache_t& Dimension::FactData::factcache_t::operator=(factcache_t&& other) noexcept {
    if (this != &other) {
        release();
        values = other.values;
        pending = other.pending;
        ranks = other.ranks;
        flags = other.flags;
        capacity = other.capacity;
        other.values = other.pending = nullptr;
        other.ranks = nullptr;
        other.capacity = 0;
    }
    return *this;
}

void Dimension::FactData::factcache_t::release() noexcept {
    // Only owned arrays are freed; an external one stays with its owner. free_large is given the
    // byte size, so capacity must match the allocation: 101 doubles are 808 bytes.
    if ((flags & line_owns_values) && values) free_large(values, size_t(capacity) * sizeof(double));
    if (flags & line_owns_ranks) delete[] ranks;
    values = pending = nullptr;
    ranks = nullptr;
    capacity = 0;
}

void Dimension::FactData::factcache_t::reset() noexcept {
    release();
    flags = 0;
}

Dimension::FactData::FactData(uint32_t group_count) : group_count(group_count), shared_lines(new lines_t) {}

Dimension::FactData::FactData(const FactData& source)
    : vorn::PRefCounted(), group_count(source.group_count), shared_lines(source.shared_lines),
      record_indexed(source.record_indexed) {}

size_t Dimension::FactData::attach_cache(int32_t i, double* external, bool shared, bool on_demand) {
    const size_t need = size_t(i) + 1;
    lines_t& lines = shared ? *shared_lines : own_lines;
    if (current.size() < need) current.resize(need);
    if (lines.size() < need) lines.resize(need);
    // The flags describe the wanted setup: shared, on demand and without an external array gives
    // 16 + 4 + 2 + 8 = 30. A line that matches apart from the attached bit keeps its values and
    // ranks; any other is emptied and set up anew.
    const uint32_t wanted = line_owns_ranks | (shared ? line_shared : 0) | (on_demand ? line_on_demand : 0) |
                            (external ? 0 : line_owns_values);
    factcache_t& line = lines[size_t(i)];
    if ((line.flags & ~line_attached) != wanted) {
        line.reset();
        line.flags = wanted | line_attached;
        line.values = external;
    }
    factcache_t& entry = current[size_t(i)];
    entry.values = line.values;
    entry.ranks = line.ranks;
    entry.pending = nullptr;
    // Keeping only bits 1, 2 and 4 drops the ownership bits, so destroying a current entry never
    // frees an array that belongs to the line.
    entry.flags = line.flags & 7;
    return current.size();
}

void Dimension::FactData::release_cache(int32_t i) {
    if (!in_use(i)) return;
    factcache_t& entry = current[size_t(i)];
    lines_t& lines = (entry.flags & line_shared) ? *shared_lines : own_lines;
    if (size_t(i) < lines.size()) lines[size_t(i)].reset();
    entry.reset();
}

void Dimension::FactData::clear() {
    shared_lines->clear();
    own_lines.clear();
    current.clear();
}

double* Dimension::FactData::allocate_values(factcache_t* line, int32_t i, bool marked) {
    if (!line) return nullptr;
    if (!line->values && (line->flags & line_on_demand)) {
        // Large arrays come back from the levels of earlier permutations
        // without page faults (large_block.h).
        const size_t n = size_t(group_count) + 1;
        auto* values = static_cast<double*>(allocate_large(n * sizeof(double)));
        if (marked) {
            std::fill(values, values + n, not_computed_value());
        } else {
#ifndef NDEBUG
            // Debug builds (the tests) fill a line handed out unset with a
            // signalling NaN, which no computation yields: a value read
            // before the pass that owns the line wrote it shows as not a
            // number rather than as whatever the memory held.
            std::fill(values, values + n, std::bit_cast<double>(uint64_t(0x7FF4DEADBEEF0001)));
#endif
        }
        line->values = values;
        line->capacity = uint32_t(n);
    }
    current[size_t(i)].values = line->values;
    return line->values;
}

const double* Dimension::FactData::filled_values(int32_t i) const noexcept {
    if (!in_use(i)) return nullptr;
    const lines_t& lines = (current[size_t(i)].flags & line_shared) ? *shared_lines : own_lines;
    if (size_t(i) >= lines.size()) return nullptr;
    const factcache_t& line = lines[size_t(i)];
    if (!(line.flags & line_attached) || !(line.flags & line_owns_values) || !line.values) return nullptr;
    // The spare value tells whether the whole line is computed: with 5 groups it is values[5], and
    // the marker there means that a pass has yet to finish.
    return is_not_computed(line.values[group_count]) ? nullptr : line.values;
}

int32_t* Dimension::FactData::cache_ranks(int32_t i) {
    factcache_t* line = active_line(i);
    if (!line) return nullptr;
    if (!line->ranks) {
        // A spare entry keeps the array non-empty for a level without groups.
        int32_t* ranks = new int32_t[size_t(group_count) + 1];
        // attach_cache sets line_owns_ranks on each line it sets up, so release frees this array.
        std::fill(ranks, ranks + group_count + 1, group_count == 1 ? 0 : -1);
        line->ranks = ranks;
    }
    current[size_t(i)].ranks = line->ranks;
    return line->ranks;
}

Dimension::Dimension(const Permutation& permutation, int32_t dim, int32_t group_count, bool identity,
                     bool record_indexed)
    : cube(permutation.cube), dim(dim), group_data(new GroupData(group_count)),
      fact_data(new FactData(uint32_t(std::max(group_count, 0)))) {
    if (!identity) return;
    group_data->identity = true;
    fact_data->record_indexed = record_indexed;
    GroupHeader* h = group_data->begin;
    // Header 3 becomes {-4, 3}: its first child is entry |-4| - 1 = 3 of the next level, and the
    // negative sign leaves the number of children to that child's own header.
    for (int32_t k = 0; k < group_data->size(); ++k) h[k] = {-(k + 1), k};
}

// A sole owner keeps its data and changes it in place. After a copy of the fact data no line is in
// use until attach_cache sets it up again, and header pointers taken before a copy of the group
// data still point into the shared one.
void Dimension::detach(uint32_t flags) {
    if (fact_data && fact_data->refcount() > 1) fact_data = new FactData(*fact_data);
    if ((flags & 2) && group_data && group_data->refcount() > 1)
        group_data = new GroupData(*group_data, (flags & 4) != 0);
}

// Follows the first child e + 1 times, reading one header on each level passed. Child words are
// one-based and may be negative, so 3 and -3 both mean index 2.
int32_t first_descendant_group(const Dimension* level, int32_t g, int32_t e) {
    int32_t c = std::abs(level->group_data->begin[g].child) - 1;
    while (e-- > 0) {
        ++level;
        c = std::abs(level->group_data->begin[c].child) - 1;
    }
    return c;
}

namespace {

// One past the last child of group g of `level`, by the sign rule.
int32_t end_child(const Dimension* level, int32_t g) {
    const GroupHeader* h = level->group_data->begin;
    if (h[g].child < 0) {
        // For a child word of -5 the first child is c = 4; if header 4 of the next level has child
        // word 3, there are 3 - 1 = 2 children and the end is 4 + 2 = 6.
        const int32_t c = -h[g].child - 1;
        return c + std::abs(level[1].group_data->begin[c].child) - 1;
    }
    return std::abs(h[g + 1].child) - 1;
}

} // namespace

int32_t end_descendant_group(const Dimension* level, int32_t g, int32_t e) {
    // The starting level and group are kept because the descent overwrites both. Without children
    // the result is the first descendant itself, which gives callers an empty range.
    const Dimension* const top = level;
    const int32_t group = g, depth = e;
    while (e-- > 0) {
        const int32_t end = end_child(level, g);
        // A group without children (the root of a permutation whose
        // filters hide every tuple) has no last child to go down from.
        if (end == std::abs(level->group_data->begin[g].child) - 1) return first_descendant_group(top, group, depth);
        // Going down through the last child each time makes the end found on the deepest level the
        // end of the whole range.
        g = end - 1;
        ++level;
    }
    return end_child(level, g);
}

// ---- Cell-order rebuild -------------------------------------------------

namespace {

// Work items are words whose low half is a position (of a cell or a block)
// and whose high half, in key mode, the composite key of its record: then
// comparing whole words orders by key and keeps the position order among
// equal keys. In record mode the high half is 0 and records are compared
// column by column, positions breaking ties.
class CellOrder {
public:
    CellOrder(const HyperCube& cube, std::span<const int32_t> dims, const GroupHeader* cells, int32_t count)
        : records_(cube, dims) {
        std::vector<uint64_t> keys;
        keyed_ = make_composite_keys({cells, size_t(count)}, cube, dims, keys);
        if (keyed_) {
            keys_.resize(keys.size());
            for (size_t i = 0; i < keys.size(); ++i) keys_[i] = uint32_t(keys[i] >> 32);
            std::vector<int32_t> counts(dims.size());
            gather_by_index(dims, cube.value_counts.data(), counts.data());
            int64_t product = 1;
            // A dimension without values counts as 1: counts 4, 0 and 5 give a product of 20 and a
            // largest key of 19, where a zero factor would make product - 1 negative and wrap.
            for (const int32_t c : counts) product *= std::max(c, 1);
            max_key_ = uint32_t(product - 1);
        } else {
            record_of_.resize(size_t(count));
            for (int32_t i = 0; i < count; ++i) record_of_[size_t(i)] = cells[i].start;
        }
    }

    // The work item of position `item` ordered by the record of cell `cell`.
    uint64_t item(uint32_t item, int32_t cell) const {
        // Key 3 at position 7 gives 0x300000007. In record mode the cell is not stored; less finds
        // it again from the position, so for blocks the cell table must be filled before sorting.
        return keyed_ ? (uint64_t(keys_[size_t(cell)]) << 32) | item : uint64_t(item);
    }
    bool less(uint64_t a, uint64_t b) const {
        if (keyed_) return a < b;
        const int c = records_.compare(record_of_[cell_of(a)], record_of_[cell_of(b)]);
        return c < 0 || (c == 0 && uint32_t(a) < uint32_t(b));
    }
    void sort(uint64_t* first, uint64_t* last, std::vector<uint64_t>& scratch) const {
        if (keyed_) {
            scratch.resize(size_t(last - first));
            sort_by_high_word(first, last, max_key_, scratch.data());
        } else {
            // Ties are broken by position, so no two different items compare equal and std::sort,
            // though not stable, still keeps the old order among equal records.
            std::sort(first, last, [this](uint64_t a, uint64_t b) { return less(a, b); });
        }
    }
    // Item positions map to cells through this table when they are blocks.
    void set_block_cells(const std::vector<int32_t>* block_cells) { block_cells_ = block_cells; }

private:
    size_t cell_of(uint64_t item) const {
        const uint32_t i = uint32_t(item);
        return block_cells_ ? size_t((*block_cells_)[i]) : size_t(i);
    }

    record_less records_;
    bool keyed_ = false;
    std::vector<uint32_t> keys_;
    uint32_t max_key_ = 0;
    std::vector<int32_t> record_of_;
    const std::vector<int32_t>* block_cells_ = nullptr;
};

} // namespace

Dimension::Dimension(const Permutation& source, std::span<const int32_t> grouping, int32_t p, int32_t r,
                     int32_t s)
    : cube(source.tuple_level.cube), dim(-1), group_data(new GroupData(*source.tuple_level.group_data, true)),
      fact_data(new FactData(uint32_t(std::max(source.tuple_level.group_data->group_count(), 0)))) {
    const int32_t n = int32_t(grouping.size());
    const int32_t cell_count = group_data->group_count();
    GroupHeader* cells = group_data->begin;
    // The new order is written into cells while the old one is read from here. Headers move whole,
    // so a tuple's child and start words stay together.
    const std::vector<GroupHeader> old(cells, cells + cell_count);
    // levels[p] groups by the first p dimensions, which both lists share, so no tuple leaves its
    // outer group and the outer start words hold for the new order too. With p = 0 this is the
    // root and its single group.
    const Dimension* outer = &source.levels[size_t(p)];
    const GroupHeader* outer_headers = outer->group_data->begin;
    const int32_t outer_groups = outer->group_data->group_count();
    std::vector<uint64_t> work, buffer, scratch;

    if (s != 0) {
        // Blocks: groups of the source's level n - s - 1, each already in
        // the new order; within each outer group they move as a whole.
        const std::span<const int32_t> middle = grouping.subspan(size_t(p), size_t(n - s - p));
        // e + 1 is the distance from levels[p] to levels[n - s]: with n = 4, p = 1 and s = 1, e is
        // 1 and the blocks lie in levels[3], two below levels[1].
        const int32_t e = n - s - 1 - p;
        const GroupHeader* blocks = source.levels[size_t(n - s)].group_data->begin;
        CellOrder order(*cube, middle, old.data(), cell_count);
        std::vector<int32_t> block_first_cell;
        order.set_block_cells(&block_first_cell);
        for (int32_t g = 0; g < outer_groups; ++g) {
            const int32_t first = first_descendant_group(outer, g, e);
            const int32_t last = end_descendant_group(outer, g, e);
            if (last - first < 2) continue;
            block_first_cell.clear();
            work.clear();
            for (int32_t b = first; b < last; ++b) {
                block_first_cell.push_back(blocks[b].start);
                // The tuples of a block agree on all middle dimensions, so its first cell can
                // stand for the block.
                work.push_back(order.item(uint32_t(b - first), blocks[b].start));
            }
            order.sort(work.data(), work.data() + work.size(), scratch);
            // The blocks refill exactly the range of the outer group. If blocks of tuples 0-1, 2
            // and 3-5 sort as third, first, second, the cells become old tuples 3, 4, 5, 0, 1, 2.
            // The order inside a block, by the last s dimensions, is kept.
            int32_t w = outer_headers[g].start;
            for (const uint64_t item : work) {
                const int32_t b = first + int32_t(uint32_t(item));
                for (int32_t c = blocks[b].start; c < blocks[b + 1].start; ++c) cells[w++] = old[size_t(c)];
            }
        }
    } else if (r < 1) {
        // Sort the tuples of each outer group.
        const std::span<const int32_t> middle = grouping.subspan(size_t(p));
        CellOrder order(*cube, middle, old.data(), cell_count);
        for (int32_t g = 0; g < outer_groups; ++g) {
            const int32_t first = outer_headers[g].start, last = outer_headers[g + 1].start;
            if (last - first < 2) continue;
            if (last - first >= 4096) {
                // Large groups: counting sorts, whether or not one key fits.
                sort_by_records(*cube, middle, cells + first, cells + last);
                continue;
            }
            work.clear();
            for (int32_t c = first; c < last; ++c) work.push_back(order.item(uint32_t(c), c));
            order.sort(work.data(), work.data() + work.size(), scratch);
            for (int32_t c = first; c < last; ++c) cells[c] = old[uint32_t(work[size_t(c - first)])];
        }
    } else {
        // Merge: the groups of the source's level p + r - 1 are runs already
        // ordered by the middle; merging them stably keeps the order of the
        // dimensions rotated to the end.
        const std::span<const int32_t> middle = grouping.subspan(size_t(p), size_t(n - r - p));
        const int32_t e = r - 1;
        const GroupHeader* runs = source.levels[size_t(p + r)].group_data->begin;
        CellOrder order(*cube, middle, old.data(), cell_count);
        const auto less = [&order](uint64_t a, uint64_t b) { return order.less(a, b); };
        std::vector<int32_t> bounds, next_bounds;
        for (int32_t g = 0; g < outer_groups; ++g) {
            const int32_t first_run = first_descendant_group(outer, g, e);
            const int32_t end_run = end_descendant_group(outer, g, e);
            if (end_run - first_run < 2) continue;
            const int32_t base = outer_headers[g].start;
            const int32_t count = outer_headers[g + 1].start - base;
            work.clear();
            for (int32_t c = base; c < base + count; ++c) work.push_back(order.item(uint32_t(c), c));
            bounds.clear();
            // Bounds are offsets into work, which begins at the group's first tuple, while the low
            // halves of the items stay indexes into old.
            for (int32_t run = first_run; run < end_run; ++run) bounds.push_back(runs[run].start - base);
            bounds.push_back(count);
            buffer.resize(size_t(count));
            uint64_t* from = work.data();
            uint64_t* to = buffer.data();
            // Each pass merges neighbouring runs in pairs. Bounds 0, 2, 5, 9 are three runs: the
            // first two merge, the third is copied, and the bounds become 0, 5, 9, then 0, 9,
            // which ends the loop.
            while (bounds.size() > 2) {
                next_bounds.clear();
                size_t k = 0;
                for (; k + 2 < bounds.size(); k += 2) {
                    std::merge(from + bounds[k], from + bounds[k + 1], from + bounds[k + 1],
                               from + bounds[k + 2], to + bounds[k], less);
                    next_bounds.push_back(bounds[k]);
                }
                if (k + 1 < bounds.size()) {
                    // A run without a partner must be copied as well, since the next pass reads
                    // from the other array.
                    std::copy(from + bounds[k], from + bounds[k + 1], to + bounds[k]);
                    next_bounds.push_back(bounds[k]);
                }
                next_bounds.push_back(count);
                bounds.swap(next_bounds);
                std::swap(from, to);
            }
            // After the last swap from points at the finished order, which may lie in work or in
            // buffer.
            for (int32_t i = 0; i < count; ++i) cells[base + i] = old[uint32_t(from[i])];
        }
    }
}

} // namespace PXOLAP
