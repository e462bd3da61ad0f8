// The data area of a pivot grid and the small controls around it.
//
// TOLAPDataGrid is a child grid control that owns scrolling, the current
// cell, keyboard navigation and the mouse over the data cells, while the
// pivot grid measures its columns and draws every cell from its cell cache.
// It has no fixed cells, no border and no scroll bars of its own; the pivot
// grid places it on its data area, keeps its counts and first cells in step
// with its axes, and shows two TPXScrollBar controls for it.
//
// Scroll positions are 32-bit everywhere: a thumb position is read from the
// bar, never from a 16-bit message word.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/ui/controls.h"
#include "platform/ui/forms.h"
#include "platform/ui/grids.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube {

class TQuorvelGrid;

class TOLAPDataGrid : public vcl::TCCustomGrid {
    VCL_CLASS(TOLAPDataGrid, vcl::TCCustomGrid)
public:
    // Owned and parented by the pivot grid.
    explicit TOLAPDataGrid(TQuorvelGrid* grid);

    TQuorvelGrid* grid() const noexcept { return grid_; }

    // The window receives the focus directly when there is no form to
    // route it.
    void SetFocus() override;
    // Repaints now, or once the outermost update bracket closes.
    void Update() override;
    void BeginUpdate() noexcept { ++update_count_; }
    void EndUpdate();
    int32_t update_count() const noexcept { return update_count_; }

    // A scroll of one of the pivot grid's bars: axis 0 (vertical) or 1
    // (horizontal), else EOLAPValueError 26. Page codes move by the bar's
    // page; the first visible cell becomes position, limited to (bar
    // maximum - page + 1). position is set to where the axis ended up.
    void ScrollBarEvent(int32_t axis, vcl::TScrollCode code, int32_t& position);
    // Sets both bars from the counts and the visible counts, positioned at
    // the first visible cells (both empty while the data grid is hidden).
    void UpdateScrollBars();
    // Pulls the first visible column and row back so that no empty space
    // shows after the last ones.
    void FitTopLeft();

    void WndProc(vcl::TMessage& message) override;
    void Dispatch(vcl::TMessage& message) override;
    vcl::TPopupMenu* GetPopupMenu() override;
    void DoContextPopup(vcl::TPoint mousePos, bool& handled) override;
    void Click() override;
    void DblClick() override;
    void KeyDown(uint16_t& key, vcl::TShiftState shift) override;
    void KeyUp(uint16_t& key, vcl::TShiftState shift) override;
    void KeyPress(char& key) override;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    // A dimension dragged here goes to the pivot grid (a drop on the cells
    // counts as one on the grid while no dimension lies on the rows).
    void DragOver(vcl::TObject* source, int x, int y, vcl::TDragState state, bool& accept) override;
    void DragDrop(vcl::TObject* source, int x, int y) override;

protected:
    // The pivot grid's column width.
    int32_t GetColWidths(int col) const override;
    void DrawCell(int32_t col, int32_t row, const vcl::TRect& rect, vcl::TGridDrawState state) override;
    // False while the view is inactive; otherwise the pivot grid's
    // OnFactCellEnter hears of the cell.
    bool SelectCell(int32_t col, int32_t row) override;
    void TopLeftChanged() override;
    void SizeChanged(int32_t oldColCount, int32_t oldRowCount) override;
    // The bars follow as soon as the window exists.
    void CreateWnd() override;

private:
    void wheel(vcl::TMessage& message);
    void cn_keydown(vcl::TMessage& message);

    TQuorvelGrid* grid_;
    int32_t update_count_ = 0;
    bool update_pending_ = false;
    vcl::TPoint last_mouse_{-1, -1};
};

// One of the pivot grid's two scroll bars: no tab stop, no redraw of the
// whole bar on resizing; a thumb position is taken from the bar's 32-bit
// tracking position.
class TPXScrollBar : public vcl::TScrollBar {
    VCL_CLASS(TPXScrollBar, vcl::TScrollBar)
public:
    explicit TPXScrollBar(vcl::TComponent* owner = nullptr) : vcl::TScrollBar(owner) {}
    void Dispatch(vcl::TMessage& message) override;

protected:
    void CreateParams(vcl::TCreateParams& params) override;
};

// The up-down control that scrolls the dimension items of the outside bar
// or of the column titles; made hidden, 0 to 127.
class dim_scroller_t : public vcl::TUpDown {
    VCL_CLASS(dim_scroller_t, vcl::TUpDown)
public:
    explicit dim_scroller_t(vcl::TComponent* owner = nullptr);
    void Dispatch(vcl::TMessage& message) override;
};

// A dimension item being dragged. The pivot grid clears its control when
// the item goes, so a drag that outlives its item ends quietly.
class TQuorvelDragObject : public vcl::TDragControlObject {
    VCL_CLASS(TQuorvelDragObject, vcl::TDragControlObject)
public:
    using vcl::TDragControlObject::TDragControlObject;
    void Finished(vcl::TObject* target, int x, int y, bool accepted) override;
    void EndDrag(vcl::TObject* target, int x, int y) override;
};

// A scroll box that does not scroll a child receiving the focus into view.
class TQuorvelScrollBox : public vcl::TScrollBox {
    VCL_CLASS(TQuorvelScrollBox, vcl::TScrollBox)
public:
    explicit TQuorvelScrollBox(vcl::TComponent* owner = nullptr) : vcl::TScrollBox(owner) {}
    void AutoScrollInView(vcl::TControl*) override {}
};

// Whether a key press belongs to a menu or the application rather than the
// control: a shortcut of a popup menu of the control or a parent, of a
// parent form, or one the application claims.
bool IsControlMenuKey(vcl::TControl* control, vcl::TMessage& keyMessage);

// Restricts drawing on dc to rect (screen coordinates) within control's
// client area, by excluding the bands around it.
void ClipToScreenRect(vcl::HDC dc, vcl::TControl* control, const vcl::TRect& rect);

} // namespace Quorvelcube
