// What the pivot grid asks of the filter-bar item that stands for one of
// its view's dimensions: the control (its place on the grid and whether it
// shows), the widths of its title, and the width the user fixed for the
// dimension's row-header column.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/ui/controls.h"

namespace Quorvelcube {

class TGridDimItem {
public:
    // The item as a child control of the grid.
    virtual vcl::TControl* item_control() = 0;
    // The row-header column width the user fixed; 0 or less: automatic.
    virtual int32_t fixed_width() const = 0;
    virtual void set_fixed_width(int32_t width) = 0;
    // The title's width with its caption, and without it.
    virtual int32_t preferred_width() = 0;
    virtual int32_t minimum_width() = 0;
    // Takes the caption and state of its dimension again.
    virtual void update_properties() = 0;
    // Shows the item as the one being dragged (the dragged-title look) or
    // not; the grid repaints the item after a change.
    virtual void set_drag_mark(bool /*dragging*/) {}

protected:
    ~TGridDimItem() = default;
};

} // namespace Quorvelcube
