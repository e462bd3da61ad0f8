// What the library's dialogs and visual components share: painting order
// and style fixes of child controls, the base form whose description comes
// from the embedded data, colours in hue, saturation and lightness, and the
// about box.
#pragma once

#include <cstdint>

#include "platform/classes/graphics.h"
#include "platform/ui/forms.h"

namespace Quorvelutils {

struct c_vcl_patch {
    // Brings the control to the front (top) or sends it to the back among
    // its parent's graphic child controls.
    static void SetControlZOrder(vcl::TControl* control, bool top);
    // Moves a graphic control to the position (clamped to its parent's list
    // of graphic children) and invalidates its area when it moved. A control
    // without parent and a windowed control stay where they are.
    static void SetControlZOrderPosition(vcl::TControl* control, int position);
    // Clears csAcceptsControls of every windowed descendant.
    static void FixAcceptsFlag(vcl::TWinControl* control);
    // Sets WS_EX_CONTROLPARENT on the control and on every windowed
    // descendant that has windowed children, where the window exists.
    static void Fix_CONTROLPARENT_Style(vcl::TWinControl* control);
};

// The base form of the library's dialogs. Made with vcl::Create and a parent
// window handle, it is filled from the stored descriptions of its class and
// its ancestors below vcl::TForm (this class's own first) once the whole
// object is constructed; a class between without a description raises the
// loader's "Error loading component '<class>'.". Made with an owner alone
// it stays empty.
class TfrmBaseParented : public vcl::TForm {
    VCL_CLASS(TfrmBaseParented, vcl::TForm)
public:
    explicit TfrmBaseParented(vcl::TComponent* owner = nullptr);
    TfrmBaseParented(vcl::TComponent* owner, vcl::HWND parent_wnd);
    // Owned by the application.
    explicit TfrmBaseParented(vcl::HWND parent_wnd);

    void AfterConstruction() override;
    vcl::HWND parent_wnd() const noexcept { return parent_wnd_; }
    // Called before every showing; nothing here.
    virtual void prepare_form() {}

protected:
    // The window first, then prepare_form, then OnShow.
    void DoShow() override;

private:
    vcl::HWND parent_wnd_ = 0;
    bool read_descriptions_ = false;
};

} // namespace Quorvelutils

namespace Quorvelcube {

// A colour as hue, saturation and lightness, each on the scale 0 to 240
// (a hue of 240 is a full turn).
struct THSLColor {
    uint8_t hue = 0;
    uint8_t saturation = 0;
    uint8_t lightness = 0;

    THSLColor() = default;
    THSLColor(uint8_t h, uint8_t s, uint8_t l) : hue(h), saturation(s), lightness(l) {}
    // System colours are resolved to RGB first.
    explicit THSLColor(vcl::TColor color);
    // The RGB colour; the round trip through the 0-240 scale may move a
    // channel by a few units.
    vcl::TColor color() const;
};

// The about box: the library's version text under its title. Its link label
// opens nothing.
class TfrmQCAbout : public vcl::TForm {
    VCL_CLASS(TfrmQCAbout, vcl::TForm)
public:
    // Made with vcl::Create, it is filled from its stored description.
    explicit TfrmQCAbout(vcl::TComponent* owner = nullptr);
    void AfterConstruction() override;
    // Puts the version text into lblVersion.
    void Loaded() override;
    // Centres btnOK on pnlBottom.
    void pnlBottomResize(vcl::TObject* sender);
    void lblURLClick(vcl::TObject* sender);

    static void DeclareProperties(vcl::TPropertyBuilder<TfrmQCAbout>& b);
};

// Shows the about box modally (owned by the application) and frees it; an
// error while it is shown is ignored.
void ShowAboutBox();

} // namespace Quorvelcube
