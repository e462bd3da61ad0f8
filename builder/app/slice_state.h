// The slice state of a template carried over to every generated cube: the
// values each slice's filter hides, the one value of each single-value
// dimension, and the active states of the slices and their grid and chart
// views. Values are recorded, and re-applied to a new cube, by value, since
// each generated cube has other values at other positions.
//
// Per generated cube, once it is active: ResetSliceFilters,
// RestoreFilteredOutValues, RestoreSingleValues, RestoreActiveStates.
//
// Recorded values a new cube lacks are skipped (filtered-out values) or
// replaced by the dimension's first value (single values). Failures of the
// filter operations pass to the caller.
#pragma once

#include <utility>
#include <vector>

#include "builder/app/view_controls.h"
#include "platform/variant/variant.h"

class TFaceForm;
namespace Quorvelcube {
class TQuorvelCube;
class TQuorvelSlice;
} // namespace Quorvelcube

// Per slice, in the order of the slice list: (dimension, value) pairs.
using TSliceValues = std::vector<std::vector<std::pair<int, vcl::Variant>>>;

// The slices of the cube (its child nodes that are slices), in order.
std::vector<Quorvelcube::TQuorvelSlice*> CubeSlices(Quorvelcube::TQuorvelCube* cube);

// The operations below on the given slices of the cube, which the recorded
// values pair with by position; the form's versions take every slice of
// the form's Cube and its records. Filtered-out values name the dimension
// by its index in the cube's Dims, single values by its index in the
// slice's Dims.

// Whether each slice is active, and each of its grid and chart views.
void SaveActiveStates(TFaceForm& form, const TViewControlLister& views);
// Activates every slice and records its filtered-out values.
void SaveFilteredOutValues(Quorvelcube::TQuorvelCube* cube,
                           const std::vector<Quorvelcube::TQuorvelSlice*>& slices, TSliceValues& values);
void SaveFilteredOutValues(TFaceForm& form);
// Activates every slice and records the visible value of each of its
// single-value dimensions that shows exactly one.
void SaveSingleValues(const std::vector<Quorvelcube::TQuorvelSlice*>& slices, TSliceValues& values);
void SaveSingleValues(TFaceForm& form);
// Every slice active with every value of every dimension admitted (and the
// single-value modes off).
void ResetSliceFilters(const std::vector<Quorvelcube::TQuorvelSlice*>& slices);
void ResetSliceFilters(TFaceForm& form);
bool HasSingleValueDims(Quorvelcube::TQuorvelSlice* slice);
void ResetDimFilters(Quorvelcube::TQuorvelSlice* slice);
void RestoreFilteredOutValues(Quorvelcube::TQuorvelCube* cube,
                              const std::vector<Quorvelcube::TQuorvelSlice*>& slices,
                              const TSliceValues& values);
void RestoreFilteredOutValues(TFaceForm& form);
// The recorded value, when the new cube has it, stays the one visible
// value (the mode is switched on before the value is admitted); after that
// no dimension of a non-empty cube is left without a visible value.
void RestoreSingleValues(const std::vector<Quorvelcube::TQuorvelSlice*>& slices, const TSliceValues& values);
void RestoreSingleValues(TFaceForm& form);
// Flags pair with the slice's grid and chart views in order, as they were
// recorded.
void RestoreActiveStates(TFaceForm& form, const TViewControlLister& views);
