/*
 * Keeps menus as trees of items, each holding raw pointers to its sub-items and one back to its
 * parent. A menu owns a hidden root item, and its own calls pass through that root. Insert and
 * Remove keep both directions of the link in step, and freeing an item frees what is still below
 * it. A shortcut travels from the menu down the tree to the first match, whose click handler then
 * runs.
 */
#include "platform/ui/menus.h"

#include <algorithm>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"

namespace vcl {

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
    if (parent_) parent_->Remove(this);
    while (!items_.empty()) {
        TMenuItem* item = items_.back();
        items_.pop_back();
        // The link is cut before Free, or the child's destructor would call Remove on this
        // half-destroyed item.
        item->parent_ = nullptr;
        item->Free();
    }
}

TMenuItem* TMenuItem::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(vorn::format_to_string(msg::SListIndexError, index));
    return items_[static_cast<size_t>(index)];
}

void TMenuItem::Add(TMenuItem* item) {
    Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item) {
    if (!item) return;
    // An item has one parent at a time, so moving it means calling Remove first. An index equal to
    // Count appends.
    if (item->parent_) throw EInvalidOperation("Menu inserted twice");
    if (index < 0 || index > Count()) throw EListError(vorn::format_to_string(msg::SListIndexError, index));
    items_.insert(items_.begin() + index, item);
    item->parent_ = this;
}

void TMenuItem::Remove(TMenuItem* item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end()) return;
    items_.erase(it);
    item->parent_ = nullptr;
}

void TMenuItem::Delete(int index) {
    Remove(Items(index));
}

void TMenuItem::Clear() {
    while (!items_.empty()) {
        TMenuItem* item = items_.back();
        Remove(item);
        item->Free();
    }
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == item) return static_cast<int>(i);
    return -1;
}

// Searches depth first. A disabled item hides its whole subtree, while invisible items are still
// found. Zero is refused because it is the value of items without a shortcut.
TMenuItem* TMenuItem::FindShortCut(TShortCut shortCut) {
    if (!enabled_ || shortCut == 0) return nullptr;
    if (shortcut_ == shortCut) return this;
    for (TMenuItem* i : items_)
        if (TMenuItem* found = i->FindShortCut(shortCut)) return found;
    return nullptr;
}

void TMenuItem::Click() {
    if (enabled_ && OnClick) OnClick(this);
}

void TMenuItem::GetChildren(const TGetChildProc& proc, TComponent* root) {
    // Items with another owner are skipped, and so are their sub-items, since this does not
    // descend.
    for (TMenuItem* i : items_)
        if (i->Owner() == root) proc(i);
}

// The item leaves its old parent first, as Insert rejects one that still has a parent. If the new
// parent is neither an item nor a menu, it stays detached.
void TMenuItem::SetParentComponent(TComponent* parent) {
    if (parent_) parent_->Remove(this);
    if (auto* item = dynamic_cast<TMenuItem*>(parent))
        item->Add(this);
    else if (auto* menu = dynamic_cast<TMenu*>(parent))
        menu->Items()->Add(this);
}

TComponent* TMenuItem::GetParentComponent() const {
    // For top-level items the menu is reported instead of its hidden root, matching what
    // SetParentComponent accepts.
    if (parent_ && parent_->menu_) return parent_->menu_;
    return parent_;
}

// The defaults equal the initial values of the fields in the class, so change both together.
void TMenuItem::DeclareProperties(TPropertyBuilder<TMenuItem>& b) {
    b.property("Caption", &TMenuItem::Caption, &TMenuItem::SetCaption);
    b.property("Checked", &TMenuItem::Checked, &TMenuItem::SetChecked).defaults(false);
    b.property("Enabled", &TMenuItem::Enabled, &TMenuItem::SetEnabled).defaults(true);
    b.property("GroupIndex", &TMenuItem::GroupIndex, &TMenuItem::SetGroupIndex).defaults(0);
    b.property("Hint", &TMenuItem::Hint, &TMenuItem::SetHint);
    b.property("RadioItem", &TMenuItem::RadioItem, &TMenuItem::SetRadioItem).defaults(false);
    b.property("ShortCut", &TMenuItem::ShortCut, &TMenuItem::SetShortCut).defaults(0);
    b.property("Visible", &TMenuItem::Visible, &TMenuItem::SetVisible).defaults(true);
    b.event("OnClick", &TMenuItem::OnClick, &TMenuItem::OnClick);
}

// ---- TMenu ----

TMenu::TMenu(TComponent* owner) : TComponent(owner), items_(Create<TMenuItem>()) {
    items_->menu_ = this;
}

TMenu::~TMenu() {
    items_->Free();
}

bool TMenu::IsShortCut(TShortCut shortCut) {
    TMenuItem* item = items_->FindShortCut(shortCut);
    // The root stands for the menu itself and does not count as a match.
    if (!item || item == items_) return false;
    item->Click();
    return true;
}

void TMenu::GetChildren(const TGetChildProc& proc, TComponent* root) {
    items_->GetChildren(proc, root);
}

void TPopupMenu::Popup(int x, int y) {
    // Position and count are set first, so the handler can already read them.
    PopupPoint = {x, y};
    ++PopupCount;
    if (OnPopup) OnPopup(this);
}

void TPopupMenu::DeclareProperties(TPropertyBuilder<TPopupMenu>& b) {
    b.property("AutoPopup", &TPopupMenu::AutoPopup, &TPopupMenu::AutoPopup).defaults(true);
    b.event("OnPopup", &TPopupMenu::OnPopup, &TPopupMenu::OnPopup);
}

// The key fills the low byte and the shift flags the top three bits: Ctrl with VK_F5 (0x74) gives
// 0x4074. A key above 0xFF gives 0, meaning no shortcut.
TShortCut MakeShortCut(uint16_t key, bool shift, bool ctrl, bool alt) {
    if (key & 0xFF00) return 0;
    TShortCut s = key;
    if (shift) s |= scShift;
    if (ctrl) s |= scCtrl;
    if (alt) s |= scAlt;
    return s;
}

void ShortCutToKey(TShortCut shortCut, uint16_t& key, bool& shift, bool& ctrl, bool& alt) {
    key = shortCut & 0xFF;
    shift = (shortCut & scShift) != 0;
    ctrl = (shortCut & scCtrl) != 0;
    alt = (shortCut & scAlt) != 0;
}

} // namespace vcl
