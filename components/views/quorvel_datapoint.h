// Data points: one node of a slice's aggregation tree (the grand total, a
// subtotal that fixes some leading dimensions, or a detail cell), as a small
// value over a shared, counted object holding the engine point and its
// slice. A data point belongs to one state of its slice: once the slice is
// laid out anew, refiltered or deactivated, the point is no longer actual
// and every operation on it raises EOutOfDateObject "the datapoint object is
// not actual".
//
// A None point names a combination of values without records (no group);
// it is told by its coordinates alone.
//
// Main thread only; the reference count is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "components/foundation/quorvel_enums.h"
#include "components/foundation/weak_ref.h"
#include "components/formula/quorvel_calc.h"
#include "components/views/quorvel_slice.h"
#include "engine/core/dpoint.h"
#include "engine/query/slice.h"
#include "platform/variant/variant.h"

namespace Quorvelcube {

class TViewFact;

class TQuorvelDatapoint {
public:
    // The shared data object. Made only by the navigation below, by view
    // cells and by axis sections; bound to an active slice.
    struct Datapoint {
        std::atomic<int32_t> refs{0};
        TQuorvelSlice* slice = nullptr;
        TWeakReference<TQuorvelSlice::SlicePtr> slice_ref;
        int32_t generation = 0;
        PXOLAP::DPoint point;
        // Keeps a permutation made for one drill state alive with the point.
        PXOLAP::Slice::PermutationP keep;

        // The point is filled; the slice must be active.
        void bind(TQuorvelSlice* owner);
    };

    TQuorvelDatapoint() noexcept = default;
    TQuorvelDatapoint(const TQuorvelDatapoint& other) noexcept { copy_data(other.datapoint); }
    TQuorvelDatapoint& operator=(const TQuorvelDatapoint& other) noexcept {
        copy_data(other.datapoint);
        return *this;
    }
    ~TQuorvelDatapoint() { copy_data(nullptr); }
    // Takes a fresh data object (or null) into a new handle.
    static TQuorvelDatapoint wrap(Datapoint* data) noexcept {
        TQuorvelDatapoint p;
        p.copy_data(data);
        return p;
    }

    static const TQuorvelDatapoint Null;

    bool IsActual() const noexcept;
    bool IsNone() const;
    // The data object of an actual point; EOutOfDateObject otherwise.
    Datapoint* data() const;
    void copy_data(Datapoint* data) noexcept;
    // data(), then EOLAPDataError 71 for a None point.
    Datapoint* ensure_valid_group() const;

    Quorvelenums::TDatapointCategory get_category() const;
    int32_t get_cardinality() const;
    // The fact's value here, a finite value times its ScaleFactor; the
    // no-value marker (cscNoDataPoint) at a None point. 21 for null, 284
    // for a hidden fact.
    TCalcResult get_value(const TViewFact* fact) const;
    // The slice dimension of level index (73 outside 0..level).
    TSliceDim* get_dims(int32_t index) const;
    void GetDimValue(int32_t index, vcl::Variant& value) const;
    // The cube dimension's value at the point (its range error for a
    // dimension the point does not fix).
    void GetDimValue(TSliceDim* dim, vcl::Variant& value) const;
    vcl::Variant operator[](TSliceDim* dim) const;
    vcl::Variant operator[](int32_t index) const;
    // EOLAPFieldError 38 for a name no slice dimension has.
    vcl::Variant operator[](const std::string& name) const;

    TQuorvelDatapoint get_root_point() const;
    // The ancestor offset + 1 levels up (74 outside 0..level; 71 for None).
    TQuorvelDatapoint get_parent_point(int32_t offset) const;
    // Groups offset + 1 levels down (74 when there are none).
    int32_t get_child_count(int32_t offset) const;
    // A fresh object no handle holds yet (72 outside the children).
    Datapoint* child(int32_t offset, int32_t index) const;
    TQuorvelDatapoint get_child_point(int32_t offset, int32_t index) const { return wrap(child(offset, index)); }
    // The group offset places away on the same level, across parents (72);
    // offset 0 is this point's own object.
    Datapoint* at_offset(int32_t offset) const;
    TQuorvelDatapoint get_sibling(int32_t offset) const { return wrap(at_offset(offset)); }
    // The index-th point of the deepest level below (or of this level).
    TQuorvelDatapoint get_leaf_point(int32_t index) const;

    Datapoint* raw() const noexcept { return datapoint; }

private:
    Datapoint* datapoint = nullptr;
};

// Equal when the same handle, or both actual with the same permutation,
// level and group (None points: equal coordinates).
bool operator==(const TQuorvelDatapoint& a, const TQuorvelDatapoint& b);
inline bool operator!=(const TQuorvelDatapoint& a, const TQuorvelDatapoint& b) {
    return !(a == b);
}

// The engine's value of fact number at point: the no-value marker for a
// free point; 0x40004 when the fact is not in the point's fact set.
double EngineFactValue(const PXOLAP::DPoint& point, int32_t fact);

} // namespace Quorvelcube
