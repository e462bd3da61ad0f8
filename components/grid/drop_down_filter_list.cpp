/*
 * Runs a drop-down window with a checkable list of entries, an optional search panel and a toolbar
 * along its bottom edge. ShowFilterList empties the list, has OnFillFilter fill it, sizes the
 * window to the entries and takes the focus. Toolbar clicks and keys from the children meet in
 * button_click and DoClose, and a loss of focus ends in DoClose too. Results are 1 for Return and
 * 2 for Escape. close_result_ stays 0 while the window is open and so prevents a second close;
 * closing_lock_ marks a close that happens inside a focus change.
 */
#include "components/grid/drop_down_filter_list.h"

#include <algorithm>
#include <exception>

#include "components/foundation/form_helpers.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/grid/filter_list.h"
#include "components/views/view_cell.h"
#include "platform/ui/messages.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {

using vcl::TRect;

// ---- TFilterListButton ----

TFilterListButton::TFilterListButton(vcl::TComponent* owner, int32_t number)
    : TQuorvelSpeedBtn(owner), number_(number) {
    SetBounds(Left(), Top(), Size, Size);
    SetFlat(true);
    ControlStyle.Include(vcl::csCaptureMouse);
}

// Draws no glyph: the drop-down paints the glyphs on its own surface beneath the buttons. The
// clear brush keeps the button from covering them.
void TFilterListButton::Paint() {
    vcl::TCanvas* c = Canvas();
    c->Brush()->SetStyle(vcl::bsClear);
    const TRect r = ClientRect();
    draw_hot_frame(c, vcl::Rect(r.Left, r.Top, r.Right - 1, r.Bottom - 1));
}

// ---- TDropDownFilterList ----

TDropDownFilterList::TDropDownFilterList(vcl::TComponent* owner) : vcl::TCustomControl(owner) {
    ControlStyle.Include(vcl::csAcceptsControls);
    SetParentFont(false);
    SetColor(vcl::clWindow);
    SetDragMode(vcl::dmManual);
    for (int32_t n = 0; n < ButtonCount; ++n) {
        auto* b = vcl::Create<TFilterListButton>(this, n);
        b->SetParent(this);
        b->OnClick = [this](vcl::TObject* sender) { btn_click(sender); };
        buttons_[n] = b;
    }
    // A group of one button that may also be up works as an on/off switch, so Down() holds the
    // state of the search (7) and of the inverted match (8).
    buttons_[7]->SetGroupIndex(1);
    buttons_[7]->AllowAllUp = true;
    buttons_[8]->SetGroupIndex(2);
    buttons_[8]->AllowAllUp = true;
    // The strip holds one glyph per button, and the button number is also the glyph index.
    bitmap_.load("CFILTER_BAR", ButtonCount, true);
    update_toolbar_visibility();
}

TDropDownFilterList::~TDropDownFilterList() = default;

void TDropDownFilterList::BeforeDestruction() {
    vcl::TCustomControl::BeforeDestruction();
}

// Made on first use, so methods that only ask, such as ValueCount, test list_ instead and create
// nothing. The drop-down is the owner; Notification clears the pointer when the list goes, and the
// next call makes a new one.
filter_list_t* TDropDownFilterList::filter_list() {
    if (!list_) {
        list_ = vcl::Create<filter_list_t>(this, disallow_multiple_);
        list_->SetParent(this);
        after_child_made();
    }
    return list_;
}

filter_edit_t* TDropDownFilterList::filter_edit() {
    if (!edit_) {
        edit_ = vcl::Create<filter_edit_t>(this);
        edit_->SetVisible(allow_filter_);
        edit_->SetParent(this);
        after_child_made();
    }
    return edit_;
}

void TDropDownFilterList::after_child_made() {
    Quorvelutils::c_vcl_patch::FixAcceptsFlag(this);
    Quorvelutils::c_vcl_patch::Fix_CONTROLPARENT_Style(this);
    Realign();
}

// Numbers out of range give null, and so does a button that has been removed.
TFilterListButton* TDropDownFilterList::button(int32_t number) const noexcept {
    return number >= 0 && number < ButtonCount ? buttons_[number] : nullptr;
}

// Buttons 0 to 2 act on many checks and go away in single choice, 3 and 4 need allow_ch_order_, 7
// and 8 need allow_filter_. Buttons 5 and 6, which close the window, stay visible.
void TDropDownFilterList::update_toolbar_visibility() {
    for (int32_t n = 0; n < ButtonCount; ++n) {
        TFilterListButton* b = buttons_[n];
        if (!b) continue;
        bool shown = true;
        if (n <= 2) shown = !disallow_multiple_;
        if (n == 3 || n == 4) shown = allow_ch_order_;
        if (n == 7 || n == 8) shown = allow_filter_;
        b->SetVisible(shown);
        if (n <= 2) b->SetEnabled(shown);
    }
    layout_buttons();
}

void TDropDownFilterList::set_allow_ch_order(bool value) {
    if (value == allow_ch_order_) return;
    allow_ch_order_ = value;
    update_toolbar_visibility();
    Invalidate();
}

void TDropDownFilterList::set_allow_filter(bool value) {
    if (value == allow_filter_) return;
    allow_filter_ = value;
    update_toolbar_visibility();
    // Switching on may create the panel, which takes its visibility from allow_filter_, so the
    // field is set beforehand. Switching off never creates one just to hide it.
    if (value)
        filter_edit()->SetVisible(true);
    else if (edit_)
        edit_->SetVisible(false);
    Realign();
    Invalidate();
}

void TDropDownFilterList::set_disallow_multiple_checks(bool value) {
    if (value == disallow_multiple_) return;
    // More than one checked entry implies that the list exists. Entry 0 is the one that stays
    // checked, whichever entries were checked before; with one or none checked nothing is changed.
    if (value && checked_count() > 1) {
        // Every entry, also those a search hides: one checked entry stays.
        filter_values_t& values = list_->values();
        for (int32_t i = 0; i < values.count(); ++i) values.at(i).filtered_out = 1;
        if (values.count() > 0) values.at(0).filtered_out = 0;
        list_->forget_counts();
        list_->Invalidate();
    }
    disallow_multiple_ = value;
    update_toolbar_visibility();
    if (list_) list_->set_single_choice(value);
    Invalidate();
}

// ---- entries ----

int32_t TDropDownFilterList::ValueCount() {
    return list_ ? list_->values().count() : 0;
}

// Gives -1 unless exactly one entry is checked, also when there is no list yet.
int32_t TDropDownFilterList::SingleCheckedNdx() {
    if (!list_ || list_->checked_count() != 1) return -1;
    return list_->single_checked();
}

std::string TDropDownFilterList::Value(int32_t entry) {
    return filter_list()->values()[entry].text;
}

void TDropDownFilterList::Clear() {
    filter_list_t* list = filter_list();
    TStartStop<TUpdating<filter_list_t>> update(*list);
    filter_values_t& values = list->values();
    // The search is switched off before the entries go, so that the new ones do not start out
    // under an old pattern.
    if (values.set_search(false)) values.changed();
    list->forget_counts();
    values.clear();
    values.changed();
}

void TDropDownFilterList::InsertValue(int32_t index, const std::string& text,
                                      Quorvelenums::TFilterState state) {
    filter_list_t* list = filter_list();
    const int32_t count = list->values().count();
    // Accepts -count to count, with negative indexes counted from the end. With 3 entries -1
    // becomes 2, -3 becomes 0 and 3 is the place after the last; 4 and -4 raise the error. An
    // empty list takes just 0.
    if (index < -count || index > count)
        throw EOLAPOutOfRange(ERR_ARG_RANGE, {vcl::TVarRec(std::to_string(index)), std::string("index"),
                                              std::string("InsertValue")});
    if (index < 0) index += count;
    list->values().insert(index, text, state);
    list->forget_counts();
    list->values().changed();
}

void TDropDownFilterList::do_move(int32_t from, int32_t to) {
    const int32_t count = ValueCount();
    // Positions out of range, or equal ones, are ignored without an event. A count above zero also
    // proves that list_ is set.
    if (from == to || from < 0 || to < 0 || from >= count || to >= count) return;
    filter_values_t& values = list_->values();
    values.move(from, to);
    values.changed();
    if (OnMoveItem) OnMoveItem(this, from, to);
}

bool TDropDownFilterList::Checked(int32_t entry) {
    return filter_list()->values()[entry].checked();
}

void TDropDownFilterList::Check(int32_t entry, bool checked) {
    // The flag is the reverse of the check mark. The counts are dropped after the change because
    // checked_count() and IsFiltered() depend on them.
    filter_list()->values().at(entry).filtered_out = checked ? 0 : 1;
    list_->forget_counts();
}

void TDropDownFilterList::Check(select_t select) {
    filter_list()->check_rows(select);
}

int32_t TDropDownFilterList::checked_count() {
    return list_ ? list_->checked_count() : 0;
}

// An empty list does not count as filtered; otherwise one unchecked entry is enough, as with 4 of
// 5 checked.
bool TDropDownFilterList::IsFiltered() {
    const int32_t count = ValueCount();
    return count > 0 && checked_count() < count;
}

int32_t TDropDownFilterList::CalculateWidth() {
    return filter_list()->calculate_width();
}

// ---- showing and closing ----

void TDropDownFilterList::ShowFilterList(TRect rect) {
    filter_list_t* list = filter_list();
    {
        TStartStop<TUpdating<filter_list_t>> update(*list);
        if (!Visible()) {
            // A window that is already visible keeps its entries and size. Filling has to come
            // before measuring, since width and height both depend on the entries.
            Clear();
            if (OnFillFilter) OnFillFilter(this);
            // Kept because rect.Right is narrowed to the wanted width below, while room for the
            // scroll bar may still be taken up to the original edge.
            const int32_t area_right = rect.Right;
            int32_t wanted = CalcWindowWidth();
            rect.Right = std::min(rect.Left + wanted, rect.Right);
            SetBoundsRect(rect);
            const int32_t content =
                list->ItemHeight() * ValueCount() + (allow_filter_ ? filter_edit()->panel_height() : 0);
            SetHeight(std::min(rect.Height(), content + ExtraHeight));
            // The content is taller than the window, so a vertical scroll bar will take some of
            // the width. In an area 200 wide with 190 wanted and a thumb of 16, the width becomes
            // 200 and wanted 206, which leaves a horizontal extent of 206.
            if (Height() - ExtraHeight < content) {
                const int32_t thumb = vcl::GetSystemMetrics(vcl::SM_CXHTHUMB);
                SetWidth(std::min(rect.Width() + thumb, area_right - rect.Left));
                wanted += thumb;
            }
            horizontal_extent_ = wanted > Width() ? wanted : 0;
            // Marks the window as open again, so that a later loss of focus closes it.
            close_result_ = 0;
            // hide_drop_down may have taken this style bit away directly, without going through
            // SetVisible.
            SetWindowStyle(WindowStyle() | vcl::WS_VISIBLE);
            SetVisible(true);
            BringToFront();
        }
        if (list->values().search_enabled()) list->switch_filter(false);
    }
    filter_changed();
    if (list->CanFocus() && list->HandleAllocated()) list->SetFocus();
}

void TDropDownFilterList::DoClose(int32_t result) {
    // Accepting with nothing checked is treated as a cancel.
    if (result == 1 && checked_count() == 0) result = 2;
    std::exception_ptr error;
    try {
        if (OnCloseFilter) OnCloseFilter(this, result);
    } catch (...) {
        // An exception from the handler is held back until the window is hidden and OnFilterClosed
        // has run, then thrown on to the caller.
        error = std::current_exception();
    }
    // Set before hiding, because hiding can take the focus away and lead to do_on_exit, which must
    // not close a second time.
    close_result_ = result;
    hide_drop_down();
    if (OnFilterClosed) OnFilterClosed(this);
    if (error) std::rethrow_exception(error);
}

void TDropDownFilterList::hide_drop_down() {
    // Inside a focus change the window goes at once and Visible follows
    // through the queue.
    if (closing_lock_ > 0 && HandleAllocated()) {
        vcl::PostMessage(WindowHandle(), vcl::CM_VISIBLECHANGED, 0, 0);
        SetWindowStyle(WindowStyle() & ~vcl::WS_VISIBLE);
        return;
    }
    SetVisible(false);
}

// ---- keys and focus ----

void TDropDownFilterList::SwitchFocusControl(bool) {
    if (!allow_filter_ || !list_) return;
    filter_edit_t* panel = filter_edit();
    vcl::TWinControl* target = list_->Focused() ? static_cast<vcl::TWinControl*>(panel->edit()) : list_;
    if (target->CanFocus()) target->SetFocus();
}

bool TDropDownFilterList::HandleChildKeyDown(uint16_t key, vcl::TShiftState shift) {
    const bool ctrl = shift.Contains(vcl::ssCtrl);
    const bool alt = shift.Contains(vcl::ssAlt);
    const bool shift_key = shift.Contains(vcl::ssShift);
    if (key == vcl::VK_TAB && !ctrl && !alt) {
        if (!allow_filter_) return false;
        SwitchFocusControl(shift_key);
        return true;
    }
    if (allow_filter_ && ctrl && !alt && !shift_key && (key == 'F' || key == 'I')) {
        TFilterListButton* b = buttons_[key == 'F' ? 7 : 8];
        // The button is toggled by hand first, since button_click reads Down() to learn the new
        // state.
        b->SetDown(!b->Down());
        button_click(b->number());
        return true;
    }
    if (!ctrl && !alt && !shift_key) {
        if (key == vcl::VK_RETURN) {
            DoClose(1);
            return true;
        }
        if (key == vcl::VK_ESCAPE) {
            DoClose(2);
            return true;
        }
    }
    return false;
}

void TDropDownFilterList::on_kill_focus(vcl::HWND window) {
    // The window given is the one about to get the focus. A null or a window that belongs to no
    // control counts as leaving; a move between the drop-down's own children does not.
    vcl::TWinControl* target = window ? vcl::FindControl(window) : nullptr;
    if (target && ContainsControl(target)) return;
    do_on_exit();
}

void TDropDownFilterList::do_on_exit() {
    // Windows going away with their form take the focus along: no close.
    if (ComponentState().Contains(vcl::csDestroying) ||
        (Parent() && Parent()->ComponentState().Contains(vcl::csDestroying)))
        return;
    // While this is above zero, hide_drop_down posts the change of Visible instead of making it
    // inside the focus change. Both ways out have to lower it again.
    ++closing_lock_;
    try {
        // If the parent cannot take the focus, the window just disappears and no close event is
        // raised.
        if (!can_take_focus(Parent()))
            hide_drop_down();
        else if (close_result_ == 0 && Visible())
            DoClose(checked_count() > 0 ? 1 : 2);
    } catch (...) {
        --closing_lock_;
        throw;
    }
    --closing_lock_;
}

// ---- toolbar ----

void TDropDownFilterList::btn_click(vcl::TObject* sender) {
    if (auto* b = dynamic_cast<TFilterListButton*>(sender)) button_click(b->number());
}

void TDropDownFilterList::button_click(int32_t number) {
    switch (number) {
    case 0:
    case 1:
    case 2:
        // The button numbers 0 to 2 double as select_t values, so their order must match that
        // enumeration.
        Check(static_cast<select_t>(number));
        break;
    case 3:
    case 4:
        if (allow_ch_order_ && list_) {
            const int32_t row = list_->ItemIndex();
            list_->move_row(row, number == 3 ? row - 1 : row + 1);
        }
        break;
    case 5:
    case 6:
        DoClose(number == 5 ? 1 : 2);
        break;
    case 7:
        switch_search(buttons_[7]->Down());
        break;
    case 8:
        switch_inverted(buttons_[8]->Down());
        break;
    default:
        break;
    }
}

void TDropDownFilterList::switch_search(bool on) {
    filter_list()->switch_filter(on);
}

void TDropDownFilterList::switch_inverted(bool on) {
    filter_list()->switch_inverted(on);
}

void TDropDownFilterList::filter_changed() {
    if (!allow_filter_ || !list_) return;
    filter_values_t& values = list_->values();
    // The buttons and the panel take their state from the values, not the other way round, so a
    // search switched from code shows up in the toolbar as well.
    filter_edit()->update_colors(values.search_enabled(), values.inverted_match(), values.pattern_error());
    buttons_[7]->SetDown(values.search_enabled());
    buttons_[8]->SetDown(values.inverted_match());
}

void TDropDownFilterList::draw_button(int32_t glyph, vcl::TCanvas* canvas, TRect& rect) {
    bitmap_.draw(canvas, glyph, rect.Left, rect.Top);
    // Moves the caller's rectangle one cell on, so that repeated calls would draw side by side.
    // Paint builds a new rectangle for each glyph and does not use this.
    rect.Left += TFilterListButton::Size;
}

// ---- geometry ----

TRect TDropDownFilterList::inner_rect() const {
    // A window smaller than its frame gives an empty rectangle instead of one with its edges
    // swapped.
    return vcl::Rect(FrameWidth, FrameWidth, std::max(FrameWidth, Width() - FrameWidth),
                     std::max(FrameWidth, Height() - FrameWidth));
}

int32_t TDropDownFilterList::min_width() const {
    int32_t cells = ButtonCount;
    if (!allow_ch_order_) cells -= 2;
    if (!allow_filter_) cells -= 2;
    return TFilterListButton::Size * cells + 10 + (allow_filter_ ? 4 : 0);
}

bool TDropDownFilterList::CanResize(int& newWidth, int& newHeight) {
    if (!vcl::TCustomControl::CanResize(newWidth, newHeight)) return false;
    // The minimum keeps the toolbar from being squeezed; a width of zero or less passes unchanged.
    if (newWidth > 0) newWidth = std::max(newWidth, min_width());
    return true;
}

void TDropDownFilterList::AlignControls(vcl::TControl* control, TRect& rect) {
    rect = inner_rect();
    // The button row is cut off the bottom before the children are aligned, so the list and the
    // panel cannot cover it.
    rect.Bottom = std::max(rect.Top, rect.Bottom - TFilterListButton::Size);
    vcl::TCustomControl::AlignControls(control, rect);
    layout_buttons();
}

void TDropDownFilterList::layout_buttons() {
    const TRect inner = inner_rect();
    const int32_t w = buttons_[5] ? buttons_[5]->Width() : TFilterListButton::Size;
    const int32_t h = buttons_[5] ? buttons_[5]->Height() : TFilterListButton::Size;
    const int32_t top = inner.Bottom - h;
    int32_t shown = 0;
    int32_t shown_before_search = 0;
    for (int32_t n = 0; n < ButtonCount; ++n) {
        TFilterListButton* b = buttons_[n];
        // A button removed through Notification is null, and the layout stops there.
        if (!b) return;
        if (b->Visible()) {
            b->SetBounds(inner.Left + w * shown, top, w, h);
            ++shown;
            if (n <= 4) ++shown_before_search;
        } else {
            // Hidden buttons are parked left of the window and take no place in the row.
            b->SetBounds(-100, top, w, h);
        }
    }
    // The closing pair is pinned to the right edge, replacing the places the loop gave it.
    buttons_[6]->SetLeft(inner.Right - w);
    buttons_[5]->SetLeft(buttons_[6]->Left() - w);
    // The search pair follows the last shown button before it, so that the
    // separator and the glyphs painted from these places sit under them.
    if (allow_filter_) {
        // With buttons 0 to 4 all shown the search pair starts 5 cells in plus 2 pixels; without
        // the order buttons it starts after 3 cells.
        buttons_[7]->SetLeft(inner.Left + w * shown_before_search + 2);
        buttons_[8]->SetLeft(buttons_[7]->Left() + w);
    }
}

// ---- messages and painting ----

void TDropDownFilterList::Notification(vcl::TComponent* component, vcl::TOperation operation) {
    vcl::TCustomControl::Notification(component, operation);
    // During its own destruction the drop-down leaves the pointers alone. Otherwise they are
    // cleared, so that no later call reaches a deleted child.
    if (operation != vcl::opRemove || ComponentState().Contains(vcl::csDestroying)) return;
    if (component == list_) list_ = nullptr;
    if (component == edit_) edit_ = nullptr;
    for (TFilterListButton*& b : buttons_)
        if (component == b) b = nullptr;
}

void TDropDownFilterList::WndProc(vcl::TMessage& m) {
    // A flat toolbar button the mouse left drops its hot frame.
    if (m.Msg == vcl::WM_NCHITTEST || m.Msg == vcl::WM_MOUSEMOVE || m.Msg == vcl::CM_MOUSELEAVE)
        broadcast_to_graphic_controls(this);
    vcl::TCustomControl::WndProc(m);
}

void TDropDownFilterList::Dispatch(vcl::TMessage& m) {
    // Completes the hiding that hide_drop_down posted. SetVisible sends the same message with a
    // value that now matches Visible, which then takes the inherited way, so this does not repeat.
    if (m.Msg == vcl::CM_VISIBLECHANGED && (m.WParam != 0) != Visible()) {
        SetVisible(m.WParam != 0);
        return;
    }
    vcl::TCustomControl::Dispatch(m);
}

void TDropDownFilterList::Paint() {
    vcl::TCanvas* c = Canvas();
    const TRect all = ClientRect();
    c->Brush()->SetStyle(vcl::bsSolid);
    c->Brush()->SetColor(vcl::clWhite);
    // Three nested frames of one pixel each: white, black, white.
    c->FrameRect(all);
    c->FrameRect(vcl::InflateRect(all, -2, -2));
    c->Brush()->SetColor(vcl::clBlack);
    c->FrameRect(vcl::InflateRect(all, -1, -1));
    const TRect inner = inner_rect();
    c->Brush()->SetColor(Color());
    c->FillRect(inner);
    if (bitmap_.empty()) return;
    const int32_t cell = TFilterListButton::Size;
    const int32_t row_top = inner.Bottom - cell;
    // Centres the glyph in its cell: one that is 4 pixels narrower is moved in by 2.
    const int32_t dx = (cell - bitmap_.glyph_width()) / 2;
    const int32_t dy = (cell - bitmap_.height()) / 2;
    for (int32_t n = 0; n < ButtonCount; ++n) {
        TFilterListButton* b = buttons_[n];
        if (!b || !b->Visible()) continue;
        TRect r = vcl::Bounds(b->Left() + dx, row_top + dy, cell, cell);
        draw_button(n, c, r);
    }
    if (allow_filter_ && buttons_[7]) {
        // The first line stands one pixel left of the search button. LineTo leaves out its end
        // point, so both lines stop just above inner.Bottom.
        const int32_t first = buttons_[7]->Left() - 1;
        c->Pen()->SetColor(vcl::clBlack);
        c->Pen()->SetStyle(vcl::psSolid);
        for (int32_t x : {first, first + 34}) {
            c->MoveTo(x, row_top);
            c->LineTo(x, inner.Bottom);
        }
    }
}

} // namespace Quorvelcube
