/*
 * Describes the live objects of a component tree so that they can be listed, named, copied and
 * attached to a parent. A meta object comes from a process-wide map of factories: a live object is
 * looked up by class name and then offered to the factories in turn, a stored type name by the map
 * alone. Copying runs from Assign, which checks the source, through AssignSimpleProps to two
 * helpers that call each other for nested objects. Node meta objects show a node's attributes as
 * one extra child. The factory map and the name counter are shared by the whole process.
 */
#include "components/storage/meta_objects.h"

#include <atomic>

#include "common/format.h"
#include "components/chart/chart_meta.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/meta_types.h"
#include "components/storage/meta_types_views.h"
#include "components/storage/storage_helper.h"
#include "platform/classes/collection.h"
#include "platform/classes/strings.h"
#include "platform/core/messages.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelutils {

using namespace Quorvelcube;
using TFactoryMap = std::map<std::string, TQuorvelMetaObject::TFactory>;

namespace {

// Filled on the first call and kept until the process ends. The builders write into the local m
// because a call to RegisterMetaObject from inside the initialiser would enter this function again
// while map is still being built.
TFactoryMap& factory_map() {
    static TFactoryMap map = [] {
        TFactoryMap m;
        RegisterBuiltinMetaTypes(m);
        RegisterViewMetaTypes(m);
        AddChartMetaTypes(m);
        return m;
    }();
    return map;
}

// Needed ahead of copy_prop because the two call each other: a class-typed property leads back
// into a full copy of the object it holds.
void copy_all_props(vcl::TObject* destination, vcl::TObject* source);

// Copies one value through the accessor that fits the destination's kind. A destination without a
// setter is skipped before the type check, so a type mismatch on a read-only property raises
// nothing.
void copy_prop(vcl::TObject* destination, vcl::PPropInfo dp, vcl::TObject* source, vcl::PPropInfo sp) {
    if (!dp->HasSetter) return;
    const vcl::TTypeKind kind = dp->Kind();
    // A class-typed destination is exempt, since the held objects are matched property by property
    // and may differ in class. A class-typed source against a plain destination does raise here,
    // as the two types differ.
    if (kind != vcl::tkClass && !vcl::SameType(dp->PropType, sp->PropType))
        throw EOLAPMetadata(ERR_METADATA_ASSIGN, {dp->Name});
    switch (kind) {
    case vcl::tkInteger:
    case vcl::tkChar:
    case vcl::tkEnumeration:
    case vcl::tkSet:
    case vcl::tkWChar:
        vcl::SetOrdProp(destination, dp, vcl::GetOrdProp(source, sp));
        break;
    case vcl::tkFloat:
        vcl::SetFloatProp(destination, dp, vcl::GetFloatProp(source, sp));
        break;
    case vcl::tkInt64:
        vcl::SetInt64Prop(destination, dp, vcl::GetInt64Prop(source, sp));
        break;
    case vcl::tkString:
    case vcl::tkLString:
        vcl::SetStrProp(destination, dp, vcl::GetStrProp(source, sp));
        break;
    case vcl::tkWString:
        vcl::SetWideStrProp(destination, dp, vcl::GetWideStrProp(source, sp));
        break;
    case vcl::tkVariant:
        vcl::SetVariantProp(destination, dp, vcl::GetVariantProp(source, sp));
        break;
    case vcl::tkClass: {
        if (sp->Kind() != vcl::tkClass) return;
        // The declared class of the property decides, not the object it holds at the moment. A
        // component there is a reference to another member of a tree, and following it would
        // overwrite that member's properties.
        vcl::TClass declared = vcl::GetObjectPropClass(sp);
        if (declared && declared->InheritsFrom(vcl::TComponent::StaticClass())) return;
        vcl::TObject* from = vcl::GetObjectProp(source, sp);
        vcl::TObject* to = vcl::GetObjectProp(destination, dp);
        // No object is created or replaced: the values go into the object the destination already
        // holds. When either side is null the destination stays as it was.
        if (from && to) copy_all_props(to, from);
        break;
    }
    default:
        break;
    }
}

// Walks the source's properties and matches them by name, so a property that just the destination
// has keeps its value. Also called directly for the top object when there is no name list.
void copy_all_props(vcl::TObject* destination, vcl::TObject* source) {
    for (vcl::PPropInfo sp : vcl::GetPropList(source->ClassType())) {
        vcl::PPropInfo dp = vcl::GetPropInfo(destination, sp->Name);
        if (!dp) continue;
        // One side reporting the property as stored is enough for a copy; it is passed over when
        // both report it as not stored.
        if (!vcl::IsStoredProp(destination, dp) && !vcl::IsStoredProp(source, sp)) continue;
        copy_prop(destination, dp, source, sp);
    }
    // Items and lines are not published properties, so the loop above misses them. Both sides must
    // be of the same family; otherwise the property copy is all that happens.
    auto* dest_collection = dynamic_cast<vcl::TCollection*>(destination);
    auto* src_collection = dynamic_cast<vcl::TCollection*>(source);
    if (dest_collection && src_collection) {
        dest_collection->Assign(src_collection);
        return;
    }
    auto* dest_strings = dynamic_cast<vcl::TStrings*>(destination);
    auto* src_strings = dynamic_cast<vcl::TStrings*>(source);
    if (dest_strings && src_strings) dest_strings->Assign(src_strings);
}

// Null for an object outside the library's own component class, which callers must test:
// InitBeforeReading then does nothing, while the state methods raise.
TQuorvelComponent* library_component(vcl::TObject* object) {
    return dynamic_cast<TQuorvelComponent*>(object);
}

} // namespace

uint32_t NextObjectNameNumber() noexcept {
    // Atomic, so concurrent callers get different numbers. The increment comes before the read, so
    // the first number is 1; after 4294967295 the unsigned counter wraps to 0.
    static std::atomic<uint32_t> counter{0};
    return ++counter;
}

// ---- virtual operations ----

std::string TQuorvelMetaObject::GetObjectName() {
    return EnsureComponentName(FObject);
}

void TQuorvelMetaObject::InitBeforeReading() {
    if (TQuorvelComponent* c = library_component(FObject)) c->InitBeforeReading();
}

void TQuorvelMetaObject::Loaded() {
    if (auto* c = dynamic_cast<vcl::TComponent*>(FObject)) c->Loaded();
}

const TQuorvelMetaObject::TStoredNames* TQuorvelMetaObject::GetStoredPropNames(PropAction) {
    return nullptr;
}

TQuorvelMetaObject::TMetaObjectPtr TQuorvelMetaObject::GetMetaObject(const std::string&) {
    return nullptr;
}

bool TQuorvelMetaObject::IsPropertyStored(const std::string& name, PropAction action) {
    // Dotted paths are settled before the name list is looked at, so a list need not hold nested
    // names.
    if (name.find('.') != std::string::npos) return FNestedPathStored;
    // The length test keeps longer names out: "RVER" passes as 'R' plus "VER", while "CVers" has
    // five letters and goes on to the list.
    if (name.size() == 4 && (name[0] == 'C' || name[0] == 'R' || name[0] == 'c' || name[0] == 'r') &&
        vcl::SameText(std::string_view(name).substr(1), "Ver"))
        return true;
    const TStoredNames* names = GetStoredPropNames(action);
    if (!names) return true;
    for (const std::string& stored : *names)
        if (vcl::AnsiSameText(stored, name)) return true;
    return false;
}

void TQuorvelMetaObject::assign(vcl::TObject* source) {
    AssignSimpleProps(source, GetStoredPropNames(pa_assign));
}

// Joins two sets, the class library's flags and the component's own, so a flag in either one shows
// up in the result.
vcl::TComponentState TQuorvelMetaObject::get_object_state() {
    TQuorvelComponent* c = library_component(FObject);
    if (!c) throw EOLAPMetadata(ERR_METAOBJ_COMP_STATE, {GetObjectTypeName()});
    return c->ComponentState() + c->object_state();
}

void TQuorvelMetaObject::set_object_state(vcl::TComponentState state) {
    TQuorvelComponent* c = library_component(FObject);
    if (!c) throw EOLAPMetadata(ERR_METAOBJ_COMP_STATE, {GetObjectTypeName()});
    // Just the difference goes into the own set. With ComponentState {csReading} and a wanted
    // state {csReading, csLoading}, the own set becomes {csLoading}. A flag that ComponentState
    // itself shows cannot be cleared this way.
    c->set_object_state(state - c->ComponentState());
}

int TQuorvelMetaObject::enum_children(const TChildProc& proc) {
    // The count is read once, so proc must not add or remove children: a removal would send a
    // later index past the end. The returned count includes the children that were left out.
    const int count = get_child_count();
    for (int i = 0; i < count; ++i) {
        vcl::TObject* child = get_child(i);
        if (!child) continue;
        if (auto* node = dynamic_cast<TNodeComponent*>(child); node && !node->microcube_persistable())
            continue;
        proc(child);
    }
    return count;
}

int TQuorvelMetaObject::get_child_count() {
    return 0;
}

// Goes with the count of 0 above, so no index is valid here. Overrides hand their out-of-range
// indexes to this version to raise the same error.
vcl::TObject* TQuorvelMetaObject::get_child(int index) {
    throw vcl::EListError(vorn::format_to_string(vcl::msg::SListIndexError, index));
}

// ---- registry and static operations ----

void TQuorvelMetaObject::RegisterMetaObject(const std::string& type_name, TFactory factory) {
    if (!factory) return;
    TFactoryMap& map = factory_map();
    auto it = map.find(type_name);
    if (it == map.end()) {
        map.emplace(type_name, factory);
        return;
    }
    // Factories are compared by address, which makes repeated registration of the same function
    // harmless.
    if (it->second != factory) throw EOLAPMetadata(ERR_METAOBJ_CREATOR, {type_name});
}

// Returns the removed factory so that a caller can register it again later.
TQuorvelMetaObject::TFactory TQuorvelMetaObject::UnRegisterMetaObject(const std::string& type_name) {
    TFactoryMap& map = factory_map();
    auto it = map.find(type_name);
    if (it == map.end()) return nullptr;
    TFactory factory = it->second;
    map.erase(it);
    return factory;
}

TQuorvelMetaObject::TMetaObjectPtr TQuorvelMetaObject::GetMetaObject(uint32_t version, vcl::TObject* object) {
    if (!object) return nullptr;
    const TFactoryMap& map = factory_map();
    TMetaObjectPtr meta;
    const std::string& class_name = object->ClassName();
    // The factory for the exact class name goes first. It may still return null, in which case the
    // scan below gets its turn.
    if (auto it = map.find(class_name); it != map.end()) meta.reset(it->second(version, class_name, object));
    if (!meta) {
        // An empty name asks each factory whether it knows the object by a rule of its own.
        // Factories made with MetaFactory decline, because a class name does not equal the empty
        // name. The map is ordered, so if two would accept, the one with the smaller key wins.
        for (const auto& [name, factory] : map) {
            meta.reset(factory(version, std::string(), object));
            if (meta) break;
        }
    }
    if (!meta) return nullptr;
    // A factory that has already set an object is taken at its word. Otherwise the object must
    // pass check_object before it is stored; if it fails, the exception frees meta through its
    // smart pointer.
    if (!meta->FObject) {
        if (!meta->check_object(object)) meta->invalid_object(object);
        meta->FObject = object;
    }
    meta->FVersion = version;
    return meta;
}

TQuorvelMetaObject::TMetaObjectPtr TQuorvelMetaObject::GetMetaObject(uint32_t version,
                                                                     const std::string& type_name) {
    if (type_name.empty()) return nullptr;
    const TFactoryMap& map = factory_map();
    auto it = map.find(type_name);
    if (it == map.end()) return nullptr;
    TMetaObjectPtr meta(it->second(version, type_name, nullptr));
    if (meta) meta->FVersion = version;
    return meta;
}

void TQuorvelMetaObject::Assign(vcl::TObject* destination, vcl::TObject* source) {
    // The destination alone picks the meta type. A null destination gives a null meta object and
    // so ends in the error below, with "nil" as the class.
    TMetaObjectPtr meta = GetMetaObject(TStorageHelper::GetCurrentResourceVersion(), destination);
    if (!meta)
        throw EOLAPMetadata(ERR_METADATA_UNKNOWN_OBJ, {destination ? destination->ClassName() : "nil"});
    meta->Assign(source);
}

std::string TQuorvelMetaObject::EnsureComponentName(vcl::TObject* object) {
    auto* component = dynamic_cast<vcl::TComponent*>(object);
    return component ? EnsureComponentName(component, component->Name()) : std::string();
}

std::string TQuorvelMetaObject::EnsureComponentName(vcl::TComponent* component, const std::string& name) {
    std::string start = name;
    // A class TSlice with counter value 26 would start as "Slice0000001A". The number is drawn
    // just when no name was given.
    if (start.empty()) {
        std::string class_name = component->ClassName();
        if (!class_name.empty() && class_name[0] == 'T') class_name.erase(0, 1);
        start = vorn::format_to_string("%s%08X", class_name.c_str(), NextObjectNameNumber());
    }
    std::string candidate = start;
    // Without an owner there are no siblings to clash with, and the start name is taken as it is.
    if (vcl::TComponent* owner = component->Owner()) {
        for (uint32_t n = 1;; ++n) {
            vcl::TComponent* found = owner->FindComponent(candidate);
            // Finding the component itself counts as free, so a component keeps its own name
            // instead of gaining a suffix.
            if (!found || found == component) break;
            // The number is added to start, not to the last candidate, giving "Slice1" and
            // "Slice2" rather than "Slice12".
            candidate = start + std::to_string(n);
        }
    }
    component->SetName(candidate);
    return candidate;
}

void TQuorvelMetaObject::set_component_parent(vcl::TComponent* component, vcl::TComponent* parent) {
    if (parent) component->SetParentComponent(parent);
}

void TQuorvelMetaObject::Assign(vcl::TObject* source) {
    // A null source passes the check and reaches assign; the default path then returns from
    // AssignSimpleProps without copying.
    if (source && !check_object(source)) invalid_object(source);
    assign(source);
}

void TQuorvelMetaObject::AssignSimpleProps(vcl::TObject* source, const TStoredNames* names) {
    if (!source || !FObject) return;
    if (!names) {
        copy_all_props(FObject, source);
        return;
    }
    // A name missing on either side is skipped silently. Unlike the full copy, this path does not
    // ask whether a property is stored. Properties copied before a type mismatch raises keep their
    // new values.
    for (const std::string& name : *names) {
        vcl::PPropInfo sp = vcl::GetPropInfo(source, name);
        vcl::PPropInfo dp = vcl::GetPropInfo(FObject, name);
        if (sp && dp) copy_prop(FObject, dp, source, sp);
    }
}

void TQuorvelMetaObject::invalid_parent(TQuorvelMetaObject* parent) {
    throw EOLAPMetadata(ERR_METAOBJ_BADPARENT,
                        {parent ? parent->GetObjectTypeName() : "nil", GetObjectTypeName()});
}

void TQuorvelMetaObject::invalid_object(vcl::TObject* object) {
    std::string name;
    // The name path tells the user which object is meant; the class name stands in when the object
    // has no path or is not persistent.
    if (auto* p = dynamic_cast<vcl::TPersistent*>(object)) name = p->GetNamePath();
    if (name.empty() && object) name = object->ClassName();
    throw EOLAPMetadata(ERR_METAOBJ_BADOBJECT, {name, GetObjectTypeName()});
}

// ---- bases ----

vcl::TComponent* TMetaPersistent::Owner() {
    auto* persistent = dynamic_cast<vcl::TPersistent*>(FObject);
    return persistent ? dynamic_cast<vcl::TComponent*>(persistent->GetOwner()) : nullptr;
}

void TMetaComponentBase::set_object_name(const std::string& stored_name) {
    if (vcl::TComponent* c = component()) EnsureComponentName(c, stored_name);
}

bool TMetaComponentBase::set_parent_object(TQuorvelMetaObject* parent) {
    vcl::TObject* parent_object = parent ? parent->object() : nullptr;
    // A missing parent, or a parent meta object without an object, is accepted and leaves the
    // object unattached.
    if (!parent_object) return true;
    auto* parent_component = dynamic_cast<vcl::TComponent*>(parent_object);
    if (!parent_component) return false;
    if (vcl::TComponent* c = component()) set_component_parent(c, parent_component);
    return true;
}

TMetaNodeComponentBase::~TMetaNodeComponentBase() {
    // Freeing the holder here ends the life of the pointer that get_child returned, so callers
    // must not keep it longer than the meta object.
    vcl::Free(FAttributes);
}

int TMetaNodeComponentBase::get_child_count() {
    TNodeComponent* n = node();
    if (!n) return 0;
    const int children = static_cast<int>(n->get_children().size());
    // With 2 child nodes and 3 attributes the count is 3: the attributes share one holder,
    // whatever their number.
    return n->custom_attributes().GetCount() > 0 ? children + 1 : children;
}

vcl::TObject* TMetaNodeComponentBase::get_child(int index) {
    TNodeComponent* n = node();
    const int children = n ? static_cast<int>(n->get_children().size()) : 0;
    // Tested before the range check, which would refuse this index: with 2 child nodes the holder
    // sits at index 2. The condition must match the one in get_child_count.
    if (n && index == children && n->custom_attributes().GetCount() > 0) return custom_attributes();
    if (!n || index < 0 || index >= children) return TQuorvelMetaObject::get_child(index);
    return n->get_child_node(index);
}

bool TMetaNodeComponentBase::set_parent_object(TQuorvelMetaObject* parent) {
    vcl::TObject* parent_object = parent ? parent->object() : nullptr;
    if (!parent_object) return true;
    auto* parent_node = dynamic_cast<TNodeComponent*>(parent_object);
    if (!parent_node) return false;
    if (TNodeComponent* n = node()) n->set_parent_node(parent_node);
    return true;
}

TQuorvelCustomAttributes* TMetaNodeComponentBase::custom_attributes() {
    if (!FAttributes) FAttributes = vcl::Create<TQuorvelCustomAttributes>(nullptr);
    vcl::TCollection* items = FAttributes->Attributes();
    // Each call rebuilds the items, so the holder shows the node's current attributes, and items
    // taken from an earlier call are gone.
    items->Clear();
    TNodeComponent* n = node();
    if (!n) return FAttributes;
    // The owning wrapper frees the name list on each way out. A null list leaves the holder empty.
    vcl::TOwned<vcl::TStringList> names(n->custom_attributes().Dir());
    if (!names) return FAttributes;
    for (int i = 0; i < names->Count(); ++i) {
        const std::string name = names->Get(i);
        auto* item = dynamic_cast<_CustomAttribute*>(items->Add());
        item->FName = name;
        const char* text = n->custom_attributes().internal_repr(name.c_str());
        item->FValue = text ? text : "";
    }
    return FAttributes;
}

// ---- state guard ----

TStateGuard::TStateGuard(TQuorvelMetaObject* meta, vcl::TComponentState flags) : meta_(meta) {
    const vcl::TComponentState state = meta_->get_object_state();
    // Flags that are already set are left out, so an inner guard does not clear what an outer one
    // set. With state {csLoading} and flags {csLoading, csReading}, added_ is {csReading}.
    added_ = flags - state;
    if (added_ != vcl::TComponentState()) meta_->set_object_state(state + added_);
}

TStateGuard::~TStateGuard() {
    if (added_ == vcl::TComponentState()) return;
    try {
        // The state is read afresh, so other flags changed during the scope survive. The meta
        // object and its component must outlive the guard.
        meta_->set_object_state(meta_->get_object_state() - added_);
    } catch (...) {
        // get and set succeeded when the guard was made; nothing to report.
    }
}

} // namespace Quorvelutils
