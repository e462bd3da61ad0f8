// What the run needs of the grids and charts of a template: a view control
// is the client control of one view of a slice (a grid or a chart). The
// program reaches a view only through its control; the control creates its
// view on first need.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quorvelcube {
class TQuorvelSlice;
}

class TViewControl {
public:
    virtual ~TViewControl() = default;
    // True for a grid, false for a chart.
    virtual bool IsGrid() const = 0;
    // The view's active state; the view is created when the control has none.
    virtual bool ViewActive() = 0;
    virtual void SetViewActive(bool active) = 0;
    // A grid's title text, a chart's title lines as one text.
    virtual std::string Title() = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // Every fact of the view visible (grids).
    virtual void MakeViewFactsVisible() = 0;
};

// The grid and chart controls of the views under a slice, in child order;
// other children have none. The caller shares ownership of the adapters.
using TViewControlLister =
    std::function<std::vector<std::shared_ptr<TViewControl>>(Quorvelcube::TQuorvelSlice* slice)>;

// The grids and charts of a template: for each child view of the slice, the
// grid (TQuorvelGrid) or chart (TQuorvelChart) that owns it, in child order.
// A chart's title is left as it is: its text reads as "" and setting a text
// changes nothing (the run only saves and restores chart titles).
TViewControlLister TemplateViewControls();
