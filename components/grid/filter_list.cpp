/*
 * Keeps the values of a drop-down filter, shows them as a virtual check list and edits the pattern
 * that narrows them. Two numberings run through the code: an entry is a position among all values,
 * a row is a position among those shown, and entry_of_row and row_of_entry translate between them
 * through a lazily built index. A search text goes from the edit through apply_search_text to the
 * value store; the list then refreshes its row count and tells the drop-down. Changes made inside
 * a ListUpdate are gathered into one refresh at its end. Keys that the list and the edit do not
 * use themselves are offered to the drop-down before the standard control, and a loss of focus is
 * reported to it too.
 */
#include "components/grid/filter_list.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>

#include "components/foundation/form_helpers.h"
#include "components/foundation/start_stop.h"
#include "platform/sysutils/strutils.h"
#include "platform/ui/messages.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {

using Quorvelenums::TFilterState;
using vcl::TRect;

namespace {

// Keys of the numeric keypad.
constexpr uint16_t VK_MULTIPLY = 0x6A;
constexpr uint16_t VK_ADD = 0x6B;
constexpr uint16_t VK_SUBTRACT = 0x6D;

using ListUpdate = TStartStop<TUpdating<filter_list_t>>;

// Looks at Shift, Ctrl and Alt only; other members of the set, such as mouse buttons, do not
// matter.
bool plain(vcl::TShiftState shift) {
    return !shift.Contains(vcl::ssShift) && !shift.Contains(vcl::ssCtrl) && !shift.Contains(vcl::ssAlt);
}

bool ctrl_alone(vcl::TShiftState shift) {
    return shift.Contains(vcl::ssCtrl) && !shift.Contains(vcl::ssShift) && !shift.Contains(vcl::ssAlt);
}

// The text of a compile or match error, whatever its type.
std::string error_text() {
    try {
        // Rethrows the exception being handled in order to sort it by type, so this function may
        // be called only from within a catch block; elsewhere the bare throw ends the program.
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (const vcl::Exception& e) {
        return e.Message();
    } catch (...) {
        return "invalid pattern";
    }
}

} // namespace

// ---- filter_values_t ----

void filter_values_t::insert(int32_t before, const std::string& text, TFilterState state) {
    filter_value_t v;
    v.text = text;
    // The state is split into two flags; one that is neither hidden nor filtered out leaves both
    // at 0.
    v.hidden = state == Quorvelenums::fs_Hidden ? 1 : 0;
    v.filtered_out = state == Quorvelenums::fs_FilteredOut ? 1 : 0;
    // Positions out of range are pulled in: with three values, -5 inserts at the front and 99 at
    // the end. Only the index is dropped here; the rows on screen follow at the next refresh.
    values_.insert(values_.begin() + std::clamp<int32_t>(before, 0, count()), std::move(v));
    invalidate_index();
}

void filter_values_t::clear() {
    values_.clear();
    invalidate_index();
}

void filter_values_t::move(int32_t from, int32_t to) {
    if (move_entry(values_, from, to)) invalidate_index();
}

// Returns whether the pattern changed. Two different patterns that both match everything count as
// equal, so swapping them costs no rebuild. A pattern that cannot be used is not reported by an
// exception: its message is kept in error_ and no rows are shown while searching.
bool filter_values_t::set_pattern(const std::string& pattern) {
    if (pattern == pattern_ || (matches_everything(pattern) && matches_everything(pattern_))) return false;
    pattern_ = pattern;
    error_.clear();
    matcher_.Pattern(pattern);
    if (!matches_everything(pattern)) {
        try {
            // A trial match whose result is ignored; it brings out a malformed pattern now, not
            // when the rows are first asked for.
            matcher_.Match(std::string(), true);
        } catch (...) {
            error_ = error_text();
        }
    }
    invalidate_index();
    return true;
}

// The index is kept, since it depends on the pattern and the inversion but not on this switch;
// turning the search off and on again reuses it.
bool filter_values_t::set_search(bool on) {
    if (search_enabled() == on) return false;
    flags_ = on ? uint8_t(flags_ | search_on) : uint8_t(flags_ & ~search_on);
    return true;
}

bool filter_values_t::set_inverted(bool on) {
    if (inverted_match() == on) return false;
    flags_ = on ? uint8_t(flags_ | inverted) : uint8_t(flags_ & ~inverted);
    // Inversion selects the complementary entries, so the old index cannot be reused.
    invalidate_index();
    return true;
}

void filter_values_t::invalidate_index() noexcept {
    index_.clear();
    flags_ &= uint8_t(~index_valid);
}

bool filter_values_t::match(const std::string& text) {
    return matcher_.Match(text, true);
}

void filter_values_t::build_index() {
    index_.clear();
    // Marked valid before any matching, so a failing pattern leaves a valid empty index and is not
    // run again at every row_count.
    flags_ |= index_valid;
    if (matches_everything(pattern_)) {
        flags_ |= match_all;
        return;
    }
    flags_ &= uint8_t(~match_all);
    if (!error_.empty()) return;
    // Entries are kept when their match result equals this: true normally, false when inverted.
    // They are added in ascending order, which the binary search in row_of_entry relies on.
    const bool want = !inverted_match();
    try {
        for (int32_t i = 0; i < count(); ++i)
            if (match(values_[size_t(i)].text) == want) index_.push_back(i);
    } catch (...) {
        // A pattern too complex to run shows no rows, like one that does not
        // compile.
        error_ = error_text();
        // Drops the entries gathered before the failure, so that no partial result is shown.
        index_.clear();
    }
}

// Needs both the switch and a pattern that excludes something; otherwise rows and entries are the
// same numbers and the index is not consulted.
bool filter_values_t::filtering() {
    return search_enabled() && !matches_everything(pattern_);
}

// Also the place where the index is built on demand, so code that reads index_ has to call this
// first.
int32_t filter_values_t::row_count() {
    if (!filtering()) return count();
    if (!(flags_ & index_valid)) build_index();
    return static_cast<int32_t>(index_.size());
}

int32_t filter_values_t::entry_of_row(int32_t row) {
    // The range check calls row_count, which makes the index current before it is read below. Rows
    // out of range give -1.
    if (row < 0 || row >= row_count()) return -1;
    return filtering() ? index_[size_t(row)] : row;
}

int32_t filter_values_t::row_of_entry(int32_t entry) {
    if (entry < 0 || entry >= count()) return -1;
    if (!filtering()) return entry;
    // Called for its effect of building the index; the count itself is not needed.
    row_count();
    // With index {1, 4, 7}, entry 4 is found at row 1. Entry 5 stops at 7, which differs, so the
    // entry has no row and the answer is -1.
    const auto it = std::lower_bound(index_.begin(), index_.end(), entry);
    return it != index_.end() && *it == entry ? static_cast<int32_t>(it - index_.begin()) : -1;
}

// Takes one character, possibly of several bytes, and compares it without regard to case to the
// first character of each shown row. The scan starts at the top each time, so a repeated letter
// finds the same row again.
int32_t filter_values_t::find_row(std::string_view ch) {
    const std::string wanted = vcl::AnsiLowerCase(ch);
    const int32_t rows = row_count();
    for (int32_t row = 0; row < rows; ++row) {
        const std::string_view text = values_[size_t(entry_of_row(row))].text;
        if (vcl::AnsiLowerCase(text.substr(0, vcl::AnsiCharLength(text))) == wanted) return row;
    }
    return -1;
}

// ---- filter_list_t ----

filter_list_t::filter_list_t(TDropDownFilterList* owner, bool single_choice)
    : vcl::TListBox(owner), single_choice_(single_choice) {
    // In this style the box stores no items: it knows only the number of rows set by refresh() and
    // asks DrawItem for each one.
    SetStyle(vcl::lbVirtualOwnerDraw);
    SetItemHeight(RowHeight);
    MultiSelect = false;
    Sorted = false;
    SetParentColor(true);
    SetParentFont(true);
    SetAlign(vcl::alClient);
    values_.on_changed = [this] { refresh(); };
}

// Gives null when the owner is not a drop-down, so callers test the result before using it.
TDropDownFilterList* filter_list_t::drop_down() const {
    return dynamic_cast<TDropDownFilterList*>(Owner());
}

// Only the outermost end of nested updates refreshes; a call without a matching start is ignored.
void filter_list_t::EndUpdate() {
    if (update_count_ > 0 && --update_count_ == 0) refresh();
}

// Does nothing inside an update, whose end calls it again. The selection goes back to the first
// row or, in single choice, to the checked one; if the search hides that entry, the first row is
// taken.
void filter_list_t::refresh() {
    if (update_count_ > 0) return;
    const int32_t rows = values_.row_count();
    SetCount(rows);
    if (rows > 0) {
        int32_t row = 0;
        if (single_choice_) {
            const int32_t shown = values_.row_of_entry(single_checked());
            if (shown >= 0) row = shown;
        }
        SetItemIndex(row);
    }
    Invalidate();
    if (TDropDownFilterList* d = drop_down()) d->filter_changed();
}

// ---- checks ----

void filter_list_t::repaint_check(int32_t entry) {
    // Repaints only the check square, as wide as a row is high. An entry that the search hides has
    // no row and needs no repaint.
    const int32_t row = values_.row_of_entry(entry);
    if (row < 0) return;
    const TRect r = ItemRect(row);
    const TRect box = vcl::Bounds(r.Left, r.Top, ItemHeight(), r.Height());
    InvalidateRect(&box, false);
}

// The one place where check marks change, so that the cached count and the cached single entry
// stay in step with the values. In single choice a mark cannot be removed, only moved: checking
// another entry first clears the former one. Entries out of range and requests that change nothing
// are ignored.
void filter_list_t::set_entry_checked(int32_t entry, bool checked) {
    if (entry < 0 || entry >= values_.count()) return;
    filter_value_t& v = values_.at(entry);
    if (v.checked() == checked) return;
    if (single_choice_) {
        if (!checked) return;
        const int32_t former = single_checked();
        if (former >= 0 && former != entry) {
            values_.at(former).filtered_out = 1;
            // A count of -1 means not yet counted and must stay so; the test also keeps the count
            // from falling below zero.
            if (checked_count_ > 0) --checked_count_;
            repaint_check(former);
        }
    }
    v.filtered_out = checked ? 0 : 1;
    // Adjusted only when it is known. In single choice a move goes from 1 to 0 above and back to 1
    // here.
    if (checked_count_ >= 0) checked_count_ += checked ? 1 : -1;
    if (checked)
        single_checked_ = entry;
    else if (single_checked_ == entry)
        single_checked_ = -1;
    repaint_check(entry);
}

void filter_list_t::set_row_checked(int32_t row, bool checked) {
    // A row that does not exist becomes entry -1, which set_entry_checked ignores.
    set_entry_checked(values_.entry_of_row(row), checked);
}

void filter_list_t::toggle_row(int32_t row) {
    const int32_t entry = values_.entry_of_row(row);
    if (entry >= 0) set_entry_checked(entry, !values_[entry].checked());
}

// Touches the shown rows only; entries hidden by the search keep their marks.
void filter_list_t::check_rows(select_t select) {
    single_checked_ = -1;
    // Runs from bottom to top. In single choice each check replaces the one before, so checking
    // all rows ends with the mark on the top row.
    for (int32_t row = values_.row_count() - 1; row >= 0; --row) {
        const int32_t entry = values_.entry_of_row(row);
        const bool was = values_[entry].checked();
        set_entry_checked(entry, select == sel_check ? true : select == sel_uncheck ? false : !was);
    }
}

// Counted on first demand and then kept up by set_entry_checked; it covers all entries, shown or
// not.
int32_t filter_list_t::checked_count() {
    if (checked_count_ < 0) {
        checked_count_ = 0;
        for (int32_t i = 0; i < values_.count(); ++i)
            if (values_[i].checked()) ++checked_count_;
    }
    return checked_count_;
}

// Finds the first checked entry and remembers it. While nothing is checked the answer is -1 and
// each call scans again.
int32_t filter_list_t::single_checked() {
    if (single_checked_ < 0) {
        for (int32_t i = 0; i < values_.count(); ++i)
            if (values_[i].checked()) {
                single_checked_ = i;
                break;
            }
    }
    return single_checked_;
}

void filter_list_t::set_single_choice(bool value) {
    if (value == single_choice_) return;
    single_choice_ = value;
    // In multiple choice the cache followed the entry checked last; clearing it makes the next
    // lookup scan for the first checked one.
    single_checked_ = -1;
    Invalidate();
}

// Measures all values and not just the shown rows, so the width does not depend on the search. The
// same pass recounts the check marks.
int32_t filter_list_t::calculate_width() {
    int32_t widest = 0;
    checked_count_ = 0;
    for (int32_t i = 0; i < values_.count(); ++i) {
        widest = std::max(widest, vcl::MeasureText(Font()->Spec(), values_[i].text).cx);
        if (values_[i].checked()) ++checked_count_;
    }
    // DrawItem starts the text 2 pixels right of the check square, so 5 leaves 3 behind the
    // longest text. A row height of 16 and a widest text of 60 give 81.
    return ItemHeight() + widest + 5;
}

// ---- search ----

std::string filter_list_t::search_text() const {
    // Text standing in the search panel wins over the pattern in use, even when it has not been
    // applied yet.
    TDropDownFilterList* d = drop_down();
    if (d && d->search_panel()) return d->search_panel()->text();
    return values_.pattern();
}

// Sets the pattern and, when the text excludes something, turns the search on as well; a text that
// matches everything leaves the switch as it is. Both changes share one update, so the rows are
// rebuilt once.
void filter_list_t::apply_search_text(const std::string& text) {
    {
        ListUpdate update(*this);
        if (values_.set_pattern(text)) values_.changed();
        if (!filter_values_t::matches_everything(text) && values_.set_search(true)) values_.changed();
    }
    // Needed besides the refresh: when this runs inside the update of a caller, refresh() returns
    // early and would not tell the drop-down.
    if (TDropDownFilterList* d = drop_down()) d->filter_changed();
}

void filter_list_t::switch_filter(bool on) {
    if (values_.search_enabled() == on) return;
    {
        ListUpdate update(*this);
        // The panel's text is applied first and may already turn the search on; set_search below
        // then reports no change. With a text that matches everything, the call below does the
        // switching.
        if (on) apply_search_text(search_text());
        if (values_.set_search(on)) values_.changed();
    }
    if (TDropDownFilterList* d = drop_down()) d->filter_changed();
}

void filter_list_t::switch_inverted(bool on) {
    if (values_.inverted_match() == on) return;
    ListUpdate update(*this);
    values_.set_inverted(on);
    values_.changed();
    // Picks up panel text that was not applied yet; if it excludes something, this also turns the
    // search on.
    apply_search_text(search_text());
}

// ---- reordering ----

bool filter_list_t::move_row(int32_t from_row, int32_t to_row) {
    TDropDownFilterList* d = drop_down();
    if (!d || !d->AllowChangeOrder()) return false;
    const int32_t rows = values_.row_count();
    if (from_row < 0 || to_row < 0 || from_row >= rows || to_row >= rows || from_row == to_row) return false;
    // The move is done in entry numbers. If the search shows entries 1, 4 and 7, dragging row 0 to
    // row 2 asks for a move from entry 1 to entry 7.
    d->do_move(values_.entry_of_row(from_row), values_.entry_of_row(to_row));
    SetItemIndex(to_row);
    Invalidate();
    // The cache holds an entry number, and a move shifts those numbers, so the checked entry has
    // to be looked up again.
    single_checked_ = -1;
    return true;
}

// ---- input ----

void filter_list_t::KeyDown(uint16_t& key, vcl::TShiftState shift) {
    // Without modifiers, Space toggles the current row and the keypad signs act on all shown rows.
    // Setting key to 0 marks it as used.
    if (plain(shift)) {
        switch (key) {
        case vcl::VK_SPACE:
            toggle_row(ItemIndex());
            key = 0;
            return;
        case VK_MULTIPLY:
            check_rows(sel_invert);
            key = 0;
            return;
        case VK_ADD:
            check_rows(sel_check);
            key = 0;
            return;
        case VK_SUBTRACT:
            check_rows(sel_uncheck);
            key = 0;
            return;
        default:
            break;
        }
    }
    TDropDownFilterList* d = drop_down();
    if (ctrl_alone(shift) && (key == vcl::VK_UP || key == vcl::VK_DOWN) && d && d->AllowChangeOrder()) {
        const int32_t row = ItemIndex();
        // At the first or last row the neighbour does not exist and move_row refuses; the key is
        // still used up, so the selection does not move instead.
        move_row(row, key == vcl::VK_UP ? row - 1 : row + 1);
        key = 0;
        return;
    }
    if (d && d->HandleChildKeyDown(key, shift)) {
        key = 0;
        return;
    }
    vcl::TListBox::KeyDown(key, shift);
}

// Jumps to a row by its first character. Bytes are collected until they form a complete character,
// since one character may arrive in several calls.
void filter_list_t::KeyPress(char& key) {
    vcl::TListBox::KeyPress(key);
    // Space and control characters end the collecting and discard a half-received character.
    if (static_cast<unsigned char>(key) <= 32) {
        typed_.clear();
        return;
    }
    typed_ += key;
    const vcl::TAnsiCharReader reader;
    while (!typed_.empty() && !reader.Incomplete(typed_)) {
        const size_t length = vcl::AnsiCharLength(typed_);
        // The search looks into typed_ itself, so the character is erased only afterwards.
        const int32_t row = values_.find_row(std::string_view(typed_).substr(0, length));
        typed_.erase(0, length);
        if (row >= 0) SetItemIndex(row);
    }
}

void filter_list_t::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    vcl::TListBox::MouseDown(button, shift, x, y);
    drag_armed_ = drag_started_ = false;
    if (button != vcl::mbLeft) return;
    const int32_t row = ItemAtPos({x, y}, true);
    if (row < 0) return;
    const bool twice = shift.Contains(vcl::ssDouble);
    const int32_t box = ItemHeight();
    // With a row height of 16, a single click at x below 16 toggles, and so does a double click at
    // x above 17. A double click on the square adds nothing to what its first press did.
    if ((!twice && x < box) || (twice && x > box + 1)) {
        const int32_t entry = values_.entry_of_row(row);
        // With Ctrl all shown rows take the opposite of the clicked row's present state; in single
        // choice Ctrl has no effect here.
        if (shift.Contains(vcl::ssCtrl) && !single_choice_)
            check_rows(values_[entry].checked() ? sel_uncheck : sel_check);
        else
            set_entry_checked(entry, !values_[entry].checked());
        return;
    }
    if (!twice && x > box) {
        TDropDownFilterList* d = drop_down();
        if (d && d->AllowChangeOrder()) {
            // Only arms the drag; MouseMove decides whether the press becomes one, so a plain
            // click on the text never reorders.
            drag_armed_ = true;
            drag_origin_ = {x, y};
        }
    }
}

void filter_list_t::MouseMove(vcl::TShiftState shift, int x, int y) {
    vcl::TListBox::MouseMove(shift, x, y);
    // More than 2 pixels on either axis start the drag: from (10, 10), a move to (12, 12) does not
    // and one to (13, 10) does. Moving back does not cancel it.
    if (drag_armed_ && !drag_started_ &&
        (std::abs(x - drag_origin_.X) > 2 || std::abs(y - drag_origin_.Y) > 2))
        drag_started_ = true;
}

void filter_list_t::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
    vcl::TListBox::MouseUp(button, shift, x, y);
    const bool dropped = drag_started_ && button == vcl::mbLeft;
    // Cleared before anything else happens, so that neither another button nor an early return
    // leaves a drag pending.
    drag_armed_ = drag_started_ = false;
    if (!dropped) return;
    const int32_t rows = values_.row_count();
    // Without rows there is no last row whose rectangle could be asked for below.
    if (rows == 0) return;
    int32_t target = ItemAtPos({x, y}, false);
    // Below every row: the last one.
    if (target >= rows || (target < 0 && y >= ItemRect(rows - 1).Bottom)) target = rows - 1;
    if (target >= 0 && target != ItemIndex()) move_row(ItemIndex(), target);
}

void filter_list_t::Dispatch(vcl::TMessage& m) {
    switch (m.Msg) {
    case vcl::WM_GETDLGCODE:
        // Claims arrows, Tab and characters, which dialog navigation would otherwise take before
        // KeyDown sees them.
        m.Result = vcl::DLGC_WANTARROWS | vcl::DLGC_WANTTAB | vcl::DLGC_WANTCHARS;
        return;
    case vcl::WM_KILLFOCUS:
        vcl::TListBox::Dispatch(m);
        // WParam is the window that receives the focus; the base class has finished its own
        // handling by then.
        if (TDropDownFilterList* d = drop_down()) d->on_kill_focus(static_cast<vcl::HWND>(m.WParam));
        return;
    case vcl::WM_NCHITTEST:
        vcl::TListBox::Dispatch(m);
        // Hit tests come with mouse movement, so this lets buttons that the cursor has left drop
        // their hot look.
        if (TDropDownFilterList* d = drop_down()) broadcast_to_graphic_controls(d);
        return;
    default:
        vcl::TListBox::Dispatch(m);
    }
}

// ---- drawing ----

void filter_list_t::DrawItem(int index, const TRect& rect, vcl::TOwnerDrawState) {
    vcl::TCanvas* c = Canvas();
    c->Brush()->SetStyle(vcl::bsSolid);
    // Filled before the entry is looked up, so a row without an entry still gets its background.
    c->FillRect(rect);
    const int32_t entry = values_.entry_of_row(index);
    if (entry < 0) return;
    const filter_value_t& v = values_[entry];
    // The canvas colour as it arrives for this row, saved before the text colour replaces it.
    const vcl::TColor row_color = c->Font()->Color();
    const int32_t box = ItemHeight();

    TRect text_rect = rect;
    text_rect.Left += box + 2;
    c->Font()->SetColor(v.hidden ? vcl::clBtnShadow : row_color);
    c->Brush()->SetStyle(vcl::bsClear);
    c->DrawText(v.text, text_rect, vcl::DT_SINGLELINE | vcl::DT_LEFT | vcl::DT_VCENTER | vcl::DT_NOPREFIX);

    // For a row height of 16 the square runs from 2 to 14 inside the box.
    const TRect square = vcl::InflateRect(vcl::Bounds(rect.Left, rect.Top, box, box), -2, -2);
    if (!single_choice_) {
        c->Pen()->SetStyle(vcl::psSolid);
        c->Pen()->SetColor(v.hidden ? row_color : Font()->Color());
        c->Brush()->SetStyle(vcl::bsSolid);
        c->Brush()->SetColor(Color());
        c->Rectangle(square);
        if (v.checked()) {
            // Lines leave out their end point, so aiming at Right, Bottom paints up to Right - 1,
            // Bottom - 1. In a square from 2 to 14 the diagonals cover (2, 2) to (13, 13) and (13,
            // 2) to (2, 13).
            c->MoveTo(square.Left, square.Top);
            c->LineTo(square.Right, square.Bottom);
            c->MoveTo(square.Right - 1, square.Top);
            c->LineTo(square.Left - 1, square.Bottom);
        }
        return;
    }
    c->Font()->SetName("Windings");
    c->Font()->SetCharset(vcl::SYMBOL_CHARSET);
    // Two more than the square's height, so the mark may reach beyond it; DT_NOCLIP below keeps it
    // from being cut.
    c->Font()->SetHeight(square.Height() + 2);
    // Hidden values had their text drawn in grey; the mark goes back to the row's own colour.
    c->Font()->SetColor(row_color);
    TRect mark = square;
    c->DrawText(v.checked() ? "\xA4" : "\xA1", mark,
                vcl::DT_SINGLELINE | vcl::DT_CENTER | vcl::DT_TOP | vcl::DT_NOCLIP | vcl::DT_NOPREFIX);
}

void filter_list_t::PaintWindow(vcl::HDC dc) {
    vcl::TListBox::PaintWindow(dc);
    const TRect client = ClientRect();
    // Drawn after the rows, so the closing line at the bottom covers whatever row reaches there.
    vcl::FillRect(dc, vcl::Rect(client.Left, client.Bottom - 1, client.Right, client.Bottom), vcl::clBlack);
}

// ---- filter_ed_t ----

filter_ed_t::filter_ed_t(vcl::TComponent* owner) : vcl::TEdit(owner) {
    SetBorderStyle(vcl::bsNone);
    SetText("*");
}

void filter_ed_t::KeyDown(uint16_t& key, vcl::TShiftState shift) {
    auto* panel = dynamic_cast<filter_edit_t*>(Owner());
    TDropDownFilterList* d = panel ? panel->drop_down() : nullptr;
    if (key == vcl::VK_RETURN && plain(shift)) {
        // Enter hands the text over as it stands; this class starts no search while the user is
        // typing.
        if (d) d->filter_list()->apply_search_text(Text());
        key = 0;
        return;
    }
    if (d && d->HandleChildKeyDown(key, shift)) {
        key = 0;
        return;
    }
    vcl::TEdit::KeyDown(key, shift);
}

void filter_ed_t::Dispatch(vcl::TMessage& m) {
    auto* panel = dynamic_cast<filter_edit_t*>(Owner());
    switch (m.Msg) {
    case vcl::WM_GETDLGCODE:
        vcl::TEdit::Dispatch(m);
        // Added to the edit's own answer so that Enter and Tab arrive in KeyDown and do not go to
        // the form.
        m.Result |= vcl::DLGC_WANTTAB | vcl::DLGC_WANTALLKEYS;
        return;
    case vcl::WM_KILLFOCUS:
        vcl::TEdit::Dispatch(m);
        if (TDropDownFilterList* d = panel ? panel->drop_down() : nullptr)
            d->on_kill_focus(static_cast<vcl::HWND>(m.WParam));
        return;
    case vcl::CM_FONTCHANGED:
        vcl::TEdit::Dispatch(m);
        // The heights of the edit and of the panel both derive from this font.
        if (panel) panel->layout();
        return;
    default:
        vcl::TEdit::Dispatch(m);
    }
}

// ---- filter_edit_t ----

filter_edit_t::filter_edit_t(TDropDownFilterList* owner) : vcl::TCustomControl(owner) {
    SetAlign(vcl::alTop);
    SetTabStop(true);
    SetVisible(false);
    edit_ = vcl::Create<filter_ed_t>(this);
    edit_->SetParent(this);
    apply_ = vcl::Create<TFilterListButton>(this, 0);
    apply_->SetParent(this);
    apply_->OnClick = [this](vcl::TObject*) {
        if (TDropDownFilterList* d = drop_down()) d->filter_list()->apply_search_text(edit_->Text());
    };
    bitmap_.load("FILTER_EDIT_TB", 2, true);
    // Comes last because it places both children and needs the height of the strip loaded just
    // before.
    layout();
}

TDropDownFilterList* filter_edit_t::drop_down() const {
    return dynamic_cast<TDropDownFilterList*>(Owner());
}

// The taller of the strip and the edit with a pixel above and below, plus one for the black line
// at the bottom. A font height of -11 gives an edit of 15 and a panel of at least 18.
int32_t filter_edit_t::panel_height() const {
    const int32_t edit_height = std::abs(edit_->Font()->Height()) + 4;
    return std::max(bitmap_.height(), edit_height + 2) + 1;
}

void filter_edit_t::layout() {
    const int32_t edit_height = std::abs(edit_->Font()->Height()) + 4;
    // Changing the height can lead back here through Resize; the comparison ends that recursion
    // once the height fits.
    if (Height() != panel_height()) SetHeight(panel_height());
    const int32_t size = TFilterListButton::Size;
    apply_->SetBounds(ClientWidth() - 1 - size, (ClientHeight() - size) / 2, size, size);
    // Starting at 1, the edit ends 2 pixels before the button. A panel too narrow for both gives
    // width 0, not a negative one.
    edit_->SetBounds(1, 1, std::max(0, apply_->Left() - 2 - 1), edit_height);
}

// While the search is off, the edit shows a lighter shade of the panel; while on, window colours,
// swapped when inverted. An error turns the text red in any of these states and becomes the hint.
void filter_edit_t::update_colors(bool search_on, bool inverted, const std::string& error) {
    const vcl::TColor panel = Color();
    const vcl::TColor font = Font()->Color();
    vcl::TColor back = vcl::clWindow;
    vcl::TColor text = font;
    if (!search_on) {
        THSLColor hsl(panel);
        hsl.hue = std::min<uint8_t>(hsl.hue, 240);
        hsl.saturation = std::min<uint8_t>(hsl.saturation, 240);
        // A fifth lighter, at most 240: 100 becomes 120, while 210 would become 252 and stops at
        // 240.
        hsl.lightness = static_cast<uint8_t>(std::min(240, hsl.lightness + hsl.lightness / 5));
        back = hsl.color();
    } else if (inverted) {
        std::swap(back, text);
    }
    if (!error.empty()) text = vcl::clRed;
    edit_->SetHint(error);
    edit_->SetShowHint(!error.empty());
    edit_->SetColor(back);
    edit_->Font()->Assign(Font());
    // Set after Assign, which copies the panel font's colour along with the rest.
    edit_->Font()->SetColor(text);
}

void filter_edit_t::Dispatch(vcl::TMessage& m) {
    switch (m.Msg) {
    case vcl::WM_SETFOCUS:
        vcl::TCustomControl::Dispatch(m);
        // The panel itself takes no input, so focus is passed on to the edit as soon as that can
        // accept it.
        if (edit_->CanFocus() && edit_->HandleAllocated()) edit_->SetFocus();
        return;
    case vcl::WM_KILLFOCUS:
        vcl::TCustomControl::Dispatch(m);
        // The window receiving the focus may be the panel's own edit, so the handle is passed on
        // for the drop-down to tell.
        if (TDropDownFilterList* d = drop_down()) d->on_kill_focus(static_cast<vcl::HWND>(m.WParam));
        return;
    case vcl::WM_NCHITTEST:
        vcl::TCustomControl::Dispatch(m);
        broadcast_to_graphic_controls(this);
        return;
    default:
        vcl::TCustomControl::Dispatch(m);
    }
}

void filter_edit_t::Resize() {
    vcl::TCustomControl::Resize();
    layout();
}

void filter_edit_t::Paint() {
    vcl::TCanvas* c = Canvas();
    const TRect client = ClientRect();
    c->Brush()->SetStyle(vcl::bsSolid);
    c->Brush()->SetColor(Color());
    c->FillRect(client);
    c->Brush()->SetColor(vcl::clBlack);
    c->FillRect(vcl::Rect(client.Left, client.Bottom - 1, client.Right, client.Bottom));
    if (bitmap_.empty()) return;
    const int32_t glyph = bitmap_.glyph_width();
    const int32_t offset = (TFilterListButton::Size - glyph) / 2;
    // Centres the glyph in the square that layout() gives the button. With a button of 17 and a
    // glyph of 13 the offset is 2, so the glyph starts 16 pixels from the right edge and the
    // button 18.
    bitmap_.draw(c, 1, client.Right - offset - glyph - 1, (client.Height() - bitmap_.height()) / 2);
}

} // namespace Quorvelcube
