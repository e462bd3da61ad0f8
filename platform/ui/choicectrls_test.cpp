/*
 * Drives the controls through Perform with the messages a mouse and a keyboard would send, then
 * compares their state and the events they fired. The first three tests build a form by hand with
 * place and record events in handlers. The last one reads a dialog from text, checks it, writes it
 * out and reads the copy, so it also covers the order in which properties are stored.
 */
#include "platform/ui/choicectrls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/streams/stream.h"
#include "platform/textform/textform.h"
#include "platform/ui/forms.h"
#include "platform/ui/registration.h"
#include "platform/ui/stdctrls.h"

using namespace vcl;

namespace {

template <class T> T* place(TWinControl* parent, TRect bounds) {
    // The parent is the owner too. The bounds are set first, so InsertControl measures the anchor
    // distances from the final size.
    T* c = Create<T>(parent);
    c->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    c->SetParent(parent);
    return c;
}

void click(TControl* c) {
    // Both points are in client coordinates and inside the control. The release carries no
    // MK_LBUTTON, since by then the button is up.
    c->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    c->Perform(WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

void key(TWinControl* c, uint16_t vk) {
    c->Perform(WM_KEYDOWN, vk, 0);
}

TEST(CheckBoxTest, ClicksAndTheSpaceBarToggleAndEachChangeFiresOnClick) {
    TOwned<TForm> form(Create<TForm>(nullptr));
    TCheckBox* box = place<TCheckBox>(form.get(), Bounds(0, 0, 100, 17));
    std::vector<TCheckBoxState> clicks;
    box->OnClick = [&](TObject*) { clicks.push_back(box->State()); };
    click(box);
    key(box, VK_SPACE);
    box->AllowGrayed = true;
    click(box);
    click(box);
    click(box);
    box->SetChecked(true); // no change: no event
    // The first two entries come from the click and the space bar with graying off. Then three
    // clicks go through checked, grayed and unchecked, and SetChecked(true) changes that last
    // state, which gives the sixth entry.
    EXPECT_EQ(clicks, (std::vector<TCheckBoxState>{cbChecked, cbUnchecked, cbChecked, cbGrayed, cbUnchecked,
                                                   cbChecked}));
    // A press that leaves the box before the release is no click.
    box->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    // The box is 100 wide, so x = 200 is outside it and MouseUp does not call Pressed.
    box->Perform(WM_LBUTTONUP, 0, MAKELPARAM(200, 2));
    EXPECT_TRUE(box->Checked());
}

TEST(RadioButtonTest, CheckingOneClearsItsSiblingsOnly) {
    TOwned<TForm> form(Create<TForm>(nullptr));
    TRadioButton* a = place<TRadioButton>(form.get(), Bounds(0, 0, 100, 17));
    TRadioButton* b = place<TRadioButton>(form.get(), Bounds(0, 20, 100, 17));
    TPanel* other = place<TPanel>(form.get(), Bounds(0, 40, 100, 40));
    TRadioButton* c = place<TRadioButton>(other, Bounds(0, 0, 100, 17));
    int clicks = 0;
    a->OnClick = [&](TObject*) { ++clicks; };
    c->SetChecked(true);
    click(a);
    EXPECT_TRUE(a->Checked());
    EXPECT_TRUE(a->TabStop());
    key(b, VK_SPACE);
    EXPECT_TRUE(b->Checked());
    EXPECT_FALSE(a->Checked());
    EXPECT_FALSE(a->TabStop());
    EXPECT_TRUE(c->Checked());
    click(a);
    click(a);
    // The first click on a counts, clearing it through b fires nothing, the next click counts
    // again and the last one finds a already checked.
    EXPECT_EQ(clicks, 2);
}

TEST(ComboBoxTest, TheIndexSetsTheTextQuietlyAndUserChangesFireTheirEvents) {
    TOwned<TForm> form(Create<TForm>(nullptr));
    TComboBox* box = place<TComboBox>(form.get(), Bounds(0, 0, 120, 21));
    // Two of the items differ in case alone, which shows that the lookup of a new text is exact.
    box->Items()->SetText("North\r\nSouth\r\nsouth\r\n");
    std::vector<std::string> events;
    box->OnChange = [&](TObject*) { events.push_back("change " + box->Text()); };
    box->OnSelect = [&](TObject*) { events.push_back("select " + std::to_string(box->ItemIndex())); };
    box->SetItemIndex(1);
    EXPECT_EQ(box->Text(), "South");
    box->SetItemIndex(7);
    EXPECT_EQ(box->ItemIndex(), 1);
    EXPECT_TRUE(events.empty());
    box->SetText("south");
    EXPECT_EQ(box->ItemIndex(), 2);
    box->SetText("West");
    EXPECT_EQ(box->ItemIndex(), -1);
    key(box, VK_DOWN);
    key(box, VK_DOWN);
    key(box, VK_DOWN);
    key(box, VK_DOWN);
    key(box, VK_UP);
    // From no selection Down goes to 0, 1 and 2. The fourth Down stays on the last item and adds
    // no events, then Up returns to 1. Each move fires OnSelect before OnChange.
    EXPECT_EQ(events, (std::vector<std::string>{"change south", "change West", "select 0", "change North",
                                                "select 1", "change South", "select 2", "change south",
                                                "select 1", "change South"}));
    events.clear();
    box->Perform(WM_CHAR, 'x', 0);
    EXPECT_EQ(box->Text(), "Southx");
    // A list shows only its items' texts and takes no typing.
    box->SetStyle(csDropDownList);
    // Southx is equal to no item, so the index is -1 and the change to a list style empties the
    // text.
    EXPECT_EQ(box->Text(), "");
    box->SetItemIndex(0);
    box->Perform(WM_CHAR, 'y', 0);
    EXPECT_EQ(box->Text(), "North");
    box->SetItemIndex(-1);
    EXPECT_EQ(box->Text(), "");
}

TEST(ChoiceControlsTest, AStoredDialogReadsBackAndWritesItsStateAgain) {
    // The reader makes the components by class name, so the classes have to be registered first.
    RegisterControlClasses();
    const std::string text = "object Dialog: TForm\r\n"
                             "  object gbOptions: TGroupBox\r\n"
                             "    Left = 8\r\n"
                             "    Top = 8\r\n"
                             "    Width = 200\r\n"
                             "    Height = 80\r\n"
                             "    Caption = 'Options'\r\n"
                             "    TabOrder = 0\r\n"
                             "    object cbCase: TCheckBox\r\n"
                             "      Caption = 'Match case'\r\n"
                             "      Checked = True\r\n"
                             "      State = cbChecked\r\n"
                             "      TabOrder = 0\r\n"
                             "    end\r\n"
                             "    object rbForward: TRadioButton\r\n"
                             "      Caption = 'Forward'\r\n"
                             "      Checked = True\r\n"
                             "      TabOrder = 1\r\n"
                             "      TabStop = True\r\n"
                             "    end\r\n"
                             "    object cbDims: TComboBox\r\n"
                             "      Style = csDropDownList\r\n"
                             "      TabOrder = 2\r\n"
                             "      Items.Strings = (\r\n"
                             "        'A'\r\n"
                             "        'B')\r\n"
                             "      ItemIndex = 1\r\n"
                             "    end\r\n"
                             "  end\r\n"
                             "end\r\n";
    TStringStream in(text), binary;
    ObjectTextToBinary(&in, &binary);
    // The conversion leaves the position at the end of what it wrote; reading starts from the
    // front.
    binary.SetPosition(0);
    TOwned<TComponent> dialog(binary.ReadComponent(nullptr));
    auto* group = dynamic_cast<TGroupBox*>(dialog->FindComponent("gbOptions"));
    auto* check = dynamic_cast<TCheckBox*>(dialog->FindComponent("cbCase"));
    auto* radio = dynamic_cast<TRadioButton*>(dialog->FindComponent("rbForward"));
    auto* combo = dynamic_cast<TComboBox*>(dialog->FindComponent("cbDims"));
    // Stops the test here if a cast failed, as the lines below use all four pointers.
    ASSERT_TRUE(group && check && radio && combo);
    EXPECT_EQ(group->Caption(), "Options");
    EXPECT_TRUE(group->ControlStyle.Contains(csAcceptsControls));
    EXPECT_EQ(check->Parent(), group);
    EXPECT_TRUE(check->Checked());
    EXPECT_TRUE(radio->Checked());
    // The stored dialog holds no Text; B comes from ItemIndex = 1 after the items were read.
    EXPECT_EQ(combo->Text(), "B");

    // What it writes reads back into the same state.
    TStringStream written;
    written.WriteComponent(dialog.get());
    written.SetPosition(0);
    TOwned<TComponent> copy(written.ReadComponent(nullptr));
    EXPECT_TRUE(dynamic_cast<TCheckBox*>(copy->FindComponent("cbCase"))->Checked());
    EXPECT_TRUE(dynamic_cast<TRadioButton*>(copy->FindComponent("rbForward"))->Checked());
    auto* combo_copy = dynamic_cast<TComboBox*>(copy->FindComponent("cbDims"));
    EXPECT_EQ(combo_copy->Style(), csDropDownList);
    EXPECT_EQ(combo_copy->ItemIndex(), 1);
    EXPECT_EQ(combo_copy->Items()->Count(), 2);
}

} // namespace
