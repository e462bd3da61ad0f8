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

#include "builder/app/view_controls.h"

class TFaceForm;
namespace Quorvelcube {
class TQuorvelSlice;
} // namespace Quorvelcube

// Whether each slice is active, and each of its grid and chart views.
void SaveActiveStates(TFaceForm& form, const TViewControlLister& views);
// Activates every slice and records its filtered-out values.
void SaveFilteredOutValues(TFaceForm& form);
// Activates every slice and records the visible value of each of its
// single-value dimensions that shows exactly one.
void SaveSingleValues(TFaceForm& form);
// Every slice active with every value of every dimension admitted (and the
// single-value modes off).
void ResetSliceFilters(TFaceForm& form);
bool HasSingleValueDims(Quorvelcube::TQuorvelSlice* slice);
void ResetDimFilters(Quorvelcube::TQuorvelSlice* slice);
void RestoreFilteredOutValues(TFaceForm& form);
// The recorded value, when the new cube has it, stays the one visible
// value (the mode is switched on before the value is admitted); after that
// no dimension of a non-empty cube is left without a visible value.
void RestoreSingleValues(TFaceForm& form);
// Flags pair with the slice's grid and chart views in order, as they were
// recorded.
void RestoreActiveStates(TFaceForm& form, const TViewControlLister& views);
