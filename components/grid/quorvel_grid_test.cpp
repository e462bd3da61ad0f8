/*
 * These tests drive a pivot grid through storing and loading, view replacement, activation, change
 * dispatch, key handling and the dimension menu. The base fixture opens a cube, places a slice on
 * it and binds a grid's view to that slice, so each test based on it starts with facts ready but
 * the view not yet activated by the set-up. A derived fixture adds a second grid over the same
 * slice whose refresh methods write to a log, and the dispatch tests compare that log with the
 * flags they send. Because both grids share one slice, a change made through one view can be
 * checked on the slice itself.
 */
#include "components/grid/quorvel_grid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/foundation/message_ids.h"
#include "components/foundation/text_messages.h"
#include "components/views/quorvel_builtin_styles.h"
#include "components/views/views_test_util.h"
#include "platform/sysutils/floattext.h"
#include "platform/textform/textform.h"
#include "platform/ui/canvas.h"
#include "platform/ui/forms.h"
#include "platform/ui/messages.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;

// A grid that has a window as far as the change dispatch is concerned, and
// records which refresh each change led to.
class TProbeGrid : public TQuorvelGrid {
    VCL_CLASS(TProbeGrid, TQuorvelGrid)
public:
    explicit TProbeGrid(vcl::TComponent* owner = nullptr) : TQuorvelGrid(owner) {}
    // The log entry comes before the inherited call, so anything the inherited code logs in turn
    // appears after it.
    void UpdateAppearance() override {
        log.push_back("appearance");
        TQuorvelGrid::UpdateAppearance();
    }
    void UpdateFieldAppearance() override {
        log.push_back("fields");
        TQuorvelGrid::UpdateFieldAppearance();
    }
    // Unlike the two appearance overrides, this one does not call the inherited method: the flags
    // are logged in decimal and no layout is carried out.
    void do_layout(uint32_t flags) override { log.push_back("layout " + std::to_string(flags)); }
    void ShowStatistic() override { log.push_back("statistics"); }
    // Returning true tells the caller that a sizing operation was cancelled, although the probe
    // never starts one.
    bool cancel_sizing() override {
        log.push_back("cancel sizing");
        return true;
    }
    // Flags are recorded before the inherited dispatch decides anything, so changes also holds
    // notices that lead to no refresh, such as those arriving during an update or without a
    // window.
    void on_change(vcl::TObject* sender, uint32_t flags) override {
        changes.push_back(flags);
        TQuorvelGrid::on_change(sender, flags);
    }
    // Swapping with an empty vector hands over the log and clears it, so an expectation sees just
    // the entries made since the previous call.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    // Tests switch this off to let changes pass without a refresh, and on again to resume
    // dispatching.
    bool window = true;
    std::vector<std::string> log;
    std::vector<uint32_t> changes;

protected:
    bool has_window() const override { return window; }
};

// Owns the component tree shared by the grid tests and offers helpers for turning stored bytes
// into text and text back into components.
class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Streaming finds a component class by its registered name, so the grid class has to be
        // registered before a stored tree can be read.
        vcl::RegisterClasses({TQuorvelGrid::StaticClass()});
        holder.reset(vcl::Create<testing::TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        cube->SetName("Cube1");
        testing::open_grid(cube);
        slice = testing::make_slice(cube, {"Region"}, {"Product"});
        slice->SetName("Slice1");
        grid = vcl::Create<TQuorvelGrid>(holder.get());
        grid->SetName("Grid1");
        // The slice has to be attached first, since the facts are then created from the cube that
        // the view reaches through it.
        view()->set_slice(slice);
        CreateFactsFromCube(view(), 0, true);
    }
    TGridView* view() { return grid->get_view(); }
    static std::string as_text(const std::string& bytes) {
        vcl::TStringStream in(bytes), out;
        vcl::ObjectBinaryToText(&in, &out);
        return out.DataString();
    }
    // Goes the opposite way to as_text: the form text is parsed to the binary format, which is
    // then read into a new, empty holder. The caller owns the result and everything created in it.
    vcl::TOwned<testing::TTreeHolder> load_text(const std::string& text) {
        testing::register_tree_classes();
        vcl::TStringStream form(text);
        vcl::TMemoryStream binary;
        vcl::ObjectTextToBinary(&form, &binary);
        // The conversion leaves the stream positioned after the last byte written, so without this
        // the component reader would start at the end and find nothing.
        binary.SetPosition(0);
        vcl::TOwned<testing::TTreeHolder> copy(vcl::Create<testing::TTreeHolder>());
        binary.ReadComponent(copy.get());
        return copy;
    }

    // The components below are created with this holder as their owner and are released with it;
    // the raw pointers must not be freed separately.
    vcl::TOwned<testing::TTreeHolder> holder;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TQuorvelGrid* grid = nullptr;
};

// Stores settings that differ from their defaults, reads them into a second tree, uses that tree,
// and finally checks that storing it again gives the same text.
TEST_F(GridTest, StoredGridLoadsActivatesAndKeepsItsTitle) {
    view()->set_caption("Sales");
    grid->get_element(1)->get_font()->SetSize(10);
    grid->Footer()->Text()->Add("page");
    grid->FactsList()->set_allow_filter(false);
    grid->set_allow_pivot(false);
    ASSERT_TRUE(view()->grid_facts()->grid_fact(0));
    view()->grid_facts()->grid_fact(0)->set_min_width(30);
    std::string bytes;
    vcl::TOwned<testing::TTreeHolder> copy = testing::round_trip(holder.get(), &bytes);
    auto* read = static_cast<TQuorvelGrid*>(copy->FindComponent("Grid1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->TitleSettings()->get_text(), "Sales");
    EXPECT_EQ(read->get_element(1)->get_font()->Size(), 10);
    EXPECT_EQ(read->Footer()->Text()->Count(), 1);
    EXPECT_FALSE(read->FactsList()->AllowFilter());
    EXPECT_FALSE(read->AllowPivot());
    ASSERT_TRUE(read->get_view()->grid_facts()->grid_fact(0));
    EXPECT_EQ(read->get_view()->grid_facts()->grid_fact(0)->MinWidth(), 30);

    // As the batch run does: a view through CreateView, activated.
    auto* copy_slice = static_cast<TQuorvelSlice*>(copy->FindComponent("Slice1"));
    ASSERT_EQ(read->get_view()->get_slice(), copy_slice);
    // The copied cube is opened before the copied view is activated, as the fixture does with the
    // original cube.
    testing::open_grid(static_cast<TQuorvelCube*>(copy->FindComponent("Cube1")));
    read->set_active(true);
    EXPECT_TRUE(read->get_active());
    // The title settings hold no caption of their own as seen from here: text set through them
    // shows up as the view's caption, just as the caption set on the view was read back as title
    // text above.
    read->TitleSettings()->set_text("Sales - North");
    EXPECT_EQ(read->get_view()->get_caption(), "Sales - North");
    // The first caption is put back because it is part of what is stored; otherwise the final
    // comparison would differ in that line.
    read->TitleSettings()->set_text("Sales");

    std::string again;
    // The original tree was stored while inactive, so the copy is brought back to the same state
    // before it is stored again.
    read->set_active(false);
    testing::round_trip(copy.get(), &again);
    EXPECT_EQ(as_text(again), as_text(bytes));
}

TEST_F(GridTest, FreshGridStoresNoElementFontOrColour) {
    auto stored = [&] {
        std::string bytes;
        testing::round_trip(holder.get(), &bytes);
        return as_text(bytes);
    };
    // Touches all the elements first, to show that merely asking for an element does not make its
    // font or colour count as changed.
    for (int i = 0; i < TQuorvelGrid::ElementCount; ++i) grid->get_element(i);
    std::string text = stored();
    EXPECT_EQ(text.find("BkColor"), std::string::npos) << text;
    EXPECT_EQ(text.find("Font"), std::string::npos) << text;
    EXPECT_EQ(text.find("Caption"), std::string::npos) << text;

    grid->get_element(1)->get_font()->SetSize(10);
    EXPECT_NE(stored().find("DimTitleStyle.Font.Height"), std::string::npos);
    // 8 is the default size. Going from 10 back to 8 removes the font from the stream again, so
    // what is stored depends on a comparison with the default, not on whether a setter was once
    // called.
    grid->get_element(1)->get_font()->SetSize(8);
    EXPECT_EQ(stored().find("Font"), std::string::npos);
}

TEST_F(GridTest, OldPropertyNamesAreReadIntoTheSettings) {
    std::string text = as_text([&] {
        std::string bytes;
        testing::round_trip(holder.get(), &bytes);
        return bytes;
    }());
    // The anchor includes the indentation and the CRLF line end that the text conversion writes.
    // Inserting straight after it puts the older properties inside the grid object, ahead of the
    // ones already stored there.
    const std::string anchor = "  object Grid1: TQuorvelGrid\r\n";
    const size_t at = text.find(anchor);
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(
        at + anchor.size(),
        "    DimTitleBkColor = clRed\r\n    DataFont.Color = clRed\r\n    Title = 'Old title'\r\n"
        "    AllowTitle = False\r\n    FactsCaption = 'Measures'\r\n    ShowSingleFactCaption = True\r\n"
        "    DimOutsideBkColor = clYellow\r\n    TitleFont.Style = [fsItalic]\r\n");
    vcl::TOwned<testing::TTreeHolder> old = load_text(text);
    auto* read = static_cast<TQuorvelGrid*>(old->FindComponent("Grid1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->get_element(1)->get_bk_color(), vcl::clRed);
    EXPECT_EQ(read->FactsList()->get_bk_color(), vcl::clRed);
    EXPECT_EQ(read->TitleSettings()->get_text(), "Old title");
    // The older names land in different settings objects: AllowTitle becomes the title's
    // visibility, FactsCaption the facts list's caption, and ShowSingleFactCaption the
    // AlwaysVisible setting of the facts heading.
    EXPECT_FALSE(read->TitleSettings()->Visible());
    EXPECT_EQ(read->FactsList()->Caption(), "Measures");
    EXPECT_TRUE(read->FactsHeading()->AlwaysVisible());
    EXPECT_EQ(read->OutsideBarBkColor(), vcl::clYellow);
    EXPECT_EQ(read->TitleSettings()->get_font()->Style(), vcl::TFontStyles{vcl::fsItalic});
}

TEST_F(GridTest, ViewCanOnlyBeReplacedByNull) {
    view()->set_active(true);
    ASSERT_TRUE(grid->get_active());
    TGridView* other = vcl::Create<TGridView>(nullptr);
    try {
        // A refused view is not taken over by the grid, so the test still owns it and frees it
        // below. The active state must also survive the failed assignment.
        grid->set_view(other);
        ADD_FAILURE();
    } catch (const EOLAPValueError& e) {
        EXPECT_EQ(e.Code(), ERR_G_INT_VIEW);
    }
    other->Free();
    EXPECT_TRUE(grid->get_active());
    // Null does not leave the grid without a view: get_view still returns one afterwards, but it
    // is inactive and has no slice.
    grid->set_view(nullptr);
    EXPECT_FALSE(grid->get_active());
    EXPECT_EQ(grid->get_view()->get_slice(), nullptr);

    // A view destroyed from elsewhere is forgotten as well.
    TGridView* fresh = grid->get_view();
    fresh->Free();
    EXPECT_NE(grid->get_view(), nullptr);
}

TEST_F(GridTest, TotalsTextFallsBackToTheCatalogue) {
    SetMessageLanguage("en");
    EXPECT_EQ(grid->GetTotalsString(), "Totals");
    grid->set_totals_string("All regions");
    EXPECT_EQ(grid->GetTotalsString(), "All regions");
    // An empty text: the catalogue's, in the language of the moment.
    SetMessageLanguage("de");
    // The language is changed before the text is cleared, which shows that the fallback is looked
    // up at the time of the call and not remembered from the English lookup.
    grid->set_totals_string("");
    EXPECT_EQ(grid->GetTotalsString(), "Summen");
    SetMessageLanguage("");
}

TEST_F(GridTest, ElementIndexOutsideTheTableIsRefused) {
    // Repeated calls must return the same object, because callers change an element through the
    // returned pointer and expect to find the change later.
    EXPECT_EQ(grid->get_element(2), grid->get_element(2));
    EXPECT_EQ(grid->get_element(7), grid->TitleSettings());
    for (int bad : {-1, 10}) {
        try {
            grid->get_element(bad);
            ADD_FAILURE() << bad;
        } catch (const EOLAPValueError& e) {
            EXPECT_EQ(e.Code(), ERR_ARG_INVALID);
            // The message has to name the rejected index, so -1 and 10 must each appear in their
            // own error text.
            EXPECT_NE(std::string(e.Message()).find(std::to_string(bad)), std::string::npos);
        }
    }
}

TEST_F(GridTest, ActivationWithoutVisibleFactsFails) {
    // Facts are hidden while the view is still inactive, so the check is met by the activation
    // itself, which must throw and leave the grid inactive.
    for (int i = 0; i < view()->get_facts()->Count(); ++i) view()->get_facts()->Items(i)->set_visible(false);
    try {
        view()->set_active(true);
        ADD_FAILURE();
    } catch (const EOLAPStateError& e) {
        EXPECT_EQ(e.Code(), ERR_G_NO_VISIBLE_FACTS);
    }
    EXPECT_FALSE(grid->get_active());
}

TEST_F(GridTest, CollectionsAssignIntoGridItems) {
    view()->set_active(true);
    view()->grid_facts()->grid_fact(0)->set_min_width(25);
    auto* other = vcl::Create<TQuorvelGrid>(holder.get());
    other->get_view()->set_slice(slice);
    other->get_view()->set_dims(view()->get_dims());
    // Assigning the collections copies settings into the second view's own items. The minimum
    // width of 25 must therefore survive, and the dimension items must be of the grid's class, not
    // a plain view item.
    other->get_view()->set_facts(view()->get_facts());
    ASSERT_EQ(other->get_view()->get_dims()->Count(), view()->get_dims()->Count());
    EXPECT_TRUE(other->get_view()->get_dims()->Items(0)->InheritsFrom(TGridDim::StaticClass()));
    ASSERT_TRUE(other->get_view()->grid_facts()->grid_fact(0));
    EXPECT_EQ(other->get_view()->grid_facts()->grid_fact(0)->MinWidth(), 25);
    other->set_active(true);
    EXPECT_TRUE(other->get_active());
}

TEST_F(GridTest, EstimatesAreMeasuredOnlyWithAWindow) {
    view()->set_active(true);
    TGridFact* fact = view()->grid_facts()->grid_fact(0);
    fact->InitEstimatedWidth();
    // Without a window there is no measuring, and the estimate stays at 0, the value that also
    // marks a width as not yet estimated.
    EXPECT_EQ(fact->estimated_width(), 0);

    vcl::TOwned<vcl::TForm> form(vcl::Create<vcl::TForm>(nullptr));
    grid->SetParent(form.get());
    form->HandleNeeded();
    ASSERT_TRUE(grid->HandleAllocated());
    // The cell cache may have widened it to the data already.
    view()->grid_facts()->ResetEstimatedWidth(0);
    fact->InitEstimatedWidth();
    const int32_t measured = fact->estimated_width();
    // 6 is the fixed margin added to the text width, as the exact comparison below shows, so a
    // result above 6 means that some text was really measured.
    EXPECT_GT(measured, 6);
    // Sales over at most 4 values: 9999.5625 in the default style's format.
    TQuorvelBuiltinStyle* style = TQuorvelBuiltinStyles::Self()["GlobalDefault"];
    // The expected width has to be measured with the style's font, since the width of a text
    // depends on the font selected in the canvas.
    grid->Canvas()->Font()->Assign(style->get_font());
    EXPECT_EQ(measured,
              grid->Canvas()->TextWidth(vcl::FormatFloat(style->get_format()->get_value(), 9999.5625)) + 6);
    // An estimate other than 0 is kept: with 1 set, another initialisation leaves 1. After the
    // reset to 0, the call on the whole collection measures again and arrives at the first result.
    fact->set_estimated_width(1);
    fact->InitEstimatedWidth();
    EXPECT_EQ(fact->estimated_width(), 1);
    view()->grid_facts()->ResetEstimatedWidth(0);
    view()->grid_facts()->InitEstimatedWidth();
    EXPECT_EQ(fact->estimated_width(), measured);
    // A parent control destroys its children, but the grid belongs to the holder. Detaching it
    // here keeps the form's destruction at the end of the test from taking the grid along.
    grid->SetParent(nullptr);
}

// Adds an active logging grid to the base fixture, next to the plain grid and over the same slice.
class DispatchTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        probe = vcl::Create<TProbeGrid>(holder.get());
        probe->get_view()->set_slice(slice);
        CreateFactsFromCube(probe->get_view(), 0, true);
        probe->get_view()->set_active(true);
        // Activation has already produced refreshes; dropping them lets the tests compare the log
        // from an empty start.
        probe->take();
    }
    TProbeGrid* probe = nullptr;
};

TEST_F(DispatchTest, FlagsChooseTheRefresh) {
    // Pairs a sender and flags with the expected refreshes in order. The sender matters: 0x100
    // from the view also updates the appearance, while from the grid itself it does not. Layout
    // flags are logged in decimal, so 268435455 is 0x0FFFFFFF, 62 is 0x3E and 52 is 0x34.
    struct Case {
        bool from_view;
        uint32_t flags;
        std::vector<std::string> expected;
    } cases[] = {
        {false, 0x100, {"fields", "layout 268435455"}},
        {true, 0x100, {"appearance", "fields", "layout 268435455"}},
        {true, 0x800, {"fields", "layout 268435455"}},
        {true, 0x4000, {"layout 62"}},
        {true, 0x2000, {"layout 52"}},
        {true, 0x1000, {}},
    };
    for (const Case& c : cases) {
        // The cast gives both branches a common type; a view pointer and a grid pointer could not
        // otherwise meet in one conditional expression.
        probe->on_change(c.from_view ? static_cast<vcl::TObject*>(probe->get_view()) : probe, c.flags);
        EXPECT_EQ(probe->take(), c.expected) << std::hex << c.flags << " from view " << c.from_view;
    }
    // A change from an unrelated sender, or without a window, does nothing.
    probe->on_change(slice, 0x100);
    probe->window = false;
    probe->on_change(probe->get_view(), 0x100);
    EXPECT_TRUE(probe->take().empty());
}

TEST_F(DispatchTest, ChangesInsideAnUpdateArriveOnceAtItsEnd) {
    std::vector<uint32_t> seen;
    notify_listener_t client([&](vcl::TObject*, uint32_t flags) { seen.push_back(flags); });
    probe->chain().add(&client);
    probe->begin_update();
    probe->on_change(probe->get_view(), 0x2000);
    probe->on_change(probe->get_view(), 0x1000);
    EXPECT_TRUE(probe->take().empty());
    // Held-back flags are combined bit by bit: 0x2000 | 0x1000 = 0x3000. On replay the 0x2000 part
    // gives layout 52, and 0x1000 adds no refresh of its own.
    EXPECT_EQ(probe->pending_changes(), 0x3000u);
    probe->end_update();
    EXPECT_EQ(probe->take(), std::vector<std::string>{"layout 52"});
    // Each on_change announced on the grid's chain; the replay once more.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0x2000, 0x1000, 0x3000}));
    // This call has no matching begin_update; the counter must stay at 0 and not go negative, or a
    // later update would be out of balance.
    probe->end_update();
    EXPECT_EQ(probe->update_count(), 0);
}

TEST_F(DispatchTest, HidingTheLastVisibleFactDeactivatesTheView) {
    TViewFacts* facts = probe->get_view()->get_facts();
    // With the window off, the notices caused by hiding the facts are not acted on. That leaves a
    // view which is active without a visible fact, the state the two calls below need.
    probe->window = false;
    for (int i = 0; i < facts->Count(); ++i) facts->Items(i)->set_visible(false);
    probe->window = true;
    // 0x400 does not look at the visible facts, so the view stays active; 0x80 does, and
    // deactivates it.
    probe->on_change(probe->get_view(), 0x400);
    EXPECT_TRUE(probe->get_active());
    probe->take();
    probe->on_change(probe->get_view(), 0x80);
    EXPECT_FALSE(probe->get_active());
    // Deactivation ends the handling; the view's own notice of it follows.
    EXPECT_EQ(probe->take().front(), "appearance");
}

TEST_F(DispatchTest, SettingsReportOneChangeToTheGrid) {
    probe->changes.clear();
    vcl::TOwned<TFactsListSettings> other(vcl::Create<TFactsListSettings>(nullptr));
    other->set_allow_filter(false);
    other->set_show_bitmap(false);
    other->set_list_inactive_facts(true);
    other->set_caption("Measures");
    // Four setters were called on the source, yet the assignment must reach the grid as a single
    // notice with the combined flags 0x300, that is 0x100 | 0x200.
    probe->FactsList()->Assign(other.get());
    EXPECT_EQ(probe->changes, std::vector<uint32_t>{0x300});
    EXPECT_EQ(probe->FactsList()->Caption(), "Measures");

    // The dragged title style always reports a repaint.
    probe->changes.clear();
    probe->get_element(3)->get_font()->SetSize(12);
    EXPECT_EQ(probe->changes, std::vector<uint32_t>{0x200});
}

TEST_F(DispatchTest, FooterColourFollowsTheTitleUntilSetApart) {
    TFooterSettings* footer = probe->Footer();
    probe->TitleSettings()->set_bk_color(vcl::clAqua);
    EXPECT_EQ(footer->get_bk_color(), vcl::clAqua);
    probe->changes.clear();
    // Setting the colour the footer already takes from the title changes nothing: it goes on
    // following the title and sends no notice. A different colour ends the following, sends one
    // 0x200 and makes the colour stored.
    footer->set_bk_color(vcl::clAqua);
    EXPECT_TRUE(footer->ParentColor());
    EXPECT_TRUE(probe->changes.empty());
    footer->set_bk_color(vcl::clLime);
    EXPECT_FALSE(footer->ParentColor());
    EXPECT_EQ(footer->get_bk_color(), vcl::clLime);
    EXPECT_EQ(probe->changes, std::vector<uint32_t>{0x200});
    EXPECT_TRUE(footer->bk_color_stored());
}

TEST_F(DispatchTest, Keys) {
    // Key states set below outlive the grid's objects, so the destructor resets them however the
    // test is left.
    struct KeyState {
        ~KeyState() { vcl::ResetKeyStates(); }
    } reset;
    std::vector<uint16_t> relayed;
    probe->OnKeyDown = [&](vcl::TObject* sender, uint16_t& key, vcl::TShiftState) {
        EXPECT_EQ(sender, probe);
        relayed.push_back(key);
    };
    uint16_t f12 = vcl::VK_F12, esc = vcl::VK_ESCAPE;
    // Alt+F12 alone must not show the statistics; the left Windows key has to be down as well,
    // which the next call simulates.
    probe->KeyDownHandler(probe, f12, vcl::TShiftState{vcl::ssAlt});
    EXPECT_TRUE(probe->take().empty());
    vcl::SetKeyState(vcl::VK_LWIN, true);
    probe->KeyDownHandler(probe, f12, vcl::TShiftState{vcl::ssAlt});
    EXPECT_EQ(probe->take(), std::vector<std::string>{"statistics"});
    probe->KeyDownHandler(nullptr, esc, vcl::TShiftState{});
    EXPECT_EQ(probe->take(), std::vector<std::string>{"cancel sizing"});
    // Of the three calls so far, the two F12 ones made with the grid as sender did not reach
    // OnKeyDown. Escape, passed with a null sender, did, and the handler was given the grid as
    // sender.
    EXPECT_EQ(relayed, std::vector<uint16_t>{vcl::VK_ESCAPE});
    // No statistics for an inactive view.
    probe->get_view()->set_active(false);
    probe->take();
    probe->KeyDownHandler(probe, f12, vcl::TShiftState{vcl::ssAlt});
    EXPECT_TRUE(probe->take().empty());
}

// The component a dimension menu is opened on.
class TDimItem : public vcl::TComponent, public TDimMenuTarget {
    VCL_CLASS(TDimItem, vcl::TComponent)
public:
    explicit TDimItem(vcl::TComponent* owner = nullptr) : vcl::TComponent(owner) {}
    TViewDim* menu_dimension() const override { return dim; }
    // Not owned. The test points it at one dimension after another, so a single popup component
    // serves for several targets.
    TViewDim* dim = nullptr;
};

// Bundles the three flags of a menu item so that one expectation compares them all and one failure
// shows which item is wrong. The order in the braces is enabled, visible, checked.
struct MenuState {
    bool enabled, visible, checked;
    friend bool operator==(const MenuState&, const MenuState&) = default;
};

TEST_F(DispatchTest, DimensionMenu) {
    probe->set_allow_expand(false);
    // The appearance update of a grid over a cube's slice built the menu.
    vcl::TMenuItem* items = probe->DimPopup()->Items();
    ASSERT_EQ(items->Count(), 11);
    EXPECT_EQ(items->Items(0)->Caption(), "Descending");
    EXPECT_EQ(items->Items(2)->Caption(), "-");
    EXPECT_EQ(items->Items(10)->Tag(), 2468);
    // Reads the item afresh at each call, so it has to follow the Popup call that adapts the menu
    // to the current target.
    auto state = [&](int index) {
        vcl::TMenuItem* i = items->Items(index);
        return MenuState{i->Enabled(), i->Visible(), i->Checked()};
    };
    vcl::TOwned<TDimItem> target(vcl::Create<TDimItem>());
    probe->DimPopup()->PopupComponent = target.get();
    TViewDims* dims = probe->get_view()->get_dims();

    // Region on the vertical axis: no move there; collapse hidden (no
    // expanding); totals on.
    target->dim = dims->Find("Region");
    probe->DimPopup()->Popup(0, 0);
    // Items are addressed by position: 0 descending, 1 totals, 3 collapse, 6 to 8 the moves to the
    // vertical axis, the horizontal axis and outside, 10 search. An item inserted into the menu
    // shifts these numbers.
    EXPECT_EQ(state(0), (MenuState{true, true, false}));
    EXPECT_EQ(state(1), (MenuState{true, true, true}));
    EXPECT_EQ(state(3), (MenuState{false, false, false}));
    EXPECT_EQ(state(6), (MenuState{false, false, false}));
    EXPECT_EQ(state(7), (MenuState{true, true, false}));
    EXPECT_EQ(state(8), (MenuState{true, true, false}));
    EXPECT_EQ(state(10), (MenuState{true, true, false}));

    // Month lies outside: "Move outside" hidden, "Search" disabled.
    target->dim = dims->Find("Month");
    probe->DimPopup()->Popup(0, 0);
    EXPECT_EQ(state(6), (MenuState{true, true, false}));
    EXPECT_FALSE(state(8).visible);
    EXPECT_FALSE(state(10).enabled);

    // Clicks: descending, then Month to the horizontal axis.
    items->Items(0)->Click();
    EXPECT_TRUE(target->dim->Descending());
    items->Items(7)->Click();
    // Checked on the slice and not on the view, to show that a click in the menu carries through
    // to the data the view is built on.
    EXPECT_EQ(slice->Dims()->Find("Month")->Axis(), da_horizontal);
    EXPECT_EQ(slice->Dims()->Find("Month")->get_position(), 0);

    // An inactive view offers nothing.
    probe->get_view()->set_active(false);
    probe->DimPopup()->Popup(0, 0);
    for (int i : {0, 1, 7, 10}) EXPECT_FALSE(state(i).enabled) << i;
}

// Settings are created here without a grid, so the defaults must come from the element itself:
// index 1 gives the title colours and a bold font.
TEST(GridSettings, DefaultsFollowTheElementIndex) {
    vcl::TOwned<TGridElementStyle> title(vcl::Create<TGridElementStyle>(nullptr, 1));
    EXPECT_EQ(title->get_bk_color(), vcl::clActiveCaption);
    EXPECT_EQ(title->get_font()->Color(), vcl::clCaptionText);
    EXPECT_EQ(title->get_font()->Style(), vcl::TFontStyles{vcl::fsBold});
    EXPECT_EQ(title->get_font()->Size(), 8);
    EXPECT_EQ(title->get_font()->Name(), "MS Sans Serif");
    // An untouched style counts as equal to its defaults, which is why its background colour need
    // not be stored.
    EXPECT_TRUE(title->is_equal());
    EXPECT_FALSE(title->bk_color_stored());
    // No index is passed here, yet the background differs from that of element 1: the facts list
    // settings bring their own defaults, including the caption.
    vcl::TOwned<TGridElementStyle> list(vcl::Create<TFactsListSettings>(nullptr));
    EXPECT_EQ(list->get_bk_color(), vcl::clMenuHighlight);
    EXPECT_EQ(static_cast<TFactsListSettings*>(list.get())->Caption(), "Facts");
    EXPECT_THROW(title->GetDefaultFont(nullptr), EOLAPValueError);
}

} // namespace
} // namespace Quorvelcube
