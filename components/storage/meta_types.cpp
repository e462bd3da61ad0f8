/*
 * Implements the stored behaviour of micro-cube containers, cubes, slices and attribute holders. A
 * meta object works on the component in FObject and narrows it with dynamic_cast, so an object of
 * another kind ends in a null check. The lists of stored names govern what a stream may contain,
 * and the assign() overrides add what a direct copy takes beyond them. A node's attributes travel
 * in a holder component and are put back on the node when the holder is attached to its parent.
 * RegisterBuiltinMetaTypes() connects the type names with these classes.
 */
#include "components/storage/meta_types.h"

#include <set>

#include "common/format.h"
#include "components/cube/quorvel_cube.h"
#include "components/storage/micro_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"
#include "platform/streams/stream.h"

namespace Quorvelutils {

using namespace Quorvelcube;

// ---- custom attributes ----

void _CustomAttribute::DeclareProperties(vcl::TPropertyBuilder<_CustomAttribute>& b) {
    // "Name" and "Value" appear literally in the stream for an item, so they are part of the
    // stored format.
    b.string("Name", &_CustomAttribute::FName, &_CustomAttribute::FName).stored(true);
    b.string("Value", &_CustomAttribute::FValue, &_CustomAttribute::FValue).stored(true);
}

// The collection is created with _CustomAttribute as its item class; the static_cast in
// set_parent_object() relies on this.
TQuorvelCustomAttributes::TQuorvelCustomAttributes(vcl::TComponent* owner)
    : TQuorvelComponent(owner),
      FAttributes(vcl::Create<vcl::TOwnedCollection>(this, _CustomAttribute::StaticClass())) {
    // Without the owner's uniqueness check: the meta type names a holder
    // read from a stream right after making it.
    ChangeName("CustomAttributes");
}

TQuorvelCustomAttributes::~TQuorvelCustomAttributes() = default;

// Calls TComponent directly and passes over TQuorvelComponent, so nothing that class would define
// enters the stream.
void TQuorvelCustomAttributes::DefineProperties(vcl::TFiler* filer) {
    vcl::TComponent::DefineProperties(filer);
}

// The setter copies into FAttributes through Assign, so the collection object stays the same and
// keeps its item class.
void TQuorvelCustomAttributes::DeclareProperties(vcl::TPropertyBuilder<TQuorvelCustomAttributes>& b) {
    b.object("Attributes", &TQuorvelCustomAttributes::Attributes, &TQuorvelCustomAttributes::set_attributes);
}

// A counter value of 10, for example, asks for the name CustomAttributes0000000A.
void TQuorvelCustomAttributes::MetaObject::set_object_name(const std::string&) {
    if (vcl::TComponent* c = component())
        EnsureComponentName(c, vorn::format_to_string("CustomAttributes%08X", NextObjectNameNumber()));
}

// Both casts are checked before the first attribute is set, so a refusal leaves the parent
// unchanged. A null parent is refused as well.
bool TQuorvelCustomAttributes::MetaObject::set_parent_object(TQuorvelMetaObject* parent) {
    auto* node = dynamic_cast<TNodeComponent*>(parent ? parent->object() : nullptr);
    auto* holder = dynamic_cast<TQuorvelCustomAttributes*>(FObject);
    if (!node || !holder) return false;
    // In item order, so that the node's attributes come back in the order
    // they were stored (setting them from the last item reversed it on every
    // save); of two items with one name the earlier one is kept.
    vcl::TCollection* items = holder->Attributes();
    std::set<std::string> seen;
    for (int i = 0; i < items->Count(); ++i) {
        auto* item = static_cast<_CustomAttribute*>(items->Items(i));
        // insert() reports false for a name already in the set: of tag = first and tag = second,
        // the second is passed over. The comparison is exact, so names that differ in case count
        // as different.
        if (!seen.insert(item->FName).second) continue;
        // The text decides how the value comes back: +2 can be read as the integer 2, and a text
        // with a leading apostrophe gives the string behind it.
        node->custom_attributes().setattr_from_text(item->FName.c_str(), item->FValue.c_str());
    }
    return true;
}

// ---- cube ----

const TQuorvelMetaObject::TStoredNames* TMetaQuorvelCube::GetStoredPropNames(PropAction) {
    // DataPath is not listed, so a stream neither contains it nor may set it. The custom
    // attributes are not listed because they follow as a child object.
    static const TStoredNames names{"Caption", "Dims",        "BaseFacts",
                                    "Facts",   "PreGrouping", "CalculateContext"};
    return &names;
}

void TMetaQuorvelCube::assign(vcl::TObject* source) {
    // The data source is cleared first, so the properties below are copied onto a cube without
    // one.
    if (auto* cube = dynamic_cast<TQuorvelCube*>(FObject)) cube->set_datasource(nullptr);
    TMetaNodeComponent<TQuorvelCube>::assign(source);
    // These names are kept apart from the stored list because a name added there would also be
    // written to streams and accepted from them.
    static const TStoredNames more{"CalcContext", "DataPath"};
    AssignSimpleProps(source, &more);
}

bool TMetaQuorvelCube::set_parent_object(TQuorvelMetaObject* parent) {
    auto* micro = dynamic_cast<TQuorvelMicroCube*>(parent ? parent->object() : nullptr);
    if (micro) micro->set_cube_reference(dynamic_cast<TQuorvelCube*>(FObject));
    return true;
}

// ---- micro-cube container ----

TQuorvelMicroCube* TMetaMicroCube::micro_cube() const {
    return dynamic_cast<TQuorvelMicroCube*>(FObject);
}

// The added 1 is the place of the cube and is counted even when the container has no cube, so code
// that walks the children must expect a null.
int TMetaMicroCube::get_child_count() {
    TQuorvelMicroCube* micro = micro_cube();
    if (!micro) return 0;
    return static_cast<int>(micro->style_holders().size() + micro->stylesheets().size()) + 1;
}

// Maps one index onto three ranges. With 2 style holders and 3 stylesheets the count is 6: indexes
// 0 and 1 are holders, 2 to 4 are stylesheets (2 gives sheets[0]), and 5 is the cube.
vcl::TObject* TMetaMicroCube::get_child(int index) {
    TQuorvelMicroCube* micro = micro_cube();
    const int count = get_child_count();
    // This check must come before micro is used: without a container the count is 0 and any index
    // leaves here. It also keeps negative indexes away from the cast to size_t.
    if (index < 0 || index >= count) return TMetaPersistent::get_child(index);
    const auto& holders = micro->style_holders();
    const auto& sheets = micro->stylesheets();
    const size_t i = static_cast<size_t>(index);
    if (i < holders.size()) return holders[i];
    if (i < holders.size() + sheets.size()) return sheets[i - holders.size()];
    return micro->cube();
}

// ---- slice ----

const TQuorvelMetaObject::TStoredNames* TMetaQuorvelSlice::GetStoredPropNames(PropAction) {
    // The link to the cube is not listed, since a slice gets its cube from its place below it in
    // the tree.
    static const TStoredNames names{"Caption", "Dims", "RootAxis", "RootDim", "PinRootAxis", "OldFilterData"};
    return &names;
}

void TMetaQuorvelSlice::assign(vcl::TObject* source) {
    TMetaNodeComponent<TQuorvelSlice>::assign(source);
    auto* from = dynamic_cast<TQuorvelSlice*>(source);
    auto* to = dynamic_cast<TQuorvelSlice*>(FObject);
    if (!from || !to || !from->has_filter_object()) return;
    // Only what the slice would store: an unfiltered slice writes records
    // that say nothing.
    TDimsFilter* filter = from->GetDimensionsFilter();
    if (!filter->HasFilter() && !filter->impl()->has_raw_data() && !filter->impl()->has_changes()) return;
    // The stream is freed when this method returns, so the destination has to take what it needs
    // during keep_raw_data().
    vcl::TOwned<vcl::TMemoryStream> data(vcl::Create<vcl::TMemoryStream>());
    TQuorvelSlice::filter_impl(from)->write_data(data.get());
    if (data->Size() == 0) return;
    // Writing leaves the position at the end; without going back to 0 there would be nothing left
    // to read.
    data->SetPosition(0);
    TQuorvelSlice::filter_impl(to)->keep_raw_data(data.get());
}

// ---- registry ----

void RegisterBuiltinMetaTypes(std::map<std::string, TQuorvelMetaObject::TFactory>& registry) {
    // The keys must equal the type names in the object lines of a stream. emplace does not replace
    // an entry that already exists.
    registry.emplace("TQuorvelMicroCube", &MetaFactory<TMetaMicroCube>);
    registry.emplace("TQuorvelCube", &MetaFactory<TMetaQuorvelCube>);
    registry.emplace("TQuorvelSlice", &MetaFactory<TMetaQuorvelSlice>);
    registry.emplace("TQuorvelCustomAttributes", &MetaFactory<TQuorvelCustomAttributes::MetaObject>);
}

} // namespace Quorvelutils
