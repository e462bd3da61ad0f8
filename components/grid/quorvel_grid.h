// The pivot grid as a component: the view it owns, its element settings and
// stored properties (with the names older streams used), its update
// bracket and the dispatch of the changes its view, the built-in styles and
// its settings report. Everything that needs a window (appearance, layout,
// widths, painting) is skipped while the control has no window handle, as a
// batch run's grids never have one.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/foundation/notify_chain.h"
#include "components/foundation/quorvel_enums.h"
#include "components/foundation/quorvel_utils.h"
#include "components/foundation/wref_control.h"
#include "components/grid/grid_axis.h"
#include "components/grid/grid_dim_item.h"
#include "components/grid/grid_settings.h"
#include "components/grid/grid_view.h"
#include "components/views/quorvel_slice.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/menus.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube {

// Change flags the grid reacts to.
inline constexpr uint32_t gfAll = 0x0FFFFFFF;
inline constexpr uint32_t gfLoaded = 0x20000;

// What a filter-bar item asks its grid: the clipping of its painting
// (wParam the device context, lParam the item), and the grid's item region
// (lParam a TRect to fill in screen coordinates; non-zero when filled).
inline constexpr uint32_t WM_GRID_ITEM_CLIP = 0x0400 + 1234;
inline constexpr uint32_t WM_GRID_ITEM_REGION = 0x0400 + 1235;

// What a grid's dimension menu is opened on: the component that stands for
// one view dimension (the filter-bar item of a dimension).
class TDimMenuTarget {
public:
    virtual TViewDim* menu_dimension() const = 0;

protected:
    ~TDimMenuTarget() = default;
};

class TOLAPDataGrid;
class TPXScrollBar;
class TGridDrawCellsCache;
class TGridCell;
class TQuorvelDragObject;
class TSearchDimOptions;
class TfrmGridSearchDimValue;
class dim_scroller_t;

using TGridCellEvent = vcl::TEvent<void(vcl::TObject* sender, const TGridCell& cell)>;
class TDimFilterItem;
class TFactsListControl;
class richedit_t;

using TBeforeOpenFilterEvent = vcl::TEvent<void(vcl::TObject* Sender, TViewDim* dim, bool& allowOpen)>;
using TBeforeOpenFactsEvent = vcl::TEvent<void(vcl::TObject* Sender, bool& allowOpen)>;
// A dimension about to move (axis as shown on the screen); clearing allow
// keeps it where it is.
using TMoveDimensionEvent = vcl::TEvent<void(vcl::TObject* sender, TViewDim* dim,
                                             Quorvelenums::TDimAxis newAxis, int32_t newPos, bool& allow)>;
using TDimEvent = vcl::TEvent<void(vcl::TObject* sender, TViewDim* dim)>;
using TDimValueEvent =
    vcl::TEvent<void(vcl::TObject* sender, const TViewAxisSection& section, int32_t level)>;
using TFactHeadingEvent = vcl::TEvent<void(vcl::TObject* sender, TGridFact* fact, int32_t col)>;
using TBeforeOpenSearchEvent = vcl::TEvent<void(vcl::TObject* sender, TViewDim* dim, bool& allowOpen)>;

class TQuorvelOLAPReporter;
enum TOLAPReportType : uint8_t;

class TQuorvelGrid : public TWRefControl {
    VCL_CLASS(TQuorvelGrid, TWRefControl)
public:
    static constexpr int ElementCount = 10;

    explicit TQuorvelGrid(vcl::TComponent* owner = nullptr);
    ~TQuorvelGrid() override;
    // No refresh during teardown; the view goes first, then the own chain
    // sends its destruction notice.
    void BeforeDestruction() override;

    // ---- view ----
    // A new view owned by the grid; not stored (get_view stores one when the
    // grid has none).
    TGridView* CreateView();
    TGridView* get_view();
    // Only null: destroys the view, which the next access makes anew, and
    // runs on_change(grid, 0x0FFFFFFF). Any other value: EOLAPValueError 294.
    void set_view(TGridView* view);
    bool get_active() { return get_view()->get_active(); }
    void set_active(bool value) { get_view()->set_active(value); }
    // Called by the view being destroyed.
    void view_destroyed(TGridView* view);

    // ---- element settings ----
    // 0-3 the element styles (made on first request), 4 DimFilter, 5
    // FactsHeading, 6 FactsList, 7 TitleSettings, 8 Header, 9 Footer; else
    // EOLAPValueError 22.
    TGridElementStyle* get_element(int index);
    TTitleSettings* TitleSettings() const noexcept { return title_.get(); }
    TDimFilterSettings* DimFilter() const noexcept { return dim_filter_.get(); }
    TFactsHeadingSettings* FactsHeading() const noexcept { return facts_heading_.get(); }
    TFactsListSettings* FactsList() const noexcept { return facts_list_.get(); }
    THeaderSettings* Header() const noexcept { return header_.get(); }
    TFooterSettings* Footer() const noexcept { return footer_.get(); }
    // The window of the hidden rich-edit control through which header and
    // footer measure and draw their text, made on first call; 0 while the
    // grid has no window.
    vcl::HWND richedit();
    // Ignored unless the sender is an element style: repaints and passes
    // the flags on (element 3 always as 0x200).
    void element_changed(TGridElementStyle* sender, uint32_t flags);
    // Nothing while the grid, its view or the view's slice loads; otherwise
    // on_change(grid, flags), all flags at design time.
    void visual_settings_changed(uint32_t flags);

    // ---- simple properties ----
    Quorvelenums::TCBorderStyle BorderStyle() const noexcept { return border_style_; }
    void set_border_style(Quorvelenums::TCBorderStyle value);
    bool AllowDimOutside() const noexcept { return allow_dim_outside_; }
    void set_allow_dim_outside(bool value);
    bool AllowExpand() const noexcept { return allow_expand_; }
    void set_allow_expand(bool value) noexcept { allow_expand_ = value; }
    bool AllowPivot() const noexcept { return allow_pivot_; }
    void set_allow_pivot(bool value);
    const std::string& TotalsString() const noexcept { return totals_string_; }
    // Stores the text; unless loading, forgets the shown text and repaints.
    void set_totals_string(const std::string& value);
    // The text of total rows and columns: TotalsString, or while that is
    // empty the catalogue's "Totals" in the message language of the time it
    // was first asked for; kept until TotalsString is written.
    const std::string& GetTotalsString();
    vcl::TColor OutsideBarBkColor() const noexcept { return outside_bar_bk_color_; }
    void set_outside_bar_bk_color(vcl::TColor value);
    vcl::TColor UnusedDataAreaColor() const noexcept { return unused_data_area_color_; }
    void set_unused_data_area_color(vcl::TColor value);
    // The user-guide address is not part of this build.
    std::string get_info_url() const { return {}; }
    int32_t default_col_width() const noexcept { return default_col_width_; }

    // ---- state ----
    // Copies a stored state set into the grid's own state (null: ignored).
    static void set_grid_object_state(TQuorvelGrid* grid, vcl::TComponentState state);
    vcl::TComponentState object_state() const noexcept { return own_state_; }
    // The own or the class-library loading flag, or a loading owner.
    bool is_loading() const;
    // A window, nothing loading, a view whose slice finished loading.
    bool is_ready();

    // ---- update bracket ----
    void begin_update() noexcept { ++update_count_; }
    // At zero: the pending changes through on_change, else the pending
    // layout through LayoutChanged.
    void end_update();
    int32_t update_count() const noexcept { return update_count_; }
    uint32_t pending_changes() const noexcept { return pending_change_; }
    uint32_t pending_layout() const noexcept { return pending_layout_; }

    // ---- change dispatch ----
    virtual void on_change(vcl::TObject* sender, uint32_t flags);
    void do_on_loaded();
    void Loaded() override;
    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    // The grid's clients listen here.
    notify_chain_t& chain() noexcept { return chain_; }

    // ---- refreshes (window work) ----
    virtual void UpdateAppearance();
    virtual void UpdateFieldAppearance();
    // While an update is open the flags wait; otherwise they are joined
    // with the waiting ones and handed to do_layout.
    void LayoutChanged(uint32_t flags);
    // The layout pass, then a repaint.
    virtual void do_layout(uint32_t flags);
    // The filter-bar items take their dimensions' captions; while the view
    // is active, items off the row axis are at least their preferred width.
    virtual void update_dim_caption();
    // The row-header widths and the fact widths measured anew (nothing
    // inside an update or without a window).
    virtual void update_field_widths();
    // Every dimension item and the facts-list control take their
    // properties anew.
    virtual void UpdateDimProp();
    // The cell cache dropped and filled anew; only dropped.
    virtual void rebuild_cells_cache();
    virtual void clear_cells_cache();

    // ---- keys ----
    // KeyDownHandler, then the control's key handling.
    void KeyDown(uint16_t& key, vcl::TShiftState shift) override;
    // Alt + left Windows key + F12 on an active view: the statistics form;
    // otherwise Esc cancels a column resize. A key of another sender (the
    // data-cell grid) also reaches the grid's OnKeyDown, with the grid as
    // sender.
    void KeyDownHandler(vcl::TObject* sender, uint16_t& key, vcl::TShiftState shift);
    // The statistics form for this grid (statistic_form.h), shown modally.
    virtual void ShowStatistic();
    // Ends a column resize without changing anything; false when none runs.
    virtual bool cancel_sizing();

    // ---- dimension menu ----
    // Adds the eleven entries (captions from the catalogue, message ids as
    // tags, separators with tag 0) and hooks the popup event.
    void InitDimPopup(vcl::TPopupMenu* menu);
    vcl::TPopupMenu* DimPopup() const noexcept { return popup_.get(); }
    // Entry states for the dimension the menu was opened on (its popup
    // component as a TDimMenuTarget): every entry disabled and unchecked;
    // on an active view "Descending" and the moves to the axes; for a
    // dimension on an axis also totals, collapse, expand and search.
    void DimMenuPopup(vcl::TObject* sender);
    // The entry's action on that dimension; nothing for a sender that is no
    // entry or a tag outside 2461..2468. A view dimension without a slice
    // dimension raises EOLAPFieldError 40.
    void DimMenuClick(vcl::TObject* sender);

    void DefineProperties(vcl::TFiler* filer) override;

    // ---- reports (components/export) ----
    // The grid's view written to a file as HTML (with Picture as an image
    // under the table), spreadsheet-flavoured HTML, a text table or CSV;
    // false for any other type. The file is replaced only when the export
    // succeeded.
    bool Report(const std::string& FileName, const std::string& Picture, TOLAPReportType Type);
    // The grid's view laid out as a table for reporter (false for null);
    // what the reporter's export answered. The caller keeps the reporter.
    bool Report(TQuorvelOLAPReporter* reporter);

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelGrid>& b);

    // ---- geometry (grid_axis.cpp) ----
    // da_vertical or da_horizontal, else EOLAPValueError 26.
    TGridAxis& get_axis(Quorvelenums::TDimAxis axis);
    // The facts always run along the horizontal axis.
    static constexpr Quorvelenums::TDimAxis facts_axis() noexcept { return Quorvelenums::da_horizontal; }
    // The visible fact shown in a column (the column modulo the number of
    // visible facts, counted from the end for a negative remainder); null
    // without visible facts.
    TViewFact* GetFactAtNdx(int32_t column);
    // Two or more visible facts: the column's fact width; fewer: at least
    // the default column width.
    int32_t GetColWidth(int32_t column);
    // The data-cell grid's line width.
    int32_t get_line_width() const;
    // A data cell in client coordinates, measured from the first visible
    // cells (cells before them lie before the frames).
    vcl::TRect GetCellRect(int32_t column, int32_t row);
    // Row-header column widths, one per dimension of the vertical view
    // axis, zero-filled when first asked for; dropped when recomputed.
    std::vector<int32_t>& vdim_widths();
    void drop_vdim_widths() noexcept;
    // The frames, the out-of-date ones computed first; without a window or
    // while hidden every frame is unset.
    const TFrameRects& CalcFrames();
    TFrameRects& frames() noexcept { return frames_; }
    // Thickness of the vertical scroll bar (SM_CYVTHUMB), of the horizontal
    // one (SM_CXHTHUMB), and SM_CXEDGE, as read at the last layout.
    int32_t vscroll_width() const noexcept { return cy_vthumb_; }
    int32_t hscroll_height() const noexcept { return cx_hthumb_; }
    int32_t edge_width() const noexcept { return cx_edge_; }
    void read_system_metrics() noexcept;
    TOLAPDataGrid* data_grid() const noexcept { return data_grid_; }

    // ---- data area, scroll range and frames (grid_layout.cpp) ----
    // The layout pass (nothing without a window or inside an update): the
    // scroll range, the cell cache and, when that widened columns, the
    // scroll range again. False when it did nothing or layout changes
    // arrived meanwhile.
    bool UpdateLayout(bool invalidate);
    // Places the data grid on the data area with the axes' lengths and
    // first cells, and the scroll bars beside it.
    void UpdateScrollRange();
    // While the scroll range is being updated: the bars take the axes' starts.
    void UpdateScrollPos();
    // The scroll event of both bars, passed to the data grid while the
    // view is active; position ends where the axis went.
    void ScrollScroll(vcl::TObject* bar, vcl::TScrollCode code, int& position);
    // Moves the data-cell grid's first visible cell.
    void SetTopLeft(int32_t column, int32_t row);
    // Called by the data-cell grid after it scrolled: the axes follow, the
    // cell cache is refilled and the moved header bands repainted.
    virtual void TopLeftModified(int32_t column, int32_t row);
    // (-1, -1) until the row and column blocks were laid out.
    vcl::TPoint get_min_size();
    bool is_facts_heading_visible();
    bool is_facts_list_visible();
    // The scroll bar along an axis (da_vertical: the one at the right).
    TPXScrollBar* scroll_bar(Quorvelenums::TDimAxis axis) const noexcept;
    // A bar of the grid: empty, disabled, no tab stop, its scroll event to
    // ScrollScroll.
    void InitScroll(TPXScrollBar* bar, vcl::TScrollBarKind kind);
    // Held while the scroll range, the bars or the top left are being set.
    bool scroll_locked() const noexcept { return scroll_lock_ > 0; }
    void lock_scroll() noexcept { ++scroll_lock_; }
    void unlock_scroll() noexcept { --scroll_lock_; }
    // The keyboard focus to the data grid when it can take it, else to the
    // grid.
    void TakeFocus();
    void CreateWnd() override;
    // The grid's window messages: sizes, focus, background, cursor shapes,
    // dialog codes, scrolling, the requests of its filter-bar items.
    void Dispatch(vcl::TMessage& message) override;

    // The filter-bar item standing for a view dimension (made on first
    // request for a grid dimension), and the facts-list control.
    virtual TGridDimItem* dim_item(TViewDim* dim);
    virtual vcl::TControl* facts_list_control();
    TFactsListControl* facts_list() const noexcept { return facts_control_; }

    // ---- filter-bar items (grid_filter_items.h) ----
    // May refuse the opening of a dimension's drop-down, or of the facts'.
    TBeforeOpenFilterEvent OnBeforeOpenFilter;
    TBeforeOpenFactsEvent OnBeforeOpenFacts;

    // ---- column widths (grid_widths.cpp) ----
    // The widest display text among the dimension's visible values in
    // font; 0 while the view is inactive. Measured once per dimension, font
    // and value set.
    int32_t CalcDataWidth(TViewDim* dim, vcl::TFont* font);
    // Room for an expand or collapse symbol before a text: a glyph of the
    // symbol strip plus 5, or 0 without the strip.
    int32_t symbol_room();
    // "CCOLLAPSE_BMP": glyph 0 a collapsed member, glyph 1 an expanded one.
    const bitmap_t& collapse_bitmap() const noexcept { return collapse_bmp_; }
    // The state of a column resize: the fact or row dimension whose column
    // is sized (none: nothing was grabbed), the column's left edge, the
    // edge grabbed, how far the mouse moved since, the smallest width.
    struct SizingInfo {
        TGridFact* fact = nullptr;
        TViewDim* dim = nullptr;
        int32_t left = -1;
        int32_t edge = -1;
        int32_t offset = 0;
        int32_t min_width = 8;
        bool grabbed() const noexcept { return fact || dim; }
    };
    // What lies under a point: header level, cell, axis and the cell's
    // rectangle; nothing is -1, -1, da_invisible and an unset rectangle.
    struct TGridHit {
        int32_t level = -1;
        int32_t cell = -1;
        Quorvelenums::TDimAxis axis = Quorvelenums::da_invisible;
        vcl::TRect rect = TFrameRects::Unset;
    };
    enum : uint8_t { gsNone = 0, gsColumnEdge = 1, gsExpandButton = 2, gsContinued = 3 };
    // 1 over a column edge, 2 over an expand or collapse symbol, 3 over a
    // continuation arrow, else 0.
    int32_t CalcGridState(int32_t x, int32_t y);
    int32_t CalcGridState(int32_t x, int32_t y, TGridHit& hit);
    // The column edge under a point, into info (reset first); false when
    // there is none.
    bool find_sizing_edge(vcl::TPoint point, SizingInfo& info);
    // 1 collapsed, 2 expanded, 3 (rows) or 4 (columns) begun before the
    // first visible cell and reaching it, else 0; for one level of the
    // section holding cell.
    int32_t section_state(TGridAxis& axis, int32_t cell, int32_t level);
    void start_sizing(vcl::TPoint point);
    void do_sizing(int32_t x);
    // Applies the new width; false when no resize ran or nothing was
    // grabbed.
    bool end_sizing();
    uint8_t grid_state() const noexcept { return grid_state_; }
    const SizingInfo& sizing() const noexcept { return sizing_; }
    // Inside one update bracket (its end relays the grid out), every
    // visible automatic-width fact takes at least its estimate; all frames
    // go out of date when a width changed. True when one did.
    bool update_fact_widths();
    // For an automatic-width fact: the larger of its estimate and its label
    // width (measure_label) or its current width becomes its width; true
    // when the width changed.
    bool update_auto_width(TGridFact* fact, bool measure_label);
    // The fact's display label in the facts heading's font, plus 8.
    int32_t fact_label_width(TViewFact* fact);

    // ---- cell cache (grid_cells_cache.cpp) ----
    TGridDrawCellsCache& cells_cache() noexcept { return *cells_cache_; }
    // Brings the cache up to date for the scroll position; when a fact's
    // estimate grew, the fact widths follow. True when a width changed.
    bool refill_cells_cache();
    // One data cell from the cache: its background and its text in the
    // look of its style; nothing for a cell the cache does not hold.
    void DrawDataCell(vcl::TCanvas* canvas, int32_t col, const vcl::TRect& rect, int32_t row);

    // ---- painting (grid_paint.cpp) ----
    // A set of frame ids, bit 1 << id.
    using TFrameSet = uint16_t;
    // Invalidates a frame (with background erase); an id outside 0..10
    // raises TFrameRects::bad_frame_id.
    void InvalidateFrame(int id);
    void InvalidateFrame(const vcl::TRect& rect);
    // The frames a paint with this clip rectangle must draw.
    TFrameSet GetRedrawFrames(const vcl::TRect& clip);
    void DrawTitle();
    void DrawHeader();
    void DrawFooter();
    void DrawHAxis();
    void DrawVAxis();
    // The "i" in the corner between the scroll bars (only with an info link).
    void DrawCorner();
    // The header cells of an axis from cell first on, in axis coordinates
    // (along the axis x, across it y; the vertical axis is transposed): the
    // levels lie against the rectangle's far edge across. Returns where
    // drawing stopped.
    vcl::TPoint DrawAxis(TGridAxis& axis, int32_t first, const vcl::TRect& rect);
    // One level from cell first on; rect.Top is the level's near edge
    // across, rect.Bottom the band's end.
    vcl::TPoint DrawAxisLevel(TGridAxis& axis, int32_t level, const vcl::TRect& rect, int32_t first);
    // The cells of a level for the run of cells start..end (deeper levels
    // first); returns the x where drawing stopped.
    int32_t DrawAxisSection(TGridAxis& axis, int32_t level, const vcl::TRect& rect, int32_t end,
                            int32_t start);
    // One header cell (axis coordinates) with its symbol, edges and text.
    void DrawSectionLevel(TGridAxis& axis, int32_t cell, const vcl::TRect& rect, int32_t level);
    // A raised cell frame without the edges the flags name, the symbol of
    // the section state and the text (drawing flags of grid_cells_cache.h).
    void DrawDimCell(vcl::TCanvas* canvas, const std::string& text, uint8_t flags, int32_t state,
                     vcl::TRect rect);
    // The symbol of a state at the rectangle's top left; the rectangle's
    // left moves past it.
    void DrawDimCellButton(vcl::TCanvas* canvas, vcl::TRect& rect, int32_t state);
    // 1 and 2 the collapsed and expanded glyphs, 3 and 4 the up and left
    // arrows; false for 0.
    bool DrawSymbol(vcl::TCanvas* canvas, int32_t state, vcl::TColor color, const vcl::TRect& box);
    // The fact labels in the last facts-heading row of rect; false when the
    // heading is hidden.
    bool DrawFactsHeading(const vcl::TRect& rect);

    // ---- layout and window messages (grid_layout.cpp, grid_messages.cpp) ----
    // After every layout change that was carried out.
    vcl::TNotifyEvent OnLayoutChanged;
    // Places the facts list and the dimension items on the outside bar and
    // above the row and column headers, scrolling them where they overflow.
    void UpdateFieldPositions();
    // origins: vertical, horizontal, outside; their x move to where each
    // axis's items end.
    void UpdateDimPositions(vcl::TPoint (&origins)[3]);
    // Shows the axis's scroller when its frame ends before needed and more
    // than one dimension shows; hides and resets it otherwise.
    void UpdateDimScroller(Quorvelenums::TDimAxis axis, int32_t needed);
    void update_dim_scroller(Quorvelenums::TDimAxis axis, int32_t position, int32_t top, int32_t right,
                             bool show);
    // The outside scroller for da_outside, the column scroller for any
    // other axis; made (hidden) when create is set.
    dim_scroller_t* dim_scroller(Quorvelenums::TDimAxis axis, bool create);
    // Items of the axis scrolled away: the scroller's position, 0 without.
    int32_t dim_offset(Quorvelenums::TDimAxis axis);
    // Held while the scrollers are being set: their events are ignored.
    void lock_scrollers() noexcept { ++scroller_lock_; }
    void unlock_scrollers() noexcept { --scroller_lock_; }
    void OnScrollerDim(vcl::TObject* sender, vcl::TUDBtnType button);
    // Automatic width: title, items and data columns (the height stays).
    bool CanAutoSize(int& width, int& height) override;
    // Never below get_min_size.
    bool CanResize(int& width, int& height) override;
    // With AutoSize: the bounds take the automatic size.
    void UpdateSize();
    void DoEnter() override;
    void WndProc(vcl::TMessage& message) override;
    // The widest of texts in font, measured on canvas (its font restored).
    static int32_t max_text_width(vcl::TCanvas* canvas, vcl::TFont* font,
                                  const std::vector<std::string>& texts);

    // ---- mouse and pivoting (grid_mouse.cpp) ----
    // The control that received an event is the grid itself, the data grid
    // or a filter-bar item; points are in that control's client
    // coordinates. True when the grid consumed the event.
    virtual bool mouse_down(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x,
                            int y);
    virtual bool mouse_move(vcl::TObject* sender, vcl::TShiftState shift, int x, int y);
    virtual bool mouse_up(vcl::TObject* sender, vcl::TMouseButton button, vcl::TShiftState shift, int x,
                          int y);
    // Keeps the point in grid coordinates and the shift state.
    void update_mouse_state(vcl::TObject* sender, int x, int y, vcl::TShiftState shift);
    // (-1, -1) before the first mouse event.
    vcl::TPoint mouse_point() const noexcept { return mouse_point_; }
    vcl::TShiftState mouse_shift() const noexcept { return mouse_shift_; }
    // A press on a dimension's title (x, y in its item's coordinates): starts
    // a pivoting drag when allowed; true when it did.
    virtual bool do_dimtitle_mousedown(TViewDim* dim, vcl::TMouseButton button, vcl::TShiftState shift, int x,
                                       int y);
    virtual void do_dimtitle_click(TViewDim* dim, bool double_click);
    // A drag object for the item, replacing any earlier one.
    virtual void start_permutate(TDimFilterItem* item, vcl::TDragObject*& object);
    // The drag object freed, the dragging marks cleared.
    virtual void end_permutate(TDimFilterItem* item = nullptr);
    // The item being dragged, or null.
    TDimFilterItem* get_drag_dim() const;
    // Where the dragged dimension would land on target (the grid, the data
    // grid or an item) at x, y (target coordinates); false for nowhere.
    bool get_move_position(vcl::TObject* target, vcl::TObject* source, int x, int y, move_pos_t& pos);
    // Whether the slice lets it land there; marks the dragged item.
    virtual bool can_permutate(vcl::TObject* target, vcl::TObject* source, int x, int y);
    virtual void make_permutation(vcl::TObject* target, vcl::TObject* source, int x, int y);
    // Moves dim to position of axis (screen axes; -1 appends), after the
    // dimension at that position when after is set. OnMoveDimension may
    // refuse (false).
    bool Permute(TViewDim* dim, Quorvelenums::TDimAxis axis, bool after, int32_t position);
    // The dragging marks follow the drag; cleared.
    void update_draging();
    void reset_dragging();
    void DragOver(vcl::TObject* source, int x, int y, vcl::TDragState state, bool& accept) override;
    void DragDrop(vcl::TObject* source, int x, int y) override;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void Click() override;
    void DblClick() override;
    // A click outside the data cells, at the last mouse point.
    virtual void do_click(bool double_click);
    // A click on a data cell; true when a handler heard of it.
    virtual bool do_datacell_click(int32_t col, int32_t row, bool double_click);
    // Scrolls the cell's axis to the beginning of the cell's member.
    void ScrollAxis(const TGridAxisCell& cell);
    // Orders axis by the fact of the cell's column.
    void SortByFact(Quorvelenums::TDimAxis axis, int32_t column, int32_t row);
    // The data grid's current cell; (-1, -1) while the view is inactive.
    TGridCell get_current_cell();
    // Moves the current cell there (and into view); nothing for a cell of
    // an inactive view, of a destroyed grid or outside the axes.
    void set_current_cell(const TGridCell& cell);
    int32_t get_visible_col_count() const;
    int32_t get_visible_row_count() const;

    TGridCellEvent OnFactCellEnter;
    TGridCellEvent OnFactCellClick;
    TGridCellEvent OnFactCellDblClick;
    TMoveDimensionEvent OnMoveDimension;
    TDimEvent OnDimTitleClick;
    TDimEvent OnDimTitleDblClick;
    TDimValueEvent OnDimValueClick;
    TDimValueEvent OnDimValueDblClick;
    TFactHeadingEvent OnFactHeadingClick;
    TFactHeadingEvent OnFactHeadingDblClick;

    // ---- value search (grid_search.cpp) ----
    TBeforeOpenSearchEvent OnBeforeOpenSearchForm;
    // The dialog for one dimension of the view, or for every dimension on
    // the axes (null). The view must be active; a dimension of another
    // view raises EOLAPValueError 25.
    void SearchDimValue(TViewDim* dim);
    // One search step from the current cell; true when a member was found.
    bool locate_dim_value(TSearchDimOptions* options);
    // The search settings kept for a dimension (made on first request).
    TSearchDimOptions* search_options(TViewDim* dim);
    // Null until the first search.
    TfrmGridSearchDimValue* search_dialog() const noexcept { return search_dialog_; }

protected:
    // The window handle test behind every refresh.
    virtual bool has_window() const { return HandleAllocated(); }
    void Paint() override;
    void CreateParams(vcl::TCreateParams& params) override;
    // Whether a message goes on to the normal handling; the grid's own
    // answer lets every message pass, a host may intercept some. The data
    // grid offers its messages here too, with itself as the sender.
    virtual bool reflect(vcl::TObject* sender, vcl::TMessage& message, uint32_t flags);
    friend class TOLAPDataGrid;

private:
    void listen_to_view();
    void update_row_widths(bool active, int32_t& totals_width);
    void update_active_widths();
    void update_inactive_widths();
    void show_sizing_feedback();
    TViewDim* popup_dimension() const;
    // WM_ERASEBKGND: the frames' backgrounds inside the clip box.
    void paint_background(vcl::HDC dc);
    // The regions a layout change named (the table of LayoutChanged).
    void invalidate_layout(uint32_t flags);
    // After a resize: the scrollers show exactly where the items overflow.
    void check_item_overflow();
    // The view dimension whose item is that control, or null.
    TViewDim* dim_of_control(vcl::TObject* control);
    // Sets or clears the dragging mark of a dimension's item.
    void mark_dragging(TViewDim* dim, bool dragging);
    // The drag of an item: the control under a grid point (an item, the
    // data grid or the grid) and the point in its coordinates; a move and
    // the release while an item drags. True when the event was the drag's.
    vcl::TControl* drag_target(vcl::TPoint point, vcl::TPoint& at);
    bool drag_item_move(TDimFilterItem* item);
    bool drag_item_end(TDimFilterItem* item);
    // WM_SETCURSOR: true when the grid chose the cursor.
    bool set_cursor(vcl::TMessage& message);
    // After a resize from the old size: the strips that moved.
    void invalidate_moved_edges(int32_t old_width, int32_t old_height);
    // The item region in screen coordinates, into rect; false without one.
    bool item_region(vcl::TRect* rect);
    // Keeps an item's painting off the scroll bars and the column scroller.
    void clip_item(vcl::HDC dc, vcl::TControl* control);

    TGridView* view_ = nullptr;
    notify_client_t listener_;
    notify_chain_t chain_;
    uint32_t pending_layout_ = 0;
    uint32_t pending_change_ = 0;
    int32_t update_count_ = 0;
    vcl::TComponentState own_state_;
    uint8_t grid_state_ = 0;
    vcl::TOwned<TFooterSettings> footer_;
    vcl::TOwned<THeaderSettings> header_;
    vcl::TOwned<TTitleSettings> title_;
    vcl::TOwned<TDimFilterSettings> dim_filter_;
    vcl::TOwned<TFactsHeadingSettings> facts_heading_;
    vcl::TOwned<TFactsListSettings> facts_list_;
    vcl::TOwned<TGridElementStyle> styles_[4];
    std::string totals_string_;
    std::string totals_cache_;
    Quorvelenums::TCBorderStyle border_style_ = Quorvelenums::cbsSingle;
    vcl::TColor outside_bar_bk_color_ = vcl::clBtnFace;
    vcl::TColor unused_data_area_color_ = vcl::clWindow;
    bool allow_dim_outside_ = true;
    bool allow_expand_ = true;
    bool allow_pivot_ = true;
    int32_t default_col_width_ = 64;
    vcl::TOwned<vcl::TPopupMenu> popup_;
    TOLAPDataGrid* data_grid_ = nullptr;
    TPXScrollBar* hscroll_ = nullptr;
    TPXScrollBar* vscroll_ = nullptr;
    int32_t scroll_lock_ = 0;
    vcl::TOwned<TGridAxis> axes_[2];
    std::vector<int32_t> vdim_widths_;
    bool vdim_widths_made_ = false;
    TFrameRects frames_;
    std::unique_ptr<TGridDrawCellsCache> cells_cache_;
    SizingInfo sizing_;
    vcl::TOwned<vcl::TBitmap> sizing_pattern_;
    bool sizing_shown_ = false;
    // The two glyphs of a collapsed and an expanded member.
    bitmap_t collapse_bmp_;
    // Widest value texts, per dimension and font, for one value set.
    struct TDataWidth {
        TWeakReference<TViewDim> dim;
        vcl::TFontSpec font;
        WRefPassive::TReference<TQuorvelSlice::SlicePtr> slice;
        int64_t generation = 0;
        int32_t width = 0;
    };
    std::vector<TDataWidth> data_widths_;
    int32_t cy_vthumb_ = 0;
    int32_t cx_hthumb_ = 0;
    int32_t cx_edge_ = 0;
    TFactsListControl* facts_control_ = nullptr;
    richedit_t* richedit_ = nullptr;

    // Painting: the canvas of the continuation arrows ("Marlett"), the one
    // of header, footer and corner, the glyphs of "CCOLLAPSE_BMP".
    vcl::TOwned<vcl::TCanvas> symbol_canvas_;
    vcl::TOwned<vcl::TCanvas> band_canvas_;
    vcl::TOwned<vcl::TBitmap> collapse_glyphs_;
    // Layout: the outside and the column scroller, and the counter that
    // keeps their events out while they are being set.
    dim_scroller_t* scrollers_[2] = {nullptr, nullptr};
    int32_t scroller_lock_ = 0;
    // Mouse: the last point and shift state, the drag of a dimension item
    // and the dimension whose item carries the dragging mark.
    vcl::TPoint mouse_point_{-1, -1};
    vcl::TShiftState mouse_shift_;
    vcl::TOwned<TQuorvelDragObject> drag_object_;
    vcl::TPoint drag_press_;
    TWeakReference<TViewDim> drag_marked_;
    // Search: the dialog and the settings of each dimension searched.
    TfrmGridSearchDimValue* search_dialog_ = nullptr;
    std::vector<std::unique_ptr<TSearchDimOptions>> search_options_;
};

// The grid's update bracket and its scroll lock, for TStartStop.
struct TGridUpdating {
    using target_type = TQuorvelGrid;
    static void start(TQuorvelGrid& grid) { grid.begin_update(); }
    static void stop(TQuorvelGrid& grid) { grid.end_update(); }
};
struct TScrollerLocking {
    using target_type = TQuorvelGrid;
    static void start(TQuorvelGrid& grid) noexcept { grid.lock_scrollers(); }
    static void stop(TQuorvelGrid& grid) noexcept { grid.unlock_scrollers(); }
};
struct TScrollLocking {
    using target_type = TQuorvelGrid;
    static void start(TQuorvelGrid& grid) noexcept { grid.lock_scroll(); }
    static void stop(TQuorvelGrid& grid) noexcept { grid.unlock_scroll(); }
};

} // namespace Quorvelcube
