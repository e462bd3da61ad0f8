#include "components/storage/meta_types.h"

#include "common/format.h"
#include "components/cube/quorvel_cube.h"

namespace Quorvelutils {

using namespace Quorvelcube;

// ---- custom attributes ----

void _CustomAttribute::DeclareProperties(vcl::TPropertyBuilder<_CustomAttribute>& b) {
    b.string("Name", &_CustomAttribute::FName, &_CustomAttribute::FName).stored(true);
    b.string("Value", &_CustomAttribute::FValue, &_CustomAttribute::FValue).stored(true);
}

TQuorvelCustomAttributes::TQuorvelCustomAttributes(vcl::TComponent* owner)
    : TQuorvelComponent(owner),
      FAttributes(vcl::Create<vcl::TOwnedCollection>(this, _CustomAttribute::StaticClass())) {
    // Without the owner's uniqueness check: the meta type names a holder
    // read from a stream right after making it.
    ChangeName("CustomAttributes");
}

TQuorvelCustomAttributes::~TQuorvelCustomAttributes() = default;

void TQuorvelCustomAttributes::DefineProperties(vcl::TFiler* filer) {
    vcl::TComponent::DefineProperties(filer);
}

void TQuorvelCustomAttributes::DeclareProperties(vcl::TPropertyBuilder<TQuorvelCustomAttributes>& b) {
    b.object("Attributes", &TQuorvelCustomAttributes::Attributes, &TQuorvelCustomAttributes::set_attributes);
}

void TQuorvelCustomAttributes::MetaObject::set_object_name(const std::string&) {
    if (vcl::TComponent* c = component())
        EnsureComponentName(c, vorn::format_to_string("CustomAttributes%08X", NextObjectNameNumber()));
}

bool TQuorvelCustomAttributes::MetaObject::set_parent_object(TQuorvelMetaObject* parent) {
    auto* node = dynamic_cast<TNodeComponent*>(parent ? parent->object() : nullptr);
    auto* holder = dynamic_cast<TQuorvelCustomAttributes*>(FObject);
    if (!node || !holder) return false;
    vcl::TCollection* items = holder->Attributes();
    for (int i = items->Count(); i-- > 0;) {
        auto* item = static_cast<_CustomAttribute*>(items->Items(i));
        node->custom_attributes().setattr_from_text(item->FName.c_str(), item->FValue.c_str());
    }
    return true;
}

// ---- cube ----

const TQuorvelMetaObject::TStoredNames* TMetaQuorvelCube::GetStoredPropNames(PropAction) {
    static const TStoredNames names{"Caption", "Dims",        "BaseFacts",
                                    "Facts",   "PreGrouping", "CalculateContext"};
    return &names;
}

void TMetaQuorvelCube::assign(vcl::TObject* source) {
    if (auto* cube = dynamic_cast<TQuorvelCube*>(FObject)) cube->set_datasource(nullptr);
    TMetaNodeComponent<TQuorvelCube>::assign(source);
    static const TStoredNames more{"CalcContext", "DataPath"};
    AssignSimpleProps(source, &more);
}

bool TMetaQuorvelCube::set_parent_object(TQuorvelMetaObject*) {
    return true;
}

// ---- registry ----

void RegisterBuiltinMetaTypes(std::map<std::string, TQuorvelMetaObject::TFactory>& registry) {
    registry.emplace("TQuorvelCube", &MetaFactory<TMetaQuorvelCube>);
    registry.emplace("TQuorvelCustomAttributes", &MetaFactory<TQuorvelCustomAttributes::MetaObject>);
}

} // namespace Quorvelutils
