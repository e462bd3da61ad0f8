// The settings objects of the grid's visual elements: font and background
// of each element, plus a few options per element (title, dimension filter,
// facts heading, facts list, header and footer). They are persistent
// sub-objects of the grid and report each change to it: 0x100 when the
// element's size or presence may change, 0x200 when only its look changes.
//
// Element indices (TQuorvelGrid::get_element): 0 dimension values, 1 active
// dimension titles, 2 inactive titles, 3 dragged titles, 4 dimension
// filter, 5 facts heading, 6 facts list, 7 title, 8 header, 9 footer. The
// index selects the defaults; a font or background at its index's default
// is not streamed.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "components/foundation/weak_ref.h"
#include "components/views/quorvel_style.h"
#include "platform/classes/graphics.h"
#include "platform/app/messages.h"
#include "platform/classes/strings.h"
#include "platform/core/object.h"
#include "platform/ui/geometry.h"

namespace vcl {
class TCanvas;
}

namespace Quorvelcube {

class TQuorvelGrid;

inline constexpr uint32_t gcRelayout = 0x100;
inline constexpr uint32_t gcRepaint = 0x200;

class TGridElementStyle : public TWRefPersistent {
    VCL_CLASS(TGridElementStyle, TWRefPersistent)
public:
    // owner may be null: a free-standing copy reports its changes to nobody.
    TGridElementStyle(TQuorvelGrid* owner = nullptr, uint8_t index = 0);
    ~TGridElementStyle() override;
    // Runs init, so every object starts at its index's defaults.
    void AfterConstruction() override;

    // Nothing for itself; otherwise assign inside one update bracket, so the
    // grid hears of the whole copy once.
    void Assign(vcl::TPersistent* source) override;
    vcl::TPersistent* GetOwner() const override;

    // Flags gathered while an update bracket is open, else reported to the
    // grid's element_changed at once (no flags: flush what is pending).
    virtual void changed(uint32_t flags);
    // From another element style: background and font.
    virtual void assign(vcl::TPersistent* source);
    // Back to the index's defaults.
    virtual void init();
    virtual vcl::TColor get_bk_color() const { return bk_color_; }
    // 0x200 when it changes.
    virtual void set_bk_color(vcl::TColor color);
    virtual bool bk_color_stored() const { return bk_color_ != GetDefaultBkColor(); }
    // |Font.Height| + 8.
    virtual int32_t get_height() const;

    // EOLAPValueError 21 for null.
    void GetDefaultFont(vcl::TFont* font) const;
    vcl::TColor GetDefaultBkColor() const;
    // Name, size, style, character set, colour and pitch equal to the
    // index's default font.
    bool is_equal() const;

    TQuorvelFont* get_font() const noexcept { return font_.get(); }
    void set_font(vcl::TFont* font) { font_->Assign(font); }
    uint8_t index() const noexcept { return index_; }
    TQuorvelGrid* grid() const noexcept { return owner_; }

    void BeginUpdate() noexcept { ++update_count_; }
    // At zero, flushes the pending flags.
    void EndUpdate();

    static void DeclareProperties(vcl::TPropertyBuilder<TGridElementStyle>& b);

protected:
    void font_changed(vcl::TObject* sender);

private:
    TQuorvelGrid* owner_;
    uint8_t index_;
    vcl::TOwned<TQuorvelFont> font_;
    vcl::TColor bk_color_ = vcl::clWindow;
    uint32_t pending_ = 0;
    int32_t update_count_ = 0;
};

class TTitleSettings : public TGridElementStyle {
    VCL_CLASS(TTitleSettings, TGridElementStyle)
public:
    explicit TTitleSettings(TQuorvelGrid* owner = nullptr) : TGridElementStyle(owner, 7) {}
    void assign(vcl::TPersistent* source) override;
    void init() override;

    bool Visible() const noexcept { return visible_; }
    void set_visible(bool value);
    vcl::TAlignment Alignment() const noexcept { return alignment_; }
    void set_alignment(vcl::TAlignment value);
    // The caption of the grid's view (made when missing); "" without a grid.
    std::string get_text() const;
    void set_text(const std::string& text);

    static void DeclareProperties(vcl::TPropertyBuilder<TTitleSettings>& b);

private:
    bool visible_ = true;
    vcl::TAlignment alignment_ = vcl::taLeftJustify;
};

class TDimFilterSettings : public TGridElementStyle {
    VCL_CLASS(TDimFilterSettings, TGridElementStyle)
public:
    explicit TDimFilterSettings(TQuorvelGrid* owner = nullptr) : TGridElementStyle(owner, 4) {}
    void assign(vcl::TPersistent* source) override;
    void init() override;

    bool AllowFilter() const noexcept { return allow_filter_; }
    void set_allow_filter(bool value);
    bool ShowHiddenValues() const noexcept { return show_hidden_values_; }
    void set_show_hidden_values(bool value) noexcept { show_hidden_values_ = value; }

    static void DeclareProperties(vcl::TPropertyBuilder<TDimFilterSettings>& b);

private:
    bool allow_filter_ = true;
    bool show_hidden_values_ = false;
};

class TFactsHeadingSettings : public TGridElementStyle {
    VCL_CLASS(TFactsHeadingSettings, TGridElementStyle)
public:
    explicit TFactsHeadingSettings(TQuorvelGrid* owner = nullptr) : TGridElementStyle(owner, 5) {}
    void assign(vcl::TPersistent* source) override;
    void init() override;

    bool AlwaysVisible() const noexcept { return always_visible_; }
    void set_always_visible(bool value);

    static void DeclareProperties(vcl::TPropertyBuilder<TFactsHeadingSettings>& b);

private:
    bool always_visible_ = false;
};

class TFactsListSettings : public TGridElementStyle {
    VCL_CLASS(TFactsListSettings, TGridElementStyle)
public:
    explicit TFactsListSettings(TQuorvelGrid* owner = nullptr) : TGridElementStyle(owner, 6) {}
    void assign(vcl::TPersistent* source) override;
    // The caption from the catalogue in the current message language.
    void init() override;

    bool AllowFilter() const noexcept { return allow_filter_; }
    void set_allow_filter(bool value);
    bool ListInactiveFacts() const noexcept { return list_inactive_facts_; }
    void set_list_inactive_facts(bool value);
    const std::string& Caption() const noexcept { return caption_; }
    void set_caption(const std::string& value);
    // Differs from the current language's "Facts".
    bool caption_stored() const;
    bool ShowBitmap() const noexcept { return show_bitmap_; }
    void set_show_bitmap(bool value);

    static void DeclareProperties(vcl::TPropertyBuilder<TFactsListSettings>& b);

private:
    bool allow_filter_ = true;
    bool list_inactive_facts_ = false;
    bool show_bitmap_ = true;
    std::string caption_;
};

// A band of text below the grid (the header derives from it). While
// ParentColor is set its background is the title's.
class TFooterSettings : public TGridElementStyle {
    VCL_CLASS(TFooterSettings, TGridElementStyle)
public:
    explicit TFooterSettings(TQuorvelGrid* owner = nullptr, uint8_t index = 9);
    ~TFooterSettings() override;

    // Forgets the measured height first.
    void changed(uint32_t flags) override;
    void assign(vcl::TPersistent* source) override;
    void init() override;
    vcl::TColor get_bk_color() const override;
    // Nothing when the colour is the one shown; otherwise ParentColor goes
    // off and a differing own colour is stored (0x200).
    void set_bk_color(vcl::TColor color) override;
    bool bk_color_stored() const override;

    // Height when 0 or more; without the grid's rich-edit window Height
    // (-1, unknown); else the height of the text as the control lays it out,
    // plus 5, kept until the next change (0 for no lines), at most 32767.
    // Rich text ("{\rtf...") keeps its own formatting, plain text takes the
    // band's font.
    int32_t GetHeight(vcl::HWND window);
    // Renders the text into `rect` of the canvas through the rich-edit
    // window, on the band's effective background. Nothing without a window
    // or without lines.
    void Draw(vcl::HWND window, vcl::TCanvas* canvas, const vcl::TRect& rect);

    int32_t Height() const noexcept { return height_; }
    void set_height(int32_t value);
    bool Visible() const noexcept { return visible_; }
    void set_visible(bool value);
    bool ParentColor() const noexcept { return parent_color_; }
    void set_parent_color(bool value);
    vcl::TStrings* Text() const noexcept { return text_.get(); }
    void set_text(vcl::TStrings* value) { text_->Assign(value); }
    bool UseOnExport() const noexcept { return use_on_export_; }
    void set_use_on_export(bool value) noexcept { use_on_export_ = value; }
    int32_t measured_height() const noexcept { return measured_height_; }

    static void DeclareProperties(vcl::TPropertyBuilder<TFooterSettings>& b);

private:
    // Streams the text into the control; plain text gets the band's font.
    // True for rich text.
    bool load(vcl::HWND window);

    int32_t height_ = -1;
    int32_t measured_height_ = -1;
    bool visible_ = false;
    bool parent_color_ = true;
    bool use_on_export_ = true;
    vcl::TOwned<vcl::TStringList> text_;
};

class THeaderSettings : public TFooterSettings {
    VCL_CLASS(THeaderSettings, TFooterSettings)
public:
    explicit THeaderSettings(TQuorvelGrid* owner = nullptr) : TFooterSettings(owner, 8) {}
    void assign(vcl::TPersistent* source) override;
    void init() override;

    bool AboveTitle() const noexcept { return above_title_; }
    void set_above_title(bool value);

    static void DeclareProperties(vcl::TPropertyBuilder<THeaderSettings>& b);

private:
    bool above_title_ = false;
};

} // namespace Quorvelcube
