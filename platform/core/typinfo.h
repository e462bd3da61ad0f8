// Run-time type information of published properties, without language RTTI.
//
// Each class that publishes properties declares them once, in declaration
// order, in a static member function
//
//     static void DeclareProperties(vcl::TPropertyBuilder<TMyClass>& b) {
//         b.boolean("Active", &TMyClass::GetActive, &TMyClass::SetActive).stored(false);
//         b.enumeration("RootAxis", vcl::enum_info<TDimAxis>(), &TMyClass::FRootAxis,
//                       &TMyClass::SetRootAxis).defaults(da_horizontal);
//     }
//
// The class's property list is its parent's list followed by its own; a
// property declared again under a parent's name (re-published) keeps the
// parent's place. Names are looked up without regard to ASCII case.
//
// A getter is a member function returning the value, a data member, or a
// callable taking `const T&`; a setter is a member function taking the value,
// a data member, a callable taking `(T&, value)`, or nullptr (read-only).
// Ordinal properties have no default ("nodefault") unless one is given.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/event.h"
#include "platform/core/set.h"
#include "platform/core/types.h"
#include "platform/variant/variant.h"

namespace vcl {

class TObject;
class TMetaClass;
using TClass = const TMetaClass*;

enum TTypeKind : uint8_t {
    tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod,
    tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray
};
enum TOrdType : uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TFloatType : uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

// The declared default of an ordinal property without one.
inline constexpr int32_t NoDefault = INT32_MIN;

struct TTypeInfo {
    TTypeKind Kind = tkUnknown;
    std::string Name;
    // Ordinal, character, enumeration and set types.
    TOrdType OrdType = otSLong;
    int64_t MinValue = 0;
    int64_t MaxValue = 0;
    std::vector<std::string> NameList;  // enumeration names, index = value - MinValue
    const TTypeInfo* CompType = nullptr;  // element type of a set
    TFloatType FloatType = ftDouble;
    TClass ClassType = nullptr;  // class types

    static TTypeInfo Ordinal(TTypeKind kind, std::string name, TOrdType ot, int64_t min, int64_t max);
    static TTypeInfo Enumeration(std::string name, std::vector<std::string> names);
    static TTypeInfo SetOf(std::string name, const TTypeInfo* element);
    static TTypeInfo Float(std::string name, TFloatType ft);
    static TTypeInfo Simple(TTypeKind kind, std::string name);
};

// Same type: the same information, or the same kind and the same name.
bool SameType(const TTypeInfo* a, const TTypeInfo* b) noexcept;

// Built-in types that a C++ type cannot name on its own (aliases of double,
// int32_t, ...). TColor, TCursor and TFontCharset live with their maps.
const TTypeInfo* TypeInfoTDateTime();
const TTypeInfo* TypeInfoExtended();
const TTypeInfo* TypeInfoComp();
const TTypeInfo* TypeInfoShortString();

namespace detail {
template <class T>
const TTypeInfo* builtin_type_info();
template <>
const TTypeInfo* builtin_type_info<bool>();
template <>
const TTypeInfo* builtin_type_info<char>();
template <>
const TTypeInfo* builtin_type_info<char16_t>();
template <>
const TTypeInfo* builtin_type_info<int8_t>();
template <>
const TTypeInfo* builtin_type_info<uint8_t>();
template <>
const TTypeInfo* builtin_type_info<int16_t>();
template <>
const TTypeInfo* builtin_type_info<uint16_t>();
template <>
const TTypeInfo* builtin_type_info<int32_t>();
template <>
const TTypeInfo* builtin_type_info<uint32_t>();
template <>
const TTypeInfo* builtin_type_info<int64_t>();
template <>
const TTypeInfo* builtin_type_info<float>();
template <>
const TTypeInfo* builtin_type_info<double>();
template <>
const TTypeInfo* builtin_type_info<long double>();
template <>
const TTypeInfo* builtin_type_info<Currency>();
template <>
const TTypeInfo* builtin_type_info<std::string>();
template <>
const TTypeInfo* builtin_type_info<WideString>();
template <>
const TTypeInfo* builtin_type_info<Variant>();

const TTypeInfo* class_type_info(TClass cls);
TTypeInfo make_enum_info(const char* typeName, const char* names, std::span<const int64_t> values);
const TTypeInfo* generic_set_info(const TTypeInfo* element);
const TTypeInfo* generic_method_info();
}  // namespace detail

// An enumeration publishes its names with VCL_ENUM in its own namespace, right
// after its definition; its values must run from 0 in the order given:
//     enum TDimAxis : uint8_t { da_vertical, da_horizontal, da_outside, da_invisible };
//     VCL_ENUM(TDimAxis, da_vertical, da_horizontal, da_outside, da_invisible)
#define VCL_ENUM(E, ...)                                                                       \
    inline const ::vcl::TTypeInfo* vcl_type_info(E*) {                                         \
        static const E values_[] = {__VA_ARGS__};                                              \
        static const ::vcl::TTypeInfo info_ = [] {                                             \
            std::vector<int64_t> v;                                                            \
            for (E e : values_) v.push_back(static_cast<int64_t>(e));                          \
            return ::vcl::detail::make_enum_info(#E, #__VA_ARGS__, v);                         \
        }();                                                                                   \
        return &info_;                                                                         \
    }

// Names a set type (otherwise it is called "set of <element>"); in the
// element's namespace.
#define VCL_SET_NAME(SetType, Name)                                                            \
    inline const ::vcl::TTypeInfo* vcl_type_info(SetType*) {                                   \
        static const ::vcl::TTypeInfo info_ = ::vcl::TTypeInfo::SetOf(                         \
            Name, ::vcl::TypeInfo<typename SetType::element_type>());                          \
        return &info_;                                                                         \
    }

// Names an event type (otherwise "TMethod").
#define VCL_EVENT_NAME(EventType, Name)                                                        \
    inline const ::vcl::TTypeInfo* vcl_type_info(EventType*) {                                 \
        static const ::vcl::TTypeInfo info_ = ::vcl::TTypeInfo::Simple(::vcl::tkMethod, Name); \
        return &info_;                                                                         \
    }

template <class E, class S>
const TTypeInfo* vcl_type_info(Set<E, S>*);
template <class Sig>
const TTypeInfo* vcl_type_info(TEvent<Sig>*) {
    return detail::generic_method_info();
}
VCL_EVENT_NAME(TNotifyEvent, "TNotifyEvent")

// The type information of a C++ type.
template <class T>
const TTypeInfo* TypeInfo() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_enum_v<U> || is_vcl_set_v<U> || is_vcl_event<U>::value) {
        return vcl_type_info(static_cast<U*>(nullptr));
    } else if constexpr (std::is_pointer_v<U>) {
        return detail::class_type_info(std::remove_cv_t<std::remove_pointer_t<U>>::StaticClass());
    } else {
        return detail::builtin_type_info<U>();
    }
}

template <class E>
const TTypeInfo* enum_info() {
    static_assert(std::is_enum_v<E>);
    return TypeInfo<E>();
}

template <class E, class S>
const TTypeInfo* vcl_type_info(Set<E, S>*) {
    return detail::generic_set_info(TypeInfo<E>());
}

// The name of an enumeration value ("" outside the range); for integer types
// the decimal text.
std::string GetEnumName(const TTypeInfo* type, int64_t value);
// The value of a name, compared without regard to ASCII case; -1 when absent.
int64_t GetEnumValue(const TTypeInfo* type, std::string_view name);

// Identifier maps of integer types (colours, cursors, ...). The latest
// registration of a type wins.
using TIdentToInt = std::function<bool(const std::string& ident, int32_t& value)>;
using TIntToIdent = std::function<bool(int32_t value, std::string& ident)>;
struct TIdentMapEntry {
    int32_t Value;
    const char* Name;
};
void RegisterIntegerConsts(const TTypeInfo* integerType, TIdentToInt identToInt, TIntToIdent intToIdent);
// Registers a table; the table must outlive the registration.
void RegisterIntegerConsts(const TTypeInfo* integerType, std::span<const TIdentMapEntry> map);
void UnregisterIntegerConsts(const TTypeInfo* integerType);
TIdentToInt FindIdentToInt(const TTypeInfo* integerType);
TIntToIdent FindIntToIdent(const TTypeInfo* integerType);
bool IdentToInt(std::string_view ident, int32_t& value, std::span<const TIdentMapEntry> map);
bool IntToIdent(int32_t value, std::string& ident, std::span<const TIdentMapEntry> map);

// ---- property descriptors ----

enum class TPropCategory : uint8_t { Ordinal, Float, Int64, String, WideString, Variant, Object, Method };

struct TPropAccessors {
    std::function<int64_t(const TObject*)> GetOrd;
    std::function<void(TObject*, int64_t)> SetOrd;
    std::function<double(const TObject*)> GetFloat;
    std::function<void(TObject*, double)> SetFloat;
    std::function<std::string(const TObject*)> GetStr;
    std::function<void(TObject*, const std::string&)> SetStr;
    std::function<WideString(const TObject*)> GetWStr;
    std::function<void(TObject*, const WideString&)> SetWStr;
    std::function<Variant(const TObject*)> GetVar;
    std::function<void(TObject*, const Variant&)> SetVar;
    std::function<TObject*(const TObject*)> GetObj;
    std::function<void(TObject*, TObject*)> SetObj;
    std::function<TMethod(const TObject*)> GetMethod;
    std::function<void(TObject*, const TMethod&)> SetMethod;
};

struct TPropInfo {
    std::string Name;
    const TTypeInfo* PropType = nullptr;
    TClass DeclaringClass = nullptr;
    TPropCategory Category = TPropCategory::Ordinal;
    bool HasSetter = false;
    std::optional<int64_t> Default;  // ordinals only; empty = nodefault
    bool StoredConst = true;
    std::function<bool(const TObject*)> StoredFn;  // overrides StoredConst when set
    TPropAccessors Access;

    TTypeKind Kind() const noexcept { return PropType ? PropType->Kind : tkUnknown; }
    // The declared default as the class library reports it (NoDefault when none).
    int64_t DefaultValue() const noexcept { return Default ? *Default : NoDefault; }
};

using PPropInfo = const TPropInfo*;
using TPropList = std::vector<PPropInfo>;

// A published method: a factory binding it to an instance.
struct TPublishedMethod {
    std::string Name;
    std::function<std::any(TObject*)> Bind;
};

// The properties and methods one class declares itself.
struct TPropertyTable {
    TClass Owner = nullptr;
    std::deque<TPropInfo> Props;
    std::deque<TPublishedMethod> Methods;
};

// ---- generic access (Part of the contract of every published property) ----

// Lookup without regard to ASCII case; null when the class has no such property.
PPropInfo GetPropInfo(TClass cls, std::string_view name);
PPropInfo GetPropInfo(const TObject* instance, std::string_view name);
// Every published property in type-information order.
const TPropList& GetPropList(TClass cls);
const TPropList& GetPropInfos(TClass cls);
bool IsPublishedProp(const TObject* instance, std::string_view name);

// The accessors check that the property belongs to the instance's class and
// has the kind they handle, and raise EPropertyError otherwise; a setter
// on a read-only property raises EPropertyError "Property is read-only".
bool IsStoredProp(const TObject* instance, PPropInfo prop);
int64_t GetOrdProp(const TObject* instance, PPropInfo prop);  // ordinal and int64 kinds
void SetOrdProp(TObject* instance, PPropInfo prop, int64_t value);
double GetFloatProp(const TObject* instance, PPropInfo prop);
void SetFloatProp(TObject* instance, PPropInfo prop, double value);
int64_t GetInt64Prop(const TObject* instance, PPropInfo prop);
void SetInt64Prop(TObject* instance, PPropInfo prop, int64_t value);
std::string GetStrProp(const TObject* instance, PPropInfo prop);  // wide values converted to ANSI
void SetStrProp(TObject* instance, PPropInfo prop, const std::string& value);
WideString GetWideStrProp(const TObject* instance, PPropInfo prop);
void SetWideStrProp(TObject* instance, PPropInfo prop, const WideString& value);
Variant GetVariantProp(const TObject* instance, PPropInfo prop);
void SetVariantProp(TObject* instance, PPropInfo prop, const Variant& value);
TObject* GetObjectProp(const TObject* instance, PPropInfo prop);
// A non-null value must be of the property's class (EPropertyError otherwise).
void SetObjectProp(TObject* instance, PPropInfo prop, TObject* value);
TMethod GetMethodProp(const TObject* instance, PPropInfo prop);
void SetMethodProp(TObject* instance, PPropInfo prop, const TMethod& value);
std::string GetEnumProp(const TObject* instance, PPropInfo prop);
void SetEnumProp(TObject* instance, PPropInfo prop, std::string_view name);
TClass GetObjectPropClass(PPropInfo prop);

// ---- declaration ----

namespace detail {

template <class T>
struct member_pointee;
template <class C, class V>
struct member_pointee<V C::*> {
    using type = V;
    using cls = C;
};

template <class T, class G>
auto call_get(const G& g, const T& obj) {
    if constexpr (std::is_member_function_pointer_v<G>) {
        return (obj.*g)();
    } else if constexpr (std::is_member_object_pointer_v<G>) {
        return obj.*g;
    } else {
        return g(obj);
    }
}

template <class T, class G>
using getter_value_t = std::decay_t<decltype(call_get<T>(std::declval<const G&>(), std::declval<const T&>()))>;

template <class T, class S, class V>
void call_set(const S& s, T& obj, V&& v) {
    if constexpr (std::is_member_function_pointer_v<S>) {
        (obj.*s)(std::forward<V>(v));
    } else if constexpr (std::is_member_object_pointer_v<S>) {
        obj.*s = std::forward<V>(v);
    } else {
        s(obj, std::forward<V>(v));
    }
}

template <class V>
constexpr TPropCategory category_of() {
    if constexpr (is_vcl_set_v<V> || std::is_enum_v<V> || std::is_same_v<V, bool> || std::is_same_v<V, char> ||
                  std::is_same_v<V, char16_t> ||
                  (std::is_integral_v<V> && sizeof(V) <= 4)) {
        return TPropCategory::Ordinal;
    } else if constexpr (std::is_integral_v<V>) {
        return TPropCategory::Int64;
    } else if constexpr (std::is_floating_point_v<V> || std::is_same_v<V, Currency>) {
        return TPropCategory::Float;
    } else if constexpr (std::is_same_v<V, std::string>) {
        return TPropCategory::String;
    } else if constexpr (std::is_same_v<V, WideString>) {
        return TPropCategory::WideString;
    } else if constexpr (std::is_same_v<V, Variant>) {
        return TPropCategory::Variant;
    } else if constexpr (is_vcl_event<V>::value) {
        return TPropCategory::Method;
    } else {
        static_assert(std::is_pointer_v<V>, "unsupported published property type");
        return TPropCategory::Object;
    }
}

template <class V>
int64_t to_ord(const V& v) {
    if constexpr (is_vcl_set_v<V>) {
        return static_cast<int64_t>(v.Bits());
    } else if constexpr (std::is_same_v<V, char>) {
        return static_cast<unsigned char>(v);
    } else if constexpr (std::is_same_v<V, bool>) {
        return v ? 1 : 0;
    } else {
        return static_cast<int64_t>(v);
    }
}

template <class V>
V from_ord(int64_t v) {
    if constexpr (is_vcl_set_v<V>) {
        return V::FromBits(static_cast<uint64_t>(v));
    } else if constexpr (std::is_same_v<V, bool>) {
        return v != 0;
    } else {
        return static_cast<V>(v);
    }
}

// Registration helpers shared by every builder (typinfo.cpp).
TPropInfo& add_property(TPropertyTable& table, std::string name, const TTypeInfo* type, TPropCategory cat);
void add_method(TPropertyTable& table, std::string name, std::function<std::any(TObject*)> bind);
[[noreturn]] void raise_invalid_property_value();
[[noreturn]] void raise_invalid_property_class(PPropInfo prop);

template <class T>
const T& as_instance(const TObject* o) {
    return *dynamic_cast<const T*>(o);
}
template <class T>
T& as_instance(TObject* o) {
    return *dynamic_cast<T*>(o);
}

}  // namespace detail

template <class T>
class TPropDecl {
public:
    explicit TPropDecl(TPropInfo& p) : p_(p) {}

    template <class V>
    TPropDecl& defaults(V v) {
        p_.Default = detail::to_ord(v);
        return *this;
    }
    TPropDecl& nodefault() {
        p_.Default.reset();
        return *this;
    }
    TPropDecl& stored(bool s) {
        p_.StoredConst = s;
        p_.StoredFn = nullptr;
        return *this;
    }
    // A member function `bool () const` or a callable taking `const T&`.
    template <class F>
        requires(!std::is_same_v<F, bool>)
    TPropDecl& stored(F f) {
        p_.StoredFn = [f](const TObject* o) -> bool {
            const T& obj = detail::as_instance<T>(o);
            if constexpr (std::is_member_function_pointer_v<F>) {
                return (obj.*f)();
            } else {
                return f(obj);
            }
        };
        return *this;
    }
    TPropInfo& info() { return p_; }

private:
    TPropInfo& p_;
};

template <class T>
class TPropertyBuilder {
public:
    explicit TPropertyBuilder(TPropertyTable& table) : table_(table) {}

    // The type follows from the getter's value type.
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> property(std::string name, G getter, S setter = nullptr) {
        using V = detail::getter_value_t<T, G>;
        return property(std::move(name), TypeInfo<V>(), getter, setter);
    }

    // An explicit type: TColor for an int32_t, TDateTime for a double, ...
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> property(std::string name, const TTypeInfo* type, G getter, S setter = nullptr) {
        using V = detail::getter_value_t<T, G>;
        constexpr TPropCategory cat = detail::category_of<V>();
        TPropInfo& p = detail::add_property(table_, std::move(name), type, cat);
        bind<V, cat>(p, getter, setter);
        return TPropDecl<T>(p);
    }

    // Spellings of the common kinds.
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> boolean(std::string name, G g, S s = nullptr) {
        return property(std::move(name), TypeInfo<bool>(), g, s);
    }
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> integer(std::string name, G g, S s = nullptr) {
        return property(std::move(name), g, s);
    }
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> enumeration(std::string name, const TTypeInfo* type, G g, S s = nullptr) {
        return property(std::move(name), type, g, s);
    }
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> string(std::string name, G g, S s = nullptr) {
        return property(std::move(name), g, s);
    }
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> floating(std::string name, const TTypeInfo* type, G g, S s = nullptr) {
        return property(std::move(name), type, g, s);
    }
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> object(std::string name, G g, S s = nullptr) {
        return property(std::move(name), g, s);
    }
    template <class G, class S = std::nullptr_t>
    TPropDecl<T> event(std::string name, G g, S s = nullptr) {
        return property(std::move(name), g, s);
    }

    // A published method that events read from a stream can be bound to by name.
    template <class C, class R, class... A>
    void method(std::string name, R (C::*m)(A...)) {
        detail::add_method(table_, std::move(name), [m](TObject* o) -> std::any {
            T* self = dynamic_cast<T*>(o);
            return std::function<R(A...)>([self, m](A... a) -> R { return (self->*m)(std::forward<A>(a)...); });
        });
    }

private:
    template <class V, TPropCategory cat, class G, class S>
    void bind(TPropInfo& p, G getter, S setter) {
        constexpr bool has_setter = !std::is_same_v<S, std::nullptr_t>;
        p.HasSetter = has_setter;
        TPropAccessors& a = p.Access;
        auto get = [getter](const TObject* o) -> V { return detail::call_get<T>(getter, detail::as_instance<T>(o)); };
        if constexpr (cat == TPropCategory::Ordinal) {
            a.GetOrd = [get](const TObject* o) { return detail::to_ord<V>(get(o)); };
            if constexpr (has_setter)
                a.SetOrd = [setter](TObject* o, int64_t v) {
                    detail::call_set<T>(setter, detail::as_instance<T>(o), detail::from_ord<V>(v));
                };
        } else if constexpr (cat == TPropCategory::Int64) {
            a.GetOrd = [get](const TObject* o) { return static_cast<int64_t>(get(o)); };
            if constexpr (has_setter)
                a.SetOrd = [setter](TObject* o, int64_t v) {
                    detail::call_set<T>(setter, detail::as_instance<T>(o), static_cast<V>(v));
                };
        } else if constexpr (cat == TPropCategory::Float) {
            if constexpr (std::is_same_v<V, Currency>) {
                a.GetFloat = [get](const TObject* o) { return get(o).ToDouble(); };
                if constexpr (has_setter)
                    a.SetFloat = [setter](TObject* o, double v) {
                        detail::call_set<T>(setter, detail::as_instance<T>(o), Currency::FromDouble(v));
                    };
            } else {
                a.GetFloat = [get](const TObject* o) { return static_cast<double>(get(o)); };
                if constexpr (has_setter)
                    a.SetFloat = [setter](TObject* o, double v) {
                        detail::call_set<T>(setter, detail::as_instance<T>(o), static_cast<V>(v));
                    };
            }
        } else if constexpr (cat == TPropCategory::String) {
            a.GetStr = get;
            if constexpr (has_setter)
                a.SetStr = [setter](TObject* o, const std::string& v) {
                    detail::call_set<T>(setter, detail::as_instance<T>(o), v);
                };
        } else if constexpr (cat == TPropCategory::WideString) {
            a.GetWStr = get;
            if constexpr (has_setter)
                a.SetWStr = [setter](TObject* o, const WideString& v) {
                    detail::call_set<T>(setter, detail::as_instance<T>(o), v);
                };
        } else if constexpr (cat == TPropCategory::Variant) {
            a.GetVar = get;
            if constexpr (has_setter)
                a.SetVar = [setter](TObject* o, const Variant& v) {
                    detail::call_set<T>(setter, detail::as_instance<T>(o), v);
                };
        } else if constexpr (cat == TPropCategory::Object) {
            using C = std::remove_cv_t<std::remove_pointer_t<V>>;
            a.GetObj = [get](const TObject* o) -> TObject* { return const_cast<C*>(get(o)); };
            if constexpr (has_setter)
                a.SetObj = [setter, pi = &p](TObject* o, TObject* v) {
                    C* value = v ? dynamic_cast<C*>(v) : nullptr;
                    if (v && !value) detail::raise_invalid_property_class(pi);
                    detail::call_set<T>(setter, detail::as_instance<T>(o), value);
                };
        } else {  // Method
            using F = typename V::function_type;
            a.GetMethod = [get](const TObject* o) -> TMethod {
                V ev = get(o);
                TMethod m;
                if (ev) m.Code = ev.Function();
                m.Name = ev.MethodName();
                return m;
            };
            if constexpr (has_setter)
                a.SetMethod = [setter](TObject* o, const TMethod& m) {
                    V ev;
                    if (m.Assigned()) {
                        const F* f = std::any_cast<F>(&m.Code);
                        if (!f) detail::raise_invalid_property_value();
                        ev = V(*f, m.Name);
                    }
                    detail::call_set<T>(setter, detail::as_instance<T>(o), std::move(ev));
                };
        }
    }

    TPropertyTable& table_;
};

}  // namespace vcl
