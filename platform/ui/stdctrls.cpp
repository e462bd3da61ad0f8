#include "platform/ui/stdctrls.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/metrics.h"

namespace vcl {

namespace {

// A raised or lowered frame: top and left edges in one colour, bottom and
// right in the other, `width` lines deep; returns the rectangle inside it.
TRect frame3d(TCanvas* canvas, TRect r, TColor topColor, TColor bottomColor, int width) {
    canvas->Pen()->SetWidth(1);
    for (int i = 0; i < width; ++i) {
        --r.Right;
        --r.Bottom;
        canvas->Pen()->SetColor(topColor);
        canvas->Polyline({{r.Left, r.Bottom}, {r.Left, r.Top}, {r.Right, r.Top}});
        canvas->Pen()->SetColor(bottomColor);
        canvas->Polyline({{r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left - 1, r.Bottom}});
        r = InflateRect(r, -1, -1);
        ++r.Right;
        ++r.Bottom;
    }
    return r;
}

uint32_t alignment_flags(TAlignment a) {
    switch (a) {
    case taRightJustify:
        return DT_RIGHT;
    case taCenter:
        return DT_CENTER;
    default:
        return DT_LEFT;
    }
}

} // namespace

// ---- TScrollBar ----

TScrollBar::TScrollBar(TComponent* owner) : TWinControl(owner) {
    ControlStyle = {csFramed, csDoubleClicks, csOpaque};
    UpdateBoundsFields(left_, top_, 121, GetSystemMetrics(SM_CYHSCROLL));
    SetTabStop(true);
}

void TScrollBar::SetKind(TScrollBarKind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    if (!ComponentState().Contains(csLoading)) SetBounds(left_, top_, height_, width_);
    RecreateWnd();
}

void TScrollBar::send_info(uint32_t mask) {
    if (!HandleAllocated()) return;
    TScrollInfo si;
    si.fMask = mask;
    si.nMin = min_;
    si.nMax = max_;
    si.nPage = static_cast<uint32_t>(page_size_);
    si.nPos = position_;
    SetScrollInfo(WindowHandle(), SB_CTL, si, true);
}

void TScrollBar::SetParams(int32_t position, int32_t min, int32_t max) {
    if (max < min || max < page_size_) throw EInvalidOperation(SScrollBarRange);
    position = std::clamp(position, min, max);
    if (min != min_ || max != max_) {
        min_ = min;
        max_ = max;
        send_info(SIF_RANGE);
    }
    if (position != position_) {
        position_ = position;
        send_info(SIF_POS);
        Change();
    }
}

void TScrollBar::SetPageSize(int32_t v) {
    if (v == page_size_) return;
    if (v < 0 || v > max_) throw EInvalidOperation(SScrollBarRange);
    page_size_ = v;
    send_info(SIF_PAGE);
}

void TScrollBar::Change() {
    if (OnChange) OnChange(this);
}

void TScrollBar::Scroll(TScrollCode code, int& position) {
    if (OnScroll) OnScroll(this, code, position);
}

void TScrollBar::DoScroll(TMessage& m) {
    const auto code = static_cast<TScrollCode>(std::min<unsigned>(LOWORD(m.WParam), scEndScroll));
    int pos = position_;
    switch (code) {
    case scLineUp:
        pos -= SmallChange;
        break;
    case scLineDown:
        pos += SmallChange;
        break;
    case scPageUp:
        pos -= LargeChange;
        break;
    case scPageDown:
        pos += LargeChange;
        break;
    case scPosition:
    case scTrack:
        pos = HIWORD(m.WParam);
        break;
    case scTop:
        pos = min_;
        break;
    case scBottom:
        pos = max_;
        break;
    case scEndScroll:
        break;
    }
    const int top = std::max(min_, max_ - std::max(page_size_ - 1, 0));
    pos = std::clamp(pos, min_, top);
    Scroll(code, pos);
    SetPosition(pos);
}

void TScrollBar::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case CN_HSCROLL:
    case CN_VSCROLL:
        DoScroll(m);
        return;
    case SBM_SETSCROLLINFO:
        m.Result = position_;
        return;
    case SBM_GETSCROLLINFO: {
        auto* si = reinterpret_cast<TScrollInfo*>(m.LParam);
        if (!si) return;
        if (si->fMask & SIF_RANGE) si->nMin = min_, si->nMax = max_;
        if (si->fMask & SIF_PAGE) si->nPage = static_cast<uint32_t>(page_size_);
        if (si->fMask & SIF_POS) si->nPos = position_;
        if (si->fMask & SIF_TRACKPOS) si->nTrackPos = position_;
        m.Result = 1;
        return;
    }
    default:
        inherited::Dispatch(m);
    }
}

void TScrollBar::CreateParams(TCreateParams& params) {
    inherited::CreateParams(params);
    params.WinClassName = "SCROLLBAR";
    if (kind_ == sbVertical) params.Style |= 1; // SBS_VERT
}

void TScrollBar::CreateWnd() {
    inherited::CreateWnd();
    send_info(SIF_RANGE);
    if (page_size_ > 0) send_info(SIF_PAGE);
    send_info(SIF_POS);
}

void TScrollBar::DeclareProperties(TPropertyBuilder<TScrollBar>& b) {
    using S = TScrollBar;
    PublishControlProperties(b, {"Align",     "Anchors",     "Constraints",    "Ctl3D",      "DragMode",
                                 "Enabled",   "ParentCtl3D", "ParentShowHint", "PopupMenu",  "ShowHint",
                                 "TabOrder",  "Visible",     "OnContextPopup", "OnDragDrop", "OnDragOver",
                                 "OnEndDrag", "OnEnter",     "OnExit",         "OnKeyDown",  "OnKeyPress",
                                 "OnKeyUp"});
    PublishControlProperty(b, "TabStop").defaults(true);
    b.property("Kind", &S::Kind, &S::SetKind).defaults(sbHorizontal);
    b.property("LargeChange", &S::LargeChange, &S::LargeChange).defaults(1);
    b.property("Max", &S::Max, &S::SetMax).defaults(100);
    b.property("Min", &S::Min, &S::SetMin).defaults(0);
    b.property("PageSize", &S::PageSize, &S::SetPageSize);
    b.property("Position", &S::Position, &S::SetPosition).defaults(0);
    b.property("SmallChange", &S::SmallChange, &S::SmallChange).defaults(1);
    b.event("OnChange", &S::OnChange, &S::OnChange);
    b.event("OnScroll", &S::OnScroll, &S::OnScroll);
}

// ---- TUpDown ----

TUpDown::TUpDown(TComponent* owner) : TWinControl(owner) {
    UpdateBoundsFields(left_, top_, GetSystemMetrics(SM_CXVSCROLL), 33);
    ControlStyle = {csCaptureMouse, csOpaque, csFixedWidth, csFixedHeight};
}

void TUpDown::SetPosition(int32_t v) {
    position_ = std::clamp(v, min_, std::max(min_, max_));
}

void TUpDown::Click(TUDBtnType button) {
    bool allow = true;
    if (OnChanging) OnChanging(this, allow);
    if (!allow) return;
    int64_t next = int64_t(position_) + (button == btNext ? Increment : -int64_t(Increment));
    if (next > max_)
        next = Wrap ? min_ : max_;
    else if (next < min_)
        next = Wrap ? max_ : min_;
    position_ = static_cast<int32_t>(next);
    if (OnClick) OnClick(this, button);
}

void TUpDown::DeclareProperties(TPropertyBuilder<TUpDown>& b) {
    using U = TUpDown;
    PublishControlProperties(b, {"Anchors", "Enabled", "Hint", "ParentShowHint", "PopupMenu", "ShowHint",
                                 "TabOrder", "TabStop", "Visible", "OnContextPopup", "OnEnter", "OnExit",
                                 "OnMouseDown", "OnMouseMove", "OnMouseUp"});
    b.property("Increment", &U::Increment, &U::Increment).defaults(1);
    b.property("Max", &U::Max, &U::SetMax).defaults(100);
    b.property("Min", &U::Min, &U::SetMin);
    b.property("Orientation", &U::Orientation, &U::SetOrientation).defaults(udVertical);
    b.property("Position", &U::Position, &U::SetPosition);
    b.property("Wrap", &U::Wrap, &U::Wrap).defaults(false);
    b.event("OnChanging", &U::OnChanging, &U::OnChanging);
    b.event("OnClick", &U::OnClick, &U::OnClick);
}

// ---- TEdit ----

TEdit::TEdit(TComponent* owner) : TWinControl(owner) {
    ControlStyle = {csClickEvents, csSetCaption, csDoubleClicks, csFixedHeight};
    UpdateBoundsFields(left_, top_, 121, 21);
    SetTabStop(true);
    parent_color_ = false;
}

void TEdit::SetCharCase(TEditCharCase c) {
    if (c == char_case_) return;
    char_case_ = c;
    std::string t = text_;
    for (char& ch : t) {
        if (c == ecUpperCase) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (c == ecLowerCase) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    SetText(t);
}

void TEdit::SetBorderStyle(TBorderStyle b) {
    if (b == border_style_) return;
    border_style_ = b;
    RecreateWnd();
}

void TEdit::SetSelStart(int32_t v) {
    sel_start_ = std::clamp<int32_t>(v, 0, static_cast<int32_t>(text_.size()));
    sel_length_ = 0;
}

void TEdit::SetSelLength(int32_t v) {
    sel_length_ = std::clamp<int32_t>(v, 0, static_cast<int32_t>(text_.size()) - sel_start_);
}

std::string TEdit::SelText() const {
    return text_.substr(static_cast<size_t>(sel_start_), static_cast<size_t>(sel_length_));
}

void TEdit::SetSelText(const std::string& text) {
    std::string t = text_;
    t.replace(static_cast<size_t>(sel_start_), static_cast<size_t>(sel_length_), text);
    if (max_length_ > 0 && static_cast<int32_t>(t.size()) > max_length_) return;
    const int32_t caret = sel_start_ + static_cast<int32_t>(text.size());
    SetText(t);
    sel_start_ = caret;
    sel_length_ = 0;
}

void TEdit::SelectAll() {
    sel_start_ = 0;
    sel_length_ = static_cast<int32_t>(text_.size());
}

void TEdit::Change() {
    if (OnChange) OnChange(this);
}

void TEdit::KeyPress(char& key) {
    inherited::KeyPress(key);
    if (key == 0 || ReadOnly) return;
    if (key == '\b') {
        if (sel_length_ == 0 && sel_start_ > 0) {
            --sel_start_;
            sel_length_ = 1;
        }
        SetSelText(std::string());
    } else if (static_cast<unsigned char>(key) >= 32) {
        char c = key;
        if (char_case_ == ecUpperCase) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (char_case_ == ecLowerCase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        SetSelText(std::string(1, c));
    }
}

void TEdit::KeyDown(uint16_t& key, TShiftState shift) {
    inherited::KeyDown(key, shift);
    const int32_t len = static_cast<int32_t>(text_.size());
    switch (key) {
    case VK_LEFT:
        SetSelStart(sel_start_ - 1);
        break;
    case VK_RIGHT:
        SetSelStart(sel_start_ + std::max(sel_length_, 1));
        break;
    case VK_HOME:
        SetSelStart(0);
        break;
    case VK_END:
        SetSelStart(len);
        break;
    case VK_DELETE:
        if (ReadOnly) break;
        if (sel_length_ == 0 && sel_start_ < len) sel_length_ = 1;
        SetSelText(std::string());
        break;
    default:
        break;
    }
}

void TEdit::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case CM_TEXTCHANGED:
        sel_start_ = std::min<int32_t>(sel_start_, static_cast<int32_t>(text_.size()));
        sel_length_ = std::min<int32_t>(sel_length_, static_cast<int32_t>(text_.size()) - sel_start_);
        Invalidate();
        Change();
        return;
    case WM_GETDLGCODE:
        m.Result = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
        return;
    case WM_SETFOCUS:
        if (AutoSelect) SelectAll();
        inherited::Dispatch(m);
        return;
    default:
        inherited::Dispatch(m);
    }
}

void TEdit::CreateParams(TCreateParams& params) {
    inherited::CreateParams(params);
    params.WinClassName = "EDIT";
    if (border_style_ == bsSingle) params.ExStyle |= WS_EX_CLIENTEDGE;
}

void TEdit::PaintWindow(HDC dc) {
    dc->Font = font_->Spec();
    dc->TextColor = font_->Color();
    vcl::FillRect(dc, ClientRect(), color_);
    TRect r = InflateRect(ClientRect(), -2, -2);
    const std::string shown = PasswordChar ? std::string(text_.size(), PasswordChar) : text_;
    SetBkMode(dc, TRANSPARENT);
    DrawText(dc, shown, r, DT_SINGLELINE | DT_NOPREFIX | DT_LEFT | DT_TOP);
}

void TEdit::DeclareProperties(TPropertyBuilder<TEdit>& b) {
    using E = TEdit;
    PublishControlProperties(
        b, {"Anchors",    "AutoSize",    "Constraints", "Ctl3D",       "DragMode",       "Enabled",
            "Font",       "ParentColor", "ParentCtl3D", "ParentFont",  "ParentShowHint", "PopupMenu",
            "ShowHint",   "TabOrder",    "Text",        "Visible",     "OnClick",        "OnContextPopup",
            "OnDblClick", "OnDragDrop",  "OnDragOver",  "OnEndDrag",   "OnEnter",        "OnExit",
            "OnKeyDown",  "OnKeyPress",  "OnKeyUp",     "OnMouseDown", "OnMouseMove",    "OnMouseUp"});
    PublishControlProperty(b, "Color");
    PublishControlProperty(b, "TabStop").defaults(true);
    b.property("AutoSelect", &E::AutoSelect, &E::AutoSelect).defaults(true);
    b.property("BorderStyle", &E::BorderStyle, &E::SetBorderStyle).defaults(bsSingle);
    b.property("CharCase", &E::CharCase, &E::SetCharCase).defaults(ecNormal);
    b.property("MaxLength", &E::MaxLength, &E::SetMaxLength).defaults(0);
    b.property("PasswordChar", &E::PasswordChar, &E::PasswordChar).defaults('\0');
    b.property("ReadOnly", &E::ReadOnly, &E::ReadOnly).defaults(false);
    b.event("OnChange", &E::OnChange, &E::OnChange);
}

// ---- TListBox ----

TListBox::TListBox(TComponent* owner)
    : TWinControl(owner), canvas_(Create<TCanvas>()), items_(Create<TStringList>()) {
    ControlStyle = {csSetCaption, csDoubleClicks, csOpaque};
    UpdateBoundsFields(left_, top_, 121, 97);
    SetTabStop(true);
    parent_color_ = false;
    items_->OnChange = [this](TObject*) {
        if (item_index_ >= ItemCount()) item_index_ = -1;
        Invalidate();
    };
}

TListBox::~TListBox() {
    canvas_->Free();
    items_->Free();
}

void TListBox::SetStyle(TListBoxStyle s) {
    if (s == style_) return;
    style_ = s;
    RecreateWnd();
    Invalidate();
}

int TListBox::ItemCount() const {
    if (style_ == lbVirtual || style_ == lbVirtualOwnerDraw) return count_;
    return items_->Count();
}

void TListBox::SetCount(int count) {
    count_ = std::max(0, count);
    if (item_index_ >= ItemCount()) item_index_ = -1;
    Invalidate();
}

void TListBox::SetItemHeight(int32_t h) {
    if (h <= 0 || h == item_height_) return;
    item_height_ = h;
    Invalidate();
}

namespace {
int32_t row_height(const TListBox* l, TListBoxStyle style, int32_t itemHeight) {
    if (style == lbStandard || style == lbVirtual) return FontMetrics().Metrics(l->Font()->Spec()).Height;
    return itemHeight;
}
} // namespace

void TListBox::SetItemIndex(int32_t index) {
    if (index < -1 || index >= ItemCount() || index == item_index_) return;
    item_index_ = index;
    if (!MultiSelect) selected_.clear();
    if (index >= 0) {
        if (std::find(selected_.begin(), selected_.end(), index) == selected_.end())
            selected_.push_back(index);
        const int rows = std::max(1, VisibleRowCount());
        if (index < top_index_) top_index_ = index;
        if (index >= top_index_ + rows) top_index_ = index - rows + 1;
    }
    Invalidate();
}

void TListBox::SetTopIndex(int32_t index) {
    top_index_ = std::clamp<int32_t>(index, 0, std::max(0, ItemCount() - 1));
    Invalidate();
}

bool TListBox::Selected(int index) const {
    if (index < 0 || index >= ItemCount()) return false;
    return std::find(selected_.begin(), selected_.end(), index) != selected_.end();
}

void TListBox::SetSelected(int index, bool value) {
    if (index < 0 || index >= ItemCount()) return;
    auto it = std::find(selected_.begin(), selected_.end(), index);
    if (value && it == selected_.end()) {
        if (!MultiSelect) selected_.clear();
        selected_.push_back(index);
        if (!MultiSelect) item_index_ = index;
    } else if (!value && it != selected_.end()) {
        selected_.erase(it);
        if (!MultiSelect && item_index_ == index) item_index_ = -1;
    }
    Invalidate();
}

std::string TListBox::ItemText(int index) {
    if (index < 0 || index >= ItemCount()) return {};
    if (style_ == lbVirtual || style_ == lbVirtualOwnerDraw) {
        std::string data;
        if (OnData) OnData(this, index, data);
        return data;
    }
    return items_->Get(index);
}

int TListBox::ItemAtPos(TPoint pos, bool existing) const {
    if (!PtInRect(ClientRect(), pos)) return -1;
    const int32_t h = row_height(this, style_, item_height_);
    const int index = top_index_ + pos.Y / std::max(1, h);
    if (index >= ItemCount()) return existing ? -1 : ItemCount();
    return index;
}

TRect TListBox::ItemRect(int index) const {
    const int32_t h = row_height(this, style_, item_height_);
    return Bounds(0, (index - top_index_) * h, ClientWidth(), h);
}

int TListBox::VisibleRowCount() const {
    return ClientHeight() / std::max(1, row_height(this, style_, item_height_));
}

void TListBox::DrawItem(int index, const TRect& rect, TOwnerDrawState state) {
    if (OnDrawItem) {
        OnDrawItem(this, index, rect, state);
        return;
    }
    canvas_->FillRect(rect);
    canvas_->TextOut(rect.Left + 2, rect.Top, ItemText(index));
}

void TListBox::PaintWindow(HDC dc) {
    canvas_->SetHandle(dc);
    const bool owner_draw = style_ != lbStandard && style_ != lbVirtual;
    for (int i = top_index_; i < ItemCount(); ++i) {
        const TRect r = ItemRect(i);
        if (r.Top >= ClientHeight()) break;
        TOwnerDrawState state;
        const bool selected = Selected(i);
        if (selected) state << odSelected;
        if (i == item_index_ && Focused()) state << odFocused;
        if (!enabled_) state << odDisabled;
        canvas_->SetFont(font_);
        canvas_->Brush()->SetColor(selected ? clHighlight : color_);
        if (selected) canvas_->Font()->SetColor(clHighlightText);
        if (owner_draw) {
            DrawItem(i, r, state);
        } else {
            canvas_->FillRect(r);
            canvas_->TextOut(r.Left + 2, r.Top, ItemText(i));
        }
    }
    canvas_->SetHandle(nullptr);
}

void TListBox::KeyDown(uint16_t& key, TShiftState shift) {
    inherited::KeyDown(key, shift);
    const int count = ItemCount();
    if (count == 0) return;
    int next = item_index_;
    const int page = std::max(1, VisibleRowCount());
    switch (key) {
    case VK_UP:
        next = std::max(0, item_index_ - 1);
        break;
    case VK_DOWN:
        next = std::min(count - 1, item_index_ + 1);
        break;
    case VK_PRIOR:
        next = std::max(0, item_index_ - page);
        break;
    case VK_NEXT:
        next = std::min(count - 1, item_index_ + page);
        break;
    case VK_HOME:
        next = 0;
        break;
    case VK_END:
        next = count - 1;
        break;
    default:
        return;
    }
    if (next != item_index_) {
        SetItemIndex(next);
        Click();
    }
}

void TListBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (button == mbLeft) {
        const int index = ItemAtPos({x, y}, true);
        if (index >= 0 && index != item_index_) {
            SetItemIndex(index);
            Click();
        }
    }
    inherited::MouseDown(button, shift, x, y);
}

void TListBox::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case WM_GETDLGCODE:
        m.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
        return;
    case WM_SIZE:
    case CM_FONTCHANGED:
        inherited::Dispatch(m);
        Invalidate();
        return;
    default:
        inherited::Dispatch(m);
    }
}

void TListBox::DeclareProperties(TPropertyBuilder<TListBox>& b) {
    using L = TListBox;
    PublishControlProperties(
        b, {"Align",      "Anchors",     "Constraints", "Ctl3D",       "DragMode",       "Enabled",
            "Font",       "ParentColor", "ParentCtl3D", "ParentFont",  "ParentShowHint", "PopupMenu",
            "ShowHint",   "TabOrder",    "Visible",     "OnClick",     "OnContextPopup", "OnDblClick",
            "OnDragDrop", "OnDragOver",  "OnEndDrag",   "OnEnter",     "OnExit",         "OnKeyDown",
            "OnKeyPress", "OnKeyUp",     "OnMouseDown", "OnMouseMove", "OnMouseUp"});
    PublishControlProperty(b, "Color");
    PublishControlProperty(b, "TabStop").defaults(true);
    b.property("ItemHeight", &L::ItemHeight, &L::SetItemHeight).defaults(16);
    b.property("Items", &L::Items, &L::SetItems);
    b.property("MultiSelect", &L::MultiSelect, &L::MultiSelect).defaults(false);
    b.property("Sorted", &L::Sorted, &L::Sorted).defaults(false);
    b.property("Style", &L::Style, &L::SetStyle).defaults(lbStandard);
    b.event("OnData", &L::OnData, &L::OnData);
    b.event("OnDrawItem", &L::OnDrawItem, &L::OnDrawItem);
    b.event("OnMeasureItem", &L::OnMeasureItem, &L::OnMeasureItem);
}

// ---- TButton ----

TButton::TButton(TComponent* owner) : TWinControl(owner) {
    ControlStyle = {csSetCaption, csDoubleClicks, csClickEvents, csCaptureMouse};
    UpdateBoundsFields(left_, top_, 75, 25);
    SetTabStop(true);
}

void TButton::Click() {
    if (TCustomForm* form = GetParentForm(this)) form->ModalResult = ModalResult;
    inherited::Click();
}

void TButton::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case CM_DIALOGKEY:
        if (((m.WParam == VK_RETURN && Default) || (m.WParam == VK_ESCAPE && Cancel)) && enabled_ &&
            visible_) {
            Click();
            m.Result = 1;
            return;
        }
        inherited::Dispatch(m);
        return;
    case WM_KEYDOWN:
        if (m.WParam == VK_SPACE) Click();
        inherited::Dispatch(m);
        return;
    case WM_GETDLGCODE:
        m.Result = Default ? 0x10 /* DLGC_DEFPUSHBUTTON */ : 0x20 /* DLGC_UNDEFPUSHBUTTON */;
        return;
    default:
        inherited::Dispatch(m);
    }
}

void TButton::PaintWindow(HDC dc) {
    TCanvas c;
    c.SetHandle(dc);
    c.Brush()->SetColor(clBtnFace);
    c.FillRect(ClientRect());
    frame3d(&c, ClientRect(), clBtnHighlight, clBtnShadow, 1);
    c.SetFont(font_);
    c.Brush()->SetStyle(bsClear);
    TRect r = ClientRect();
    c.DrawText(text_, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void TButton::DeclareProperties(TPropertyBuilder<TButton>& b) {
    using B = TButton;
    PublishControlProperties(b,
                             {"Anchors",    "Caption",    "Constraints",    "DragMode",       "Enabled",
                              "Font",       "ParentFont", "ParentShowHint", "PopupMenu",      "ShowHint",
                              "TabOrder",   "Visible",    "OnClick",        "OnContextPopup", "OnDragDrop",
                              "OnDragOver", "OnEndDrag",  "OnEnter",        "OnExit",         "OnKeyDown",
                              "OnKeyPress", "OnKeyUp",    "OnMouseDown",    "OnMouseMove",    "OnMouseUp"});
    PublishControlProperty(b, "TabStop").defaults(true);
    b.property("Cancel", &B::Cancel, &B::Cancel).defaults(false);
    b.property("Default", &B::Default, &B::Default).defaults(false);
    b.property("ModalResult", &B::ModalResult, &B::ModalResult).defaults(0);
}

// ---- TLabel ----

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
    ControlStyle << csOpaque << csReplicatable;
    UpdateBoundsFields(left_, top_, 65, 17);
    auto_size_ = true;
}

void TLabel::SetAlignment(TAlignment a) {
    if (a == alignment_) return;
    alignment_ = a;
    Invalidate();
}

void TLabel::SetLayout(TTextLayout l) {
    if (l == layout_) return;
    layout_ = l;
    Invalidate();
}

void TLabel::SetWordWrap(bool v) {
    if (v == word_wrap_) return;
    word_wrap_ = v;
    AdjustSize();
    Invalidate();
}

void TLabel::SetTransparent(bool v) {
    if (v == transparent_) return;
    transparent_ = v;
    if (v)
        ControlStyle >> csOpaque;
    else
        ControlStyle << csOpaque;
    Invalidate();
}

void TLabel::SetShowAccelChar(bool v) {
    if (v == show_accel_char_) return;
    show_accel_char_ = v;
    AdjustSize();
    Invalidate();
}

uint32_t TLabel::TextFlags() const {
    uint32_t flags = DT_EXPANDTABS | alignment_flags(alignment_);
    if (word_wrap_) flags |= DT_WORDBREAK;
    if (!show_accel_char_) flags |= DT_NOPREFIX;
    return flags;
}

void TLabel::AdjustSize() {
    if (!auto_size_ || state_.Contains(csLoading)) return;
    TRect r = Rect(0, 0, word_wrap_ ? width_ : 0, 0);
    const std::string text = text_.empty() || (show_accel_char_ && text_ == "&") ? text_ + " " : text_;
    LayoutText(font_->Spec(), text, r, TextFlags() | DT_CALCRECT);
    int32_t x = left_;
    if (alignment_ == taRightJustify)
        x = left_ + width_ - r.Width();
    else if (alignment_ == taCenter)
        x = left_ + (width_ - r.Width()) / 2;
    SetBounds(x, top_, r.Width(), r.Height());
}

void TLabel::Loaded() {
    inherited::Loaded();
    AdjustSize();
}

void TLabel::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case CM_TEXTCHANGED:
        Invalidate();
        AdjustSize();
        return;
    case CM_FONTCHANGED:
        inherited::Dispatch(m);
        AdjustSize();
        return;
    case CM_DIALOGCHAR:
        if (FocusControl && enabled_ && show_accel_char_ && FocusControl->CanFocus()) {
            FocusControl->SetFocus();
            m.Result = 1;
        }
        return;
    default:
        inherited::Dispatch(m);
    }
}

void TLabel::Notification(TComponent* component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation == opRemove && component == FocusControl) FocusControl = nullptr;
}

void TLabel::Paint() {
    TCanvas* c = Canvas();
    if (!transparent_) {
        c->Brush()->SetColor(color_);
        c->Brush()->SetStyle(bsSolid);
        c->FillRect(ClientRect());
    }
    c->Brush()->SetStyle(bsClear);
    c->SetFont(font_);
    if (!enabled_) c->Font()->SetColor(clGrayText);
    TRect r = ClientRect();
    const uint32_t flags = TextFlags();
    if (layout_ != tlTop) {
        TRect calc = r;
        LayoutText(font_->Spec(), text_, calc, flags | DT_CALCRECT);
        const int32_t offset =
            layout_ == tlBottom ? r.Height() - calc.Height() : (r.Height() - calc.Height()) / 2;
        r.Top += offset;
    }
    c->DrawText(text_, r, flags);
}

void TLabel::DeclareProperties(TPropertyBuilder<TLabel>& b) {
    using L = TLabel;
    b.property("Alignment", &L::Alignment, &L::SetAlignment).defaults(taLeftJustify);
    PublishControlProperties(b, {"Align",       "Anchors",    "Caption",     "Constraints", "DragMode",
                                 "Enabled",     "Font",       "ParentColor", "ParentFont",  "ParentShowHint",
                                 "PopupMenu",   "ShowHint",   "Visible",     "OnClick",     "OnContextPopup",
                                 "OnDblClick",  "OnDragDrop", "OnDragOver",  "OnEndDrag",   "OnMouseDown",
                                 "OnMouseMove", "OnMouseUp"});
    PublishControlProperty(b, "AutoSize").defaults(true);
    PublishControlProperty(b, "Color");
    b.property("FocusControl", &L::FocusControl, &L::FocusControl);
    b.property("Layout", &L::Layout, &L::SetLayout).defaults(tlTop);
    b.property("ShowAccelChar", &L::ShowAccelChar, &L::SetShowAccelChar).defaults(true);
    b.property("Transparent", &L::Transparent, &L::SetTransparent).defaults(false);
    b.property("WordWrap", &L::WordWrap, &L::SetWordWrap).defaults(false);
}

// ---- TPanel ----

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {
    ControlStyle = {csAcceptsControls, csCaptureMouse, csClickEvents, csSetCaption,
                    csOpaque,          csDoubleClicks, csReplicatable};
    UpdateBoundsFields(left_, top_, 185, 41);
    color_ = clBtnFace;
    Brush()->SetColor(color_);
    parent_color_ = false;
}

void TPanel::SetAlignment(TAlignment a) {
    if (a == alignment_) return;
    alignment_ = a;
    Invalidate();
}

void TPanel::SetBevelInner(TBevelCut b) {
    if (b == bevel_inner_) return;
    bevel_inner_ = b;
    Realign();
    Invalidate();
}

void TPanel::SetBevelOuter(TBevelCut b) {
    if (b == bevel_outer_) return;
    bevel_outer_ = b;
    Realign();
    Invalidate();
}

void TPanel::SetBevelWidth(int32_t w) {
    if (w == bevel_width_) return;
    bevel_width_ = w;
    Realign();
    Invalidate();
}

void TPanel::SetBorderWidth(int32_t w) {
    if (w == border_width_) return;
    border_width_ = w;
    Realign();
    Invalidate();
}

void TPanel::SetBorderStyle(TBorderStyle b) {
    if (b == border_style_) return;
    border_style_ = b;
    RecreateWnd();
}

void TPanel::AdjustClientRect(TRect& rect) const {
    int32_t inset = border_width_;
    if (bevel_outer_ != bvNone) inset += bevel_width_;
    if (bevel_inner_ != bvNone) inset += bevel_width_;
    rect = InflateRect(rect, -inset, -inset);
}

void TPanel::AlignControls(TControl* control, TRect& rect) {
    AdjustClientRect(rect);
    inherited::AlignControls(control, rect);
}

void TPanel::Dispatch(TMessage& m) {
    if (m.Msg == CM_TEXTCHANGED) {
        Invalidate();
        return;
    }
    inherited::Dispatch(m);
}

void TPanel::Paint() {
    TCanvas* c = Canvas();
    TRect r = ClientRect();
    auto bevel = [&](TBevelCut cut) {
        if (cut == bvNone) return;
        const bool raised = cut == bvRaised;
        r = frame3d(c, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight,
                    bevel_width_);
    };
    bevel(bevel_outer_);
    r = frame3d(c, r, color_, color_, border_width_);
    bevel(bevel_inner_);
    c->Brush()->SetColor(color_);
    c->Brush()->SetStyle(bsSolid);
    c->FillRect(r);
    c->Brush()->SetStyle(bsClear);
    c->SetFont(font_);
    c->DrawText(text_, r, DT_EXPANDTABS | DT_SINGLELINE | DT_VCENTER | alignment_flags(alignment_));
}

void TPanel::DeclareProperties(TPropertyBuilder<TPanel>& b) {
    using P = TPanel;
    PublishControlProperties(
        b, {"Align",          "Anchors",   "AutoSize",       "Caption",     "Constraints", "Ctl3D",
            "DragMode",       "Enabled",   "Font",           "ParentColor", "ParentCtl3D", "ParentFont",
            "ParentShowHint", "PopupMenu", "ShowHint",       "TabOrder",    "TabStop",     "Visible",
            "OnCanResize",    "OnClick",   "OnContextPopup", "OnDblClick",  "OnDragDrop",  "OnDragOver",
            "OnEndDrag",      "OnEnter",   "OnExit",         "OnMouseDown", "OnMouseMove", "OnMouseUp",
            "OnResize"});
    PublishControlProperty(b, "Color").defaults(clBtnFace);
    b.property("Alignment", &P::Alignment, &P::SetAlignment).defaults(taCenter);
    b.property("BevelInner", &P::BevelInner, &P::SetBevelInner).defaults(bvNone);
    b.property("BevelOuter", &P::BevelOuter, &P::SetBevelOuter).defaults(bvRaised);
    b.property("BevelWidth", &P::BevelWidth, &P::SetBevelWidth).defaults(1);
    b.property("BorderStyle", &P::BorderStyle, &P::SetBorderStyle).defaults(bsNone);
    b.property("BorderWidth", &P::BorderWidth, &P::SetBorderWidth).defaults(0);
    b.property("FullRepaint", &P::FullRepaint, &P::FullRepaint).defaults(true);
}

// ---- TSpeedButton ----

TSpeedButton::TSpeedButton(TComponent* owner) : TGraphicControl(owner), glyph_(Create<TBitmap>()) {
    ControlStyle = {csCaptureMouse, csDoubleClicks};
    UpdateBoundsFields(left_, top_, 23, 22);
    glyph_->SetTransparent(true);
    glyph_->OnChange = [this](TObject*) { Invalidate(); };
}

TSpeedButton::~TSpeedButton() {
    glyph_->Free();
}

void TSpeedButton::SetGlyph(TBitmap* glyph) {
    glyph_->Assign(glyph);
    glyph_->SetTransparent(true);
    if (glyph && !glyph_->Empty() && glyph_->Height() > 0 && glyph_->Width() % glyph_->Height() == 0) {
        const int32_t n = glyph_->Width() / glyph_->Height();
        if (n >= 1 && n <= 4) num_glyphs_ = n;
    }
    Invalidate();
}

void TSpeedButton::SetNumGlyphs(int32_t n) {
    num_glyphs_ = std::clamp(n, 1, 4);
    Invalidate();
}

void TSpeedButton::SetDown(bool value) {
    if (group_index_ == 0) value = false;
    if (value == down_) return;
    if (down_ && !AllowAllUp) return;
    down_ = value;
    state_ = value ? bsExclusive : bsUp;
    Invalidate();
    if (value && parent_) {
        TMessage m{CM_BUTTONPRESSED, static_cast<WPARAM>(group_index_), reinterpret_cast<LPARAM>(this), 0};
        parent_->Broadcast(m);
    }
}

void TSpeedButton::SetFlat(bool v) {
    if (v == flat_) return;
    flat_ = v;
    Invalidate();
}

void TSpeedButton::SetLayout(TButtonLayout v) {
    if (v == layout_) return;
    layout_ = v;
    Invalidate();
}

void TSpeedButton::Click() {
    inherited::Click();
}

void TSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    inherited::MouseDown(button, shift, x, y);
    if (button == mbLeft && enabled_) {
        if (!down_) {
            state_ = bsDown;
            Invalidate();
        }
        dragging_ = true;
    }
}

void TSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    inherited::MouseUp(button, shift, x, y);
    if (!dragging_) return;
    dragging_ = false;
    const bool do_click = PtInRect(ClientRect(), Point(x, y));
    if (group_index_ == 0) {
        state_ = bsUp;
        mouse_in_control_ = false;
        Invalidate();
    } else if (do_click) {
        SetDown(!down_);
    } else if (down_) {
        state_ = bsExclusive;
        Invalidate();
    }
    if (do_click) Click();
}

void TSpeedButton::Dispatch(TMessage& m) {
    switch (m.Msg) {
    case CM_BUTTONPRESSED: {
        auto* sender = reinterpret_cast<TSpeedButton*>(m.LParam);
        if (sender != this && static_cast<int32_t>(m.WParam) == group_index_ && group_index_ != 0) {
            if (sender && sender->down_ && down_) {
                down_ = false;
                state_ = bsUp;
                Invalidate();
            }
            AllowAllUp = sender ? sender->AllowAllUp : AllowAllUp;
        }
        return;
    }
    case CM_MOUSEENTER:
        mouse_in_control_ = true;
        if (flat_ && enabled_) Invalidate();
        return;
    case CM_MOUSELEAVE:
        mouse_in_control_ = false;
        if (flat_ && enabled_) Invalidate();
        return;
    case CM_ENABLEDCHANGED:
        state_ = enabled_ ? (down_ ? bsExclusive : bsUp) : bsDisabled;
        inherited::Dispatch(m);
        return;
    case CM_TEXTCHANGED:
        Invalidate();
        return;
    default:
        inherited::Dispatch(m);
    }
}

void TSpeedButton::Paint() {
    TCanvas* c = Canvas();
    TRect r = ClientRect();
    const bool pressed = state_ == bsDown || state_ == bsExclusive;
    if (!flat_ || mouse_in_control_ || pressed)
        r = frame3d(c, r, pressed ? clBtnShadow : clBtnHighlight, pressed ? clBtnHighlight : clBtnShadow, 1);
    if (!flat_ || !Transparent) {
        c->Brush()->SetColor(clBtnFace);
        c->Brush()->SetStyle(bsSolid);
        c->FillRect(r);
    }
    int32_t text_left = r.Left;
    if (!glyph_->Empty()) {
        const int32_t gw = glyph_->Width() / num_glyphs_, gh = glyph_->Height();
        int idx = 0;
        if (state_ == bsDisabled && num_glyphs_ > 1) idx = 1;
        if (state_ == bsDown && num_glyphs_ > 2) idx = 2;
        if (state_ == bsExclusive && num_glyphs_ > 3) idx = 3;
        const int32_t x = text_.empty() ? r.Left + (r.Width() - gw) / 2 : r.Left + (Margin >= 0 ? Margin : 2);
        const int32_t y = r.Top + (r.Height() - gh) / 2;
        std::unique_ptr<TDeviceContext> mask = glyph_->CreateMaskDC();
        TransparentStretchBlt(c->Handle(), x, y, gw, gh, glyph_->Canvas()->Handle(), idx * gw, 0, gw, gh,
                              mask.get(), idx * gw, 0);
        text_left = x + gw + Spacing;
    }
    if (!text_.empty()) {
        c->Brush()->SetStyle(bsClear);
        c->SetFont(font_);
        if (!enabled_) c->Font()->SetColor(clGrayText);
        TRect tr = Rect(text_left, r.Top, r.Right, r.Bottom);
        c->DrawText(text_, tr, DT_SINGLELINE | DT_VCENTER | (glyph_->Empty() ? DT_CENTER : DT_LEFT));
    }
}

void TSpeedButton::DeclareProperties(TPropertyBuilder<TSpeedButton>& b) {
    using S = TSpeedButton;
    b.property("AllowAllUp", &S::AllowAllUp, &S::AllowAllUp).defaults(false);
    PublishControlProperties(b, {"Anchors", "Caption", "Constraints", "Enabled", "Font", "ParentFont",
                                 "ParentShowHint", "PopupMenu", "ShowHint", "Visible", "OnClick",
                                 "OnDblClick", "OnMouseDown", "OnMouseMove", "OnMouseUp"});
    b.property("GroupIndex", &S::GroupIndex, &S::SetGroupIndex).defaults(0);
    b.property("Down", &S::Down, &S::SetDown).defaults(false);
    b.property("Flat", &S::Flat, &S::SetFlat).defaults(false);
    b.property("Glyph", &S::Glyph, &S::SetGlyph);
    b.property("Layout", &S::Layout, &S::SetLayout).defaults(blGlyphLeft);
    b.property("Margin", &S::Margin, &S::Margin).defaults(-1);
    b.property("NumGlyphs", &S::NumGlyphs, &S::SetNumGlyphs).defaults(1);
    b.property("Spacing", &S::Spacing, &S::Spacing).defaults(4);
    b.property("Transparent", &S::Transparent, &S::Transparent).defaults(true);
}

} // namespace vcl
