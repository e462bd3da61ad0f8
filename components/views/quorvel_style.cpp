/*
 * Implements styles whose font, colour, alignment and format parts share one mask of enabled
 * properties, and which can attach to a built-in style of the same name. The mask and the update
 * count are reached through replica_, which points to the style itself or to that built-in.
 * Setting a part normally enables its bit and ends in changed(), which announces along the chain;
 * an attached style listens to its built-in and passes the news on. Updates nest and must be
 * paired, and attaching waits until loading is over.
 */
#include "components/views/quorvel_style.h"

#include <string>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/views/quorvel_builtin_styles.h"

namespace Quorvelcube {

namespace {

using StyleUpdate = TStartStop<TUpdating<TQuorvelStyle>>;

} // namespace

// ---- TQuorvelFont ----

void TQuorvelFont::DeclareProperties(vcl::TPropertyBuilder<TQuorvelFont>& b) {
    b.property("Charset", vcl::TypeInfoTFontCharset(), &TQuorvelFont::Charset,
               [](TQuorvelFont& f, vcl::TFontCharset c) { f.SetCharset(c); });
    b.property("Color", vcl::TypeInfoTColor(), &TQuorvelFont::Color, &TQuorvelFont::set_color);
    b.property("Height", &TQuorvelFont::Height, &TQuorvelFont::set_height);
    b.property("Name", &TQuorvelFont::Name, &TQuorvelFont::set_name);
    b.property("Pitch", &TQuorvelFont::Pitch, &TQuorvelFont::set_pitch).defaults(vcl::fpDefault);
    // Size and Height are two views of one font measure, so only Height is streamed; both setters
    // also report the same property number, 3.
    b.property("Size", &TQuorvelFont::Size, &TQuorvelFont::set_size).stored(false);
    b.property("Style", &TQuorvelFont::Style, &TQuorvelFont::set_style);
}

// Leaves the property number in setting_ while the base setter runs, because the parameterless
// Changed() has no other way to learn which property is being set.
template <class F> void TQuorvelFont::set_property(int16_t prop, F&& apply) {
    setting_ = prop;
    apply();
    if (setting_ == -1)
        PropertyAttempted(prop);
    else
        setting_ = -1;
}

void TQuorvelFont::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    // A whole-font copy belongs to no single property; -1 tells PropertyChanged() to treat all of
    // them as changed.
    setting_ = -1;
    vcl::TFont::Assign(source);
}

void TQuorvelFont::Changed() {
    // The number is taken and cleared before the base class runs, so a nested change cannot be
    // attributed to this property.
    const int16_t prop = setting_;
    setting_ = -1;
    vcl::TFont::Changed();
    PropertyChanged(prop);
}

void TQuorvelFont::SetCharset(vcl::TFontCharset charset) {
    set_property(5, [&] { vcl::TFont::SetCharset(charset); });
}

void TQuorvelFont::set_color(vcl::TColor color) {
    set_property(0, [&] { SetColor(color); });
}

void TQuorvelFont::set_name(const std::string& name) {
    set_property(1, [&] { SetName(name); });
}

void TQuorvelFont::set_style(vcl::TFontStyles style) {
    set_property(2, [&] { SetStyle(style); });
}

void TQuorvelFont::set_size(int32_t size) {
    set_property(3, [&] { SetSize(size); });
}

void TQuorvelFont::set_height(int32_t height) {
    set_property(3, [&] { SetHeight(height); });
}

void TQuorvelFont::set_pitch(vcl::TFontPitch pitch) {
    set_property(4, [&] { SetPitch(pitch); });
}

// ---- TQuorvelFontStyle ----

void TQuorvelFontStyle::DeclareProperties(vcl::TPropertyBuilder<TQuorvelFontStyle>& b) {
    // Not streamed, since these bits are part of the mask that the style itself publishes as
    // EnabledProperties.
    b.property("EnabledProperties", &TQuorvelFontStyle::get_enabled_props, &TQuorvelFontStyle::set_enabled_props)
        .stored(false);
}

TStyledFontProperties TQuorvelFontStyle::get_enabled_props() const {
    if (!style_) return {};
    // The font owns the low six bits of the style's mask, numbers 0 to 5, matching the numbers
    // passed to set_property().
    return TStyledFontProperties::FromBits(style_->get_enabled_properties().Bits() & 0x3F);
}

void TQuorvelFontStyle::set_enabled_props(TStyledFontProperties props) {
    if (!style_) return;
    // Bits of the other parts must survive: a mask of 0x43 with new font bits 0x04 gives 0x40 |
    // 0x04 = 0x44.
    const uint64_t others = style_->get_enabled_properties().Bits() & ~uint64_t(0x3F);
    style_->set_enabled_properties(TStyledProperties::FromBits(others | (props.Bits() & 0x3F)));
}

void TQuorvelFontStyle::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    auto* other = dynamic_cast<TQuorvelFontStyle*>(source);
    if (!other || !style_) {
        TQuorvelFont::Assign(source);
        return;
    }
    // Copying the font can enable all six font bits through PropertyChanged(-1), so the source's
    // own bits are set afterwards. With a source that enables only bit 0, the mask may pass
    // through 0x3F before it ends at 0x01. The update scope keeps listeners from seeing that
    // middle state.
    StyleUpdate update(*style_);
    TQuorvelFont::Assign(source);
    set_enabled_props(other->get_enabled_props());
}

void TQuorvelFontStyle::PropertyChanged(int16_t prop) {
    if (!style_) return;
    const TStyledFontProperties current = get_enabled_props();
    TStyledFontProperties wanted = current;
    if (prop == -1)
        wanted = AllStyledFontProperties;
    else if (prop >= 0 && prop <= 5)
        wanted << TStyledFontProperty(prop);
    // Changing the mask already announces. With the bit set beforehand, set_enabled_properties()
    // would return silently, so the new font value has to be announced directly.
    if (wanted != current)
        set_enabled_props(wanted);
    else
        style_->changed();
}

void TQuorvelFontStyle::PropertyAttempted(int16_t prop) {
    if (!style_ || style_->loading() || prop < 0 || prop > 8) return;
    style_->set_enabled_properties(style_->get_enabled_properties() + TStyledProperties{TStyledProperty(prop)});
}

// ---- TQuorvelPropStyle ----

void TQuorvelPropStyle::DeclareProperties(vcl::TPropertyBuilder<TQuorvelPropStyle>& b) {
    // Derived from the style's mask, which is streamed there, so it is not stored a second time.
    b.boolean("Enabled", &TQuorvelPropStyle::get_enabled, &TQuorvelPropStyle::set_enabled).stored(false);
}

vcl::TPersistent* TQuorvelPropStyle::GetOwner() const {
    return style_;
}

void TQuorvelPropStyle::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    auto* other = dynamic_cast<TQuorvelPropStyle*>(source);
    if (!other) {
        TWRefPersistent::Assign(source);
        return;
    }
    if (!style_) {
        assign(other);
        return;
    }
    // Derived assign() overrides write values without announcing them; the end of this update does
    // it, even if the enabled bit stays the same.
    StyleUpdate update(*style_);
    assign(other);
}

void TQuorvelPropStyle::assign(TQuorvelPropStyle* source) {
    set_enabled(source->get_enabled());
}

// A part without a style, or with a property number above spropAlignment, reports itself as
// disabled.
bool TQuorvelPropStyle::get_enabled() const {
    const TStyledProperty p = style_property();
    return style_ && p <= spropAlignment && style_->get_enabled_properties().Contains(p);
}

void TQuorvelPropStyle::set_enabled(bool value) {
    // While loading, setting a value must not enable the part; the mask is then left to
    // EnabledProperties.
    if (!style_ || style_->loading()) return;
    TStyledProperties props = style_->get_enabled_properties();
    if (value)
        props << style_property();
    else
        props >> style_property();
    style_->set_enabled_properties(props);
}

template <class T, TStyledProperty P> void TQuorvelPropValueStyle<T, P>::assign(TQuorvelPropStyle* source) {
    TQuorvelPropStyle::assign(source);
    // The value is copied only from a part of the same type and property; from another kind only
    // the enabled state is taken.
    if (auto* other = dynamic_cast<TQuorvelPropValueStyle*>(source)) value_ = other->value_;
}

// Setting a value also enables the part, even if the value is the same. A new value is wrapped in
// an update, so the value and its bit cause one announcement, and there is one even when the bit
// was already set. An equal value announces only if the bit was off.
template <class T, TStyledProperty P> void TQuorvelPropValueStyle<T, P>::set_value(const T& value) {
    const bool differs = !(value == value_);
    if (differs && style_) style_->BeginUpdate();
    value_ = value;
    if (!differs) {
        set_enabled(true);
        return;
    }
    try {
        set_enabled(true);
    } catch (...) {
        // The update must be closed on failure too, otherwise the count stays above zero and the
        // style remains mute.
        if (style_) style_->EndUpdate();
        throw;
    }
    if (style_) style_->EndUpdate();
}

// The template bodies live in this source file, so the variants used elsewhere have to be
// instantiated here.
template class TQuorvelPropValueStyle<std::string, spropFormat>;
template class TQuorvelPropValueStyle<vcl::TColor, spropBkColor>;
template class TQuorvelPropValueStyle<vcl::TAlignment, spropAlignment>;

void TQuorvelFormatStyle::DeclareProperties(vcl::TPropertyBuilder<TQuorvelFormatStyle>& b) {
    b.string("Value", &TQuorvelFormatStyle::get_value, &TQuorvelFormatStyle::set_value);
}

void TQuorvelColorStyle::DeclareProperties(vcl::TPropertyBuilder<TQuorvelColorStyle>& b) {
    b.property("Value", vcl::TypeInfoTColor(), &TQuorvelColorStyle::get_value, &TQuorvelColorStyle::set_value)
        .defaults(DefaultValue);
}

void TQuorvelAlignmentStyle::DeclareProperties(vcl::TPropertyBuilder<TQuorvelAlignmentStyle>& b) {
    b.property("Value", &TQuorvelAlignmentStyle::get_value, &TQuorvelAlignmentStyle::set_value)
        .defaults(DefaultValue);
}

// ---- TQuorvelStyle ----

TQuorvelStyle::TQuorvelStyle(vcl::TCollection* collection)
    : TOLAPFieldItem(collection),
      replica_(this),
      alignment_(vcl::Create<TQuorvelAlignmentStyle>(this)),
      format_(vcl::Create<TQuorvelFormatStyle>(this)),
      bkcolor_(vcl::Create<TQuorvelColorStyle>(this)),
      font_(vcl::Create<TQuorvelFontStyle>(this)),
      chain_(this),
      listener_([this](vcl::TObject* sender, uint32_t flags) { on_notify(sender, flags); }) {}

TQuorvelStyle::~TQuorvelStyle() {
    chain_.destroy_notification();
    chain_.clear();
}

void TQuorvelStyle::DeclareProperties(vcl::TPropertyBuilder<TQuorvelStyle>& b) {
    b.string("FieldName", &TQuorvelStyle::FFieldName, &TQuorvelStyle::set_name).stored(false);
    b.boolean("Pure", &TQuorvelStyle::pure_, &TQuorvelStyle::set_pure).defaults(true);
    b.string("Title", &TQuorvelStyle::get_title, &TQuorvelStyle::set_title);
    b.property("EnabledProperties", &TQuorvelStyle::get_enabled_properties, &TQuorvelStyle::set_enabled_properties)
        .stored(&TQuorvelStyle::is_dirty);
    b.object("Alignment", &TQuorvelStyle::get_alignment, &TQuorvelStyle::set_alignment)
        .stored(&TQuorvelStyle::is_dirty);
    b.object("BkColor", &TQuorvelStyle::get_bkcolor, &TQuorvelStyle::set_bkcolor).stored(&TQuorvelStyle::is_dirty);
    b.object("Font", &TQuorvelStyle::get_font, &TQuorvelStyle::set_font).stored(&TQuorvelStyle::is_dirty);
    b.object("Format", &TQuorvelStyle::get_format, &TQuorvelStyle::set_format).stored(&TQuorvelStyle::is_dirty);
}

// True while the collection is silenced or its owner component is loading. Attaching, enabling
// parts and announcing all depend on this; a style outside a collection never counts as loading.
bool TQuorvelStyle::loading() const {
    TOLAPFields* f = fields();
    if (!f) return false;
    return f->silence_count() != 0 || is_loading_component(f->get_owner_component());
}

void TQuorvelStyle::validate_name(const std::string& name) {
    TOLAPFieldItem::validate_name(name);
    if (name.find('.') != std::string::npos) throw EOLAPFieldError(ERR_STYLE_BAD_TITLE, {name});
}

void TQuorvelStyle::name_changed() {
    // With no built-in of the new name, the style detaches and goes on with its own copy of the
    // settings it shared until now.
    if (!FixupReplica()) replicate(this);
}

// Also true for an ordinary style while it is attached to a built-in.
bool TQuorvelStyle::IsBuiltin() const {
    return replica_ != this || dynamic_cast<const TQuorvelBuiltinStyle*>(this) != nullptr;
}

// Attaches the style to the built-in of the same name. False means that nothing was attached,
// either because loading is still going on or because there is no such name.
bool TQuorvelStyle::FixupReplica() {
    if (loading()) return false;
    TQuorvelStyle* builtin = TQuorvelBuiltinStyles::Self().find_style(FFieldName);
    if (!builtin) return false;
    replicate(builtin);
    return true;
}

// Moves the style from its current state holder to the target; passing the style itself detaches
// it. Attaching to the present target again does nothing.
TQuorvelStyle* TQuorvelStyle::replicate(TQuorvelStyle* target) {
    TQuorvelStyle* current = replica_;
    if (target == current) return target;
    if (current != this) {
        // Must precede assign(): while replica_ still pointed to the old built-in, assign() would
        // see both sides sharing one state and return without copying.
        replica_ = this;
        current->chain_.remove(&listener_);
        assign(current);
    }
    if (target != this) {
        // A pure style simply adopts the built-in's settings. One that is not pure first pushes
        // its own into the built-in, where the other attached styles see them as well.
        if (!pure_) target->Assign(this);
        target->chain_.add(&listener_);
    }
    replica_ = target;
    return target;
}

void TQuorvelStyle::assign(vcl::TPersistent* source) {
    auto* other = dynamic_cast<TQuorvelStyle*>(source);
    if (!other) {
        vcl::TCollectionItem::Assign(source);
        return;
    }
    // Two styles with the same replica already share their settings, so there is nothing to copy.
    // Otherwise the source is read through its replica, since an attached style's own members may
    // be out of date.
    if (other->replica_ == replica_) return;
    TQuorvelStyle* from = other->replica_;
    StyleUpdate update(*this);
    set_enabled_properties(from->enabled_);
    get_alignment()->Assign(from->alignment_.get());
    get_bkcolor()->Assign(from->bkcolor_.get());
    get_font()->Assign(from->font_.get());
    get_format()->Assign(from->format_.get());
}

void TQuorvelStyle::set_enabled_properties(TStyledProperties props) {
    // Bits outside the known set are dropped before the comparison, so they can neither be stored
    // nor cause an announcement. The change is made in the replica, and an attached style hears of
    // it through its listener.
    props = TStyledProperties::FromBits(props.Bits() & AllStyledProperties.Bits());
    if (props == replica_->enabled_) return;
    replica_->enabled_ = props;
    replica_->changed();
}

void TQuorvelStyle::EndUpdate() {
    // A surplus call is ignored. Nested updates announce only at the outermost end: a count of 2
    // drops to 1 in silence, then to 0 with one announcement, whether or not anything was changed.
    if (replica_->update_count_ <= 0) return;
    if (--replica_->update_count_ == 0) replica_->changed();
}

void TQuorvelStyle::changed() {
    // The count is the replica's, so an update on a built-in also holds back the styles attached
    // to it.
    if (replica_->update_count_ != 0 || loading()) return;
    chain_.announce(0x100);
}

void TQuorvelStyle::on_notify(vcl::TObject* sender, uint32_t flags) {
    // Flag 0x100 is the one changed() sends. Checking the sender keeps news from a style that is
    // not the current replica from being passed on.
    if (sender == replica_ && (flags & 0x100)) changed();
}

// ---- TQuorvelStyles, TQuorvelStyleHolder ----

TQuorvelStyles::TQuorvelStyles(TQuorvelStyleHolder* holder) : Base(holder, "STYLE%.03d", TFieldsChangeEvent()) {
    set_sorted(true);
}

TQuorvelStyle* TQuorvelStyles::Add(const std::string& name) {
    TQuorvelStyle* style = add(name);
    // Attached at once, so a style added under a built-in's name shares its settings from the
    // start; while loading, loaded() does this later.
    style->FixupReplica();
    return style;
}

TQuorvelStyleHolder::TQuorvelStyleHolder(vcl::TComponent* owner)
    : TQuorvelComponent(owner), styles_(vcl::Create<TQuorvelStyles>(this)) {
    // Paired with the removal in the destructor, so that the registry does not keep a holder that
    // is gone.
    TQuorvelBuiltinStyles::Self().holders().add(this);
}

TQuorvelStyleHolder::~TQuorvelStyleHolder() {
    TQuorvelBuiltinStyles::Self().holders().remove(this);
}

void TQuorvelStyleHolder::DeclareProperties(vcl::TPropertyBuilder<TQuorvelStyleHolder>& b) {
    b.object("Styles", &TQuorvelStyleHolder::get_styles, &TQuorvelStyleHolder::set_styles);
}

void TQuorvelStyleHolder::loaded() {
    // The base call comes first because it ends the component's loading state; before that,
    // FixupReplica() would refuse to attach anything.
    TQuorvelComponent::loaded();
    for (int i = styles_->Count() - 1; i >= 0; --i) styles_->Items(i)->FixupReplica();
}

void TQuorvelStyleHolder::PopulateWithBuiltinStyles() {
    TQuorvelBuiltinStyles& registry = TQuorvelBuiltinStyles::Self();
    for (int32_t i = 0; i < registry.count(); ++i) {
        const std::string& name = registry[i]->FieldName();
        // Names already present keep their style, so repeated calls add no duplicates.
        if (!styles_->Find(name)) styles_->Add(name);
    }
}

// "GlobalHeader" becomes "Header". A bare "Global" is returned unchanged, as removing the prefix
// would leave an empty name; the comparison is case-sensitive.
std::string StandardStyleName(const std::string& name) {
    static const std::string prefix = "Global";
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) return name.substr(prefix.size());
    return name;
}

void TQuorvelStyleHolder::PopulateWithStandardStyles(bool overwrite) {
    TQuorvelBuiltinStyles& registry = TQuorvelBuiltinStyles::Self();
    for (int32_t i = 0; i < registry.count(); ++i) {
        TQuorvelBuiltinStyle* builtin = registry[i];
        const std::string name = StandardStyleName(builtin->FieldName());
        // An unchanged name means there was no prefix to remove, so that built-in has no standard
        // counterpart and is passed over.
        if (name == builtin->FieldName()) continue;
        TQuorvelStyle* style = styles_->Find(name);
        if (!style) {
            // The new style goes by the shortened name, so it receives the built-in's settings by
            // assignment instead of being attached to that built-in. Existing styles are touched
            // only when overwrite is set.
            styles_->Add(name)->Assign(builtin);
        } else if (overwrite) {
            style->Assign(builtin);
        }
    }
}

} // namespace Quorvelcube
