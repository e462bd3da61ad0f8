// The pivot grid's own filter bars: one TDimFilterItem per dimension of its
// view (the dimension's title box, with its arrow, its root and order
// buttons) and one TFactsListControl for the facts. They take their colours
// and fonts from the grid's element settings, hand mouse work to the grid
// (pivoting by drag, clicks on titles) and fill and apply their drop-down
// lists against the slice's dimension filter or the view's facts.
//
// The value map of a dimension item holds, for each row of its drop-down,
// the value's index among the cube dimension's values; it is filled as the
// values arrive, and applying walks every row, also those a search hides.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/grid/filter_bar.h"
#include "components/grid/quorvel_grid.h"
#include "platform/ui/richedit.h"

namespace Quorvelcube {

class TGridDim;
class TSliceDim;
class TViewFact;

// The grid's common filter bar: owned by the grid and parented to it. Mouse
// presses, moves and releases go to the grid first (its mouse_down,
// mouse_move, mouse_up), the class library's handling only when the grid
// does not take them; left, right and middle presses make the grid take the
// focus first; clicks become the grid's. A bar that clips to the grid paints
// only inside the grid's item region (message WM_GRID_ITEM_REGION).
class TFilterControl : public TFilterBar {
    VCL_CLASS(TFilterControl, TFilterBar)
public:
    // A null grid leaves the bar without owner and parent.
    explicit TFilterControl(TQuorvelGrid* grid);

    // The grid, while the bar's owner is also its parent.
    TQuorvelGrid* grid() const;
    // Whether the bar and its arrow paint only inside the grid's item region.
    virtual bool clips_to_grid() { return false; }
    // The grid's item region in the bar's client coordinates; false when the
    // parent does not tell it.
    bool item_region(vcl::TRect& region) const;

    TOpenFilterButton* create_open_filter_button() override;
    // The grid takes the focus.
    bool BeforeOpenFilter() override;
    // Then the grid takes the focus, unless the drop-down closed because the
    // focus left it.
    void FilterClosed(TDropDownFilterList* list) override;

    void Click() override;
    void DblClick() override;
    void WndProc(vcl::TMessage& message) override;

protected:
    TQuorvelGrid* grid_ = nullptr;
};

// The arrow of a grid bar: paints inside the grid's item region, swallows
// mouse moves outside it and hands a left press to its bar first (not while
// the bar's drop-down is open under the arrow).
class TDimOpenFilterButton : public TOpenFilterButton {
    VCL_CLASS(TDimOpenFilterButton, TOpenFilterButton)
public:
    explicit TDimOpenFilterButton(TFilterBar* bar) : TOpenFilterButton(bar) {}
    void WndProc(vcl::TMessage& message) override;
};

// The extra buttons of a dimension item: "Symbol" at size 8, the font
// height following the button's height (height - 4).
class TDimFilterBarButton : public TDimOpenFilterButton {
    VCL_CLASS(TDimFilterBarButton, TDimOpenFilterButton)
public:
    explicit TDimFilterBarButton(TFilterBar* bar);

protected:
    int32_t font_height_margin() const override { return 4; }
};

class TDimFilterItem;

// Makes the item's axis the slice's root axis; a radical sign, grey while
// the axis is not the root axis.
class TRootButton : public TDimFilterBarButton {
    VCL_CLASS(TRootButton, TDimFilterBarButton)
public:
    explicit TRootButton(TFilterBar* bar) : TDimFilterBarButton(bar) {}
    void action() override;
    void draw_content(vcl::TCanvas* canvas, const vcl::TRect& rect) override;
};

// Inverts the dimension's order; an up arrow while ascending, else down.
class TOrderButton : public TDimFilterBarButton {
    VCL_CLASS(TOrderButton, TDimFilterBarButton)
public:
    explicit TOrderButton(TFilterBar* bar);
    void action() override;
    void draw_content(vcl::TCanvas* canvas, const vcl::TRect& rect) override;
};

class TDimFilterItem : public TFilterControl, public TDimMenuTarget, public TGridDimItem {
    VCL_CLASS(TDimFilterItem, TFilterControl)
public:
    // Button flags.
    static constexpr uint8_t bfRoot = 1, bfOrder = 2;

    // On the grid of the dimension's view; its popup menu is the grid's
    // dimension menu.
    explicit TDimFilterItem(TGridDim* dim);
    ~TDimFilterItem() override;
    void BeforeDestruction() override;

    TGridDim* dim() const noexcept { return dim_; }
    TViewDim* menu_dimension() const override;
    // The slice dimension behind the item's dimension, or null.
    TSliceDim* slice_dim() const;

    // ---- what the grid's layout asks ----
    vcl::TControl* item_control() override { return this; }
    // The row-header column width the user fixed; -1 until one is set.
    int32_t fixed_width() const override { return width_; }
    void set_fixed_width(int32_t width) override { width_ = width; }
    // The title's width with its caption, and without it.
    int32_t preferred_width() override { return get_title_width(true); }
    int32_t minimum_width() override { return get_title_width(false); }
    void update_properties() override { UpdateProperties(); }
    void set_drag_mark(bool dragging) override { set_dragging(dragging); }

    uint8_t button_flags() const noexcept { return button_flags_; }
    TRootButton* root_button() const noexcept { return root_; }
    TOrderButton* order_button() const noexcept { return order_; }
    // For each row of the last filling, the value's index in the dimension.
    const std::vector<int32_t>& value_map() const noexcept { return map_; }

    // Root and order buttons by the dimension's place, then the bar's.
    void UpdateProperties() override;
    void update_size() override;
    void set_parent(vcl::TWinControl* parent) override;
    void remove_notification(vcl::TComponent* component) override;
    vcl::TRect get_text_rect() override;
    int32_t get_title_width(bool with_text) override;
    // With the search panel.
    void create_filter_list() override;
    // Dragging, active or inactive title style.
    void get_current_props(vcl::TColor& color, vcl::TFont* font) override;
    void get_filter_props(vcl::TColor& color, vcl::TFont* font) override;
    bool get_active() override;
    bool get_allow_filter() override;
    std::string get_text() override;
    // The view is active and the slice's filter filters the dimension
    // ("Field has no parent." without a slice dimension).
    bool get_filtered() override;
    bool clips_to_grid() override { return get_active(); }
    // The grid's OnBeforeOpenFilter may refuse.
    bool BeforeOpenFilter() override;
    // The dimension's values (hidden ones only with ShowHiddenValues), last
    // first when Descending; pending filter changes are dropped first.
    void FillFilter(TDropDownFilterList* list) override;
    // With 1 the checks become the dimension's filter, applied at once.
    void CloseFilter(TDropDownFilterList* list, int32_t result) override;

    // Pivoting and clicks, through the grid.
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    // The drag object the grid makes for this item.
    void DoStartDrag(vcl::TDragObject*& object);
    void DragOver(vcl::TObject* source, int x, int y, vcl::TDragState state, bool& accept) override;
    void DragDrop(vcl::TObject* source, int x, int y) override;
    // A press released without a real drag counts as a click.
    void DoEndDrag(vcl::TObject* target, int x, int y) override;
    void Click() override;
    void DblClick() override;

private:
    void update_buttons();

    TGridDim* dim_;
    int32_t width_ = -1;
    TRootButton* root_ = nullptr;
    TOrderButton* order_ = nullptr;
    uint8_t button_flags_ = 0;
    std::vector<int32_t> map_;
    bool clicked_ = false;
};

// The facts as one more bar: its drop-down lists the view's facts (checked
// when visible) and may reorder them.
class TFactsListControl : public TFilterControl {
    VCL_CLASS(TFactsListControl, TFilterControl)
public:
    // With the glyph "CFILTER_FACT_BMP" (none when it is missing).
    explicit TFactsListControl(TQuorvelGrid* grid);

    // The view's facts backed by a cube fact, only the active ones unless
    // FactsList.ListInactiveFacts.
    int32_t listable_count();
    bool order_changed() const noexcept { return order_changed_; }
    // The facts of the drop-down's rows (null for one destroyed since).
    std::vector<TViewFact*> listed_facts() const;

    bool BeforeOpenFilter() override;
    void get_current_props(vcl::TColor& color, vcl::TFont* font) override;
    void get_filter_props(vcl::TColor& color, vcl::TFont* font) override;
    bool get_allow_filter() override;
    std::string get_text() override;
    bool get_show_bitmap() override;
    bool get_allow_ch_order() override { return true; }
    bool get_filtered() override;
    void FillFilter(TDropDownFilterList* list) override;
    void MoveItem(TDropDownFilterList* list, int32_t from, int32_t to) override;
    // With 1, inside one update of the view's facts: each checked fact's cube
    // fact is activated (active view), visibility follows the checks and,
    // after a move, the order follows the rows.
    void CloseFilter(TDropDownFilterList* list, int32_t result) override;

private:
    std::vector<TWeakReference<TCubeField>> facts_;
    bool order_changed_ = false;
};

// The grid's hidden rich-edit control (TQuorvelGrid::richedit): when its
// window is made, word-wrap mode 0 and no undo.
class richedit_t : public vcl::TRichEdit {
    VCL_CLASS(richedit_t, vcl::TRichEdit)
public:
    using vcl::TRichEdit::TRichEdit;

protected:
    void CreateWnd() override;
};

// Where the rich-text loader is in the band text it streams: the lines, the
// current line with its line break and the position in it. The constructor
// sets it for line 0.
struct rich_text_reader_t {
    explicit rich_text_reader_t(const vcl::TStrings* lines = nullptr);
    void reset(const vcl::TStrings* lines);

    const vcl::TStrings* lines = nullptr;
    int32_t line = 0;
    int32_t last = -1;
    std::string current;
    size_t position = 0;
};

// Streams the band text into a rich-edit window: as rich text when its first
// line holds "rtf" from its third character ("{\rtf..."), else, after
// clearing the control and switching it to plain text, as plain text; lines
// end with CR LF (not the last), chunks hold at most the requested size less
// one. A list given replaces the reader's while the loader runs. 2 for rich
// text, 1 for plain text; a plain text the stream failed on raises
// vcl::Exception "Error rtf string loading.".
int load_rich_text(rich_text_reader_t& reader, vcl::HWND window, const vcl::TStrings* lines = nullptr);

} // namespace Quorvelcube
