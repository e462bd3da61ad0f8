/*
 * Drives the widgets the way a user or a stored form would: setters and window messages go in, and
 * state, events and painted rows are checked. Single controls are tried alone where no window is
 * needed, while those that paint, scroll or depend on a parent are placed on a form by a shared
 * helper. The last two tests build whole forms from text, converted to binary and read back, once
 * with success and a modal run, and once with a failure deep in the tree. Many steps within a test
 * start from the state the step before left, so they cannot be reordered freely.
 */
#include "platform/ui/stdctrls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/streams/stream.h"
#include "platform/textform/textform.h"
#include "platform/ui/forms.h"
#include "platform/ui/registration.h"

using namespace vcl;

namespace {

// A scroll bar that records the masks of the scroll information it is sent.
class TProbeScrollBar : public TScrollBar {
    VCL_CLASS(TProbeScrollBar, TScrollBar)
public:
    using TScrollBar::TScrollBar;
    // One entry for each SBM_SETSCROLLINFO, in order of arrival, so a test can see which changes
    // were sent and that no others were.
    std::vector<uint32_t> masks;
    void Dispatch(TMessage& m) override {
        if (m.Msg == SBM_SETSCROLLINFO)
            masks.push_back(reinterpret_cast<const TScrollInfo*>(m.LParam)->fMask);
        // The message must still go on, or the window would not hold the values that GetScrollInfo
        // reads back later.
        inherited::Dispatch(m);
    }
};

// Creates a control with the parent as its owner too, so the form frees it and the returned
// pointer is good just as long as the form lives.
template <class T> T* place(TWinControl* parent, TRect bounds) {
    T* c = Create<T>(parent);
    c->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    c->SetParent(parent);
    return c;
}

std::string crlf(std::initializer_list<const char*> lines) {
    std::string s;
    // The inner += returns s, so the line end lands after each line, the last included: {"a", "b"}
    // gives "a\r\nb\r\n".
    for (const char* l : lines) (s += l) += "\r\n";
    return s;
}

} // namespace

TEST(ScrollBarTest, RangePageAndPositionReachTheWindowSeparately) {
    TOwned<TForm> form(Create<TForm>());
    TProbeScrollBar* bar = place<TProbeScrollBar>(form.get(), Bounds(0, 0, 16, 100));
    // Scroll information is sent to a window, so the form must be shown first. The masks are then
    // cleared to leave out whatever creating the window sent.
    form->Show();
    bar->masks.clear();

    // The range goes from 0..100 to 0..10 while the position stays 0, so SIF_RANGE is the one mask
    // expected from this call.
    bar->SetParams(0, 0, 10);
    bar->SetPageSize(3);
    bar->SetPosition(5);
    // Repeating the same position must send nothing: four calls, three masks.
    bar->SetPosition(5);
    EXPECT_EQ(bar->masks, (std::vector<uint32_t>{SIF_RANGE, SIF_PAGE, SIF_POS}));
    TScrollInfo si;
    // fMask picks the fields GetScrollInfo fills in, so it has to be set before the call.
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(bar->Handle(), SB_CTL, &si));
    EXPECT_EQ(si.nMax, 10);
    EXPECT_EQ(si.nPage, 3u);
    EXPECT_EQ(si.nPos, 5);

    try {
        // 2 is below the page size of 3, so this must raise. The steps further down go on from
        // position 5 and still reach 8, which shows that the refused call changed nothing.
        bar->SetMax(2);
        ADD_FAILURE();
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.Message(), "Scrollbar property out of range");
    }

    std::vector<std::string> seen;
    bar->OnScroll = [&](TObject*, TScrollCode code, int& pos) {
        seen.push_back(GetEnumName(TypeInfo<TScrollCode>(), code) + " " + std::to_string(pos));
    };
    bar->SmallChange = 1;
    bar->LargeChange = 4;
    struct Step {
        uint16_t code;
        uint16_t pos;
        int32_t position;
    };
    // Starting at 5: line down adds 1 for 6, page up takes off 4 for 2, the thumb's 9 is cut to 10
    // - 3 + 1 = 8, top gives 0, bottom gives 8, and the end code leaves 8 alone.
    const Step steps[] = {{SB_LINEDOWN, 0, 6}, {SB_PAGEUP, 0, 2}, {SB_THUMBPOSITION, 9, 8},
                          {SB_TOP, 0, 0},      {SB_BOTTOM, 0, 8}, {SB_ENDSCROLL, 0, 8}};
    for (const Step& s : steps) {
        // The scroll code travels in the low word and the thumb position in the high word.
        bar->Perform(CN_VSCROLL, MAKEWPARAM(s.code, s.pos), 0);
        EXPECT_EQ(bar->Position(), s.position) << s.code;
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"scLineDown 6", "scPageUp 2", "scPosition 8", "scTop 0",
                                              "scBottom 8", "scEndScroll 8"}));
}

TEST(UpDownTest, ButtonsStepWrapAndCanBeRefused) {
    TOwned<TUpDown> ud(Create<TUpDown>());
    ud->SetMax(3);
    ud->SetPosition(2);
    std::vector<int> clicks;
    ud->OnClick = [&](TObject*, TUDBtnType b) { clicks.push_back(b == btNext ? 1 : -1); };
    // The first press goes from 2 to 3; the second is held at 3 but is still recorded as a click.
    ud->Click(btNext);
    ud->Click(btNext);
    EXPECT_EQ(ud->Position(), 3);
    ud->Wrap = true;
    ud->Click(btNext);
    EXPECT_EQ(ud->Position(), 0);
    ud->Click(btPrev);
    EXPECT_EQ(ud->Position(), 3);
    // The refused press must leave 3 in place and add no entry to clicks, hence four entries for
    // five presses.
    ud->OnChanging = [](TObject*, bool& allow) { allow = false; };
    ud->Click(btPrev);
    EXPECT_EQ(ud->Position(), 3);
    EXPECT_EQ(clicks, (std::vector<int>{1, 1, 1, -1}));
}

TEST(EditTest, TypedKeysEditTheTextAtTheCaret) {
    TOwned<TEdit> edit(Create<TEdit>());
    int changes = 0;
    edit->OnChange = [&](TObject*) { ++changes; };
    // The cast through unsigned char keeps a character above 127 from being sign-extended into the
    // message parameter.
    for (char c : std::string("abc")) edit->Perform(WM_CHAR, static_cast<unsigned char>(c), 0);
    // Moves the caret from 3 to 2, so the X goes in before the c and the backspace after it
    // removes that X again.
    edit->Perform(WM_KEYDOWN, VK_LEFT, 0);
    edit->Perform(WM_CHAR, 'X', 0);
    EXPECT_EQ(edit->Text(), "abXc");
    edit->Perform(WM_CHAR, '\b', 0);
    EXPECT_EQ(edit->Text(), "abc");
    // Home puts the caret at 0, so Delete takes the a that follows it.
    edit->Perform(WM_KEYDOWN, VK_HOME, 0);
    edit->Perform(WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(edit->Text(), "bc");
    edit->SetMaxLength(2);
    edit->Perform(WM_CHAR, 'd', 0);
    EXPECT_EQ(edit->Text(), "bc");
    edit->SetCharCase(ecUpperCase);
    EXPECT_EQ(edit->Text(), "BC");
    // Three letters, the X, the backspace, the delete and the case conversion make 7; the refused
    // d and the caret moves do not count.
    EXPECT_EQ(changes, 7);
}

TEST(ListBoxTest, OwnerDrawPaintsVisibleRowsAndInputSelects) {
    TOwned<TForm> form(Create<TForm>());
    // 35 high with rows of 10 leaves three whole rows and half of a fourth, which is what
    // separates the drawn rows from VisibleRowCount.
    TListBox* list = place<TListBox>(form.get(), Bounds(0, 0, 80, 35));
    list->SetStyle(lbOwnerDrawFixed);
    list->SetItemHeight(10);
    for (const char* s : {"a", "b", "c", "d", "e"}) list->Items()->Add(s);
    std::vector<std::string> drawn;
    list->OnDrawItem = [&](TWinControl*, int index, TRect r, TOwnerDrawState state) {
        drawn.push_back(list->Items()->Get(index) + "@" + std::to_string(r.Top) +
                        (state.Contains(odSelected) ? " selected" : ""));
    };
    form->Show();
    list->SetItemIndex(1);
    // Update runs the paint pass. The expected list holds a single pass with b already selected,
    // so showing the form must not have drawn the rows by itself.
    list->Update();
    EXPECT_EQ(drawn, (std::vector<std::string>{"a@0", "b@10 selected", "c@20", "d@30"}));
    EXPECT_EQ(list->VisibleRowCount(), 3);

    int clicks = 0;
    list->OnClick = [&](TObject*) { ++clicks; };
    // y = 25 falls in the row from 20 to 30, which is item 2 while the top index is 0.
    list->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 25));
    EXPECT_EQ(list->ItemIndex(), 2);
    // End selects item 4 and scrolls until it is the last whole row, so the top becomes 2.
    // Keyboard selection fires OnClick like the mouse, hence two clicks.
    list->Perform(WM_KEYDOWN, VK_END, 0);
    EXPECT_EQ(list->ItemIndex(), 4);
    EXPECT_EQ(list->TopIndex(), 2);
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(list->ItemAtPos({5, 5}, true), 2);
    // With the top at 2, y = 34 lies in the fourth row, which would be item 5. The items end at 4,
    // so the answer is -1, or the count 5 when a missing item is allowed.
    EXPECT_EQ(list->ItemAtPos({5, 34}, true), -1);
    EXPECT_EQ(list->ItemAtPos({5, 34}, false), 5);

    list->SetStyle(lbVirtual);
    list->OnData = [](TWinControl*, int index, std::string& data) { data = "item " + std::to_string(index); };
    list->SetCount(100);
    EXPECT_EQ(list->ItemText(42), "item 42");
}

TEST(LabelTest, AutoSizeMeasuresTheCaptionAndKeepsItsAnchorEdge) {
    TOwned<TForm> form(Create<TForm>());
    TLabel* label = place<TLabel>(form.get(), Bounds(100, 10, 65, 17));
    // The given size of 65 by 17 is replaced by the measured 24 by 13; the left edge at 100 stays.
    label->SetCaption("Hello");
    EXPECT_EQ(label->BoundsRect(), Rect(100, 10, 124, 23));
    label->SetAlignment(taRightJustify);
    // "Hi" is 10 wide and the right edge stays at 124, so the left edge becomes 114.
    label->SetCaption("Hi");
    EXPECT_EQ(label->BoundsRect(), Rect(114, 10, 124, 23));
    label->SetCaption("");
    EXPECT_EQ(label->Width(), 3); // an empty caption measures a blank
}

TEST(SpeedButtonTest, AButtonGoingDownLiftsTheOthersOfItsGroup) {
    TOwned<TForm> form(Create<TForm>());
    TSpeedButton* a = place<TSpeedButton>(form.get(), Bounds(0, 0, 20, 20));
    TSpeedButton* b = place<TSpeedButton>(form.get(), Bounds(30, 0, 20, 20));
    a->SetGroupIndex(1);
    b->SetGroupIndex(1);
    int clicks = 0;
    a->OnClick = b->OnClick = [&](TObject*) { ++clicks; };
    // The messages go to the form, since a speed button has no window, and x is in form
    // coordinates: 5 units inside the button.
    auto click = [&](TSpeedButton* s) {
        form->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(s->Left() + 5, 5));
        form->Perform(WM_LBUTTONUP, 0, MAKELPARAM(s->Left() + 5, 5));
    };
    click(a);
    EXPECT_TRUE(a->Down());
    click(b);
    EXPECT_TRUE(b->Down());
    EXPECT_FALSE(a->Down());
    click(b); // without AllowAllUp the last one stays down
    EXPECT_TRUE(b->Down());
    EXPECT_EQ(clicks, 3);

    TSpeedButton* loose = place<TSpeedButton>(form.get(), Bounds(60, 0, 20, 20));
    loose->SetDown(true);
    EXPECT_FALSE(loose->Down()); // no group: never stays down
}

TEST(FormTest, StoredDescriptionBuildsTheControlTreeAndShowModalAsksTheHook) {
    // The reader finds classes by the names in the text, so they must be registered before
    // anything is read.
    RegisterControlClasses();
    const std::string text = crlf({"object Dialog: TForm",
                                   "  Left = 10",
                                   "  Top = 20",
                                   "  Width = 300",
                                   "  Height = 200",
                                   "  Caption = 'Search'",
                                   "  Font.Charset = DEFAULT_CHARSET",
                                   "  Font.Color = clWindowText",
                                   "  Font.Height = -13",
                                   "  Font.Name = 'Arial'",
                                   "  Font.Style = [fsBold]",
                                   "  OldCreateOrder = False",
                                   "  PixelsPerInch = 96",
                                   "  TextHeight = 16",
                                   "  object Panel1: TPanel",
                                   "    Left = 0",
                                   "    Top = 0",
                                   "    Width = 300",
                                   "    Height = 41",
                                   "    Align = alTop",
                                   "    BevelOuter = bvLowered",
                                   "    TabOrder = 0",
                                   "    object Label1: TLabel",
                                   "      Left = 8",
                                   "      Top = 8",
                                   "      Width = 40",
                                   "      Height = 16",
                                   "      Caption = '&Find:'",
                                   "      FocusControl = Edit1",
                                   "    end",
                                   "    object Edit1: TEdit",
                                   "      Left = 60",
                                   "      Top = 8",
                                   "      Width = 121",
                                   "      Height = 21",
                                   "      TabOrder = 0",
                                   "      Text = 'abc'",
                                   "    end",
                                   "  end",
                                   "  object OK: TButton",
                                   "    Left = 100",
                                   "    Top = 150",
                                   "    Width = 75",
                                   "    Height = 25",
                                   "    Caption = 'OK'",
                                   "    Default = True",
                                   "    ModalResult = 1",
                                   "    TabOrder = 1",
                                   "  end",
                                   "end"});
    TStringStream in(text);
    TMemoryStream bin;
    ObjectTextToBinary(&in, &bin);
    // The conversion leaves the stream at its end; without the rewind nothing would be read.
    bin.SetPosition(0);
    TOwned<TForm> form(Create<TForm>(nullptr, 0));
    bin.ReadComponent(form.get());

    EXPECT_EQ(form->Caption(), "Search");
    EXPECT_EQ(form->Font()->Name(), "Arial");
    // The form owns every component it reads, however deep, so FindComponent on the form finds
    // Label1 although its parent is the panel.
    auto* panel = dynamic_cast<TPanel*>(form->FindComponent("Panel1"));
    auto* label = dynamic_cast<TLabel*>(form->FindComponent("Label1"));
    auto* edit = dynamic_cast<TEdit*>(form->FindComponent("Edit1"));
    auto* ok = dynamic_cast<TButton*>(form->FindComponent("OK"));
    ASSERT_TRUE(panel && label && edit && ok);
    EXPECT_EQ(panel->Parent(), form.get());
    EXPECT_EQ(label->Parent(), panel);
    EXPECT_EQ(edit->Parent(), panel);
    EXPECT_EQ(panel->BevelOuter(), bvLowered);
    // Label1 names Edit1 before Edit1 has been read, so this checks that the reference was
    // resolved afterwards.
    EXPECT_EQ(label->FocusControl, edit);
    // The label stores no font, so Arial and bold must have come down from the form through the
    // panel.
    EXPECT_EQ(label->Font()->Name(), "Arial");
    EXPECT_TRUE(label->Font()->Style().Contains(fsBold));
    EXPECT_EQ(label->Caption(), "&Find:");
    EXPECT_EQ(label->BoundsRect(), Rect(8, 8, 40, 24)); // measured once loaded: "Find:" in Arial bold
    EXPECT_EQ(edit->Text(), "abc");
    EXPECT_EQ(ok->TabOrder(), 1);
    EXPECT_TRUE(ok->Default);
    EXPECT_FALSE(form->HandleAllocated());
    EXPECT_FALSE(form->Visible());

    // Stands in for the modal loop: it clicks OK, and the button's result, now in the form, is
    // returned as the answer of ShowModal.
    TCustomForm::SetModalHook([&](TCustomForm* shown) {
        EXPECT_TRUE(shown->Visible());
        EXPECT_TRUE(ok->HandleAllocated());
        ok->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        ok->Perform(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        return shown->ModalResult;
    });
    EXPECT_EQ(form->ShowModal(), mrOk);
    EXPECT_FALSE(form->Visible());
    // The hook captures this test's locals by reference, so it must be gone before they are.
    TCustomForm::SetModalHook(nullptr);
}

TEST(FormTest, APanelThatFailsToReadTakesItsChildControlsAlong) {
    // The label belongs to the form but sits on the inner panel, which fails
    // after it: freeing the panel frees the label, and neither the outer
    // panel's failure nor the form's may touch it again.
    RegisterControlClasses();
    // lblText is read completely before edText fails on its unknown property, so the error passes
    // through pnlInner, pnlOuter and the form with a finished label already in place.
    const std::string text = crlf({"object Dialog: TForm",
                                   "  object pnlOuter: TPanel",
                                   "    object pnlInner: TPanel",
                                   "      object lblText: TLabel",
                                   "        Caption = 'Text'",
                                   "      end",
                                   "      object edText: TEdit",
                                   "        NoSuchProperty = 1",
                                   "      end",
                                   "    end",
                                   "  end",
                                   "end"});
    TStringStream in(text), binary;
    ObjectTextToBinary(&in, &binary);
    // Once the reader has to create the form itself, because it is passed null, and once it fills
    // a form that exists and must be left without components.
    for (bool into_existing : {false, true}) {
        // Both rounds read the same stream, and the conversion or the failed read before left it
        // somewhere else.
        binary.SetPosition(0);
        TOwned<TForm> form(into_existing ? Create<TForm>(nullptr) : nullptr);
        EXPECT_THROW(binary.ReadComponent(form.get()), EReadError);
        if (form) EXPECT_EQ(form->ComponentCount(), 0);
    }
}
