// The drop-down filter list: the pop-up through which a user filters one
// dimension of a grid view (or picks the visible facts). A framed child
// window below a filter bar with the value list (filter_list_t) and, when
// filtering is allowed, the search panel (filter_edit_t) of filter_list.h,
// and a toolbar row of nine flat buttons at its bottom:
//
//   0 check all shown rows, 1 uncheck them, 2 invert them (multiple checks
//   only), 3 move the current row up, 4 down (AllowChangeOrder), 5 apply,
//   6 cancel, 7 search filter on/off, 8 inverted match on/off (AllowFilter).
//
// It knows nothing of cubes: its owner fills it in OnFillFilter (Clear has
// run, InsertValue per value), reads the checks back in OnCloseFilter
// (result 1 apply, 2 cancel), hears OnFilterClosed after it was hidden and
// OnMoveItem after each move. Each toolbar glyph is painted at its button,
// so what is painted under the mouse is what a click does.
//
// The 3-pixel frame is part of the window here (there is no non-client
// area): the client area of the Part's geometry is inner_rect().
//
// Main thread only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "components/foundation/quorvel_enums.h"
#include "components/grid/filter_bar.h"
#include "platform/core/event.h"

namespace Quorvelcube {

class filter_list_t;
class filter_edit_t;
class TDropDownFilterList;

// Moves the element at from to position to, the ones between shifting by
// one; false (nothing moved) for equal positions or one outside.
template <class T> bool move_entry(std::vector<T>& v, int32_t from, int32_t to) {
    const auto count = static_cast<int32_t>(v.size());
    if (from == to || from < 0 || to < 0 || from >= count || to >= count) return false;
    const auto first = v.begin();
    if (from < to)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    return true;
}

// The argument of TDropDownFilterList::Check over the shown rows.
enum select_t : uint8_t { sel_check = 0, sel_uncheck = 1, sel_invert = 2 };

// A toolbar button of the drop-down (and the search panel's apply button):
// 16 by 16, flat, capturing the mouse; it paints only its hot or pressed
// frame, its glyph is painted by its parent.
class TFilterListButton : public TQuorvelSpeedBtn {
    VCL_CLASS(TFilterListButton, TQuorvelSpeedBtn)
public:
    static constexpr int32_t Size = 16;
    TFilterListButton(vcl::TComponent* owner, int32_t number);
    int32_t number() const noexcept { return number_; }

protected:
    void Paint() override;

private:
    int32_t number_;
};

using TCloseFilterEvent = vcl::TEvent<void(vcl::TObject* Sender, int32_t result)>;
using TMoveItemEvent = vcl::TEvent<void(vcl::TObject* Sender, int32_t from, int32_t to)>;

class TDropDownFilterList : public vcl::TCustomControl {
    VCL_CLASS(TDropDownFilterList, vcl::TCustomControl)
public:
    static constexpr int32_t FrameWidth = 3;
    static constexpr int32_t ButtonCount = 9;
    // Toolbar row, frame and the list's bottom line.
    static constexpr int32_t ExtraHeight = TFilterListButton::Size + 2 * FrameWidth + 1;

    // Hidden; the nine buttons, "CFILTER_BAR" as nine glyphs (an empty
    // toolbar when it is missing); AllowChangeOrder, DisallowMultipleChecks
    // and AllowFilter false, colour clWindow, size 0.
    explicit TDropDownFilterList(vcl::TComponent* owner = nullptr);
    ~TDropDownFilterList() override;
    void BeforeDestruction() override;

    vcl::TNotifyEvent OnFillFilter;
    TCloseFilterEvent OnCloseFilter;
    vcl::TNotifyEvent OnFilterClosed;
    TMoveItemEvent OnMoveItem;

    // The value list and the search panel, made on first call.
    filter_list_t* filter_list();
    filter_edit_t* filter_edit();
    // As they are, null while not made.
    filter_list_t* value_list() const noexcept { return list_; }
    filter_edit_t* search_panel() const noexcept { return edit_; }
    // Null outside 0..8.
    TFilterListButton* button(int32_t number) const noexcept;
    glyph_strip_t& toolbar_bitmap() noexcept { return bitmap_; }

    bool AllowChangeOrder() const noexcept { return allow_ch_order_; }
    void set_allow_ch_order(bool value);
    bool DisallowMultipleChecks() const noexcept { return disallow_multiple_; }
    // Turning it on while several values are checked leaves only value 0
    // checked.
    void set_disallow_multiple_checks(bool value);
    bool AllowFilter() const noexcept { return allow_filter_; }
    void set_allow_filter(bool value);

    // 0 while open, 1 applied, 2 cancelled.
    int32_t close_result() const noexcept { return close_result_; }
    // Above 0 while a close runs because the focus left the drop-down.
    int32_t closing_lock() const noexcept { return closing_lock_; }

    // ---- entries ----
    virtual int32_t ValueCount();
    // The checked entry when exactly one is checked, else -1.
    virtual int32_t SingleCheckedNdx();
    virtual std::string Value(int32_t entry);
    // Removes every entry and switches the search filter off.
    virtual void Clear();
    // Before position index; count appends, a negative index counts from the
    // end (-1: before the last). Outside -count..count EOLAPOutOfRange 23 and
    // nothing changes.
    virtual void InsertValue(int32_t index, const std::string& text, Quorvelenums::TFilterState state);
    // Moves the entry at from to position to (the ones between shift by
    // one), then OnMoveItem; nothing for equal positions or one outside.
    virtual void do_move(int32_t from, int32_t to);
    // 1 applies (cancels when nothing is checked), 2 cancels: OnCloseFilter,
    // then, also when it raised, the result is kept, the drop-down hidden
    // and OnFilterClosed runs; an error of OnCloseFilter then goes on.
    virtual void DoClose(int32_t result);

    bool Checked(int32_t entry);
    // The entry's state directly: no repaint, no counting (for filling).
    void Check(int32_t entry, bool checked);
    // Every shown row.
    void Check(select_t select);
    int32_t checked_count();
    // At least one entry and not all checked.
    bool IsFiltered();

    // Row height + the widest entry text + 5 (recounting the checks).
    int32_t CalculateWidth();
    int32_t CalcWindowWidth() { return CalculateWidth() + 2 * FrameWidth; }
    // Fills (when hidden) and shows the drop-down within rect (parent
    // coordinates); the value list takes the focus.
    void ShowFilterList(vcl::TRect rect);

    // ---- keys and focus of the children ----
    // Between the search panel and the value list (with AllowFilter).
    void SwitchFocusControl(bool backward);
    // Tab and Shift+Tab, Ctrl+F and Ctrl+I (with AllowFilter), Enter and
    // Esc; true when the key was handled.
    bool HandleChildKeyDown(uint16_t key, vcl::TShiftState shift);
    // A child lost the focus to window.
    void on_kill_focus(vcl::HWND window);
    void do_on_exit();

    void btn_click(vcl::TObject* sender);
    // The toolbar's actions; other numbers do nothing.
    void button_click(int32_t number);
    // After every refresh of the value list: the edit's colours and the
    // down states of buttons 7 and 8.
    void filter_changed();
    // Glyph at rect's top left; rect's left edge moves 16 on.
    void draw_button(int32_t glyph, vcl::TCanvas* canvas, vcl::TRect& rect);

    // Inside the frame.
    vcl::TRect inner_rect() const;
    // The smallest width the toolbar allows.
    int32_t min_width() const;
    // The width the value list scrolls over (0: none).
    int32_t horizontal_extent() const noexcept { return horizontal_extent_; }

    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    bool CanResize(int& newWidth, int& newHeight) override;
    void AlignControls(vcl::TControl* control, vcl::TRect& rect) override;
    void WndProc(vcl::TMessage& message) override;
    void Dispatch(vcl::TMessage& message) override;

protected:
    void Paint() override;

private:
    void layout_buttons();
    void after_child_made();
    void hide_drop_down();
    void update_toolbar_visibility();
    void switch_search(bool on);
    void switch_inverted(bool on);

    TFilterListButton* buttons_[ButtonCount] = {};
    glyph_strip_t bitmap_;
    filter_list_t* list_ = nullptr;
    filter_edit_t* edit_ = nullptr;
    bool allow_ch_order_ = false;
    bool disallow_multiple_ = false;
    bool allow_filter_ = false;
    int32_t close_result_ = 0;
    int32_t closing_lock_ = 0;
    int32_t horizontal_extent_ = 0;
};

} // namespace Quorvelcube
