// Forms, scrolling containers and the screen, headless.
//
// A form is a top-level windowed control: it gets a window handle when it
// is shown or asked for one (HandleNeeded), and its visible windowed
// children get theirs with it. Forms are created hidden. ShowModal never
// waits for a person: it shows the form, asks the modal hook (tests install
// one to click buttons), hides the form and answers the modal result.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/menus.h"

namespace vcl {

enum TPosition : uint8_t {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
VCL_ENUM(TPosition, poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
         poDesktopCenter, poMainFormCenter, poOwnerFormCenter)

enum TBorderIcon : uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };
VCL_ENUM(TBorderIcon, biSystemMenu, biMinimize, biMaximize, biHelp)
using TBorderIcons = Set<TBorderIcon, uint8_t>;
VCL_SET_NAME(TBorderIcons, "TBorderIcons")

enum TFormStyle : uint8_t { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
VCL_ENUM(TFormStyle, fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop)

enum TWindowState : uint8_t { wsNormal, wsMinimized, wsMaximized };
VCL_ENUM(TWindowState, wsNormal, wsMinimized, wsMaximized)

enum TCloseAction : uint8_t { caNone, caHide, caFree, caMinimize };

using TModalResult = int32_t;
inline constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
                              mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10;

using TCloseEvent = TEvent<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = TEvent<void(TObject* Sender, bool& CanClose)>;
using TShortCutEvent = TEvent<void(TMessage& Msg, bool& Handled)>;

// A scroll bar of a scrolling container: Range is the extent of the
// contents, Position how far they are scrolled.
class TControlScrollBar : public TPersistent {
    VCL_CLASS(TControlScrollBar, TPersistent)
public:
    explicit TControlScrollBar(TScrollBarKind kind = sbHorizontal) : kind_(kind) {}
    void Assign(TPersistent* source) override;

    TScrollBarKind Kind() const noexcept { return kind_; }
    int32_t Increment = 8;
    int32_t Margin = 0;
    int32_t Position = 0;
    int32_t Range = 0;
    bool Tracking = false;
    bool Visible = true;

    static void DeclareProperties(TPropertyBuilder<TControlScrollBar>& b);

private:
    TScrollBarKind kind_;
};

class TScrollingWinControl : public TWinControl {
    VCL_CLASS(TScrollingWinControl, TWinControl)
public:
    explicit TScrollingWinControl(TComponent* owner = nullptr);
    ~TScrollingWinControl() override;

    TControlScrollBar* HorzScrollBar() const noexcept { return horz_; }
    void SetHorzScrollBar(TControlScrollBar* v) { horz_->Assign(v); }
    TControlScrollBar* VertScrollBar() const noexcept { return vert_; }
    void SetVertScrollBar(TControlScrollBar* v) { vert_->Assign(v); }
    bool AutoScroll() const noexcept { return auto_scroll_; }
    void SetAutoScroll(bool v) noexcept { auto_scroll_ = v; }

    // Moves every child by (dx, dy) and the scroll positions by the opposite.
    void ScrollBy(int32_t dx, int32_t dy);
    // Scrolls so that the control (a descendant) is inside the client area.
    void ScrollInView(TControl* control);
    // Called when a descendant receives the focus; scrolls it into view when
    // AutoScroll is set.
    virtual void AutoScrollInView(TControl* control);

private:
    TControlScrollBar* horz_;
    TControlScrollBar* vert_;
    bool auto_scroll_ = true;
};

class TScrollBox : public TScrollingWinControl {
    VCL_CLASS(TScrollBox, TScrollingWinControl)
public:
    explicit TScrollBox(TComponent* owner = nullptr);
    TBorderStyle BorderStyle() const noexcept { return border_style_; }
    void SetBorderStyle(TBorderStyle v);

    static void DeclareProperties(TPropertyBuilder<TScrollBox>& b);

protected:
    void CreateParams(TCreateParams& params) override;

private:
    TBorderStyle border_style_ = bsSingle;
};

class TCustomForm : public TScrollingWinControl {
    VCL_CLASS(TCustomForm, TScrollingWinControl)
public:
    explicit TCustomForm(TComponent* owner = nullptr);
    // The bare constructor: reads no stored description (none is ever read
    // here; the form is empty until something reads one into it).
    TCustomForm(TComponent* owner, int dummy);
    ~TCustomForm() override;
    void BeforeDestruction() override;

    TCanvas* Canvas() const noexcept { return canvas_; }
    TWinControl* ActiveControl() const noexcept { return active_control_; }
    void SetActiveControl(TWinControl* control);
    // Makes the control the active one and scrolls it into view in every
    // scrolling container above it.
    void FocusControl(TWinControl* control);
    void DefocusControl(TWinControl* control, bool removing);

    TPosition Position() const noexcept { return position_; }
    void SetPosition(TPosition v) noexcept { position_ = v; }
    TBorderIcons BorderIcons() const noexcept { return border_icons_; }
    void SetBorderIcons(TBorderIcons v);
    TFormBorderStyle BorderStyle() const noexcept { return border_style_; }
    void SetBorderStyle(TFormBorderStyle v);
    TFormStyle FormStyle() const noexcept { return form_style_; }
    void SetFormStyle(TFormStyle v) noexcept { form_style_ = v; }
    TWindowState WindowState() const noexcept { return window_state_; }
    void SetWindowState(TWindowState v) noexcept { window_state_ = v; }
    TMainMenu* Menu() const noexcept { return menu_; }
    void SetMenu(TMainMenu* menu);
    bool KeyPreview = false;
    TModalResult ModalResult = mrNone;
    int32_t PixelsPerInch;
    int32_t TextHeight = 13;
    bool OldCreateOrder = false;
    bool Scaled = true;
    bool Modal() const noexcept { return modal_; }

    void SetVisible(bool value) override;
    // Shows the form (creating its window) and brings it to the front.
    void Show();
    TModalResult ShowModal();
    // CloseQuery, then OnClose decides; caHide hides, caFree releases.
    void Close();
    virtual bool CloseQuery();
    // Hides the form and hands it to the release hook (which frees it later,
    // when nothing of it runs any more); without a hook it stays alive.
    void Release();
    // OnShortCut, then the main menu's shortcuts.
    virtual bool IsShortCut(TMessage& keyMessage);

    // Answers ShowModal while the form is shown: the default answers the
    // modal result set so far, or mrCancel.
    using TModalHook = std::function<TModalResult(TCustomForm* form)>;
    static void SetModalHook(TModalHook hook);
    static void SetReleaseHook(std::function<void(TCustomForm* form)> hook);
    // Told of every form that was closed (after it was hidden or released).
    static void SetCloseHook(std::function<void(TCustomForm* form, TCloseAction action)> hook);

    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnPaint;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TShortCutEvent OnShortCut;

    void GetChildren(const TGetChildProc& proc, TComponent* root) override;
    void Loaded() override;
    void AfterConstruction() override;

    static void DeclareProperties(TPropertyBuilder<TCustomForm>& b);

    friend class TWinControl;

protected:
    virtual void DoShow();
    virtual void DoHide();
    virtual void Paint();
    void PaintWindow(HDC dc) override;
    void CreateParams(TCreateParams& params) override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    TControlCanvas* canvas_;
    TWinControl* active_control_ = nullptr;
    TPosition position_ = poDesigned;
    TBorderIcons border_icons_{biSystemMenu, biMinimize, biMaximize};
    TFormBorderStyle border_style_ = bsSizeable;
    TFormStyle form_style_ = fsNormal;
    TWindowState window_state_ = wsNormal;
    TMainMenu* menu_ = nullptr;
    bool modal_ = false;
};

class TForm : public TCustomForm {
    VCL_CLASS(TForm, TCustomForm)
public:
    using TCustomForm::TCustomForm;
    explicit TForm(TComponent* owner = nullptr) : TCustomForm(owner) {}
};

// The screen: the forms that exist, in creation order, and its size.
class TScreen {
public:
    int FormCount() const noexcept { return static_cast<int>(forms_.size()); }
    TCustomForm* Forms(int index) const { return forms_.at(static_cast<size_t>(index)); }
    TCustomForm* ActiveForm() const noexcept { return active_form_; }
    void SetActiveForm(TCustomForm* form) noexcept { active_form_ = form; }
    int32_t Width() const;
    int32_t Height() const;
    int32_t DesktopWidth() const { return Width(); }
    int32_t DesktopHeight() const { return Height(); }
    int32_t PixelsPerInch() const;
    TCursor Cursor = crDefault;

private:
    friend class TCustomForm;
    std::vector<TCustomForm*> forms_;
    TCustomForm* active_form_ = nullptr;
};

TScreen& Screen();

} // namespace vcl
