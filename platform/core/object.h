// The root object and its metaclass.
//
// Every class of the class library names itself and its parent with
// VCL_CLASS at the top of its body:
//
//     class TMyComponent : public vcl::TComponent {
//         VCL_CLASS(TMyComponent, vcl::TComponent)
//     public:
//         ...
//     };
//
// The metaclass gives the class name, the parent, the published properties
// and, where the class can be built that way, construction through a class
// reference (default, with an owner component, with a collection).
//
// Objects are made with vcl::Create<T>(...), which runs AfterConstruction once
// the whole constructor chain has run, and released with Free(), which runs
// BeforeDestruction before any destructor body. Both pin the object's class,
// so ClassName(), InheritsFrom() and Is<T>() answer the real class also inside
// destructors and in notices sent from them. An object built with plain new
// answers correctly everywhere except inside its own destructors.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/core/typinfo.h"

namespace vcl {

class TObject;
class TComponent;
class TCollection;
class TCollectionItem;

struct TMetaClassInit {
    const char* Name = "";
    TClass Parent = nullptr;
    TObject* (*Create)() = nullptr;
    TComponent* (*CreateOwned)(TComponent* owner) = nullptr;
    TCollectionItem* (*CreateItem)(TCollection* collection) = nullptr;
    void (*Declare)(TPropertyTable& table) = nullptr;
};

class TMetaClass {
public:
    explicit TMetaClass(const TMetaClassInit& init);
    ~TMetaClass();
    TMetaClass(const TMetaClass&) = delete;
    TMetaClass& operator=(const TMetaClass&) = delete;

    const std::string& ClassName() const noexcept { return name_; }
    TClass ClassParent() const noexcept { return parent_; }
    bool InheritsFrom(TClass other) const noexcept;

    // A new instance built by the default constructor (the class library's bare
    // allocation); EInvalidOperation when the class cannot be built so.
    TObject* NewInstance() const;
    bool CanCreate() const noexcept { return create_ != nullptr; }
    // The virtual constructor of a component class; EInvalidOperation when
    // the class is no component class or is abstract.
    TComponent* CreateComponent(TComponent* owner) const;
    bool IsComponentClass() const noexcept { return create_owned_ != nullptr; }
    // A new item of a collection-item class inside the collection.
    TCollectionItem* CreateItem(TCollection* collection) const;

    // Published properties in type-information order (ancestors first).
    const TPropList& Properties() const;
    PPropInfo FindProperty(std::string_view name) const;
    // The published method of that name on this class or an ancestor.
    const TPublishedMethod* FindMethod(std::string_view name) const;
    // The type information of a property holding objects of this class.
    const TTypeInfo* ClassTypeInfo() const noexcept { return &class_type_; }

private:
    void build() const;

    std::string name_;
    TClass parent_;
    TObject* (*create_)();
    TComponent* (*create_owned_)(TComponent*);
    TCollectionItem* (*create_item_)(TCollection*);
    void (*declare_)(TPropertyTable&);
    TTypeInfo class_type_;
    mutable std::once_flag built_;
    mutable std::unique_ptr<TPropertyTable> own_;
    mutable TPropList merged_;
};

template <class T, class... A>
T* Create(A&&... args);

class TObject {
public:
    TObject() noexcept = default;
    // A copy is an object of its own, pinned anew.
    TObject(const TObject&) noexcept {}
    TObject& operator=(const TObject&) noexcept { return *this; }
    virtual ~TObject();

    static TClass StaticClass();
    // The class of the most derived constructed part (what VCL_CLASS reports).
    virtual TClass ClassTypeV() const;

    TClass ClassType() const noexcept { return pinned_ ? pinned_ : ClassTypeV(); }
    const std::string& ClassName() const noexcept { return ClassType()->ClassName(); }
    TClass ClassParent() const noexcept { return ClassType()->ClassParent(); }
    bool InheritsFrom(TClass cls) const noexcept { return ClassType()->InheritsFrom(cls); }
    template <class T>
    bool Is() const noexcept {
        return InheritsFrom(T::StaticClass());
    }
    // The class library's checked cast: EInvalidCast when the object is not a T.
    template <class T>
    T* As() {
        if (!Is<T>()) raise_invalid_cast();
        return dynamic_cast<T*>(this);
    }

    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}
    // Runs BeforeDestruction, then destroys the object.
    void Free();

    // The published method bound to this object; unassigned when the class
    // publishes no method of that name.
    TMethod MethodAddress(std::string_view name);

    // Pins the class; done by Create and Free, available to owners that
    // manage memory themselves.
    void PinClass() noexcept { pinned_ = ClassTypeV(); }

private:
    [[noreturn]] static void raise_invalid_cast();

    TClass pinned_ = nullptr;
};

// Frees an object; null is allowed.
inline void Free(TObject* obj) {
    if (obj) obj->Free();
}
template <class T>
void FreeAndNil(T*& obj) {
    T* o = obj;
    obj = nullptr;
    Free(o);
}

struct TObjectDeleter {
    void operator()(TObject* obj) const { Free(obj); }
};
// Sole owner of a class-library object, released through Free.
template <class T>
using TOwned = std::unique_ptr<T, TObjectDeleter>;

template <class T, class... A>
T* Create(A&&... args) {
    T* obj = new T(std::forward<A>(args)...);
    obj->PinClass();
    try {
        obj->AfterConstruction();
    } catch (...) {
        obj->Free();
        throw;
    }
    return obj;
}

template <class T, class... A>
TOwned<T> MakeOwned(A&&... args) {
    return TOwned<T>(Create<T>(std::forward<A>(args)...));
}

namespace detail {

template <class Self>
void declare_properties(TPropertyTable& table) {
    TPropertyBuilder<Self> b(table);
    Self::DeclareProperties(b);
}

template <class Self>
TMetaClassInit meta_init(const char* name, TClass parent) {
    TMetaClassInit init;
    init.Name = name;
    init.Parent = parent;
    if constexpr (!std::is_abstract_v<Self> && std::is_default_constructible_v<Self>) {
        init.Create = []() -> TObject* { return ::vcl::Create<Self>(); };
    }
    if constexpr (!std::is_abstract_v<Self> && std::is_base_of_v<TComponent, Self> &&
                  std::is_constructible_v<Self, TComponent*>) {
        init.CreateOwned = [](TComponent* owner) -> TComponent* { return ::vcl::Create<Self>(owner); };
    }
    if constexpr (!std::is_abstract_v<Self> && std::is_base_of_v<TCollectionItem, Self> &&
                  std::is_constructible_v<Self, TCollection*>) {
        init.CreateItem = [](TCollection* c) -> TCollectionItem* { return ::vcl::Create<Self>(c); };
    }
    if constexpr (requires(TPropertyBuilder<Self>& b) { Self::DeclareProperties(b); }) {
        init.Declare = &declare_properties<Self>;
    }
    return init;
}

}  // namespace detail

#define VCL_CLASS(Self, Parent)                                                                    \
public:                                                                                            \
    using inherited = Parent;                                                                      \
    static ::vcl::TClass StaticClass() {                                                           \
        static const ::vcl::TMetaClass meta_(::vcl::detail::meta_init<Self>(#Self, Parent::StaticClass())); \
        return &meta_;                                                                             \
    }                                                                                              \
    ::vcl::TClass ClassTypeV() const override { return StaticClass(); }                           \
                                                                                                   \
private:

}  // namespace vcl
