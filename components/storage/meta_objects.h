// Meta objects: short-lived describers of the live objects of a component
// tree (cube, slices, views with their grids, stylesheets, conditions,
// custom attributes). A meta object tells the metadata stream under which
// type name and object name an object is stored, which of its properties
// are stored, which objects are its stored children and in which order, how
// a stored object is created again and attached to its stored parent, and
// how one live object is copied onto another.
//
// Meta objects come from a process-wide registry that maps a stored type
// name to a factory, filled with the built-in kinds on first use (main
// thread only). A meta object owns nothing but what its own class adds; the
// object it describes belongs to the component tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/foundation/quorvel_struct.h"
#include "platform/classes/component.h"

namespace Quorvelutils {

class TQuorvelCustomAttributes;

class TQuorvelMetaObject {
public:
    // Why stored properties are asked for: writing a cube file, writing
    // metadata by itself, or copying one object onto another. No meta type
    // answers differently.
    enum PropAction : int32_t { pa_store_data = 0, pa_store_meta = 1, pa_assign = 2 };
    // Stored property names; a null list means every published and every
    // defined property.
    using TStoredNames = std::vector<std::string>;
    // Called (version, type name, object): describe a live object (its
    // class name and the object), an object still to be created (a stored
    // type name, no object), or, with an empty name and an object, any
    // object the factory recognises by a rule of its own. The caller owns
    // the result.
    using TFactory = TQuorvelMetaObject* (*)(uint32_t version, const std::string& type_name,
                                             vcl::TObject* object);
    using TChildProc = std::function<void(vcl::TObject* child)>;
    using TMetaObjectPtr = std::unique_ptr<TQuorvelMetaObject>;

    TQuorvelMetaObject() = default;
    virtual ~TQuorvelMetaObject() = default;
    TQuorvelMetaObject(const TQuorvelMetaObject&) = delete;
    TQuorvelMetaObject& operator=(const TQuorvelMetaObject&) = delete;

    // The object's name, after giving it a unique one when it has none.
    virtual std::string GetObjectName();
    // The stored type name (the registry key).
    virtual std::string GetObjectTypeName() const = 0;
    // A library component's InitBeforeReading; nothing for other objects.
    virtual void InitBeforeReading();
    // A component's Loaded.
    virtual void Loaded();
    // The component that resolves the object's references by name.
    virtual vcl::TComponent* Owner() = 0;
    virtual const TStoredNames* GetStoredPropNames(PropAction action);
    // While reading: the meta object of a stored child of that type, when
    // this meta type provides it (null: the registry decides). The caller
    // owns the result.
    virtual TMetaObjectPtr GetMetaObject(const std::string& type_name);
    // A dotted path answers NestedPathStored; "CVer" and "RVer" (any case)
    // are always stored; other names by the stored names (ASCII case
    // ignored), all of them when the list is null.
    virtual bool IsPropertyStored(const std::string& name, PropAction action);
    // AssignSimpleProps with the stored names for pa_assign.
    virtual void assign(vcl::TObject* source);
    // The object's class-library component state joined with its own state
    // set. EOLAPMetadata 212 for an object that is not a library component.
    virtual vcl::TComponentState get_object_state();
    // Sets the object's own state set so that get_object_state reports the
    // state (flags the class library's state shows already are not kept in
    // the own set). EOLAPMetadata 212 as above.
    virtual void set_object_state(vcl::TComponentState state);
    // A new object for a stored entry, owned by owner.
    virtual vcl::TObject* create_object(vcl::TComponent* owner) = 0;
    // Whether the object may be described by this meta type.
    virtual bool check_object(vcl::TObject* object) = 0;
    virtual void set_object_name(const std::string& stored_name) = 0;
    // Attaches the object to its stored parent (null for the root); false
    // refuses the parent.
    virtual bool set_parent_object(TQuorvelMetaObject* parent) = 0;
    // Calls proc with each child in get_child order, leaving out null
    // children and node components whose persistable mark is cleared.
    // Returns get_child_count.
    virtual int enum_children(const TChildProc& proc);
    virtual int get_child_count();
    // EListError "List index %d is out of range." beyond the children.
    virtual vcl::TObject* get_child(int index);

    vcl::TObject* object() const noexcept { return FObject; }
    void set_object(vcl::TObject* object) noexcept { FObject = object; }
    uint32_t version() const noexcept { return FVersion; }
    void set_version(uint32_t version) noexcept { FVersion = version; }

    // Enters a factory. A null factory is ignored; the same factory under
    // the same name again changes nothing; another factory under a present
    // name raises EOLAPMetadata 211 and leaves the registry as it was.
    static void RegisterMetaObject(const std::string& type_name, TFactory factory);
    // Removes an entry; its factory, or null when the name is absent.
    static TFactory UnRegisterMetaObject(const std::string& type_name);
    // The meta object of a live object: the factory of its class name, else
    // the first factory (in name order) that recognises it. Null for a null
    // object or when none does. EOLAPMetadata 213 when the meta object made
    // does not accept the object.
    static TMetaObjectPtr GetMetaObject(uint32_t version, vcl::TObject* object);
    // A meta object without object for a stored type name; null for an
    // empty or unregistered name.
    static TMetaObjectPtr GetMetaObject(uint32_t version, const std::string& type_name);
    // Copies source onto destination as the destination's meta type says.
    // EOLAPMetadata 197 (the destination's class) when no meta type
    // describes the destination, 213 when it refuses the source.
    static void Assign(vcl::TObject* destination, vcl::TObject* source);
    // For a component, the two-argument form with its current name; "" for
    // anything else.
    static std::string EnsureComponentName(vcl::TObject* object);
    // Names the component uniquely within its owner, starting from name
    // (empty: the class name less a leading 'T' and 8 hexadecimal digits
    // of a per-process counter), then trying name1, name2, ... against the
    // owner's other components (ASCII case ignored). Sets and returns it;
    // the class library's EComponentError for a name it refuses.
    static std::string EnsureComponentName(vcl::TComponent* component, const std::string& name);
    // The class library's SetParentComponent; nothing for a null parent.
    static void set_component_parent(vcl::TComponent* component, vcl::TComponent* parent);

    // Checks the source (213 when check_object refuses a non-null one),
    // then assign.
    void Assign(vcl::TObject* source);
    // Copies the named published properties (all with a null list) from
    // source onto the object: ordinal, float, int64, string and variant
    // values; objects held by class-typed properties recursively, except
    // components (references stay); read-only destinations are left alone.
    // EOLAPMetadata 202 (the property name) for two non-class properties of
    // different types.
    void AssignSimpleProps(vcl::TObject* source, const TStoredNames* names);
    // EOLAPMetadata 214 (the parent's meta type name, this one's).
    [[noreturn]] void invalid_parent(TQuorvelMetaObject* parent);
    // EOLAPMetadata 213 (the object's name path, this meta type's name).
    [[noreturn]] void invalid_object(vcl::TObject* object);

protected:
    vcl::TObject* FObject = nullptr;
    uint32_t FVersion = 0;
    // Never changed by the library: dotted paths are stored.
    bool FNestedPathStored = true;
};

// The per-process counter behind generated object names (1, 2, ...).
uint32_t NextObjectNameNumber() noexcept;

// Objects that are not components.
class TMetaPersistent : public TQuorvelMetaObject {
public:
    // The object's owner as the class library reports it, when that is a
    // component.
    vcl::TComponent* Owner() override;
};

// Components.
class TMetaComponentBase : public TMetaPersistent {
public:
    vcl::TComponent* component() const noexcept { return dynamic_cast<vcl::TComponent*>(FObject); }
    // EnsureComponentName with the stored name.
    void set_object_name(const std::string& stored_name) override;
    // False for a parent object that is not a component; otherwise the
    // object's SetParentComponent with it.
    bool set_parent_object(TQuorvelMetaObject* parent) override;
};

// Node components: child nodes, then (when the node has attributes) one
// custom-attributes holder as the last child.
class TMetaNodeComponentBase : public TMetaComponentBase {
public:
    ~TMetaNodeComponentBase() override;
    Quorvelcube::TNodeComponent* node() const noexcept {
        return dynamic_cast<Quorvelcube::TNodeComponent*>(FObject);
    }
    int get_child_count() override;
    vcl::TObject* get_child(int index) override;
    // False for a parent object that is not a node component; otherwise
    // the object's parent node becomes it.
    bool set_parent_object(TQuorvelMetaObject* parent) override;
    // The holder (made once, without owner, freed with the meta object),
    // refilled from the node's attributes in directory order.
    TQuorvelCustomAttributes* custom_attributes();

private:
    TQuorvelCustomAttributes* FAttributes = nullptr;
};

// Binds a class T to a base: its type name, creation and type check.
template <class T, class Base> class MetaObjectT : public Base {
public:
    std::string GetObjectTypeName() const override { return T::StaticClass()->ClassName(); }
    vcl::TObject* create_object(vcl::TComponent* owner) override { return vcl::Create<T>(owner); }
    bool check_object(vcl::TObject* object) override {
        return object && object->InheritsFrom(T::StaticClass());
    }
};

template <class T> using TMetaComponent = MetaObjectT<T, TMetaComponentBase>;
template <class T> using TMetaNodeComponent = MetaObjectT<T, TMetaNodeComponentBase>;

// The common factory rule: with an object, answers when the object's class
// name is the given name; without, when the name is not empty.
template <class M>
TQuorvelMetaObject* MetaFactory(uint32_t, const std::string& type_name, vcl::TObject* object) {
    if (object ? object->ClassName() != type_name : type_name.empty()) return nullptr;
    return new M();
}

// Adds flags to a meta object's state for its scope and removes the ones it
// added at the end, also on failure. Flags: csLoading 1, csReading 2,
// csWriting 4.
class TStateGuard {
public:
    TStateGuard(TQuorvelMetaObject* meta, vcl::TComponentState flags);
    ~TStateGuard();
    TStateGuard(const TStateGuard&) = delete;
    TStateGuard& operator=(const TStateGuard&) = delete;

private:
    TQuorvelMetaObject* meta_;
    vcl::TComponentState added_;
};

} // namespace Quorvelutils
