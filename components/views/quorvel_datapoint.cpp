/*
 * Navigates a slice's aggregation tree and reads fact and dimension values at its nodes through
 * reference-counted handles. Most operations start at data(), which compares the change count
 * stored by bind with the slice's present one and raises when they differ. Navigation turns
 * offsets into a level and a group, builds a fresh object through make and hands it to wrap, which
 * takes the first reference. Levels count from -1 for the root, so the engine's level array is
 * indexed with level + 1.
 */
#include "components/views/quorvel_datapoint.h"

#include <cmath>
#include <limits>
#include <vector>

#include "components/cube/cube_dims.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/views/view_fields.h"
#include "engine/core/fact_descriptor.h"
#include "engine/core/fact_set.h"
#include "engine/core/facts_registry.h"
#include "engine/query/permutation.h"
#include "engine/query/slice.h"
#include "platform/core/exceptions.h"

namespace Quorvelcube {

using namespace Quorvelenums;

// Holds no data object, so IsActual is false and data() raises on it.
const TQuorvelDatapoint TQuorvelDatapoint::Null;

namespace {

using Datapoint = TQuorvelDatapoint::Datapoint;

const PXOLAP::Dimension* level_array(const PXOLAP::DPoint& p) {
    return &p.permutation->levels[size_t(p.level + 1)];
}

int32_t level_groups(const PXOLAP::DPoint& p, int32_t level) {
    return level < 0 ? 1 : p.permutation->levels[size_t(level + 1)].group_data->group_count();
}

int32_t level_count(const PXOLAP::DPoint& p) {
    return int32_t(p.permutation->grouping.size());
}

// A fresh object over (permutation, level, group) bound like its source.
Datapoint* make(const Datapoint* source, int32_t level, int32_t group, bool validate) {
    // The object starts with a count of zero, so the caller must pass it to wrap or delete it
    // itself.
    auto* d = new Datapoint;
    try {
        d->point = PXOLAP::DPoint(source->point.permutation, level, group);
        d->keep = source->keep;
        // Checked while the object is still owned here, so a point the engine rejects is deleted
        // and never reaches a handle.
        if (validate) EngineCall([&] { d->point.check(); });
        d->bind(source->slice);
    } catch (...) {
        delete d;
        throw;
    }
    return d;
}

} // namespace

void Datapoint::bind(TQuorvelSlice* owner) {
    slice = owner;
    TQuorvelSlice::SlicePtr* holder = owner ? owner->slice(false) : nullptr;
    slice_ref = holder;
    // The count is a snapshot: any later change of the engine slice makes IsActual false for this
    // object for good. An inactive owner leaves no holder, which also reads as not actual.
    generation = holder && holder->slice ? holder->slice->change_count : 0;
}

double EngineFactValue(const PXOLAP::DPoint& point, int32_t fact) {
    // Must come before the fact checks: a free point yields NaN even for a fact number that would
    // raise below.
    if (point.is_free()) return std::numeric_limits<double>::quiet_NaN();
    PXOLAP::FactSet* set = point.permutation->facts();
    // The range test guards the index into use_counters, so it has to stay in front of it. A fact
    // that is registered but has a zero counter raises too.
    if (fact < 0 || fact >= 255 || !set || set->use_counters[fact] == 0) PXOLAP::throw_no_fact_in_factset(fact);
    return set->registry->descriptor(fact)->value(point);
}

bool TQuorvelDatapoint::IsActual() const noexcept {
    if (!datapoint) return false;
    TQuorvelSlice::SlicePtr* holder = datapoint->slice_ref.get();
    return holder && holder->slice && holder->slice->change_count == datapoint->generation;
}

TQuorvelDatapoint::Datapoint* TQuorvelDatapoint::data() const {
    if (!IsActual()) throw EOutOfDateObject("the datapoint object is not actual");
    return datapoint;
}

void TQuorvelDatapoint::copy_data(Datapoint* data) noexcept {
    if (data == datapoint) return;
    // The new object gains its reference before the old one loses its own. The handle that brings
    // the old count from 1 to 0 deletes the object; passing null just releases.
    if (data) data->refs.fetch_add(1);
    if (datapoint && datapoint->refs.fetch_sub(1) == 1) delete datapoint;
    datapoint = data;
}

bool TQuorvelDatapoint::IsNone() const {
    return data()->point.group < 0;
}

TQuorvelDatapoint::Datapoint* TQuorvelDatapoint::ensure_valid_group() const {
    Datapoint* d = data();
    if (d->point.group < 0) throw EOLAPDataError(ERR_DPOINT_NONE);
    return d;
}

TDatapointCategory TQuorvelDatapoint::get_category() const {
    const PXOLAP::DPoint& p = data()->point;
    return EngineCall([&] {
        // Leaf is tested first, so a point that is both leaf and root reports dpcLeaf.
        if (p.is_leaf()) return dpcLeaf;
        if (p.level == -1) return dpcRoot;
        const PXOLAP::Slice* slice = p.permutation->slice;
        if (!slice) return dpcNode;
        const auto n = int32_t(slice->layout.size());
        const auto h = int32_t(slice->h_dims);
        // The product is zero when all dimensions lie on one axis; there is no second axis then,
        // so no point counts as top.
        if ((n - h) * h == 0) return dpcNode;
        // With 5 dimensions, 2 of them horizontal, c is 2 for a horizontal root axis and 3
        // otherwise. A point at level 1 fixes 2 dimensions and can be top in both cases; one at
        // level 2 fixes 3 and can be top only in the second.
        const int32_t c = slice->root_axis != PXOLAP::Slice::horizontal ? n - h : h;
        if (p.level + 1 <= c && p.grouping_depth() == p.level + 1) return dpcTop;
        return dpcNode;
    });
}

int32_t TQuorvelDatapoint::get_cardinality() const {
    return data()->point.level + 1;
}

TCalcResult TQuorvelDatapoint::get_value(const TViewFact* fact) const {
    if (!fact) NullArgument();
    const Datapoint* d = data();
    if (!fact->get_visible()) throw EOLAPStateError(ERR_V_FACT_INVISIBLE, {fact->FieldName()});
    const int32_t n = fact->no();
    TCalcResult result;
    result.value = EngineCall([&] { return EngineFactValue(d->point, n); });
    // NaN and infinities pass through unscaled, so the no-value marker reaches the caller as it
    // was.
    if (std::isfinite(result.value)) result.value *= fact->ScaleFactor();
    return result;
}

TSliceDim* TQuorvelDatapoint::get_dims(int32_t index) const {
    const Datapoint* d = data();
    // At the root the range is 0 to -1, so every index raises.
    CheckRange(index, 0, d->point.level, ERR_DPOINT_LVL_RANGE);
    // The permutation stores dimension numbers by level. The matching slice entry is found through
    // no(), which works only while the entries are bound to the cube's fields.
    const int32_t number = d->point.permutation->grouping[size_t(index)];
    TSliceDims* dims = d->slice->Dims();
    for (int i = dims->Count() - 1; i >= 0; --i)
        if (dims->Items(i)->no() == number) return dims->Items(i);
    throw vcl::EAssertionFailed("Cannot find a slice dimension at a valid datapoint level!");
}

void TQuorvelDatapoint::GetDimValue(int32_t index, vcl::Variant& value) const {
    GetDimValue(get_dims(index), value);
}

void TQuorvelDatapoint::GetDimValue(TSliceDim* dim, vcl::Variant& value) const {
    if (!dim) NullArgument();
    const Datapoint* d = data();
    const PXOLAP::DPoint& p = d->point;
    // Coordinates are collected by dimension number, with -1 left where the point fixes nothing.
    // That -1 goes on to the cube dimension's GetValue, as does the -1 used for an unbound entry.
    std::vector<int32_t> by_dimension(size_t(p.permutation->cube->dimension_count()), -1);
    EngineCall([&] { p.get_coordinates(by_dimension, true); });
    const int32_t number = dim->no();
    const int32_t index = number >= 0 && size_t(number) < by_dimension.size() ? by_dimension[size_t(number)] : -1;
    auto* cube_dim = dynamic_cast<TCubeDim*>(dim->get_parent_item());
    if (!cube_dim) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    cube_dim->GetValue(index, value);
}

vcl::Variant TQuorvelDatapoint::operator[](TSliceDim* dim) const {
    if (!dim) NullArgument();
    data();
    vcl::Variant value;
    GetDimValue(dim, value);
    return value;
}

vcl::Variant TQuorvelDatapoint::operator[](int32_t index) const {
    vcl::Variant value;
    GetDimValue(index, value);
    return value;
}

vcl::Variant TQuorvelDatapoint::operator[](const std::string& name) const {
    const Datapoint* d = data();
    vcl::Variant value;
    GetDimValue(d->slice->Dims()->Find(name, true), value);
    return value;
}

TQuorvelDatapoint TQuorvelDatapoint::get_root_point() const {
    // Starts from data() and not from ensure_valid_group(), so a None point can still reach the
    // root.
    return wrap(make(data(), -1, 0, true));
}

TQuorvelDatapoint TQuorvelDatapoint::get_parent_point(int32_t offset) const {
    const Datapoint* d = ensure_valid_group();
    CheckRange(offset, 0, d->point.level, ERR_DPOINT_LVLOFFS_RANGE);
    const int32_t group = EngineCall([&] { return d->point.parent_coordinate(offset); });
    // From level 2, offset 0 leads to level 1 and offset 2 to level -1, the root. The group comes
    // from the engine, so the new point is not checked again.
    return wrap(make(d, d->point.level - offset - 1, group, false));
}

int32_t TQuorvelDatapoint::get_child_count(int32_t offset) const {
    const Datapoint* d = ensure_valid_group();
    const PXOLAP::DPoint& p = d->point;
    // With 4 grouping levels, a point at level 0 accepts offsets 0 to 2, and offset 2 reaches
    // level 3, the deepest. At level 3 the range is empty and the call raises.
    CheckRange(offset, 0, level_count(p) - p.level - 2, ERR_DPOINT_LVLOFFS_RANGE);
    return EngineCall([&] {
        return PXOLAP::last_descendant_group(level_array(p), p.group, offset) -
               PXOLAP::first_descendant_group(level_array(p), p.group, offset);
    });
}

TQuorvelDatapoint::Datapoint* TQuorvelDatapoint::child(int32_t offset, int32_t index) const {
    const int32_t count = get_child_count(offset);
    CheckRange(index, 0, count - 1, ERR_DPOINT_NDX_RANGE);
    // The field can be read directly because get_child_count has already checked that the point is
    // actual and has a group.
    const Datapoint* d = datapoint;
    const PXOLAP::DPoint& p = d->point;
    const int32_t first = EngineCall([&] { return PXOLAP::first_descendant_group(level_array(p), p.group, offset); });
    return make(d, p.level + offset + 1, first + index, true);
}

TQuorvelDatapoint::Datapoint* TQuorvelDatapoint::at_offset(int32_t offset) const {
    Datapoint* d = ensure_valid_group();
    if (offset == 0) return d;
    const PXOLAP::DPoint& p = d->point;
    // Groups are numbered across the whole level, so the target may belong to another parent.
    const int32_t target = p.group + offset;
    CheckRange(target, 0, level_groups(p, p.level) - 1, ERR_DPOINT_NDX_RANGE);
    return make(d, p.level, target, true);
}

TQuorvelDatapoint TQuorvelDatapoint::get_leaf_point(int32_t index) const {
    const Datapoint* d = data();
    const int32_t levels = level_count(d->point);
    // On the deepest level the index is an offset from this point, so 0 gives the point itself.
    // From level 0 of 3 levels the child offset is 3 - 0 - 2 = 1, which lands on level 2.
    if (d->point.level + 1 == levels) return get_sibling(index);
    return get_child_point(levels - d->point.level - 2, index);
}

bool operator==(const TQuorvelDatapoint& a, const TQuorvelDatapoint& b) {
    if (&a == &b) return true;
    // Two separate empty or outdated handles are unequal, even if they share one data object.
    if (!a.IsActual() || !b.IsActual()) return false;
    const PXOLAP::DPoint& p = a.raw()->point;
    const PXOLAP::DPoint& q = b.raw()->point;
    if (p.group != q.group || p.level != q.level || p.permutation != q.permutation) return false;
    // A real group is identified by permutation, level and number; coordinates matter only for
    // None points.
    if (p.group >= 0) return true;
    if (p.coords.get() == q.coords.get()) return true;
    if (!p.coords || !q.coords) return false;
    const auto& x = *p.coords;
    const auto& y = *q.coords;
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != y[i]) return false;
    return true;
}

} // namespace Quorvelcube
