/*
 * Supplies type descriptors, checks property declarations, and reads and writes published
 * properties by name or descriptor. Descriptors are function-local statics or cached entries, so
 * their addresses stay fixed and can serve as keys. While a metaclass builds its table,
 * add_property refuses declarations whose C++ type and descriptor disagree. Later accesses go
 * through check, which tests object, class and category before an accessor runs. A separate
 * process-wide list maps integer types to named constants; it is guarded by a mutex, filled with
 * the built-in maps on first use and searched from the newest entry back.
 */
#include "platform/core/typinfo.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/core/object.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

TTypeInfo TTypeInfo::Ordinal(TTypeKind kind, std::string name, TOrdType ot, int64_t min, int64_t max) {
    TTypeInfo t;
    t.Kind = kind;
    t.Name = std::move(name);
    t.OrdType = ot;
    t.MinValue = min;
    t.MaxValue = max;
    return t;
}

TTypeInfo TTypeInfo::Enumeration(std::string name, std::vector<std::string> names) {
    TTypeInfo t;
    t.Kind = tkEnumeration;
    t.Name = std::move(name);
    // The storage type follows the number of names: 256 names end at value 255 and fit a byte,
    // while 257 need a word.
    t.OrdType = names.size() <= 256 ? otUByte : names.size() <= 65536 ? otUWord : otULong;
    t.MinValue = 0;
    // Values run from 0, so three names give a maximum of 2. An empty list gives -1, which leaves
    // no value in range.
    t.MaxValue = static_cast<int64_t>(names.size()) - 1;
    t.NameList = std::move(names);
    return t;
}

TTypeInfo TTypeInfo::SetOf(std::string name, const TTypeInfo* element) {
    TTypeInfo t;
    t.Kind = tkSet;
    t.Name = std::move(name);
    t.OrdType = otULong;
    // The element descriptor is kept by address and must outlive the set descriptor.
    t.CompType = element;
    return t;
}

TTypeInfo TTypeInfo::Float(std::string name, TFloatType ft) {
    TTypeInfo t;
    t.Kind = tkFloat;
    t.Name = std::move(name);
    t.FloatType = ft;
    return t;
}

TTypeInfo TTypeInfo::Simple(TTypeKind kind, std::string name) {
    TTypeInfo t;
    t.Kind = kind;
    t.Name = std::move(name);
    return t;
}

// Descriptors at different addresses still count as the same type when kind and name agree,
// ignoring case. Two null pointers are equal; one null is not equal to a descriptor.
bool SameType(const TTypeInfo* a, const TTypeInfo* b) noexcept {
    if (a == b) return true;
    if (!a || !b) return false;
    return a->Kind == b->Kind && SameText(a->Name, b->Name);
}

// Defines one specialisation per C++ type. The static inside is created on first call, under the
// language's thread-safe initialisation, and its address then serves as the identity of the type.
#define VCL_BUILTIN(T, expr)                           \
    template <>                                        \
    const TTypeInfo* detail::builtin_type_info<T>() {  \
        static const TTypeInfo info = expr;            \
        return &info;                                  \
    }

// Boolean is described as an enumeration, so the generic name functions turn 1 into True and back.
VCL_BUILTIN(bool, TTypeInfo::Enumeration("Boolean", {"False", "True"}))
VCL_BUILTIN(char, TTypeInfo::Ordinal(tkChar, "Char", otUByte, 0, 255))
VCL_BUILTIN(char16_t, TTypeInfo::Ordinal(tkWChar, "WideChar", otUWord, 0, 65535))
VCL_BUILTIN(int8_t, TTypeInfo::Ordinal(tkInteger, "ShortInt", otSByte, -128, 127))
VCL_BUILTIN(uint8_t, TTypeInfo::Ordinal(tkInteger, "Byte", otUByte, 0, 255))
VCL_BUILTIN(int16_t, TTypeInfo::Ordinal(tkInteger, "SmallInt", otSWord, -32768, 32767))
VCL_BUILTIN(uint16_t, TTypeInfo::Ordinal(tkInteger, "Word", otUWord, 0, 65535))
VCL_BUILTIN(int32_t, TTypeInfo::Ordinal(tkInteger, "Integer", otSLong, INT32_MIN, INT32_MAX))
VCL_BUILTIN(uint32_t, TTypeInfo::Ordinal(tkInteger, "Cardinal", otULong, 0, UINT32_MAX))
VCL_BUILTIN(int64_t, TTypeInfo::Ordinal(tkInt64, "Int64", otSLong, INT64_MIN, INT64_MAX))
VCL_BUILTIN(float, TTypeInfo::Float("Single", ftSingle))
VCL_BUILTIN(double, TTypeInfo::Float("Double", ftDouble))
VCL_BUILTIN(long double, TTypeInfo::Float("Extended", ftExtended))
VCL_BUILTIN(Currency, TTypeInfo::Float("Currency", ftCurr))
VCL_BUILTIN(std::string, TTypeInfo::Simple(tkLString, "AnsiString"))
VCL_BUILTIN(WideString, TTypeInfo::Simple(tkWString, "WideString"))
VCL_BUILTIN(Variant, TTypeInfo::Simple(tkVariant, "Variant"))
#undef VCL_BUILTIN

const TTypeInfo* TypeInfoTDateTime() {
    // TDateTime is an alias of double in C++, so a template specialisation could not tell them
    // apart. This function gives it a descriptor with its own name.
    static const TTypeInfo info = TTypeInfo::Float("TDateTime", ftDouble);
    return &info;
}
const TTypeInfo* TypeInfoExtended() {
    // Returns the same address as the long double descriptor, so both routes compare equal as
    // pointers.
    return detail::builtin_type_info<long double>();
}
const TTypeInfo* TypeInfoComp() {
    static const TTypeInfo info = TTypeInfo::Float("Comp", ftComp);
    return &info;
}
const TTypeInfo* TypeInfoShortString() {
    static const TTypeInfo info = TTypeInfo::Simple(tkString, "ShortString");
    return &info;
}

namespace detail {

// The class must not be null. The descriptor lives inside the metaclass.
const TTypeInfo* class_type_info(TClass cls) {
    return cls->ClassTypeInfo();
}

// Splits the comma-separated names into a list and checks them against the values. For "frApple,
// frPear, frPlum" with values 0, 1, 2 it yields three trimmed names.
TTypeInfo make_enum_info(const char* typeName, const char* names, std::span<const int64_t> values) {
    std::vector<std::string> list;
    std::string_view rest(names);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // After the last item the rest becomes an empty view, which ends the loop.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        std::string name = Trim(std::string(item));
        size_t scope = name.rfind("::");
        // Keeps the part after the last scope mark, so "a::b::c" becomes "c".
        if (scope != std::string::npos) name.erase(0, scope + 2);
        list.push_back(std::move(name));
    }
    if (list.size() != values.size())
        throw std::logic_error(std::string("enumeration names do not match the values of ") + typeName);
    // Names are looked up by position, so value i must belong to name i. An enumeration with gaps
    // or another starting value is refused.
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] != static_cast<int64_t>(i))
            throw std::logic_error(std::string("published enumeration values must run from 0: ") + typeName);
    return TTypeInfo::Enumeration(typeName, std::move(list));
}

// Returns one descriptor per element type, keyed by the element's address. The map owns the
// descriptors through unique_ptr, so the returned pointers stay valid as more sets are added, and
// the lock covers both lookup and creation.
const TTypeInfo* generic_set_info(const TTypeInfo* element) {
    static std::mutex lock;
    static std::map<const TTypeInfo*, std::unique_ptr<TTypeInfo>> sets;
    std::lock_guard guard(lock);
    auto& slot = sets[element];
    if (!slot) slot = std::make_unique<TTypeInfo>(TTypeInfo::SetOf("set of " + element->Name, element));
    return slot.get();
}

const TTypeInfo* generic_method_info() {
    static const TTypeInfo info = TTypeInfo::Simple(tkMethod, "TMethod");
    return &info;
}

// Says which descriptor kinds an accessor category can carry. Enumerations, sets and characters
// travel as ordinals, while 64-bit integers have a category of their own.
static bool category_fits(TPropCategory cat, TTypeKind kind) {
    switch (cat) {
    case TPropCategory::Ordinal:
        return kind == tkInteger || kind == tkChar || kind == tkEnumeration || kind == tkSet || kind == tkWChar;
    case TPropCategory::Int64: return kind == tkInt64;
    case TPropCategory::Float: return kind == tkFloat;
    case TPropCategory::String: return kind == tkString || kind == tkLString;
    case TPropCategory::WideString: return kind == tkWString;
    case TPropCategory::Variant: return kind == tkVariant;
    case TPropCategory::Object: return kind == tkClass;
    case TPropCategory::Method: return kind == tkMethod;
    }
    // Reached for a category value outside the cases above, which then fits nothing.
    return false;
}

// Checks a declaration, appends it and returns the new entry itself, so that the caller can go on
// filling it in. A mismatch is a programming error and throws logic_error, not EPropertyError.
TPropInfo& add_property(TPropertyTable& table, std::string name, const TTypeInfo* type, TPropCategory cat) {
    const char* owner = table.Owner ? table.Owner->ClassName().c_str() : "?";
    if (!type || !category_fits(cat, type->Kind))
        throw std::logic_error("property " + name + " of " + owner + ": C++ type does not fit its type information");
    // Looks for duplicates within this class's own table. Redeclaring an ancestor's property is
    // allowed and is resolved when the metaclass merges the lists.
    for (const TPropInfo& p : table.Props)
        if (SameText(p.Name, name)) throw std::logic_error("property " + name + " declared twice in " + owner);
    TPropInfo& p = table.Props.emplace_back();
    p.Name = std::move(name);
    p.PropType = type;
    // TMetaClass::build sets the owner before the declarations run; check later uses this class to
    // refuse unrelated objects.
    p.DeclaringClass = table.Owner;
    p.Category = cat;
    return p;
}

// The bind function is stored here and called later by TObject::MethodAddress with the object to
// bind to.
void add_method(TPropertyTable& table, std::string name, std::function<std::any(TObject*)> bind) {
    table.Methods.push_back(TPublishedMethod{std::move(name), std::move(bind)});
}

void raise_invalid_property_value() {
    throw EPropertyError(msg::SInvalidPropertyValue);
}

void raise_invalid_property_class(PPropInfo prop) {
    const TClass cls = prop->PropType->ClassType;
    // The class can be null, in which case the message shows a question mark in its place.
    throw EPropertyError(vorn::format_to_string(msg::SPropertyClass, prop->Name.c_str(),
                                                cls ? cls->ClassName().c_str() : "?"));
}

}  // namespace detail

// Out-of-range enumeration values give an empty string. Types other than enumerations give the
// decimal number, so 5 becomes "5".
std::string GetEnumName(const TTypeInfo* type, int64_t value) {
    if (!type) return {};
    if (type->Kind == tkEnumeration) {
        if (value < type->MinValue || value > type->MaxValue) return {};
        return type->NameList[static_cast<size_t>(value - type->MinValue)];
    }
    return IntToStr(value);
}

// The reverse of GetEnumName, ignoring case. A null type, an unknown name or text that is no
// number gives -1.
int64_t GetEnumValue(const TTypeInfo* type, std::string_view name) {
    if (!type) return -1;
    if (type->Kind == tkEnumeration) {
        for (size_t i = 0; i < type->NameList.size(); ++i)
            if (SameText(type->NameList[i], name)) return type->MinValue + static_cast<int64_t>(i);
        return -1;
    }
    int64_t v = 0;
    return TryStrToInt64(std::string(name), v) ? v : -1;
}

// ---- identifier maps ----

namespace detail {
void register_builtin_ident_maps();  // classes/graphics.cpp
void add_builtin_ident_map(const TTypeInfo* integerType, std::span<const TIdentMapEntry> map);
}

namespace {

// One registration. The type is compared by address, so lookups must use the same descriptor that
// was registered.
struct IdentMap {
    const TTypeInfo* type;
    TIdentToInt to_int;
    TIntToIdent to_ident;
};

std::mutex& ident_lock() {
    // Kept inside a function so that it exists at first use, even when that happens during static
    // initialisation. The same holds for the list below.
    static std::mutex m;
    return m;
}
std::vector<IdentMap>& ident_maps() {
    static std::vector<IdentMap> maps;
    return maps;
}
// Callers run this before they take ident_lock. Adding a built-in map locks that mutex too, and
// std::mutex must not be locked twice by one thread.
void ensure_builtin_maps() {
    static std::once_flag once;
    std::call_once(once, detail::register_builtin_ident_maps);
}

}  // namespace

namespace {

void add_map(const TTypeInfo* integerType, TIdentToInt identToInt, TIntToIdent intToIdent) {
    std::lock_guard guard(ident_lock());
    ident_maps().push_back(IdentMap{integerType, std::move(identToInt), std::move(intToIdent)});
}

// Wraps a constant table in two lookup functions. They capture the span, not the entries, so the
// table must live as long as the registration.
void add_table(const TTypeInfo* integerType, std::span<const TIdentMapEntry> map) {
    add_map(
        integerType, [map](const std::string& ident, int32_t& v) { return IdentToInt(ident, v, map); },
        [map](int32_t v, std::string& ident) { return IntToIdent(v, ident, map); });
}

}  // namespace

// Leaves out ensure_builtin_maps on purpose: called from inside that call_once, a second entry on
// the same flag would deadlock.
void detail::add_builtin_ident_map(const TTypeInfo* integerType, std::span<const TIdentMapEntry> map) {
    add_table(integerType, map);
}

void RegisterIntegerConsts(const TTypeInfo* integerType, TIdentToInt identToInt, TIntToIdent intToIdent) {
    // The built-in maps go in first, so that this registration lies after them and is found before
    // them by the backward search.
    ensure_builtin_maps();
    add_map(integerType, std::move(identToInt), std::move(intToIdent));
}

void RegisterIntegerConsts(const TTypeInfo* integerType, std::span<const TIdentMapEntry> map) {
    ensure_builtin_maps();
    add_table(integerType, map);
}

// Removes all maps of the type, built-in ones included. The built-in maps are loaded once per
// process, so they do not come back by themselves.
void UnregisterIntegerConsts(const TTypeInfo* integerType) {
    ensure_builtin_maps();
    std::lock_guard guard(ident_lock());
    auto& maps = ident_maps();
    std::erase_if(maps, [integerType](const IdentMap& m) { return m.type == integerType; });
}

// Searches backwards so that the latest registration wins. The function is returned by value and
// the caller runs it after the lock is released. The result is empty when the type has no map.
TIdentToInt FindIdentToInt(const TTypeInfo* integerType) {
    ensure_builtin_maps();
    std::lock_guard guard(ident_lock());
    const auto& maps = ident_maps();
    for (auto it = maps.rbegin(); it != maps.rend(); ++it)
        if (it->type == integerType) return it->to_int;
    return nullptr;
}

TIntToIdent FindIntToIdent(const TTypeInfo* integerType) {
    ensure_builtin_maps();
    std::lock_guard guard(ident_lock());
    const auto& maps = ident_maps();
    // Same order as in FindIdentToInt, so both directions come from the same registration.
    for (auto it = maps.rbegin(); it != maps.rend(); ++it)
        if (it->type == integerType) return it->to_ident;
    return nullptr;
}

// Ignores case. On failure value keeps what it held before.
bool IdentToInt(std::string_view ident, int32_t& value, std::span<const TIdentMapEntry> map) {
    for (const TIdentMapEntry& e : map) {
        if (SameText(e.Name, ident)) {
            value = e.Value;
            return true;
        }
    }
    return false;
}

bool IntToIdent(int32_t value, std::string& ident, std::span<const TIdentMapEntry> map) {
    for (const TIdentMapEntry& e : map) {
        // When several names share a value, the first in the table is returned.
        if (e.Value == value) {
            ident = e.Name;
            return true;
        }
    }
    return false;
}

// ---- generic property access ----

PPropInfo GetPropInfo(TClass cls, std::string_view name) {
    return cls ? cls->FindProperty(name) : nullptr;
}

PPropInfo GetPropInfo(const TObject* instance, std::string_view name) {
    // Uses the object's run-time class, so properties of a descendant are found through a base
    // pointer.
    return instance ? instance->ClassType()->FindProperty(name) : nullptr;
}

// The class must not be null. The reference leads to the metaclass's own merged list, ancestors'
// properties first.
const TPropList& GetPropList(TClass cls) {
    return cls->Properties();
}

const TPropList& GetPropInfos(TClass cls) {
    return cls->Properties();
}

bool IsPublishedProp(const TObject* instance, std::string_view name) {
    return GetPropInfo(instance, name) != nullptr;
}

namespace {

// Common gate of the typed accessors. It tests null first, then the class, then the category, so a
// property of an unrelated class is reported as unknown even if its type is wrong too. The default
// for b is a filler for accessors that accept one category.
void check(const TObject* instance, PPropInfo prop, TPropCategory a, TPropCategory b = TPropCategory(255)) {
    if (!instance || !prop) throw EPropertyError(msg::SInvalidPropertyValue);
    // The accessors are written for the declaring class, so the object must descend from it. A
    // property without a declaring class skips this test.
    if (prop->DeclaringClass && !instance->InheritsFrom(prop->DeclaringClass))
        throw EPropertyError(vorn::format_to_string(msg::SUnknownProperty, prop->Name.c_str()));
    if (prop->Category != a && prop->Category != b)
        throw EPropertyError(vorn::format_to_string(msg::SInvalidPropertyType, prop->PropType->Name.c_str()));
}

// Passes a setter through, or throws when it is empty, which marks a read-only property. It runs
// after check, so a wrong object or type is reported first.
template <class F>
const F& setter(const F& f) {
    if (!f) throw EPropertyError(msg::SReadOnlyProperty);
    return f;
}

}  // namespace

bool IsStoredProp(const TObject* instance, PPropInfo prop) {
    // A stored function takes precedence over the constant. Neither pointer is tested for null
    // here.
    if (prop->StoredFn) return prop->StoredFn(instance);
    return prop->StoredConst;
}

// Ordinal and Int64 properties share one accessor pair that works in int64_t, so both categories
// are accepted.
int64_t GetOrdProp(const TObject* instance, PPropInfo prop) {
    check(instance, prop, TPropCategory::Ordinal, TPropCategory::Int64);
    return prop->Access.GetOrd(instance);
}

void SetOrdProp(TObject* instance, PPropInfo prop, int64_t value) {
    check(instance, prop, TPropCategory::Ordinal, TPropCategory::Int64);
    setter(prop->Access.SetOrd)(instance, value);
}

double GetFloatProp(const TObject* instance, PPropInfo prop) {
    check(instance, prop, TPropCategory::Float);
    return prop->Access.GetFloat(instance);
}

void SetFloatProp(TObject* instance, PPropInfo prop, double value) {
    check(instance, prop, TPropCategory::Float);
    setter(prop->Access.SetFloat)(instance, value);
}

int64_t GetInt64Prop(const TObject* instance, PPropInfo prop) {
    // The ordinal getter already returns 64 bits, so nothing is cut off.
    return GetOrdProp(instance, prop);
}

void SetInt64Prop(TObject* instance, PPropInfo prop, int64_t value) {
    SetOrdProp(instance, prop, value);
}

// Accepts both string categories and converts wide text to the ANSI code set. Characters that this
// code set lacks may not survive the trip, so GetWideStrProp suits wide properties better.
std::string GetStrProp(const TObject* instance, PPropInfo prop) {
    check(instance, prop, TPropCategory::String, TPropCategory::WideString);
    if (prop->Category == TPropCategory::WideString) return WideToAnsi(prop->Access.GetWStr(instance));
    return prop->Access.GetStr(instance);
}

void SetStrProp(TObject* instance, PPropInfo prop, const std::string& value) {
    check(instance, prop, TPropCategory::String, TPropCategory::WideString);
    // The value is converted to the property's own form, and the setter looked up must be the one
    // for that form.
    if (prop->Category == TPropCategory::WideString)
        setter(prop->Access.SetWStr)(instance, AnsiToWide(value));
    else
        setter(prop->Access.SetStr)(instance, value);
}

WideString GetWideStrProp(const TObject* instance, PPropInfo prop) {
    check(instance, prop, TPropCategory::String, TPropCategory::WideString);
    // Converts in the other direction from GetStrProp; a wide property is returned without
    // conversion.
    if (prop->Category == TPropCategory::String) return AnsiToWide(prop->Access.GetStr(instance));
    return prop->Access.GetWStr(instance);
}

void SetWideStrProp(TObject* instance, PPropInfo prop, const WideString& value) {
    check(instance, prop, TPropCategory::String, TPropCategory::WideString);
    if (prop->Category == TPropCategory::String)
        setter(prop->Access.SetStr)(instance, WideToAnsi(value));
    else
        setter(prop->Access.SetWStr)(instance, value);
}

Variant GetVariantProp(const TObject* instance, PPropInfo prop) {
    check(instance, prop, TPropCategory::Variant);
    return prop->Access.GetVar(instance);
}

void SetVariantProp(TObject* instance, PPropInfo prop, const Variant& value) {
    check(instance, prop, TPropCategory::Variant);
    setter(prop->Access.SetVar)(instance, value);
}

TObject* GetObjectProp(const TObject* instance, PPropInfo prop) {
    check(instance, prop, TPropCategory::Object);
    return prop->Access.GetObj(instance);
}

void SetObjectProp(TObject* instance, PPropInfo prop, TObject* value) {
    check(instance, prop, TPropCategory::Object);
    // The pointer goes to the property's setter unchanged, null included.
    setter(prop->Access.SetObj)(instance, value);
}

TMethod GetMethodProp(const TObject* instance, PPropInfo prop) {
    check(instance, prop, TPropCategory::Method);
    return prop->Access.GetMethod(instance);
}

void SetMethodProp(TObject* instance, PPropInfo prop, const TMethod& value) {
    check(instance, prop, TPropCategory::Method);
    setter(prop->Access.SetMethod)(instance, value);
}

// Reads the ordinal value and names it, so 1 in a TFruit property gives "frPear".
std::string GetEnumProp(const TObject* instance, PPropInfo prop) {
    return GetEnumName(prop->PropType, GetOrdProp(instance, prop));
}

void SetEnumProp(TObject* instance, PPropInfo prop, std::string_view name) {
    const int64_t v = GetEnumValue(prop->PropType, name);
    // Enumeration values start at 0, so a negative result means the name was not found. The
    // property is left untouched then.
    if (v < 0) throw EPropertyError(msg::SInvalidPropertyValue);
    SetOrdProp(instance, prop, v);
}

// Gives null for a null property or one without type information, so callers can pass a lookup
// result straight in.
TClass GetObjectPropClass(PPropInfo prop) {
    return prop && prop->PropType ? prop->PropType->ClassType : nullptr;
}

}  // namespace vcl
