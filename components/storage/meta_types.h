// The meta types of the stored components: what each kind stores, which
// children follow it in a metadata stream, how it is created, named and
// attached to its parent when read back, and how it is copied.
#pragma once

#include <map>
#include <string>

#include "components/storage/meta_objects.h"
#include "components/storage/micro_cube.h"
#include "platform/classes/collection.h"

namespace Quorvelcube {
class TQuorvelCube;
class TQuorvelSlice;
} // namespace Quorvelcube

namespace Quorvelutils {

// One attribute of a node in a metadata stream.
class _CustomAttribute : public vcl::TCollectionItem {
    VCL_CLASS(_CustomAttribute, vcl::TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    std::string FName;
    std::string FValue;
    static void DeclareProperties(vcl::TPropertyBuilder<_CustomAttribute>& b);
};

// The carrier of a node's attributes through a metadata stream: each item
// holds an attribute's name and its stored text. Named "CustomAttributes";
// it streams no version stamps.
class TQuorvelCustomAttributes : public Quorvelcube::TQuorvelComponent {
    VCL_CLASS(TQuorvelCustomAttributes, Quorvelcube::TQuorvelComponent)
public:
    explicit TQuorvelCustomAttributes(vcl::TComponent* owner);
    ~TQuorvelCustomAttributes() override;

    vcl::TCollection* Attributes() const noexcept { return FAttributes.get(); }
    void set_attributes(vcl::TCollection* attributes) { FAttributes->Assign(attributes); }
    // The class library's component definitions only.
    void DefineProperties(vcl::TFiler* filer) override;

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelCustomAttributes>& b);

    class MetaObject;

private:
    vcl::TOwned<vcl::TOwnedCollection> FAttributes;
};

class TQuorvelCustomAttributes::MetaObject : public TMetaComponent<TQuorvelCustomAttributes> {
public:
    // "CustomAttributes" and 8 hexadecimal digits of the per-process name
    // counter, whatever was stored: holders read into one owner never clash.
    void set_object_name(const std::string& stored_name) override;
    // A node component parent takes every item as an attribute set from its
    // text, in item order (the first of two equal names wins); any other
    // parent is refused.
    bool set_parent_object(TQuorvelMetaObject* parent) override;
};

// The micro-cube container, always the root of a stored tree: stores every
// property; children: its style holders, its stylesheets, then its cube
// (null when it holds none).
class TMetaMicroCube : public MetaObjectT<TQuorvelMicroCube, TMetaPersistent> {
public:
    vcl::TComponent* Owner() override { return nullptr; }
    void set_object_name(const std::string&) override {}
    bool set_parent_object(TQuorvelMetaObject* parent) override { return parent == nullptr; }
    int get_child_count() override;
    vcl::TObject* get_child(int index) override;

private:
    TQuorvelMicroCube* micro_cube() const;
};

// The cube: stores "Caption", "Dims", "BaseFacts", "Facts", "PreGrouping",
// "CalculateContext"; children: its slices, then its custom attributes.
class TMetaQuorvelCube : public TMetaNodeComponent<Quorvelcube::TQuorvelCube> {
public:
    const TStoredNames* GetStoredPropNames(PropAction action) override;
    // Clears the destination's data source, copies the stored names, then
    // "CalcContext" and "DataPath".
    void assign(vcl::TObject* source) override;
    // The cube is never a child node: under a micro-cube container it
    // becomes that container's cube; any parent is accepted.
    bool set_parent_object(TQuorvelMetaObject* parent) override;
};

// The slice: stores "Caption", "Dims", "RootAxis", "RootDim",
// "PinRootAxis", "OldFilterData"; children: its views, then its custom
// attributes; attached to its cube as a child node.
class TMetaQuorvelSlice : public TMetaNodeComponent<Quorvelcube::TQuorvelSlice> {
public:
    const TStoredNames* GetStoredPropNames(PropAction action) override;
    // The stored names, then the source filter's stored data (when there is
    // any) for the destination's filter to keep until it can apply it.
    void assign(vcl::TObject* source) override;
};

// Enters the built-in meta types into a new registry.
void RegisterBuiltinMetaTypes(std::map<std::string, TQuorvelMetaObject::TFactory>& registry);

} // namespace Quorvelutils
