/*
 * Fills a list with the names that may be chosen for a field item's FieldName or SrcName.
 * GetValues finds the item's type and runs the matching descriptor, whose GetPossibleValues clears
 * the list, has it filled by the overload of field_names or src_names for that type, and on
 * request strikes out names already in use. The overloads find their data by walking from the item
 * to its cube, slice, view or dataset. A missing link on that way leaves the list empty and raises
 * nothing.
 */
#include "components/cube/field_design.h"

#include "components/cube/dim_aggrs.h"
#include "components/cube/quorvel_cube.h"
#include "components/cube/quorvel_datatypes.h"
#include "components/foundation/olap_exceptions.h"
#include "components/views/quorvel_slice.h"
#include "components/views/quorvel_view.h"
#include "components/views/view_fields.h"
#include "platform/classes/strings.h"
#include "platform/data/dataset.h"
#include "platform/data/db.h"
#include "platform/data/fields.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

// Takes null so that callers can pass on a collection without testing it first.
void add_names(const TOLAPFields* fields, vcl::TStrings* list) {
    if (fields) fields->GetFieldNames(list);
}

// Null when the cube, its data source or the dataset is missing.
vcl::TDataSet* dataset_of(const TQuorvelCube* cube) {
    vcl::TDataSource* source = cube ? cube->DataSource() : nullptr;
    return source ? source->DataSet() : nullptr;
}

// Judged by the category of the OLAP type the dataset type maps to.
bool numeric(vcl::TFieldType type) {
    return FieldCategory(OlapFieldType(type, false)) == fcNumeric;
}

// ---- base fact: the numeric fields of the cube's dataset, for both ----

void src_names(TCubeBaseFact* item, vcl::TStrings* list) {
    vcl::TDataSet* dataset = dataset_of(item->GetSafeSite<TQuorvelCube>());
    if (!dataset) return;
    // Three sources are tried in turn: the dataset's fields, its field definitions, then its plain
    // names. The first that has entries decides, even if none of them is numeric.
    if (dataset->FieldCount() > 0) {
        for (int i = 0; i < dataset->FieldCount(); ++i) {
            vcl::TField* field = dataset->Fields()->Fields(i);
            if (numeric(field->DataType())) list->Add(field->FieldName());
        }
        return;
    }
    vcl::TFieldDefs* defs = dataset->FieldDefs();
    // Brings the definitions up to date before they are counted.
    defs->Update();
    if (defs->Count() > 0) {
        for (int i = 0; i < defs->Count(); ++i)
            if (numeric(defs->Items(i)->DataType())) list->Add(defs->Items(i)->Name());
        return;
    }
    // Neither fields nor definitions give a type here, so the names go in unfiltered.
    dataset->GetFieldNames(list);
}

void field_names(TCubeBaseFact* item, vcl::TStrings* list) {
    src_names(item, list);
}

// ---- cube fact: other facts for a modified fact, base facts for an aggregated one ----

void field_names(TCubeFact*, vcl::TStrings*) {}

void src_names(TCubeFact* item, vcl::TStrings* list) {
    TCubeFact* fact = item;
    TOLAPFields* facts = fact->fields();
    if (fact->Modifier() != fam_NONE) {
        if (!facts) return;
        // The fact itself is left out, as one that names itself as its source would depend on
        // itself.
        for (int i = 0; i < facts->Count(); ++i)
            if (facts->Items(i)->FieldName() != fact->FieldName()) list->Add(facts->Items(i)->FieldName());
    } else if (fact->Aggregator() != fa_NONE) {
        // Base facts are reached through the collection's owner, the cube. A fact with neither
        // modifier nor aggregator, such as a formula, gets no names.
        auto* cube = facts ? dynamic_cast<TQuorvelCube*>(facts->GetOwner()) : nullptr;
        if (cube) add_names(cube->BaseFacts(), list);
    }
}

// ---- cube dimension: dataset fields; base dimensions for a derived one ----

void field_names(TCubeDim* item, vcl::TStrings* list) {
    // Fields of all types are offered, unlike for base facts, which must be numeric.
    if (vcl::TDataSet* dataset = dataset_of(static_cast<TOLAPFieldItem*>(item)->GetSafeSite<TQuorvelCube>()))
        dataset->GetFieldNames(list);
}

void src_names(TCubeDim* item, vcl::TStrings* list) {
    TCubeDim* dim = item;
    TOLAPFields* dims = dim->fields();
    // Only a derived dimension has a source here. Since only base dimensions are offered, it never
    // finds itself in the list.
    if (dim->IsBase() || !dims) return;
    for (int i = 0; i < dims->Count(); ++i)
        if (auto* other = dynamic_cast<TCubeDim*>(dims->Items(i)); other && other->IsBase())
            list->Add(other->FieldName());
}

// ---- slice dimension: the dimensions of the slice's cube, for both ----

void field_names(TSliceDim* item, vcl::TStrings* list) {
    auto* slice = item->GetSafeSite<TQuorvelSlice>();
    if (TQuorvelCube* cube = slice ? slice->get_cube() : nullptr) add_names(cube->Dims(), list);
}

void src_names(TSliceDim* item, vcl::TStrings* list) {
    field_names(item, list);
}

// ---- view fact: the facts of the cube of the view's slice ----

void field_names(TViewFact* item, vcl::TStrings* list) {
    auto* view = item->GetSafeSite<TQuorvelView>();
    TQuorvelSlice* slice = view ? view->get_slice() : nullptr;
    if (TQuorvelCube* cube = slice ? slice->get_cube() : nullptr) add_names(cube->Facts(), list);
}

void src_names(TViewFact*, vcl::TStrings*) {}

// ---- dimension aggregator: the dimensions of the collection's cube ----

void field_names(TDimAggr* item, vcl::TStrings* list) {
    TOLAPFields* aggrs = item->fields();
    // The collection may have been made without a cube; the cast then gives null and nothing is
    // added.
    auto* cube = aggrs ? dynamic_cast<TQuorvelCube*>(aggrs->GetOwner()) : nullptr;
    if (cube) add_names(cube->Dims(), list);
}

void src_names(TDimAggr*, vcl::TStrings*) {}

} // namespace

void TOLAPFieldsDesignDescriptor::GetPossibleValues(const std::string& property, TOLAPFieldItem* item,
                                                    bool unique, vcl::TStrings* list) {
    if (!list) NullArgument();
    // Cleared before the property is looked at, so an unknown property name gives an empty list,
    // not the previous one.
    list->Clear();
    TOLAPFields* collection = item ? item->fields() : nullptr;
    if (property == "SrcName") {
        // The cast also gives null for a null item, so SrcName without an item ends here.
        if (!dynamic_cast<TCubeField*>(item)) return;
        GetPossibleSrcNames(item, list);
        if (!unique || !collection) return;
        // The item is part of its own collection, so its present source is struck out along with
        // those of the others.
        for (int i = collection->Count() - 1; i >= 0; --i) {
            auto* other = dynamic_cast<TCubeField*>(collection->Items(i));
            if (!other) continue;
            const int at = list->IndexOf(other->get_sourcename());
            if (at >= 0) list->Delete(at);
        }
    } else if (property == "FieldName") {
        GetPossibleFieldNames(item, list);
        if (!unique || !collection) return;
        // Runs backwards because Delete moves later entries down: after deleting entry 1 of three,
        // the old entry 2 becomes 1, and a forward loop would skip it.
        for (int i = list->Count() - 1; i >= 0; --i)
            if (collection->Find(list->Strings(i))) list->Delete(i);
    }
}

// The base offers no names; the descriptor templates below supply them for each item type.
void TOLAPFieldsDesignDescriptor::GetPossibleFieldNames(TOLAPFieldItem*, vcl::TStrings*) {}
void TOLAPFieldsDesignDescriptor::GetPossibleSrcNames(TOLAPFieldItem*, vcl::TStrings*) {}

// The first cast that fits decides. For a null item or one of another type no descriptor runs, so
// the list is not even cleared.
void TOLAPFieldsDesignDescriptor::GetValues(const std::string& property, TOLAPFieldItem* item, bool unique,
                                            vcl::TStrings* list) {
    auto run = [&](auto descriptor) { descriptor.GetPossibleValues(property, item, unique, list); };
    if (dynamic_cast<TCubeBaseFact*>(item))
        run(TOLAPFieldsDsnDescriptor<TCubeBaseFact>());
    else if (dynamic_cast<TCubeFact*>(item))
        run(TOLAPFieldsDsnDescriptor<TCubeFact>());
    else if (dynamic_cast<TCubeDim*>(item))
        run(TOLAPFieldsDsnDescriptor<TCubeDim>());
    else if (dynamic_cast<TSliceDim*>(item))
        run(TOLAPFieldsDsnDescriptor<TSliceDim>());
    else if (dynamic_cast<TViewFact*>(item))
        run(TOLAPFieldsDsnDescriptor<TViewFact>());
    else if (dynamic_cast<TDimAggr*>(item))
        run(TOLAPFieldsDsnDescriptor<TDimAggr>());
}

template <class T>
void TOLAPFieldsDsnDescriptor<T>::GetPossibleFieldNames(TOLAPFieldItem* item, vcl::TStrings* list) {
    // The cast is unchecked and relies on GetValues having tested the type. T also selects the
    // overload of field_names.
    field_names(static_cast<T*>(item), list);
}

template <class T>
void TOLAPFieldsDsnDescriptor<T>::GetPossibleSrcNames(TOLAPFieldItem* item, vcl::TStrings* list) {
    src_names(static_cast<T*>(item), list);
}

// The template bodies are visible only here, so each descriptor in use must be instantiated here.
// A new item type needs its two overloads, a branch in GetValues and a line in this list.
template class TOLAPFieldsDsnDescriptor<TCubeBaseFact>;
template class TOLAPFieldsDsnDescriptor<TCubeFact>;
template class TOLAPFieldsDsnDescriptor<TCubeDim>;
template class TOLAPFieldsDsnDescriptor<TSliceDim>;
template class TOLAPFieldsDsnDescriptor<TViewFact>;
template class TOLAPFieldsDsnDescriptor<TDimAggr>;

} // namespace Quorvelcube
