/*
 * Reorders and restyles child controls, fills forms from stored descriptions, converts colours
 * between RGB and hue, saturation and lightness, and shows the about box. Descriptions are read in
 * AfterConstruction, once the object has its final class. The about box looks its parts up by
 * name, so the names in its description and in this code have to agree. The colour conversions
 * work on fractions from 0 to 1 and round only when a byte is stored.
 */
#include "components/foundation/form_helpers.h"

#include <algorithm>
#include <cmath>

#include "components/cube/quorvel_cube.h"
#include "components/foundation/data_loader.h"
#include "platform/app/application.h"
#include "platform/ui/graphic_objects.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelutils {

// ---- child controls ----

void c_vcl_patch::SetControlZOrder(vcl::TControl* control, bool top) {
    // The parent is needed here for its child count; the position function checks it again because
    // it is also called directly.
    if (!control->Parent()) return;
    // ControlCount covers windowed children too, so this index can lie past the graphic list and
    // relies on the clamping. With three labels and one panel it asks for 3 and the label lands at
    // 2.
    SetControlZOrderPosition(control, top ? control->Parent()->ControlCount() - 1 : 0);
}

void c_vcl_patch::SetControlZOrderPosition(vcl::TControl* control, int position) {
    vcl::TWinControl* parent = control->Parent();
    if (!parent) return;
    const auto& graphic = parent->GraphicControls();
    // Windowed children are not in this list, so they return here unmoved.
    if (std::find(graphic.begin(), graphic.end(), control) == graphic.end()) return;
    // The control's own reordering clamps, leaves an unmoved control alone
    // and invalidates what moved.
    control->SetZOrderPosition(position);
}

// Walks the tree depth first; the control passed in keeps its own flag, only what lies below it
// loses it.
void c_vcl_patch::FixAcceptsFlag(vcl::TWinControl* control) {
    for (int i = 0; i < control->ControlCount(); ++i) {
        auto* child = dynamic_cast<vcl::TWinControl*>(control->Controls(i));
        if (!child) continue;
        child->ControlStyle >> vcl::csAcceptsControls;
        if (child->ControlCount() > 0) FixAcceptsFlag(child);
    }
}

// Handles the children before the control itself, so a control without a window does not keep its
// descendants from being flagged. The style goes straight to an existing window; a call made
// before the windows exist has no effect and has to be repeated afterwards.
void c_vcl_patch::Fix_CONTROLPARENT_Style(vcl::TWinControl* control) {
    bool windowed_child = false;
    for (int i = 0; i < control->ControlCount(); ++i) {
        auto* child = dynamic_cast<vcl::TWinControl*>(control->Controls(i));
        if (!child) continue;
        if (child->ControlCount() > 0) Fix_CONTROLPARENT_Style(child);
        windowed_child = true;
    }
    if (!windowed_child || !control->HandleAllocated()) return;
    const vcl::HWND handle = control->WindowHandle();
    // The flag is combined with the current extended style, so the other style bits survive.
    vcl::SetWindowLong(handle, vcl::GWL_EXSTYLE,
                       vcl::GetWindowLong(handle, vcl::GWL_EXSTYLE) | int32_t(vcl::WS_EX_CONTROLPARENT));
}

// ---- the base form ----

TfrmBaseParented::TfrmBaseParented(vcl::TComponent* owner) : vcl::TForm(owner) {}

TfrmBaseParented::TfrmBaseParented(vcl::TComponent* owner, vcl::HWND parent_wnd)
    : vcl::TForm(owner, 0), parent_wnd_(parent_wnd), read_descriptions_(true) {}

TfrmBaseParented::TfrmBaseParented(vcl::HWND parent_wnd) : TfrmBaseParented(vcl::Application, parent_wnd) {}

void TfrmBaseParented::AfterConstruction() {
    // Only now does the object answer its real class, whose descriptions
    // are the ones to read.
    if (read_descriptions_) {
        // Cleared before the read, so the descriptions are read at most once per object, even if
        // reading raises.
        read_descriptions_ = false;
        data_loader()->read_comp(this, vcl::TForm::StaticClass());
        // A window that already exists by now was made before the description was complete, so it
        // is made again.
        if (HandleAllocated()) RecreateWnd();
    }
    inherited::AfterConstruction();
}

void TfrmBaseParented::DoShow() {
    // Forces the window into existence so that prepare_form overrides can work with a handle.
    HandleNeeded();
    prepare_form();
    inherited::DoShow();
}

} // namespace Quorvelutils

namespace Quorvelcube {

// ---- colours ----

namespace {

// Rounds half up. For a value from 0 to 1 and a scale up to 255 the result fits the byte: 1 * 255
// + 0.5 floors to 255.
uint8_t scaled(double value, double scale) {
    return static_cast<uint8_t>(static_cast<int>(std::floor(value * scale + 0.5)));
}

} // namespace

THSLColor::THSLColor(vcl::TColor color) {
    // The lowest byte is red, then green, then blue.
    const uint32_t rgb = static_cast<uint32_t>(vcl::ColorToRGB(color));
    const double r = (rgb & 0xFF) / 255.0;
    const double g = ((rgb >> 8) & 0xFF) / 255.0;
    const double b = ((rgb >> 16) & 0xFF) / 255.0;
    const double min = std::min({r, g, b});
    const double max = std::max({r, g, b});
    const double l = (max + min) / 2;
    lightness = scaled(l, 240);
    // Greys have no hue. Leaving here also keeps black and white away from the saturation formula,
    // where the divisor would be 0.
    if (max - min == 0) {
        saturation = 0;
        hue = 0;
        return;
    }
    const double s = l < 0.5 ? (max - min) / (max + min) : (max - min) / (2 - max - min);
    saturation = scaled(s, 240);
    const double d = 6 * (max - min);
    const double dr = (max - r) / d + 0.5;
    const double dg = (max - g) / d + 0.5;
    const double db = (max - b) / d + 0.5;
    double h;
    // The largest channel picks the third of the circle and the other two shift the hue within it.
    // For magenta red is the maximum, dg is 2/3 and db is 1/2, so h is -1/6; it wraps to 5/6 and
    // is stored as 200.
    if (r == max)
        h = db - dg;
    else if (g == max)
        h = 1.0 / 3 + dr - db;
    else
        h = 2.0 / 3 + dg - dr;
    if (h < 0) h += 1;
    if (h > 1) h -= 1;
    // A hue just below a full turn can round to 240, as for red 255, green 0, blue 1; color()
    // treats 240 like 0.
    hue = scaled(h, 240);
}

vcl::TColor THSLColor::color() const {
    const double l = lightness / 240.0;
    auto rgb = [](uint8_t r, uint8_t g, uint8_t b) {
        return static_cast<vcl::TColor>(uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16);
    };
    if (saturation == 0) {
        const uint8_t v = scaled(l, 255);
        return rgb(v, v, v);
    }
    const double h = hue / 240.0;
    const double s = saturation / 240.0;
    // q is the highest and p the lowest channel value, with l halfway between. Lightness 60 at
    // full saturation gives q = 0.5 and p = 0.
    const double q = l < 0.5 ? l * (1 + s) : (l + s) - s * l;
    const double p = 2 * l - q;
    // One curve serves all three channels, read a third of a turn apart: it climbs from p to q in
    // the first sixth, holds q until a half, falls back to p by two thirds and stays there. The
    // wrap comes first because the shifts leave the range 0 to 1.
    auto channel = [p, q](double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (6 * t < 1) return p + (q - p) * 6 * t;
        if (2 * t < 1) return q;
        if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    return rgb(scaled(channel(h + 1.0 / 3), 255), scaled(channel(h), 255), scaled(channel(h - 1.0 / 3), 255));
}

// ---- the about box ----

TfrmQCAbout::TfrmQCAbout(vcl::TComponent* owner) : vcl::TForm(owner, 0) {}

void TfrmQCAbout::AfterConstruction() {
    Quorvelutils::data_loader()->read_comp(this, vcl::TForm::StaticClass());
    inherited::AfterConstruction();
}

void TfrmQCAbout::Loaded() {
    // The label is looked up after the inherited step, and its caption from the description is
    // replaced.
    inherited::Loaded();
    if (auto* version = dynamic_cast<vcl::TLabel*>(FindComponent("lblVersion")))
        version->SetCaption(TQuorvelCube::GetVersionFullStr());
}

void TfrmQCAbout::pnlBottomResize(vcl::TObject*) {
    auto* panel = dynamic_cast<vcl::TControl*>(FindComponent("pnlBottom"));
    auto* ok = dynamic_cast<vcl::TControl*>(FindComponent("btnOK"));
    // Does nothing unless both controls are found, so a resize while one of them does not exist
    // yet is harmless.
    if (panel && ok) ok->SetLeft((panel->Width() - ok->Width()) / 2);
}

void TfrmQCAbout::lblURLClick(vcl::TObject*) {
    // A link is never opened from here: no shell is started for a text that
    // a language block can replace.
}

void TfrmQCAbout::DeclareProperties(vcl::TPropertyBuilder<TfrmQCAbout>& b) {
    // The strings are the names by which a description refers to the handlers, so they must match
    // its text exactly.
    b.method("pnlBottomResize", &TfrmQCAbout::pnlBottomResize);
    b.method("lblURLClick", &TfrmQCAbout::lblURLClick);
}

void ShowAboutBox() {
    // Creation stands outside the try block: an error while the description is read reaches the
    // caller, one from ShowModal does not.
    vcl::TOwned<TfrmQCAbout> about(vcl::Create<TfrmQCAbout>(vcl::Application));
    try {
        about->ShowModal();
    } catch (...) {
        // The box shows nothing the caller needs.
    }
}

} // namespace Quorvelcube
