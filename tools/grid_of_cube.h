// The grid the grid tools show of a loaded cube: the cube's first grid
// view, or a new grid over its first slice showing every fact.
#pragma once

#include "components/cube/quorvel_cube.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_slice.h"
#include "components/views/view_fields.h"

struct TGridOfCube {
    Quorvelcube::TQuorvelGrid* grid = nullptr;
    // The grid was made for the slice (owned by the given owner).
    bool made = false;
};

// A slice without dimensions cannot be active, so no grid shows it:
// EOLAPStateError 254 naming the slice, before anything is shown.
inline void CheckSliceShown(Quorvelcube::TQuorvelSlice* slice) {
    using namespace Quorvelcube;
    if (slice->Dims()->Count() > 0) return;
    throw EOLAPStateError(ERR_S_NO_DIMS, "The slice '%s' cannot be shown: %s",
                          {slice->Name(), OLAPException::GetMessageFormat(ERR_S_NO_DIMS)});
}

// Null grid when the cube has no slice; EOLAPStateError 254 when the slice
// the grid would show has no dimensions.
inline TGridOfCube GridOfCube(Quorvelcube::TQuorvelCube* cube, vcl::TComponent* owner) {
    using namespace Quorvelcube;
    TQuorvelSlice* first = nullptr;
    for (TNodeComponent* node : cube->get_children()) {
        auto* slice = dynamic_cast<TQuorvelSlice*>(node);
        if (!slice) continue;
        if (!first) first = slice;
        for (TNodeComponent* child : slice->get_children())
            if (auto* view = dynamic_cast<TGridView*>(child))
                if (TQuorvelGrid* grid = view->grid()) {
                    CheckSliceShown(slice);
                    return {grid, false};
                }
    }
    if (!first) return {};
    CheckSliceShown(first);
    auto* grid = vcl::Create<TQuorvelGrid>(owner);
    grid->get_view()->set_slice(first);
    CreateFactsFromCube(grid->get_view(), 0, true);
    return {grid, true};
}
