/*
 * Keeps the state of the group box, check box, radio button and combo box and draws them from it.
 * Mouse and key messages reach Dispatch and the mouse and key methods, which turn them into a call
 * that changes the state. The buttons' setters leave at once when nothing changes; otherwise they
 * store the value, ask for a repaint and then call the event, so a handler sees the new state.
 * Events of a state change are held back while the component is being read from a stream.
 */
#include "platform/ui/choicectrls.h"

#include <algorithm>

namespace vcl {

namespace {

bool loading(const TComponent* c) {
    return c->ComponentState().Contains(csLoading) || c->ComponentState().Contains(csReading);
}

// The box (or circle) and the caption beside it.
void paint_choice(TWinControl* control, HDC dc, TAlignment alignment, bool round, TCheckBoxState state) {
    TCanvas c;
    c.SetHandle(dc);
    const TRect client = control->ClientRect();
    c.Brush()->SetColor(control->Color());
    c.FillRect(client);
    constexpr int32_t box = 13;
    // A 17 pixel high control puts the box at (17 - 13) / 2 = 2 from the top. With taLeftJustify
    // and a width of 97 its left edge is at 84, otherwise at 0.
    const int32_t top = (client.Height() - box) / 2;
    const int32_t left = alignment == taLeftJustify ? client.Right - box : 0;
    const TRect r = Bounds(left, top, box, box);
    c.Brush()->SetColor(state == cbGrayed ? clBtnFace : clWindow);
    c.Pen()->SetColor(clBtnShadow);
    if (round)
        c.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
    else
        c.Rectangle(r);
    if (state != cbUnchecked) {
        c.Brush()->SetColor(clWindowText);
        const TRect mark = InflateRect(r, -3, -3);
        if (round)
            c.Ellipse(mark.Left, mark.Top, mark.Right, mark.Bottom);
        else
            c.FillRect(mark);
    }
    c.SetFont(control->Font());
    c.Brush()->SetStyle(bsClear);
    TRect text = client;
    if (alignment == taLeftJustify)
        text.Right -= box + 4;
    else
        text.Left += box + 4;
    c.DrawText(control->Caption(), text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}

} // namespace

// ---- TGroupBox ----

TGroupBox::TGroupBox(TComponent* owner) : TCustomControl(owner) {
    ControlStyle = {csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks,
                    csReplicatable};
    UpdateBoundsFields(left_, top_, 185, 105);
}

void TGroupBox::AlignControls(TControl* control, TRect& rect) {
    // The line height is taken from a digit, so the space stays reserved with an empty caption.
    // With a height of 13, a 185 by 105 client becomes 1, 14, 184, 104 for the aligned children;
    // anchored ones are measured from the client size in the base method and are not moved by
    // this.
    rect.Top += std::max<int32_t>(Canvas()->TextHeight("0"), 2);
    rect = InflateRect(rect, -1, -1);
    inherited::AlignControls(control, rect);
}

void TGroupBox::Dispatch(TMessage& m) {
    if (m.Msg == CM_TEXTCHANGED) {
        Invalidate();
        Realign();
        return;
    }
    inherited::Dispatch(m);
}

void TGroupBox::Paint() {
    TCanvas* c = Canvas();
    c->SetFont(font_);
    const int32_t h = c->TextHeight("0");
    c->Brush()->SetColor(color_);
    c->FillRect(ClientRect());
    TRect frame = ClientRect();
    // Half a line down, so that the frame's top edge runs behind the middle of the caption.
    frame.Top += h / 2;
    c->Brush()->SetColor(clBtnShadow);
    c->FrameRect(frame);
    if (!text_.empty()) {
        c->Brush()->SetColor(color_);
        TRect r = Bounds(8, 0, c->TextWidth(text_) + 2, h);
        c->DrawText(text_, r, DT_SINGLELINE | DT_LEFT);
    }
}

void TGroupBox::DeclareProperties(TPropertyBuilder<TGroupBox>& b) {
    PublishControlProperties(
        b, {"Align",       "Anchors",     "Caption",     "Constraints", "Ctl3D",       "DragMode",
            "Enabled",     "Font",        "ParentColor", "ParentCtl3D", "ParentFont",  "ParentShowHint",
            "PopupMenu",   "ShowHint",    "TabOrder",    "TabStop",     "Visible",     "OnClick",
            "OnContextPopup", "OnDblClick", "OnDragDrop", "OnDragOver", "OnEndDrag",   "OnEnter",
            "OnExit",      "OnMouseDown", "OnMouseMove", "OnMouseUp"});
    PublishControlProperty(b, "Color").defaults(clBtnFace);
}

// ---- TButtonControl ----

TButtonControl::TButtonControl(TComponent* owner) : TWinControl(owner) {
    // Without csClickEvents TControl::WMMouse does not call Click itself. OnClick comes from the
    // state setters instead; with the flag a mouse click would fire it twice.
    ControlStyle = {csSetCaption, csDoubleClicks, csCaptureMouse};
}

void TButtonControl::SetAlignment(TAlignment a) {
    if (a == alignment_) return;
    alignment_ = a;
    Invalidate();
}

void TButtonControl::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case CM_TEXTCHANGED: Invalidate(); return;
    case WM_KEYDOWN:
        // The press comes before the inherited call, so an OnKeyDown handler finds the state
        // already changed. Perform does not test enabled_, hence the test here.
        if (m.WParam == VK_SPACE && enabled_) Pressed();
        inherited::Dispatch(m);
        return;
    default: inherited::Dispatch(m);
    }
}

void TButtonControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (button == mbLeft) pressed_ = true;
    inherited::MouseDown(button, shift, x, y);
}

void TButtonControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    // A click needs both ends of the press: the button went down here and came up inside the
    // client area. The flag is cleared wherever the release falls, and before Pressed runs its
    // handlers, so one press counts once. OnClick fires ahead of OnMouseUp.
    const bool click = button == mbLeft && pressed_ && PtInRect(ClientRect(), TPoint{x, y});
    if (button == mbLeft) pressed_ = false;
    if (click) Pressed();
    inherited::MouseUp(button, shift, x, y);
}

// ---- TCheckBox ----

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner) {
    UpdateBoundsFields(left_, top_, 97, 17);
    SetTabStop(true);
}

void TCheckBox::SetState(TCheckBoxState state) {
    if (state == state_) return;
    // Stored before Click, whose handler reads State. Code that sets the state fires OnClick just
    // as the user does.
    state_ = state;
    Invalidate();
    if (!loading(this)) Click();
}

void TCheckBox::Toggle() {
    switch (state_) {
    case cbUnchecked: SetState(cbChecked); break;
    case cbChecked: SetState(AllowGrayed ? cbGrayed : cbUnchecked); break;
    case cbGrayed: SetState(cbUnchecked); break;
    }
}

void TCheckBox::PaintWindow(HDC dc) {
    paint_choice(this, dc, Alignment(), false, state_);
}

void TCheckBox::DeclareProperties(TPropertyBuilder<TCheckBox>& b) {
    using C = TCheckBox;
    PublishControlProperties(
        b, {"Anchors",     "Caption",     "Constraints", "Ctl3D",          "DragMode",    "Enabled",
            "Font",        "ParentColor", "ParentCtl3D", "ParentFont",     "ParentShowHint", "PopupMenu",
            "ShowHint",    "TabOrder",    "Visible",     "OnClick",        "OnContextPopup", "OnDragDrop",
            "OnDragOver",  "OnEndDrag",   "OnEnter",     "OnExit",         "OnKeyDown",   "OnKeyPress",
            "OnKeyUp",     "OnMouseDown", "OnMouseMove", "OnMouseUp"});
    PublishControlProperty(b, "Color").defaults(clBtnFace);
    PublishControlProperty(b, "TabStop").defaults(true);
    b.property("Alignment", &TButtonControl::Alignment, &TButtonControl::SetAlignment).defaults(taRightJustify);
    b.property("AllowGrayed", &C::AllowGrayed, &C::AllowGrayed).defaults(false);
    // A grayed box reads as not checked, so Checked is left out then and State alone carries the
    // value.
    b.property("Checked", &C::Checked, &C::SetChecked).defaults(false).stored([](const C& c) {
        return c.State() != cbGrayed;
    });
    b.property("State", &C::State, &C::SetState).defaults(cbUnchecked);
}

// ---- TRadioButton ----

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) {
    UpdateBoundsFields(left_, top_, 113, 17);
}

void TRadioButton::SetChecked(bool value) {
    if (value == checked_) return;
    // Each sibling cleared below comes through this method with false and returns ahead of the
    // loop, so the buttons do not keep calling each other. OnClick comes last, when just one
    // button of the parent is checked, and a button that is cleared fires none.
    checked_ = value;
    SetTabStop(value);
    Invalidate();
    if (!value) return;
    if (parent_)
        for (TWinControl* sibling : std::vector<TWinControl*>(parent_->WinControls()))
            if (sibling != this)
                if (auto* radio = dynamic_cast<TRadioButton*>(sibling)) radio->SetChecked(false);
    if (!loading(this)) Click();
}

void TRadioButton::PaintWindow(HDC dc) {
    paint_choice(this, dc, Alignment(), true, checked_ ? cbChecked : cbUnchecked);
}

void TRadioButton::DeclareProperties(TPropertyBuilder<TRadioButton>& b) {
    using R = TRadioButton;
    PublishControlProperties(
        b, {"Anchors",     "Caption",     "Constraints", "Ctl3D",          "DragMode",    "Enabled",
            "Font",        "ParentColor", "ParentCtl3D", "ParentFont",     "ParentShowHint", "PopupMenu",
            "ShowHint",    "TabOrder",    "TabStop",     "Visible",        "OnClick",     "OnContextPopup",
            "OnDblClick",  "OnDragDrop",  "OnDragOver",  "OnEndDrag",      "OnEnter",     "OnExit",
            "OnKeyDown",   "OnKeyPress",  "OnKeyUp",     "OnMouseDown",    "OnMouseMove", "OnMouseUp"});
    PublishControlProperty(b, "Color").defaults(clBtnFace);
    b.property("Alignment", &TButtonControl::Alignment, &TButtonControl::SetAlignment).defaults(taRightJustify);
    b.property("Checked", &R::Checked, &R::SetChecked).defaults(false);
}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner), items_(Create<TStringList>()) {
    ControlStyle = {csCaptureMouse, csSetCaption, csDoubleClicks, csFixedHeight};
    UpdateBoundsFields(left_, top_, 145, 21);
    SetTabStop(true);
    parent_color_ = false;
    items_->OnChange = [this](TObject*) {
        // A shorter list may leave the index without an item. Only the index is dropped; the text
        // stays.
        if (item_index_ >= items_->Count()) item_index_ = -1;
        Invalidate();
    };
}

TComboBox::~TComboBox() {
    items_->Free();
}

void TComboBox::SetStyle(TComboBoxStyle style) {
    if (style == style_) return;
    style_ = style;
    // A list style cannot show text that belongs to no item. The field is written directly, so no
    // OnChange fires.
    if (!editable() && item_index_ < 0) text_.clear();
    RecreateWnd();
    // Needed after RecreateWnd, because DestroyWnd empties the update region.
    Invalidate();
}

void TComboBox::SetItemIndex(int32_t index) {
    if (index < -1 || index >= items_->Count()) return;
    // The text is written past SetText, whose CM_TEXTCHANGED would search for the first equal item
    // and fire OnChange. With the items A, B, A an index of 2 therefore stays 2 instead of
    // becoming 0.
    item_index_ = index;
    if (index >= 0)
        text_ = items_->Get(index);
    else if (!editable())
        text_.clear();
    Invalidate();
}

void TComboBox::SetDroppedDown(bool value) {
    if (value == dropped_down_) return;
    dropped_down_ = value;
    if (value) {
        if (OnDropDown) OnDropDown(this);
    } else if (OnCloseUp) {
        OnCloseUp(this);
    }
}

void TComboBox::Clear() {
    items_->Clear();
    item_index_ = -1;
    SetText(std::string());
}

void TComboBox::Change() {
    if (OnChange) OnChange(this);
}

void TComboBox::Select(int32_t index) {
    if (index < 0 || index >= items_->Count() || index == item_index_) return;
    SetItemIndex(index);
    if (OnSelect) OnSelect(this);
    Change();
}

void TComboBox::KeyDown(uint16_t& key, TShiftState shift) {
    inherited::KeyDown(key, shift);
    if (key == VK_UP || key == VK_DOWN) {
        // With nothing selected either arrow goes to the first item. On the last of three items
        // Down gives 3, which is clamped to 2, and Select drops it as no change.
        const int32_t next = item_index_ < 0 ? 0 : item_index_ + (key == VK_DOWN ? 1 : -1);
        Select(std::clamp<int32_t>(next, 0, items_->Count() - 1));
        key = 0;
    }
}

void TComboBox::KeyPress(char& key) {
    inherited::KeyPress(key);
    if (key == 0 || !editable()) return;
    // Typing edits the end of the text. Both branches go through SetText, so the index is looked
    // up again and OnChange fires; a MaxLength of zero or less sets no limit, and the unsigned
    // cast lets characters above 0x7F through.
    if (key == '\b') {
        if (!text_.empty()) SetText(text_.substr(0, text_.size() - 1));
    } else if (static_cast<unsigned char>(key) >= 0x20 &&
               (MaxLength <= 0 || static_cast<int32_t>(text_.size()) < MaxLength)) {
        SetText(text_ + key);
    }
}

void TComboBox::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case CM_TEXTCHANGED: {
        // The loop ends at the first exact match, as its condition tests the index it sets. Case
        // counts: with South at 1 and south at 2, the text south selects 2.
        item_index_ = -1;
        for (int i = 0; i < items_->Count() && item_index_ < 0; ++i)
            if (items_->Get(i) == text_) item_index_ = i;
        Invalidate();
        if (!loading(this)) Change();
        return;
    }
    case WM_GETDLGCODE: m.Result = editable() ? DLGC_WANTARROWS | DLGC_WANTCHARS : DLGC_WANTARROWS; return;
    default: inherited::Dispatch(m);
    }
}

void TComboBox::PaintWindow(HDC dc) {
    TCanvas c;
    c.SetHandle(dc);
    const TRect client = ClientRect();
    c.Brush()->SetColor(enabled_ ? color_ : clBtnFace);
    c.FillRect(client);
    c.Brush()->SetColor(clBtnShadow);
    c.FrameRect(client);
    const int32_t button = std::min<int32_t>(17, client.Width());
    // At a width of 145 the button covers 128 to 145 and the text 3 to 128; the fill is one pixel
    // smaller all round so the frame stays visible.
    TRect arrow{client.Right - button, client.Top, client.Right, client.Bottom};
    c.Brush()->SetColor(clBtnFace);
    c.FillRect(InflateRect(arrow, -1, -1));
    c.SetFont(font_);
    c.Brush()->SetStyle(bsClear);
    TRect text{client.Left + 3, client.Top, arrow.Left, client.Bottom};
    c.DrawText(text_, text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}

void TComboBox::DeclareProperties(TPropertyBuilder<TComboBox>& b) {
    using C = TComboBox;
    PublishControlProperties(
        b, {"Anchors",     "Constraints", "Ctl3D",       "DragMode",       "Enabled",     "Font",
            "ParentColor", "ParentCtl3D", "ParentFont",  "ParentShowHint", "PopupMenu",   "ShowHint",
            "TabOrder",    "Text",        "Visible",     "OnClick",        "OnContextPopup", "OnDblClick",
            "OnDragDrop",  "OnDragOver",  "OnEndDrag",   "OnEnter",        "OnExit",      "OnKeyDown",
            "OnKeyPress",  "OnKeyUp"});
    PublishControlProperty(b, "Color");
    PublishControlProperty(b, "TabStop").defaults(true);
    b.property("DropDownCount", &C::DropDownCount, &C::DropDownCount).defaults(8);
    // Items first, so that a stream holds the items before the index.
    b.property("Items", &C::Items, &C::SetItems);
    // SetItemIndex ignores an index that has no item, so an index read ahead of the items would be
    // lost.
    b.property("ItemIndex", &C::ItemIndex, &C::SetItemIndex).defaults(-1);
    b.property("MaxLength", &C::MaxLength, &C::MaxLength).defaults(0);
    b.property("Sorted", &C::Sorted, &C::Sorted).defaults(false);
    b.property("Style", &C::Style, &C::SetStyle).defaults(csDropDown);
    b.event("OnChange", &C::OnChange, &C::OnChange);
    b.event("OnCloseUp", &C::OnCloseUp, &C::OnCloseUp);
    b.event("OnDropDown", &C::OnDropDown, &C::OnDropDown);
    b.event("OnSelect", &C::OnSelect, &C::OnSelect);
}

}  // namespace vcl
