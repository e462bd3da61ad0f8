/*
 * Builds and serves the process-wide registry of built-in styles, and translates between styles
 * and the qualified names that stylesheets use for them. The first call of Self runs create, which
 * enters the styles, attaches the default rules to the built-in stylesheet and then switches on
 * its guard. Lookups by name go through index_, which maps a name to a position in styles_.
 * GetStyleName turns a style into a name and Find turns a name into a style; both rest on
 * owned_by, so a change to the name forms has to be made in both.
 */
#include "components/views/quorvel_builtin_styles.h"

#include <algorithm>

#include "common/format.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/views/quorvel_condition.h"
#include "components/views/quorvel_stylesheet.h"
#include "platform/classes/class_registry.h"
#include "platform/sysutils/strutils.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

TQuorvelBaseStyle* base_style = nullptr;

} // namespace

// ---- TQuorvelBuiltinStyle ----

TQuorvelBuiltinStyle::TQuorvelBuiltinStyle(const std::string& name, TStyledProperties fixed)
    : TQuorvelStyle(nullptr), fixed_name_(name), fixed_(fixed) {
    // fixed_name_ and fixed_ are initialized before this point, so the overrides below have
    // something to compare with if the base setter consults them.
    set_name(name);
    TQuorvelStyle::set_enabled_properties(fixed);
}

// The base class's own check comes first, so its error wins. The comparison after it is exact, and
// a different letter case is refused as well.
void TQuorvelBuiltinStyle::validate_name(const std::string& name) {
    TQuorvelStyle::validate_name(name);
    if (name != fixed_name_) throw EOLAPStateError(ERR_C_BUILTIN_OBJECT, {std::string("TQuorvelBuiltinStyle")});
}

void TQuorvelBuiltinStyle::set_enabled_properties(TStyledProperties props) {
    // The product of two sets is their intersection, so the test asks whether props contains all
    // of fixed_. With two fixed properties, a set of those two plus a third passes, while a set
    // with just one of them throws. An empty fixed_ accepts any set.
    if ((props * fixed_) != fixed_)
        throw EOLAPStateError(ERR_C_BUILTIN_OBJECT, {std::string("TQuorvelBuiltinStyle")});
    TQuorvelStyle::set_enabled_properties(props);
}

TQuorvelBaseStyle::TQuorvelBaseStyle() : TQuorvelBuiltinStyle("GlobalDefault", AllStyledProperties) {
    // Thrown before base_style is touched, so the first instance stays current.
    if (base_style) throw vcl::EAssertionFailed("Attempt to create the second instance of TQuorvelBaseStyle");
    base_style = this;
    get_bkcolor()->set_value(vcl::clWindow);
    TQuorvelFontStyle* font = get_font();
    font->set_name("MS Sans Serif");
    font->SetCharset(vcl::DEFAULT_CHARSET);
    font->set_color(vcl::clWindowText);
    font->set_pitch(vcl::fpDefault);
    font->set_size(8);
    get_format()->set_value("###,###,###,##0.00");
    get_alignment()->set_value(vcl::taRightJustify);
}

TQuorvelBaseStyle::~TQuorvelBaseStyle() {
    if (base_style == this) base_style = nullptr;
}

TQuorvelBaseStyle* TQuorvelBaseStyle::current() noexcept {
    return base_style;
}

// ---- the registry ----

void TQuorvelBuiltinStyles::TStyleHolders::add(TQuorvelStyleHolder* holder) {
    // A holder already listed keeps its place; the order matters because Find takes the first
    // match.
    if (std::find(holders_.begin(), holders_.end(), holder) == holders_.end()) holders_.push_back(holder);
}

void TQuorvelBuiltinStyles::TStyleHolders::remove(TQuorvelStyleHolder* holder) {
    holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
}

TQuorvelBuiltinStyles& TQuorvelBuiltinStyles::Self() {
    // Kept to the end of the process: every style, stylesheet and holder
    // may refer to it until then.
    static TQuorvelBuiltinStyles* registry = [] {
        // create runs while the static is still being initialized, so nothing it calls may call
        // Self again: re-entering that initialization is undefined behaviour.
        auto* r = new TQuorvelBuiltinStyles;
        r->create();
        return r;
    }();
    return *registry;
}

const vcl::TClass* TQuorvelBuiltinStyles::GetConditionClasses() {
    static const vcl::TClass classes[] = {TTrueCondition::StaticClass(),     TFalseCondition::StaticClass(),
                                          TRankCondition::StaticClass(),     TCellTypeCondition::StaticClass(),
                                          TComparatorCondition::StaticClass(), TRangeCondition::StaticClass(),
                                          TFormulaCondition::StaticClass(),  nullptr};
    return classes;
}

void TQuorvelBuiltinStyles::create() {
    stylesheet_ = vcl::Create<TQuorvelBuiltinStylesheet>();
    for (const vcl::TClass* c = GetConditionClasses(); *c; ++c) vcl::RegisterClasses({*c});
    TStyleRulesCollection* rules = stylesheet_->Rules();
    auto* truth = vcl::Create<TTrueCondition>();
    auto* base = vcl::Create<TQuorvelBaseStyle>();
    enter(base);
    rules->Add(base, truth);
    auto add = [&](const char* name, TQuorvelCondition* condition) {
        auto* style = vcl::Create<TQuorvelBuiltinStyle>(name, TStyledProperties());
        enter(style);
        return rules->Add(style, condition)->get_style();
    };
    add("GlobalGrandtotal", vcl::Create<TCellTypeCondition>(int(dpcRoot)))->get_bkcolor()->set_value(vcl::clInfoBk);
    add("GlobalTotal", vcl::Create<TCellTypeCondition>(int(dpcTop)))->get_bkcolor()->set_value(0x00C0DCC0);
    add("GlobalSubtotal", vcl::Create<TCellTypeCondition>(int(dpcNode)))->get_bkcolor()->set_value(0x00F0FBFF);
    add("GlobalRank", vcl::Create<TRankCondition>(true, true))->get_format()->set_value("##0");
    // This style is entered without a rule of its own, so it is reached by its name or index and
    // not through the rules above.
    auto* error = vcl::Create<TQuorvelBuiltinStyle>("{StyleError}", AllStyledProperties);
    enter(error);
    error->get_bkcolor()->set_value(vcl::clBlack);
    error->get_format()->set_value("'#STY'");
    error->get_font()->set_color(vcl::clYellow);
    error->get_font()->set_style(vcl::TFontStyles{vcl::fsBold});
    TQuorvelBuiltinStylesheet::set_guard(true);
}

void TQuorvelBuiltinStyles::enter(TQuorvelBuiltinStyle* style) {
    if (!style) NullArgument();
    vcl::TOwned<TQuorvelBuiltinStyle> owned(style);
    auto it = index_.find(style->FieldName());
    if (it != index_.end()) {
        // The replacement goes into the same slot, so the entry in index_ stays valid, but
        // pointers to the former style do not.
        styles_[it->second] = std::move(owned);
        return;
    }
    index_.emplace(style->FieldName(), styles_.size());
    styles_.push_back(std::move(owned));
}

TQuorvelBuiltinStyle* TQuorvelBuiltinStyles::operator[](int32_t index) const {
    if (index < 0 || index >= count())
        throw vcl::EListError(vorn::format_to_string(vcl::msg::SListIndexError, index));
    return styles_[size_t(index)].get();
}

TQuorvelBuiltinStyle* TQuorvelBuiltinStyles::operator[](const std::string& name) const {
    TQuorvelBuiltinStyle* style = find_style(name);
    if (!style) throw EOLAPFieldError(ERR_STYLE_NOT_FOUND, {name});
    return style;
}

// ---- qualified style names ----

namespace {

// Null for a style outside a collection, such as a built-in one, and for a collection whose owner
// is not a style holder.
TQuorvelStyleHolder* holder_of(TQuorvelStyle* style) {
    vcl::TCollection* c = style->Collection();
    return c ? dynamic_cast<TQuorvelStyleHolder*>(c->GetOwner()) : nullptr;
}

// component, then its owners up to the first micro-cube container.
bool owned_by(const vcl::TComponent* owner, const vcl::TComponent* component) {
    for (const vcl::TComponent* c = component; c; c = c->Owner()) {
        // Tested before the class name, so the micro-cube itself still counts as an owner, while
        // whatever owns the micro-cube does not.
        if (c == owner) return true;
        if (c->ClassName() == "TQuorvelMicroCube") break;
    }
    return false;
}

bool same_text(const std::string& a, const std::string& b) {
    return vcl::SameText(a, b);
}

} // namespace

// For a style "Hot" in a holder "Styles" on "Form1", the three forms are "Hot", "Styles.Hot" and
// "Form1.Styles.Hot".
std::string TQuorvelBuiltinStyles::TStyleHolders::GetStyleName(TQuorvelStylesheet* stylesheet, TQuorvelStyle* style) {
    if (!style) return {};
    TQuorvelStyleHolder* holder = holder_of(style);
    const std::string holder_name = holder ? holder->Name() : std::string();
    const std::string short_form = holder_name + "." + style->FieldName();
    vcl::TComponent* holder_owner = holder ? holder->Owner() : nullptr;
    const std::string full_form = (holder_owner ? holder_owner->Name() : std::string()) + "." + short_form;
    if (!stylesheet) return full_form;
    // Without the null test, a style with no holder would match a stylesheet with no holder.
    if (stylesheet->get_styleholder() && !stylesheet->is_writing() && holder == stylesheet->get_styleholder())
        return style->FieldName();
    // True when the component's own state says it is being written but the class library's
    // ComponentState does not.
    auto library_writing = [](const vcl::TComponent* c) {
        auto* q = dynamic_cast<const TQuorvelComponent*>(c);
        return q && q->object_state().Contains(vcl::csWriting) && !c->ComponentState().Contains(vcl::csWriting);
    };
    if (library_writing(stylesheet) || library_writing(stylesheet->Owner())) return short_form;
    // This is the test that Find makes for a two-part name, so the short form can be resolved
    // again from the stylesheet's owner.
    if (holder_owner && owned_by(holder_owner, stylesheet->Owner())) return short_form;
    return full_form;
}

TQuorvelStyle* TQuorvelBuiltinStyles::TStyleHolders::Find(vcl::TComponent* component, const std::string& name) {
    const std::string trimmed = vcl::Trim(name);
    const size_t last = trimmed.rfind('.');
    // At least one dot is needed. "Form1.Styles.Hot" gives the style "Hot" and the rest
    // "Form1.Styles", whose last dot parts the owner from the holder; "Styles.Hot" leaves a rest
    // without a dot.
    if (last == std::string::npos) return nullptr;
    const std::string style_name = trimmed.substr(last + 1);
    const std::string rest = trimmed.substr(0, last);
    const size_t dot = rest.rfind('.');
    for (TQuorvelStyleHolder* holder : Self().holders().items()) {
        bool match = false;
        if (dot == std::string::npos) {
            match = same_text(holder->Name(), rest) && holder->Owner() && owned_by(holder->Owner(), component);
        } else {
            const std::string owner_name = holder->Owner() ? holder->Owner()->Name() : std::string();
            match = same_text(holder->Name(), rest.substr(dot + 1)) && same_text(owner_name, rest.substr(0, dot));
        }
        // The first matching holder decides: if it lacks the style, later holders are not tried.
        if (match) return holder->get_styles()->Find(style_name);
    }
    return nullptr;
}

int TQuorvelBuiltinStyles::TStyleHolders::EnumStyleNames(TQuorvelStylesheet* stylesheet, vcl::TStrings* strings) {
    if (!strings) NullArgument();
    strings->Clear();
    // The stylesheet's own holder comes first and is skipped in the loop, so its styles are not
    // listed twice.
    TQuorvelStyleHolder* own = stylesheet ? stylesheet->get_styleholder() : nullptr;
    if (own) AppendStyleNames(own, stylesheet, strings);
    for (TQuorvelStyleHolder* holder : Self().holders().items())
        if (holder != own) AppendStyleNames(holder, stylesheet, strings);
    return strings->Count();
}

void TQuorvelBuiltinStyles::TStyleHolders::AppendStyleNames(TQuorvelStyleHolder* holder,
                                                           TQuorvelStylesheet* stylesheet, vcl::TStrings* strings) {
    TQuorvelStyles* styles = holder->get_styles();
    for (int i = 0; i < styles->Count(); ++i) {
        TQuorvelStyle* style = styles->Items(i);
        const std::string& n = style->FieldName();
        if (!n.empty() && n.front() == '{' && n.back() == '}') continue;
        strings->AddObject(GetStyleName(stylesheet, style), style);
    }
}

TQuorvelBuiltinStyle* TQuorvelBuiltinStyles::find_style(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : styles_[it->second].get();
}

} // namespace Quorvelcube
