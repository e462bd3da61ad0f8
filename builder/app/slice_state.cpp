/*
 * Records the filters and active flags of a cube's slices, clears the filters, and later puts back
 * what still applies. Each record is matched to its slice by position alone, so the slices must
 * come in the same order when saving and restoring. The functions that save, reset or restore
 * filters switch the slices they handle to active and leave them so; SaveActiveStates therefore
 * has to run before them and RestoreActiveStates after them. The TFaceForm overloads keep the
 * records in the form, the others in vectors the caller passes.
 */
#include "builder/app/slice_state.h"

#include "builder/app/face_form.h"
#include "components/cube/quorvel_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"

using namespace Quorvelcube;
using Quorvelenums::fs_FilteredOut;
using Quorvelenums::TFilterStates;

namespace {

TCubeDim* cube_dim(TSliceDim* dim) {
    return dynamic_cast<TCubeDim*>(dim->get_parent_item());
}

} // namespace

// Keeps the order of the cube's children, on which all records rely. A null cube gives no slices,
// so the form overloads then have nothing to loop over and do not touch the cube.
std::vector<TQuorvelSlice*> CubeSlices(TQuorvelCube* cube) {
    std::vector<TQuorvelSlice*> out;
    if (!cube) return out;
    for (TNodeComponent* node : cube->get_children())
        if (auto* slice = dynamic_cast<TQuorvelSlice*>(node)) out.push_back(slice);
    return out;
}

// Without a lister each slice gets an empty list of flags, and RestoreActiveStates then changes no
// controls for it.
void SaveActiveStates(TFaceForm& form, const TViewControlLister& views) {
    form.ActiveStates.clear();
    for (TQuorvelSlice* slice : CubeSlices(form.Cube)) {
        std::pair<bool, std::vector<bool>> entry{slice->get_active(), {}};
        if (views)
            for (const auto& control : views(slice)) entry.second.push_back(control->ViewActive());
        form.ActiveStates.push_back(std::move(entry));
    }
}

void SaveFilteredOutValues(TQuorvelCube* cube, const std::vector<TQuorvelSlice*>& slices,
                           TSliceValues& values) {
    values.clear();
    for (TQuorvelSlice* slice : slices) {
        slice->set_active(true);
        // Added before the filter is looked at, so a slice without one still has its empty entry.
        // Skipping it would shift the records of the slices after it.
        values.emplace_back();
        TDimsFilter* filter = slice->GetDimensionsFilter();
        if (!filter->HasFilter()) continue;
        auto& entry = values.back();
        for (int d = 0; d < slice->Dims()->Count(); ++d) {
            TCubeDim* dim = cube_dim(slice->Dims()->Items(d));
            if (!dim) continue;
            filter->FetchValues(
                dim,
                [&](TCubeDim* which, const vcl::Variant& value, Quorvelenums::TFilterState, bool&) {
                    // The number kept is the dimension's place in the cube, unlike
                    // SaveSingleValues, which keeps its place in the slice. The two kinds of
                    // record cannot stand in for each other.
                    entry.emplace_back(cube->Dims()->IndexOf(which), value);
                },
                TFilterStates{fs_FilteredOut});
        }
    }
}

void SaveFilteredOutValues(TFaceForm& form) {
    SaveFilteredOutValues(form.Cube, CubeSlices(form.Cube), form.FilteredOutValues);
}

void SaveSingleValues(const std::vector<TQuorvelSlice*>& slices, TSliceValues& values) {
    values.clear();
    for (TQuorvelSlice* slice : slices) {
        slice->set_active(true);
        auto& entry = values.emplace_back();
        for (int d = 0; d < slice->Dims()->Count(); ++d) {
            TSliceDim* dim = slice->Dims()->Items(d);
            // With none or several values visible there is no single choice to keep, and the
            // dimension gets no record.
            if (dim->DisallowMultipleValues() && dim->get_visible_count() == 1)
                entry.emplace_back(d, dim->get_visible_values(0));
        }
    }
}

void SaveSingleValues(TFaceForm& form) {
    SaveSingleValues(CubeSlices(form.Cube), form.SingleValues);
}

bool HasSingleValueDims(TQuorvelSlice* slice) {
    for (int d = 0; d < slice->Dims()->Count(); ++d)
        if (slice->Dims()->Items(d)->DisallowMultipleValues()) return true;
    return false;
}

// Goes dimension by dimension: those limited to one value have that mode switched off, the others
// admit everything. The mode comes back in RestoreSingleValues, for recorded dimensions, so the
// single values must be saved before this runs.
void ResetDimFilters(TQuorvelSlice* slice) {
    slice->set_active(true);
    TDimsFilter* filter = slice->GetDimensionsFilter();
    for (int d = 0; d < slice->Dims()->Count(); ++d) {
        TSliceDim* dim = slice->Dims()->Items(d);
        TCubeDim* cube = cube_dim(dim);
        if (!cube) continue;
        if (dim->DisallowMultipleValues())
            filter->DisallowMultipleValues(cube, false);
        else
            filter->Filter(cube, fo_AdmitAll);
        filter->Apply();
    }
}

void ResetSliceFilters(const std::vector<TQuorvelSlice*>& slices) {
    for (TQuorvelSlice* slice : slices) {
        slice->set_active(true);
        if (HasSingleValueDims(slice))
            ResetDimFilters(slice);
        else
            slice->GetDimensionsFilter()->Reset()->Apply();
    }
}

void ResetSliceFilters(TFaceForm& form) {
    ResetSliceFilters(CubeSlices(form.Cube));
}

// Slices without a record, or records without a slice, are passed over: with three slices and two
// records the third is left alone.
void RestoreFilteredOutValues(TQuorvelCube* cube, const std::vector<TQuorvelSlice*>& slices,
                              const TSliceValues& values) {
    for (size_t s = 0; s < slices.size() && s < values.size(); ++s) {
        TQuorvelSlice* slice = slices[s];
        slice->set_active(true);
        const auto& entry = values[s];
        if (entry.empty()) continue;
        TDimsFilter* filter = slice->GetDimensionsFilter();
        // The update is closed on both ways out, so an exception does not leave the filter stuck
        // in it.
        filter->BeginUpdate();
        try {
            for (const auto& [index, value] : entry) {
                if (index < 0 || index >= cube->Dims()->Count()) continue;
                TCubeDim* dim = cube->Dims()->Items(index);
                // The record names a dimension of the cube, which may stand elsewhere in the slice
                // or not be in it, so it is looked up by field name. Dimensions limited to one
                // value are left to RestoreSingleValues, and values the cube no longer has are
                // dropped.
                TSliceDim* sliceDim = slice->Dims()->Find(dim->FieldName());
                if (!sliceDim || sliceDim->DisallowMultipleValues() || dim->GetValueNdx(value) < 0) continue;
                filter->FilterValue(dim, value, true);
                filter->Apply();
            }
        } catch (...) {
            filter->EndUpdate();
            throw;
        }
        filter->EndUpdate();
    }
}

void RestoreFilteredOutValues(TFaceForm& form) {
    RestoreFilteredOutValues(form.Cube, CubeSlices(form.Cube), form.FilteredOutValues);
}

// Two passes: the first puts the recorded choices back, the second sees to dimensions that still
// show nothing.
void RestoreSingleValues(const std::vector<TQuorvelSlice*>& slices, const TSliceValues& values) {
    for (size_t s = 0; s < slices.size() && s < values.size(); ++s) {
        TQuorvelSlice* slice = slices[s];
        slice->set_active(true);
        TDimsFilter* filter = slice->GetDimensionsFilter();
        for (const auto& [d, recorded] : values[s]) {
            if (d < 0 || d >= slice->Dims()->Count()) continue;
            TCubeDim* dim = cube_dim(slice->Dims()->Items(d));
            if (!dim || dim->get_values_count() == 0) continue;
            // A recorded value that is gone from the dimension gives way to the first one there;
            // the count was checked above, so there is one.
            const vcl::Variant value = dim->GetValueNdx(recorded) < 0 ? dim->get_values(0) : recorded;
            // With the mode on, admitting a value makes it the only one.
            filter->DisallowMultipleValues(dim, true);
            filter->Apply();
            filter->FilterValue(dim, value, false);
            filter->Apply();
        }
    }
    // Covers all slices, also those without a record, and dimensions of either mode. One that has
    // values but none visible gets its first value admitted, so that the slice has something to
    // show.
    for (TQuorvelSlice* slice : slices) {
        slice->set_active(true);
        TDimsFilter* filter = slice->GetDimensionsFilter();
        for (int d = 0; d < slice->Dims()->Count(); ++d) {
            TSliceDim* sliceDim = slice->Dims()->Items(d);
            TCubeDim* dim = cube_dim(sliceDim);
            if (!dim || dim->get_values_count() == 0 || sliceDim->get_visible_count() > 0) continue;
            filter->FilterValue(dim, dim->get_values(0), false);
            filter->Apply();
        }
    }
}

void RestoreSingleValues(TFaceForm& form) {
    RestoreSingleValues(CubeSlices(form.Cube), form.SingleValues);
}

// Belongs last, as the other restore functions set slices active. Flags go to controls by
// position, and surplus controls or flags are ignored.
void RestoreActiveStates(TFaceForm& form, const TViewControlLister& views) {
    const std::vector<TQuorvelSlice*> slices = CubeSlices(form.Cube);
    for (size_t s = 0; s < slices.size() && s < form.ActiveStates.size(); ++s) {
        const auto& [active, flags] = form.ActiveStates[s];
        slices[s]->set_active(active);
        if (!views) continue;
        const auto controls = views(slices[s]);
        for (size_t j = 0; j < controls.size() && j < flags.size(); ++j) controls[j]->SetViewActive(flags[j]);
    }
}
