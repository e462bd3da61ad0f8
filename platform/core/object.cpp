/*
 * Keeps the run-time class data of the library. Each metaclass links to its parent, and on first
 * use its property list is built from the parent's finished list plus its own declarations. Method
 * lookup instead walks the parent chain. TObject closes the chain and pins its class before
 * destruction, so that lookups by class keep working while destructors run.
 */
#include "platform/core/object.h"

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

TMetaClass::TMetaClass(const TMetaClassInit& init)
    : name_(init.Name),
      parent_(init.Parent),
      create_(init.Create),
      create_owned_(init.CreateOwned),
      create_item_(init.CreateItem),
      declare_(init.Declare),
      class_type_(TTypeInfo::Simple(tkClass, init.Name)) {
    // The type information points back at this metaclass. That stays valid because a metaclass
    // cannot be copied.
    class_type_.ClassType = this;
}

TMetaClass::~TMetaClass() = default;

bool TMetaClass::InheritsFrom(TClass other) const noexcept {
    // The walk starts at this class, so a class inherits from itself; a null argument gives false.
    for (TClass c = this; c; c = c->parent_)
        if (c == other) return true;
    return false;
}

TObject* TMetaClass::NewInstance() const {
    if (!create_) throw EInvalidOperation(vorn::format_to_string(msg::SCannotCreate, name_.c_str()));
    return create_();
}

TComponent* TMetaClass::CreateComponent(TComponent* owner) const {
    if (!create_owned_) throw EInvalidOperation(vorn::format_to_string(msg::SNoComponentClass, name_.c_str()));
    return create_owned_(owner);
}

TCollectionItem* TMetaClass::CreateItem(TCollection* collection) const {
    if (!create_item_) throw EInvalidOperation(vorn::format_to_string(msg::SCannotCreate, name_.c_str()));
    return create_item_(collection);
}

// Runs once per metaclass, parents first through Properties(). If a declaration throws, call_once
// leaves the flag unset and the next call tries again.
void TMetaClass::build() const {
    std::call_once(built_, [this] {
        auto own = std::make_unique<TPropertyTable>();
        own->Owner = this;
        if (declare_) declare_(*own);
        TPropList merged;
        if (parent_) merged = parent_->Properties();
        for (const TPropInfo& p : own->Props) {
            bool replaced = false;
            for (PPropInfo& m : merged) {
                if (SameText(m->Name, p.Name)) {
                    // A redeclared property takes the parent's slot: Num, Other plus Text, num
                    // gives num, Other, Text.
                    m = &p;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) merged.push_back(&p);
        }
        // The list points into own->Props; moving the unique_ptr leaves that table where it is.
        merged_ = std::move(merged);
        own_ = std::move(own);
    });
}

const TPropList& TMetaClass::Properties() const {
    build();
    return merged_;
}

PPropInfo TMetaClass::FindProperty(std::string_view name) const {
    for (PPropInfo p : Properties())
        if (SameText(p->Name, name)) return p;
    return nullptr;
}

const TPublishedMethod* TMetaClass::FindMethod(std::string_view name) const {
    for (TClass c = this; c; c = c->parent_) {
        // own_ is null until build() has run.
        c->build();
        for (const TPublishedMethod& m : c->own_->Methods)
            if (SameText(m.Name, name)) return &m;
    }
    return nullptr;
}

TObject::~TObject() = default;

TClass TObject::StaticClass() {
    static const TMetaClass meta_([] {
        TMetaClassInit init;
        init.Name = "TObject";
        init.Create = []() -> TObject* { return ::vcl::Create<TObject>(); };
        return init;
    }());
    return &meta_;
}

TClass TObject::ClassTypeV() const {
    return StaticClass();
}

void TObject::Free() {
    // Must come before delete: inside a base destructor ClassTypeV() would name the base.
    PinClass();
    BeforeDestruction();
    delete this;
}

TMethod TObject::MethodAddress(std::string_view name) {
    TMethod m;
    if (const TPublishedMethod* pm = ClassType()->FindMethod(name)) {
        m.Code = pm->Bind(this);
        m.Name = pm->Name;
    }
    return m;
}

void TObject::raise_invalid_cast() {
    throw EInvalidCast(msg::SInvalidCast);
}

}  // namespace vcl
