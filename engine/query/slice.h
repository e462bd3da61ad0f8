// A slice lays the facts of a cube out on two axes: some dimensions on the
// vertical axis, some on the horizontal one, and a root axis that says which
// axis is opened first. For every drill state (horizontal levels opened,
// vertical levels opened) it keeps a permutation whose groups at that depth
// are exactly the cells of the state; the values themselves are read at the
// groups of those permutations.
//
// Only m + 1 distinct permutations (the chain) serve all drill states: the
// dimensions of the main axis always lead, so drill states that differ only
// in the other axis share one permutation. The chain and the matrix over it
// are built on the first request after a relayout.
//
// A slice is a client of its fact set: facts switched on that need deeper
// grouping, or that depend on the root axis, regroup it. Its own clients
// (views) are told of every change. Held through PTDirectSmartPtr; runs on
// the caller's thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <utility>
#include <vector>

#include "common/bitarray.h"
#include "common/dlist.h"
#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "common/timers.h"
#include "engine/core/fact_set.h"
#include "engine/query/permutation.h"

namespace PXOLAP {

// The counted base of slices and views.
class Rectangular : public vorn::PRefCounted {
public:
    ~Rectangular() override = default;
};

class Slice : public Rectangular, public FactSetClient {
public:
    // Engine axis codes.
    static constexpr uint8_t horizontal = 0;
    static constexpr uint8_t vertical = 1;
    // Keep the current root axis.
    static constexpr uint8_t any_axis = 255;

    // Notification codes.
    static constexpr int32_t relayout_done = 0;
    static constexpr int32_t filter_changed = 1;
    static constexpr int32_t matrix_dropped = 2;

    // A listener of the slice (a view). Leaves the slice's ring when
    // destroyed.
    class Client : public vorn::PDList::Node {
    public:
        Client() noexcept = default;
        Client(const Client&) = delete;
        Client& operator=(const Client&) = delete;
        virtual void notify(Slice* slice, int32_t code) = 0;
        ~Client() override;
    };

    using PermutationP = vorn::PTDirectSmartPtr<Permutation>;

    // Joins the fact set, takes main_order (the layout when empty) and lays
    // the slice out (set_layout). Throws as set_layout, and whatever the
    // permutation constructors throw for the dimension lists.
    Slice(FactSet* facts, std::span<const int32_t> layout, uint32_t h_dims,
          std::span<const int32_t> main_order, uint8_t root_axis);
    ~Slice() override;
    Slice(const Slice&) = delete;
    Slice& operator=(const Slice&) = delete;

    // Lays the slice out anew: layout holds the vertical dimensions first,
    // then the h_dims horizontal ones; root_axis any_axis keeps the current
    // one. Returns whether anything changed. Throws 0x10005 "Empty
    // permutation specified for a slice" and 0x40009 "The number of
    // horizontal dimensions is out of range" before changing anything; when
    // a permutation cannot be built the previous layout stays.
    bool set_layout(std::span<const int32_t> layout, uint32_t h_dims, uint8_t root_axis);

    // The permutation of the drill state with h horizontal and v vertical
    // levels opened, building the matrix first when needed. Throws 0x40006
    // for a level outside 0..h_dims or 0..v_dims().
    Permutation* permutation(uint32_t h_level, uint32_t v_level);

    // Makes bits the filter of dimension dim in every permutation; true when
    // any tuple was hidden or brought back, and then the clients are told.
    bool set_filter(int32_t dim, const vorn::bitarray& bits);

    void facts_changed(bool switched_on, FactSet::iterator first, FactSet::iterator last) override;

    // The chain permutation whose grouping list shares the longest leading
    // part with `grouping` (the first on a tie, the first of all when none
    // shares anything).
    Permutation* closest_permutation(std::span<const int32_t> grouping) const;

    // Counts the change and tells every client, the newest first.
    void notify_clients(int32_t code);

    uint32_t v_dims() const noexcept { return uint32_t(layout.size()) - h_dims; }
    // The main permutation for the current root axis.
    const Permutation* main_permutation() const noexcept {
        return root_axis != horizontal ? v_first.get() : h_first.get();
    }

    vorn::PCPUTimer timer;
    // Processor seconds of the last relayout and the last matrix build.
    double layout_time = 0.0;
    double matrix_time = 0.0;
    HyperCube* cube = nullptr;
    std::vector<int32_t> main_order;
    // Dimensions on the axes: the vertical ones, then the horizontal ones.
    std::vector<int32_t> layout;
    uint32_t h_dims = 0;
    uint8_t root_axis = horizontal;
    // The axis whose dimensions lead every grouping of the matrix.
    uint8_t main_axis = horizontal;
    // Grouped by the layout in its own order, and by the horizontal
    // dimensions first; the same object when an axis is empty.
    PermutationP v_first;
    PermutationP h_first;
    // (h_dims + 1) x (v_dims() + 1) entries, row-major by horizontal level;
    // empty until first use.
    std::vector<PermutationP> matrix;
    uint32_t matrix_columns = 0;
    // The distinct permutations behind the matrix, by main-axis level.
    std::vector<PermutationP> chain;
    vorn::PDList clients;
    int32_t change_count = 0;
    // Facts in use whose values depend on how the levels above them are
    // grouped (no level-aggregated flag).
    int32_t root_dependent_facts = 0;

private:
    struct grouping_t {
        std::vector<int32_t> list;
        int32_t levels;
    };
    // The first `n` (plus the evaluation depth of the facts in use) entries
    // of g, followed by the dimensions of main_order that a last-value fact
    // needs to keep records in order.
    grouping_t grouping_for(std::span<const int32_t> g, int32_t n);
    // The grouping of chain entry k for main-axis level count m over `far`.
    grouping_t chain_grouping(const Permutation& far, int32_t k);
    PermutationP make_permutation(Permutation* base, std::span<const int32_t> g);
    void relayout(std::span<const int32_t> new_layout, uint32_t new_h_dims, uint8_t new_root);
    void reset_matrix();
    void seed_chain();
    void rebuild_matrix();
    void build_matrix();
    void restart_timer();
    double stop_timer();
};

using SliceP = vorn::PTDirectSmartPtr<Slice>;

// Debug dump: axis counts, tuple counts and times, then the statistics of
// the main permutation.
std::ostream& print_slice(std::ostream& out, const Slice& slice);
// "HOR", "VER", "ANY", or "BAD" for another code.
std::ostream& print_axis_kind(std::ostream& out, uint8_t code);

} // namespace PXOLAP
