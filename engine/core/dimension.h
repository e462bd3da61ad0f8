// The levels of a permutation's group hierarchy.
//
// A permutation over k grouping dimensions keeps an array of k + 3 levels:
// [0] the root (one group), [L + 1] grouping level L (grouped by the first
// L + 1 dimensions), [k + 1] the tuple (cell) level, one entry per run of
// records that agree on every dimension the permutation tells apart, and
// [k + 2] the record level, one entry per cube record. When the deepest
// grouping level already tells the tuples apart the tuple level takes its
// place and the array has k + 2 entries.
//
// Each group is a GroupHeader of two words:
//   child  ±(c + 1), c the index of the group's first child in the next level.
//          Positive: the children run up to |child of the next header| - 1.
//          Negative: there are |child of the first child itself| - 1 of them
//          (so a tuple finds its records although the record level is not in
//          tuple order).
//   start  on a grouping level, the index of the group's first tuple; on an
//          identity-flagged level (tuple level, record level), the record
//          number of the group's first record.
// The last header of a level's view is a sentinel that closes the last group.
//
// A level's group data and fact data are counted and shared between
// permutations; every change to shared data goes through Dimension::detach
// first. Nothing here locks: levels are built and read on one thread.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/core/large_block.h"

namespace PXOLAP {

class HyperCube;
class Permutation;

struct GroupHeader {
    int32_t child;
    int32_t start;

    friend bool operator==(const GroupHeader&, const GroupHeader&) = default;
};
static_assert(sizeof(GroupHeader) == 8);

// A fact value that has not been computed yet: a quiet NaN that neither
// arithmetic nor the calculator's error values produce.
inline constexpr uint64_t not_computed_bits = 0x7FF8F00000000000ull;
inline double not_computed_value() noexcept {
    return std::bit_cast<double>(not_computed_bits);
}
inline bool is_not_computed(double v) noexcept {
    return std::bit_cast<uint64_t>(v) == not_computed_bits;
}

class Dimension {
public:
    class GroupData : public vorn::PRefCounted {
    public:
        // Storage for group_count + 1 headers, all in the view, contents
        // undefined; -1 gives no storage. Throws std::bad_alloc.
        explicit GroupData(int32_t group_count);
        // A copy of the whole storage with a view of the same length; the
        // identity flag is kept only when asked for.
        GroupData(const GroupData& source, bool keep_identity);
        GroupData& operator=(const GroupData&) = delete;

        // Headers of the view, the sentinel included.
        int32_t size() const noexcept { return int32_t(end - begin); }
        int32_t group_count() const noexcept { return size() - 1; }
        GroupHeader* storage_begin() const noexcept { return storage.data(); }
        GroupHeader* storage_end() const noexcept { return storage.data() + storage.size(); }

        large_array<GroupHeader> storage;
        // The view: always a prefix of the storage; the tuple level keeps its
        // hidden tuples in the storage after it.
        GroupHeader* begin = nullptr;
        GroupHeader* end = nullptr;
        // Set when the start words are record numbers.
        bool identity = false;
    };

    // The fact cache of one level: per cache line (a fact's cache-line
    // number) one array of values, one per group plus a spare.
    class FactData : public vorn::PRefCounted {
    public:
        // Line flags.
        static constexpr uint32_t line_attached = 1;
        static constexpr uint32_t line_on_demand = 2; // values allocated on first access
        static constexpr uint32_t line_shared = 4;    // the active line is in the shared vector
        static constexpr uint32_t line_owns_values = 8;
        static constexpr uint32_t line_owns_ranks = 16;

        struct factcache_t {
            factcache_t() noexcept = default;
            factcache_t(factcache_t&& other) noexcept;
            factcache_t& operator=(factcache_t&& other) noexcept;
            ~factcache_t() { release(); }

            // Frees the owned arrays and clears the pointers; the flags stay.
            void release() noexcept;
            // Releases and clears the flags.
            void reset() noexcept;

            double* values = nullptr;
            // First value still holding the not-computed marker; kept by the
            // formula facts in the current entry.
            double* pending = nullptr;
            int32_t* ranks = nullptr;
            uint32_t flags = 0;
            // Doubles in an owned values array.
            uint32_t capacity = 0;
        };
        using lines_t = std::vector<factcache_t>;

        explicit FactData(uint32_t group_count);
        // Same group count and record-indexed flag, sharing the shared lines,
        // with no own or current lines.
        FactData(const FactData& source);
        FactData& operator=(const FactData&) = delete;

        // Sets up line i: shared or own, values allocated on first access or
        // not, bound to the external array (not owned) or to an array of its
        // own. A line already set up the same way keeps its values. Returns
        // the number of current entries.
        size_t attach_cache(int32_t i, double* external, bool shared, bool on_demand);
        // Empties the active line i and its current entry when it is
        // attached. Requires i below the number of current entries.
        void release_cache(int32_t i);
        // Drops every line, the shared ones included: copies of this fact
        // data lose them too.
        void clear();
        // The values of active line i: an array of group_count + 1 doubles,
        // allocated filled with the not-computed marker on first use when the
        // line allows it; null when the line is not attached or has no array
        // and may not allocate one. Read values through this function: the
        // pointer mirrored in a current entry goes stale when a sharer
        // releases the shared line.
        double* cache_values(int32_t i) {
            factcache_t* line = active_line(i);
            if (!line || !line->values) return allocate_values(line, i, true);
            current[size_t(i)].values = line->values;
            return line->values;
        }
        // As cache_values, but an array allocated here is left unset, for a
        // caller that computes the whole line in one pass: `unset` tells it
        // so, and it must then write every value, the spare included, before
        // anything else reads the line.
        double* cache_values_unset(int32_t i, bool& unset) {
            factcache_t* line = active_line(i);
            unset = line && !line->values && (line->flags & line_on_demand);
            if (!line || !line->values) return allocate_values(line, i, !unset);
            current[size_t(i)].values = line->values;
            return line->values;
        }
        // The values of active line i when the line owns them and a pass
        // over the level has computed every one (level_filled); null
        // otherwise. Allocates nothing.
        const double* filled_values(int32_t i) const noexcept;
        // The rank array of active line i (group_count entries, 0 for a
        // single group, else -1 for not ranked yet), allocated on first use;
        // null when the line is not attached.
        int32_t* cache_ranks(int32_t i);

        bool in_use(int32_t i) const noexcept {
            return i >= 0 && size_t(i) < current.size() && (current[size_t(i)].flags & line_attached);
        }

        uint32_t group_count;
        vorn::PTIndirectSmartPtr<lines_t> shared_lines;
        lines_t own_lines;
        // Entry i mirrors active line i (pointers and flag bits 1, 2, 4); it
        // owns nothing.
        lines_t current;
        // Values are indexed by the record number of a group's first record
        // instead of by group position.
        bool record_indexed = false;

    private:
        factcache_t* active_line(int32_t i) noexcept {
            if (!in_use(i)) return nullptr;
            lines_t& lines = (current[size_t(i)].flags & line_shared) ? *shared_lines : own_lines;
            // A sharer may have cleared the shared vector meanwhile.
            if (size_t(i) >= lines.size() || !(lines[size_t(i)].flags & line_attached)) return nullptr;
            return &lines[size_t(i)];
        }
        // cache_values for a line without values (or no line); the array
        // holds the not-computed marker when `marked`.
        double* allocate_values(factcache_t* line, int32_t i, bool marked);
    };

    // An empty level: no cube, dimension -1, no group or fact data.
    Dimension() noexcept = default;
    // A level of `group_count` groups of `permutation`'s cube. With
    // `identity`, the group data is identity-flagged, the fact data takes
    // `record_indexed`, and every header k (the sentinel included) is
    // (-(k + 1), k); otherwise the caller fills the headers. Throws
    // std::bad_alloc.
    Dimension(const Permutation& permutation, int32_t dim, int32_t group_count, bool identity,
              bool record_indexed);
    // The tuple level of a permutation over `grouping` derived from `source`,
    // whose grouping list shares a prefix of length p with it: a copy of the
    // source's tuple level whose visible tuples are reordered by `grouping`
    // from position p on within each group of the source's level p - 1.
    // With s > 0 the last s dimensions of both lists agree and whole blocks
    // of tuples move; otherwise with r > 0 the new middle is the old middle
    // rotated left by r and ordered runs are merged; otherwise the tuples of
    // each group are sorted. Hidden tuples stay behind the view. The
    // source's level p must not be identity-flagged.
    Dimension(const Permutation& source, std::span<const int32_t> grouping, int32_t p, int32_t r, int32_t s);

    // Copy-on-write: a shared fact data is replaced by a copy; with flag 2 a
    // shared group data too, keeping its identity flag only with flag 4.
    void detach(uint32_t flags);

    HyperCube* cube = nullptr;
    // A cube dimension, -1 for the root and tuple levels, -2 for records.
    int32_t dim = -1;
    vorn::PTDirectSmartPtr<GroupData> group_data;
    vorn::PTDirectSmartPtr<FactData> fact_data;
};

// The spare value after a line's last group holds the not-computed marker
// until a pass over the level has computed every value of the line
// (FactDescriptor::fill_level); `values` is a line of the level's fact data.
inline bool level_filled(const Dimension& level, const double* values) noexcept {
    return !is_not_computed(values[level.fact_data->group_count]);
}
inline void mark_filled(const Dimension& level, double* values) noexcept {
    values[level.fact_data->group_count] = 0.0;
}

// The index, in the level e + 1 below `level`, of group g's first
// descendant (e = 0: its first child). `level` points into a level array
// whose following entries are the levels below it.
int32_t first_descendant_group(const Dimension* level, int32_t g, int32_t e);
// One past the index of group g's last descendant e + 1 levels below.
int32_t end_descendant_group(const Dimension* level, int32_t g, int32_t e);
// The same, under the name the query layer uses.
inline int32_t last_descendant_group(const Dimension* level, int32_t g, int32_t e) {
    return end_descendant_group(level, g, e);
}

} // namespace PXOLAP
