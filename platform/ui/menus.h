// Menus, headless: items with captions, shortcuts and click handlers, main
// and popup menus. A popup "shows" by running OnPopup and remembering where;
// nothing waits for a choice (tests click items themselves).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/component.h"
#include "platform/core/event.h"
#include "platform/ui/geometry.h"

namespace vcl {

using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0;

class TMenu;

class TMenuItem : public TComponent {
    VCL_CLASS(TMenuItem, TComponent)
public:
    explicit TMenuItem(TComponent* owner = nullptr);
    ~TMenuItem() override;

    int Count() const noexcept { return static_cast<int>(items_.size()); }
    // EListError outside 0..Count-1.
    TMenuItem* Items(int index) const;
    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    // Takes the item out (not freed).
    void Remove(TMenuItem* item);
    void Delete(int index);
    // Frees every sub-item.
    void Clear();
    int IndexOf(const TMenuItem* item) const;
    TMenuItem* Parent() const noexcept { return parent_; }
    // The item (this or below) with that shortcut, enabled along the way.
    TMenuItem* FindShortCut(TShortCut shortCut);

    const std::string& Caption() const noexcept { return caption_; }
    void SetCaption(const std::string& c) { caption_ = c; }
    TShortCut ShortCut() const noexcept { return shortcut_; }
    void SetShortCut(TShortCut s) noexcept { shortcut_ = s; }
    bool Checked() const noexcept { return checked_; }
    void SetChecked(bool v) noexcept { checked_ = v; }
    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool v) noexcept { enabled_ = v; }
    bool Visible() const noexcept { return visible_; }
    void SetVisible(bool v) noexcept { visible_ = v; }
    bool RadioItem() const noexcept { return radio_item_; }
    void SetRadioItem(bool v) noexcept { radio_item_ = v; }
    uint8_t GroupIndex() const noexcept { return group_index_; }
    void SetGroupIndex(uint8_t v) noexcept { group_index_ = v; }
    const std::string& Hint() const noexcept { return hint_; }
    void SetHint(const std::string& h) { hint_ = h; }

    // Runs OnClick when enabled.
    virtual void Click();
    TNotifyEvent OnClick;

    void GetChildren(const TGetChildProc& proc, TComponent* root) override;
    void SetParentComponent(TComponent* parent) override;
    TComponent* GetParentComponent() const override;
    bool HasParent() const override { return true; }

    static void DeclareProperties(TPropertyBuilder<TMenuItem>& b);

private:
    TMenuItem* parent_ = nullptr;
    TMenu* menu_ = nullptr;
    friend class TMenu;
    std::vector<TMenuItem*> items_;
    std::string caption_;
    std::string hint_;
    TShortCut shortcut_ = 0;
    bool checked_ = false;
    bool enabled_ = true;
    bool visible_ = true;
    bool radio_item_ = false;
    uint8_t group_index_ = 0;
};

class TMenu : public TComponent {
    VCL_CLASS(TMenu, TComponent)
public:
    explicit TMenu(TComponent* owner = nullptr);
    ~TMenu() override;
    TMenuItem* Items() const noexcept { return items_; }
    // Clicks the enabled item with that shortcut; true when one was found.
    bool IsShortCut(TShortCut shortCut);
    void GetChildren(const TGetChildProc& proc, TComponent* root) override;

private:
    TMenuItem* items_;
};

class TMainMenu : public TMenu {
    VCL_CLASS(TMainMenu, TMenu)
public:
    using TMenu::TMenu;
};

class TPopupMenu : public TMenu {
    VCL_CLASS(TPopupMenu, TMenu)
public:
    using TMenu::TMenu;
    // Runs OnPopup and records the position (screen coordinates).
    virtual void Popup(int x, int y);
    TComponent* PopupComponent = nullptr;
    bool AutoPopup = true;
    TPoint PopupPoint{-1, -1};
    int PopupCount = 0;
    TNotifyEvent OnPopup;

    static void DeclareProperties(TPropertyBuilder<TPopupMenu>& b);
};

// A key with shift keys as a shortcut value (ShortCut with a shift state is
// in controls.h), and back.
TShortCut MakeShortCut(uint16_t key, bool shift, bool ctrl, bool alt);
void ShortCutToKey(TShortCut shortCut, uint16_t& key, bool& shift, bool& ctrl, bool& alt);

} // namespace vcl
