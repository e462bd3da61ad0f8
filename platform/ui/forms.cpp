/*
 * Implements the scrolling containers and the form: what a form does when it is shown, closed,
 * released, loaded and painted, and how it keeps a control in view. Forms register with the single
 * TScreen object when constructed and leave it when destroyed, and SetVisible records which one is
 * active. Three process-wide hooks let the host run the modal loop, dispose of released forms and
 * learn of closes. Show, Hide, ShowModal, Close and Loaded all lead to SetVisible, so the show and
 * hide events fire from one place.
 */
#include "platform/ui/forms.h"

#include <algorithm>

#include "platform/ui/metrics.h"

namespace vcl {

namespace {

// One hook serves all forms in the process. As a function-local static it is built on first use,
// so it can be set during static initialisation in another file. It stays empty until set, and
// callers test it before the call.
TCustomForm::TModalHook& modal_hook() {
    static TCustomForm::TModalHook hook;
    return hook;
}
std::function<void(TCustomForm*)>& release_hook() {
    static std::function<void(TCustomForm*)> hook;
    return hook;
}
std::function<void(TCustomForm*, TCloseAction)>& close_hook() {
    static std::function<void(TCustomForm*, TCloseAction)> hook;
    return hook;
}

} // namespace

// ---- TControlScrollBar ----

void TControlScrollBar::Assign(TPersistent* source) {
    // A null or differently typed source fails the cast and goes to the inherited method. The six
    // fields copied are the same six that are published below, so a newly published field needs a
    // line here too.
    if (auto* s = dynamic_cast<TControlScrollBar*>(source)) {
        Increment = s->Increment;
        Margin = s->Margin;
        Position = s->Position;
        Range = s->Range;
        Tracking = s->Tracking;
        Visible = s->Visible;
        return;
    }
    inherited::Assign(source);
}

// Each member is both read and written directly, so setting Position as a property only changes
// the number and moves no children; ScrollBy is what keeps the two in step.
void TControlScrollBar::DeclareProperties(TPropertyBuilder<TControlScrollBar>& b) {
    using S = TControlScrollBar;
    b.property("Increment", &S::Increment, &S::Increment).defaults(8);
    b.property("Margin", &S::Margin, &S::Margin).defaults(0);
    b.property("Position", &S::Position, &S::Position).defaults(0);
    b.property("Range", &S::Range, &S::Range).defaults(0);
    b.property("Tracking", &S::Tracking, &S::Tracking).defaults(false);
    b.property("Visible", &S::Visible, &S::Visible).defaults(true);
}

// ---- TScrollingWinControl ----

TScrollingWinControl::TScrollingWinControl(TComponent* owner)
    : TWinControl(owner), horz_(Create<TControlScrollBar>(sbHorizontal)),
      vert_(Create<TControlScrollBar>(sbVertical)) {
    ControlStyle << csAcceptsControls;
}

TScrollingWinControl::~TScrollingWinControl() {
    // The scroll bars were created without an owner, so nobody else frees them.
    horz_->Free();
    vert_->Free();
}

// Moves the children and then adjusts the stored positions the opposite way: moving the content
// left by 10 (dx = -10) raises the horizontal position by 10. Alignment is held back during the
// loop so that moving one child does not rearrange the others halfway through.
void TScrollingWinControl::ScrollBy(int32_t dx, int32_t dy) {
    if (dx == 0 && dy == 0) return;
    DisableAlign();
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        c->SetBounds(c->Left() + dx, c->Top() + dy, c->Width(), c->Height());
    }
    EnableAlign();
    horz_->Position -= dx;
    vert_->Position -= dy;
    Invalidate();
}

void TScrollingWinControl::ScrollInView(TControl* control) {
    if (!control || !ContainsControl(control) || control == this) return;
    // The control's rectangle in this control's client coordinates.
    TRect r = control->BoundsRect();
    // Each parent between the control and this one adds its own offset, so a deeply nested control
    // is measured in the same coordinates as ClientRect().
    for (TWinControl* p = control->Parent(); p && p != this; p = p->Parent())
        r = OffsetRect(r, p->Left(), p->Top());
    const TRect client = ClientRect();
    int32_t dx = 0, dy = 0;
    // A control cut off on the left moves right by the hidden part plus the margin. On the right
    // the shift is capped so that the left edge stays visible. With a client width of 200 and no
    // margin, a control at 190 to 230 moves by -min(30, 190) = -30, while a wide one at 50 to 300
    // moves by -min(100, 50) = -50 and ends flush left.
    if (r.Left < client.Left)
        dx = client.Left - r.Left + horz_->Margin;
    else if (r.Right > client.Right)
        dx = -std::min(r.Right - client.Right + horz_->Margin, r.Left - client.Left);
    // The same rule applies vertically, with the top edge taking precedence when the control is
    // taller than the client area.
    if (r.Top < client.Top)
        dy = client.Top - r.Top + vert_->Margin;
    else if (r.Bottom > client.Bottom)
        dy = -std::min(r.Bottom - client.Bottom + vert_->Margin, r.Top - client.Top);
    ScrollBy(dx, dy);
}

void TScrollingWinControl::AutoScrollInView(TControl* control) {
    if (auto_scroll_) ScrollInView(control);
}

// ---- TScrollBox ----

TScrollBox::TScrollBox(TComponent* owner) : TScrollingWinControl(owner) {
    ControlStyle << csAcceptsControls << csCaptureMouse << csClickEvents << csSetCaption << csDoubleClicks;
    UpdateBoundsFields(left_, top_, 185, 41);
}

// The border is a window style that CreateParams reads while the window is being created, so a
// change needs a new window. The early return avoids rebuilding it for an unchanged value.
void TScrollBox::SetBorderStyle(TBorderStyle v) {
    if (v == border_style_) return;
    border_style_ = v;
    RecreateWnd();
}

void TScrollBox::CreateParams(TCreateParams& params) {
    inherited::CreateParams(params);
    if (border_style_ == bsSingle) params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TScrollBox::DeclareProperties(TPropertyBuilder<TScrollBox>& b) {
    PublishControlProperties(b, {"Align",      "Anchors",        "AutoSize",    "Constraints", "Ctl3D",
                                 "DragMode",   "Enabled",        "Font",        "ParentColor", "ParentCtl3D",
                                 "ParentFont", "ParentShowHint", "PopupMenu",   "ShowHint",    "TabOrder",
                                 "TabStop",    "Visible",        "OnClick",     "OnDblClick",  "OnEnter",
                                 "OnExit",     "OnMouseDown",    "OnMouseMove", "OnMouseUp",   "OnResize"});
    // Published apart from the list above because its default differs: clBtnFace in place of the
    // standard clWindow.
    PublishControlProperty(b, "Color").defaults(clBtnFace);
    b.property("AutoScroll", &TScrollBox::AutoScroll, &TScrollBox::SetAutoScroll).defaults(true);
    b.property("BorderStyle", &TScrollBox::BorderStyle, &TScrollBox::SetBorderStyle).defaults(bsSingle);
    b.property("HorzScrollBar", &TScrollBox::HorzScrollBar, &TScrollBox::SetHorzScrollBar);
    b.property("VertScrollBar", &TScrollBox::VertScrollBar, &TScrollBox::SetVertScrollBar);
}

// ---- TCustomForm ----

TCustomForm::TCustomForm(TComponent* owner) : TCustomForm(owner, 0) {}

// The unnamed int only selects this overload; the public constructor delegates here. The fields
// are set directly, so no setter fires events or creates a window for a half-built form. Starting
// with visible_ false means the first Show is a real change and runs the whole sequence in
// SetVisible.
TCustomForm::TCustomForm(TComponent* owner, int)
    : TScrollingWinControl(owner), PixelsPerInch(ScreenPixelsPerInch()), canvas_(Create<TControlCanvas>()) {
    canvas_->SetControl(this);
    ControlStyle = {csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
    visible_ = false;
    color_ = clBtnFace;
    Brush()->SetColor(color_);
    parent_color_ = false;
    parent_font_ = false;
    UpdateBoundsFields(0, 0, 320, 240);
    Screen().forms_.push_back(this);
}

TCustomForm::~TCustomForm() {
    // The screen holds plain pointers, so the form must be removed both from the list and from the
    // active slot before its memory goes.
    auto& forms = Screen().forms_;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    if (Screen().active_form_ == this) Screen().active_form_ = nullptr;
    canvas_->Free();
}

// OnCreate runs after the constructors have finished, so the handler sees a complete form of the
// final class. BeforeDestruction mirrors this, calling OnDestroy while everything still exists.
void TCustomForm::AfterConstruction() {
    inherited::AfterConstruction();
    if (OnCreate) OnCreate(this);
}

void TCustomForm::BeforeDestruction() {
    if (OnDestroy) OnDestroy(this);
    inherited::BeforeDestruction();
}

// Null clears the active control. Otherwise the control must lie on this form, not be the form
// itself, and be able to take the focus. FreeNotification makes the control report its own
// destruction, so that Notification can drop the pointer.
void TCustomForm::SetActiveControl(TWinControl* control) {
    if (control == active_control_) return;
    if (control && (control == this || GetParentForm(control) != this || !control->CanFocus()))
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
    active_control_ = control;
    if (control) control->FreeNotification(this);
}

// Records the control without the checks of SetActiveControl. The walk over the parents then lets
// each scrolling container bring it into view, innermost first and ending with the form, so an
// outer container measures positions the inner ones have already adjusted.
void TCustomForm::FocusControl(TWinControl* control) {
    if (!control || control == this) return;
    active_control_ = control;
    control->FreeNotification(this);
    for (TWinControl* p = control->Parent(); p; p = p->Parent())
        if (auto* s = dynamic_cast<TScrollingWinControl*>(p)) s->AutoScrollInView(control);
}

// The test covers controls inside the given one, so dropping a panel also forgets an active edit
// within it.
void TCustomForm::DefocusControl(TWinControl* control, bool) {
    if (active_control_ && control && control->ContainsControl(active_control_)) active_control_ = nullptr;
}

// The active control and the menu are not owned through these pointers, so each is cleared when
// its object is removed. Any further component pointer kept by the form needs the same treatment
// here.
void TCustomForm::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove) return;
    if (component == active_control_) active_control_ = nullptr;
    if (component == menu_) menu_ = nullptr;
}

void TCustomForm::SetBorderIcons(TBorderIcons v) {
    if (v == border_icons_) return;
    border_icons_ = v;
    RecreateWnd();
}

void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
    if (v == border_style_) return;
    border_style_ = v;
    RecreateWnd();
}

void TCustomForm::SetMenu(TMainMenu* menu) {
    menu_ = menu;
    if (menu) menu->FreeNotification(this);
}

void TCustomForm::SetVisible(bool value) {
    if (value == visible_) return;
    // During loading only the flag is kept, because the children may not be there yet; Loaded does
    // the real showing.
    if (ComponentState().Contains(csLoading)) {
        visible_ = value; // shown once loading is over
        return;
    }
    TScrollingWinControl::SetVisible(value);
    // The handle exists before OnShow runs, so the handler can use the window. The form becomes
    // the active one only after that handler returns. On hiding, the active slot is cleared only
    // if this form holds it.
    if (value) {
        HandleNeeded();
        DoShow();
        Screen().active_form_ = this;
    } else {
        DoHide();
        if (Screen().active_form_ == this) Screen().active_form_ = nullptr;
    }
}

// SetVisible returns early for a form that is already visible, so in that case the call just
// raises it.
void TCustomForm::Show() {
    SetVisible(true);
    BringToFront();
}

// Needs a form that is neither visible nor already modal. The hook, if set, runs the loop and its
// return value is the result. Without one, a value that OnShow put into ModalResult is returned,
// or mrCancel if it left none. If anything throws, the form leaves the modal state and is hidden
// before the exception goes on.
TModalResult TCustomForm::ShowModal() {
    if (visible_ || modal_) throw EInvalidOperation("Cannot make a visible window modal");
    // Reset first, so a result left from an earlier run cannot end this one at once.
    ModalResult = mrNone;
    modal_ = true;
    TModalResult result = mrCancel;
    try {
        Show();
        if (modal_hook())
            result = modal_hook()(this);
        else if (ModalResult != mrNone)
            result = ModalResult;
    } catch (...) {
        modal_ = false;
        Hide();
        throw;
    }
    modal_ = false;
    ModalResult = result;
    Hide();
    return result;
}

bool TCustomForm::CloseQuery() {
    bool can_close = true;
    if (OnCloseQuery) OnCloseQuery(this, can_close);
    return can_close;
}

void TCustomForm::Close() {
    // A modal form is not hidden here. Close only sets the result, without asking CloseQuery, and
    // ShowModal hides the form once its loop has returned.
    if (modal_) {
        ModalResult = mrCancel;
        return;
    }
    // A refusal in OnCloseQuery ends the close before OnClose is called. OnClose may then replace
    // the proposed action, and caNone stops the close too, so the close hook hears of neither
    // case.
    if (!CloseQuery()) return;
    TCloseAction action = form_style_ == fsMDIChild ? caMinimize : caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    if (action == caFree)
        Release();
    else
        Hide();
    // The form is still passed on here after Release has returned, so a release hook must leave
    // the object alive until Close is finished.
    if (close_hook()) close_hook()(this, action);
}

// Hides the form and hands it to the hook, which decides its fate; nothing is deleted here, and
// with no hook set the form simply stays hidden.
void TCustomForm::Release() {
    Hide();
    if (release_hook()) release_hook()(this);
}

// The handler has the first say and can stop the search by setting handled. Only then is the menu
// asked, with the key from WParam and the modifiers derived from LParam.
bool TCustomForm::IsShortCut(TMessage& keyMessage) {
    bool handled = false;
    if (OnShortCut) OnShortCut(keyMessage, handled);
    if (handled) return true;
    if (menu_) {
        const uint16_t key = static_cast<uint16_t>(keyMessage.WParam);
        return menu_->IsShortCut(ShortCut(key, KeyDataToShiftState(keyMessage.LParam)));
    }
    return false;
}

// Replaces the previous hook. Passing an empty function removes it, after which ShowModal returns
// without running a loop.
void TCustomForm::SetModalHook(TModalHook hook) {
    modal_hook() = std::move(hook);
}

void TCustomForm::SetReleaseHook(std::function<void(TCustomForm*)> hook) {
    release_hook() = std::move(hook);
}

void TCustomForm::SetCloseHook(std::function<void(TCustomForm*, TCloseAction)> hook) {
    close_hook() = std::move(hook);
}

void TCustomForm::DoShow() {
    if (OnShow) OnShow(this);
}

void TCustomForm::DoHide() {
    if (OnHide) OnHide(this);
}

void TCustomForm::Paint() {
    if (OnPaint) OnPaint(this);
}

// The canvas may draw only while the window supplies a device context. The handle is taken back on
// both ways out, so an exception in OnPaint does not leave the canvas attached to a context that
// is no longer valid.
void TCustomForm::PaintWindow(HDC dc) {
    canvas_->SetHandle(dc);
    try {
        Paint();
    } catch (...) {
        canvas_->SetHandle(nullptr);
        throw;
    }
    canvas_->SetHandle(nullptr);
}

void TCustomForm::CreateParams(TCreateParams& params) {
    inherited::CreateParams(params);
    // The inherited styles suit a child window. A form stands by itself, so those bits are cleared
    // before its own are added.
    params.Style &= ~(WS_CHILD | WS_CLIPSIBLINGS);
    params.Style |= WS_CLIPCHILDREN;
    switch (border_style_) {
    case bsNone:
        params.Style |= WS_POPUP;
        break;
    case bsSingle:
    case bsToolWindow:
        params.Style |= WS_CAPTION | WS_BORDER;
        break;
    case bsSizeable:
    case bsSizeToolWin:
        params.Style |= WS_CAPTION | WS_THICKFRAME;
        break;
    case bsDialog:
        params.Style |= WS_POPUP | WS_CAPTION | WS_DLGFRAME;
        break;
    }
    // The system menu sits in the title bar, so a form with bsNone goes without it even if the
    // icon is requested. A bsDialog form with biSystemMenu ends up with WS_POPUP, WS_CAPTION,
    // WS_DLGFRAME and WS_SYSMENU.
    if (border_icons_.Contains(biSystemMenu) && border_style_ != bsNone) params.Style |= WS_SYSMENU;
    if (border_style_ == bsToolWindow || border_style_ == bsSizeToolWin) params.ExStyle |= WS_EX_TOOLWINDOW;
    if (form_style_ == fsStayOnTop) params.ExStyle |= WS_EX_TOPMOST;
    params.WndParent = ParentWindow();
}

void TCustomForm::GetChildren(const TGetChildProc& proc, TComponent* root) {
    TWinControl::GetChildren(proc, root);
    // Components owned by the form that are not controls (menus, ...).
    if (root == this)
        for (int i = 0; i < ComponentCount(); ++i) {
            TComponent* c = Components(i);
            if (!c->HasParent() || (!dynamic_cast<TControl*>(c) && !c->GetParentComponent())) proc(c);
        }
}

void TCustomForm::Loaded() {
    inherited::Loaded();
    // The stored flag is turned off first, because SetVisible would otherwise see no change and
    // return without creating the window or firing OnShow. The inherited call has to come earlier,
    // since SetVisible merely stores the value while csLoading is set.
    if (visible_) {
        visible_ = false;
        SetVisible(true);
    }
    // Checked after the showing, because a control can take the focus only on a shown form.
    if (active_control_ && !active_control_->CanFocus()) active_control_ = nullptr;
}

void TCustomForm::DeclareProperties(TPropertyBuilder<TCustomForm>& b) {
    using F = TCustomForm;
    b.property("ActiveControl", &F::ActiveControl, &F::SetActiveControl);
    b.property("AutoScroll", &F::AutoScroll, &F::SetAutoScroll).defaults(true);
    b.property("BorderIcons", &F::BorderIcons, &F::SetBorderIcons)
        .defaults(TBorderIcons{biSystemMenu, biMinimize, biMaximize});
    b.property("BorderStyle", &F::BorderStyle, &F::SetBorderStyle).defaults(bsSizeable);
    PublishControlProperties(b, {"Caption", "Constraints", "Ctl3D", "Enabled", "ParentFont", "PopupMenu",
                                 "ShowHint", "OnClick", "OnDblClick", "OnKeyDown", "OnKeyPress", "OnKeyUp",
                                 "OnMouseDown", "OnMouseMove", "OnMouseUp", "OnResize"});
    // Color and Visible are published singly to replace their standard defaults with clBtnFace and
    // false, the values the constructor sets. The two places must agree, or an untouched form
    // would differ from its declared defaults.
    PublishControlProperty(b, "Color").defaults(clBtnFace);
    PublishControlProperty(b, "Font");
    PublishControlProperty(b, "Visible").defaults(false);
    b.property("ClientHeight", &F::ClientHeight, &F::SetClientHeight);
    b.property("ClientWidth", &F::ClientWidth, &F::SetClientWidth);
    b.property("FormStyle", &F::FormStyle, &F::SetFormStyle).defaults(fsNormal);
    b.property("HorzScrollBar", &F::HorzScrollBar, &F::SetHorzScrollBar);
    b.property("KeyPreview", &F::KeyPreview, &F::KeyPreview).defaults(false);
    b.property("Menu", &F::Menu, &F::SetMenu);
    b.property("OldCreateOrder", &F::OldCreateOrder, &F::OldCreateOrder);
    b.property("PixelsPerInch", &F::PixelsPerInch, &F::PixelsPerInch);
    b.property("Position", &F::Position, &F::SetPosition).defaults(poDesigned);
    b.property("Scaled", &F::Scaled, &F::Scaled).defaults(true);
    b.property("TextHeight", &F::TextHeight, &F::TextHeight);
    b.property("VertScrollBar", &F::VertScrollBar, &F::SetVertScrollBar);
    b.property("WindowState", &F::WindowState, &F::SetWindowState).defaults(wsNormal);
    b.event("OnActivate", &F::OnActivate, &F::OnActivate);
    b.event("OnClose", &F::OnClose, &F::OnClose);
    b.event("OnCloseQuery", &F::OnCloseQuery, &F::OnCloseQuery);
    b.event("OnCreate", &F::OnCreate, &F::OnCreate);
    b.event("OnDeactivate", &F::OnDeactivate, &F::OnDeactivate);
    b.event("OnDestroy", &F::OnDestroy, &F::OnDestroy);
    b.event("OnHide", &F::OnHide, &F::OnHide);
    b.event("OnPaint", &F::OnPaint, &F::OnPaint);
    b.event("OnShortCut", &F::OnShortCut, &F::OnShortCut);
    b.event("OnShow", &F::OnShow, &F::OnShow);
}

// ---- TScreen ----

int32_t TScreen::Width() const {
    return GetSystemMetrics(SM_CXSCREEN);
}

int32_t TScreen::Height() const {
    return GetSystemMetrics(SM_CYSCREEN);
}

int32_t TScreen::PixelsPerInch() const {
    return ScreenPixelsPerInch();
}

// Built on first use, so the list is ready before the first form registers in its constructor,
// even for a form created during static initialisation.
TScreen& Screen() {
    static TScreen screen;
    return screen;
}

} // namespace vcl
