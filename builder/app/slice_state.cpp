#include "builder/app/slice_state.h"

#include "builder/app/face_form.h"
#include "components/cube/quorvel_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"

using namespace Quorvelcube;
using Quorvelenums::fs_FilteredOut;
using Quorvelenums::TFilterStates;

namespace {

std::vector<TQuorvelSlice*> slices_of(TFaceForm& form) {
    std::vector<TQuorvelSlice*> out;
    if (!form.Cube) return out;
    for (TNodeComponent* node : form.Cube->get_children())
        if (auto* slice = dynamic_cast<TQuorvelSlice*>(node)) out.push_back(slice);
    return out;
}

TCubeDim* cube_dim(TSliceDim* dim) {
    return dynamic_cast<TCubeDim*>(dim->get_parent_item());
}

} // namespace

void SaveActiveStates(TFaceForm& form, const TViewControlLister& views) {
    form.ActiveStates.clear();
    for (TQuorvelSlice* slice : slices_of(form)) {
        std::pair<bool, std::vector<bool>> entry{slice->get_active(), {}};
        if (views)
            for (const auto& control : views(slice)) entry.second.push_back(control->ViewActive());
        form.ActiveStates.push_back(std::move(entry));
    }
}

void SaveFilteredOutValues(TFaceForm& form) {
    form.FilteredOutValues.clear();
    for (TQuorvelSlice* slice : slices_of(form)) {
        slice->set_active(true);
        form.FilteredOutValues.emplace_back();
        TDimsFilter* filter = slice->GetDimensionsFilter();
        if (!filter->HasFilter()) continue;
        auto& entry = form.FilteredOutValues.back();
        for (int d = 0; d < slice->Dims()->Count(); ++d) {
            TCubeDim* dim = cube_dim(slice->Dims()->Items(d));
            if (!dim) continue;
            filter->FetchValues(
                dim,
                [&](TCubeDim* which, const vcl::Variant& value, Quorvelenums::TFilterState, bool&) {
                    entry.emplace_back(form.Cube->Dims()->IndexOf(which), value);
                },
                TFilterStates{fs_FilteredOut});
        }
    }
}

void SaveSingleValues(TFaceForm& form) {
    form.SingleValues.clear();
    for (TQuorvelSlice* slice : slices_of(form)) {
        slice->set_active(true);
        auto& entry = form.SingleValues.emplace_back();
        for (int d = 0; d < slice->Dims()->Count(); ++d) {
            TSliceDim* dim = slice->Dims()->Items(d);
            if (dim->DisallowMultipleValues() && dim->get_visible_count() == 1)
                entry.emplace_back(d, dim->get_visible_values(0));
        }
    }
}

bool HasSingleValueDims(TQuorvelSlice* slice) {
    for (int d = 0; d < slice->Dims()->Count(); ++d)
        if (slice->Dims()->Items(d)->DisallowMultipleValues()) return true;
    return false;
}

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

void ResetSliceFilters(TFaceForm& form) {
    for (TQuorvelSlice* slice : slices_of(form)) {
        slice->set_active(true);
        if (HasSingleValueDims(slice))
            ResetDimFilters(slice);
        else
            slice->GetDimensionsFilter()->Reset()->Apply();
    }
}

void RestoreFilteredOutValues(TFaceForm& form) {
    const std::vector<TQuorvelSlice*> slices = slices_of(form);
    for (size_t s = 0; s < slices.size() && s < form.FilteredOutValues.size(); ++s) {
        TQuorvelSlice* slice = slices[s];
        slice->set_active(true);
        const auto& entry = form.FilteredOutValues[s];
        if (entry.empty()) continue;
        TDimsFilter* filter = slice->GetDimensionsFilter();
        filter->BeginUpdate();
        try {
            for (const auto& [index, value] : entry) {
                if (index < 0 || index >= form.Cube->Dims()->Count()) continue;
                TCubeDim* dim = form.Cube->Dims()->Items(index);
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

void RestoreSingleValues(TFaceForm& form) {
    const std::vector<TQuorvelSlice*> slices = slices_of(form);
    for (size_t s = 0; s < slices.size() && s < form.SingleValues.size(); ++s) {
        TQuorvelSlice* slice = slices[s];
        slice->set_active(true);
        TDimsFilter* filter = slice->GetDimensionsFilter();
        for (const auto& [d, recorded] : form.SingleValues[s]) {
            if (d < 0 || d >= slice->Dims()->Count()) continue;
            TCubeDim* dim = cube_dim(slice->Dims()->Items(d));
            if (!dim || dim->get_values_count() == 0) continue;
            const vcl::Variant value = dim->GetValueNdx(recorded) < 0 ? dim->get_values(0) : recorded;
            // With the mode on, admitting a value makes it the only one.
            filter->DisallowMultipleValues(dim, true);
            filter->Apply();
            filter->FilterValue(dim, value, false);
            filter->Apply();
        }
    }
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

void RestoreActiveStates(TFaceForm& form, const TViewControlLister& views) {
    const std::vector<TQuorvelSlice*> slices = slices_of(form);
    for (size_t s = 0; s < slices.size() && s < form.ActiveStates.size(); ++s) {
        const auto& [active, flags] = form.ActiveStates[s];
        slices[s]->set_active(active);
        if (!views) continue;
        const auto controls = views(slices[s]);
        for (size_t j = 0; j < controls.size() && j < flags.size(); ++j) controls[j]->SetViewActive(flags[j]);
    }
}
