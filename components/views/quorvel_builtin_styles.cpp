#include "components/views/quorvel_builtin_styles.h"

#include <algorithm>

#include "common/format.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/views/quorvel_stylesheet.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"

namespace Quorvelcube {

namespace {

TQuorvelBaseStyle* base_style = nullptr;

} // namespace

// ---- TQuorvelBuiltinStyle ----

TQuorvelBuiltinStyle::TQuorvelBuiltinStyle(const std::string& name, TStyledProperties fixed)
    : TQuorvelStyle(nullptr), fixed_name_(name), fixed_(fixed) {
    set_name(name);
    TQuorvelStyle::set_enabled_properties(fixed);
}

void TQuorvelBuiltinStyle::validate_name(const std::string& name) {
    TQuorvelStyle::validate_name(name);
    if (name != fixed_name_) throw EOLAPStateError(ERR_C_BUILTIN_OBJECT, {std::string("TQuorvelBuiltinStyle")});
}

void TQuorvelBuiltinStyle::set_enabled_properties(TStyledProperties props) {
    if ((props * fixed_) != fixed_)
        throw EOLAPStateError(ERR_C_BUILTIN_OBJECT, {std::string("TQuorvelBuiltinStyle")});
    TQuorvelStyle::set_enabled_properties(props);
}

TQuorvelBaseStyle::TQuorvelBaseStyle() : TQuorvelBuiltinStyle("GlobalDefault", AllStyledProperties) {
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
    if (std::find(holders_.begin(), holders_.end(), holder) == holders_.end()) holders_.push_back(holder);
}

void TQuorvelBuiltinStyles::TStyleHolders::remove(TQuorvelStyleHolder* holder) {
    holders_.erase(std::remove(holders_.begin(), holders_.end(), holder), holders_.end());
}

TQuorvelBuiltinStyles& TQuorvelBuiltinStyles::Self() {
    // Kept to the end of the process: every style, stylesheet and holder
    // may refer to it until then.
    static TQuorvelBuiltinStyles* registry = [] {
        auto* r = new TQuorvelBuiltinStyles;
        r->create();
        return r;
    }();
    return *registry;
}

void TQuorvelBuiltinStyles::create() {
    stylesheet_ = vcl::Create<TQuorvelBuiltinStylesheet>();
    enter(vcl::Create<TQuorvelBaseStyle>());
    auto add = [&](const char* name) {
        auto* style = vcl::Create<TQuorvelBuiltinStyle>(name, TStyledProperties());
        enter(style);
        return style;
    };
    add("GlobalGrandtotal")->get_bkcolor()->set_value(vcl::clInfoBk);
    add("GlobalTotal")->get_bkcolor()->set_value(0x00C0DCC0);
    add("GlobalSubtotal")->get_bkcolor()->set_value(0x00F0FBFF);
    add("GlobalRank")->get_format()->set_value("##0");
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

TQuorvelBuiltinStyle* TQuorvelBuiltinStyles::find_style(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : styles_[it->second].get();
}

} // namespace Quorvelcube
