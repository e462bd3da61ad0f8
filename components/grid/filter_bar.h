// The filter bar: a raised box standing for one filterable thing on the
// pivot grid (a dimension or the list of facts) with an optional glyph, a
// title and a drop-down arrow that opens a TDropDownFilterList below it.
// What it shows, whether it may filter, how it looks and what happens when
// the list opens and closes are virtual operations; the grid's own bars
// (grid_filter_items.h) answer them. Also the flat speed buttons that the
// bar and the drop-down are built of, and the drawing helpers they share.
//
// Buttons that a bar drops while they are handling a message of their own
// (a handler that turns filtering off while the arrow's click runs) are only
// hidden then, and freed at the bar's next property update or with the bar.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/foundation/quorvel_utils.h"
#include "components/foundation/weak_ref.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube {

class TDropDownFilterList;
class TFilterBar;

// Flags of draw_bar_text: right-aligned, else centred, else left-aligned;
// vertically centred unless dtfTop; word ellipsis.
inline constexpr uint32_t dtfTop = 0x10, dtfCenter = 0x20, dtfRight = 0x40, dtfWordEllipsis = 0x80;
// Single-line text without prefix processing in rect; length < 0 draws it
// whole.
void draw_bar_text(vcl::TCanvas* canvas, const std::string& text, int length, uint32_t flags,
                   vcl::TRect rect);

// Skip flags of draw_3d_frame.
inline constexpr uint8_t f3dLeft = 1, f3dTop = 2, f3dRight = 4, f3dBottom = 8;
// With a solid pen: the left edge (bottom to top) and the top edge in
// `first`, then the bottom edge and the right edge (ending one pixel above
// the top) in `second`; the edges lie on rect's Left, Top, Right and Bottom.
void draw_3d_frame(vcl::TCanvas* canvas, const vcl::TRect& rect, vcl::TColor first, uint8_t skip,
                   vcl::TColor second);

// A strip of glyphs that can also be drawn: the embedded bitmap's geometry
// and, made on first draw, its image (transparent in its bottom-left colour).
class glyph_strip_t {
public:
    glyph_strip_t() = default;
    glyph_strip_t(const std::string& name, int glyph_count, bool ignore_missing);
    ~glyph_strip_t();
    glyph_strip_t(const glyph_strip_t&) = delete;
    glyph_strip_t& operator=(const glyph_strip_t&) = delete;

    void load(const std::string& name, int glyph_count, bool ignore_missing);
    const bitmap_t& strip() const noexcept { return strip_; }
    bool empty() const noexcept { return strip_.empty(); }
    int glyph_width() const noexcept { return strip_.glyph_width(); }
    int height() const noexcept { return strip_.height(); }
    // Glyph n with its top left at (x, y); nothing for an empty strip or a
    // glyph outside it.
    void draw(vcl::TCanvas* canvas, int glyph, int x, int y);

private:
    bitmap_t strip_;
    vcl::TOwned<vcl::TBitmap> image_;
};

// A flat speed button of the filter units: its click runs the action only
// while it is visible and enabled, and the library's graphic broadcast
// (QuorvelGraphicBroadcast) makes a button that is no longer under the
// cursor drop its hot look.
class TQuorvelSpeedBtn : public vcl::TSpeedButton {
    VCL_CLASS(TQuorvelSpeedBtn, vcl::TSpeedButton)
public:
    explicit TQuorvelSpeedBtn(vcl::TComponent* owner = nullptr);

    // What a click does: the speed button's click (OnClick).
    virtual void action();
    // The button's colour; nothing of the library asks for it.
    virtual vcl::TColor get_color();
    void Click() override;

    // Pressed (held down or Down).
    bool pressed() const noexcept { return State() == vcl::bsDown || Down(); }
    // Inside the handling of one of its own messages.
    bool busy() const noexcept { return depth_ > 0; }

    void WndProc(vcl::TMessage& message) override;
    void Dispatch(vcl::TMessage& message) override;

protected:
    // The frame of a pressed button (black top left) or of a hot one, the
    // mouse over it and enabled (black bottom right); nothing otherwise.
    void draw_hot_frame(vcl::TCanvas* canvas, const vcl::TRect& rect);

private:
    bool checking_ = false;
    int depth_ = 0;
};

// A button of a filter bar, beside it on the bar's parent.
class TFilterBarButton : public TQuorvelSpeedBtn {
    VCL_CLASS(TFilterBarButton, TQuorvelSpeedBtn)
public:
    // Owned by the bar; font "Marlett" at size 10, flat, hand-point cursor,
    // parented to the bar's parent, hidden.
    explicit TFilterBarButton(TFilterBar* bar);

    TFilterBar* bar() const;
    // The content inside rect, which is moved one pixel right and down
    // while the button is pressed.
    virtual void draw_content(vcl::TCanvas* /*canvas*/, const vcl::TRect& /*rect*/) {}
    // The font height follows the button's height (height - 2).
    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
    // The bar's current colour.
    vcl::TColor get_color() override;
    // Relayed to the bar, in its coordinates.
    void DragOver(vcl::TObject* source, int x, int y, vcl::TDragState state, bool& accept) override;
    void DragDrop(vcl::TObject* source, int x, int y) override;

protected:
    void Paint() override;
    virtual int32_t font_height_margin() const { return 2; }
};

// The drop-down arrow: "6" of "Marlett"; its action opens the bar's list.
class TOpenFilterButton : public TFilterBarButton {
    VCL_CLASS(TOpenFilterButton, TFilterBarButton)
public:
    explicit TOpenFilterButton(TFilterBar* bar) : TFilterBarButton(bar) {}
    void action() override;
    void draw_content(vcl::TCanvas* canvas, const vcl::TRect& rect) override;
};

class TFilterBar : public vcl::TGraphicControl, public WRefPassive::TWeakRefHolder<TFilterBar> {
    VCL_CLASS(TFilterBar, vcl::TGraphicControl)
public:
    static constexpr int32_t FILTER_BORDER = 3;
    static constexpr int32_t FILTER_SPACE = 2;

    // No button, no list, an empty transparent title bitmap of one glyph;
    // ParentFont off, colour clBtnFace, width 100.
    explicit TFilterBar(vcl::TComponent* owner = nullptr);
    ~TFilterBar() override;
    void BeforeDestruction() override;

    // ---- what descendants answer ----
    // Takes the current font, shows the arrow with the bar (made or dropped
    // as filtering is allowed), recomputes the size.
    virtual void UpdateProperties();
    // Forgets the arrow or the list when it is the removed component.
    virtual void remove_notification(vcl::TComponent* component);
    // Height |font height| + 8, the bar behind its siblings, the arrow at
    // the right edge.
    virtual void update_size();
    // Moves the bar, its arrow and its list to the parent.
    virtual void set_parent(vcl::TWinControl* parent);
    // A hidden list owned by the bar on its parent, its events bound to
    // FillFilter, CloseFilter, FilterClosed and MoveItem.
    virtual void create_filter_list();
    virtual TOpenFilterButton* create_open_filter_button();
    // The bar's colour and, when given a font, its font.
    virtual void get_current_props(vcl::TColor& color, vcl::TFont* font);
    // clBtnFace and the bar's font: the drop-down's look.
    virtual void get_filter_props(vcl::TColor& color, vcl::TFont* font);
    virtual bool get_active() { return true; }
    virtual bool get_allow_filter() { return true; }
    virtual std::string get_text() { return {}; }
    virtual bool get_show_bitmap() { return false; }
    virtual bool get_allow_ch_order() { return false; }
    virtual bool get_filtered() { return false; }
    // The client rectangle less FILTER_BORDER and 2, less the glyph and the
    // arrow with their spacing.
    virtual vcl::TRect get_text_rect();
    // Glyph + 2 (when shown), the text and two blanks in the current font
    // made italic (with_text), the arrow + 10, or 8 without an arrow.
    virtual int32_t get_title_width(bool with_text);
    virtual bool BeforeOpenFilter() { return true; }
    virtual void FillFilter(TDropDownFilterList* /*list*/) {}
    // Clears the list.
    virtual void CloseFilter(TDropDownFilterList* list, int32_t result);
    // Repaints the parent at once when it has a window.
    virtual void FilterClosed(TDropDownFilterList* list);
    virtual void MoveItem(TDropDownFilterList* /*list*/, int32_t /*from*/, int32_t /*to*/) {}

    // ---- operations ----
    // The arrow: dropped while filtering is not allowed, made when missing.
    TOpenFilterButton* open_filter_btn();
    // The arrow as it is, without making or dropping it.
    TOpenFilterButton* open_filter_button() const noexcept { return button_; }
    TDropDownFilterList* filter_list() const noexcept { return list_; }
    // Opens the drop-down below the bar (nothing at design time, while it is
    // open, without a parent, while filtering is not allowed or when
    // BeforeOpenFilter refuses).
    void show_filter_window();
    void UpdateSize();
    // The canvas with the current colour and font (made italic).
    vcl::TCanvas* UpdateCanvasProperties(bool italic);
    // Places a button of the bar: square of the bar's height - 4, at
    // x + 2 * sign, 2 below the bar's top, in front.
    void set_button_xpos(TFilterBarButton* button, int32_t x, int32_t sign);
    void BtnDragOver(TFilterBarButton* sender, vcl::TObject* source, int x, int y, vcl::TDragState state,
                     bool& accept);
    void BtnDragDrop(TFilterBarButton* sender, vcl::TObject* source, int x, int y);
    void ResetWidth() { SetWidth(get_title_width(true)); }
    // Frees a button of the bar, or while it handles a message of its own
    // hides it and frees it later.
    void release_button(TFilterBarButton* button);

    bool dragging() const noexcept { return dragging_; }
    void set_dragging(bool value);
    glyph_strip_t& title_bitmap() noexcept { return bitmap_; }
    int32_t update_lock() const noexcept { return update_lock_; }

    void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
    void SetParent(vcl::TWinControl* parent) override;
    void WndProc(vcl::TMessage& message) override;

protected:
    void Paint() override;
    // Frees the released buttons that no longer handle a message.
    void collect_released_buttons();

private:
    bool dragging_ = false;
    TOpenFilterButton* button_ = nullptr;
    TDropDownFilterList* list_ = nullptr;
    glyph_strip_t bitmap_;
    int32_t update_lock_ = 0;
    std::vector<TFilterBarButton*> released_;
};

} // namespace Quorvelcube
