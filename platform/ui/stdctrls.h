// The standard widgets, headless: scroll bar, up-down, edit, list box,
// button, label, panel and speed button. Each keeps its state, answers the
// messages its users send it and paints into its window's display list when
// a paint pass runs.
#pragma once

#include <string>
#include <vector>

#include "platform/classes/strings.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/controls.h"
#include "platform/ui/forms.h"

namespace vcl {

// Text of the EInvalidOperation raised for a bad range or page. ScrollBarTest compares it word for
// word, so change both together.
inline constexpr const char* SScrollBarRange = "Scrollbar property out of range";

using TScrollEvent = TEvent<void(TObject* Sender, TScrollCode ScrollCode, int& ScrollPos)>;

// SetMin, SetMax and SetPosition all pass through SetParams, so one place checks the range and
// decides which part of the scroll information to send. Scroll messages stop a page short of the
// end: with 0..10 and a page of 3 the furthest position they reach is 10 - 3 + 1 = 8.
class TScrollBar : public TWinControl {
    VCL_CLASS(TScrollBar, TWinControl)
public:
    explicit TScrollBar(TComponent* owner = nullptr);

    TScrollBarKind Kind() const noexcept { return kind_; }
    void SetKind(TScrollBarKind kind);
    int32_t Min() const noexcept { return min_; }
    int32_t Max() const noexcept { return max_; }
    int32_t Position() const noexcept { return position_; }
    int32_t PageSize() const noexcept { return page_size_; }
    // The other end keeps its current value, so order matters when both ends move. From the
    // default 0..100, SetMin(200) asks for 200..100 and raises; call SetMax(300) first, or
    // SetParams once.
    void SetMin(int32_t v) { SetParams(position_, v, max_); }
    void SetMax(int32_t v) { SetParams(position_, min_, v); }
    void SetPosition(int32_t v) { SetParams(v, min_, max_); }
    // EInvalidOperation SScrollBarRange when the page is beyond the range.
    void SetPageSize(int32_t v);
    // The position is clamped to the range; EInvalidOperation
    // SScrollBarRange when max < min or max < the page size. With a window,
    // a range change sends SBM_SETSCROLLINFO with SIF_RANGE alone, a page
    // change with SIF_PAGE, a position change with SIF_POS.
    void SetParams(int32_t position, int32_t min, int32_t max);
    // Step for the line codes; LargeChange is the step for the page codes. With 1 and 4, a line
    // down takes 5 to 6 and a page up then takes 6 to 2.
    int32_t SmallChange = 1;
    int32_t LargeChange = 1;

    TNotifyEvent OnChange;
    // The position arrives by reference, already limited to what can be reached: a thumb message
    // for 9 on 0..10 with a page of 3 hands the handler 8.
    TScrollEvent OnScroll;

    static void DeclareProperties(TPropertyBuilder<TScrollBar>& b);
    void Dispatch(TMessage& message) override;

protected:
    void CreateParams(TCreateParams& params) override;
    void CreateWnd() override;
    virtual void Change();
    virtual void Scroll(TScrollCode code, int& position);
    // CN_HSCROLL / CN_VSCROLL: moves the position by the code.
    void DoScroll(TMessage& m);

private:
    void send_info(uint32_t mask);
    TScrollBarKind kind_ = sbHorizontal;
    // SetParams keeps min_ <= position_ <= max_ and page_size_ <= max_; the defaults satisfy both,
    // so write these fields through the setters.
    int32_t min_ = 0, max_ = 100, position_ = 0, page_size_ = 0;
};

enum TUDOrientation : uint8_t { udHorizontal, udVertical };
VCL_ENUM(TUDOrientation, udHorizontal, udVertical)
enum TUDBtnType : uint8_t { btNext, btPrev };
using TUDClickEvent = TEvent<void(TObject* Sender, TUDBtnType Button)>;
using TUDChangingEvent = TEvent<void(TObject* Sender, bool& AllowChange)>;

class TUpDown : public TWinControl {
    VCL_CLASS(TUpDown, TWinControl)
public:
    explicit TUpDown(TComponent* owner = nullptr);

    int32_t Min() const noexcept { return min_; }
    // The bound is stored first because SetPosition clamps against it: with the position at 2,
    // SetMin(5) moves the position to 5.
    void SetMin(int32_t v) {
        min_ = v;
        SetPosition(position_);
    }
    int32_t Max() const noexcept { return max_; }
    // Same order as SetMin: with the position at 2, SetMax(1) pulls it down to 1.
    void SetMax(int32_t v) {
        max_ = v;
        SetPosition(position_);
    }
    int32_t Position() const noexcept { return position_; }
    // Clamped to Min..Max.
    void SetPosition(int32_t v);
    int32_t Increment = 1;
    // With 0..3 and Wrap on, btNext at 3 goes to 0 and btPrev at 0 goes to 3. With Wrap off,
    // btNext at 3 leaves the position there, yet OnClick still fires.
    bool Wrap = false;
    TUDOrientation Orientation() const noexcept { return orientation_; }
    void SetOrientation(TUDOrientation o) noexcept { orientation_ = o; }
    // A press of one of the two buttons: OnChanging may refuse; the position
    // moves by Increment (wrapping when Wrap), then OnClick.
    virtual void Click(TUDBtnType button);

    TUDClickEvent OnClick;
    // Setting AllowChange to false keeps the position and also suppresses OnClick for that press.
    TUDChangingEvent OnChanging;

    static void DeclareProperties(TPropertyBuilder<TUpDown>& b);

private:
    int32_t min_ = 0, max_ = 100, position_ = 0;
    TUDOrientation orientation_ = udVertical;
};

enum TEditCharCase : uint8_t { ecNormal, ecUpperCase, ecLowerCase };
VCL_ENUM(TEditCharCase, ecNormal, ecUpperCase, ecLowerCase)

class TEdit : public TWinControl {
    VCL_CLASS(TEdit, TWinControl)
public:
    explicit TEdit(TComponent* owner = nullptr);

    // 0, the default, sets no limit. Otherwise a typed character that would exceed the limit is
    // dropped: with 2 and the text "bc", typing d changes nothing. The setter just stores the
    // number and leaves longer text as it is.
    int32_t MaxLength() const noexcept { return max_length_; }
    void SetMaxLength(int32_t v) noexcept { max_length_ = v; }
    bool ReadOnly = false;
    bool AutoSelect = true;
    char PasswordChar = 0;
    TEditCharCase CharCase() const noexcept { return char_case_; }
    // Converts the text already present, not just later typing: "bc" becomes "BC" at once, and
    // that counts as a change for OnChange.
    void SetCharCase(TEditCharCase c);
    TBorderStyle BorderStyle() const noexcept { return border_style_; }
    void SetBorderStyle(TBorderStyle b);
    int32_t SelStart() const noexcept { return sel_start_; }
    void SetSelStart(int32_t v);
    int32_t SelLength() const noexcept { return sel_length_; }
    void SetSelLength(int32_t v);
    std::string SelText() const;
    // Replaces the selection.
    void SetSelText(const std::string& text);
    void SelectAll();
    void Clear() { SetText(std::string()); }

    TNotifyEvent OnChange;

    void Dispatch(TMessage& message) override;
    static void DeclareProperties(TPropertyBuilder<TEdit>& b);

protected:
    virtual void Change();
    // Backspace comes in as the character '\b' with WM_CHAR, while Delete, Home and the arrows
    // come as virtual keys with WM_KEYDOWN, so editing is split between character and key
    // handling.
    void KeyPress(char& key) override;
    void KeyDown(uint16_t& key, TShiftState shift) override;
    void CreateParams(TCreateParams& params) override;
    void PaintWindow(HDC dc) override;

private:
    int32_t max_length_ = 0;
    TEditCharCase char_case_ = ecNormal;
    TBorderStyle border_style_ = bsSingle;
    // With sel_length_ 0 this is the caret. After typing "abc" it is 3; VK_LEFT makes it 2, so a
    // typed X gives "abXc".
    int32_t sel_start_ = 0;
    int32_t sel_length_ = 0;
};

enum TListBoxStyle : uint8_t {
    lbStandard,
    lbOwnerDrawFixed,
    lbOwnerDrawVariable,
    lbVirtual,
    lbVirtualOwnerDraw
};
VCL_ENUM(TListBoxStyle, lbStandard, lbOwnerDrawFixed, lbOwnerDrawVariable, lbVirtual, lbVirtualOwnerDraw)
enum TOwnerDrawStateFlag : uint8_t {
    odSelected,
    odGrayed,
    odDisabled,
    odChecked,
    odFocused,
    odDefault,
    odHotLight,
    odInactive,
    // Ordinal 8, the first flag past a single byte, which is why TOwnerDrawState is declared over
    // uint16_t. The ordinals are positions in that set, so inserting a flag shifts the ones after
    // it.
    odNoAccel,
    odNoFocusRect,
    odReserved1,
    odReserved2,
    odComboBoxEdit
};
using TOwnerDrawState = Set<TOwnerDrawStateFlag, uint16_t>;

class TListBox;
using TDrawItemEvent = TEvent<void(TWinControl* Control, int Index, TRect Rect, TOwnerDrawState State)>;
using TMeasureItemEvent = TEvent<void(TWinControl* Control, int Index, int& Height)>;
using TLBGetDataEvent = TEvent<void(TWinControl* Control, int Index, std::string& Data)>;

// Items come from one of two sources: the string list, or for the virtual styles a bare count plus
// OnData, which supplies each text on request. ItemCount and ItemText hide the difference, so code
// that walks the rows should go through them rather than through Items. Painting, hit testing and
// keyboard movement share top_index_ and item_height_ to map between rows and client coordinates.
class TListBox : public TWinControl {
    VCL_CLASS(TListBox, TWinControl)
public:
    explicit TListBox(TComponent* owner = nullptr);
    ~TListBox() override;

    TStrings* Items() const noexcept { return items_; }
    // Assigns into the existing list instead of taking over the pointer, so the caller keeps its
    // own list and a pointer got from Items() still refers to this box's list.
    void SetItems(TStrings* items) { items_->Assign(items); }
    TListBoxStyle Style() const noexcept { return style_; }
    void SetStyle(TListBoxStyle s);
    // The number of items: Count for a virtual list, else the item count.
    int ItemCount() const;
    // Sets the size of a virtual list, whose texts are not stored: after SetCount(100),
    // ItemText(42) asks OnData for item 42.
    void SetCount(int count);
    int32_t ItemHeight() const noexcept { return item_height_; }
    void SetItemHeight(int32_t h);
    int32_t ItemIndex() const noexcept { return item_index_; }
    // -1 clears; outside the items nothing changes.
    void SetItemIndex(int32_t index);
    int32_t TopIndex() const noexcept { return top_index_; }
    // The first row shown. Moving the selection by key also scrolls: when three whole rows fit,
    // going to item 4 sets the top to 4 - 3 + 1 = 2.
    void SetTopIndex(int32_t index);
    bool MultiSelect = false;
    bool Sorted = false;
    bool Selected(int index) const;
    void SetSelected(int index, bool value);
    // The text of an item (OnData for virtual lists).
    std::string ItemText(int index);
    // The item under a client point; -1 (or the count when !existing) when
    // there is none.
    int ItemAtPos(TPoint pos, bool existing) const;
    TRect ItemRect(int index) const;
    // The number of whole rows the client area shows.
    int VisibleRowCount() const;

    // The canvas rows are drawn on (bound during a paint pass).
    TCanvas* Canvas() const noexcept { return canvas_; }

    // Called for each row that shows at least partly. A client height of 35 with rows of 10 draws
    // four rows, at 0, 10, 20 and 30, although VisibleRowCount gives 3.
    TDrawItemEvent OnDrawItem;
    TMeasureItemEvent OnMeasureItem;
    TLBGetDataEvent OnData;

    void Dispatch(TMessage& message) override;
    static void DeclareProperties(TPropertyBuilder<TListBox>& b);

protected:
    virtual void DrawItem(int index, const TRect& rect, TOwnerDrawState state);
    void PaintWindow(HDC dc) override;
    void KeyDown(uint16_t& key, TShiftState shift) override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;

private:
    TCanvas* canvas_;
    TStringList* items_;
    std::vector<int> selected_;
    TListBoxStyle style_ = lbStandard;
    // Serves the virtual styles; the others take their number from items_. Read ItemCount()
    // instead of this field unless the style is known.
    int count_ = 0;
    int32_t item_height_ = 16;
    // -1 means that no item is current; otherwise an index below ItemCount().
    int32_t item_index_ = -1;
    int32_t top_index_ = 0;
};

class TButton : public TWinControl {
    VCL_CLASS(TButton, TWinControl)
public:
    explicit TButton(TComponent* owner = nullptr);
    bool Default = false;
    bool Cancel = false;
    // Copied to the form on a click before OnClick runs, so a handler can still overrule it there.
    // A stored value of 1 on the button makes ShowModal return mrOk.
    TModalResult ModalResult = mrNone;
    // Sets the form's modal result, then OnClick.
    void Click() override;
    void Dispatch(TMessage& message) override;
    static void DeclareProperties(TPropertyBuilder<TButton>& b);

protected:
    void PaintWindow(HDC dc) override;
};

enum TTextLayout : uint8_t { tlTop, tlCenter, tlBottom };
VCL_ENUM(TTextLayout, tlTop, tlCenter, tlBottom)

class TLabel : public TGraphicControl {
    VCL_CLASS(TLabel, TGraphicControl)
public:
    explicit TLabel(TComponent* owner = nullptr);
    TAlignment Alignment() const noexcept { return alignment_; }
    // Also picks the edge that stays put when the label resizes itself. Right-justified in
    // 100..124, a caption 10 wide moves the left edge to 114 and keeps 124.
    void SetAlignment(TAlignment a);
    TTextLayout Layout() const noexcept { return layout_; }
    void SetLayout(TTextLayout l);
    bool WordWrap() const noexcept { return word_wrap_; }
    void SetWordWrap(bool v);
    bool Transparent() const noexcept { return transparent_; }
    void SetTransparent(bool v);
    // When set, an & marks the accelerator and takes no room: the caption stays "&Find:" but is
    // measured as "Find:".
    bool ShowAccelChar() const noexcept { return show_accel_char_; }
    void SetShowAccelChar(bool v);
    // A stored form may name a control that is read after the label, so this is filled in once
    // that control exists. The label does not create the control it points to.
    TWinControl* FocusControl = nullptr;
    // The DrawText flags of the caption.
    uint32_t TextFlags() const;
    void AdjustSize() override;
    // Measuring waits until the stored properties are in, since caption and font both affect the
    // size. A stored width of 40 ends up as 32 for "Find:" in bold Arial.
    void Loaded() override;
    void Dispatch(TMessage& message) override;
    void Notification(TComponent* component, TOperation operation) override;
    static void DeclareProperties(TPropertyBuilder<TLabel>& b);

protected:
    void Paint() override;

private:
    TAlignment alignment_ = taLeftJustify;
    TTextLayout layout_ = tlTop;
    bool word_wrap_ = false;
    bool transparent_ = false;
    bool show_accel_char_ = true;
};

enum TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
VCL_ENUM(TBevelCut, bvNone, bvLowered, bvRaised, bvSpace)

class TPanel : public TCustomControl {
    VCL_CLASS(TPanel, TCustomControl)
public:
    explicit TPanel(TComponent* owner = nullptr);
    TAlignment Alignment() const noexcept { return alignment_; }
    void SetAlignment(TAlignment a);
    TBevelCut BevelInner() const noexcept { return bevel_inner_; }
    void SetBevelInner(TBevelCut b);
    TBevelCut BevelOuter() const noexcept { return bevel_outer_; }
    void SetBevelOuter(TBevelCut b);
    // One width serves both the inner and the outer bevel; there is no separate setting for each.
    int32_t BevelWidth() const noexcept { return bevel_width_; }
    void SetBevelWidth(int32_t w);
    int32_t BorderWidth() const noexcept { return border_width_; }
    void SetBorderWidth(int32_t w);
    TBorderStyle BorderStyle() const noexcept { return border_style_; }
    void SetBorderStyle(TBorderStyle b);
    bool FullRepaint = true;
    // Less the bevels and the border width.
    void AdjustClientRect(TRect& rect) const;
    void AlignControls(TControl* control, TRect& rect) override;
    void Dispatch(TMessage& message) override;
    static void DeclareProperties(TPropertyBuilder<TPanel>& b);

protected:
    void Paint() override;

private:
    TAlignment alignment_ = taCenter;
    TBevelCut bevel_inner_ = bvNone;
    TBevelCut bevel_outer_ = bvRaised;
    int32_t bevel_width_ = 1;
    int32_t border_width_ = 0;
    TBorderStyle border_style_ = bsNone;
};

enum TButtonLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
VCL_ENUM(TButtonLayout, blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom)
enum TButtonState : uint8_t { bsUp, bsDisabled, bsDown, bsExclusive };

// A graphic control has no window of its own, so mouse messages reach it through the parent, in
// the parent's coordinates. Buttons with the same parent and the same nonzero GroupIndex act as a
// set of radio buttons, with down_ holding the lasting state.
class TSpeedButton : public TGraphicControl {
    VCL_CLASS(TSpeedButton, TGraphicControl)
public:
    explicit TSpeedButton(TComponent* owner = nullptr);
    ~TSpeedButton() override;

    TBitmap* Glyph() const noexcept { return glyph_; }
    void SetGlyph(TBitmap* glyph);
    int32_t NumGlyphs() const noexcept { return num_glyphs_; }
    void SetNumGlyphs(int32_t n);
    bool Down() const noexcept { return down_; }
    // Within a group, a button going down lifts the others.
    void SetDown(bool value);
    int32_t GroupIndex() const noexcept { return group_index_; }
    // 0 means no group, and such a button does not stay down even after SetDown(true). The setter
    // stores the number and nothing else: it does not lift buttons already down in the new group.
    void SetGroupIndex(int32_t v) noexcept { group_index_ = v; }
    // When false, clicking the group's pressed button leaves it down, though OnClick still fires.
    bool AllowAllUp = false;
    bool Flat() const noexcept { return flat_; }
    void SetFlat(bool v);
    TButtonLayout Layout() const noexcept { return layout_; }
    void SetLayout(TButtonLayout v);
    int32_t Margin = -1;
    int32_t Spacing = 4;
    bool Transparent = true;
    bool MouseInControl() const noexcept { return mouse_in_control_; }
    TButtonState State() const noexcept { return state_; }

    void Click() override;
    void Dispatch(TMessage& message) override;
    static void DeclareProperties(TPropertyBuilder<TSpeedButton>& b);

protected:
    void Paint() override;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

private:
    TBitmap* glyph_;
    int32_t num_glyphs_ = 1;
    bool down_ = false;
    int32_t group_index_ = 0;
    bool flat_ = false;
    TButtonLayout layout_ = blGlyphLeft;
    bool mouse_in_control_ = false;
    bool dragging_ = false;
    TButtonState state_ = bsUp;
};

} // namespace vcl
