/*
 * Draws a filter bar and runs the two helpers that belong to it, a small open button and the
 * drop-down list. Both are made on first need, owned by the bar but parented to the bar's own
 * parent, so the bar has to pass on each change of parent and place the button itself. A click on
 * the button leads through show_filter_window to the list, whose events come back to the bar's
 * FillFilter, CloseFilter, FilterClosed and MoveItem. Property, font and size messages funnel into
 * UpdateProperties and UpdateSize. A button dropped while it is busy is parked in released_ and
 * freed by a later UpdateProperties or when the bar goes.
 */
#include "components/grid/filter_bar.h"

#include <algorithm>
#include <cstdlib>

#include "components/grid/drop_down_filter_list.h"
#include "platform/ui/messages.h"

namespace Quorvelcube {

using vcl::TCanvas;
using vcl::TColor;
using vcl::TRect;

// ---- drawing helpers ----

void draw_bar_text(TCanvas* canvas, const std::string& text, int length, uint32_t flags, TRect rect) {
    // A negative length means the whole text; otherwise it counts bytes, so 3 turns "North" into
    // "Nor".
    const std::string shown = length < 0 ? text : text.substr(0, size_t(std::max(length, 0)));
    // Vertical centring works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand
    // in a caption from becoming an underline. When both right and centre are asked for, right
    // wins.
    uint32_t dt = vcl::DT_SINGLELINE | vcl::DT_NOPREFIX;
    if (flags & dtfRight)
        dt |= vcl::DT_RIGHT;
    else if (flags & dtfCenter)
        dt |= vcl::DT_CENTER;
    if (!(flags & dtfTop)) dt |= vcl::DT_VCENTER;
    if (flags & dtfWordEllipsis) dt |= vcl::DT_WORD_ELLIPSIS;
    canvas->DrawText(shown, rect, dt);
}

// The first colour paints left and top, the second bottom and right. Right and Bottom are
// themselves painted, so a caller passes the last pixel and not the edge past it. A skipped side
// still moves the pen to its far corner, where the next side starts.
void draw_3d_frame(TCanvas* canvas, const TRect& r, TColor first, uint8_t skip, TColor second) {
    vcl::TPen* pen = canvas->Pen();
    pen->SetStyle(vcl::psSolid);
    pen->SetWidth(1);
    pen->SetColor(first);
    if (!(skip & f3dLeft)) {
        canvas->MoveTo(r.Left, r.Bottom);
        canvas->LineTo(r.Left, r.Top);
    } else {
        canvas->MoveTo(r.Left, r.Top);
    }
    if (!(skip & f3dTop)) canvas->LineTo(r.Right, r.Top);
    pen->SetColor(second);
    canvas->MoveTo(r.Left, r.Bottom);
    if (!(skip & f3dBottom))
        canvas->LineTo(r.Right, r.Bottom);
    else
        canvas->MoveTo(r.Right, r.Bottom);
    // LineTo leaves out its end pixel, so the line aims one above Top to colour the upper right
    // corner too.
    if (!(skip & f3dRight)) canvas->LineTo(r.Right, r.Top - 1);
}

// ---- glyph strips ----

glyph_strip_t::glyph_strip_t(const std::string& name, int glyph_count, bool ignore_missing) {
    load(name, glyph_count, ignore_missing);
}

glyph_strip_t::~glyph_strip_t() = default;

void glyph_strip_t::load(const std::string& name, int glyph_count, bool ignore_missing) {
    // The decoded image belongs to the old strip; without the reset draw would go on painting the
    // old glyphs.
    image_.reset();
    strip_.load(name, glyph_count, ignore_missing);
}

void glyph_strip_t::draw(TCanvas* canvas, int glyph, int x, int y) {
    if (strip_.empty() || glyph < 0 || glyph >= strip_.glyph_count()) return;
    // The strip is decoded on the first draw and kept until the next load. A missing strip has
    // returned above, so it never gets this far.
    if (!image_) {
        image_.reset(vcl::Create<vcl::TBitmap>());
        const std::string& bmp = strip_.bmp();
        image_->LoadFromBytes(reinterpret_cast<const uint8_t*>(bmp.data()), bmp.size());
        image_->SetTransparent(true);
    }
    const int w = strip_.glyph_width();
    const int h = strip_.height();
    // The mask spans the whole strip, which is why the same glyph_left serves as offset into both
    // image and mask. Source and target have the same size, so nothing is scaled. The mask is made
    // for each draw and released on return.
    std::unique_ptr<vcl::TDeviceContext> mask = image_->CreateMaskDC();
    vcl::TransparentStretchBlt(canvas->Handle(), x, y, w, h, image_->Canvas()->Handle(),
                               strip_.glyph_left(glyph), 0, w, h, mask.get(), strip_.glyph_left(glyph), 0);
}

// ---- TQuorvelSpeedBtn ----

TQuorvelSpeedBtn::TQuorvelSpeedBtn(vcl::TComponent* owner) : vcl::TSpeedButton(owner) {
    SetParentFont(false);
}

void TQuorvelSpeedBtn::action() {
    vcl::TSpeedButton::Click();
}

TColor TQuorvelSpeedBtn::get_color() {
    return Color();
}

void TQuorvelSpeedBtn::Click() {
    // A click that arrives after the button was hidden or disabled does nothing. That also covers
    // a button that release_button has hidden but not yet freed.
    if (Visible() && Enabled()) action();
}

void TQuorvelSpeedBtn::WndProc(vcl::TMessage& message) {
    // Counts the messages being handled, nested ones included, and counts down even when a handler
    // throws. The destructor writes to the button after the handler has returned, so the button
    // must not be freed from inside its own message.
    struct Depth {
        int& d;
        explicit Depth(int& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(depth_);
    vcl::TSpeedButton::WndProc(message);
}

void TQuorvelSpeedBtn::Dispatch(vcl::TMessage& m) {
    if (m.Msg != QuorvelGraphicBroadcast) {
        vcl::TSpeedButton::Dispatch(m);
        return;
    }
    // Only a flat, enabled button that believes the mouse is over it has a hot state to lose.
    // checking_ stops a second round should CM_MOUSELEAVE lead to another broadcast.
    if (checking_ || !Flat() || !Enabled() || !MouseInControl()) return;
    checking_ = true;
    vcl::TControl* under = nullptr;
    if (vcl::TWinControl* parent = Parent()) {
        const vcl::TPoint p = parent->ScreenToClient(vcl::GetCursorPos());
        under = parent->ControlAtPos(p, true, true);
    }
    // If the cursor is over another control, or there is no parent to ask, the button gets the
    // leave message it missed and drops its hot frame.
    if (under != this) Perform(vcl::CM_MOUSELEAVE, 0, 0);
    checking_ = false;
}

void TQuorvelSpeedBtn::draw_hot_frame(TCanvas* canvas, const TRect& rect) {
    // Dark above and light below looks sunken, the reverse looks raised. Without the mouse or a
    // press no frame is drawn.
    if (pressed())
        draw_3d_frame(canvas, rect, vcl::clBlack, 0, vcl::clBtnHighlight);
    else if (MouseInControl() && Enabled())
        draw_3d_frame(canvas, rect, vcl::clBtnHighlight, 0, vcl::clBlack);
}

// ---- TFilterBarButton ----

TFilterBarButton::TFilterBarButton(TFilterBar* bar) : TQuorvelSpeedBtn(bar) {
    Font()->SetName("Marlett");
    Font()->SetSize(10);
    SetParentFont(false);
    SetFlat(true);
    SetCursor(vcl::crHandPoint);
    // Hidden before it gets a parent, so it does not show up unplaced; UpdateProperties makes it
    // visible later. The parent is the bar's, because a graphic control cannot hold children.
    SetVisible(false);
    if (bar) SetParent(bar->Parent());
}

TFilterBar* TFilterBarButton::bar() const {
    // Null when the owner is not a filter bar, so each caller tests the result.
    return dynamic_cast<TFilterBar*>(Owner());
}

void TFilterBarButton::SetBounds(int32_t left, int32_t top, int32_t width, int32_t height) {
    TQuorvelSpeedBtn::SetBounds(left, top, width, height);
    // Uses Height() and not the argument, so the symbol fits the size the button really got.
    Font()->SetHeight(Height() - font_height_margin());
}

TColor TFilterBarButton::get_color() {
    TColor color = Color();
    if (TFilterBar* b = bar()) b->get_current_props(color, nullptr);
    return color;
}

void TFilterBarButton::DragOver(vcl::TObject* source, int x, int y, vcl::TDragState state, bool& accept) {
    accept = false;
    if (TFilterBar* b = bar()) b->BtnDragOver(this, source, x, y, state, accept);
}

void TFilterBarButton::DragDrop(vcl::TObject* source, int x, int y) {
    if (TFilterBar* b = bar()) b->BtnDragDrop(this, source, x, y);
}

void TFilterBarButton::Paint() {
    TCanvas* c = Canvas();
    vcl::HDC dc = c->Handle();
    const int saved = vcl::SaveDC(dc);
    c->SetFont(Font());
    if (TFilterBar* b = bar()) c->Font()->SetColor(b->Font()->Color());
    c->Brush()->SetStyle(vcl::bsClear);
    const TRect inner = vcl::InflateRect(ClientRect(), -1, -1);
    // A pressed button shifts its content by one pixel: a 16 by 16 client area gives 1,1,15,15 at
    // rest and 2,2,16,16 when pressed. The frame stays where it is.
    draw_content(c, pressed() ? vcl::OffsetRect(inner, 1, 1) : inner);
    draw_hot_frame(c, inner);
    vcl::RestoreDC(dc, saved);
}

// ---- TOpenFilterButton ----

void TOpenFilterButton::action() {
    if (TFilterBar* b = bar()) b->show_filter_window();
}

void TOpenFilterButton::draw_content(TCanvas* canvas, const TRect& rect) {
    // In the Marlett font set by the base class the character 6 is a down arrow.
    draw_bar_text(canvas, "6", -1, dtfCenter, rect);
}

// ---- TFilterBar ----

TFilterBar::TFilterBar(vcl::TComponent* owner) : vcl::TGraphicControl(owner) {
    SetParentFont(false);
    SetColor(vcl::clBtnFace);
    SetWidth(100);
    SetDragMode(vcl::dmManual);
}

TFilterBar::~TFilterBar() = default;

void TFilterBar::BeforeDestruction() {
    // The list is emptied before the loop, since freeing a button can come back through
    // Notification, and remove_notification would then erase from the very vector being walked.
    for (TFilterBarButton* b : std::exchange(released_, {})) b->Free();
    vcl::TGraphicControl::BeforeDestruction();
}

void TFilterBar::UpdateProperties() {
    collect_released_buttons();
    TColor color = Color();
    // get_current_props reads the bar's font while it fills the one it is given, so it works on a
    // copy that is assigned back when complete.
    vcl::TOwned<vcl::TFont> font(vcl::Create<vcl::TFont>());
    font->Assign(Font());
    get_current_props(color, font.get());
    Font()->Assign(font.get());
    // open_filter_btn creates the button, or retires it when filtering is no longer allowed; a new
    // one is hidden until this line shows it.
    if (TOpenFilterButton* b = open_filter_btn()) b->SetVisible(Visible());
    UpdateSize();
}

void TFilterBar::remove_notification(vcl::TComponent* component) {
    if (component == button_) button_ = nullptr;
    if (component == list_) list_ = nullptr;
    released_.erase(std::remove(released_.begin(), released_.end(), component), released_.end());
}

void TFilterBar::update_size() {
    SetHeight(std::abs(Font()->Height()) + 8);
    SendToBack();
    // Leaves a margin of 2 pixels around the button. With a font height of -11 the bar is 19 high
    // and the button 15 wide, starting 17 before the bar's right edge and ending 2 before it.
    // SendToBack above keeps the bar beneath its sibling.
    if (button_) set_button_xpos(button_, Left() + Width() - (Height() - 4), -1);
}

void TFilterBar::set_parent(vcl::TWinControl* parent) {
    vcl::TGraphicControl::SetParent(parent);
    if (button_) button_->SetParent(parent);
    if (list_) list_->SetParent(parent);
}

void TFilterBar::create_filter_list() {
    auto* list = vcl::Create<TDropDownFilterList>(this);
    list->SetVisible(false);
    list->SetParent(Parent());
    list->OnFillFilter = [this](vcl::TObject* sender) {
        FillFilter(static_cast<TDropDownFilterList*>(sender));
    };
    list->OnCloseFilter = [this](vcl::TObject* sender, int32_t result) {
        CloseFilter(static_cast<TDropDownFilterList*>(sender), result);
    };
    list->OnFilterClosed = [this](vcl::TObject* sender) {
        FilterClosed(static_cast<TDropDownFilterList*>(sender));
    };
    list->OnMoveItem = [this](vcl::TObject* sender, int32_t from, int32_t to) {
        MoveItem(static_cast<TDropDownFilterList*>(sender), from, to);
    };
    // Read once, when the list is made; a later change of the bar's setting does not reach the
    // list from here.
    list->set_allow_ch_order(get_allow_ch_order());
    list_ = list;
}

TOpenFilterButton* TFilterBar::create_open_filter_button() {
    return vcl::Create<TOpenFilterButton>(this);
}

void TFilterBar::get_current_props(TColor& color, vcl::TFont* font) {
    color = Color();
    if (font) font->Assign(Font());
}

void TFilterBar::get_filter_props(TColor& color, vcl::TFont* font) {
    color = vcl::clBtnFace;
    if (font) font->Assign(Font());
}

TRect TFilterBar::get_text_rect() {
    TRect r = vcl::InflateRect(ClientRect(), -FILTER_BORDER, -2);
    // The glyph and the button each take their width plus a gap of 2. Asking for the button can
    // create or retire it, so even this query may change the bar.
    if (get_show_bitmap() && !bitmap_.empty()) r.Left += bitmap_.glyph_width() + 2;
    if (TOpenFilterButton* b = open_filter_btn()) r.Right -= b->Width() + 2;
    return r;
}

int32_t TFilterBar::get_title_width(bool with_text) {
    int32_t width = get_show_bitmap() && !bitmap_.empty() ? bitmap_.glyph_width() + 2 : 0;
    if (with_text) {
        const std::string text = get_text();
        if (!text.empty()) {
            TColor color = Color();
            vcl::TOwned<vcl::TFont> font(vcl::Create<vcl::TFont>());
            font->Assign(Font());
            get_current_props(color, font.get());
            // Measured in italics even when no filter is set, because Paint uses them for a
            // filtered bar and the title must fit both ways. The style is added last, as
            // get_current_props may replace the font. With a glyph of 12, a text of 40 and a
            // button of 15 the result is 14 + 40 + 25 = 79.
            font->SetStyle(font->Style() + vcl::TFontStyles{vcl::fsItalic});
            width += vcl::MeasureText(font->Spec(), text + "  ").cx;
        }
    }
    if (TOpenFilterButton* b = open_filter_btn())
        width += b->Width() + 10;
    else
        width += 8;
    return width;
}

void TFilterBar::CloseFilter(TDropDownFilterList* list, int32_t) {
    // Entries go on apply and cancel alike, so they are there only between filling and closing.
    if (list) list->Clear();
}

void TFilterBar::FilterClosed(TDropDownFilterList*) {
    // Repaints at once what the list had covered. The handle test keeps this from touching a
    // parent without a window.
    if (vcl::TWinControl* parent = Parent(); parent && parent->HandleAllocated()) parent->Update();
}

TOpenFilterButton* TFilterBar::open_filter_btn() {
    if (!get_allow_filter()) {
        // button_ is already null when the button is released, so nothing can reach the old one
        // through it meanwhile.
        if (TOpenFilterButton* b = std::exchange(button_, nullptr)) release_button(b);
        return nullptr;
    }
    if (!button_) {
        button_ = create_open_filter_button();
        const int32_t side = std::max(Height() - 4, 0);
        button_->SetBounds(button_->Left(), Top() + 2, side, side);
    }
    return button_;
}

void TFilterBar::show_filter_window() {
    if (ComponentState().Contains(vcl::csDesigning)) return;
    if (list_ && list_->Visible()) return;
    if (!Parent() || !get_allow_filter()) return;
    // BeforeOpenFilter may free the bar or take away its parent. The weak reference is therefore
    // tested before any member is used again, and the parent is fetched anew afterwards.
    TWeakReference<TFilterBar> self(this);
    const bool allowed = BeforeOpenFilter();
    if (!self.get() || !allowed || !Parent()) return;
    if (!list_) create_filter_list();
    vcl::TWinControl* parent = Parent();
    // In the parent's coordinates, from the bar's lower left corner to the end of the parent: a
    // bar at 10,10 and 20 high in a 400 by 300 parent gives 10,30,399,299.
    const TRect area{Left(), Top() + Height(), parent->ClientWidth() - 1, parent->ClientHeight() - 1};
    TColor color = vcl::clBtnFace;
    get_filter_props(color, list_->Font());
    list_->SetColor(color);
    list_->ShowFilterList(area);
}

void TFilterBar::UpdateSize() {
    // update_size changes the height, which sends WM_WINDOWPOSCHANGED and leads back here; the
    // lock ends that loop. It is also released on an error, or the bar would never adjust its size
    // again.
    if (update_lock_ > 0) return;
    ++update_lock_;
    try {
        update_size();
    } catch (...) {
        --update_lock_;
        throw;
    }
    --update_lock_;
}

TCanvas* TFilterBar::UpdateCanvasProperties(bool italic) {
    TCanvas* c = Canvas();
    TColor color = Color();
    get_current_props(color, c->Font());
    c->Brush()->SetColor(color);
    c->Brush()->SetStyle(vcl::bsSolid);
    if (italic) c->Font()->SetStyle(c->Font()->Style() + vcl::TFontStyles{vcl::fsItalic});
    return c;
}

void TFilterBar::set_button_xpos(TFilterBarButton* button, int32_t x, int32_t sign) {
    if (!button) return;
    const int32_t side = std::max(Height() - 4, 0);
    // sign picks the side of x on which the gap of 2 lies: -1 moves the button left, 1 moves it
    // right.
    button->SetBounds(x + 2 * sign, Top() + 2, side, side);
    button->BringToFront();
}

void TFilterBar::BtnDragOver(TFilterBarButton* sender, vcl::TObject* source, int x, int y,
                             vcl::TDragState state, bool& accept) {
    // The point goes through screen coordinates into the bar's. With the bar at 100,10 and the
    // button at 183,12 the button's 5,5 becomes the bar's 88,7.
    const vcl::TPoint p = ScreenToClient(sender->ClientToScreen({x, y}));
    DragOver(source, p.X, p.Y, state, accept);
}

void TFilterBar::BtnDragDrop(TFilterBarButton* sender, vcl::TObject* source, int x, int y) {
    const vcl::TPoint p = ScreenToClient(sender->ClientToScreen({x, y}));
    DragDrop(source, p.X, p.Y);
}

void TFilterBar::release_button(TFilterBarButton* button) {
    if (!button) return;
    // Freeing a busy button would destroy the object its own handler returns to, so it is only
    // hidden and parked.
    if (button->busy()) {
        button->SetVisible(false);
        released_.push_back(button);
    } else {
        button->Free();
    }
}

void TFilterBar::collect_released_buttons() {
    for (auto it = released_.begin(); it != released_.end();) {
        if ((*it)->busy()) {
            ++it;
            continue;
        }
        TFilterBarButton* b = *it;
        // Taken out before Free, so that the removal notice finds nothing to erase and the
        // iterator stays valid.
        it = released_.erase(it);
        b->Free();
    }
}

void TFilterBar::set_dragging(bool value) {
    if (value == dragging_) return;
    dragging_ = value;
    Invalidate();
}

void TFilterBar::Notification(vcl::TComponent* component, vcl::TOperation operation) {
    vcl::TGraphicControl::Notification(component, operation);
    // While the bar is being destroyed its pointers are no longer kept up to date; for the same
    // reason SetParent then passes nothing on to the button and the list.
    if (operation == vcl::opRemove && !ComponentState().Contains(vcl::csDestroying))
        remove_notification(component);
}

void TFilterBar::SetParent(vcl::TWinControl* parent) {
    if (ComponentState().Contains(vcl::csDestroying))
        vcl::TGraphicControl::SetParent(parent);
    else
        set_parent(parent);
}

void TFilterBar::WndProc(vcl::TMessage& m) {
    switch (m.Msg) {
    case vcl::WM_WINDOWPOSCHANGED:
        UpdateSize();
        break;
    case vcl::CM_VISIBLECHANGED:
    case vcl::CM_FONTCHANGED:
        UpdateProperties();
        break;
    case vcl::CM_COLORCHANGED:
        Invalidate();
        break;
    default:
        break;
    }
    vcl::TGraphicControl::WndProc(m);
}

void TFilterBar::Paint() {
    TCanvas* c = UpdateCanvasProperties(get_filtered());
    const TRect client = ClientRect();
    c->FillRect(client);
    // The frame paints on its right and bottom coordinates, so a 100 by 19 bar needs 99 and 18.
    draw_3d_frame(c, vcl::Rect(0, 0, client.Right - 1, client.Bottom - 1), vcl::clBtnHighlight, 0,
                  vcl::clBlack);
    const TRect inner = vcl::InflateRect(client, -FILTER_BORDER, -2);
    if (get_show_bitmap() && !bitmap_.empty())
        bitmap_.draw(c, 0, inner.Left, inner.Top + (inner.Height() - bitmap_.height()) / 2);
    const std::string text = get_text();
    if (!text.empty()) {
        // With a clear brush the text leaves the background and frame around its letters
        // untouched.
        c->Brush()->SetStyle(vcl::bsClear);
        draw_bar_text(c, text, -1, dtfWordEllipsis, get_text_rect());
    }
}

} // namespace Quorvelcube
