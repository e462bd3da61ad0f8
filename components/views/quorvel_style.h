// Cell styles: how a cell of a view is shown. A style has nine styled
// properties (six of them belong to the font: colour, family, style, size,
// pitch, character set; then the number format, the background colour and
// the horizontal alignment), each enabled or not on its own; a stylesheet
// composes the style of a cell property by property from the enabled
// properties of the styles its rules name.
//
// Setting a value enables its property: a format, background colour or
// alignment even when the value does not change, a font property only when
// it does. Nothing is enabled while the style is being loaded (its
// collection is silenced or the component owning it loads), except by the
// stored set of enabled properties itself.
//
// A style named like a built-in style (quorvel_builtin_styles.h) is its
// replica: it reads and writes the built-in style's values and enabled set,
// so every holder using that name shares one set of values. A pure replica
// stores only its name. A style announces its changes (flags 0x100) on its
// chain, also those of the built-in style it replicates.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "components/cube/cube_fields.h"
#include "components/foundation/notify_chain.h"
#include "components/foundation/quorvel_font.h"
#include "components/foundation/quorvel_struct.h"
#include "components/foundation/weak_ref.h"
#include "platform/classes/graphics.h"
#include "platform/ui/graphic_objects.h"

namespace Quorvelcube {

enum TStyledProperty : uint8_t {
    spropFontColor,
    spropFontFamily,
    spropFontStyle,
    spropFontSize,
    spropFontPitch,
    spropFontCharset,
    spropFormat,
    spropBkColor,
    spropAlignment
};
VCL_ENUM(TStyledProperty, spropFontColor, spropFontFamily, spropFontStyle, spropFontSize, spropFontPitch,
         spropFontCharset, spropFormat, spropBkColor, spropAlignment)
using TStyledProperties = vcl::Set<TStyledProperty, uint16_t>;
VCL_SET_NAME(TStyledProperties, "TStyledProperties")

// Font property i is styled property i.
enum TStyledFontProperty : uint8_t { spropFColor, spropFFamily, spropFStyle, spropFSize, spropFPitch, spropFCharset };
VCL_ENUM(TStyledFontProperty, spropFColor, spropFFamily, spropFStyle, spropFSize, spropFPitch, spropFCharset)
using TStyledFontProperties = vcl::Set<TStyledFontProperty, uint8_t>;
VCL_SET_NAME(TStyledFontProperties, "TStyledFontProperties")

inline constexpr TStyledFontProperties AllStyledFontProperties = TStyledFontProperties::FromBits(0x3F);
inline constexpr TStyledProperties AllStyledProperties = TStyledProperties::FromBits(0x1FF);
inline constexpr TStyledProperties StyledFontProperties = TStyledProperties::FromBits(0x3F);

class TQuorvelStyle;
class TQuorvelStyleHolder;

// A font whose setters report which property they set: a setter that
// changes its value calls PropertyChanged and then PropertyAttempted with
// its property (colour 0, name 1, style 2, size and height 3, pitch 4,
// character set 5); a change from anywhere else (a whole-font assignment)
// reaches PropertyChanged with -1. Setting the current value reports
// nothing. Weakly referencable.
class TQuorvelFont : public Quorvelenums::TQuorvelCustomFont, public WRefPassive::TWeakRefHolder<TQuorvelFont> {
    VCL_CLASS(TQuorvelFont, Quorvelenums::TQuorvelCustomFont)
public:
    TQuorvelFont() = default;

    void Assign(vcl::TPersistent* source) override;
    void SetCharset(vcl::TFontCharset charset) override;
    virtual void PropertyChanged(int16_t /*prop*/) {}
    virtual void PropertyAttempted(int16_t /*prop*/) {}

    void set_color(vcl::TColor color);
    void set_name(const std::string& name);
    void set_style(vcl::TFontStyles style);
    void set_size(int32_t size);
    void set_height(int32_t height);
    void set_pitch(vcl::TFontPitch pitch);
    vcl::TColor get_color() const noexcept { return Color(); }

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelFont>& b);

protected:
    void Changed() override;

private:
    template <class F> void set_property(int16_t prop, F&& apply);

    int16_t setting_ = -1;
};

// The font of a style: its changes enable font properties of the style.
class TQuorvelFontStyle : public TQuorvelFont {
    VCL_CLASS(TQuorvelFontStyle, TQuorvelFont)
public:
    explicit TQuorvelFontStyle(TQuorvelStyle* style = nullptr) : style_(style) {}

    // From another font style: the font, then its enabled font properties,
    // inside one update of the style; from another font: the font alone.
    void Assign(vcl::TPersistent* source) override;
    // A change enables prop (-1: all six) unless it is enabled already,
    // which only notifies.
    void PropertyChanged(int16_t prop) override;
    // Enables prop unless the style is being loaded.
    void PropertyAttempted(int16_t prop) override;

    TStyledFontProperties get_enabled_props() const;
    // Replaces the six font bits of the style's enabled set.
    void set_enabled_props(TStyledFontProperties props);
    TQuorvelStyle* style() const noexcept { return style_; }

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelFontStyle>& b);

private:
    TQuorvelStyle* style_;
};

// One of the non-font styled properties of a style.
class TQuorvelPropStyle : public TWRefPersistent {
    VCL_CLASS(TQuorvelPropStyle, TWRefPersistent)
public:
    explicit TQuorvelPropStyle(TQuorvelStyle* style = nullptr) : style_(style) {}

    // From another property object: assign inside an update of the style;
    // anything else: the class library's conversion error.
    void Assign(vcl::TPersistent* source) override;
    // Enabled, and the value from an object of the same kind.
    virtual void assign(TQuorvelPropStyle* source);
    virtual TStyledProperty style_property() const = 0;
    vcl::TPersistent* GetOwner() const override;

    bool get_enabled() const;
    // Nothing while the style is being loaded.
    void set_enabled(bool value);
    TQuorvelStyle* style() const noexcept { return style_; }

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelPropStyle>& b);

protected:
    TQuorvelStyle* style_;
};

// A styled property with one value: setting it stores it (notifying once
// when it changed) and enables the property.
template <class T, TStyledProperty P> class TQuorvelPropValueStyle : public TQuorvelPropStyle {
public:
    TQuorvelPropValueStyle(TQuorvelStyle* style, T value) : TQuorvelPropStyle(style), value_(std::move(value)) {}

    TStyledProperty style_property() const override { return P; }
    void assign(TQuorvelPropStyle* source) override;
    const T& get_value() const noexcept { return value_; }
    void set_value(const T& value);

protected:
    T value_;
};

class TQuorvelFormatStyle : public TQuorvelPropValueStyle<std::string, spropFormat> {
    VCL_CLASS(TQuorvelFormatStyle, TQuorvelPropStyle)
public:
    explicit TQuorvelFormatStyle(TQuorvelStyle* style = nullptr) : TQuorvelPropValueStyle(style, std::string()) {}
    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelFormatStyle>& b);
};

class TQuorvelColorStyle : public TQuorvelPropValueStyle<vcl::TColor, spropBkColor> {
    VCL_CLASS(TQuorvelColorStyle, TQuorvelPropStyle)
public:
    static constexpr vcl::TColor DefaultValue = vcl::clWindow;
    explicit TQuorvelColorStyle(TQuorvelStyle* style = nullptr) : TQuorvelPropValueStyle(style, DefaultValue) {}
    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelColorStyle>& b);
};

class TQuorvelAlignmentStyle : public TQuorvelPropValueStyle<vcl::TAlignment, spropAlignment> {
    VCL_CLASS(TQuorvelAlignmentStyle, TQuorvelPropStyle)
public:
    static constexpr vcl::TAlignment DefaultValue = vcl::taRightJustify;
    explicit TQuorvelAlignmentStyle(TQuorvelStyle* style = nullptr) : TQuorvelPropValueStyle(style, DefaultValue) {}
    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelAlignmentStyle>& b);
};

class TQuorvelStyle : public TOLAPFieldItem {
    VCL_CLASS(TQuorvelStyle, TOLAPFieldItem)
public:
    // Joins the collection (may be null): nothing enabled, default values,
    // its own replica, Pure.
    explicit TQuorvelStyle(vcl::TCollection* collection);
    // Sends the destruction notice on its chain before it goes.
    ~TQuorvelStyle() override;

    // Not from a style: the conversion error. From a style of the same
    // replica: nothing. Otherwise, inside one update: the enabled set, then
    // alignment, background colour, font and format. Never the name.
    void assign(vcl::TPersistent* source) override;
    // Then EOLAPFieldError 1332 for a name with a dot.
    void validate_name(const std::string& name) override;
    // Attaches to the built-in style of the new name, else stops being a
    // replica (keeping the values it showed).
    void name_changed() override;
    // Nothing inside an update of the replica or while loading; otherwise
    // announces 0x100 on the chain.
    virtual void changed();
    // The replica's enabled set; a new one notifies (no loading test).
    virtual void set_enabled_properties(TStyledProperties props);
    TStyledProperties get_enabled_properties() const noexcept { return replica_->enabled_; }

    const std::string& get_title() const noexcept { return FFieldName; }
    void set_title(const std::string& title) { set_name(title); }
    bool Pure() const noexcept { return pure_; }
    void set_pure(bool value) noexcept { pure_ = value; }
    // Not a pure replica of another style.
    bool is_dirty() const noexcept { return replica_ == this || !pure_; }
    // A replica of another style, or itself a built-in style.
    bool IsBuiltin() const;
    TQuorvelStyle* replica() const noexcept { return replica_; }
    // Replicates the built-in style of the style's name (not while
    // loading); true when it did.
    bool FixupReplica();
    // Shows target from now on (itself: stops replicating, keeping the
    // values). A non-pure style first imposes its values on target.
    TQuorvelStyle* replicate(TQuorvelStyle* target);
    // Whether the style counts as being loaded (see the header).
    bool loading() const;

    TQuorvelAlignmentStyle* get_alignment() const noexcept { return replica_->alignment_.get(); }
    TQuorvelColorStyle* get_bkcolor() const noexcept { return replica_->bkcolor_.get(); }
    TQuorvelFontStyle* get_font() const noexcept { return replica_->font_.get(); }
    TQuorvelFormatStyle* get_format() const noexcept { return replica_->format_.get(); }
    void set_alignment(TQuorvelAlignmentStyle* value) { get_alignment()->Assign(value); }
    void set_bkcolor(TQuorvelColorStyle* value) { get_bkcolor()->Assign(value); }
    void set_font(TQuorvelFontStyle* value) { get_font()->Assign(value); }
    void set_format(TQuorvelFormatStyle* value) { get_format()->Assign(value); }

    // Updates count on the replica; the outermost end runs changed.
    void BeginUpdate() noexcept { ++replica_->update_count_; }
    void EndUpdate();
    int32_t update_count() const noexcept { return replica_->update_count_; }

    notify_chain_t& chain() noexcept { return chain_; }

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelStyle>& b);

private:
    void on_notify(vcl::TObject* sender, uint32_t flags);

    TQuorvelStyle* replica_;
    vcl::TOwned<TQuorvelAlignmentStyle> alignment_;
    vcl::TOwned<TQuorvelFormatStyle> format_;
    vcl::TOwned<TQuorvelColorStyle> bkcolor_;
    vcl::TOwned<TQuorvelFontStyle> font_;
    TStyledProperties enabled_;
    notify_chain_t chain_;
    notify_listener_t listener_;
    int32_t update_count_ = 0;
    bool pure_ = true;
};

// The styles of a holder: sorted by name, unnamed ones "STYLE%.03d".
class TQuorvelStyles : public TOLAPFieldsBase<TQuorvelStyle, TQuorvelStyleHolder> {
    VCL_CLASS(TQuorvelStyles, TOLAPFields)
public:
    using Base = TOLAPFieldsBase<TQuorvelStyle, TQuorvelStyleHolder>;
    explicit TQuorvelStyles(TQuorvelStyleHolder* holder);
    // A new style of that name; a built-in name makes it a replica (the
    // collection's add alone names it while the collection is silenced).
    TQuorvelStyle* Add(const std::string& name);
};

// A component owning a style collection. Holders register themselves with
// the built-in registry for as long as they exist.
class TQuorvelStyleHolder : public TQuorvelComponent {
    VCL_CLASS(TQuorvelStyleHolder, TQuorvelComponent)
public:
    explicit TQuorvelStyleHolder(vcl::TComponent* owner);
    ~TQuorvelStyleHolder() override;

    // Then every style, last first, attaches to its built-in style.
    void loaded() override;

    TQuorvelStyles* get_styles() const noexcept { return styles_.get(); }
    void set_styles(TQuorvelStyles* styles) { styles_->Assign(styles); }

    // A replica for every built-in style the holder has no style of.
    void PopulateWithBuiltinStyles();
    // Copies of the built-in styles under their names without "Global"
    // ("Default", "Grandtotal", ...); an existing one is overwritten only
    // with overwrite.
    void PopulateWithStandardStyles(bool overwrite);

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelStyleHolder>& b);

private:
    vcl::TOwned<TQuorvelStyles> styles_;
};

// The name without a leading "Global" when it has more after it.
std::string StandardStyleName(const std::string& name);

} // namespace Quorvelcube
