/*
 * Gives controls their place, parent, events, windows, painting, layout and focus. Perform sends a
 * message through WindowProc and WndProc to Dispatch, which picks a handler, and that calls a
 * virtual method that fires the event. Many setters compare, store and then send a CM_ message; a
 * window control passes colour, font and hint changes on to its children as CM_PARENT messages. A
 * window is created once the parent has one, and is found by handle through a map. Invalidate
 * collects rectangles that Update later paints, and Realign lays out children under a counter
 * against re-entry.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "common/format.h"
#include "platform/core/messages.h"
#include "platform/streaming/filer.h"
#include "platform/ui/forms.h"

namespace vcl {

namespace {

// At most one control holds the mouse. The pointer owns nothing, so the destructor,
// BeforeDestruction and RemoveControl reset it when that control goes.
TControl* capture_control = nullptr;

// Guards the map below, which is filled in CreateWindowHandle, emptied in forget_handle and read
// in FindControl. It is not recursive, so no message may be sent while it is held.
std::mutex handle_lock;
std::unordered_map<HWND, TWinControl*>& handle_map() {
    static std::unordered_map<HWND, TWinControl*> m;
    return m;
}

// The entry goes first, so the handle finds no control while it is being released. The lock ends
// before DeallocateHWnd is called.
void forget_handle(HWND handle) {
    {
        std::lock_guard<std::mutex> guard(handle_lock);
        handle_map().erase(handle);
    }
    DeallocateHWnd(handle);
}

constexpr const char* SCannotFocus = "Cannot focus a disabled or invisible window";
constexpr const char* SControlParentSetToSelf = "A control cannot have itself as its parent";

bool is_mouse_message(uint32_t msg) {
    return msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST;
}

// Two type parameters, because ~TControl looks for a TControl pointer in a vector of TWinControl,
// at a time when a dynamic_cast to TWinControl no longer works.
template <class V, class T> void erase_value(std::vector<V*>& v, T* value) {
    v.erase(std::remove(v.begin(), v.end(), value), v.end());
}

} // namespace

// Bit 29 of the key data is the Win32 context code, set while Alt is down. GetKeyState is negative
// for a key that is down.
TShiftState KeyDataToShiftState(LPARAM keyData) {
    TShiftState s;
    if (GetKeyState(VK_SHIFT) < 0) s << ssShift;
    if (GetKeyState(VK_CONTROL) < 0) s << ssCtrl;
    if (keyData & 0x20000000) s << ssAlt;
    return s;
}

TShiftState KeysToShiftState(WPARAM keys) {
    TShiftState s;
    if (keys & MK_SHIFT) s << ssShift;
    if (keys & MK_CONTROL) s << ssCtrl;
    if (keys & MK_LBUTTON) s << ssLeft;
    if (keys & MK_RBUTTON) s << ssRight;
    if (keys & MK_MBUTTON) s << ssMiddle;
    // Mouse messages carry flags for Shift and Ctrl but none for Alt, so it is asked for
    // separately.
    if (GetKeyState(VK_MENU) < 0) s << ssAlt;
    return s;
}

uint16_t ShortCut(uint16_t key, TShiftState shift) {
    return MakeShortCut(key, shift.Contains(ssShift), shift.Contains(ssCtrl), shift.Contains(ssAlt));
}

// ---- TSizeConstraints ----

void TSizeConstraints::Assign(TPersistent* source) {
    if (auto* s = dynamic_cast<TSizeConstraints*>(source)) {
        // The fields are copied past the setters, which could otherwise bend one limit to fit an
        // old one, and changed runs once for all four.
        max_height_ = s->max_height_;
        max_width_ = s->max_width_;
        min_height_ = s->min_height_;
        min_width_ = s->min_width_;
        changed();
        return;
    }
    inherited::Assign(source);
}

void TSizeConstraints::SetMaxHeight(int32_t v) {
    if (v == max_height_) return;
    max_height_ = v;
    // Zero means no limit. The limit set last wins: with a minimum of 50, a maximum of 30 pulls
    // the minimum down to 30. The minimum setters push the maximum up in the same way.
    if (v > 0 && v < min_height_) min_height_ = v;
    changed();
}
void TSizeConstraints::SetMaxWidth(int32_t v) {
    if (v == max_width_) return;
    max_width_ = v;
    if (v > 0 && v < min_width_) min_width_ = v;
    changed();
}
void TSizeConstraints::SetMinHeight(int32_t v) {
    if (v == min_height_) return;
    min_height_ = v;
    if (max_height_ > 0 && v > max_height_) max_height_ = v;
    changed();
}
void TSizeConstraints::SetMinWidth(int32_t v) {
    if (v == min_width_) return;
    min_width_ = v;
    if (max_width_ > 0 && v > max_width_) max_width_ = v;
    changed();
}

void TSizeConstraints::Apply(int32_t& width, int32_t& height) const noexcept {
    if (min_width_ > 0 && width < min_width_) width = min_width_;
    if (max_width_ > 0 && width > max_width_) width = max_width_;
    if (min_height_ > 0 && height < min_height_) height = min_height_;
    if (max_height_ > 0 && height > max_height_) height = max_height_;
}

void TSizeConstraints::changed() {
    // Setting the present bounds again runs them through CheckNewSize, so a control 100 wide
    // shrinks to 80 when the maximum becomes 80.
    if (control_ && !control_->ComponentState().Contains(csLoading))
        control_->SetBounds(control_->Left(), control_->Top(), control_->Width(), control_->Height());
    if (OnChange) OnChange(this);
}

void TSizeConstraints::DeclareProperties(TPropertyBuilder<TSizeConstraints>& b) {
    using S = TSizeConstraints;
    b.property("MaxHeight", &S::MaxHeight, &S::SetMaxHeight).defaults(0);
    b.property("MaxWidth", &S::MaxWidth, &S::SetMaxWidth).defaults(0);
    b.property("MinHeight", &S::MinHeight, &S::SetMinHeight).defaults(0);
    b.property("MinWidth", &S::MinWidth, &S::SetMinWidth).defaults(0);
}

// ---- drag objects ----

void TDragObject::Finished(TObject*, int, int, bool) {}

void TBaseDragControlObject::EndDrag(TObject* target, int x, int y) {
    if (control_) control_->DoEndDrag(target, x, y);
}

void TDragControlObject::Finished(TObject* target, int x, int y, bool accepted) {
    // A refused drop is reported with no target at 0, 0, whatever was passed in.
    if (!accepted) {
        target = nullptr;
        x = y = 0;
    }
    EndDrag(target, x, y);
}

// ---- TControl ----

TControl::TControl(TComponent* owner)
    : TComponent(owner), constraints_(Create<TSizeConstraints>(this)), font_(Create<TFont>()) {
    ControlStyle = {csCaptureMouse, csClickEvents, csSetCaption, csDoubleClicks};
    font_->OnChange = [this](TObject* sender) { FontChanged(sender); };
    // Perform calls WindowProc rather than WndProc, so replacing this function intercepts what is
    // sent to the control.
    WindowProc = [this](TMessage& m) { WndProc(m); };
}

// BeforeDestruction has normally taken the control out of its parent already. If parent_ is still
// set, the lists are edited directly, with no message and no Realign, because the derived parts
// are gone by now.
TControl::~TControl() {
    if (capture_control == this) capture_control = nullptr;
    if (parent_) {
        // Freed without Free: leave the parent quietly.
        erase_value(parent_->controls_, this);
        erase_value(parent_->win_controls_, this);
        erase_value(parent_->tab_list_, this);
        parent_ = nullptr;
    }
    font_->Free();
    constraints_->Free();
}

void TControl::BeforeDestruction() {
    inherited::BeforeDestruction();
    if (capture_control == this) capture_control = nullptr;
    // Done here while the object is still whole, since RemoveControl sends messages and may
    // destroy the window.
    if (parent_) SetParent(nullptr);
}

void TControl::SetParent(TWinControl* parent) {
    if (parent == parent_) return;
    // Tested before anything is removed, so a refused call leaves the old parent in place. A null
    // parent just takes the control out.
    if (static_cast<TControl*>(parent) == this) throw EInvalidOperation(SControlParentSetToSelf);
    if (parent_) parent_->RemoveControl(this);
    if (parent) parent->InsertControl(this);
}

TComponent* TControl::GetParentComponent() const {
    return parent_;
}

void TControl::SetParentComponent(TComponent* parent) {
    if (auto* w = dynamic_cast<TWinControl*>(parent)) SetParent(w);
}

// Writes the fields without messages or layout. The anchor distance is the gap from the control's
// right and bottom edges to the parent's: in a parent 300 wide, a control at 10 with width 100
// gets 300 - 110 = 190.
void TControl::UpdateBoundsFields(int32_t left, int32_t top, int32_t width, int32_t height) {
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (parent_)
        anchor_distance_ = {parent_->ClientWidth() - (left + width),
                            parent_->ClientHeight() - (top + height)};
}

// OnCanResize may refuse or alter the size first, then the limits apply. An OnConstrainedResize
// handler changes local copies, so its limits hold for this call and constraints_ stays as it is.
// The caller's values are written just on success.
bool TControl::CheckNewSize(int& newWidth, int& newHeight) {
    int w = newWidth, h = newHeight;
    if (!CanResize(w, h)) return false;
    if (OnConstrainedResize) {
        int min_w = constraints_->MinWidth(), min_h = constraints_->MinHeight();
        int max_w = constraints_->MaxWidth(), max_h = constraints_->MaxHeight();
        OnConstrainedResize(this, min_w, min_h, max_w, max_h);
        if (min_w > 0 && w < min_w) w = min_w;
        if (max_w > 0 && w > max_w) w = max_w;
        if (min_h > 0 && h < min_h) h = min_h;
        if (max_h > 0 && h > max_h) h = max_h;
    } else {
        constraints_->Apply(w, h);
    }
    newWidth = w;
    newHeight = h;
    return true;
}

void TControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    if (!CheckNewSize(width, height)) return;
    if (left == left_ && top == top_ && width == width_ && height == height_) return;
    // The old place is invalidated before the fields change and the new one after. Passing false
    // for opaque asks the parent to erase what the control uncovers, unless the parent is opaque
    // itself.
    InvalidateControl(visible_, false);
    UpdateBoundsFields(left, top, width, height);
    Invalidate();
    Perform(WM_WINDOWPOSCHANGED, 0, 0);
    RequestAlign();
    if (!state_.Contains(csLoading)) Resize();
}

TRect TControl::ClientRect() const {
    return Rect(0, 0, width_, height_);
}

void TControl::SetClientWidth(int32_t v) {
    // Adds the difference between outer and client width: at 100 outside and 96 inside, a client
    // width of 50 needs 54.
    SetWidth(width_ - ClientWidth() + v);
}

void TControl::SetClientHeight(int32_t v) {
    SetHeight(height_ - ClientHeight() + v);
}

// Adds up the positions along the parents; the outermost one's own position is taken as its place
// on the screen.
TPoint TControl::ClientOrigin() const {
    if (!parent_) return {left_, top_};
    const TPoint p = parent_->ClientOrigin();
    return {p.X + left_, p.Y + top_};
}

TPoint TControl::ClientToScreen(TPoint p) const {
    const TPoint o = ClientOrigin();
    return {p.X + o.X, p.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint p) const {
    const TPoint o = ClientOrigin();
    return {p.X - o.X, p.Y - o.Y};
}

void TControl::SetAlign(TAlign align) {
    if (align == align_) return;
    align_ = align;
    anchors_ = {akLeft, akTop};
    RequestAlign();
}

void TControl::SetAnchors(TAnchors anchors) {
    anchors_ = anchors;
    if (parent_)
        anchor_distance_ = {parent_->ClientWidth() - (left_ + width_),
                            parent_->ClientHeight() - (top_ + height_)};
}

void TControl::SetAutoSize(bool value) {
    if (value == auto_size_) return;
    auto_size_ = value;
    if (value) AdjustSize();
}

void TControl::AdjustSize() {
    if (!auto_size_ || state_.Contains(csLoading)) return;
    int w = width_, h = height_;
    if (CanAutoSize(w, h)) SetBounds(left_, top_, w, h);
}

void TControl::RequestAlign() {
    if (parent_ && !state_.Contains(csLoading)) parent_->Realign();
}

void TControl::SetColor(TColor color) {
    if (color == color_) return;
    color_ = color;
    // A colour of its own ends following the parent. CMParentColorChanged, which sets colours
    // through here, turns the flag on again.
    parent_color_ = false;
    Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool value) {
    if (value == parent_color_) return;
    parent_color_ = value;
    // While reading, the parent's value is not fetched yet; ReadState asks for it when the
    // properties are in. The font and hint setters do the same.
    if (parent_ && !state_.Contains(csReading)) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

void TControl::SetParentFont(bool value) {
    if (value == parent_font_) return;
    parent_font_ = value;
    if (parent_ && !state_.Contains(csReading)) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TControl::FontChanged(TObject*) {
    // Called through font_->OnChange, so an edit of the font stops it following the parent.
    parent_font_ = false;
    Perform(CM_FONTCHANGED, 0, 0);
}

void TControl::SetVisible(bool value) {
    if (value == visible_) return;
    visible_ = value;
    Perform(CM_VISIBLECHANGED, value ? 1 : 0, 0);
    RequestAlign();
}

void TControl::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TControl::SetCursor(TCursor cursor) {
    if (cursor == cursor_) return;
    cursor_ = cursor;
    Perform(CM_CURSORCHANGED, 0, 0);
}

void TControl::SetShowHint(bool value) {
    if (value == show_hint_) return;
    show_hint_ = value;
    parent_show_hint_ = false;
    Perform(CM_SHOWHINTCHANGED, 0, 0);
}

void TControl::SetParentShowHint(bool value) {
    if (value == parent_show_hint_) return;
    parent_show_hint_ = value;
    if (parent_ && !state_.Contains(csReading)) Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
}

void TControl::SetText(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    Perform(CM_TEXTCHANGED, 0, 0);
}

void TControl::SetName(const std::string& newName) {
    // Worked out before the rename, as it needs the old name: a caption that still equals the name
    // follows it, so Button1 with the caption Button1 becomes OkButton in both. A caption set by
    // hand stays, and nothing follows while a stream is loading.
    const bool change_text = ControlStyle.Contains(csSetCaption) && !state_.Contains(csLoading) &&
                             Name() == text_ && !(Owner() && Owner()->ComponentState().Contains(csLoading));
    inherited::SetName(newName);
    if (change_text) SetText(newName);
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
    if (menu == popup_menu_) return;
    popup_menu_ = menu;
    // Asks the menu to report its end, so that Notification can clear the pointer.
    if (menu) menu->FreeNotification(this);
}

bool TControl::Showing() const {
    return visible_ && parent_ && parent_->Showing();
}

void TControl::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component == popup_menu_) popup_menu_ = nullptr;
}

void TControl::Loaded() {
    inherited::Loaded();
    // The bounds may have been read before the parent had its final size, so the distances are
    // taken again.
    if (parent_)
        anchor_distance_ = {parent_->ClientWidth() - (left_ + width_),
                            parent_->ClientHeight() - (top_ + height_)};
}

void TControl::ReadState(TReader* reader) {
    // The flag marks the span of reading and is taken off on the way out in both cases, also when
    // the inherited call throws.
    ControlState << csReadingState;
    if (auto* p = dynamic_cast<TWinControl*>(reader->Parent())) SetParent(p);
    try {
        inherited::ReadState(reader);
    } catch (...) {
        ControlState >> csReadingState;
        throw;
    }
    ControlState >> csReadingState;
    // Fetches the parent's colour, font and hint setting that the setters and InsertControl left
    // out during reading.
    if (parent_) {
        Perform(CM_PARENTCOLORCHANGED, 0, 0);
        Perform(CM_PARENTFONTCHANGED, 0, 0);
        Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
    }
}

// ---- messages ----

LRESULT TControl::Perform(uint32_t msg, WPARAM wParam, LPARAM lParam) {
    // The call is synchronous. The result is zero unless a handler sets it.
    TMessage m{msg, wParam, lParam, 0};
    if (WindowProc)
        WindowProc(m);
    else
        WndProc(m);
    return m.Result;
}

void TControl::WndProc(TMessage& message) {
    Dispatch(message);
}

void TControl::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL:
    case WM_CONTEXTMENU:
        WMMouse(m);
        return;
    case CM_PARENTFONTCHANGED:
        CMParentFontChanged(m);
        return;
    case CM_PARENTCOLORCHANGED:
        CMParentColorChanged(m);
        return;
    case CM_PARENTSHOWHINTCHANGED:
        CMParentShowHintChanged(m);
        return;
    case CM_FONTCHANGED:
        CMFontChanged(m);
        return;
    case CM_COLORCHANGED:
        CMColorChanged(m);
        return;
    case CM_VISIBLECHANGED:
        CMVisibleChanged(m);
        return;
    case CM_ENABLEDCHANGED:
        CMEnabledChanged(m);
        return;
    case CM_HITTEST:
        CMHitTest(m);
        return;
    case CM_MOUSEWHEEL:
        CMMouseWheel(m);
        return;
    default:
        DefaultHandler(m);
    }
}

void TControl::DefaultHandler(TMessage&) {}

void TControl::WMMouse(TMessage& m) {
    // In the button and move messages the point is relative to the control; in WM_CONTEXTMENU it
    // is a screen position.
    const TPoint p = PointFromLParam(m.LParam);
    const TShiftState shift = KeysToShiftState(m.WParam);
    // A press takes the capture, so that the release can arrive here even when the mouse has left
    // the control, and marks the start of a click.
    auto down = [&](TMouseButton button, TShiftState extra) {
        if (ControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
        if (button == mbLeft && ControlStyle.Contains(csClickEvents)) ControlState << csClicked;
        MouseDown(button, shift + extra, p.X, p.Y);
    };
    auto up = [&](TMouseButton button) {
        if (ControlStyle.Contains(csCaptureMouse)) SetMouseCapture(false);
        // The mark is removed before Click runs. A release outside the control ends the press
        // without a click, and OnMouseUp comes after OnClick.
        if (button == mbLeft && ControlState.Contains(csClicked)) {
            ControlState >> csClicked;
            if (PtInRect(ClientRect(), p)) Click();
        }
        MouseUp(button, shift, p.X, p.Y);
    };
    switch (m.Msg) {
    case WM_LBUTTONDOWN:
        down(mbLeft, {});
        break;
    case WM_RBUTTONDOWN:
        down(mbRight, {});
        break;
    case WM_MBUTTONDOWN:
        down(mbMiddle, {});
        break;
    // Win32 sends this in place of the second press. The click mark is not set, so the release
    // after it fires no second OnClick.
    case WM_LBUTTONDBLCLK:
        if (ControlStyle.Contains(csCaptureMouse)) SetMouseCapture(true);
        if (ControlStyle.Contains(csClickEvents)) DblClick();
        MouseDown(mbLeft, shift + TShiftState{ssDouble}, p.X, p.Y);
        break;
    case WM_RBUTTONDBLCLK:
        MouseDown(mbRight, shift + TShiftState{ssDouble}, p.X, p.Y);
        break;
    case WM_MBUTTONDBLCLK:
        MouseDown(mbMiddle, shift + TShiftState{ssDouble}, p.X, p.Y);
        break;
    case WM_LBUTTONUP:
        up(mbLeft);
        break;
    case WM_RBUTTONUP: {
        up(mbRight);
        const TPoint s = ClientToScreen(p);
        Perform(WM_CONTEXTMENU, 0, MAKELPARAM(s.X, s.Y));
        break;
    }
    case WM_MBUTTONUP:
        up(mbMiddle);
        break;
    case WM_MOUSEMOVE:
        MouseMove(shift, p.X, p.Y);
        break;
    case WM_MOUSEWHEEL: {
        // The high word is signed: 0xFF88 becomes -120, a turn towards the user. A turn nobody
        // handles climbs to the parent with the same parameters, and a result of 1 ends the climb.
        const int delta = static_cast<int16_t>(HIWORD(m.WParam));
        if (!DoMouseWheel(KeysToShiftState(LOWORD(m.WParam)), delta, p)) {
            if (parent_) m.Result = parent_->Perform(WM_MOUSEWHEEL, m.WParam, m.LParam);
        } else {
            m.Result = 1;
        }
        break;
    }
    case WM_CONTEXTMENU: {
        TPoint pos = p;
        bool handled = false;
        // The handler may claim the click; next comes the control's own menu if AutoPopup is on,
        // then the parent. The message goes up unchanged, as each control converts the screen
        // position itself.
        DoContextPopup(ScreenToClient(pos), handled);
        if (handled) {
            m.Result = 1;
            break;
        }
        if (TPopupMenu* menu = GetPopupMenu(); menu && menu->AutoPopup) {
            menu->PopupComponent = this;
            menu->Popup(pos.X, pos.Y);
            m.Result = 1;
        } else if (parent_) {
            m.Result = parent_->Perform(WM_CONTEXTMENU, m.WParam, m.LParam);
        }
        break;
    }
    default:
        break;
    }
}

void TControl::CMParentFontChanged(TMessage& m) {
    if (!parent_font_) return;
    // A nonzero WParam brings the font in LParam; zero means the parent's own font.
    if (m.WParam != 0)
        font_->Assign(reinterpret_cast<TFont*>(m.LParam));
    else if (parent_)
        font_->Assign(parent_->font_);
    // Assigning the font can come back through FontChanged, which clears the flag.
    parent_font_ = true;
}

void TControl::CMParentColorChanged(TMessage& m) {
    if (!parent_color_) return;
    if (m.WParam != 0)
        SetColor(static_cast<TColor>(m.LParam));
    else if (parent_)
        SetColor(parent_->color_);
    parent_color_ = true;
}

void TControl::CMParentShowHintChanged(TMessage&) {
    if (!parent_show_hint_ || !parent_) return;
    show_hint_ = parent_->show_hint_;
}

void TControl::CMFontChanged(TMessage&) {
    Invalidate();
}

void TControl::CMColorChanged(TMessage&) {
    Invalidate();
}

void TControl::CMVisibleChanged(TMessage&) {
    // True is passed even for a control that was just hidden, because visible_ is already false
    // and its old place still has to be repainted.
    InvalidateControl(true, visible_ && ControlStyle.Contains(csOpaque));
}

void TControl::CMEnabledChanged(TMessage&) {
    Invalidate();
}

void TControl::CMHitTest(TMessage& m) {
    // Nonzero means hit. ControlAtPos skips a control that answers zero, so a control can answer
    // differently to let the mouse through.
    m.Result = HTCLIENT;
}

void TControl::CMMouseWheel(TMessage& m) {
    m.Result = 0;
}

// ---- painting ----

void TControl::Invalidate() {
    InvalidateControl(visible_, ControlStyle.Contains(csOpaque));
}

void TControl::InvalidateControl(bool isVisible, bool isOpaque) {
    // A control without a window is drawn on its parent, so the parent's rectangle is invalidated;
    // without a parent window there is nothing to paint.
    if (!isVisible || !parent_ || !parent_->HandleAllocated()) return;
    const TRect r = BoundsRect();
    parent_->InvalidateRect(&r, !(isOpaque || parent_->ControlStyle.Contains(csOpaque)));
}

void TControl::Update() {
    if (parent_) parent_->Update();
}

void TControl::Repaint() {
    Invalidate();
    Update();
}

void TControl::SetZOrder(bool topMost) {
    if (!parent_) return;
    // The end of the list is the top: it is painted last and ControlAtPos looks at it first.
    SetZOrderPosition(topMost ? parent_->ControlCount() - 1 : 0);
}

void TControl::SetZOrderPosition(int position) {
    if (!parent_) return;
    // Each of the two lists has its own order, so a position counts within one list. It is
    // clamped, and a control already in place causes no repaint.
    auto move = [&](auto& list, auto* self) {
        auto it = std::find(list.begin(), list.end(), self);
        if (it == list.end()) return false;
        const int count = static_cast<int>(list.size());
        const int old = static_cast<int>(it - list.begin());
        position = std::clamp(position, 0, count - 1);
        if (position == old) return false;
        list.erase(it);
        list.insert(list.begin() + position, self);
        return true;
    };
    bool moved;
    if (auto* w = dynamic_cast<TWinControl*>(this))
        moved = move(parent_->win_controls_, w);
    else
        moved = move(parent_->controls_, this);
    if (moved) InvalidateControl(visible_, true);
}

// ---- capture and dragging ----

bool TControl::MouseCapture() const {
    return capture_control == this;
}

void TControl::SetMouseCapture(bool value) {
    if (value)
        capture_control = this;
    else if (capture_control == this)
        capture_control = nullptr;
}

void TControl::BeginDrag(bool, int) {
    dragging_ = true;
}

void TControl::EndDrag(bool drop) {
    if (!dragging_) return;
    dragging_ = false;
    // A cancelled drag is reported with no target; with drop set this method just clears the flag.
    if (!drop) DoEndDrag(nullptr, 0, 0);
}

// ---- dynamic methods ----

void TControl::Click() {
    if (OnClick) OnClick(this);
}

void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

bool TControl::DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos) {
    bool handled = false;
    if (OnMouseWheel) OnMouseWheel(this, shift, wheelDelta, mousePos, handled);
    return handled;
}

void TControl::DoContextPopup(TPoint mousePos, bool& handled) {
    if (OnContextPopup) OnContextPopup(this, mousePos, handled);
}

TPopupMenu* TControl::GetPopupMenu() {
    return popup_menu_;
}

void TControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
    accept = false;
    if (OnDragOver) {
        // With a handler the answer starts as yes and the handler may refuse; without one the drop
        // is refused.
        accept = true;
        OnDragOver(this, source, x, y, state, accept);
    }
}

void TControl::DragDrop(TObject* source, int x, int y) {
    if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TControl::DoEndDrag(TObject* target, int x, int y) {
    if (OnEndDrag) OnEndDrag(this, target, x, y);
}

bool TControl::CanResize(int& newWidth, int& newHeight) {
    bool result = true;
    if (OnCanResize) OnCanResize(this, newWidth, newHeight, result);
    return result;
}

bool TControl::CanAutoSize(int&, int&) {
    return true;
}

void TControl::Resize() {
    if (OnResize) OnResize(this);
}

void TControl::DeclareProperties(TPropertyBuilder<TControl>& b) {
    b.property("Left", &TControl::Left, &TControl::SetLeft);
    b.property("Top", &TControl::Top, &TControl::SetTop);
    b.property("Width", &TControl::Width, &TControl::SetWidth);
    b.property("Height", &TControl::Height, &TControl::SetHeight);
    b.property("Cursor", TypeInfoTCursor(), &TControl::Cursor, &TControl::SetCursor).defaults(crDefault);
    b.property("Hint", &TControl::Hint, &TControl::SetHint);
    b.property("HelpContext", &TControl::HelpContext, &TControl::SetHelpContext).defaults(0);
}

// ---- TWinControl ----

TWinControl::TWinControl(TComponent* owner)
    : TControl(owner), surface_(std::make_shared<TDisplayList>()), brush_(Create<TBrush>()) {
    brush_->SetColor(color_);
}

// Children still in the lists lose their parent pointer, since their destructors would otherwise
// edit the lists of a dead parent. BeforeDestruction has normally emptied the lists before.
TWinControl::~TWinControl() {
    for (TControl* c : controls_) c->parent_ = nullptr;
    for (TWinControl* c : win_controls_) c->parent_ = nullptr;
    if (handle_) {
        forget_handle(handle_);
        handle_ = 0;
    }
    brush_->Free();
}

void TWinControl::BeforeDestruction() {
    inherited::BeforeDestruction();
    DestroyHandle();
    // The children go with their parent, whoever owns them.
    while (!controls_.empty() || !win_controls_.empty()) {
        TControl* c =
            !win_controls_.empty() ? static_cast<TControl*>(win_controls_.back()) : controls_.back();
        // Taken out before Free, so that each pass shortens a list and the loop ends.
        RemoveControl(c);
        c->Free();
    }
}

// Controls without a window come first, then the windowed ones: with two of the former, index 2 is
// the first window control. An index outside the range throws.
TControl* TWinControl::Controls(int index) const {
    const int n = static_cast<int>(controls_.size());
    if (index < 0 || index >= ControlCount())
        throw EListError(vorn::format_to_string(msg::SListIndexError, index));
    if (index < n) return controls_[static_cast<size_t>(index)];
    return win_controls_[static_cast<size_t>(index - n)];
}

bool TWinControl::ContainsControl(const TControl* control) const {
    for (const TControl* c = control; c; c = c->parent_)
        if (c == this) return true;
    return false;
}

// Searches from the top down, windowed controls first, as they lie over the others. A control
// counts when it is visible, holds the point and answers CM_HITTEST with nonzero, given the point
// in its own coordinates.
TControl* TWinControl::ControlAtPos(TPoint pos, bool allowDisabled, bool allowWinControls) const {
    auto hit = [&](TControl* c) {
        return c->visible_ && (allowDisabled || c->enabled_) && PtInRect(c->BoundsRect(), pos) &&
               c->Perform(CM_HITTEST, 0, MAKELPARAM(pos.X - c->left_, pos.Y - c->top_)) != 0;
    };
    if (allowWinControls)
        for (auto it = win_controls_.rbegin(); it != win_controls_.rend(); ++it)
            if (hit(*it)) return *it;
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
        if (hit(*it)) return *it;
    return nullptr;
}

void TWinControl::InsertControl(TControl* control) {
    if (!control || control->parent_ == this) return;
    if (control->parent_) control->parent_->RemoveControl(control);
    control->parent_ = this;
    if (auto* w = dynamic_cast<TWinControl*>(control)) {
        win_controls_.push_back(w);
        tab_list_.push_back(w);
    } else {
        controls_.push_back(control);
    }
    control->anchor_distance_ = {ClientWidth() - (control->left_ + control->width_),
                                 ClientHeight() - (control->top_ + control->height_)};
    // While the control is being read these steps wait; ReadState does the colour, font and hint
    // part at the end.
    if (!control->ComponentState().Contains(csReading)) {
        control->Perform(CM_PARENTCOLORCHANGED, 0, 0);
        control->Perform(CM_PARENTFONTCHANGED, 0, 0);
        control->Perform(CM_PARENTSHOWHINTCHANGED, 0, 0);
        if (auto* w = dynamic_cast<TWinControl*>(control)) {
            w->Perform(CM_PARENTCTL3DCHANGED, 0, 0);
            // A window is made just when the parent has one, otherwise UpdateShowing makes it
            // later.
            if (handle_ && w->visible_) w->HandleNeeded();
        } else if (handle_) {
            control->Invalidate();
        }
        if (control->align_ != alNone) Realign();
    }
    // The 1 in LParam stands for insertion, 0 for removal. Both are sent while the control is in
    // the list.
    Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(control), 1);
}

void TWinControl::RemoveControl(TControl* control) {
    if (!control || control->parent_ != this) return;
    Perform(CM_CONTROLCHANGE, reinterpret_cast<WPARAM>(control), 0);
    if (auto* w = dynamic_cast<TWinControl*>(control)) {
        // The focus is given up while the window still exists to compare with.
        if (w->Focused()) vcl::SetFocus(0);
        w->DestroyHandle();
        erase_value(win_controls_, w);
        erase_value(tab_list_, w);
    } else {
        // Must come before parent_ is cleared, as InvalidateControl paints through the parent.
        control->InvalidateControl(control->visible_, false);
        erase_value(controls_, control);
    }
    if (capture_control == control) capture_control = nullptr;
    control->parent_ = nullptr;
    if (!ComponentState().Contains(csDestroying)) Realign();
}

void TWinControl::Broadcast(TMessage& message) {
    for (int i = 0; i < ControlCount(); ++i) {
        Controls(i)->WindowProc(message);
        // The same message goes to each child in turn, and the first nonzero result ends the
        // round.
        if (message.Result != 0) return;
    }
}

void TWinControl::NotifyControls(uint32_t msg) {
    TMessage m{msg, 0, 0, 0};
    Broadcast(m);
}

void TWinControl::GetChildren(const TGetChildProc& proc, TComponent* root) {
    for (int i = 0; i < ControlCount(); ++i) {
        TControl* c = Controls(i);
        if (c->Owner() == root) proc(c);
    }
}

void TWinControl::SetChildOrder(TComponent* child, int order) {
    if (auto* c = dynamic_cast<TControl*>(child); c && c->parent_ == this) {
        // The order counts through both lists, so the number of controls without a window is
        // subtracted: with two of them, order 3 is position 1 among the windowed.
        if (auto* w = dynamic_cast<TWinControl*>(c))
            w->SetZOrderPosition(order - static_cast<int>(controls_.size()));
        else
            c->SetZOrderPosition(order);
    }
}

// ---- window ----

HWND TWinControl::Handle() {
    HandleNeeded();
    return handle_;
}

void TWinControl::HandleNeeded() {
    if (handle_ || ComponentState().Contains(csDestroying)) return;
    // A window never makes its parent's: only a form (or a control given a
    // parent window) starts a window tree.
    if (parent_) {
        if (!parent_->HandleAllocated()) return;
    } else if (!parent_window_ && !dynamic_cast<TCustomForm*>(this)) {
        return;
    }
    CreateHandle();
}

void TWinControl::CreateHandle() {
    if (!handle_) CreateWnd();
    // Makes the windows of the visible children too, and each of those runs this method again, so
    // the whole visible tree below gets windows.
    UpdateShowing();
}

void TWinControl::UpdateShowing() {
    if (!handle_) return;
    for (TWinControl* c : std::vector<TWinControl*>(win_controls_))
        if (c->visible_) c->HandleNeeded();
}

void TWinControl::CreateParams(TCreateParams& params) {
    params.Caption = text_;
    params.Style = WS_CHILD | WS_CLIPSIBLINGS;
    if (ControlStyle.Contains(csAcceptsControls)) params.Style |= WS_CLIPCHILDREN;
    if (visible_) params.Style |= WS_VISIBLE;
    if (!enabled_) params.Style |= WS_DISABLED;
    if (tab_stop_) params.Style |= WS_TABSTOP;
    params.X = left_;
    params.Y = top_;
    params.Width = width_;
    params.Height = height_;
    params.WndParent = parent_ ? parent_->handle_ : parent_window_;
    params.WindowClassStyle = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    params.WinClassName = ClassName();
}

void TWinControl::CreateWnd() {
    TCreateParams params;
    CreateParams(params);
    CreateWindowHandle(params);
}

void TWinControl::CreateWindowHandle(const TCreateParams& params) {
    style_ = params.Style;
    ex_style_ = params.ExStyle;
    scroll_shown_[0] = (style_ & WS_HSCROLL) != 0;
    scroll_shown_[1] = (style_ & WS_VSCROLL) != 0;
    handle_ = AllocateHWnd([this](TMessage& m) { WindowProc(m); });
    {
        // Entered before the first message, so that a WM_CREATE handler can already find the
        // control by its handle. The lock is released first, because FindControl takes it again.
        std::lock_guard<std::mutex> guard(handle_lock);
        handle_map()[handle_] = this;
    }
    Perform(WM_CREATE, 0, 0);
    Perform(WM_SIZE, SIZE_RESTORED, MAKELPARAM(ClientWidth(), ClientHeight()));
}

void TWinControl::DestroyWnd() {
    if (!handle_) return;
    // Sent while the handle is still valid. The pending region goes with the window, so a new one
    // starts with nothing to paint until it is invalidated.
    Perform(WM_DESTROY, 0, 0);
    if (vcl::GetFocus() == handle_) vcl::SetFocus(0);
    forget_handle(handle_);
    handle_ = 0;
    update_region_.clear();
    erase_pending_ = false;
}

void TWinControl::DestroyHandle() {
    if (!handle_) return;
    // The children's windows go before their parent's. The controls stay, and HandleNeeded gives
    // them new windows.
    for (TWinControl* c : win_controls_) c->DestroyHandle();
    DestroyWnd();
}

void TWinControl::RecreateWnd() {
    // Without a window there is nothing to do: the next creation reads the current fields.
    if (!handle_) return;
    DestroyHandle();
    HandleNeeded();
}

void TWinControl::InvalidateRect(const TRect* rect, bool erase) {
    if (!handle_) return;
    const TRect client = ClientRect();
    const TRect r = rect ? IntersectRect(*rect, client) : client;
    if (IsRectEmpty(r)) return;
    // A rectangle that lies inside a waiting one adds nothing but its wish to erase: 10, 10, 20,
    // 20 cut with 0, 0, 100, 100 is itself. Rectangles that merely overlap are kept side by side.
    for (const TRect& q : update_region_)
        if (IntersectRect(q, r) == r) {
            erase_pending_ = erase_pending_ || erase;
            return;
        }
    update_region_.push_back(r);
    erase_pending_ = erase_pending_ || erase;
}

void TWinControl::Invalidate() {
    InvalidateRect(nullptr, !ControlStyle.Contains(csOpaque));
}

void TWinControl::Update() {
    // painting_ keeps a handler that calls Update from starting a second paint.
    if (!handle_ || painting_) return;
    if (!update_region_.empty()) {
        painting_ = true;
        TDeviceContext dc(ClientRect(), surface_);
        dc.SetClipRegion(update_region_);
        // The region and the erase flag are taken and cleared before the handlers run, so whatever
        // they invalidate waits for the next Update instead of being lost.
        const bool erase = erase_pending_;
        update_region_.clear();
        erase_pending_ = false;
        try {
            if (erase) Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
            Perform(WM_PAINT, reinterpret_cast<WPARAM>(&dc), 0);
        } catch (...) {
            painting_ = false;
            throw;
        }
        painting_ = false;
    }
    // A hidden window is not painted, nor are its children.
    for (TWinControl* c : std::vector<TWinControl*>(win_controls_))
        if (c->Visible()) c->Update();
}

std::unique_ptr<TDeviceContext> TWinControl::GetDC() {
    if (!handle_) return nullptr;
    // A fresh context on the surface that Update paints to.
    return std::make_unique<TDeviceContext>(ClientRect(), surface_);
}

void TWinControl::PaintWindow(HDC) {}

void TWinControl::PaintHandler(HDC dc) {
    // The control's own drawing first, then the children without a window on top. Windowed
    // children paint in their own Update.
    PaintWindow(dc);
    PaintControls(dc, nullptr);
}

void TWinControl::PaintControls(HDC dc, TControl* first) {
    auto start = controls_.begin();
    if (first) {
        start = std::find(controls_.begin(), controls_.end(), first);
        if (start == controls_.end()) start = controls_.begin();
    }
    for (auto it = start; it != controls_.end(); ++it) {
        TControl* c = *it;
        if (!c->visible_ || !RectVisible(dc, c->BoundsRect())) continue;
        // The child draws as if its corner were 0, 0, and is clipped to its size. Without the
        // restore the shift and the clip would carry over to the next child.
        const int saved = SaveDC(dc);
        MoveWindowOrg(dc, c->left_, c->top_);
        IntersectClipRect(dc, 0, 0, c->width_, c->height_);
        c->Perform(WM_PAINT, reinterpret_cast<WPARAM>(dc), 0);
        RestoreDC(dc, saved);
    }
}

// ---- focus ----

bool TWinControl::Focused() const {
    return handle_ != 0 && vcl::GetFocus() == handle_;
}

bool TWinControl::CanFocus() const {
    const TControl* c = this;
    const TControl* top = this;
    // One hidden or disabled control on the way up is enough to refuse. The outermost control has
    // to be a form.
    for (; c; c = c->parent_) {
        if (!c->visible_ || !c->enabled_) return false;
        top = c;
    }
    return dynamic_cast<const TCustomForm*>(top) != nullptr;
}

void TWinControl::SetFocus() {
    if (!CanFocus()) throw EInvalidOperation(SCannotFocus);
    if (TCustomForm* form = GetParentForm(this)) form->FocusControl(this);
    HandleNeeded();
    if (handle_) vcl::SetFocus(handle_);
}

int32_t TWinControl::TabOrder() const {
    if (!parent_) return -1;
    const auto& list = parent_->tab_list_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int32_t>(it - list.begin());
}

void TWinControl::SetTabOrder(int32_t order) {
    if (!parent_) return;
    auto& list = parent_->tab_list_;
    auto it = std::find(list.begin(), list.end(), this);
    if (it == list.end()) return;
    list.erase(it);
    // The control is already out of the list here, so the largest position is the end of the rest:
    // order 10 among three controls becomes 2.
    const int32_t pos = std::clamp<int32_t>(order, 0, static_cast<int32_t>(list.size()));
    list.insert(list.begin() + pos, this);
}

void TWinControl::SetTabStop(bool value) {
    if (value == tab_stop_) return;
    tab_stop_ = value;
    // Keeps the style of a live window in step; without one CreateParams reads tab_stop_ later.
    if (handle_) style_ = value ? (style_ | WS_TABSTOP) : (style_ & ~WS_TABSTOP);
    Perform(CM_TABSTOPCHANGED, 0, 0);
}

std::vector<TWinControl*> TWinControl::TabList() const {
    return tab_list_;
}

TWinControl* TWinControl::FindNextControl(TWinControl* current, bool goForward, bool checkTabStop,
                                          bool checkParent) const {
    std::vector<TWinControl*> list;
    // Flattens the tree into tab order, each control followed by its own children.
    std::function<void(const TWinControl*)> collect = [&](const TWinControl* w) {
        for (TWinControl* c : w->tab_list_) {
            list.push_back(c);
            collect(c);
        }
    };
    collect(this);
    if (list.empty()) return nullptr;
    const int n = static_cast<int>(list.size());
    int start = -1;
    for (int i = 0; i < n; ++i)
        if (list[static_cast<size_t>(i)] == current) start = i;
    // An unknown or null current starts one step before the wanted end: going forward from n - 1
    // the first step lands on 0, going back from 0 it lands on n - 1.
    if (start < 0) start = goForward ? n - 1 : 0;
    int i = start;
    for (int step = 0; step < n; ++step) {
        i = goForward ? (i + 1) % n : (i - 1 + n) % n;
        TWinControl* c = list[static_cast<size_t>(i)];
        if (c == current) break;
        if ((!checkTabStop || c->tab_stop_) && (!checkParent || c->parent_ == this) && c->CanFocus())
            return c;
    }
    return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool goForward, bool checkTabStop) {
    // With checkTabStop the search covers the whole tree below; without it, just the direct
    // children of this control.
    if (TWinControl* next = FindNextControl(current, goForward, checkTabStop, !checkTabStop))
        next->SetFocus();
}

// ---- layout ----

void TWinControl::EnableAlign() {
    // Calls may be nested, so the layout waits until the last disable is undone.
    if (align_disabled_ > 0 && --align_disabled_ == 0) Realign();
}

void TWinControl::Realign() {
    if (align_disabled_ > 0 || ComponentState().Contains(csLoading) ||
        ComponentState().Contains(csDestroying))
        return;
    TRect r = ClientRect();
    // Placing a child calls RequestAlign, which comes back to this method; the raised counter
    // makes that call return. It is lowered on an exception too, or layout would stay off.
    ++align_disabled_;
    try {
        AlignControls(nullptr, r);
    } catch (...) {
        --align_disabled_;
        throw;
    }
    --align_disabled_;
}

void TWinControl::AlignControls(TControl* control, TRect& rect) {
    // A copy of both lists, since SetBounds runs handlers that may change them.
    auto all = [&] {
        std::vector<TControl*> v(controls_.begin(), controls_.end());
        v.insert(v.end(), win_controls_.begin(), win_controls_.end());
        return v;
    }();
    auto place = [&](TAlign align) {
        std::vector<TControl*> list;
        for (TControl* c : all)
            if (c->align_ == align && c->visible_) list.push_back(c);
        // Sorts the controls of one side by nearness to it. The far edges are negated, so the
        // control with the largest bottom comes first for alBottom.
        auto key = [&](TControl* c) {
            switch (align) {
            case alTop:
                return c->top_;
            case alBottom:
                return -(c->top_ + c->height_);
            case alLeft:
                return c->left_;
            case alRight:
                return -(c->left_ + c->width_);
            default:
                return 0;
            }
        };
        std::stable_sort(list.begin(), list.end(), [&](TControl* a, TControl* b) {
            if (a == control) return key(a) <= key(b);
            if (b == control) return key(a) < key(b);
            return key(a) < key(b);
        });
        for (TControl* c : list) {
            int32_t l = c->left_, t = c->top_, w = c->width_, h = c->height_;
            switch (align) {
            case alTop:
                l = rect.Left, t = rect.Top, w = rect.Width();
                break;
            case alBottom:
                l = rect.Left, t = rect.Bottom - h, w = rect.Width();
                break;
            case alLeft:
                l = rect.Left, t = rect.Top, h = rect.Height();
                break;
            case alRight:
                l = rect.Right - w, t = rect.Top, h = rect.Height();
                break;
            case alClient:
                l = rect.Left, t = rect.Top, w = rect.Width(), h = rect.Height();
                break;
            default:
                break;
            }
            c->SetBounds(l, t, std::max(w, 0), std::max(h, 0));
            // The size the control really took is subtracted, because its limits or OnCanResize
            // may have kept it from the size asked for.
            switch (align) {
            case alTop:
                rect.Top += c->height_;
                break;
            case alBottom:
                rect.Bottom -= c->height_;
                break;
            case alLeft:
                rect.Left += c->width_;
                break;
            case alRight:
                rect.Right -= c->width_;
                break;
            default:
                break;
            }
        }
    };
    // The order decides who gets the corners. In a client of 300 by 200, a top control 30 high
    // takes the full width, a left one 50 wide starts below it, and alClient gets 250 by 170.
    place(alTop);
    place(alBottom);
    place(alLeft);
    place(alRight);
    place(alClient);
    // Anchored controls keep their distance to the right and bottom edges.
    for (TControl* c : all) {
        if (c->align_ != alNone) continue;
        const TAnchors a = c->anchors_;
        int32_t l = c->left_, t = c->top_, w = c->width_, h = c->height_;
        // With both sides anchored the control stretches, with the right alone it moves. At 10
        // with width 100 and a distance of 190, a parent grown from 300 to 400 gives right = 210:
        // the width becomes 200, or the left edge 110.
        if (a.Contains(akRight)) {
            const int32_t right = ClientWidth() - c->anchor_distance_.X;
            if (a.Contains(akLeft))
                w = std::max(0, right - l);
            else
                l = right - w;
        }
        if (a.Contains(akBottom)) {
            const int32_t bottom = ClientHeight() - c->anchor_distance_.Y;
            if (a.Contains(akTop))
                h = std::max(0, bottom - t);
            else
                t = bottom - h;
        }
        if (l != c->left_ || t != c->top_ || w != c->width_ || h != c->height_) {
            // SetBounds measures the distance again from what the control took. The old value is
            // put back, so a size cut off by a limit does not become the new distance.
            const TPoint keep = c->anchor_distance_;
            c->SetBounds(l, t, w, h);
            c->anchor_distance_ = keep;
        }
    }
}

bool TWinControl::Showing() const {
    return handle_ != 0 && visible_ && (!parent_ || parent_->Showing());
}

TPoint TWinControl::ClientOrigin() const {
    return TControl::ClientOrigin();
}

void TWinControl::SetCtl3D(bool value) {
    if (value == ctl3d_) return;
    ctl3d_ = value;
    parent_ctl3d_ = false;
    Perform(CM_CTL3DCHANGED, 0, 0);
}

void TWinControl::SetParentCtl3D(bool value) {
    if (value == parent_ctl3d_) return;
    parent_ctl3d_ = value;
    if (parent_ && !ComponentState().Contains(csReading)) Perform(CM_PARENTCTL3DCHANGED, 0, 0);
}

void TWinControl::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    if (!CheckNewSize(width, height)) return;
    if (left == left_ && top == top_ && width == width_ && height == height_) return;
    // With a window the change travels as a message, whose handler stores the fields and sends
    // WM_SIZE and WM_MOVE; the layout and OnResize follow from WM_SIZE. Without one the same steps
    // are done directly.
    if (handle_) {
        TWindowPos pos{handle_, 0, left, top, width, height, 0};
        Perform(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
        return;
    }
    UpdateBoundsFields(left, top, width, height);
    RequestAlign();
    Realign();
    if (!ComponentState().Contains(csLoading)) Resize();
}

void TWinControl::SetParent(TWinControl* parent) {
    TControl::SetParent(parent);
}

void TWinControl::SetParentWindow(HWND handle) {
    if (handle == parent_window_) return;
    parent_window_ = handle;
    if (handle_) RecreateWnd();
}

// ---- keyboard ----

void TWinControl::KeyDown(uint16_t& key, TShiftState shift) {
    if (OnKeyDown) OnKeyDown(this, key, shift);
}

void TWinControl::KeyUp(uint16_t& key, TShiftState shift) {
    if (OnKeyUp) OnKeyUp(this, key, shift);
}

void TWinControl::KeyPress(char& key) {
    if (OnKeyPress) OnKeyPress(this, key);
}

void TWinControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
    if (OnExit) OnExit(this);
}

bool TWinControl::DoKeyDown(TMessage& m) {
    const TShiftState shift = KeyDataToShiftState(m.LParam);
    // A form with KeyPreview sees the key first. Each handler gets it by reference: a changed key
    // goes on in WParam, and zero means it is used up and goes no further.
    if (TCustomForm* form = GetParentForm(this); form && form != this && form->KeyPreview) {
        uint16_t key = static_cast<uint16_t>(m.WParam);
        form->KeyDown(key, shift);
        m.WParam = key;
        if (key == 0) return true;
    }
    uint16_t key = static_cast<uint16_t>(m.WParam);
    KeyDown(key, shift);
    m.WParam = key;
    return key == 0;
}

// ---- message map ----

void TWinControl::WndProc(TMessage& message) {
    // Children without a window get no mouse messages of their own, so the parent offers them
    // first. The wheel stays with the window control and climbs through WMMouse.
    if (is_mouse_message(message.Msg) && message.Msg != WM_MOUSEWHEEL && IsControlMouseMsg(message)) return;
    TControl::WndProc(message);
}

bool TWinControl::IsControlMouseMsg(TMessage& m) {
    TControl* target = nullptr;
    const TPoint p = PointFromLParam(m.LParam);
    // A captured child gets the message wherever the mouse is. Windowed controls are passed over,
    // as they have their own messages.
    if (capture_control && capture_control->parent_ == this && !dynamic_cast<TWinControl*>(capture_control))
        target = capture_control;
    else if (TControl* c = ControlAtPos(p, false); c && !dynamic_cast<TWinControl*>(c))
        target = c;
    if (!target) return false;
    m.Result = target->Perform(m.Msg, m.WParam, MAKELPARAM(p.X - target->left_, p.Y - target->top_));
    return true;
}

void TWinControl::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case WM_PAINT:
        WMPaint(m);
        return;
    case WM_ERASEBKGND:
        WMEraseBkgnd(m);
        return;
    case WM_SIZE:
        WMSize(m);
        return;
    case WM_WINDOWPOSCHANGED: {
        if (m.LParam) {
            const auto* pos = reinterpret_cast<const TWindowPos*>(m.LParam);
            // Worked out before UpdateBoundsFields overwrites the fields they are compared with.
            // With SWP_NOSIZE or SWP_NOMOVE the matching numbers are ignored.
            const bool sized = !(pos->flags & SWP_NOSIZE) && (pos->cx != width_ || pos->cy != height_);
            const bool moved = !(pos->flags & SWP_NOMOVE) && (pos->x != left_ || pos->y != top_);
            UpdateBoundsFields(moved ? pos->x : left_, moved ? pos->y : top_, sized ? pos->cx : width_,
                               sized ? pos->cy : height_);
            if (sized) Perform(WM_SIZE, SIZE_RESTORED, MAKELPARAM(ClientWidth(), ClientHeight()));
            if (moved) Perform(WM_MOVE, 0, MAKELPARAM(left_, top_));
            if (sized || moved) RequestAlign();
        }
        return;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
        WMKey(m);
        return;
    case WM_SETFOCUS:
        WMSetFocus(m);
        return;
    case WM_KILLFOCUS:
        WMKillFocus(m);
        return;
    case CM_COLORCHANGED:
        // brush_ has to follow color_, because WMEraseBkgnd fills with it.
        brush_->SetColor(color_);
        NotifyControls(CM_PARENTCOLORCHANGED);
        TControl::Dispatch(m);
        return;
    case CM_FONTCHANGED:
        TControl::Dispatch(m);
        NotifyControls(CM_PARENTFONTCHANGED);
        return;
    case CM_SHOWHINTCHANGED:
        NotifyControls(CM_PARENTSHOWHINTCHANGED);
        return;
    case CM_CTL3DCHANGED:
        NotifyControls(CM_PARENTCTL3DCHANGED);
        return;
    case CM_PARENTCTL3DCHANGED:
        if (parent_ctl3d_ && parent_) {
            SetCtl3D(parent_->ctl3d_);
            // SetCtl3D clears the flag, so it is set again to keep following the parent.
            parent_ctl3d_ = true;
        }
        return;
    case CM_VISIBLECHANGED:
        // Showing may need a window that does not exist yet; hiding gives up the focus.
        if (visible_ && parent_ && parent_->HandleAllocated()) HandleNeeded();
        if (!visible_ && Focused()) vcl::SetFocus(0);
        TControl::Dispatch(m);
        return;
    case CM_ENABLEDCHANGED:
        if (!enabled_ && Focused()) vcl::SetFocus(0);
        TControl::Dispatch(m);
        return;
    case CM_CURSORCHANGED:
    case CM_TEXTCHANGED:
    case CM_TABSTOPCHANGED:
    case CM_CONTROLCHANGE:
    case CM_CONTROLLISTCHANGE:
        DefaultHandler(m);
        return;
    case CN_KEYDOWN:
    case CN_KEYUP:
    case CN_CHAR:
    case CN_SYSKEYDOWN:
    case CN_SYSCHAR:
        m.Result = 0;
        return;
    case WM_GETDLGCODE:
        m.Result = 0;
        return;
    case WM_NCHITTEST:
        m.Result = HTCLIENT;
        return;
    default:
        TControl::Dispatch(m);
    }
}

void TWinControl::DefaultHandler(TMessage& m) {
    switch (m.Msg) {
    case WM_PAINT:
        if (m.WParam) PaintHandler(reinterpret_cast<HDC>(m.WParam));
        break;
    default:
        TControl::DefaultHandler(m);
    }
}

void TWinControl::WMPaint(TMessage& m) {
    if (m.WParam) {
        PaintHandler(reinterpret_cast<HDC>(m.WParam));
        return;
    }
    // Without a context this asks for a paint; Update sends WM_PAINT again with one if something
    // is invalid.
    Update();
}

void TWinControl::WMEraseBkgnd(TMessage& m) {
    if (auto dc = reinterpret_cast<HDC>(m.WParam)) vcl::FillRect(dc, ClientRect(), brush_->Color());
    m.Result = 1;
}

void TWinControl::WMSize(TMessage&) {
    Realign();
    if (!ComponentState().Contains(csLoading)) Resize();
}

void TWinControl::WMKey(TMessage& m) {
    switch (m.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (DoKeyDown(m)) return;
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        uint16_t key = static_cast<uint16_t>(m.WParam);
        KeyUp(key, KeyDataToShiftState(m.LParam));
        m.WParam = key;
        if (key == 0) return;
        break;
    }
    case WM_CHAR: {
        char c = static_cast<char>(m.WParam);
        if (TCustomForm* form = GetParentForm(this); form && form != this && form->KeyPreview) {
            form->KeyPress(c);
            if (c == 0) return;
        }
        KeyPress(c);
        // The unsigned cast keeps a character above 0x7F from filling the upper bits of WParam
        // with its sign.
        m.WParam = static_cast<unsigned char>(c);
        if (c == 0) return;
        break;
    }
    default:
        break;
    }
    DefaultHandler(m);
}

void TWinControl::WMSetFocus(TMessage&) {
    DoEnter();
}

void TWinControl::WMKillFocus(TMessage&) {
    DoExit();
}

void TWinControl::FontChanged(TObject* sender) {
    TControl::FontChanged(sender);
}

// ---- TControlCanvas ----

TControlCanvas::~TControlCanvas() {
    // Lets go of the context before own_dc_ is destroyed, as the canvas would otherwise hold a
    // dead handle.
    SetHandle(nullptr);
}

void TControlCanvas::SetControl(TControl* control) {
    if (control == control_) return;
    FreeHandle();
    control_ = control;
}

void TControlCanvas::FreeHandle() {
    SetHandle(nullptr);
    own_dc_.reset();
}

void TControlCanvas::CreateHandle() {
    own_dc_.reset();
    if (!control_) return;
    if (auto* w = dynamic_cast<TWinControl*>(control_)) {
        own_dc_ = w->GetDC();
    } else if (TWinControl* p = control_->Parent(); p && p->HandleAllocated()) {
        // A control without a window borrows a context of its parent, shifted and clipped so that
        // 0, 0 is its own corner. If the parent has no window either, no handle is set.
        own_dc_ = p->GetDC();
        if (own_dc_) {
            MoveWindowOrg(own_dc_.get(), control_->Left(), control_->Top());
            IntersectClipRect(own_dc_.get(), 0, 0, control_->Width(), control_->Height());
        }
    }
    if (own_dc_) SetHandle(own_dc_.get());
}

// ---- TCustomControl, TGraphicControl ----

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner), canvas_(Create<TControlCanvas>()) {
    canvas_->SetControl(this);
}

TCustomControl::~TCustomControl() {
    canvas_->Free();
}

void TCustomControl::PaintWindow(HDC dc) {
    // The context belongs to the caller and is meant for this paint alone, so the canvas drops it
    // on both ways out.
    canvas_->SetHandle(dc);
    try {
        Paint();
    } catch (...) {
        canvas_->SetHandle(nullptr);
        throw;
    }
    canvas_->SetHandle(nullptr);
}

TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), canvas_(Create<TControlCanvas>()) {
    canvas_->SetControl(this);
}

TGraphicControl::~TGraphicControl() {
    canvas_->Free();
}

void TGraphicControl::Dispatch(TMessage& m) {
    // PaintControls sends this with the context already shifted to the control.
    if (m.Msg == WM_PAINT && m.WParam) {
        canvas_->SetHandle(reinterpret_cast<HDC>(m.WParam));
        try {
            Paint();
        } catch (...) {
            canvas_->SetHandle(nullptr);
            throw;
        }
        canvas_->SetHandle(nullptr);
        return;
    }
    TControl::Dispatch(m);
}

// ---- window functions ----

TWinControl* FindControl(HWND handle) noexcept {
    std::lock_guard<std::mutex> guard(handle_lock);
    auto it = handle_map().find(handle);
    return it == handle_map().end() ? nullptr : it->second;
}

namespace {
// Atomic, so that the shape can be read and set from different threads without a lock.
std::atomic<TCursor> cursor_shape{crDefault};
} // namespace

TCursor GetCursorShape() noexcept {
    return cursor_shape.load();
}

void SetCursorShape(TCursor cursor) noexcept {
    cursor_shape.store(cursor);
}

bool GetClientRect(HWND handle, TRect* rect) {
    TWinControl* c = FindControl(handle);
    if (!c || !rect) return false;
    *rect = c->ClientRect();
    return true;
}

int32_t GetWindowLong(HWND handle, int index) {
    TWinControl* c = FindControl(handle);
    if (!c) return 0;
    if (index == GWL_STYLE) return static_cast<int32_t>(c->WindowStyle());
    if (index == GWL_EXSTYLE) return static_cast<int32_t>(c->WindowExStyle());
    return 0;
}

int32_t SetWindowLong(HWND handle, int index, int32_t value) {
    TWinControl* c = FindControl(handle);
    if (!c) return 0;
    // The old value is returned, as in Win32; another index than the two styles changes nothing.
    const int32_t old = GetWindowLong(handle, index);
    if (index == GWL_STYLE) c->SetWindowStyle(static_cast<uint32_t>(value));
    if (index == GWL_EXSTYLE) c->SetWindowExStyle(static_cast<uint32_t>(value));
    return old;
}

bool InvalidateRect(HWND handle, const TRect* rect, bool erase) {
    TWinControl* c = FindControl(handle);
    if (!c) return false;
    c->InvalidateRect(rect, erase);
    return true;
}

bool UpdateWindow(HWND handle) {
    TWinControl* c = FindControl(handle);
    if (!c) return false;
    c->Update();
    return true;
}

bool GetScrollInfo(HWND handle, int bar, TScrollInfo* info) {
    if (!info) return false;
    // SB_CTL means the handle is a scroll bar of its own, which answers by message. Otherwise the
    // values kept in the control are used, and just the fields named in fMask are filled.
    if (bar == SB_CTL) return SendMessage(handle, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)) != 0;
    TWinControl* c = FindControl(handle);
    if (!c) return false;
    const TScrollInfo& s = c->WindowScrollInfo(bar);
    if (info->fMask & SIF_RANGE) info->nMin = s.nMin, info->nMax = s.nMax;
    if (info->fMask & SIF_PAGE) info->nPage = s.nPage;
    if (info->fMask & SIF_POS) info->nPos = s.nPos;
    if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s.nTrackPos;
    return true;
}

int32_t SetScrollInfo(HWND handle, int bar, const TScrollInfo& info, bool redraw) {
    if (bar == SB_CTL)
        return static_cast<int32_t>(
            SendMessage(handle, SBM_SETSCROLLINFO, redraw ? 1 : 0, reinterpret_cast<LPARAM>(&info)));
    TWinControl* c = FindControl(handle);
    if (!c) return 0;
    TScrollInfo& s = c->WindowScrollInfo(bar);
    if (info.fMask & SIF_RANGE) s.nMin = info.nMin, s.nMax = info.nMax;
    if (info.fMask & SIF_PAGE) s.nPage = info.nPage;
    if (info.fMask & SIF_POS) s.nPos = info.nPos;
    // The last position still shows a full page: with a range of 0 to 99 and a page of 10 it is 99
    // - 9 = 90. A page of zero is treated like one, which gives 99.
    const int32_t top = std::max(s.nMin, s.nMax - std::max<int32_t>(0, static_cast<int32_t>(s.nPage) - 1));
    s.nPos = std::clamp(s.nPos, s.nMin, std::max(s.nMin, top));
    return s.nPos;
}

bool ShowScrollBar(HWND handle, int bar, bool show) {
    TWinControl* c = FindControl(handle);
    if (!c) return false;
    if (bar == SB_HORZ || bar == SB_BOTH) c->SetScrollBarShown(SB_HORZ, show);
    if (bar == SB_VERT || bar == SB_BOTH) c->SetScrollBarShown(SB_VERT, show);
    return true;
}

TCustomForm* GetParentForm(const TControl* control) {
    const TControl* top = control;
    while (top && top->Parent()) top = top->Parent();
    // Null when the outermost control is not a form or when control is null.
    return dynamic_cast<TCustomForm*>(const_cast<TControl*>(top));
}

} // namespace vcl
