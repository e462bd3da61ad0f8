/*
 * Arranges the records of a cube in sorted order and groups them into a tree of levels, on which
 * fact values are cached. Records equal on the sort order are joined into tuples; count_groups
 * then sizes the level array and build_levels writes the headers, so the two run in that order
 * whenever the tuples change. Group headers link to their children by one-based positions, tuple
 * headers link to their records by negative ones, and a sentinel closes each level. Filters move
 * hidden tuples behind the sentinel and rebuild the levels. Header and value storage may be shared
 * between permutations, so it is separated before it is altered.
 */
#include "engine/query/permutation.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdlib>

#include "engine/core/fact_algorithm.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/facts_registry.h"
#include "engine/core/grouping_keys.h"
#include "engine/core/hypercube.h"
#include "engine/core/olap_error.h"
#include "engine/core/parallel.h"

namespace PXOLAP {

// When false, sort_range falls back to comparing records, and sort_tuples uses neither packed
// keys, nor a donor, nor a single composite key.
bool grouping_shortcut_enabled = true;

namespace {

bool any_set(const vorn::bitarray& bits) {
    // A position at or beyond the size means that no bit was found.
    return bits.find_next(0, bits.size()) < bits.size();
}

// a with every bit of b cleared (b taken over the shorter length).
vorn::bitarray and_not(const vorn::bitarray& a, const vorn::bitarray& b) {
    vorn::bitarray result = a;
    if (result.empty() || b.empty()) return result;
    uint32_t* w = result.mutable_data();
    const uint32_t* o = b.data();
    // Words of a beyond the end of b stay as they are, as if b were padded with zeros.
    const int32_t words = std::min(result.byte_size(), b.byte_size()) / 4;
    for (int32_t i = 0; i < words; ++i) w[i] &= ~o[i];
    return result;
}

} // namespace

GroupingDifference grouping_difference(std::span<const int32_t> G, std::span<const int32_t> N) {
    // The result {p, r, q} tells how to get from order G to order N. p is the length of the common
    // prefix. A positive r means that the part after it is rotated left by r; a negative r means
    // that -r dimensions have to be sorted again; q counts trailing dimensions that stay in place.
    // G = {0,1,2,3} and N = {0,2,3,1} give {1, 1, 0}; G = {0,1,2,3,4} and N = {0,3,2,1,4} give {1,
    // -3, 1}.
    const int32_t n = int32_t(N.size()), g = int32_t(G.size());
    const int32_t m = std::min(n, g);
    int32_t p = 0, r = 0, q = 0;
    while (p < m && G[size_t(p)] == N[size_t(p)]) ++p;
    // If one list is a prefix of the other, or N is longer than G, r and q stay 0.
    if (p < m && n <= g) {
        while (q < m - p && G[size_t(m - 1 - q)] == N[size_t(m - 1 - q)]) ++q;
        // G and N differ at position p, so the suffix scan stops before reaching it and both
        // middle parts hold at least one dimension.
        const std::vector<int32_t> C(G.begin() + p, G.begin() + (m - q)),
            D(N.begin() + p, N.begin() + (m - q));
        // The one rotation that can match is the one bringing the first dimension of D to the
        // front, so a single candidate is tried.
        const auto k = std::find(C.begin(), C.end(), D.front()) - C.begin();
        if (k > 0 && k < ptrdiff_t(C.size())) {
            std::vector<int32_t> rotated(C);
            std::rotate(rotated.begin(), rotated.begin() + k, rotated.end());
            if (rotated == D) r = int32_t(k);
        }
        if (r == 0) {
            r = m - p;
            std::vector<int32_t> a(C), b(D);
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            // If both middle parts hold the same dimensions, the common suffix still lines up and
            // is left out of the sort. Otherwise the suffix means nothing and everything from p up
            // to m is sorted: G = {0,1,2} and N = {0,2} give {1, -1, 0}.
            if (a == b)
                r -= q;
            else
                q = 0;
            r = -r;
        }
    }
    return {p, r, q};
}

// ---- Construction --------------------------------------------------------

Permutation::Permutation(FactSet* facts, std::span<const int32_t> grouping_list,
                         std::span<const int32_t> main_order, uint32_t level_count)
    : cube(facts->registry->cube.get()), grouping(grouping_list.begin(), grouping_list.end()),
      group_counts(grouping_list.size(), 0), sort_order(main_order.begin(), main_order.end()),
      last_significant_level(int32_t(std::min(uint32_t(grouping_list.size()), level_count)) - 1),
      levels(grouping_list.size() + 3) {
    // Levels without a dimension of their own use negative numbers: -2 for the records and -1 for
    // the tuples.
    record_level = Dimension(*this, -2, int32_t(cube->record_count()), true, true);
    tuple_level.cube = cube;
    timer.start();
    // Must precede the sort, which uses the dimension numbers as column indices.
    check_grouping();
    // sort_tuples returns true if it has written the tuple level itself; otherwise it has just
    // marked the runs in the record headers, and the tuple level is made from those marks.
    if (!sort_tuples(facts)) build_tuple_level();
    count_groups(0);
    build_levels(-1);
    // The keys served split_depths in the two calls above. They stay in memory only where
    // keys_kept_ lets this permutation act as a donor for later ones.
    if (!keys_kept_) tuple_keys_ = large_array<uint64_t>();
    // The donor's values can be copied only after this, since copy_donor_values works on the fact
    // set that is attached here.
    attach(facts);
    if (donor_) copy_donor_values();
}

Permutation::Permutation(const Permutation& source, std::span<const int32_t> grouping_list,
                         uint32_t level_count)
    : vorn::PRefCounted(), FactSetClient(), cube(source.cube),
      grouping(grouping_list.begin(), grouping_list.end()), group_counts(grouping_list.size(), 0),
      sort_order(source.sort_order), tuple_count(source.tuple_count),
      last_significant_level(int32_t(std::min(uint32_t(grouping_list.size()), level_count)) - 1),
      record_level(source.record_level), tuple_level(source.tuple_level), levels(grouping_list.size() + 3),
      filters(source.filters), hidden_order(source.hidden_order), present_cache(source.present_cache) {
    check_grouping();
    timer.start();

    const std::vector<int32_t>& G = source.grouping;
    const int32_t n = int32_t(grouping.size()), g = int32_t(G.size());
    const auto [p, r, q] = grouping_difference(G, grouping);
    // The first p levels group by the same leading dimensions as in the source, so their group
    // counts carry over.
    std::copy_n(source.group_counts.begin(), p, group_counts.begin());

    // As p is at most the smaller of both lengths, this holds exactly when the two groupings are
    // equal; the levels are then taken over whole.
    if (n <= p && g <= n) {
        levels = source.levels;
    } else {
        // Levels 0 to p (level 0 is the root) form the same groups as in the source and are taken
        // from it; the deeper ones are built anew below.
        for (int32_t i = 0; i <= p; ++i) {
            levels[size_t(i)] = source.levels[size_t(i)];
            if (source.levels[size_t(i)].fact_data == source.tuple_level.fact_data) {
                // The source's deepest level holds one tuple per group and
                // is its tuple level; here it groups tuples of its own. Its
                // cache lines are no longer the tuple level's: shared, a
                // group's line would be its children's, read by the pass
                // that computes it.
                levels[size_t(i)].fact_data =
                    new Dimension::FactData(uint32_t(levels[size_t(i)].group_data->group_count()));
            } else {
                levels[size_t(i)].detach(1);
            }
        }
        if (p < n && !source.levels[size_t(p)].group_data->identity)
            tuple_level = Dimension(source, grouping, p, r, q);
        // count_groups and build_levels replace what lies below level p, so its child links are
        // rewritten; without the detach the source's links would change as well.
        levels[size_t(p)].detach(2);
        count_groups(p);
        build_levels(p);
    }
    attach(source.facts());
}

// Builds a permutation of just the tuples below one point. They lie side by side in the tuple
// level of the point's permutation, so a range of headers is copied and sorted by the new
// grouping. Filters are not taken over, and tuples hidden there are not in the range.
Permutation::Permutation(const DPoint& point, std::span<const int32_t> grouping_list, uint32_t level_count)
    : cube(point.permutation->cube), grouping(grouping_list.begin(), grouping_list.end()),
      group_counts(grouping_list.size(), 0), sort_order(point.permutation->sort_order),
      last_significant_level(int32_t(std::min(uint32_t(grouping_list.size()), level_count)) - 1),
      record_level(point.permutation->record_level), levels(grouping_list.size() + 3) {
    // The list is not checked against the sort order, but every entry must
    // name a column of the cube.
    for (const int32_t d : grouping)
        if (d < 0 || uint32_t(d) >= cube->dimension_count())
            throw olap_error<std::domain_error>(0x20007, "Invalid dimension number");
    // A point outside the levels raises the point's own errors; a free
    // point holds no tuples.
    point.check();
    const Permutation& P = *point.permutation;
    // levels[0] is the root, so the point's own level number is one behind its index in the array.
    const Dimension* level = &P.levels[size_t(point.level + 1)];
    int32_t first = point.group, end = point.group + 1;
    if (point.group < 0) {
        first = end = 0;
    } else if (!level->group_data->identity) {
        // The tuple level of P stands second last in its level array.
        const int32_t depth = int32_t(P.levels.size()) - 2 - (point.level + 1) - 1;
        // A depth of 0 asks for the direct children. With two grouping dimensions and five levels,
        // the tuples stand at index 3: a point on level 0 has index 1 and gets 5 - 2 - 1 - 1 = 1,
        // one step further than its children.
        first = first_descendant_group(level, point.group, depth);
        end = end_descendant_group(level, point.group, depth);
    }
    tuple_count = end - first;
    tuple_level = Dimension(*this, -1, tuple_count, true, false);
    // The copied headers keep their links to the records. These stay valid because record_level
    // was taken from P as well.
    std::copy(P.tuple_level.group_data->begin + first, P.tuple_level.group_data->begin + end,
              tuple_level.group_data->begin);
    sort_range(tuple_level.group_data->begin, tuple_level.group_data->begin + tuple_count, grouping);
    count_groups(0);
    build_levels(-1);
    attach(P.facts());
}

Permutation::~Permutation() = default;

void Permutation::check_grouping() const {
    cube->check_permutation(sort_order);
    cube->check_permutation(grouping);
    // Tuples are formed on the sort order, and a tuple's value in a dimension is read from its
    // first record. In a dimension outside the sort order the records of one tuple could differ,
    // so such a grouping is refused.
    for (const int32_t d : grouping)
        if (std::find(sort_order.begin(), sort_order.end(), d) == sort_order.end())
            throw olap_error<std::invalid_argument>(
                0x10005, "Some specified dimensions are not members of permutation grouping");
}

// ---- Sorting and tuples --------------------------------------------------

std::span<GroupHeader> Permutation::sort_range(GroupHeader* first, GroupHeader* last,
                                               std::span<const int32_t> dims) {
    // An empty list stands for the grouping. If that is empty too, there is nothing to compare by
    // and the range stays as it is.
    if (dims.empty()) dims = grouping;
    const size_t n = size_t(last - first);
    if (n < 2 || dims.empty()) return {first, n};
    if (!grouping_shortcut_enabled) {
        const record_less less(*cube, dims);
        std::sort(first, last,
                  [&less](const GroupHeader& a, const GroupHeader& b) { return less(a.start, b.start); });
        return {first, n};
    }
    sort_by_records(*cube, dims, first, last);
    return {first, n};
}

// Sorts the records and joins those equal on the sort order into tuples. It tries the cheapest way
// first: take over a donor's order, radix sort packed keys, sort by one composite key, and last
// sort by comparing. The first two write the tuple level and return true; the others leave marks
// in the record headers and return false.
bool Permutation::sort_tuples(FactSet* facts) {
    std::vector<int32_t> rest;
    for (const int32_t d : sort_order)
        if (std::find(grouping.begin(), grouping.end(), d) == grouping.end()) rest.push_back(d);
    std::sort(rest.begin(), rest.end());
    // The grouping dimensions move to the front and the rest follow in ascending order, so that
    // the groups of every level are contiguous. Grouping {2,0} with the order {0,1,2,3} becomes
    // {2,0,1,3}.
    sort_order = grouping;
    sort_order.insert(sort_order.end(), rest.begin(), rest.end());

    GroupHeader* records = record_level.group_data->begin;
    const size_t n = size_t(record_level.group_data->group_count());
    tuple_count = 0;
    // The tuple count is already 0, from which build_tuple_level makes an empty level.
    if (n == 0) return false;
    // Records equal on the sort order form runs: the first record of a run
    // gets -(1 + run length), the others -1.
    size_t run = 0;
    const auto close_run = [&](size_t end) {
        // A run of three records from position 5 is closed with end 8 and stores -(8 - 5 + 1) =
        // -4. A single record stores -2, so any value below -1 identifies the first record of a
        // run.
        records[run].child = -int32_t(end - run + 1);
        ++tuple_count;
        run = end;
    };
    std::vector<int32_t> low_bits;
    const int key_bits = grouping_shortcut_enabled ? packed_key_bits(n, low_bits) : -1;
    const auto set_depths = [&] {
        // For a bit b, counts the leading grouping dimensions whose key fields lie wholly above
        // it. With fields starting at bits 4 and 0, bits 0 to 3 give 1 and the bits from 4 up give
        // 0. split_depths looks up the highest differing bit of two keys here.
        for (int b = 0; b < 64; ++b) {
            uint8_t depth = 0;
            while (depth < grouping.size() && low_bits[depth] > b) ++depth;
            depth_above_bit_[size_t(b)] = depth;
        }
    };
    if (key_bits >= 0 && sort_from_donor(facts, low_bits, key_bits)) {
        set_depths();
        return true;
    }
    if (key_bits >= 0) {
        // The value indices of the sort order packed into one key above
        // the record number: one radix sort on it orders the records, and
        // equal keys are runs.
        const int record_bits = std::max(1, int(std::bit_width(n - 1)));
        // The words pair a key with its record number, so no separate index has to be moved along.
        // 1000 records take 10 bits; a single record still takes one.
        large_array<uint64_t> words(n), scratch(n);
        parallel_ranges(n, 65536, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) words[i] = i;
            for (size_t d = 0; d < sort_order.size(); ++d) {
                const int32_t* column = cube->index_matrix.column(uint32_t(sort_order[d]));
                const int shift = record_bits + low_bits[d];
                for (size_t i = begin; i < end; ++i) words[i] |= uint64_t(uint32_t(column[i])) << shift;
            }
        });
        // Sorts on the key bits alone; the record number below them is just carried along.
        sort_by_bits(words.data(), words.data() + n, record_bits, key_bits, scratch.data());
        // Runs start where the key changes. In parts: count the runs that
        // start in each part, then write the records, the tuples and the
        // first record's key of each tuple (for split_depths).
        const auto key = [&words, record_bits](size_t i) { return words[i] >> record_bits; };
        // Looks at the preceding word even across the border of a part, so the words must be
        // complete before the parts run and must not change while they do.
        const auto starts_run = [&key](size_t i) { return i == 0 || key(i) != key(i - 1); };
        const auto parts = int32_t(std::clamp<size_t>(n / 65536, 1, size_t(worker_threads())));
        const auto part_begin = [n, parts](int32_t k) { return n * size_t(k) / size_t(parts); };
        // Counts are stored one place up, so that the running sum turns entry k into the number of
        // tuples opened before part k. Counts of 3 and 2 become {0, 3, 5}, and each part can write
        // its tuples without waiting for another.
        std::vector<size_t> first_tuple(size_t(parts) + 1, 0);
        run_parts(parts, [&](int32_t k) {
            size_t runs = 0;
            for (size_t i = part_begin(k), end = part_begin(k + 1); i < end; ++i) runs += starts_run(i);
            first_tuple[size_t(k) + 1] = runs;
        });
        for (int32_t k = 0; k < parts; ++k) first_tuple[size_t(k) + 1] += first_tuple[size_t(k)];
        tuple_count = int32_t(first_tuple.back());
        tuple_level = Dimension(*this, -1, tuple_count, true, uint32_t(tuple_count) == cube->record_count());
        GroupHeader* tuples = tuple_level.group_data->begin;
        tuple_keys_ = large_array<uint64_t>(size_t(tuple_count));
        const uint64_t record_mask = (uint64_t(1) << record_bits) - 1;
        run_parts(parts, [&](int32_t k) {
            size_t t = first_tuple[size_t(k)], open = 0;
            bool opened = false;
            const size_t end = part_begin(k + 1);
            for (size_t i = part_begin(k); i < end; ++i) {
                // Each record starts as an inner record of its run; a record that opens a run gets
                // its length once the end is known.
                records[i] = {-1, int32_t(uint32_t(words[i] & record_mask))};
                if (!starts_run(i)) continue;
                if (opened) records[open].child = -int32_t(i - open + 1);
                // A tuple links to the position of its first record as -(position + 1). The sign
                // sets it apart from the links of groups, and the offset keeps position 0
                // distinct.
                tuples[t] = {-int32_t(i + 1), records[i].start};
                tuple_keys_[t++] = key(i);
                open = i;
                opened = true;
            }
            // A part that lies wholly inside a run opened earlier has no length to write; the part
            // that opened the run looks ahead and does so.
            if (!opened) return;
            // The part's last run may go on into the next parts.
            size_t close = end;
            while (close < n && !starts_run(close)) ++close;
            records[open].child = -int32_t(close - open + 1);
        });
        set_depths();
        keys_kept_ = true;
        return true;
    } else if (grouping_shortcut_enabled && single_key(*cube, sort_order)) {
        // One key covers the sort order: the records are still in identity
        // order, so the keys are read sequentially, and equal keys are runs.
        std::vector<uint64_t> words;
        large_array<uint64_t> scratch(n);
        uint32_t max_key = 0;
        composite_keys(*cube, sort_order, records, n, words, max_key);
        // The key is in the upper 32 bits of a word and the record number in the lower 32.
        sort_by_high_word(words.data(), words.data() + n, max_key, scratch.data());
        for (size_t i = 0; i < n; ++i) {
            records[i].start = int32_t(uint32_t(words[i]));
            records[i].child = -1;
            if (i && (words[i] >> 32) != (words[i - 1] >> 32)) close_run(i);
        }
    } else {
        sort_range(records, records + n, sort_order);
        std::vector<uint8_t> run_start(n, 0);
        std::vector<int32_t> values(n);
        // Works one column at a time: a record starts a run if it differs from its predecessor in
        // at least one dimension of the sort order.
        for (const int32_t d : sort_order) {
            const int32_t* column = cube->index_matrix.column(uint32_t(d));
            for (size_t i = 0; i < n; ++i) values[i] = column[records[i].start];
            for (size_t i = 1; i < n; ++i) run_start[i] |= uint8_t(values[i] != values[i - 1]);
        }
        for (size_t i = 0; i < n; ++i) {
            records[i].child = -1;
            if (run_start[i]) close_run(i);
        }
    }
    // The last run is still open here. There is one, since zero records returned early.
    close_run(n);
    return false;
}

// Looks through the clients of all fact sets for a permutation over the same cube that has as many
// records, the same set of sort dimensions and its keys still at hand. Among these it prefers the
// one with the fewest leading dimensions left to sort, and reports that number in prefix.
const Permutation* Permutation::find_donor(FactSet* facts, size_t& prefix) const {
    if (!facts) return nullptr;
    std::vector<int32_t> mine(sort_order), theirs;
    std::sort(mine.begin(), mine.end());
    const Permutation* best = nullptr;
    for (FactSet* set : facts->registry->fact_sets)
        for (vorn::PDList::Node* node = set->clients.first(); node != set->clients.head(); node = node->next) {
            // The lists hold clients of other types as well, for which the cast gives null.
            const auto* d = dynamic_cast<const Permutation*>(node);
            if (!d || d == this || !d->keys_kept_ || d->cube != cube ||
                d->record_level.group_data->group_count() != record_level.group_data->group_count())
                continue;
            theirs = d->sort_order;
            std::sort(theirs.begin(), theirs.end());
            if (theirs != mine) continue;
            // The shortest m for which the sort order after its first m
            // dimensions is the donor's order without them.
            const std::vector<int32_t>& S = d->sort_order;
            // For the sort order {2,0,1,3} and the donor order {0,1,2,3}, m = 0 fails at once,
            // while m = 1 leaves {0,1,3} on both sides. A stable sort by dimension 2 alone then
            // does the job. With equal sets the search succeeds at the last dimension at the
            // latest.
            size_t m = 0;
            for (; m < sort_order.size(); ++m) {
                const auto head = sort_order.begin() + ptrdiff_t(m);
                auto rest = head;
                bool same = true;
                for (const int32_t dim : S) {
                    if (std::find(sort_order.begin(), head, dim) != head) continue;
                    if (*rest++ != dim) {
                        same = false;
                        break;
                    }
                }
                if (same) break;
            }
            // Same set, donors of the permutation's own fact set first: only
            // they hand on values.
            if (!best || m < prefix || (m == prefix && d->facts() == facts && best->facts() != facts)) {
                best = d;
                prefix = m;
            }
        }
    return best;
}

// Derives the order from a donor's tuples, which can be far fewer than the records. It returns
// false without having changed anything if there is no donor, the donor is empty, or key and
// position do not fit into 64 bits together; sort_tuples then goes on by itself.
bool Permutation::sort_from_donor(FactSet* facts, const std::vector<int32_t>& low_bits, int key_bits) {
    size_t prefix = 0;
    const Permutation* donor = find_donor(facts, prefix);
    if (!donor) return false;
    const size_t t = size_t(donor->tuple_count);
    const size_t n = size_t(record_level.group_data->group_count());
    // For t = 0 the subtraction wraps around, but the next line refuses that case before the
    // result matters.
    const int position_bits = std::max(1, int(std::bit_width(t - 1)));
    if (t == 0 || key_bits + position_bits > 64) return false;

    // The donor's key of a tuple, its fields moved to where the sort order
    // puts them, above the donor's position of the tuple.
    struct field_move {
        int from, to;
        uint64_t mask;
    };
    std::vector<int32_t> donor_low;
    key_layout(donor->sort_order, donor_low);
    std::vector<field_move> moves;
    for (size_t d = 0; d < sort_order.size(); ++d) {
        // A dimension with 5 values has indices 0 to 4 and takes 3 bits, mask 7. One with a single
        // value takes no bits and needs no move.
        const int width = int(std::bit_width(uint32_t(std::max(cube->value_counts[size_t(sort_order[d])], 1) - 1)));
        const auto s = size_t(std::find(donor->sort_order.begin(), donor->sort_order.end(), sort_order[d]) -
                              donor->sort_order.begin());
        if (width) moves.push_back({donor_low[s], low_bits[d], (uint64_t(1) << width) - 1});
    }
    large_array<uint64_t> words(t);
    const uint64_t* donor_keys = donor->tuple_keys_.data();
    parallel_ranges(t, 65536, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            uint64_t key = 0;
            for (const field_move& f : moves) key |= ((donor_keys[i] >> f.from) & f.mask) << f.to;
            words[i] = key << position_bits | i;
        }
    });
    // The donor's tuples are in its order; a stable sort by the leading
    // dimensions that differ puts them in this one's.
    if (prefix > 0 && key_bits > low_bits[prefix - 1]) {
        large_array<uint64_t> scratch(t);
        // The fields below this bit are already in order, so they are left out. With a key of 9
        // bits whose one leading field starts at bit 6, just 3 bits are sorted.
        const int low = low_bits[prefix - 1];
        sort_by_bits(words.data(), words.data() + t, position_bits + low, key_bits - low, scratch.data());
    }

    // Both permutations sort by the same set of dimensions, so they have the same tuples and
    // differ only in their order.
    tuple_count = int32_t(t);
    tuple_level = Dimension(*this, -1, tuple_count, true, t == n);
    tuple_keys_ = large_array<uint64_t>(t);
    donor_positions_ = large_array<uint32_t>(t);
    GroupHeader* tuples = tuple_level.group_data->begin;
    GroupHeader* records = record_level.group_data->begin;
    const GroupHeader* donor_tuples = donor->tuple_level.group_data->begin;
    const GroupHeader* donor_records = donor->record_level.group_data->begin;
    const uint64_t position_mask = (uint64_t(1) << position_bits) - 1;
    // The donor's records of tuple i, in record order.
    const auto donor_first = [&](size_t i) { return size_t(-donor_tuples[i].child - 1); };
    // The donor's tuples cover the records without gaps, so a tuple ends where the next begins and
    // the last one ends at n. A permutation whose tuples have been filtered does not qualify, as
    // its keys are dropped.
    const auto donor_end = [&](size_t i) { return i + 1 < t ? donor_first(i + 1) : n; };
    // In parts: the tuples with their record counts, then, after the
    // records of the parts before, the records and the tuples' links.
    const auto parts = int32_t(std::clamp<size_t>(t / 65536, 1, size_t(worker_threads())));
    const auto part_begin = [t, parts](int32_t k) { return t * size_t(k) / size_t(parts); };
    std::vector<size_t> first_record(size_t(parts) + 1, 0);
    run_parts(parts, [&](int32_t k) {
        size_t count = 0;
        for (size_t j = part_begin(k), end = part_begin(k + 1); j < end; ++j) {
            const auto i = uint32_t(words[j] & position_mask);
            tuple_keys_[j] = words[j] >> position_bits;
            donor_positions_[j] = i;
            const size_t c = donor_end(i) - donor_first(i);
            // The child field holds the record count for now; the second pass reads it and puts
            // the link to the first record in its place.
            tuples[j] = {int32_t(c), donor_tuples[i].start};
            count += c;
        }
        first_record[size_t(k) + 1] = count;
    });
    for (int32_t k = 0; k < parts; ++k) first_record[size_t(k) + 1] += first_record[size_t(k)];
    run_parts(parts, [&](int32_t k) {
        size_t at = first_record[size_t(k)];
        for (size_t j = part_begin(k), end = part_begin(k + 1); j < end; ++j) {
            const int32_t c = tuples[j].child;
            tuples[j].child = -int32_t(at + 1);
            if (c == 1) {
                // A tuple of one record already names that record in its own header, which spares
                // reading the donor's records.
                records[at++] = {-2, tuples[j].start};
                continue;
            }
            const GroupHeader* from = donor_records + donor_first(donor_positions_[j]);
            // Leaves the same marks as sort_tuples: the first of c records stores -(c + 1), the
            // others -1.
            records[at] = {-(c + 1), from[0].start};
            for (int32_t q = 1; q < c; ++q) records[at + size_t(q)] = {-1, from[q].start};
            at += size_t(c);
        }
    });
    keys_kept_ = true;
    donor_ = donor;
    return true;
}

// A tuple's values do not depend on where the tuple stands, so values the donor has computed are
// carried over by position: entry j comes from the donor's tuple donor_positions_[j].
void Permutation::copy_donor_values() {
    const Permutation& donor = *donor_;
    Dimension::FactData& mine = *tuple_level.fact_data;
    const Dimension::FactData& theirs = *donor.tuple_level.fact_data;
    FactSet* set = facts();
    std::vector<std::pair<double*, const double*>> lines;
    if (set && donor.facts() == set && !mine.record_indexed && !theirs.record_indexed)
        for (auto it = set->begin(); it != set->end(); ++it) {
            const auto* fact = dynamic_cast<const BasicFact*>(set->registry->descriptor(*it));
            constexpr uint32_t flags = FactDescriptor::cached | FactDescriptor::failed | FactDescriptor::by_position;
            // Lets a fact pass when the cached flag is set and both the failed and the by_position
            // flag are clear.
            if (!fact || (fact->flags & flags) != FactDescriptor::cached) continue;
            const double* from = theirs.filled_values(fact->cache_line);
            if (!from) continue;
            bool unset = false;
            double* to = mine.cache_values_unset(fact->cache_line, unset);
            // Lines that hold values already are left alone.
            if (to && unset) lines.emplace_back(to, from);
        }
    const size_t t = size_t(tuple_count);
    parallel_ranges(t, 65536, [&](size_t begin, size_t end) {
        for (const auto& [to, from] : lines)
            for (size_t j = begin; j < end; ++j) to[j] = from[donor_positions_[j]];
    });
    for (const auto& line : lines) {
        // A line has group_count entries and may be longer than the t values copied. The remainder
        // is set to "not computed" before the line is declared filled, so that nobody reads stale
        // numbers there.
        std::fill(line.first + t, line.first + mine.group_count, not_computed_value());
        mark_filled(tuple_level, line.first);
    }
    // Donor and positions serve this one copy; releasing the positions returns four bytes per
    // tuple.
    donor_ = nullptr;
    donor_positions_ = large_array<uint32_t>();
}

// Makes one tuple for each record that opens a run. Record marks of -3, -1, -2 give two tuples,
// with the links -1 and -3 to positions 0 and 2.
void Permutation::build_tuple_level() {
    tuple_level = Dimension(*this, -1, tuple_count, true, uint32_t(tuple_count) == cube->record_count());
    GroupHeader* tuples = tuple_level.group_data->begin;
    const GroupHeader* records = record_level.group_data->begin;
    const int32_t n = record_level.group_data->group_count();
    int32_t t = 0;
    for (int32_t i = 0; i < n; ++i)
        if (records[i].child < -1) tuples[t++] = {-(i + 1), records[i].start};
}

void Permutation::set_tuple_level(const Dimension& level) {
    // The tuple level exists twice, as this member and as the second last entry of levels.
    // Replacing it here keeps both alike and discards the record counts derived from the old one.
    tuple_level = level;
    levels[levels.size() - 2] = tuple_level;
    tuple_records_known_ = false;
}

// Prepares the lookup of how many records precede a tuple. If the records of the visible tuples
// follow one another without gaps, positions suffice and the table stays empty; otherwise a table
// of running sums is made.
void Permutation::count_tuple_records() const {
    const int32_t t = visible_tuples();
    const GroupHeader* tuples = tuple_level.group_data->begin;
    const GroupHeader* records = record_level.group_data->begin;
    // Undoes the link: -1 is position 0 and -6 is position 5.
    const auto first_record = [tuples](int32_t i) { return -tuples[i].child - 1; };
    // Undoes the run mark: -4 on the first record means 3 records.
    const auto run = [records](int32_t at) { return std::abs(records[at].child) - 1; };
    records_before_ = large_array<int32_t>();
    int32_t next = t > 0 ? first_record(0) : 0, i = 0;
    // Stops at the first tuple that does not start where the one before ended. First records 0, 2,
    // 5 with runs of 2, 1, 1 break at the third tuple, and the table becomes {0, 2, 3, 4}.
    for (; i < t && first_record(i) == next; ++i) next += run(next);
    records_end_ = next;
    if (i < t) {
        large_array<int32_t> table(size_t(t) + 1);
        int32_t count = 0;
        for (i = 0; i < t; ++i) {
            table[size_t(i)] = count;
            count += run(first_record(i));
        }
        table[size_t(t)] = count;
        records_before_ = std::move(table);
    }
    tuple_records_known_ = true;
}

// ---- Levels --------------------------------------------------------------

int Permutation::key_layout(std::span<const int32_t> order, std::vector<int32_t>& low_bits) const {
    // Dimension d takes bit_width(count - 1) bits, the first one the
    // highest.
    low_bits.assign(order.size(), 0);
    int bits = 0;
    // Goes from the last dimension to the first, each field starting where the ones below it end.
    // Value counts 5, 2 and 1 give widths 3, 1 and 0, low bits {1, 0, 0} and a total of 4. Raising
    // a count of 0 to 1 keeps the subtraction from going negative.
    for (size_t d = order.size(); d-- > 0;) {
        low_bits[d] = bits;
        bits += int(std::bit_width(uint32_t(std::max(cube->value_counts[size_t(order[d])], 1) - 1)));
    }
    return bits;
}

int Permutation::packed_key_bits(size_t records, std::vector<int32_t>& low_bits) const {
    // The record number takes the bits below the key.
    const int record_bits = std::max(1, int(std::bit_width(records - 1)));
    const int bits = key_layout(sort_order, low_bits);
    // The result -1 sends the caller to another sorting method. With 1000 records, which take 10
    // bits, a key may have up to 54.
    return bits + record_bits <= 64 ? bits : -1;
}

const std::vector<uint8_t>& Permutation::split_depths() {
    // Entry i is the number of leading grouping dimensions on which the visible tuples i and i + 1
    // agree. count_groups and build_levels both need it, so it is worked out once and dropped at
    // the end of build_levels.
    if (splits_valid_) return splits_;
    const int32_t t = visible_tuples();
    const GroupHeader* tuples = tuple_level.group_data->begin;
    splits_.assign(size_t(std::max(t - 1, 0)), 0);
    if (tuple_keys_.size() == size_t(t)) {
        // Adjacent tuples agree on the dimensions wholly above the highest
        // bit in which their keys differ.
        parallel_ranges(size_t(std::max(t - 1, 0)), 65536, [this](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                // Tuples are distinct on the sort order, so two neighbouring keys differ in some
                // bit and the index below lies within 0 to 63.
                const uint64_t differ = tuple_keys_[i] ^ tuple_keys_[i + 1];
                splits_[i] = depth_above_bit_[size_t(63 - std::countl_zero(differ))];
            }
        });
        splits_valid_ = true;
        return splits_;
    }
    std::vector<int32_t> values(size_t(std::max(t, 0)));
    for (size_t d = 0; d < grouping.size(); ++d) {
        const int32_t* column = cube->index_matrix.column(uint32_t(grouping[d]));
        for (int32_t i = 0; i < t; ++i) values[size_t(i)] = column[tuples[i].start];
        // Pairs still equal on the first d dimensions go one deeper where
        // they agree on dimension d too.
        uint8_t* k = splits_.data();
        const int32_t* v = values.data();
        uint32_t deeper = 0;
        for (int32_t i = 1; i < t; ++i) {
            // A pair that dropped out at an earlier dimension has a smaller depth than d and stays
            // there, even if its values agree again further on.
            const uint8_t step = uint8_t((k[i - 1] == d) & (v[i] == v[i - 1]));
            k[i - 1] = uint8_t(k[i - 1] + step);
            deeper |= step;
        }
        // With no pair left that agrees on all dimensions so far, later dimensions cannot raise a
        // depth.
        if (!deeper) break;
    }
    splits_valid_ = true;
    return splits_;
}

// Counts the groups on the levels from the given one down, then sizes the level array and puts the
// tuple and record levels at its end. build_levels depends on both.
void Permutation::count_groups(int32_t from) {
    if (from < 0) from = 0;
    const int32_t n = int32_t(grouping.size());
    const int32_t t = visible_tuples();
    splits_valid_ = false;
    if (from < n) {
        // The first tuple opens a group on every level; the loop below adds the groups opened by
        // the tuples after it.
        std::fill(group_counts.begin() + from, group_counts.end(), t > 0 ? 1 : 0);
        std::vector<int32_t> at_depth(size_t(n) + 1, 0);
        for (const uint8_t k : split_depths()) ++at_depth[k];
        // A pair that agrees on k leading dimensions opens a new group on
        // every level from k down.
        int32_t opened = 0;
        // The tuples (a,x), (a,y), (b,x) have depths 1 and 0. One pair opens a group on level 0
        // and both do on level 1, so the counts are 1 + 1 = 2 and 1 + 2 = 3.
        for (int32_t l = 0; l < n; ++l) {
            opened += at_depth[size_t(l)];
            if (l >= from) group_counts[size_t(l)] += opened;
        }
    }
    const int32_t deepest = n ? group_counts[size_t(n - 1)] : 1;
    // If the deepest grouping level has one group per tuple, the tuple level takes its place and
    // the array is one shorter. In the example above, 3 groups for 3 tuples give four levels: the
    // root, the first dimension, the tuples and the records.
    levels.resize(size_t(n) + (deepest == t ? 2 : 3));
    levels.back() = record_level;
    set_tuple_level(tuple_level);
}

// Writes the headers of the levels from the given one down; -1 creates the root as well. Level
// from itself keeps its groups but gets new child links, as the level below it is new.
void Permutation::build_levels(int32_t from) {
    const int32_t n = int32_t(grouping.size());
    const bool shrunk = levels.size() == size_t(n) + 2;
    const int32_t m = shrunk ? n - 1 : n;
    const int32_t t = visible_tuples();
    sort_time = timer.elapsed();
    // A level taken over from the source that is the tuple level already has nothing below it to
    // link.
    if (!(from >= n && levels[size_t(from)].group_data->identity)) {
        if (from < 0) {
            // With no grouping and a single tuple, the tuple level is the
            // root already.
            if (levels.size() > 2) levels[0] = Dimension(*this, -1, 1, false, false);
            from = 0;
        }
        const int32_t size = int32_t(levels.size());
        // Runs upwards from the deepest group level, because the sentinel of a level needs the
        // size of the one below it.
        for (int32_t L = size - 3; L >= from; --L) {
            if (L > from)
                levels[size_t(L)] =
                    Dimension(*this, grouping[size_t(L - 1)], group_counts[size_t(L - 1)], false, false);
            Dimension::GroupData& data = *levels[size_t(L)].group_data;
            data.begin[0] = {1, 0};
            // The sentinel links one past the last child: size() counts the sentinel of the level
            // below, which equals its group count plus one. The children of group g are thus found
            // between headers g and g + 1, for the last group too.
            data.end[-1] = {levels[size_t(L + 1)].group_data->size(), t};
        }
        if (m >= 1) {
            // One pass over the tuples writes every header: where a pair
            // of tuples agrees on k leading dimensions, levels k .. m - 1
            // open a new group, the deepest first, so that each new header
            // points at the child opened in the same step.
            const std::vector<uint8_t>& splits = split_depths();
            std::vector<GroupHeader*> cursor(static_cast<size_t>(m));
            for (int32_t i = 0; i < m; ++i) cursor[size_t(i)] = levels[size_t(i + 1)].group_data->begin;
            // counter[i] is the index of the current group on level i + 1, and the last entry that
            // of the current tuple.
            std::vector<int32_t> counter(size_t(m) + 1, 0);
            // Headers above level from are shared with the source and already right, so the loop
            // stops there.
            const int32_t lowest = std::max(from - 1, 0);
            for (const uint8_t k : splits) {
                ++counter[size_t(m)];
                // The level below was advanced just before, so its counter names the child opened
                // in this step. With the three tuples above and one group level, the second pair
                // writes {3, 2}: the group of b starts at child 3, counted from one, and at tuple
                // 2.
                for (int32_t i = m - 1; i >= std::max<int32_t>(k, lowest); --i) {
                    *++cursor[size_t(i)] = {counter[size_t(i + 1)] + 1, counter[size_t(m)]};
                    ++counter[size_t(i)];
                }
            }
        }
    }
    splits_valid_ = false;
    // On a shortened array this entry is the tuple level, which now stands for the last grouping
    // dimension. The member tuple_level keeps its own number.
    if (n > 0) levels[size_t(n)].dim = grouping[size_t(n - 1)];
    timer.stop();
    dim_time = timer.elapsed() - sort_time;
}

void Permutation::reset_levels() {
    std::fill(group_counts.begin(), group_counts.end(), 0);
    // Back to the size used in the constructors; count_groups settles the final one.
    levels.assign(grouping.size() + 3, Dimension());
}

void Permutation::reset_facts() {
    // The tuple level's fact data may still be shared with the permutation
    // it came from: clearing it would drop that one's cache lines and give
    // it the wrong group count. Start from fresh fact data then.
    Dimension::FactData* old = tuple_level.fact_data.get();
    int32_t own = 1;
    // Counts the references held by this permutation itself. Any beyond those belong to another
    // one, and so does a second user of the shared lines.
    for (const Dimension& level : levels) own += level.fact_data.get() == old;
    if (old->refcount() > own || old->shared_lines.use_count() > 1) {
        vorn::PTDirectSmartPtr<Dimension::FactData> fresh(new Dimension::FactData(old->group_count));
        fresh->record_indexed = old->record_indexed;
        for (Dimension& level : levels)
            if (level.fact_data.get() == old) level.fact_data = fresh;
        tuple_level.fact_data = fresh;
    }
    const auto reset = [](Dimension& level) {
        level.fact_data->clear();
        // The count has to follow the headers, because lines attached from here on are sized for
        // the groups now visible.
        level.fact_data->group_count = uint32_t(level.group_data->group_count());
    };
    reset(tuple_level);
    for (Dimension& level : levels) reset(level);
    // Clearing has detached every fact, so the whole set is attached again.
    if (FactSet* set = facts())
        for (auto it = set->begin(); it != set->end(); ++it) attach_fact(*it);
}

// ---- Fact caches ---------------------------------------------------------

void Permutation::facts_changed(bool switched_on, FactSet::iterator first, FactSet::iterator last) {
    for (auto it = first; it != last; ++it) switched_on ? attach_fact(*it) : release_fact(*it);
}

void Permutation::attach_fact(int32_t fact) {
    const FactDescriptor* d = facts()->registry->descriptor(fact);
    if (!d) return;
    // One entry of levels shares its fact data with the tuple level; it finds the line in use in
    // the loop below and is skipped.
    attach_level_fact(tuple_level, *d);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) attach_level_fact(*level, *d);
}

void Permutation::attach_level_fact(Dimension& level, const FactDescriptor& d) {
    const int32_t slot = d.cache_line;
    Dimension::FactData& data = *level.fact_data;
    // Facts without a line are passed over, and so are lines already attached, which makes
    // attaching a fact twice harmless.
    if (slot < 0 || data.in_use(slot)) return;
    // A rank fact keeps ranks by its source's values, no values of its own:
    // its line is shared exactly when the source's line is (the ranks agree
    // wherever the values do).
    const FactDescriptor* basis = &d;
    while (basis->kind == 1)
        if (const FactDescriptor* s = facts()->registry->descriptor(basis->source); s && s != basis)
            basis = s;
        else
            break;
    double* external = nullptr;
    if (!(basis->flags & FactDescriptor::by_position) && data.record_indexed && basis->source >= 0 &&
        uint32_t(basis->source) < cube->fact_count())
        external = cube->fact_matrix.column(uint32_t(basis->source));
    const bool shared = external || uniform_aggregation(*basis);
    // A rank fact follows its source just in whether the line is shared. The source's column holds
    // values and not ranks, so it must not become the line of the rank fact.
    if (basis != &d) external = nullptr;
    data.attach_cache(slot, external, shared, external || (d.flags & FactDescriptor::cached));
}

// Tells whether a group's value is the same whatever order the dimensions are folded in, which is
// what allows permutations to share it. Mixed aggregators break this: for the rows {1,2} and
// {3,0}, adding along the rows and taking the maximum gives 3, while the maximum of each column
// added up gives 5.
bool Permutation::uniform_aggregation(const FactDescriptor& d) const {
    if (d.flags & FactDescriptor::by_position) return false;
    const uint8_t first = d.aggregator(0);
    // The last value of a group depends on the order of the groups below
    // it, which differs between permutations that share the group.
    if (first == fa_LAST) return false;
    for (uint32_t dim = 1; dim < cube->dimension_count(); ++dim)
        if (d.aggregator(int32_t(dim)) != first) return false;
    return true;
}

void Permutation::release_fact(int32_t fact) {
    const FactDescriptor* d = facts()->registry->descriptor(fact);
    // Several facts may use one cache line, so it is released once no fact of the set needs it any
    // more.
    if (d && d->cache_line >= 0 && !facts()->line_in_use(d->cache_line)) release_cache_slot(d->cache_line);
}

bool Permutation::release_cache_slot(int32_t slot) {
    // The tuple level gets a line before the other levels do, so if it has none there is nothing
    // to release.
    if (!tuple_level.fact_data->in_use(slot)) return false;
    tuple_level.fact_data->release_cache(slot);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        if (level->fact_data->in_use(slot)) level->fact_data->release_cache(slot);
    return true;
}

// Drops the values of the facts that have all bits of the mask set; a mask of 0 selects every fact
// with a line. All releases come before the first attach, because attaching skips a line that is
// still in use.
void Permutation::refresh_facts(uint32_t mask) {
    FactSet* set = facts();
    if (!set) return;
    for (auto it = set->begin(); it != set->end(); ++it) {
        const FactDescriptor* d = set->registry->descriptor(*it);
        if (d && (d->flags & mask) == mask && d->cache_line >= 0) release_cache_slot(d->cache_line);
    }
    for (auto it = set->begin(); it != set->end(); ++it) attach_fact(*it);
}

// ---- Filters -------------------------------------------------------------

void Permutation::check_dimension(int32_t dim) const {
    if (dim < 0 || uint32_t(dim) >= cube->dimension_count()) throw_dimension_number_out_of_range(dim);
}

// A set bit hides the tuples with that value. The list grows on demand, so a dimension without a
// filter gives an empty array.
vorn::bitarray Permutation::filter(int32_t dim) {
    check_dimension(dim);
    if (filters.size() <= size_t(dim)) filters.resize(size_t(dim) + 1);
    return filters[size_t(dim)];
}

bool Permutation::is_filtered(int32_t dim) {
    return any_set(filter(dim));
}

bool Permutation::has_filters() const {
    return std::any_of(filters.begin(), filters.end(), any_set);
}

// Replaces the filter of one dimension and returns how many tuples were hidden and how many came
// back. The change is split in two: values newly hidden, and values no longer hidden, the latter
// kept as the complement that restore_tuples tests against. With 5 values, going from {1,2} to
// {2,3} gives added {3} and kept {0,2,3,4}.
std::pair<int32_t, int32_t> Permutation::set_filter(int32_t dim, const vorn::bitarray& bits) {
    // Also checks the dimension number and makes room in the list, on which the plain indexing
    // below relies.
    const vorn::bitarray old = filter(dim);
    if (!bits.empty() && bits.size() != cube->value_counts[size_t(dim)])
        throw olap_error<std::invalid_argument>(
            0x10007, "Filter length is not equal to the number of unique values in the dimension");
    const vorn::bitarray added = and_not(bits, old);
    vorn::bitarray kept = and_not(old, bits);
    if (any_set(kept))
        kept.flip();
    else
        kept = vorn::bitarray();
    // A filter without set bits is stored as an empty array, so restore_tuples does not test it.
    filters[size_t(dim)] = any_set(bits) ? bits : vorn::bitarray();
    return apply_filter_change(dim, added, kept);
}

std::pair<int32_t, int32_t> Permutation::apply_filter_change(int32_t dim, const vorn::bitarray& added,
                                                             const vorn::bitarray& kept) {
    int32_t removed = 0, restored = 0;
    if (any_set(added) || !kept.empty()) {
        // Hiding gathers the removed tuples just before the sentinel and restoring gathers the
        // returning ones at the end of the storage. merge_visible expects both in these places and
        // needs the two counts.
        if (any_set(added)) removed = hide_tuples(dim, added);
        if (!kept.empty()) restored = restore_tuples(dim, kept);
        if (removed || restored) {
            // The tuples are no longer every tuple in sort order.
            keys_kept_ = false;
            tuple_keys_ = large_array<uint64_t>();
            merge_visible(removed, restored);
            // The tuples must be final before this point: the levels are counted and linked from
            // them, and the fact data is sized by the levels.
            reset_levels();
            count_groups(0);
            build_levels(-1);
            reset_facts();
        }
    }
    if (restored) {
        // A returning tuple may bring back values in any dimension, so all cached masks go.
        present_cache.clear();
    } else if (removed) {
        for (size_t d = 0; d < present_cache.size(); ++d) {
            if (d == size_t(dim)) {
                // Hiding values removes exactly these from the mask of the filtered dimension.
                // Other dimensions may have lost values along with the tuples, so their masks are
                // worked out again when asked for.
                if (!present_cache[d].empty()) present_cache[d] = and_not(present_cache[d], added);
            } else {
                present_cache[d] = vorn::bitarray();
            }
        }
    }
    return {removed, restored};
}

// Gives this permutation its own copy of the tuple headers before they are moved around, unless
// all references to them are its own. The entries of levels that point to the same headers follow
// to the copy, so they remain one object.
void Permutation::own_tuple_groups() {
    Dimension::GroupData* old = tuple_level.group_data.get();
    int32_t own = 1;
    for (const Dimension& level : levels) own += level.group_data.get() == old;
    if (old->refcount() <= own) return;
    vorn::PTDirectSmartPtr<Dimension::GroupData> copy(new Dimension::GroupData(*old, true));
    for (Dimension& level : levels)
        if (level.group_data.get() == old) level.group_data = copy;
    tuple_level.group_data = copy;
}

int32_t Permutation::hide_tuples(int32_t dim, const vorn::bitarray& added) {
    const int32_t* column = cube->index_matrix.column(uint32_t(dim));
    const auto remains = [&](const GroupHeader& h) { return !added.test(column[h.start]); };
    Dimension::GroupData* data = tuple_level.group_data.get();
    // Tested before the headers are copied, so a filter that hits no visible tuple costs no
    // storage. The last header is the sentinel and is left out.
    if (std::all_of(data->begin, data->end - 1, remains)) return 0;
    own_tuple_groups();
    // own_tuple_groups may have replaced the headers, so the pointer is fetched again.
    data = tuple_level.group_data.get();
    GroupHeader* last = data->end - 1;
    // The partition is stable, which leaves both halves in sort order. The end of the visible part
    // is not moved here; that is up to merge_visible.
    return int32_t(last - std::stable_partition(data->begin, last, remains));
}

int32_t Permutation::restore_tuples(int32_t dim, const vorn::bitarray& kept) {
    // A hidden tuple returns only if no filter hides it, so the filters of the other dimensions
    // are tested too. For the changed dimension the complement is enough: a hidden tuple whose
    // value was not released stays hidden.
    std::vector<std::pair<const int32_t*, const vorn::bitarray*>> masks;
    masks.emplace_back(cube->index_matrix.column(uint32_t(dim)), &kept);
    for (size_t d = 0; d < filters.size(); ++d)
        if (d != size_t(dim) && !filters[d].empty())
            masks.emplace_back(cube->index_matrix.column(uint32_t(d)), &filters[d]);
    const auto any_filtered = [&](const GroupHeader& h) {
        for (const auto& [column, bits] : masks)
            if (bits->test(column[h.start])) return true;
        return false;
    };
    Dimension::GroupData* data = tuple_level.group_data.get();
    if (std::all_of(data->end, data->storage_end(), any_filtered)) return 0;
    own_tuple_groups();
    data = tuple_level.group_data.get();
    return int32_t(data->storage_end() - std::stable_partition(data->end, data->storage_end(), any_filtered));
}

// Brings the storage from "remaining, removed, sentinel, hidden, returning" into the order
// "visible, sentinel, hidden". hidden_order records the grouping by which the hidden part is
// sorted, or is empty if it is not sorted.
void Permutation::merge_visible(int32_t removed, int32_t restored) {
    const bool sorted = hidden_order == grouping;
    // Holds on to the old headers, which are still read after the member has been given the new
    // ones.
    const vorn::PTDirectSmartPtr<Dimension::GroupData> keep = tuple_level.group_data;
    Dimension::GroupData& data = *keep;
    const int32_t view = data.size();
    const int32_t visible = view - 1 - removed;
    const int32_t hidden_before = int32_t(data.storage_end() - data.end) - restored;
    if (restored == 0 && (removed == 0 || !sorted)) {
        // In place: the removed tuples are the last ones before the
        // sentinel, which moves in front of them.
        GroupHeader* gap = data.begin + visible;
        // With no tuples hidden before, the removed ones move up by one and keep their order: a b
        // c d e S becomes a b c S d e. Otherwise order does not matter, and moving the first
        // removed tuple into the old sentinel's place is enough: a b c d e S f becomes a b c S e d
        // f.
        if (hidden_before == 0)
            std::copy_backward(gap, gap + removed, gap + removed + 1);
        else if (removed)
            data.begin[view - 1] = *gap;
        data.end -= removed;
    } else {
        vorn::PTDirectSmartPtr<Dimension::GroupData> fresh(new Dimension::GroupData(data, true));
        const GroupHeader* old = data.begin;
        GroupHeader* out = fresh->begin;
        const GroupHeader* gone = old + visible;
        const GroupHeader* hidden = old + view;
        const GroupHeader* back = data.storage_end() - restored;
        std::vector<GroupHeader> returning(back, back + restored);
        // Tuples from a sorted hidden part are in order already; others must be sorted before the
        // merge.
        if (!sorted) sort_range(returning.data(), returning.data() + restored, grouping);
        const record_less less(*cube, grouping);
        const auto order = [&less](const GroupHeader& a, const GroupHeader& b) {
            return less(a.start, b.start);
        };
        out = std::merge(old, gone, returning.begin(), returning.end(), out, order);
        // Leaves one place free between the visible and the hidden tuples; the sentinel itself is
        // written further down.
        GroupHeader* sentinel = out++;
        if (sorted)
            std::merge(hidden, back, gone, gone + removed, out, order);
        else
            std::copy(hidden, back, std::copy(gone, gone + removed, out));
        fresh->end = sentinel + 1;
        tuple_level.group_data = fresh;
        // Tuples have changed their positions, so values cached by position must no longer be
        // shared.
        tuple_level.detach(1);
        set_tuple_level(tuple_level);
    }
    Dimension::GroupData& result = *tuple_level.group_data;
    const int32_t t = result.group_count();
    result.end[-1] = {-(t + 1), t};
    const int32_t hidden_after = int32_t(result.storage_end() - result.end);
    // The hidden part is sorted if it was so before, or if it consists of nothing but the tuples
    // just removed, which left the visible part in order.
    if (!(sorted || (hidden_after > 0 && hidden_before == 0)))
        hidden_order.clear();
    else
        hidden_order = grouping;
}

vorn::bitarray Permutation::present_values(int32_t dim) {
    check_dimension(dim);
    const int32_t count = cube->value_counts[size_t(dim)];
    // Without filters every value counts as present, and no tuple has to be read.
    if (!has_filters()) return vorn::bitarray(count, true);
    vorn::bitarray present(count);
    uint32_t* words = present.mutable_data();
    const int32_t* column = cube->index_matrix.column(uint32_t(dim));
    const Dimension::GroupData& data = *tuple_level.group_data;
    for (const GroupHeader* h = data.begin; h != data.end - 1; ++h) {
        const int32_t v = column[h->start];
        // Value 37 is bit 5 of word 1.
        words[v >> 5] |= 1u << (v & 31);
    }
    return present;
}

vorn::bitarray Permutation::values_mask(int32_t dim, uint32_t mode) {
    check_dimension(dim);
    // The three bits select values that are present in visible tuples (1), values that are
    // filtered (2) and values that are neither (4).
    mode &= 7;
    // The remaining combinations are complements of simpler ones: 3 is everything but 4, 5
    // everything but 2, 6 everything but 1 and 7 everything. The recursive call gets 4, 2, 1 or 0
    // and so goes on to the switch.
    if (mode == 3 || mode >= 5) {
        vorn::bitarray result = values_mask(dim, 7 - mode);
        result.flip();
        return result;
    }
    const int32_t count = cube->value_counts[size_t(dim)];
    switch (mode) {
    case 1:
        if (present_cache.size() <= size_t(dim)) present_cache.resize(size_t(dim) + 1);
        // The cached mask stays valid until a filter change hides or restores tuples.
        if (present_cache[size_t(dim)].empty()) present_cache[size_t(dim)] = present_values(dim);
        return present_cache[size_t(dim)];
    case 2: {
        vorn::bitarray f = filter(dim);
        return f.empty() ? vorn::bitarray(count) : f;
    }
    case 4: {
        vorn::bitarray result = values_mask(dim, 1);
        result |= values_mask(dim, 2);
        result.flip();
        return result;
    }
    default:
        return vorn::bitarray(count);
    }
}

// ---- Coordinates ---------------------------------------------------------

int32_t Permutation::find_group(std::span<const int32_t> coordinates) const {
    if (coordinates.size() > grouping.size())
        throw olap_error<std::invalid_argument>(0x10006, "The coordinates tuple is too long");
    int32_t group = 0;
    for (size_t i = 0; i < coordinates.size(); ++i) {
        group = find_child_group(int32_t(i), group, coordinates[i]);
        // A failed search encodes the last coordinate, at whatever level it failed: a last
        // coordinate of 7 gives -8. No coordinates at all give group 0 of the root.
        if (group < 0) return -1 - coordinates.back();
    }
    return group;
}

// Binary search among the children of group g on level i for the value v of the next grouping
// dimension. It relies on the children being sorted by that value.
int32_t Permutation::find_child_group(int32_t i, int32_t g, int32_t v) const {
    const GroupHeader* headers = levels[size_t(i)].group_data->begin;
    // Negative links belong to the tuple level, whose children are records and not groups.
    if (headers[0].child < 0) return -1 - v;
    const Dimension::GroupData& below = *levels[size_t(i) + 1].group_data;
    const GroupHeader* tuples = tuple_level.group_data->begin;
    const int32_t* column = cube->index_matrix.column(uint32_t(grouping[size_t(i)]));
    const auto value = [&](int32_t child) {
        const int32_t start = below.begin[child].start;
        // On the tuple level start is a record number already; on a group level it is the index of
        // the group's first tuple, which leads to the record.
        return column[below.identity ? start : tuples[start].start];
    };
    // Links count from one, and the next header bounds the range. Links 3 and 6 mean the three
    // children 2, 3 and 4.
    int32_t first = headers[g].child - 1, count = headers[g + 1].child - 1 - first;
    while (count > 0) {
        const int32_t half = count / 2;
        if (value(first + half) < v) {
            first += half + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    // The search ends at the first child not below v, which may lie past the last child or hold a
    // larger value.
    return first < headers[g + 1].child - 1 && value(first) == v ? first : -1 - v;
}

DPoint Permutation::make_point(std::span<const int32_t> coordinates, bool by_dimension) const {
    if (!by_dimension) return DPoint(this, coordinates, find_group(coordinates));
    std::vector<int32_t> per_level;
    for (const int32_t d : grouping) {
        // A point fixes a leading part of the grouping, so the first dimension without a
        // coordinate ends it. With grouping {2,0}, the coordinates {4,-1,7} become {7,4}, while
        // {4,-1,-1} leave none and give the root.
        if (size_t(d) >= coordinates.size() || coordinates[size_t(d)] < 0) break;
        per_level.push_back(coordinates[size_t(d)]);
    }
    return DPoint(this, per_level, find_group(per_level));
}

void raise_not_in_permutation(int32_t dim) {
    throw_out_of_range(0x40005, "the dimension number '%d' is not a member of the permutation", dim);
}

} // namespace PXOLAP
