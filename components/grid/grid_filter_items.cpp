/*
 * Implements the filter bars that sit on a pivot grid, one for a dimension and one for the list of
 * facts, together with their small buttons and a loader that streams a string list into a rich
 * edit window. Mouse messages reach a bar's window procedure, which offers them to the grid first
 * and handles them itself only if the grid declines. Opening a drop-down fills it and a parallel
 * table (map_ or facts_) that ties list rows to values or facts; closing it with result 1 applies
 * the rows through that table, so both must stay in the same order. Grid calls and event handlers
 * can free a bar, hence the weak references checked after many of them.
 */
#include "components/grid/grid_filter_items.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "components/cube/cube_dims.h"
#include "components/cube/cube_facts.h"
#include "components/foundation/start_stop.h"
#include "components/grid/data_grid.h"
#include "components/grid/drop_down_filter_list.h"
#include "components/grid/grid_view.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"
#include "components/views/view_cell.h"
#include "platform/ui/menus.h"
#include "platform/ui/messages.h"

namespace Quorvelcube {

using namespace Quorvelenums;
using vcl::TColor;
using vcl::TRect;

namespace {

// Double clicks count as presses, because Windows sends them in place of the second button-down
// message.
bool is_press(uint32_t msg) {
    switch (msg) {
    case vcl::WM_LBUTTONDOWN:
    case vcl::WM_LBUTTONDBLCLK:
    case vcl::WM_RBUTTONDOWN:
    case vcl::WM_RBUTTONDBLCLK:
    case vcl::WM_MBUTTONDOWN:
    case vcl::WM_MBUTTONDBLCLK:
        return true;
    default:
        return false;
    }
}

bool is_release(uint32_t msg) {
    return msg == vcl::WM_LBUTTONUP || msg == vcl::WM_RBUTTONUP || msg == vcl::WM_MBUTTONUP;
}

// Left is the fallback for any message not listed, so this is meaningful only after is_press or
// is_release has accepted the message.
vcl::TMouseButton button_of(uint32_t msg) {
    switch (msg) {
    case vcl::WM_RBUTTONDOWN:
    case vcl::WM_RBUTTONDBLCLK:
    case vcl::WM_RBUTTONUP:
        return vcl::mbRight;
    case vcl::WM_MBUTTONDOWN:
    case vcl::WM_MBUTTONDBLCLK:
    case vcl::WM_MBUTTONUP:
        return vcl::mbMiddle;
    default:
        return vcl::mbLeft;
    }
}

bool is_double(uint32_t msg) {
    return msg == vcl::WM_LBUTTONDBLCLK || msg == vcl::WM_RBUTTONDBLCLK || msg == vcl::WM_MBUTTONDBLCLK;
}

// Paints of the control on dc stay inside the grid's item region.
void clip_to_region(const TFilterControl* bar, const vcl::TControl* control, vcl::HDC dc) {
    TRect region;
    if (!dc || !bar->item_region(region)) return;
    // The region is in the bar's coordinates; the control may be a button.
    const vcl::TPoint offset = control->ScreenToClient(bar->ClientToScreen({0, 0}));
    // Intersecting can only shrink the clip area, so a narrower one already set on dc stays in
    // force. For a button 80 pixels right of and 2 below the bar's origin the offset is (-80, -2),
    // and a region from 0 to 150 across becomes -80 to 70 in the button's coordinates.
    vcl::IntersectClipRect(dc, region.Left + offset.X, region.Top + offset.Y, region.Right + offset.X,
                           region.Bottom + offset.Y);
}

// Null when the button sits on a plain filter bar; callers then skip what concerns the grid.
TFilterControl* grid_bar(TFilterBarButton* button) {
    return dynamic_cast<TFilterControl*>(button->bar());
}

TDimFilterItem* dim_bar(TFilterBarButton* button) {
    return dynamic_cast<TDimFilterItem*>(button->bar());
}

// Without a style the caller's colour and font stay as they were; a null font means only the
// colour is wanted.
void style_props(TGridElementStyle* style, TColor& color, vcl::TFont* font) {
    if (!style) return;
    color = style->get_bk_color();
    if (font) font->Assign(style->get_font());
}

} // namespace

// ---- TFilterControl ----

TFilterControl::TFilterControl(TQuorvelGrid* grid) : TFilterBar(grid), grid_(grid) {
    // A bar for a dimension that has no grid yet gets neither owner nor parent, and grid_ stays
    // null.
    if (grid) SetParent(grid);
}

// Stricter than grid_: the grid counts only while it is both owner and parent. A bar moved to
// another parent gets null here, and its clicks and mouse messages then behave like those of a
// plain bar.
TQuorvelGrid* TFilterControl::grid() const {
    return grid_ && Owner() == grid_ && Parent() == grid_ ? grid_ : nullptr;
}

// Asks the parent by message, which keeps the bar independent of the parent's class; an answer of
// 0 means there is no region and leaves the argument untouched. Perform returns only after the
// parent has handled the message, so passing the address of a local is fine. The parent answers in
// screen coordinates, converted here to the bar's own.
bool TFilterControl::item_region(TRect& region) const {
    vcl::TWinControl* parent = Parent();
    if (!parent) return false;
    TRect screen;
    if (parent->Perform(WM_GRID_ITEM_REGION, 0, reinterpret_cast<vcl::LPARAM>(&screen)) == 0) return false;
    const vcl::TPoint top_left = ScreenToClient(screen.TopLeft());
    const vcl::TPoint bottom_right = ScreenToClient(screen.BottomRight());
    region = vcl::Rect(top_left.X, top_left.Y, bottom_right.X, bottom_right.Y);
    return true;
}

TOpenFilterButton* TFilterControl::create_open_filter_button() {
    return vcl::Create<TDimOpenFilterButton>(this);
}

// Moves the focus to the grid before the list opens. Derived bars call this last, after their
// event has agreed, so a refused opening leaves the focus alone.
bool TFilterControl::BeforeOpenFilter() {
    if (TQuorvelGrid* g = grid()) g->TakeFocus();
    return true;
}

void TFilterControl::FilterClosed(TDropDownFilterList* list) {
    TFilterBar::FilterClosed(list);
    // While the list's closing lock is held the focus stays where it is; taking it back to the
    // grid is meant only for an ordinary close.
    if (list && list->closing_lock() > 0) return;
    if (TQuorvelGrid* g = grid()) g->TakeFocus();
}

void TFilterControl::Click() {
    if (TQuorvelGrid* g = grid())
        g->Click();
    else
        TFilterBar::Click();
}

void TFilterControl::DblClick() {
    if (TQuorvelGrid* g = grid())
        g->DblClick();
    else
        TFilterBar::DblClick();
}

// Handles design time first, then clipping, then routes mouse messages through the grid. A true
// result from the grid's handlers means the message is used up and the base class does not see it.
void TFilterControl::WndProc(vcl::TMessage& m) {
    const bool designing = ComponentState().Contains(vcl::csDesigning);
    if (designing) {
        // In the designer the bar claims the hit so that it receives mouse messages itself, and
        // drag messages are dispatched directly, bypassing the base window procedure.
        if (m.Msg == vcl::CM_DESIGNHITTEST) {
            m.Result = 1;
            return;
        }
        if (m.Msg == vcl::CM_DRAG) {
            Dispatch(m);
            return;
        }
    }
    // The clip has to be set before the base class paints. It applies only when a device context
    // comes with the message, and the parent is needed because it supplies the region.
    if (m.Msg == vcl::WM_PAINT && m.WParam && Parent() && clips_to_grid())
        clip_to_region(this, this, reinterpret_cast<vcl::HDC>(m.WParam));
    TQuorvelGrid* g = designing ? nullptr : grid();
    if (!g) {
        TFilterBar::WndProc(m);
        return;
    }
    // Computed up front for all messages but meaningful only for mouse ones; for WM_CONTEXTMENU
    // the same bits hold screen coordinates.
    const vcl::TPoint p = vcl::PointFromLParam(m.LParam);
    vcl::TShiftState shift = vcl::KeysToShiftState(m.WParam);
    TWeakReference<TFilterBar> self(this);
    if (is_press(m.Msg)) {
        g->TakeFocus();
        // Moving the focus can run exit handlers that free this bar, so nothing of it may be
        // touched before this check.
        if (!self.get()) return;
        // The key state in WParam does not tell a double click; only the message does, so the flag
        // is added here.
        if (is_double(m.Msg)) shift << vcl::ssDouble;
        if (g->mouse_down(this, button_of(m.Msg), shift, p.X, p.Y) || !self.get()) return;
    } else if (is_release(m.Msg)) {
        if (g->mouse_up(this, button_of(m.Msg), shift, p.X, p.Y) || !self.get()) return;
    } else if (m.Msg == vcl::WM_MOUSEMOVE) {
        if (g->mouse_move(this, shift, p.X, p.Y) || !self.get()) return;
        TFilterBar::WndProc(m);
        // The grid's event fires after the bar's own handling and reports the pointer in the
        // grid's terms, taken from the grid rather than from p. Only g is used from here on, so
        // the bar need not exist any more.
        if (g->OnMouseMove) g->OnMouseMove(g, shift, g->mouse_point().X, g->mouse_point().Y);
        return;
    } else if (m.Msg == vcl::WM_CONTEXTMENU && g->OnContextPopup) {
        const vcl::TPoint screen = p;
        bool handled = false;
        // The handler gets grid coordinates, the menu below screen coordinates. The bar's own menu
        // appears only if the handler did not set handled and the bar still exists. Without an
        // OnContextPopup handler this branch is skipped and the base class treats the message.
        g->DoContextPopup(g->ScreenToClient(screen), handled);
        if (!handled && self.get())
            if (vcl::TPopupMenu* menu = PopupMenu(); menu && menu->AutoPopup) {
                // Set before the menu opens, so that its item handlers can tell which bar they
                // were called for.
                menu->PopupComponent = this;
                menu->Popup(screen.X, screen.Y);
            }
        m.Result = 1;
        return;
    }
    TFilterBar::WndProc(m);
}

// ---- TDimOpenFilterButton ----

void TDimOpenFilterButton::WndProc(vcl::TMessage& m) {
    TFilterControl* bar = grid_bar(this);
    if (bar && bar->clips_to_grid()) {
        if (m.Msg == vcl::WM_PAINT && m.WParam)
            clip_to_region(bar, this, reinterpret_cast<vcl::HDC>(m.WParam));
        if (m.Msg == vcl::WM_MOUSEMOVE) {
            TRect region;
            const vcl::TPoint at = bar->ScreenToClient(ClientToScreen(vcl::PointFromLParam(m.LParam)));
            // Moves over a part of the button outside the grid's region are swallowed, so a hidden
            // part does not react to the pointer. If the parent names no region, the move goes
            // through.
            if (bar->item_region(region) && !vcl::PtInRect(region, at)) return;
        }
    }
    if (m.Msg == vcl::WM_LBUTTONDOWN && bar) {
        TDropDownFilterList* list = bar->filter_list();
        // A press on the arrow while its list is open is not forwarded: the bar's press handling
        // moves the focus to the grid, which would interfere with the open list before the button
        // itself has acted.
        const bool open_under_arrow = this == bar->open_filter_button() && list && list->Visible();
        if (!open_under_arrow) {
            // The bar sees the press in its own coordinates.
            const vcl::TPoint at = bar->ScreenToClient(ClientToScreen(vcl::PointFromLParam(m.LParam)));
            bar->Perform(m.Msg, m.WParam, vcl::MAKELPARAM(at.X, at.Y));
        }
    }
    TOpenFilterButton::WndProc(m);
}

// ---- extra buttons ----

TDimFilterBarButton::TDimFilterBarButton(TFilterBar* bar) : TDimOpenFilterButton(bar) {
    // Derived buttons draw their signs as character codes of this font; with another font or
    // character set the same codes would show as ordinary letters.
    Font()->SetName("Symbol");
    Font()->SetSize(8);
    Font()->SetCharset(vcl::SYMBOL_CHARSET);
}

namespace {

// The slice dimension's axis when it is one of the two geometric ones.
bool geometric(TDimAxis axis) {
    return axis == da_vertical || axis == da_horizontal;
}

// Neither pinned nor fixed by a root dimension.
bool root_axis_free(TQuorvelSlice* slice) {
    return slice && !slice->PinRootAxis() && !slice->Dims()->root_dim();
}

} // namespace

// Makes the axis of this dimension the slice's root axis. A missing item, slice dimension or slice
// turns the click into nothing.
void TRootButton::action() {
    TDimFilterItem* item = dim_bar(this);
    TSliceDim* sd = item ? item->slice_dim() : nullptr;
    TQuorvelSlice* slice = sd ? sd->slice() : nullptr;
    if (slice) slice->set_root_axis(sd->Axis());
}

void TRootButton::draw_content(vcl::TCanvas* canvas, const TRect& rect) {
    TDimFilterItem* item = dim_bar(this);
    TSliceDim* sd = item ? item->slice_dim() : nullptr;
    TQuorvelSlice* slice = sd ? sd->slice() : nullptr;
    // The sign is greyed unless this dimension's axis is the root axis, so the button also shows
    // the present state.
    if (!slice || sd->Axis() != slice->RootAxis()) canvas->Font()->SetColor(vcl::clBtnShadow);
    const TRect r = vcl::OffsetRect(rect, -1, 1);
    // Two glyphs are drawn over each other in the same rectangle to form one sign, so both calls
    // must keep the same rectangle and alignment.
    draw_bar_text(canvas, "\x60 ", -1, dtfCenter, r);
    draw_bar_text(canvas, "\xD6 ", -1, dtfCenter, r);
}

TOrderButton::TOrderButton(TFilterBar* bar) : TDimFilterBarButton(bar) {
    Font()->SetStyle(Font()->Style() + vcl::TFontStyles{vcl::fsBold});
}

void TOrderButton::action() {
    TDimFilterItem* item = dim_bar(this);
    TGridDim* dim = item ? item->dim() : nullptr;
    if (!dim) return;
    dim->set_descending(!dim->Descending());
    // The collection is told only after the flag has been flipped, so whoever reacts reads the new
    // order.
    if (TOLAPFields* fields = dim->fields()) fields->on_changed(256);
}

void TOrderButton::draw_content(vcl::TCanvas* canvas, const TRect& rect) {
    TDimFilterItem* item = dim_bar(this);
    // dim() needs no check of its own: slice_dim() is non-null only if the item has a dimension.
    // Without a slice dimension the sign is the same as for a descending one.
    const bool ascending = item && item->slice_dim() && !item->dim()->Descending();
    draw_bar_text(canvas, ascending ? "\xAF" : "\xAD", -1, dtfCenter, vcl::OffsetRect(rect, 0, 1));
}

// ---- TDimFilterItem ----

namespace {

// Climbs from the dimension to its collection, to the view owning that, to the view's grid; a
// break at any step gives null, and the bar is then made without a grid.
TQuorvelGrid* grid_of(TGridDim* dim) {
    if (!dim) return nullptr;
    auto* fields = dynamic_cast<TOLAPFields*>(dim->Collection());
    auto* view = fields ? dynamic_cast<TGridView*>(fields->GetOwner()) : nullptr;
    return view ? view->grid() : nullptr;
}

} // namespace

TDimFilterItem::TDimFilterItem(TGridDim* dim) : TFilterControl(grid_of(dim)), dim_(dim) {
    if (grid_) SetPopupMenu(grid_->DimPopup());
}

TDimFilterItem::~TDimFilterItem() = default;

void TDimFilterItem::BeforeDestruction() {
    // Both members are nulled before either button is released, so code running during the release
    // finds no pointer to a button on its way out.
    for (TFilterBarButton* b : {static_cast<TFilterBarButton*>(std::exchange(root_, nullptr)),
                                static_cast<TFilterBarButton*>(std::exchange(order_, nullptr))})
        release_button(b);
    TFilterControl::BeforeDestruction();
}

TViewDim* TDimFilterItem::menu_dimension() const {
    return dim_;
}

TSliceDim* TDimFilterItem::slice_dim() const {
    return dim_ ? dynamic_cast<TSliceDim*>(dim_->get_parent_item()) : nullptr;
}

// Decides which buttons the item needs and creates or releases them to match. The order button
// needs only a slice dimension. The root button needs the first dimension of a geometric axis that
// is the root axis or could become it. If rows are the root axis and it is free, the first column
// dimension gets an enabled button and the first row dimension a disabled one; if it is pinned,
// the column dimension gets none.
void TDimFilterItem::update_buttons() {
    TSliceDim* sd = slice_dim();
    TQuorvelSlice* slice = sd ? sd->slice() : nullptr;
    uint8_t flags = 0;
    bool root_enabled = false;
    if (sd) {
        flags |= bfOrder;
        const TDimAxis axis = sd->Axis();
        if (slice && sd->get_position() == 0 && geometric(axis) &&
            (axis == slice->RootAxis() || root_axis_free(slice)))
            flags |= bfRoot;
        root_enabled = slice && axis != slice->RootAxis() && root_axis_free(slice);
    }
    button_flags_ = flags;
    // Leaves 2 pixels above and below: a bar 20 high gives buttons of 16. The lower bound keeps
    // bars less than 4 high from producing a negative size.
    const int32_t side = std::max(Height() - 4, 0);
    if (flags & bfRoot) {
        if (!root_) {
            root_ = vcl::Create<TRootButton>(this);
            // Only the vertical place and the size are final here; update_size sets the horizontal
            // position.
            root_->SetBounds(root_->Left(), Top() + 2, side, side);
        }
        root_->SetEnabled(root_enabled);
        root_->SetVisible(Visible());
    } else if (TRootButton* b = std::exchange(root_, nullptr)) {
        release_button(b);
    }
    if (flags & bfOrder) {
        if (!order_) {
            order_ = vcl::Create<TOrderButton>(this);
            order_->SetBounds(order_->Left(), Top() + 2, side, side);
        }
        order_->SetVisible(Visible());
    } else if (TOrderButton* b = std::exchange(order_, nullptr)) {
        release_button(b);
    }
}

void TDimFilterItem::UpdateProperties() {
    // Buttons released earlier are collected before new ones may be made. The buttons are then
    // settled before the base class refreshes, so a title measured there counts the right ones.
    collect_released_buttons();
    if (grid_) SetColor(grid_->get_element(1)->get_bk_color());
    update_buttons();
    TFilterControl::UpdateProperties();
}

// Places the root button at the left, after the bitmap if one is shown, and the order button
// directly left of the arrow. With the arrow at 100 and a side of 16 the order button goes to 84;
// without an arrow the bar's right edge takes its place.
void TDimFilterItem::update_size() {
    TFilterControl::update_size();
    const int32_t side = std::max(Height() - 4, 0);
    int32_t x = Left();
    if (get_show_bitmap() && !title_bitmap().empty()) x += title_bitmap().glyph_width() + FILTER_SPACE;
    if (root_) set_button_xpos(root_, x, +1);
    if (order_) {
        TOpenFilterButton* arrow = open_filter_button();
        const int32_t right = arrow ? arrow->Left() : Left() + Width();
        set_button_xpos(order_, right - side, -1);
    }
}

// The buttons are siblings of the bar, positioned in the parent's coordinates, so they must move
// to a new parent together with it.
void TDimFilterItem::set_parent(vcl::TWinControl* parent) {
    TFilterControl::set_parent(parent);
    if (root_) root_->SetParent(parent);
    if (order_) order_->SetParent(parent);
}

// A button can be destroyed from elsewhere, for instance with the parent; forgetting it here keeps
// the layout code from using a dead pointer.
void TDimFilterItem::remove_notification(vcl::TComponent* component) {
    TFilterControl::remove_notification(component);
    if (component == root_) root_ = nullptr;
    if (component == order_) order_ = nullptr;
}

// Takes from the text exactly the space that get_title_width adds for the same buttons. The two
// must change together, or captions would be cut off or leave a gap.
TRect TDimFilterItem::get_text_rect() {
    TRect r = TFilterControl::get_text_rect();
    if (order_) r.Right -= order_->Width() + FILTER_SPACE;
    if (root_) r.Left += root_->Width() + FILTER_SPACE;
    return r;
}

int32_t TDimFilterItem::get_title_width(bool with_text) {
    int32_t width = TFilterControl::get_title_width(with_text);
    if (order_) width += order_->Width() + FILTER_SPACE;
    if (root_) width += root_->Width() + FILTER_SPACE;
    return width;
}

void TDimFilterItem::create_filter_list() {
    TFilterControl::create_filter_list();
    if (TDropDownFilterList* list = filter_list()) list->set_allow_filter(true);
}

void TDimFilterItem::get_current_props(TColor& color, vcl::TFont* font) {
    if (!grid_) {
        TFilterControl::get_current_props(color, font);
        return;
    }
    // Dragging wins over the placement: element 3 while the title is dragged, otherwise 1 for a
    // dimension on an axis and 2 for one outside.
    style_props(grid_->get_element(dragging() ? 3 : get_active() ? 1 : 2), color, font);
}

void TDimFilterItem::get_filter_props(TColor& color, vcl::TFont* font) {
    if (!grid_) {
        TFilterControl::get_filter_props(color, font);
        return;
    }
    style_props(grid_->DimFilter(), color, font);
}

bool TDimFilterItem::get_active() {
    return dim_ && dim_->get_axis() != da_outside;
}

bool TDimFilterItem::get_allow_filter() {
    return grid_ && grid_->DimFilter()->AllowFilter();
}

std::string TDimFilterItem::get_text() {
    return dim_ ? dim_->get_display_label() : std::string(UNKNOWN_VALUE);
}

// With an inactive view there is nothing to ask, so the answer is false before the slice dimension
// is looked up. In an active view a missing one is an error; bad_parent is relied on not to
// return, since sd is used right after it.
bool TDimFilterItem::get_filtered() {
    if (!grid_ || !grid_->get_view()->get_active()) return false;
    TSliceDim* sd = slice_dim();
    if (!sd) TCubeField::bad_parent();
    return sd->HasFilter();
}

bool TDimFilterItem::BeforeOpenFilter() {
    bool allow = true;
    if (grid_ && grid_->OnBeforeOpenFilter) {
        TWeakReference<TFilterBar> self(this);
        grid_->OnBeforeOpenFilter(grid_, dim_, allow);
        // The handler may have freed the item; false then stops the opening without touching any
        // member again.
        if (!self.get()) return false;
    }
    return allow && TFilterControl::BeforeOpenFilter();
}

// Fills the list with the dimension's values and map_ with the index each row has among all
// values. Both are emptied before the early returns, so they agree even when nothing is listed.
void TDimFilterItem::FillFilter(TDropDownFilterList* list) {
    list->Clear();
    map_.clear();
    TSliceDim* sd = slice_dim();
    if (!sd) TCubeField::bad_parent();
    TQuorvelSlice* slice = sd->slice();
    if (!slice || !slice->get_active()) return;
    TDimsFilter* filter = slice->GetDimensionsFilter();
    // Staged changes are cancelled before values are counted and read, so the checks show the
    // filter as it is applied.
    filter->Cancel();
    auto* cube_dim = dynamic_cast<TCubeDim*>(sd->get_parent_item());
    if (!cube_dim) TCubeField::bad_parent();
    const bool show_hidden = grid_ && grid_->DimFilter()->ShowHiddenValues();
    TFilterStates wanted = ALLFilterStates;
    if (!show_hidden) wanted.Exclude(fs_Hidden);
    if (filter->GetValuesCount(cube_dim, wanted) == 0) return;

    struct Row {
        std::string text;
        TFilterState state;
        int32_t index;
    };
    std::vector<Row> rows;
    int32_t index = 0;
    filter->FetchValues(
        cube_dim,
        [&](TCubeDim*, const vcl::Variant& value, TFilterState state, bool&) {
            // Hidden values are numbered although they may not be listed, because CloseFilter
            // addresses values by their index among all of them. With A, hidden B and C, the rows
            // are A and C and map_ is {0, 2}; descending order gives C, A and {2, 0}. That is also
            // why all states are fetched.
            const int32_t n = index++;
            if (state == fs_Hidden && !show_hidden) return;
            rows.push_back({dim_->GetDisplayText(value), state, n});
        },
        ALLFilterStates);
    // Descending lists the last value first; row i keeps map entry i.
    if (dim_->Descending()) std::reverse(rows.begin(), rows.end());
    map_.reserve(rows.size());
    for (const Row& row : rows) {
        list->InsertValue(list->ValueCount(), row.text, row.state);
        map_.push_back(row.index);
    }
    list->set_disallow_multiple_checks(sd->DisallowMultipleValues());
}

// Result 1 applies the checks; any other result only closes the list. The base class's closing
// runs on both paths, and an error is passed on only after it.
void TDimFilterItem::CloseFilter(TDropDownFilterList* list, int32_t result) {
    try {
        TSliceDim* sd = result == 1 ? slice_dim() : nullptr;
        if (result == 1 && !sd) TCubeField::bad_parent();
        TQuorvelSlice* slice = sd ? sd->slice() : nullptr;
        auto* cube_dim = sd ? dynamic_cast<TCubeDim*>(sd->get_parent_item()) : nullptr;
        if (slice && slice->get_active() && cube_dim) {
            TDimsFilter* filter = slice->GetDimensionsFilter();
            // Whatever an error leaves staged is dropped with the bracket.
            TStartStop<TUpdating<TDimsFilter>> update(*filter);
            // The smaller count keeps a row without a map entry from being looked up.
            const auto rows = std::min<int32_t>(list->ValueCount(), static_cast<int32_t>(map_.size()));
            if (sd->DisallowMultipleValues()) {
                const int32_t one = list->SingleCheckedNdx();
                // With no single checked row, or one outside the table, no value is staged and the
                // former choice stands.
                if (one >= 0 && one < rows) filter->FilterValueByNdx(cube_dim, map_[size_t(one)], false);
            } else {
                // Starts from everything admitted and then takes out the unchecked rows, so the
                // result does not depend on the former filter. With map_ {0, 2} and only the
                // second row unchecked, value 2 is filtered out.
                filter->Filter(cube_dim, fo_AdmitAll);
                for (int32_t row = rows - 1; row >= 0; --row)
                    if (!list->Checked(row)) filter->FilterValueByNdx(cube_dim, map_[size_t(row)], true);
            }
            filter->Apply();
        }
    } catch (...) {
        TFilterControl::CloseFilter(list, result);
        throw;
    }
    TFilterControl::CloseFilter(list, result);
}

void TDimFilterItem::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    TFilterControl::MouseDown(button, shift, x, y);
    TWeakReference<TFilterBar> self(this);
    // A press the grid reports as used is remembered as a pending click, because a drag may
    // follow. DoEndDrag turns it into a click unless DragOver on this item has cleared it
    // meanwhile.
    if (TQuorvelGrid* g = grid();
        g && dim_ && g->do_dimtitle_mousedown(dim_, button, shift, x, y) && self.get())
        clicked_ = true;
}

void TDimFilterItem::DoStartDrag(vcl::TDragObject*& object) {
    if (OnStartDrag) {
        vcl::TObject* made = object;
        OnStartDrag(this, made);
        // The handler may put any object into made; one that is not a drag object becomes null
        // here rather than being passed on under a wrong type.
        object = dynamic_cast<vcl::TDragObject*>(made);
    }
    if (TQuorvelGrid* g = grid()) g->start_permutate(this, object);
}

void TDimFilterItem::DragOver(vcl::TObject* source, int x, int y, vcl::TDragState, bool& accept) {
    clicked_ = false;
    TQuorvelGrid* g = grid();
    accept = g && g->can_permutate(this, source, x, y);
}

void TDimFilterItem::DragDrop(vcl::TObject* source, int x, int y) {
    if (TQuorvelGrid* g = grid()) g->make_permutation(this, source, x, y);
}

void TDimFilterItem::DoEndDrag(vcl::TObject* target, int x, int y) {
    TFilterControl::DoEndDrag(target, x, y);
    TWeakReference<TFilterBar> self(this);
    if (TQuorvelGrid* g = grid()) g->end_permutate(this);
    // The grid finishes its part first, since the click may start work of its own. Exchanging the
    // flag makes one press yield at most one click, and self is checked because the grid may have
    // freed the item.
    if (self.get() && std::exchange(clicked_, false)) Click();
}

void TDimFilterItem::Click() {
    if (TQuorvelGrid* g = grid(); g && dim_)
        g->do_dimtitle_click(dim_, false);
    else
        TFilterControl::Click();
}

void TDimFilterItem::DblClick() {
    if (TQuorvelGrid* g = grid(); g && dim_)
        g->do_dimtitle_click(dim_, true);
    else
        TFilterControl::DblClick();
}

// ---- TFactsListControl ----

TFactsListControl::TFactsListControl(TQuorvelGrid* grid) : TFilterControl(grid) {
    title_bitmap().load("CFILTER_FACT_BMP", 1, true);
}

// The number of facts the list would offer, compared with the visible ones in get_filtered: 3
// visible out of 5 shows the bar as filtered. The counts are synchronised first because the two
// read after it may be out of date.
int32_t TFactsListControl::listable_count() {
    if (!grid_) return 0;
    TViewFacts* facts = grid_->get_view()->get_facts();
    facts->sync_counts();
    return grid_->FactsList()->ListInactiveFacts() ? facts->bound_count() : facts->resolved_count();
}

// Facts that have gone since the list was filled stay as null entries, so an index here still
// equals the row in the list.
std::vector<TViewFact*> TFactsListControl::listed_facts() const {
    std::vector<TViewFact*> out;
    out.reserve(facts_.size());
    for (const auto& f : facts_) out.push_back(dynamic_cast<TViewFact*>(f.get()));
    return out;
}

bool TFactsListControl::BeforeOpenFilter() {
    bool allow = true;
    if (grid_ && grid_->OnBeforeOpenFacts) {
        TWeakReference<TFilterBar> self(this);
        grid_->OnBeforeOpenFacts(grid_, allow);
        if (!self.get()) return false;
    }
    return allow && TFilterControl::BeforeOpenFilter();
}

void TFactsListControl::get_current_props(TColor& color, vcl::TFont* font) {
    if (!grid_) {
        TFilterControl::get_current_props(color, font);
        return;
    }
    style_props(grid_->FactsList(), color, font);
}

void TFactsListControl::get_filter_props(TColor& color, vcl::TFont* font) {
    if (!grid_) {
        TFilterControl::get_filter_props(color, font);
        return;
    }
    style_props(grid_->DimFilter(), color, font);
}

bool TFactsListControl::get_allow_filter() {
    return grid_ && grid_->FactsList()->AllowFilter();
}

std::string TFactsListControl::get_text() {
    return grid_ ? grid_->FactsList()->Caption() : std::string();
}

bool TFactsListControl::get_show_bitmap() {
    return grid_ && grid_->FactsList()->ShowBitmap();
}

bool TFactsListControl::get_filtered() {
    if (!grid_) return false;
    TGridView* view = grid_->get_view();
    return view->get_active() && view->get_facts()->visible_count() != listable_count();
}

void TFactsListControl::FillFilter(TDropDownFilterList* list) {
    list->Clear();
    facts_.clear();
    if (!grid_) return;
    TGridView* view = grid_->get_view();
    TViewFacts* facts = view->get_facts();
    // An inactive view has no resolved facts to choose from, so all bound ones are listed then. In
    // an active view unresolved facts, with a negative number, appear only if the grid asks for
    // inactive ones.
    const bool every = !view->get_active() || grid_->FactsList()->ListInactiveFacts();
    for (int i = 0; i < facts->Count(); ++i) {
        TViewFact* fact = facts->Items(i);
        if (!fact->get_parent_item() || (!every && fact->no() < 0)) continue;
        facts_.emplace_back(fact);
        list->InsertValue(list->ValueCount(), fact->get_display_label(),
                          fact->get_visible() ? fs_Visible : fs_FilteredOut);
    }
    // The rows now stand in the collection's own order, so closing need not move anything until
    // the user drags a row.
    order_changed_ = false;
}

void TFactsListControl::MoveItem(TDropDownFilterList*, int32_t from, int32_t to) {
    // Repeats the list's move in facts_, which keeps rows and facts paired; the flag is set only
    // if the entry really moved.
    if (move_entry(facts_, from, to)) order_changed_ = true;
}

void TFactsListControl::CloseFilter(TDropDownFilterList* list, int32_t result) {
    try {
        if (result == 1 && grid_) {
            TGridView* view = grid_->get_view();
            TViewFacts* facts = view->get_facts();
            // The bracket gathers the changes to many facts into one update, and it ends before
            // the list is closed below, on errors too.
            TStartStop<TUpdating<TViewFacts>> update(*facts);
            const bool active = view->get_active();
            const auto rows = std::min<int32_t>(list->ValueCount(), static_cast<int32_t>(facts_.size()));
            for (int32_t row = 0; row < rows; ++row) {
                auto* fact = dynamic_cast<TViewFact*>(facts_[size_t(row)].get());
                // The fact was deleted while the list was open; its row is passed over.
                if (!fact) continue;
                const bool checked = list->Checked(row);
                // In an active view the cube's fact is activated before its column becomes
                // visible, so that there are values to show.
                if (checked && active)
                    if (auto* cube_fact = dynamic_cast<TCubeFact*>(fact->get_parent_item()))
                        cube_fact->activate();
                fact->set_visible(checked);
                // Going through the rows from the top puts each fact at its row and pushes
                // unlisted ones behind. From A, X, B with X unlisted and the list reordered to B,
                // A, the steps give B, A, X. The bound matters when facts were deleted and a row
                // number exceeds the last index.
                if (order_changed_) fact->SetIndex(std::min(row, facts->Count() - 1));
            }
        }
    } catch (...) {
        TFilterControl::CloseFilter(list, result);
        throw;
    }
    TFilterControl::CloseFilter(list, result);
}

// ---- the grid's side ----

TGridDim::~TGridDim() {
    // The reference turns null if the grid or someone else has freed the item first, so it is not
    // freed twice.
    if (TFilterBar* item = control_.get()) item->Free();
}

// Makes the item on first demand, and again if it was freed meanwhile. The grid is looked up at
// that moment, so asking before the view has one yields an item without a grid.
TDimFilterItem* TGridDim::get_control() {
    if (auto* item = control()) return item;
    auto* item = vcl::Create<TDimFilterItem>(this);
    control_ = item;
    return item;
}

TDimFilterItem* TGridDim::control() const {
    return dynamic_cast<TDimFilterItem*>(control_.get());
}

TGridDimItem* TQuorvelGrid::dim_item(TViewDim* dim) {
    auto* grid_dim = dynamic_cast<TGridDim*>(dim);
    return grid_dim ? grid_dim->get_control() : nullptr;
}

vcl::TControl* TQuorvelGrid::facts_list_control() {
    return facts_control_;
}

void TQuorvelGrid::UpdateDimProp() {
    TGridView* view = get_view();
    // Going through get_control also creates the items of dimensions that had none, so after this
    // call all grid dimensions of the view have one.
    TViewDims* dims = view->get_dims();
    for (int i = 0; i < dims->Count(); ++i)
        if (auto* dim = dynamic_cast<TGridDim*>(dims->Items(i))) dim->get_control()->UpdateProperties();
    if (facts_control_) facts_control_->UpdateProperties();
}

// ---- the rich-text loader ----

void richedit_t::CreateWnd() {
    // The handle exists only after the base call. Both settings belong to the window, so they are
    // sent again whenever it is recreated; an undo limit of 0 switches undo off.
    inherited::CreateWnd();
    vcl::SendMessage(Handle(), vcl::EM_SETWORDWRAPMODE, 0, 0);
    vcl::SendMessage(Handle(), vcl::EM_SETUNDOLIMIT, 0, 0);
}

rich_text_reader_t::rich_text_reader_t(const vcl::TStrings* list) {
    reset(list);
}

// Rewinds to the first line. The list is referenced, not copied, so it must outlive the reading.
// All lines but the last get a line break: "a", "b" is delivered as "a", break, "b" with none at
// the end. A null or empty list sets last to -1 and delivers nothing.
void rich_text_reader_t::reset(const vcl::TStrings* list) {
    lines = list;
    line = 0;
    last = list ? list->Count() - 1 : -1;
    position = 0;
    current.clear();
    if (last >= 0) current = list->Get(0) + (last > 0 ? "\r\n" : "");
}

namespace {

// The callback the edit control calls for its next piece of text. It packs as many lines into the
// buffer as fit and keeps the rest of a longer one in current and position for the next call. With
// count 5, the lines "ab" and "cd" go out as 4 bytes, then 2, then 0, which ends the stream.
uint32_t stream_lines(uintptr_t cookie, uint8_t* buffer, int32_t count, int32_t* done) {
    auto* reader = reinterpret_cast<rich_text_reader_t*>(cookie);
    *done = 0;
    try {
        const int32_t room = count - 1;
        while (*done < room) {
            if (reader->position >= reader->current.size()) {
                // Leaving the loop keeps the bytes already copied; the end is reported only when a
                // call copies none.
                if (!reader->lines || reader->line >= reader->last) break;
                ++reader->line;
                reader->current =
                    reader->lines->Get(reader->line) + (reader->line < reader->last ? "\r\n" : "");
                reader->position = 0;
                continue;
            }
            const size_t n =
                std::min<size_t>(size_t(room - *done), reader->current.size() - reader->position);
            std::copy_n(reader->current.data() + reader->position, n, buffer + *done);
            reader->position += n;
            *done += static_cast<int32_t>(n);
        }
    } catch (...) {
        // An exception must not travel through the control that called this function; a nonzero
        // result stops the streaming and arrives in dwError instead.
        return 1;
    }
    return 0;
}

} // namespace

// Streams lines, or what the reader already holds when lines is null, into the window. Returns 2
// for rich text and 1 for plain text.
int load_rich_text(rich_text_reader_t& reader, vcl::HWND window, const vcl::TStrings* lines) {
    const rich_text_reader_t saved = reader;
    if (lines) reader.reset(lines);
    const std::string first =
        reader.lines && reader.lines->Count() > 0 ? reader.lines->Get(0) : std::string();
    // Rich text begins with a brace, a backslash and "rtf", so characters 2 to 4 are compared; the
    // length check comes first because compare raises on a start beyond the end.
    const bool rich = first.size() >= 5 && first.compare(2, 3, "rtf") == 0;
    if (!rich) {
        // The control accepts a change of text mode only while it is empty, so the old content is
        // cleared before the switch to plain text.
        if (auto* edit = dynamic_cast<vcl::TRichEdit*>(vcl::FindControl(window))) edit->Lines()->Clear();
        vcl::SendMessage(window, vcl::EM_SETTEXTMODE, vcl::TM_PLAINTEXT, 0);
    }
    vcl::TEditStream stream;
    // The address of the reader is enough as a cookie, because SendMessage returns only when the
    // streaming is done.
    stream.dwCookie = reinterpret_cast<uintptr_t>(&reader);
    stream.pfnCallback = stream_lines;
    vcl::SendMessage(window, vcl::EM_STREAMIN, rich ? vcl::SF_RTF : vcl::SF_TEXT,
                     reinterpret_cast<vcl::LPARAM>(&stream));
    if (lines) {
        const vcl::TStrings* own = saved.lines;
        // The caller's list may go away after this call, so the reader gets its own list back, and
        // this happens before the error below can be raised.
        reader.lines = own;
    }
    // Only plain text raises on a streaming error; for rich text the result is 2 even then.
    if (stream.dwError != 0 && !rich) throw vcl::Exception("Error rtf string loading.");
    return rich ? 2 : 1;
}

} // namespace Quorvelcube
