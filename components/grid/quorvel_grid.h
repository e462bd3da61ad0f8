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
#include <string>
#include <vector>

#include "components/foundation/notify_chain.h"
#include "components/foundation/quorvel_enums.h"
#include "components/foundation/wref_control.h"
#include "components/grid/grid_axis.h"
#include "components/grid/grid_settings.h"
#include "components/grid/grid_view.h"
#include "platform/ui/menus.h"

namespace Quorvelcube {

// Change flags the grid reacts to.
inline constexpr uint32_t gfAll = 0x0FFFFFFF;
inline constexpr uint32_t gfLoaded = 0x20000;

// What a grid's dimension menu is opened on: the component that stands for
// one view dimension (the filter-bar item of a dimension).
class TDimMenuTarget {
public:
    virtual TViewDim* menu_dimension() const = 0;

protected:
    ~TDimMenuTarget() = default;
};

class TOLAPDataGrid;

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
    // The layout pass (nothing without a window).
    virtual void do_layout(uint32_t /*flags*/) {}
    virtual void update_dim_caption() {}
    virtual void update_field_widths() {}
    virtual void UpdateDimProp() {}
    virtual void rebuild_cells_cache() {}
    virtual void clear_cells_cache() {}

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
    // A window of its own: nothing headless.
    virtual void cancel_sizing() {}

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
    // The value search of a dimension (a window is needed; none here).
    virtual void SearchDimValue(TViewDim* /*dim*/) {}

    void DefineProperties(vcl::TFiler* filer) override;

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
    // Moves the data-cell grid's first visible cell.
    void SetTopLeft(int32_t column, int32_t row);
    // Called by the data-cell grid after it scrolled: the axes follow.
    virtual void TopLeftModified(int32_t column, int32_t row);
    // The filter-bar item standing for a view dimension, and the facts-list
    // control; null while they do not exist.
    virtual vcl::TControl* dim_item(TViewDim* dim);
    virtual vcl::TControl* facts_list_control() { return nullptr; }

protected:
    // The window handle test behind every refresh.
    virtual bool has_window() const { return HandleAllocated(); }

private:
    void listen_to_view();
    TViewDim* popup_dimension() const;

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
    vcl::TOwned<TGridAxis> axes_[2];
    std::vector<int32_t> vdim_widths_;
    bool vdim_widths_made_ = false;
    TFrameRects frames_;
    int32_t cy_vthumb_ = 0;
    int32_t cx_hthumb_ = 0;
    int32_t cx_edge_ = 0;
};

} // namespace Quorvelcube
