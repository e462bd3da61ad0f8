/*
 * Checks how controls, forms and their windows behave together: inherited fonts and colours,
 * window handles, messages, alignment, input, painting, focus, child order and published
 * properties. Two probe controls append what they receive to one shared list of strings, and tests
 * compare that list with the expected sequence. Because the list is global, a test clears it just
 * before the step it wants to observe. Most tests build a small tree under a form held by TOwned,
 * and showing that form is what brings the windows of its visible children into being.
 */
#include "platform/ui/controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/app/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

using namespace vcl;

namespace {

// Shared by all tests in the process and not reset between them. A test that reads it has to clear
// it first, or entries from its own setup or an earlier test would be compared too.
std::vector<std::string> events;

// A graphic control that paints one rectangle and records its mouse events.
class TProbeBox : public TGraphicControl {
    VCL_CLASS(TProbeBox, TGraphicControl)
public:
    using TGraphicControl::TGraphicControl;
    void Click() override { events.push_back(Name() + " click"); }
    // The coordinates recorded are relative to the box, not to the panel that received the
    // message.
    void MouseDown(TMouseButton, TShiftState shift, int x, int y) override {
        events.push_back(Name() + " down " + std::to_string(x) + "," + std::to_string(y) +
                         (shift.Contains(ssShift) ? " shift" : ""));
    }

protected:
    // Red sets this fill apart from the blue one of TProbePanel, so a list of paint operations
    // tells which control drew which rectangle.
    void Paint() override {
        Canvas()->Brush()->SetColor(clRed);
        Canvas()->FillRect(ClientRect());
    }
};

// A windowed control that records the messages its map sees.
class TProbePanel : public TCustomControl {
    VCL_CLASS(TProbePanel, TCustomControl)
public:
    using TCustomControl::TCustomControl;
    // Records before passing the message on, so the list keeps the order of arrival even if
    // handling one message leads to another. WM_SIZE packs the width in the low word and the
    // height in the high word: MAKELPARAM(7, 8) gives "7x8". Other messages pass through
    // unrecorded.
    void Dispatch(TMessage& m) override {
        if (m.Msg == WM_SIZE)
            events.push_back(Name() + " WM_SIZE " + std::to_string(LOWORD(m.LParam)) + "x" +
                             std::to_string(HIWORD(m.LParam)));
        if (m.Msg == WM_CREATE) events.push_back(Name() + " WM_CREATE");
        inherited::Dispatch(m);
    }
    // The key is recorded as its decimal code, followed by the modifiers in a fixed order, ctrl
    // before alt, so expected strings must use that order too.
    void KeyDown(uint16_t& key, TShiftState shift) override {
        events.push_back(Name() + " key " + std::to_string(key) + (shift.Contains(ssCtrl) ? " ctrl" : "") +
                         (shift.Contains(ssAlt) ? " alt" : ""));
        inherited::KeyDown(key, shift);
    }

protected:
    void Paint() override {
        Canvas()->Brush()->SetColor(clBlue);
        Canvas()->FillRect(ClientRect());
    }
};

// Creates a named control under a parent. The name and bounds are set before the parent, so the
// control joins the parent's layout with its final size. The owner and the parent may differ, and
// callers do not free the result themselves.
template <class T> T* make(TComponent* owner, TWinControl* parent, const char* name, TRect bounds) {
    T* c = Create<T>(owner);
    c->SetName(name);
    c->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
    c->SetParent(parent);
    return c;
}

} // namespace

TEST(ControlsTest, FontAndColourFollowTheParentUntilSetOwn) {
    TOwned<TForm> form(Create<TForm>());
    TPanel* panel = make<TPanel>(form.get(), form.get(), "Panel", Bounds(0, 0, 200, 100));
    TLabel* label = make<TLabel>(form.get(), panel, "Label", Bounds(5, 5, 50, 20));

    EXPECT_EQ(label->Font()->Name(), "MS Sans Serif");
    // A negative height measures the characters without internal leading. At 96 pixels per inch, 8
    // points give 8 * 96 / 72 = 10.67, rounded to 11.
    EXPECT_EQ(label->Font()->Height(), -11);
    EXPECT_EQ(label->Font()->Size(), 8);

    form->Font()->SetName("Arial");
    form->Font()->SetSize(10);
    EXPECT_EQ(panel->Font()->Name(), "Arial");
    // 10 * 96 / 72 = 13.33, which rounds to 13. The change reaches the label through the panel,
    // two levels down.
    EXPECT_EQ(label->Font()->Height(), -13);
    EXPECT_TRUE(label->ParentFont());

    // An own font stops the inheritance below that control, not above it.
    panel->Font()->SetColor(clRed);
    // Changing one attribute of the panel's font is enough to turn ParentFont off. The label still
    // follows, but now follows the panel, which is why "Courier New" on the form does not reach
    // either of them.
    EXPECT_FALSE(panel->ParentFont());
    EXPECT_EQ(label->Font()->Color(), clRed);
    form->Font()->SetName("Courier New");
    EXPECT_EQ(panel->Font()->Name(), "Arial");
    EXPECT_EQ(label->Font()->Name(), "Arial");
    // Following the parent again replaces the whole font, not only its name, so the red set on the
    // panel is gone and the label shows clWindowText.
    panel->SetParentFont(true);
    EXPECT_EQ(panel->Font()->Name(), "Courier New");
    EXPECT_EQ(label->Font()->Color(), clWindowText);

    // Colour: the label follows the panel (clBtnFace) until it gets its own.
    EXPECT_EQ(label->Color(), clBtnFace);
    panel->SetColor(clYellow);
    EXPECT_EQ(label->Color(), clYellow);
    label->SetColor(clAqua);
    EXPECT_FALSE(label->ParentColor());
    panel->SetColor(clLime);
    EXPECT_EQ(label->Color(), clAqua);
    // Going back to the parent's colour picks up the current one, clLime, and not the clYellow
    // that held when the label left.
    label->SetParentColor(true);
    EXPECT_EQ(label->Color(), clLime);
}

TEST(ControlsTest, HandlesExistOnlyUnderAFormThatHasOne) {
    TOwned<TForm> form(Create<TForm>());
    TProbePanel* panel = make<TProbePanel>(form.get(), form.get(), "P", Bounds(0, 0, 100, 50));
    TProbePanel* hidden = make<TProbePanel>(form.get(), form.get(), "H", Bounds(0, 0, 10, 10));
    hidden->SetVisible(false);
    TProbeBox* box = make<TProbeBox>(form.get(), panel, "B", Bounds(1, 1, 5, 5));
    (void)box;

    // A batch run: nothing is shown, asking for a handle leaves none.
    panel->HandleNeeded();
    EXPECT_FALSE(panel->HandleAllocated());
    EXPECT_EQ(panel->Handle(), 0u);
    EXPECT_FALSE(panel->Showing());
    panel->Invalidate();
    EXPECT_TRUE(panel->UpdateRegion().empty());

    // This panel has no parent at all, so there is no window that could hold its own.
    TOwned<TProbePanel> orphan(Create<TProbePanel>());
    orphan->HandleNeeded();
    EXPECT_FALSE(orphan->HandleAllocated());

    events.clear();
    form->Show();
    ASSERT_TRUE(form->HandleAllocated());
    EXPECT_TRUE(panel->HandleAllocated());
    // Showing the form creates windows for visible children only; the hidden panel gets its handle
    // later, when it is made visible.
    EXPECT_FALSE(hidden->HandleAllocated());
    EXPECT_TRUE(panel->Showing());
    EXPECT_NE(panel->Handle(), form->Handle());
    EXPECT_EQ(FindControl(panel->Handle()), panel);
    // The exact comparison also proves absences: "H" is hidden and has no window yet, and "B" is a
    // graphic control without one. WM_CREATE has to come before the first WM_SIZE.
    EXPECT_EQ(events, (std::vector<std::string>{"P WM_CREATE", "P WM_SIZE 100x50"}));

    // Messages sent to the handle reach the control's map.
    events.clear();
    SendMessage(panel->Handle(), WM_SIZE, 0, MAKELPARAM(7, 8));
    EXPECT_EQ(events, (std::vector<std::string>{"P WM_SIZE 7x8"}));

    hidden->SetVisible(true);
    EXPECT_TRUE(hidden->HandleAllocated());

    // The handle is saved first, because the panel no longer reports it once its parent is gone.
    // The old value must then be dead both as a window and as a key for FindControl.
    const HWND h = panel->Handle();
    panel->SetParent(nullptr);
    EXPECT_FALSE(panel->HandleAllocated());
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(FindControl(h), nullptr);
}

TEST(ControlsTest, MessagesPostedToAFormArriveThroughTheApplicationQueue) {
    class TRunForm : public TForm {
        VCL_CLASS(TRunForm, TForm)
    public:
        using TForm::TForm;
        int runs = 0;
        // The map sends one message number to Run and leaves the others to TForm's handling.
        VCL_BEGIN_MESSAGE_MAP
        VCL_MESSAGE_HANDLER(WM_USER + 1432, Run)
        VCL_END_MESSAGE_MAP(TForm)
        void Run(TMessage& m) { runs += static_cast<int>(m.WParam); }
    };
    TOwned<TRunForm> form(Create<TRunForm>());
    // A form can get a handle without being shown, unlike the child panels in the test above,
    // which depend on their form having one.
    form->HandleNeeded();
    ASSERT_TRUE(form->HandleAllocated());
    EXPECT_FALSE(form->Visible());
    // Posting only queues the message, so runs is still 0 on the next line. ProcessMessages
    // delivers it, and Run adds the WParam of 2.
    ASSERT_TRUE(PostMessage(form->Handle(), WM_USER + 1432, 2, 0));
    EXPECT_EQ(form->runs, 0);
    Application->ProcessMessages();
    EXPECT_EQ(form->runs, 2);
}

TEST(ControlsTest, ResizingAWindowSendsSizeAndRealignsChildren) {
    TOwned<TForm> form(Create<TForm>());
    form->SetBounds(0, 0, 300, 200);
    TProbePanel* top = make<TProbePanel>(form.get(), form.get(), "Top", Bounds(0, 0, 50, 30));
    TProbePanel* client = make<TProbePanel>(form.get(), form.get(), "Client", Bounds(0, 0, 10, 10));
    TProbePanel* right = make<TProbePanel>(form.get(), form.get(), "Right", Bounds(0, 0, 40, 10));
    // The top panel takes the full width at its height of 30, the right one takes 40 of what lies
    // below it (300 - 40 = 260), and the client panel fills the rest, although it was created
    // before the right one.
    top->SetAlign(alTop);
    right->SetAlign(alRight);
    client->SetAlign(alClient);
    EXPECT_EQ(top->BoundsRect(), Rect(0, 0, 300, 30));
    EXPECT_EQ(right->BoundsRect(), Rect(260, 30, 300, 200));
    EXPECT_EQ(client->BoundsRect(), Rect(0, 30, 260, 200));

    form->Show();
    events.clear();
    form->SetBounds(0, 0, 400, 250);
    EXPECT_EQ(client->BoundsRect(), Rect(0, 30, 360, 250));
    // The client panel gets 400 - 40 = 360 by 250 - 30 = 220. The test searches the list because
    // the resize may record messages for the other panels as well.
    EXPECT_NE(std::find(events.begin(), events.end(), "Client WM_SIZE 360x220"), events.end());
}

TEST(ControlsTest, MouseInputReachesGraphicChildrenAndKeysCarryShiftState) {
    TOwned<TForm> form(Create<TForm>());
    TProbePanel* panel = make<TProbePanel>(form.get(), form.get(), "P", Bounds(10, 10, 100, 50));
    make<TProbeBox>(form.get(), panel, "B", Bounds(20, 5, 30, 20));
    events.clear();

    // Down and up inside the box: coordinates become the box's own.
    panel->Perform(WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, MAKELPARAM(25, 10));
    panel->Perform(WM_LBUTTONUP, 0, MAKELPARAM(26, 11));
    // Outside the box the panel gets the press itself (no handler records it).
    panel->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(90, 40));
    panel->Perform(WM_LBUTTONUP, 0, MAKELPARAM(90, 40));
    EXPECT_EQ(events, (std::vector<std::string>{"B down 5,5 shift", "B click"}));

    events.clear();
    // The two modifiers come from different places: ctrl from the key state table, alt from bit 29
    // of LParam (0x20000000). VK_F12 is 123. The key state is put back afterwards so that later
    // tests do not see a held Ctrl key.
    SetKeyState(VK_CONTROL, true);
    panel->Perform(WM_KEYDOWN, VK_F12, 0x20000000);
    SetKeyState(VK_CONTROL, false);
    EXPECT_EQ(events, (std::vector<std::string>{"P key 123 ctrl alt"}));
}

TEST(ControlsTest, PaintPassDrawsInvalidPartsWithChildrenAtTheirOrigin) {
    TOwned<TForm> form(Create<TForm>());
    TProbePanel* panel = make<TProbePanel>(form.get(), form.get(), "P", Bounds(0, 0, 100, 50));
    make<TProbeBox>(form.get(), panel, "B", Bounds(20, 5, 30, 20));
    form->Show();
    panel->Update(); // the first pass after creation
    panel->ClearPaintOps();

    panel->Invalidate();
    ASSERT_EQ(panel->UpdateRegion(), (std::vector<TRect>{Rect(0, 0, 100, 50)}));
    panel->Update();
    EXPECT_TRUE(panel->UpdateRegion().empty());
    // The order matters: the background is erased in clBtnFace, the panel paints over it, and the
    // child comes last, on top. The box fills from 20,5 to 20 + 30, 5 + 20, and its clip box is
    // that same rectangle.
    EXPECT_EQ(DescribeOps(panel->PaintOps()), (std::vector<std::string>{"FillRect 0,0,100,50 brush=clBtnFace",
                                                                        "FillRect 0,0,100,50 brush=clBlue",
                                                                        "FillRect 20,5,50,25 brush=clRed"}));
    EXPECT_EQ(panel->PaintOps().back().ClipBox, Rect(20, 5, 50, 25));

    // Only what touches the invalid part paints; a child outside it is left out.
    panel->ClearPaintOps();
    // The box ends at 50,25 and this corner starts at 60,30, so they do not touch. Passing false
    // skips the erase, which leaves the panel's own fill as the single operation.
    const TRect corner = Rect(60, 30, 100, 50);
    panel->InvalidateRect(&corner, false);
    panel->Update();
    ASSERT_EQ(panel->PaintOps().size(), 1u);
    EXPECT_EQ(panel->PaintOps()[0].ClipBox, corner);
}

TEST(ControlsTest, FocusNeedsAVisibleEnabledChainUpToAShownForm) {
    TOwned<TForm> form(Create<TForm>());
    TEdit* edit = make<TEdit>(form.get(), form.get(), "Edit", Bounds(0, 0, 80, 20));
    // The edit is visible and enabled itself; what it lacks is a shown form, and SetFocus reports
    // that by throwing.
    EXPECT_FALSE(edit->CanFocus());
    EXPECT_THROW(edit->SetFocus(), EInvalidOperation);

    int entered = 0;
    edit->OnEnter = [&](TObject*) { ++entered; };
    form->Show();
    edit->SetFocus();
    EXPECT_TRUE(edit->Focused());
    EXPECT_EQ(form->ActiveControl(), edit);
    EXPECT_EQ(entered, 1);

    // Disabling the focused control must release the focus both in the control's view and in the
    // window system's.
    edit->SetEnabled(false);
    EXPECT_FALSE(edit->Focused());
    EXPECT_EQ(GetFocus(), 0u);
}

TEST(ControlsTest, ZOrderPositionIsClampedWithinTheGraphicChildren) {
    TOwned<TForm> form(Create<TForm>());
    TProbeBox* a = make<TProbeBox>(form.get(), form.get(), "A", Bounds(0, 0, 5, 5));
    TProbeBox* b = make<TProbeBox>(form.get(), form.get(), "B", Bounds(0, 0, 5, 5));
    TProbeBox* c = make<TProbeBox>(form.get(), form.get(), "C", Bounds(0, 0, 5, 5));
    TProbePanel* w = make<TProbePanel>(form.get(), form.get(), "W", Bounds(0, 0, 5, 5));
    // Positions past either end are clamped: among three graphic children 99 becomes 2, giving B,
    // C, A, and -3 becomes 0, giving A, B, C again.
    a->SetZOrderPosition(99);
    EXPECT_EQ(form->GraphicControls(), (std::vector<TControl*>{b, c, a}));
    a->SetZOrderPosition(-3);
    EXPECT_EQ(form->GraphicControls(), (std::vector<TControl*>{a, b, c}));
    // Controls() lists graphic children before windowed ones, so with three graphic children the
    // panel has index 3. Sending to the back means index 0.
    EXPECT_EQ(form->Controls(3), w);
    c->SendToBack();
    EXPECT_EQ(form->Controls(0), c);
}

namespace {
// Publishes 35 names in one call and Color in a separate one, which makes the 36 that the next
// test counts.
class TFullyPublished : public TCustomControl {
    VCL_CLASS(TFullyPublished, TCustomControl)
public:
    using TCustomControl::TCustomControl;
    static void DeclareProperties(TPropertyBuilder<TFullyPublished>& b) {
        PublishControlProperties(
            b, {"Align",          "Anchors",     "AutoSize",    "Constraints", "Enabled",
                "ParentColor",    "ParentFont",  "PopupMenu",   "ShowHint",    "TabOrder",
                "TabStop",        "Visible",     "OnCanResize", "OnClick",     "OnConstrainedResize",
                "OnContextPopup", "OnDockDrop",  "OnDockOver",  "OnDblClick",  "OnDragDrop",
                "OnDragOver",     "OnEndDock",   "OnEndDrag",   "OnEnter",     "OnExit",
                "OnMouseDown",    "OnMouseMove", "OnMouseUp",   "OnKeyDown",   "OnKeyPress",
                "OnKeyUp",        "OnResize",    "OnStartDock", "OnStartDrag", "OnUnDock"});
        PublishControlProperty(b, "Color");
    }
};
} // namespace

TEST(ControlsTest, StandardPropertiesPublishWithTheirDefaultsAndStoredRules) {
    const TPropList& props = GetPropList(TFullyPublished::StaticClass());
    // The total changes whenever a name is added to or taken from TFullyPublished, or from the
    // classes above it.
    EXPECT_EQ(props.size(), 2u + 7u + 36u); // the component's, the control's, these
    TOwned<TForm> form(Create<TForm>());
    TFullyPublished* c = Create<TFullyPublished>(form.get());
    c->SetParent(form.get());
    PPropInfo color = GetPropInfo(c, "Color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->DefaultValue(), clWindow);
    EXPECT_FALSE(IsStoredProp(c, color)); // follows the parent
    c->SetColor(clRed);
    EXPECT_TRUE(IsStoredProp(c, color));
    // The declared default and the live value differ on purpose: as the form's first windowed
    // child the control sits at position 0.
    EXPECT_EQ(GetPropInfo(c, "TabOrder")->DefaultValue(), -1);
    EXPECT_EQ(GetOrdProp(c, GetPropInfo(c, "TabOrder")), 0);
    // A scratch table takes the declarations here, so the failing call does not touch the property
    // list registered for the class.
    TPropertyTable table;
    TPropertyBuilder<TFullyPublished> builder(table);
    EXPECT_THROW(PublishControlProperties(builder, {"Bogus"}), std::logic_error);
}

// The panel and the label belong to the owner component, not to the form, yet freeing the form
// takes them along because they sit below it as children. The owner's count falls from 3 to 0, so
// no pointer to a freed control stays behind there.
TEST(ControlsTest, ChildrenGoWithTheirParent) {
    TOwned<TComponent> owner(Create<TComponent>());
    TForm* form = Create<TForm>(owner.get());
    TPanel* panel = make<TPanel>(owner.get(), form, "P", Bounds(0, 0, 10, 10));
    make<TLabel>(owner.get(), panel, "L", Bounds(0, 0, 10, 10));
    EXPECT_EQ(owner->ComponentCount(), 3);
    form->Free();
    EXPECT_EQ(owner->ComponentCount(), 0);
}
