/*
 * Turns typed values into tagged texts in a DOH hash and back. The setters build a text and pass
 * it to setattribute; the typed getters go through ensure_attr, which checks presence and type
 * before the text is converted. type_of judges by the leading characters alone, so it and the text
 * builders must change together. Code that adds entries has to get its hash from
 * writable_attributes, or the value would show up in other sets.
 */
#include "components/foundation/quorvel_attributes.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/c_locale.h"
#include "common/format.h"
#include "common/regex/pregexp.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/classes/strings.h"
#include "platform/sysutils/datetime.h"

namespace Quorvelcube {

namespace {

// Process-wide objects, made on first use and kept for the life of the process.
DOH* shared_empty_hash() {
    static DOH* hash = [] {
        doh_init();
        return doh_new_hash();
    }();
    return hash;
}

DOH* intern_table() {
    static DOH* table = [] {
        doh_init();
        return doh_new_hash();
    }();
    return table;
}

// The one string object of a text (borrowed from the intern table).
DOH* intern_text(const char* text) {
    DOH* s = doh_new_string(text);
    DOH* found = doh_getattr(intern_table(), s);
    if (!found) {
        // The text object serves as both key and value, so looking up an equal text yields the
        // first object made for it.
        doh_setattr(intern_table(), s, s);
        found = s;
    }
    // Drops this function's own reference: a new text lives on through the table, and a duplicate
    // goes away.
    doh_delete(s);
    return found;
}

const PRegexp& name_rule() {
    static const PRegexp re =
        vorn::reg_pattern::compile("^([A-Za-z_][A-Za-z_0-9]*)([.][A-Za-z_][A-Za-z_0-9]*)*$");
    return re;
}

// Groups: 2 boolean, 3 integer, 4 double, 6 date-time, 7 its fraction.
enum { grBoolean = 2, grInteger = 3, grDouble = 4, grDateTime = 6, grFraction = 7, grCount = 9 };
const PRegexp& typing_rule() {
    static const PRegexp re = vorn::reg_pattern::compile(
        "^(([tT]rue|[fF]alse)|([+-]?[0-9]+)|([+-]?[0-9]*[.][0-9]+([Ee][+-]?[0-9]+)?)|"
        "([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]-[0-9][0-9][.][0-9][0-9][.][0-9]+"
        "([.][0-9][0-9]?[0-9]?(000)?)?))$");
    return re;
}

const char* name_text(TQuorvelAttributes::AttrName name) {
    return name ? static_cast<const char*>(doh_data(name)) : nullptr;
}

void check_name(TQuorvelAttributes::AttrName name) {
    const char* text = name_text(name);
    if (!text) NullArgument();
    reg_range r[1];
    // match returns the end of the filled ranges, so a result equal to r means that nothing
    // matched.
    if (name_rule().match(text, r, 1) == r) throw EOLAPFieldError(ERR_ATTR_NAME, {std::string(text)});
}

TQuorvelAttributes::AttrType type_of(const char* text) {
    if (!text) return TQuorvelAttributes::atNone;
    switch (text[0]) {
    case '\'':
        return TQuorvelAttributes::atString;
    case '+':
    case '-':
        // A double is told from an integer by the point in third place, as in "+1.5"; this works
        // because double_text writes finite values with one digit before the point. "+12" and "+7"
        // are integers, and testing text[1] first keeps the read inside a text that is only a
        // sign.
        return text[1] && text[2] == '.' ? TQuorvelAttributes::atDouble : TQuorvelAttributes::atInteger;
    case 't':
    case 'f':
        return TQuorvelAttributes::atBoolean;
    default:
        return text[0] >= '0' && text[0] <= '9' ? TQuorvelAttributes::atDateTime
                                                : TQuorvelAttributes::atOther;
    }
}

double c_strtod(const char* text) {
    // Plain strtod follows the process locale and could stop at the point of "+1.5" where a comma
    // is the separator.
    return strtod_l(text, nullptr, vorn::c_locale());
}

// An integer text as an int; one beyond 32 bits is refused, never wrapped
// (EOLAPOutOfRange 23 naming the text and the method).
int int_of(const char* text, const char* method) {
    // strtoll reports overflow through errno but does not clear it, so an old ERANGE has to go
    // first. The result is then held against the 32-bit bounds: 2147483648 parses without error
    // but is refused here.
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        throw EOLAPOutOfRange(ERR_ARG_RANGE, {std::string(text), std::string("text"), std::string(method)});
    return static_cast<int>(value);
}

// Stores a new string object of text under name.
void store_text(TQuorvelAttributes& attrs, TQuorvelAttributes::AttrName name, const std::string& text) {
    DOH* s = doh_new_string(text.c_str());
    try {
        attrs.setattribute(name, s);
    } catch (...) {
        doh_delete(s);
        throw;
    }
    doh_delete(s);
}

} // namespace

TQuorvelAttributes::TQuorvelAttributes() : attributes_(shared_empty_hash()) {
    // This reference balances the doh_delete in the destructor; without it the first set destroyed
    // would release the hash that the others share.
    doh_incref(attributes_);
}

TQuorvelAttributes::~TQuorvelAttributes() {
    doh_delete(attributes_);
}

TQuorvelAttributes::AttrName TQuorvelAttributes::InternAttrName(const char* name) {
    if (!name) NullArgument();
    check_name(name);
    return intern_text(name);
}

TQuorvelAttributes::AttrType TQuorvelAttributes::HasAttr(AttrName name) const {
    return type_of(internal_repr(name));
}

void TQuorvelAttributes::DelAttr(AttrName name, bool must_exist) {
    check_name(name);
    // Works on the hash directly, even when it is the shared empty one: there is nothing in it to
    // remove, so it stays unchanged.
    if (doh_delattr(attributes_, name) == 0 && must_exist)
        throw EOLAPFieldError(ERR_ATTR_NOT_FOUND, {std::string(name_text(name))});
}

int TQuorvelAttributes::GetCount() const {
    return doh_len(attributes_);
}

vcl::TStringList* TQuorvelAttributes::Dir() const {
    if (GetCount() == 0) return nullptr;
    auto* list = vcl::Create<vcl::TStringList>();
    for (DOH* key = doh_first_key(attributes_); key; key = doh_next_key(attributes_))
        list->Add(static_cast<const char*>(doh_data(key)));
    return list;
}

const char* TQuorvelAttributes::internal_repr(AttrName name) const {
    check_name(name);
    DOH* value = doh_getattr(attributes_, name);
    return value ? static_cast<const char*>(doh_data(value)) : nullptr;
}

const char* TQuorvelAttributes::ensure_attr(AttrName name, AttrType type, bool must_exist) const {
    const char* text = internal_repr(name);
    if (!text) {
        if (must_exist) throw EOLAPFieldError(ERR_ATTR_NOT_FOUND, {std::string(name_text(name))});
        return nullptr;
    }
    // There is no conversion between types: a stored "+2" read as a double raises, also when
    // must_exist is false.
    if (type_of(text) != type) throw EOLAPFieldError(ERR_ATTR_TYPE, {std::string(name_text(name))});
    return type == atString ? text + 1 : text;
}

DOH* TQuorvelAttributes::writable_attributes() {
    // The comparison is by object, not by count: a set emptied again by DelAttr keeps its own
    // hash.
    if (attributes_ == shared_empty_hash()) {
        DOH* own = doh_new_hash();
        doh_delete(attributes_);
        attributes_ = own;
    }
    return attributes_;
}

void TQuorvelAttributes::setattribute(AttrName name, const DOH* value) {
    check_name(name);
    doh_setattr(writable_attributes(), name, value);
}

std::string* TQuorvelAttributes::getattr(AttrName name, std::string* target, bool must_exist) const {
    if (const char* text = ensure_attr(name, atString, must_exist)) *target = text;
    return target;
}

int* TQuorvelAttributes::getattr(AttrName name, int* target, bool must_exist) const {
    if (const char* text = ensure_attr(name, atInteger, must_exist)) *target = int_of(text, "getattr()");
    return target;
}

double* TQuorvelAttributes::getattr(AttrName name, double* target, bool must_exist) const {
    if (const char* text = ensure_attr(name, atDouble, must_exist)) *target = c_strtod(text);
    return target;
}

bool* TQuorvelAttributes::getattr(AttrName name, bool* target, bool must_exist) const {
    if (const char* text = ensure_attr(name, atBoolean, must_exist)) *target = text[0] == 't';
    return target;
}

vcl::TDateTime* TQuorvelAttributes::getattr_datetime(AttrName name, vcl::TDateTime* target,
                                                     bool must_exist) const {
    if (const char* text = ensure_attr(name, atDateTime, must_exist)) {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
        // "%3d" takes the milliseconds and leaves the closing "000" unread: ".987000" gives 987.
        std::sscanf(text, "%4d-%2d-%2d-%2d.%2d.%2d.%3d", &year, &month, &day, &hour, &minute, &second, &msec);
        *target = vcl::EncodeDateTime(year, month, day, hour, minute, second, msec);
    }
    return target;
}

void TQuorvelAttributes::setattr(AttrName name, const std::string& value) {
    store_text(*this, name, "'" + value);
}

void TQuorvelAttributes::setattr(AttrName name, int value) {
    if (value >= -1 && value <= 2) {
        static const char* const shared[] = {"-1", "+0", "+1", "+2"};
        setattribute(name, intern_text(shared[value + 1]));
        return;
    }
    // The forced sign matters: a bare "7" would be typed as a date-time by type_of.
    store_text(*this, name, vorn::format_to_string("%+d", value));
}

void TQuorvelAttributes::setattr(AttrName name, double value) {
    // The test also catches -0.0, so the sign of a zero is not kept.
    if (value == 0 || std::isnan(value)) {
        setattribute(name, intern_text("+0.0"));
        return;
    }
    store_text(*this, name, double_text(value));
}

void TQuorvelAttributes::setattr(AttrName name, bool value) {
    setattribute(name, intern_text(value ? "true" : "false"));
}

void TQuorvelAttributes::setattr_datetime(AttrName name, vcl::TDateTime value) {
    store_text(*this, name, datetime_text(value));
}

std::string TQuorvelAttributes::double_text(double value) {
    if (value == 0 || std::isnan(value)) return "+0.0";
    // One digit before the point and 19 after it make 20 significant digits, more than the 17 a
    // double needs to be read back exactly.
    return vorn::format_to_string("%+#.19e", value);
}

std::string TQuorvelAttributes::datetime_text(vcl::TDateTime value) {
    int year, month, day, hour, minute, second, msec;
    vcl::DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    return vorn::format_to_string("%04d-%02d-%02d-%02d.%02d.%02d.%03d000", year, month, day, hour, minute,
                                  second, msec);
}

void TQuorvelAttributes::setattr_from_text(AttrName name, const char* text) {
    if (!name || !text) NullArgument();
    reg_range r[grCount];
    const reg_range* end = typing_rule().match(text, r, grCount);
    // A group counts only if the match filled it: it must lie before end and have a start, since
    // an alternative not taken has none.
    auto matched = [&](int group) { return r + group < end && r[group].start >= 0; };
    if (end == r) {
        // One leading quote is dropped because setattr adds one, so a stored "'true" comes back as
        // "'true" and not as a boolean.
        setattr(name, std::string(text[0] == '\'' ? text + 1 : text));
    } else if (matched(grBoolean)) {
        setattr(name, text[0] == 't' || text[0] == 'T');
    } else if (matched(grInteger)) {
        setattr(name, int_of(text, "setattr_from_text()"));
    } else if (matched(grDouble)) {
        setattr(name, c_strtod(text));
    } else {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        std::sscanf(text, "%d-%d-%d-%d.%d.%d", &year, &month, &day, &hour, &minute, &second);
        int msec = 0;
        if (matched(grFraction)) {
            // ".5" is half a second: the digits are a fraction, padded to three.
            int digits = 0;
            // The group starts at the point, hence the + 1. ".5" gives 5, then 50 and 500 by
            // padding; ".123000" stops after 123.
            for (const char* p = text + r[grFraction].start + 1; *p >= '0' && *p <= '9' && digits < 3;
                 ++p, ++digits)
                msec = msec * 10 + (*p - '0');
            for (; digits < 3; ++digits) msec *= 10;
        }
        setattr_datetime(name, vcl::EncodeDateTime(year, month, day, hour, minute, second, msec));
    }
}

} // namespace Quorvelcube
