// The two working parts of a drop-down filter list: the value list
// (filter_list_t), an owner-drawn list box that shows one row per value with
// a check mark and keeps the values in its store (filter_values_t), and the
// search panel (filter_edit_t) with its edit (filter_ed_t), which narrows the
// shown rows to the values matching a wildcard pattern.
//
// Rows and entries: the store holds the entries in display order; the shown
// rows are the entries matching the pattern (or not matching it, inverted)
// while the search filter is on and the pattern is not "*" or empty, else
// all entries. Row numbers are mapped to entries through that index.
//
// Text a user types never raises: a search text that is not a valid pattern
// is reported where it is set (the edit is marked and shows the error as its
// hint, the search shows no rows), and the one-character search typed into
// the list compares characters.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "components/foundation/quorvel_enums.h"
#include "components/foundation/quorvel_utils.h"
#include "components/grid/drop_down_filter_list.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube {

struct filter_value_t {
    std::string text;
    uint8_t hidden = 0;       // came in as fs_Hidden: drawn greyed
    uint8_t filtered_out = 0; // unchecked
    bool checked() const noexcept { return filtered_out == 0; }
};

class filter_values_t {
public:
    enum : uint8_t { index_valid = 1, match_all = 2, search_on = 4, inverted = 8 };

    // Run after every change of the entries, the pattern or the flags.
    std::function<void()> on_changed;

    int32_t count() const noexcept { return static_cast<int32_t>(values_.size()); }
    const filter_value_t& operator[](int32_t entry) const { return values_.at(size_t(entry)); }
    filter_value_t& at(int32_t entry) { return values_.at(size_t(entry)); }

    // fs_FilteredOut starts unchecked, fs_Hidden checked and greyed.
    void insert(int32_t before, const std::string& text, Quorvelenums::TFilterState state);
    // Entries and index.
    void clear();
    // The entry at from lands at to; the ones between shift by one.
    void move(int32_t from, int32_t to);

    const std::string& pattern() const noexcept { return pattern_; }
    // Nothing when equal or when both match everything; a pattern that does
    // not compile is kept with its error and shows no rows. True when it
    // changed.
    bool set_pattern(const std::string& pattern);
    // Empty or exactly "*".
    static bool matches_everything(const std::string& pattern) noexcept {
        return pattern.empty() || pattern == "*";
    }
    // The compile error of the pattern; empty for a valid one.
    const std::string& pattern_error() const noexcept { return error_; }
    uint8_t flags() const noexcept { return flags_; }
    bool search_enabled() const noexcept { return (flags_ & search_on) != 0; }
    bool inverted_match() const noexcept { return (flags_ & inverted) != 0; }
    // True when it changed.
    bool set_search(bool on);
    bool set_inverted(bool on);
    void invalidate_index() noexcept;

    // The shown rows (the index is built first when needed).
    bool filtering();
    int32_t row_count();
    // -1 outside the rows / for an entry that is not shown.
    int32_t entry_of_row(int32_t row);
    int32_t row_of_entry(int32_t entry);
    // The first shown row whose text starts with the character ch (one
    // character of the code set), compared without regard to case; -1 when
    // none does.
    int32_t find_row(std::string_view ch);

    void changed() {
        if (on_changed) on_changed();
    }

private:
    void build_index();
    bool match(const std::string& text);

    std::vector<filter_value_t> values_;
    std::vector<int32_t> index_;
    std::string pattern_;
    std::string error_;
    TWildcardMatch matcher_;
    uint8_t flags_ = 0;
};

// The value list: fixed row height, no border, no multiple selection, its
// parent's colour and font, filling what the search panel and the toolbar
// leave; rows are drawn from the store.
class filter_list_t : public vcl::TListBox {
    VCL_CLASS(filter_list_t, vcl::TListBox)
public:
    static constexpr int32_t RowHeight = 16;

    filter_list_t(TDropDownFilterList* owner, bool single_choice);

    TDropDownFilterList* drop_down() const;
    filter_values_t& values() noexcept { return values_; }

    // The update bracket (TStartStop<TUpdating<filter_list_t>>): refreshes
    // when the outermost one ends.
    void BeginUpdate() noexcept { ++update_count_; }
    void EndUpdate();
    int32_t update_count() const noexcept { return update_count_; }
    // The row count and the selected row, then the drop-down's
    // filter_changed; nothing inside an update.
    void refresh();

    // ---- checks ----
    // Entry state changes with the counts kept; in single-choice mode a
    // checked entry unchecks the former one and unchecking does nothing.
    void set_entry_checked(int32_t entry, bool checked);
    void set_row_checked(int32_t row, bool checked);
    void toggle_row(int32_t row);
    // Every shown row, last first.
    void check_rows(select_t select);
    int32_t checked_count();
    // The first checked entry; -1 when none.
    int32_t single_checked();
    void forget_counts() noexcept { checked_count_ = single_checked_ = -1; }
    bool single_choice() const noexcept { return single_choice_; }
    void set_single_choice(bool value);
    // Row height + the widest text + 5; recounts the checks.
    int32_t calculate_width();

    // ---- search ----
    // Sets the pattern from the text; switches the filter on for a real
    // pattern; updates the edit's colours.
    void apply_search_text(const std::string& text);
    void switch_filter(bool on);
    void switch_inverted(bool on);

    // ---- reordering (AllowChangeOrder) ----
    // Moves the row to the target row; false when either is outside.
    bool move_row(int32_t from_row, int32_t to_row);

    void Dispatch(vcl::TMessage& message) override;

protected:
    void DrawItem(int index, const vcl::TRect& rect, vcl::TOwnerDrawState state) override;
    void PaintWindow(vcl::HDC dc) override;
    void KeyDown(uint16_t& key, vcl::TShiftState shift) override;
    void KeyPress(char& key) override;
    void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
    void MouseMove(vcl::TShiftState shift, int x, int y) override;
    void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;

private:
    std::string search_text() const;
    void repaint_check(int32_t entry);

    filter_values_t values_;
    int32_t update_count_ = 0;
    int32_t checked_count_ = -1;
    int32_t single_checked_ = -1;
    bool single_choice_ = false;
    // A press on a row's text that may become a drag.
    bool drag_armed_ = false;
    bool drag_started_ = false;
    vcl::TPoint drag_origin_;
    // The first bytes of a character that arrives as several key presses.
    std::string typed_;
};

// The search edit: no border, "*" at first; Enter applies its text.
class filter_ed_t : public vcl::TEdit {
    VCL_CLASS(filter_ed_t, vcl::TEdit)
public:
    explicit filter_ed_t(vcl::TComponent* owner);
    void Dispatch(vcl::TMessage& message) override;

protected:
    void KeyDown(uint16_t& key, vcl::TShiftState shift) override;
};

// The search panel: the edit and the apply button on a strip with the
// glyphs "FILTER_EDIT_TB"; aligned to the top of the drop-down, hidden until
// the drop-down allows the search.
class filter_edit_t : public vcl::TCustomControl {
    VCL_CLASS(filter_edit_t, vcl::TCustomControl)
public:
    explicit filter_edit_t(TDropDownFilterList* owner);

    TDropDownFilterList* drop_down() const;
    filter_ed_t* edit() const noexcept { return edit_; }
    TFilterListButton* apply_button() const noexcept { return apply_; }
    glyph_strip_t& bitmap() noexcept { return bitmap_; }
    const std::string& text() const { return edit_->Text(); }

    // Filter off: the panel's colour lightened by a fifth behind the font's
    // colour; on: clWindow behind it; on and inverted: the two exchanged. A
    // pattern with an error is marked (red text, the error as hint).
    void update_colors(bool search_on, bool inverted, const std::string& error);
    // The larger of the glyph height and the edit's height + 2, plus 1.
    int32_t panel_height() const;
    void layout();

    void Dispatch(vcl::TMessage& message) override;
    void Resize() override;

protected:
    void Paint() override;

private:
    filter_ed_t* edit_;
    TFilterListButton* apply_;
    glyph_strip_t bitmap_;
};

} // namespace Quorvelcube
