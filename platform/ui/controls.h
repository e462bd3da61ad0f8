// Controls, headless.
//
// A control has bounds in its parent's client coordinates, visibility,
// enablement, a colour and a font that follow the parent's while ParentColor
// and ParentFont are set, a cursor, a hint and a popup menu. Windowed
// controls (TWinControl) hold child controls, windowed and graphic, each
// kind in z-order, and get a window handle only when they are shown under a
// window that has one: a form gets its handle on HandleNeeded or when shown,
// and a child gets one when its parent has one and it is visible. Without a
// handle nothing is painted, focused or measured from the window, and
// HandleNeeded leaves the control without one instead of failing, which is
// what a batch run (no form is ever shown) relies on.
//
// Messages. Perform sends a message to WindowProc (WndProc by default),
// which routes mouse messages of windowed controls to graphic children and
// hands the rest to Dispatch: the message map. A class handles messages by
// overriding Dispatch with a switch on the numbers it handles (or with the
// VCL_BEGIN_MESSAGE_MAP macros of platform/app/messages.h), passing
// everything else to inherited::Dispatch; a handler that wants the inherited
// handling of its message calls inherited::Dispatch itself. Messages no
// class handles reach DefaultHandler. A window handle is allocated in the
// application's message queue, so SendMessage and PostMessage to it reach
// WindowProc. Tests inject input with
// Perform (WM_LBUTTONDOWN with MAKELPARAM(x, y), WM_KEYDOWN with a virtual
// key, ...).
//
// Painting. A window's paint pass (Update, Repaint) runs when parts of it
// were invalidated: WM_ERASEBKGND and WM_PAINT with a device context over
// the window's surface (a display list kept per window, see canvas.h),
// clipped to the invalid region; graphic children paint through their
// parent's context, moved to their origin and clipped to their bounds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/classes/component.h"
#include "platform/classes/graphics.h"
#include "platform/core/event.h"
#include "platform/core/set.h"
#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"
#include "platform/ui/graphic_objects.h"
#include "platform/ui/messages.h"

namespace vcl {

class TWinControl;
class TCustomForm;
class TPopupMenu;
class TControl;

enum TAlign : uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
VCL_ENUM(TAlign, alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom)

enum TAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
VCL_ENUM(TAnchorKind, akLeft, akTop, akRight, akBottom)
using TAnchors = Set<TAnchorKind, uint8_t>;
VCL_SET_NAME(TAnchors, "TAnchors")

enum TControlStyleFlag : uint8_t {
    csAcceptsControls,
    csCaptureMouse,
    csDesignInteractive,
    csClickEvents,
    csFramed,
    csSetCaption,
    csOpaque,
    csDoubleClicks,
    csFixedWidth,
    csFixedHeight,
    csNoDesignVisible,
    csReplicatable,
    csNoStdEvents,
    csDisplayDragImage,
    csReflector,
    csActionClient,
    csMenuEvents
};
VCL_ENUM(TControlStyleFlag, csAcceptsControls, csCaptureMouse, csDesignInteractive, csClickEvents, csFramed,
         csSetCaption, csOpaque, csDoubleClicks, csFixedWidth, csFixedHeight, csNoDesignVisible,
         csReplicatable, csNoStdEvents, csDisplayDragImage, csReflector, csActionClient, csMenuEvents)
using TControlStyle = Set<TControlStyleFlag, uint32_t>;

enum TControlStateFlag : uint8_t {
    csLButtonDown,
    csClicked,
    csPalette,
    csReadingState,
    csAlignmentNeeded,
    csFocusing,
    csCreating,
    csPaintCopy,
    csCustomPaint,
    csDestroyingHandle,
    csDocking
};
using TControlState = Set<TControlStateFlag, uint16_t>;

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
VCL_ENUM(TMouseButton, mbLeft, mbRight, mbMiddle)

enum TShiftStateFlag : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
VCL_ENUM(TShiftStateFlag, ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble)
using TShiftState = Set<TShiftStateFlag, uint8_t>;
VCL_SET_NAME(TShiftState, "TShiftState")

enum TDragMode : uint8_t { dmManual, dmAutomatic };
VCL_ENUM(TDragMode, dmManual, dmAutomatic)
enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };

enum TBorderStyle : uint8_t { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
VCL_ENUM(TBorderStyle, bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin)
using TFormBorderStyle = TBorderStyle;

enum TScrollBarKind : uint8_t { sbHorizontal, sbVertical };
VCL_ENUM(TScrollBarKind, sbHorizontal, sbVertical)
enum TScrollCode : uint8_t {
    scLineUp,
    scLineDown,
    scPageUp,
    scPageDown,
    scPosition,
    scTrack,
    scTop,
    scBottom,
    scEndScroll
};
VCL_ENUM(TScrollCode, scLineUp, scLineDown, scPageUp, scPageDown, scPosition, scTrack, scTop, scBottom,
         scEndScroll)
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
VCL_ENUM(TScrollStyle, ssNone, ssHorizontal, ssVertical, ssBoth)

using TMouseEvent = TEvent<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = TEvent<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = TEvent<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = TEvent<void(TObject* Sender, char& Key)>;
using TCanResizeEvent = TEvent<void(TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize)>;
using TContextPopupEvent = TEvent<void(TObject* Sender, TPoint MousePos, bool& Handled)>;
using TDragOverEvent =
    TEvent<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TDragDropEvent = TEvent<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TEndDragEvent = TEvent<void(TObject* Sender, TObject* Target, int X, int Y)>;
using TConstrainedResizeEvent =
    TEvent<void(TObject* Sender, int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight)>;
using TStartDragEvent = TEvent<void(TObject* Sender, TObject*& DragObject)>;
using TDockDropEvent = TEvent<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TDockOverEvent =
    TEvent<void(TObject* Sender, TObject* Source, int X, int Y, TDragState State, bool& Accept)>;
using TUnDockEvent = TEvent<void(TObject* Sender, TControl* Client, TWinControl* NewTarget, bool& Allow)>;
using TMouseWheelEvent =
    TEvent<void(TObject* Sender, TShiftState Shift, int WheelDelta, TPoint MousePos, bool& Handled)>;

// The shift state of a key message's data (Alt from bit 29) and the key
// states of Shift and Ctrl.
TShiftState KeyDataToShiftState(LPARAM keyData);
// The shift state carried by a mouse message's MK_ flags.
TShiftState KeysToShiftState(WPARAM keys);
// A key and its shift keys as a menu shortcut.
uint16_t ShortCut(uint16_t key, TShiftState shift);

class TSizeConstraints : public TPersistent {
    VCL_CLASS(TSizeConstraints, TPersistent)
public:
    explicit TSizeConstraints(TControl* control = nullptr) : control_(control) {}
    void Assign(TPersistent* source) override;

    int32_t MaxHeight() const noexcept { return max_height_; }
    int32_t MaxWidth() const noexcept { return max_width_; }
    int32_t MinHeight() const noexcept { return min_height_; }
    int32_t MinWidth() const noexcept { return min_width_; }
    void SetMaxHeight(int32_t v);
    void SetMaxWidth(int32_t v);
    void SetMinHeight(int32_t v);
    void SetMinWidth(int32_t v);
    // Limits a size to the constraints (0 = no limit).
    void Apply(int32_t& width, int32_t& height) const noexcept;

    TNotifyEvent OnChange;
    static void DeclareProperties(TPropertyBuilder<TSizeConstraints>& b);

private:
    void changed();
    TControl* control_;
    int32_t max_height_ = 0, max_width_ = 0, min_height_ = 0, min_width_ = 0;
};

// What a control gets from the drag machinery.
class TDragObject : public TObject {
    VCL_CLASS(TDragObject, TObject)
public:
    TControl* DragTarget = nullptr;
    TPoint DragPos;
    bool Dropped = false;
    virtual void Finished(TObject* target, int x, int y, bool accepted);
};

class TBaseDragControlObject : public TDragObject {
    VCL_CLASS(TBaseDragControlObject, TDragObject)
public:
    explicit TBaseDragControlObject(TControl* control = nullptr) : control_(control) {}
    TControl* Control() const noexcept { return control_; }
    void SetControl(TControl* control) noexcept { control_ = control; }
    // Ends the drag of the control (its OnEndDrag) when there is a control.
    virtual void EndDrag(TObject* target, int x, int y);

private:
    TControl* control_;
};

class TDragControlObject : public TBaseDragControlObject {
    VCL_CLASS(TDragControlObject, TBaseDragControlObject)
public:
    using TBaseDragControlObject::TBaseDragControlObject;
    void Finished(TObject* target, int x, int y, bool accepted) override;
};

class TControl : public TComponent {
    VCL_CLASS(TControl, TComponent)
public:
    explicit TControl(TComponent* owner = nullptr);
    ~TControl() override;
    // Leaves the parent before the destructors run.
    void BeforeDestruction() override;

    // ---- tree ----
    TWinControl* Parent() const noexcept { return parent_; }
    virtual void SetParent(TWinControl* parent);
    TComponent* GetParentComponent() const override;
    bool HasParent() const override { return true; }
    void SetParentComponent(TComponent* parent) override;
    // The window used as parent by a control without parent control.
    HWND ParentWindow() const noexcept { return parent_window_; }
    virtual void SetParentWindow(HWND handle) { parent_window_ = handle; }

    // ---- geometry ----
    int32_t Left() const noexcept { return left_; }
    int32_t Top() const noexcept { return top_; }
    int32_t Width() const noexcept { return width_; }
    int32_t Height() const noexcept { return height_; }
    void SetLeft(int32_t v) { SetBounds(v, top_, width_, height_); }
    void SetTop(int32_t v) { SetBounds(left_, v, width_, height_); }
    void SetWidth(int32_t v) { SetBounds(left_, top_, v, height_); }
    void SetHeight(int32_t v) { SetBounds(left_, top_, width_, v); }
    // Runs CanResize and the constraints first; a change invalidates the old
    // and new area, sends WM_WINDOWPOSCHANGED (and, with a window, WM_SIZE and
    // WM_MOVE), realigns the parent and calls Resize unless loading.
    virtual void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height);
    TRect BoundsRect() const noexcept { return Bounds(left_, top_, width_, height_); }
    void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }
    virtual TRect ClientRect() const;
    int32_t ClientWidth() const { return ClientRect().Width(); }
    int32_t ClientHeight() const { return ClientRect().Height(); }
    void SetClientWidth(int32_t v);
    void SetClientHeight(int32_t v);
    // The screen position of the client origin.
    virtual TPoint ClientOrigin() const;
    TPoint ClientToScreen(TPoint p) const;
    TPoint ScreenToClient(TPoint p) const;
    TAlign Align() const noexcept { return align_; }
    void SetAlign(TAlign align);
    TAnchors Anchors() const noexcept { return anchors_; }
    void SetAnchors(TAnchors anchors);
    bool AutoSize() const noexcept { return auto_size_; }
    virtual void SetAutoSize(bool value);
    TSizeConstraints* Constraints() const noexcept { return constraints_; }
    void SetConstraints(TSizeConstraints* c) { constraints_->Assign(c); }
    // Applies AutoSize through CanAutoSize.
    virtual void AdjustSize();

    // ---- appearance ----
    TColor Color() const noexcept { return color_; }
    void SetColor(TColor color);
    bool ParentColor() const noexcept { return parent_color_; }
    void SetParentColor(bool value);
    TFont* Font() const noexcept { return font_; }
    void SetFont(TFont* font) { font_->Assign(font); }
    bool ParentFont() const noexcept { return parent_font_; }
    void SetParentFont(bool value);
    bool Visible() const noexcept { return visible_; }
    virtual void SetVisible(bool value);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    bool Enabled() const noexcept { return enabled_; }
    virtual void SetEnabled(bool value);
    TCursor Cursor() const noexcept { return cursor_; }
    void SetCursor(TCursor cursor);
    const std::string& Hint() const noexcept { return hint_; }
    void SetHint(const std::string& hint) { hint_ = hint; }
    bool ShowHint() const noexcept { return show_hint_; }
    void SetShowHint(bool value);
    bool ParentShowHint() const noexcept { return parent_show_hint_; }
    void SetParentShowHint(bool value);
    int32_t HelpContext() const noexcept { return help_context_; }
    void SetHelpContext(int32_t v) noexcept { help_context_ = v; }
    // The control's text (its caption); a change sends CM_TEXTCHANGED.
    const std::string& Text() const noexcept { return text_; }
    void SetText(const std::string& text);
    const std::string& Caption() const noexcept { return text_; }
    void SetCaption(const std::string& text) { SetText(text); }
    TPopupMenu* PopupMenu() const noexcept { return popup_menu_; }
    void SetPopupMenu(TPopupMenu* menu);
    TDragMode DragMode() const noexcept { return drag_mode_; }
    void SetDragMode(TDragMode mode) noexcept { drag_mode_ = mode; }
    // Parent, visibility and the parent's showing state.
    virtual bool Showing() const;

    TControlStyle ControlStyle;
    TControlState ControlState;

    // ---- messages ----
    LRESULT Perform(uint32_t msg, WPARAM wParam, LPARAM lParam);
    std::function<void(TMessage&)> WindowProc;
    virtual void WndProc(TMessage& message);
    virtual void Dispatch(TMessage& message);
    virtual void DefaultHandler(TMessage& message);

    // ---- painting ----
    virtual void Invalidate();
    virtual void Update();
    void Repaint();
    void Refresh() { Repaint(); }
    // Invalidates the control's area in its parent.
    void InvalidateControl(bool isVisible, bool isOpaque);

    // ---- z-order among the parent's children of the same kind ----
    void BringToFront() { SetZOrder(true); }
    void SendToBack() { SetZOrder(false); }
    virtual void SetZOrder(bool topMost);
    // Clamped to the list; invalidates when the position changes.
    void SetZOrderPosition(int position);

    // ---- mouse capture and dragging ----
    bool MouseCapture() const;
    void SetMouseCapture(bool value);
    void BeginDrag(bool immediate, int threshold = -1);
    void EndDrag(bool drop);
    bool Dragging() const noexcept { return dragging_; }

    // ---- dynamic methods ----
    virtual void Click();
    virtual void DblClick();
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos);
    virtual void DoContextPopup(TPoint mousePos, bool& handled);
    virtual TPopupMenu* GetPopupMenu();
    virtual void DragOver(TObject* source, int x, int y, TDragState state, bool& accept);
    virtual void DragDrop(TObject* source, int x, int y);
    virtual void DoEndDrag(TObject* target, int x, int y);
    virtual bool CanResize(int& newWidth, int& newHeight);
    virtual bool CanAutoSize(int& newWidth, int& newHeight);
    virtual void Resize();

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnResize;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    TCanResizeEvent OnCanResize;
    TContextPopupEvent OnContextPopup;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TEndDragEvent OnEndDrag;
    // Stored and kept; the headless controls neither dock nor drag-start.
    TConstrainedResizeEvent OnConstrainedResize;
    TStartDragEvent OnStartDrag;
    TStartDragEvent OnStartDock;
    TEndDragEvent OnEndDock;
    TDockDropEvent OnDockDrop;
    TDockOverEvent OnDockOver;
    TUnDockEvent OnUnDock;

    void Loaded() override;
    void ReadState(TReader* reader) override;
    void Notification(TComponent* component, TOperation operation) override;
    // A control whose text still equals its name (csSetCaption) takes the
    // new name as its text, except while it or its owner is loading.
    void SetName(const std::string& newName) override;

    // Left, Top, Width, Height, Cursor (crDefault), Hint, HelpContext (0).
    static void DeclareProperties(TPropertyBuilder<TControl>& b);

protected:
    // Sets the fields without messages (used while aligning and by windows).
    void UpdateBoundsFields(int32_t left, int32_t top, int32_t width, int32_t height);
    bool CheckNewSize(int& newWidth, int& newHeight);
    void RequestAlign();
    virtual void FontChanged(TObject* sender);
    void ChangeScale(int m, int d);
    bool IsColorStored() const { return !parent_color_; }
    bool IsFontStored() const { return !parent_font_; }
    bool IsShowHintStored() const { return !parent_show_hint_; }

    // Message handlers of the map.
    void WMMouse(TMessage& m);
    void CMParentFontChanged(TMessage& m);
    void CMParentColorChanged(TMessage& m);
    void CMParentShowHintChanged(TMessage& m);
    void CMFontChanged(TMessage& m);
    void CMColorChanged(TMessage& m);
    void CMVisibleChanged(TMessage& m);
    void CMEnabledChanged(TMessage& m);
    void CMHitTest(TMessage& m);
    void CMMouseWheel(TMessage& m);

    friend class TWinControl;
    TWinControl* parent_ = nullptr;
    HWND parent_window_ = 0;
    int32_t left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    TAlign align_ = alNone;
    TAnchors anchors_{akLeft, akTop};
    TPoint anchor_distance_; // distance to the parent's right and bottom edges
    bool auto_size_ = false;
    TSizeConstraints* constraints_;
    TColor color_ = clWindow;
    bool parent_color_ = true;
    TFont* font_;
    bool parent_font_ = true;
    bool visible_ = true;
    bool enabled_ = true;
    TCursor cursor_ = crDefault;
    std::string hint_;
    bool show_hint_ = false;
    bool parent_show_hint_ = true;
    int32_t help_context_ = 0;
    std::string text_;
    TPopupMenu* popup_menu_ = nullptr;
    TDragMode drag_mode_ = dmManual;
    bool dragging_ = false;
};

struct TCreateParams {
    std::string Caption;
    uint32_t Style = 0;
    uint32_t ExStyle = 0;
    int32_t X = 0, Y = 0, Width = 0, Height = 0;
    HWND WndParent = 0;
    uint32_t WindowClassStyle = 0;
    std::string WinClassName;
};

class TWinControl : public TControl {
    VCL_CLASS(TWinControl, TControl)
public:
    explicit TWinControl(TComponent* owner = nullptr);
    ~TWinControl() override;
    void BeforeDestruction() override;

    // ---- children ----
    int ControlCount() const noexcept { return static_cast<int>(controls_.size() + win_controls_.size()); }
    // Graphic children first, then windowed ones, each in z-order;
    // EListError outside 0..ControlCount-1.
    TControl* Controls(int index) const;
    const std::vector<TControl*>& GraphicControls() const noexcept { return controls_; }
    const std::vector<TWinControl*>& WinControls() const noexcept { return win_controls_; }
    bool ContainsControl(const TControl* control) const;
    // The topmost visible child at a client point (graphic children first).
    TControl* ControlAtPos(TPoint pos, bool allowDisabled, bool allowWinControls = false) const;
    void InsertControl(TControl* control);
    void RemoveControl(TControl* control);
    // Sends the message to every child control.
    void Broadcast(TMessage& message);
    void NotifyControls(uint32_t msg);
    void GetChildren(const TGetChildProc& proc, TComponent* root) override;
    void SetChildOrder(TComponent* child, int order) override;

    // ---- window ----
    // The window handle, made by HandleNeeded when possible; 0 when the
    // control cannot have one (no window above it).
    HWND Handle();
    HWND WindowHandle() const noexcept { return handle_; }
    bool HandleAllocated() const noexcept { return handle_ != 0; }
    void HandleNeeded();
    void RecreateWnd();
    void DestroyHandle();
    uint32_t WindowStyle() const noexcept { return style_; }
    uint32_t WindowExStyle() const noexcept { return ex_style_; }
    void SetWindowStyle(uint32_t style) noexcept { style_ = style; }
    void SetWindowExStyle(uint32_t style) noexcept { ex_style_ = style; }

    // The display list that paint passes of this window write into.
    const std::shared_ptr<TDisplayList>& Surface() const noexcept { return surface_; }
    const TDisplayList& PaintOps() const noexcept { return *surface_; }
    void ClearPaintOps() { surface_->clear(); }
    // The parts invalidated since the last paint pass (client coordinates).
    const std::vector<TRect>& UpdateRegion() const noexcept { return update_region_; }
    void InvalidateRect(const TRect* rect, bool erase);
    void Invalidate() override;
    // Runs a paint pass when something is invalid (also for windowed children
    // that are visible).
    void Update() override;
    // A context over the window's surface for drawing outside WM_PAINT; owned
    // by the caller. Null without a handle.
    std::unique_ptr<TDeviceContext> GetDC();
    // Per-window scroll bars (SB_HORZ, SB_VERT).
    virtual TScrollInfo& WindowScrollInfo(int bar) { return scroll_info_[bar == SB_VERT ? 1 : 0]; }
    bool ScrollBarShown(int bar) const noexcept { return scroll_shown_[bar == SB_VERT ? 1 : 0]; }
    void SetScrollBarShown(int bar, bool shown) noexcept { scroll_shown_[bar == SB_VERT ? 1 : 0] = shown; }

    // ---- focus ----
    bool Focused() const;
    virtual bool CanFocus() const;
    // EInvalidOperation "Cannot focus a disabled or invisible window" when
    // CanFocus is false; without a handle nothing happens.
    virtual void SetFocus();
    int32_t TabOrder() const;
    void SetTabOrder(int32_t order);
    bool TabStop() const noexcept { return tab_stop_; }
    void SetTabStop(bool value);
    // The windowed children in tab order.
    std::vector<TWinControl*> TabList() const;
    TWinControl* FindNextControl(TWinControl* current, bool goForward, bool checkTabStop,
                                 bool checkParent) const;
    void SelectNext(TWinControl* current, bool goForward, bool checkTabStop);

    // ---- layout ----
    void DisableAlign() { ++align_disabled_; }
    void EnableAlign();
    void Realign();
    virtual void AlignControls(TControl* control, TRect& rect);
    bool AlignDisabled() const noexcept { return align_disabled_ > 0; }
    bool Showing() const override;
    TPoint ClientOrigin() const override;
    TBrush* Brush() const noexcept { return brush_; }
    bool Ctl3D() const noexcept { return ctl3d_; }
    void SetCtl3D(bool value);
    bool ParentCtl3D() const noexcept { return parent_ctl3d_; }
    void SetParentCtl3D(bool value);
    bool DoubleBuffered = false;

    // ---- keyboard ----
    virtual void KeyDown(uint16_t& key, TShiftState shift);
    virtual void KeyUp(uint16_t& key, TShiftState shift);
    virtual void KeyPress(char& key);
    virtual void DoEnter();
    virtual void DoExit();

    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    void SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) override;
    void SetParent(TWinControl* parent) override;
    void SetParentWindow(HWND handle) override;
    void Dispatch(TMessage& message) override;
    void WndProc(TMessage& message) override;
    void DefaultHandler(TMessage& message) override;

protected:
    virtual void CreateParams(TCreateParams& params);
    virtual void CreateWnd();
    virtual void CreateWindowHandle(const TCreateParams& params);
    virtual void DestroyWnd();
    virtual void CreateHandle();
    // Paints the control itself on the context (nothing in the base).
    virtual void PaintWindow(HDC dc);
    void PaintHandler(HDC dc);
    // Paints the graphic children from `first` on (all when null).
    void PaintControls(HDC dc, TControl* first);
    // True when the message went to a graphic child.
    bool IsControlMouseMsg(TMessage& message);
    bool DoKeyDown(TMessage& m);
    void UpdateShowing();
    void FontChanged(TObject* sender) override;

    void WMPaint(TMessage& m);
    void WMEraseBkgnd(TMessage& m);
    void WMSize(TMessage& m);
    void WMKey(TMessage& m);
    void WMSetFocus(TMessage& m);
    void WMKillFocus(TMessage& m);

private:
    friend class TControl;
    std::vector<TControl*> controls_;
    std::vector<TWinControl*> win_controls_;
    std::vector<TWinControl*> tab_list_;
    HWND handle_ = 0;
    uint32_t style_ = 0;
    uint32_t ex_style_ = 0;
    std::shared_ptr<TDisplayList> surface_;
    std::vector<TRect> update_region_;
    bool erase_pending_ = false;
    TScrollInfo scroll_info_[2];
    bool scroll_shown_[2] = {false, false};
    TBrush* brush_;
    bool tab_stop_ = false;
    bool ctl3d_ = true;
    bool parent_ctl3d_ = true;
    int align_disabled_ = 0;
    bool painting_ = false;
};

// A control canvas draws on its control's window (a windowed control with a
// handle) or on its parent's (a graphic control), clipped to the control.
class TControlCanvas : public TCanvas {
    VCL_CLASS(TControlCanvas, TCanvas)
public:
    TControl* Control() const noexcept { return control_; }
    void SetControl(TControl* control);
    // Releases a context the canvas made itself.
    void FreeHandle();
    ~TControlCanvas() override;

protected:
    void CreateHandle() override;

private:
    TControl* control_ = nullptr;
    std::unique_ptr<TDeviceContext> own_dc_;
};

class TCustomControl : public TWinControl {
    VCL_CLASS(TCustomControl, TWinControl)
public:
    explicit TCustomControl(TComponent* owner = nullptr);
    ~TCustomControl() override;
    TCanvas* Canvas() const noexcept { return canvas_; }

protected:
    virtual void Paint() {}
    void PaintWindow(HDC dc) override;

private:
    TControlCanvas* canvas_;
};

class TGraphicControl : public TControl {
    VCL_CLASS(TGraphicControl, TControl)
public:
    explicit TGraphicControl(TComponent* owner = nullptr);
    ~TGraphicControl() override;
    TCanvas* Canvas() const noexcept { return canvas_; }
    void Dispatch(TMessage& message) override;

protected:
    virtual void Paint() {}

private:
    TControlCanvas* canvas_;
};

// ---- window functions over handles ----

// The shape the window system shows for the mouse pointer: the one a
// WM_SETCURSOR handler chose last (crDefault at first). Headless, it is only
// remembered.
TCursor GetCursorShape() noexcept;
void SetCursorShape(TCursor cursor) noexcept;

bool GetClientRect(HWND handle, TRect* rect);
int32_t GetWindowLong(HWND handle, int index);
int32_t SetWindowLong(HWND handle, int index, int32_t value);
bool InvalidateRect(HWND handle, const TRect* rect, bool erase);
bool UpdateWindow(HWND handle);
bool GetScrollInfo(HWND handle, int bar, TScrollInfo* info);
int32_t SetScrollInfo(HWND handle, int bar, const TScrollInfo& info, bool redraw);
bool ShowScrollBar(HWND handle, int bar, bool show);
TWinControl* FindControl(HWND handle) noexcept;
// The form a control sits on (walking up the parents); null when none.
TCustomForm* GetParentForm(const TControl* control);

// Declares the standard published control properties that a descendant
// exposes, by name, with the class library's defaults: "Align", "Anchors",
// "AutoSize", "Caption", "Color", "Constraints", "Ctl3D", "Cursor",
// "DragMode", "Enabled", "Font", "Hint", "ParentColor", "ParentCtl3D",
// "ParentFont", "ParentShowHint", "PopupMenu", "ShowHint", "TabOrder",
// "TabStop", "Text", "Visible", and the events "OnClick", "OnDblClick",
// "OnMouseDown", "OnMouseMove", "OnMouseUp", "OnResize", "OnCanResize",
// "OnContextPopup", "OnDragDrop", "OnDragOver", "OnEndDrag", "OnEnter",
// "OnExit", "OnKeyDown", "OnKeyPress", "OnKeyUp", "OnMouseWheel",
// "OnConstrainedResize", "OnStartDrag", "OnStartDock", "OnEndDock",
// "OnDockDrop", "OnDockOver", "OnUnDock".
// Windowed-only names need T to be a TWinControl. Unknown names raise
// EPropertyError.
template <class T>
void PublishControlProperties(TPropertyBuilder<T>& b, std::initializer_list<const char*> names);

} // namespace vcl

#include "platform/ui/controls_publish.h"
