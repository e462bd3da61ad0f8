/*
 * Checks the colour conversion, the child control patches, the base form and the about box against
 * real forms and controls. The control tests build small trees and look at order, invalidation and
 * style flags afterwards. The form tests create dialogs through vcl::Create, which leads to the
 * reading of the descriptions, and register an extra description in memory where a derived class
 * needs one. A modal hook answers for the user, so the about box can be shown without waiting.
 */
#include "components/foundation/form_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "components/cube/quorvel_cube.h"
#include "components/foundation/data_loader.h"
#include "components/foundation/foundation_test_util.h"
#include "platform/ui/graphic_objects.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelutils {
namespace {

using Quorvelcube::THSLColor;
using Quorvelcube::testing::raised;
using Quorvelcube::testing::Raised;

// Packs red into the lowest byte, the same layout the conversion unpacks; the arguments must be
// within 0 to 255.
vcl::TColor rgb(int r, int g, int b) {
    return static_cast<vcl::TColor>(r | g << 8 | b << 16);
}

// Covers both greys and the branches for a red, green or blue maximum, with colours that survive
// the round trip exactly.
TEST(HSLColor, ConvertsBothWaysOnTheScaleOf240) {
    struct Case {
        vcl::TColor color;
        int hue, saturation, lightness;
    };
    // Grey 128 shows the rounding: 128 / 255 * 240 is about 120.47, stored as 120, and 120 / 240 *
    // 255 is 127.5, which rounds back up to 128. Magenta covers the negative hue that has to wrap.
    const Case cases[] = {
        {rgb(255, 255, 255), 0, 0, 240}, {rgb(0, 0, 0), 0, 0, 0},       {rgb(255, 0, 0), 0, 240, 120},
        {rgb(0, 255, 0), 80, 240, 120},   {rgb(0, 0, 255), 160, 240, 120}, {rgb(128, 128, 128), 0, 0, 120},
        {rgb(255, 0, 255), 200, 240, 120},
    };
    for (const Case& c : cases) {
        const THSLColor hsl(c.color);
        EXPECT_EQ(hsl.hue, c.hue) << std::hex << c.color;
        EXPECT_EQ(hsl.saturation, c.saturation) << std::hex << c.color;
        EXPECT_EQ(hsl.lightness, c.lightness) << std::hex << c.color;
        EXPECT_EQ(hsl.color(), c.color);
    }
    // A system colour is resolved first.
    EXPECT_EQ(THSLColor(vcl::clBtnFace).color(), THSLColor(vcl::ColorToRGB(vcl::clBtnFace)).color());
}

TEST(HSLColor, EveryColourComesBackCloseToItself) {
    // The scale of 240 rounds: a hue step moves a saturated channel by up to
    // 3.2 units and a lightness step by about 1; a wrong sector or rounding
    // would move it by far more.
    int worst = 0;
    // Steps of 5 include both 0 and 255, giving 52 values per channel and 140608 colours in all.
    for (int r = 0; r < 256; r += 5)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 5) {
                const uint32_t back = static_cast<uint32_t>(THSLColor(rgb(r, g, b)).color());
                // Keeps the largest error of any single channel over the whole grid.
                worst = std::max({worst, std::abs(int(back & 0xFF) - r), std::abs(int((back >> 8) & 0xFF) - g),
                                  std::abs(int((back >> 16) & 0xFF) - b)});
            }
    EXPECT_LE(worst, 4);
}

// A shown form with three graphic children and one windowed child.
struct ZOrderFixture {
    // The members are built before this body runs, so the labels exist and only need a parent.
    // Update comes last to clear the pending paint region; otherwise the test could not tell a
    // later invalidation from the one caused by the setup.
    ZOrderFixture() {
        form->Show();
        for (auto* label : {a, b, c}) label->SetParent(form.get());
        w->SetParent(form.get());
        form->Update();
    }
    // Joins the names in painting order, back to front, so "abc" means that a is painted first.
    std::string order() const {
        std::string s;
        for (vcl::TControl* control : form->GraphicControls()) s += control->Name();
        return s;
    }
    vcl::TLabel* label(const char* name) {
        auto* l = vcl::Create<vcl::TLabel>(form.get());
        l->SetName(name);
        l->SetBounds(0, 0, 10, 10);
        return l;
    }
    // Must stay the first member: the initialisers below create their controls with this form as
    // owner.
    vcl::TOwned<vcl::TForm> form{vcl::Create<vcl::TForm>(nullptr)};
    vcl::TLabel* a = label("a");
    vcl::TLabel* b = label("b");
    vcl::TLabel* c = label("c");
    // Has no name, so it cannot be found through FindComponent.
    vcl::TPanel* w = vcl::Create<vcl::TPanel>(form.get());
};

// Each case starts from a new fixture in the order "abc", so neither order nor paint region
// carries over. Positions 99 and -5 are clamped to 2 and 0; moving b to the place it already has
// must not invalidate anything.
TEST(ControlPatches, TheZOrderMovesGraphicChildrenOnlyWithinTheirList) {
    struct Case {
        const char* control;
        int position;
        const char* expected;
        bool invalidated;
    };
    const Case cases[] = {
        {"a", 1, "bac", true},  {"a", 99, "bca", true}, {"c", -5, "cab", true},
        {"b", 1, "abc", false}, {"w", 0, "abc", false},
    };
    for (const Case& t : cases) {
        ZOrderFixture f;
        // The panel is taken from the fixture directly because it is nameless; the labels are
        // found by name.
        vcl::TControl* control = std::string(t.control) == "w" ? static_cast<vcl::TControl*>(f.w)
                                                               : static_cast<vcl::TControl*>(
                                                                     f.form->FindComponent(t.control));
        c_vcl_patch::SetControlZOrderPosition(control, t.position);
        EXPECT_EQ(f.order(), t.expected) << t.control << " to " << t.position;
        EXPECT_EQ(!f.form->UpdateRegion().empty(), t.invalidated) << t.control << " to " << t.position;
        // The windowed child must be unaffected by any move among the graphic ones.
        EXPECT_EQ(f.form->WinControls().front(), f.w);
    }
    ZOrderFixture f;
    // Four children make the requested position 3, which is clamped to 2, the front of the three
    // labels.
    c_vcl_patch::SetControlZOrder(f.a, true);
    EXPECT_EQ(f.order(), "bca");
    c_vcl_patch::SetControlZOrder(f.a, false);
    EXPECT_EQ(f.order(), "abc");
    vcl::TOwned<vcl::TLabel> orphan(vcl::Create<vcl::TLabel>(nullptr));
    // Nothing is compared here: the call only has to return for a control that has no parent.
    c_vcl_patch::SetControlZOrder(orphan.get(), true);
}

// The tree is form, outer, inner, button in one branch and form, lone, label in the other. It
// separates containers with windowed children from one with only a graphic child and from a
// windowed leaf.
TEST(ControlPatches, StyleFixesReachEveryWindowedDescendant) {
    vcl::TOwned<vcl::TForm> form(vcl::Create<vcl::TForm>(nullptr));
    auto* outer = vcl::Create<vcl::TPanel>(form.get());
    outer->SetParent(form.get());
    auto* inner = vcl::Create<vcl::TPanel>(form.get());
    inner->SetParent(outer);
    auto* button = vcl::Create<vcl::TButton>(form.get());
    button->SetParent(inner);
    auto* lone = vcl::Create<vcl::TPanel>(form.get());
    lone->SetParent(form.get());
    auto* label = vcl::Create<vcl::TLabel>(form.get());
    label->SetParent(lone);
    // Set by hand so that the last check can show that a graphic control keeps the flag.
    label->ControlStyle << vcl::csAcceptsControls;

    // Without windows nothing changes.
    c_vcl_patch::Fix_CONTROLPARENT_Style(form.get());
    for (vcl::TWinControl* c : std::vector<vcl::TWinControl*>{form.get(), outer, inner, lone})
        EXPECT_EQ(c->WindowExStyle() & vcl::WS_EX_CONTROLPARENT, 0u);

    // Showing creates the windows, so the same call that did nothing above now takes effect.
    form->Show();
    c_vcl_patch::Fix_CONTROLPARENT_Style(form.get());
    const auto flagged = [](vcl::TWinControl* c) { return (c->WindowExStyle() & vcl::WS_EX_CONTROLPARENT) != 0; };
    EXPECT_TRUE(flagged(form.get()));
    EXPECT_TRUE(flagged(outer));
    EXPECT_TRUE(flagged(inner));
    EXPECT_FALSE(flagged(button));
    // Only a graphic child: no windowed children.
    EXPECT_FALSE(flagged(lone));

    c_vcl_patch::FixAcceptsFlag(form.get());
    // The form is the starting point, not a descendant, and therefore keeps its flag.
    EXPECT_TRUE(form->ControlStyle.Contains(vcl::csAcceptsControls));
    for (vcl::TWinControl* c : std::vector<vcl::TWinControl*>{outer, inner, lone}) EXPECT_FALSE(c->ControlStyle.Contains(vcl::csAcceptsControls));
    EXPECT_TRUE(label->ControlStyle.Contains(vcl::csAcceptsControls));
}

// Records the order of the show events, and whether the window already existed when prepare_form
// ran.
class TfrmDialogProbe : public TfrmBaseParented {
    VCL_CLASS(TfrmDialogProbe, TfrmBaseParented)
public:
    using TfrmBaseParented::TfrmBaseParented;
    void prepare_form() override { events.push_back(HandleAllocated() ? "prepare with window" : "prepare"); }
    std::vector<std::string> events;
};

TEST(BaseParentedForm, ADerivedDialogGetsTheBaseDescriptionAndItsOwnOverIt) {
    {
        // Begins with "inherited" so that it is applied over the base form's description, and sets
        // only what differs from it.
        const std::string own = "inherited frmDialogProbe: TfrmDialogProbe\r\n"
                                "  Caption = 'Probe dialog'\r\n"
                                "  ClientWidth = 300\r\n"
                                "end\r\n";
        // Makes the text available under the class name for as long as this object lives; the
        // block around it limits that time.
        data_mem_storage_t storage(deBytes, own.data(), int32_t(own.size()), "TfrmDialogProbe");
        vcl::TOwned<TfrmDialogProbe> dialog(vcl::Create<TfrmDialogProbe>(nullptr, vcl::HWND(0x1234)));
        EXPECT_EQ(dialog->parent_wnd(), vcl::HWND(0x1234));
        EXPECT_EQ(dialog->Name(), "frmDialogProbe");
        EXPECT_EQ(dialog->Caption(), "Probe dialog");
        EXPECT_EQ(dialog->ClientWidth(), 300);
        // From the base form's description.
        EXPECT_EQ(dialog->BorderStyle(), vcl::bsDialog);
        EXPECT_EQ(dialog->Position(), vcl::poOwnerFormCenter);
        EXPECT_EQ(dialog->ClientHeight(), 120);

        dialog->OnShow = [&](vcl::TObject*) { dialog->events.push_back("show"); };
        dialog->Show();
        EXPECT_EQ(dialog->events, (std::vector<std::string>{"prepare with window", "show"}));
    }
    // The storage is gone after the block, so the same class now has no description of its own and
    // creation has to fail, naming that class.
    EXPECT_EQ(raised([] { vcl::Create<TfrmDialogProbe>(nullptr, vcl::HWND(1)); }),
              (Raised{"Exception", 0, "Error loading component 'TfrmDialogProbe'."}));
    // With an owner alone nothing is read.
    vcl::TOwned<TfrmDialogProbe> bare(vcl::Create<TfrmDialogProbe>(nullptr));
    EXPECT_EQ(bare->Caption(), "");
    EXPECT_EQ(bare->parent_wnd(), vcl::HWND(0));
}

TEST(AboutBox, ShowsTheVersionCentresItsButtonAndOpensNothing) {
    vcl::TOwned<Quorvelcube::TfrmQCAbout> about(vcl::Create<Quorvelcube::TfrmQCAbout>(nullptr));
    auto* version = dynamic_cast<vcl::TLabel*>(about->FindComponent("lblVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->Caption(), Quorvelcube::TQuorvelCube::GetVersionFullStr());
    auto* panel = dynamic_cast<vcl::TPanel*>(about->FindComponent("pnlBottom"));
    auto* ok = dynamic_cast<vcl::TButton*>(about->FindComponent("btnOK"));
    ASSERT_TRUE(panel && ok);
    // Widening the form widens the bottom panel, whose resize handler then moves the button: (301
    // - 75) / 2 is 113.
    about->SetClientWidth(301);
    EXPECT_EQ(panel->Width(), 301);
    EXPECT_EQ(ok->Left(), (301 - 75) / 2);
    auto* link = dynamic_cast<vcl::TLabel*>(about->FindComponent("lblURL"));
    ASSERT_NE(link, nullptr);
    // A set OnClick shows that the handler name in the description was resolved; calling it must
    // simply return.
    ASSERT_TRUE(link->OnClick);
    link->OnClick(link);

    int shown = 0;
    // Runs in place of the modal loop and gives the result at once, so the test does not wait for
    // a click.
    vcl::TCustomForm::SetModalHook([&](vcl::TCustomForm* form) {
        ++shown;
        EXPECT_TRUE(form->Is<Quorvelcube::TfrmQCAbout>());
        return vcl::mrOk;
    });
    Quorvelcube::ShowAboutBox();
    // Removes the hook, which refers to the local counter and must not outlive this test.
    vcl::TCustomForm::SetModalHook({});
    // ShowAboutBox swallows errors from the showing, so the count is what proves that the box came
    // up.
    EXPECT_EQ(shown, 1);
}

} // namespace
} // namespace Quorvelutils
