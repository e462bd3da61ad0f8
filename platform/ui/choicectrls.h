// The choice widgets, headless: group box, check box, radio button and
// combo box. Each keeps its state and answers the mouse and keys its users
// send it; a state set while the control is being read from a stream
// fires no event.
#pragma once

#include <string>

#include "platform/classes/strings.h"
#include "platform/ui/controls.h"

namespace vcl {

class TGroupBox : public TCustomControl {
    VCL_CLASS(TGroupBox, TCustomControl)
public:
    explicit TGroupBox(TComponent* owner = nullptr);
    // Less the frame and the caption line at the top.
    void AlignControls(TControl* control, TRect& rect) override;
    void Dispatch(TMessage& message) override;
    static void DeclareProperties(TPropertyBuilder<TGroupBox>& b);

protected:
    void Paint() override;
};

enum TCheckBoxState : uint8_t { cbUnchecked, cbChecked, cbGrayed };
VCL_ENUM(TCheckBoxState, cbUnchecked, cbChecked, cbGrayed)

// What check boxes and radio buttons share: the caption's side of the box
// and a press that counts when the mouse is released inside the control,
// or the space bar.
class TButtonControl : public TWinControl {
    VCL_CLASS(TButtonControl, TWinControl)
public:
    explicit TButtonControl(TComponent* owner = nullptr);
    // taRightJustify: the caption right of the box; taLeftJustify: left.
    TAlignment Alignment() const noexcept { return alignment_; }
    void SetAlignment(TAlignment a);
    void Dispatch(TMessage& message) override;

protected:
    // What a click does (toggle, check).
    virtual void Pressed() = 0;
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

private:
    TAlignment alignment_ = taRightJustify;
    bool pressed_ = false;
};

class TCheckBox : public TButtonControl {
    VCL_CLASS(TCheckBox, TButtonControl)
public:
    explicit TCheckBox(TComponent* owner = nullptr);

    TCheckBoxState State() const noexcept { return state_; }
    // A change repaints and, unless loading, fires OnClick.
    void SetState(TCheckBoxState state);
    bool Checked() const noexcept { return state_ == cbChecked; }
    void SetChecked(bool value) { SetState(value ? cbChecked : cbUnchecked); }
    bool AllowGrayed = false;
    // Unchecked -> checked -> (grayed when allowed) -> unchecked: what a
    // click or the space bar does.
    void Toggle();

    static void DeclareProperties(TPropertyBuilder<TCheckBox>& b);

protected:
    void Pressed() override { Toggle(); }
    void PaintWindow(HDC dc) override;

private:
    TCheckBoxState state_ = cbUnchecked;
};

class TRadioButton : public TButtonControl {
    VCL_CLASS(TRadioButton, TButtonControl)
public:
    explicit TRadioButton(TComponent* owner = nullptr);

    bool Checked() const noexcept { return checked_; }
    // Checking one clears every other radio button of the same parent; a
    // change makes the button a tab stop while it is checked, repaints and,
    // when it became checked and is not loading, fires OnClick.
    void SetChecked(bool value);

    static void DeclareProperties(TPropertyBuilder<TRadioButton>& b);

protected:
    void Pressed() override { SetChecked(true); }
    void PaintWindow(HDC dc) override;

private:
    bool checked_ = false;
};

enum TComboBoxStyle : uint8_t { csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable };
VCL_ENUM(TComboBoxStyle, csDropDown, csSimple, csDropDownList, csOwnerDrawFixed, csOwnerDrawVariable)

class TComboBox : public TWinControl {
    VCL_CLASS(TComboBox, TWinControl)
public:
    explicit TComboBox(TComponent* owner = nullptr);
    ~TComboBox() override;

    TStrings* Items() const noexcept { return items_; }
    void SetItems(TStrings* items) { items_->Assign(items); }
    TComboBoxStyle Style() const noexcept { return style_; }
    void SetStyle(TComboBoxStyle style);
    int32_t ItemIndex() const noexcept { return item_index_; }
    // -1 clears; an index outside the items is ignored. The text becomes the
    // item's (an editable box keeps its text on -1, a list clears it). Fires
    // no event.
    void SetItemIndex(int32_t index);
    // (Text and SetText are the control's.) A new text selects the first
    // item equal to it, or none, and fires OnChange unless loading.
    int32_t DropDownCount = 8;
    int32_t MaxLength = 0;
    bool Sorted = false;
    bool DroppedDown() const noexcept { return dropped_down_; }
    void SetDroppedDown(bool value);
    void Clear();

    TNotifyEvent OnChange;
    TNotifyEvent OnSelect;
    TNotifyEvent OnDropDown;
    TNotifyEvent OnCloseUp;

    void Dispatch(TMessage& message) override;
    static void DeclareProperties(TPropertyBuilder<TComboBox>& b);

protected:
    virtual void Change();
    // The user chose an item (arrow keys): the index and text change, then
    // OnSelect and OnChange.
    void Select(int32_t index);
    void KeyDown(uint16_t& key, TShiftState shift) override;
    void KeyPress(char& key) override;
    void PaintWindow(HDC dc) override;

private:
    bool editable() const noexcept { return style_ == csDropDown || style_ == csSimple; }

    TStringList* items_;
    TComboBoxStyle style_ = csDropDown;
    int32_t item_index_ = -1;
    bool dropped_down_ = false;
};

}  // namespace vcl
