/*
 * Implements the stored behaviour of views, grids, style holders, stylesheets and conditions. A
 * grid and its view can be stored from either end: a grid stored by itself takes its view along as
 * the property "View", while a view stored with its client has the grid as first child.
 * FViewClient marks the second case. TMetaViewGridClient::GetMetaObject() sets it on the grid's
 * meta object, which then leaves loading, naming and storing of the view alone. Conditions are
 * tracked, because one may be gone before Loaded() is reached.
 */
#include "components/storage/meta_types_views.h"

#include <cctype>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_enums.h"
#include "components/views/quorvel_slice.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelutils {

using namespace Quorvelcube;

namespace {

// Serves as registry key and as the name ViewGridClientFactory() compares with; the two must stay
// equal.
constexpr const char* view_grid_client = "TQuorvelViewGridClient";

// What the view's owner decides at run time, not its design.
bool view_property_left_out(const std::string& name) {
    // The semicolons on both sides make this a match of whole names: "Name" becomes ";name;" and
    // is found, while "Names" becomes ";names;" and is not. Upper and lower case are treated
    // alike.
    std::string key = ";";
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char c : name) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += ';';
    return std::string_view(";active;activateonstart;name;slice;").find(key) != std::string_view::npos;
}

} // namespace

// ---- style holder, stylesheet ----

const TQuorvelMetaObject::TStoredNames* TMetaStyleHolder::GetStoredPropNames(PropAction) {
    static const TStoredNames names{"Styles"};
    return &names;
}

const TQuorvelMetaObject::TStoredNames* TMetaStylesheet::GetStoredPropNames(PropAction) {
    static const TStoredNames names{"BaseStylesheet", "Rules", "StatusTexts", "StyleHolder", "Conditions"};
    return &names;
}

// Null children and stylesheets that are sub-components are not passed to proc. The result still
// counts them, so it can be larger than the number of calls made.
int TMetaStylesheet::enum_children(const TChildProc& proc) {
    const int count = get_child_count();
    for (int i = 0; i < count; ++i) {
        vcl::TObject* child = get_child(i);
        if (!child) continue;
        if (auto* sheet = dynamic_cast<TQuorvelStylesheet*>(child); sheet && sheet->sub_component()) continue;
        proc(child);
    }
    return count;
}

// ---- views ----

const TQuorvelMetaObject::TStoredNames* TMetaQuorvelView::GetStoredPropNames(PropAction) {
    if (!FObject) return nullptr;
    // The list is built from the object's class on first use and then kept, so FObject must not be
    // exchanged for an object of another class afterwards. The returned pointer leads into this
    // meta object and is valid as long as it lives.
    if (!FNames) {
        FNames.emplace();
        for (vcl::PPropInfo prop : vcl::GetPropList(FObject->ClassType()))
            if (!view_property_left_out(prop->Name)) FNames->push_back(prop->Name);
    }
    return &*FNames;
}

vcl::TObject* TMetaExternalView::create_object(vcl::TComponent* owner) {
    return vcl::Create<TExternalView>(owner);
}

// Accepts any view, although create_object() makes a TExternalView.
bool TMetaExternalView::check_object(vcl::TObject* object) {
    return object && object->InheritsFrom(TQuorvelView::StaticClass());
}

// For the client type "Grid" this gives "TQuorvelViewGridClient", the key under which the factory
// is registered.
std::string TMetaViewClient::GetObjectTypeName() const {
    return "TQuorvelView" + get_client_type() + "Client";
}

// The owner is taken from the client, not from the view. Without a client there is none to give,
// so this raises an error that names the type.
vcl::TComponent* TMetaViewClient::Owner() {
    auto* view = dynamic_cast<TQuorvelView*>(FObject);
    vcl::TComponent* client = view ? view->get_client() : nullptr;
    if (!client) throw EOLAPMetadata(ERR_METAOBJ_VIEWOWNER, {GetObjectTypeName()});
    return client->Owner();
}

// Answers for the class name of the client the view already has and wraps that existing client;
// nothing new is created. Another name, or a view without a client, gives null.
TQuorvelMetaObject::TMetaObjectPtr TMetaViewClient::GetMetaObject(const std::string& type_name) {
    auto* view = dynamic_cast<TQuorvelView*>(FObject);
    vcl::TComponent* client = view ? view->get_client() : nullptr;
    if (!client || client->ClassName() != type_name) return nullptr;
    return TQuorvelMetaObject::GetMetaObject(FVersion, client);
}

void TMetaViewClient::assign(vcl::TObject* source) {
    TMetaQuorvelView::assign(source);
    auto* from = dynamic_cast<TQuorvelView*>(source);
    auto* to = dynamic_cast<TQuorvelView*>(FObject);
    if (from && to) to->set_stylesheet(from->Stylesheet());
}

bool TMetaViewClient::check_object(vcl::TObject* object) {
    return object && object->InheritsFrom(TQuorvelView::StaticClass());
}

// The added 1 is the client at index 0. It is counted even if the view has no client, and
// get_child(0) then returns null.
int TMetaViewClient::get_child_count() {
    return TMetaQuorvelView::get_child_count() + 1;
}

// The children of the base class are moved up by one place: index 3 here is index 2 there.
vcl::TObject* TMetaViewClient::get_child(int index) {
    if (index == 0) {
        auto* view = dynamic_cast<TQuorvelView*>(FObject);
        return view ? view->get_client() : nullptr;
    }
    // An index out of range goes to the root class unshifted, so it is handled under the number
    // the caller passed.
    if (index < 0 || index >= get_child_count()) return TQuorvelMetaObject::get_child(index);
    return TMetaQuorvelView::get_child(index - 1);
}

TQuorvelMetaObject::TMetaObjectPtr TMetaViewGridClient::GetMetaObject(const std::string& type_name) {
    TMetaObjectPtr meta = TMetaViewClient::GetMetaObject(type_name);
    // This has to be set before the grid's meta object is used: otherwise the grid would store its
    // "View" property, and the view would be written again from inside its own client. A null meta
    // object passes through unchanged.
    if (auto* grid_meta = dynamic_cast<TMetaQuorvelGrid*>(meta.get())) grid_meta->set_view_client(true);
    return meta;
}

// ---- grid ----

const TQuorvelMetaObject::TStoredNames* TMetaQuorvelGrid::GetStoredPropNames(PropAction) {
    // "View" is missing on purpose: whether it is stored depends on the case, which
    // IsPropertyStored() decides.
    static const TStoredNames names{"BorderStyle",
                                    "AllowDimOutside",
                                    "AllowExpand",
                                    "AllowPivot",
                                    "TitleSettings",
                                    "Header",
                                    "Footer",
                                    "DimFilter",
                                    "FactsHeading",
                                    "FactsList",
                                    "TotalsString",
                                    "DimValueStyle",
                                    "DimTitleStyle",
                                    "DimTitleInactiveStyle",
                                    "DimTitleDraggingStyle",
                                    "OutsideBarBkColor",
                                    "UnusedDataAreaColor",
                                    "Color",
                                    "ParentColor"};
    return &names;
}

bool TMetaQuorvelGrid::IsPropertyStored(const std::string& name, PropAction action) {
    // "View" is added for pa_store_data alone, and only if the grid is not stored as a view's
    // client. In other cases the list decides.
    if (!FViewClient && action == pa_store_data && vcl::SameText(name, "View")) return true;
    return TMetaPersistent::IsPropertyStored(name, action);
}

vcl::TComponentState TMetaQuorvelGrid::get_object_state() {
    TQuorvelGrid* g = grid();
    return g ? g->object_state() + g->ComponentState() : vcl::TComponentState{};
}

void TMetaQuorvelGrid::set_object_state(vcl::TComponentState state) {
    TQuorvelGrid* g = grid();
    if (!g) return;
    // The view follows when csLoading is being set (it is in the new state) and when it is being
    // removed (it is still in the current one). Testing the new state alone would miss the
    // removal. The grid's own state must therefore be changed after this check.
    if (!FViewClient && (state.Contains(vcl::csLoading) || get_object_state().Contains(vcl::csLoading))) {
        TGridView* view = g->get_view();
        // Flags the view already shows are taken out: of csLoading and csReading, only csLoading
        // is set if ComponentState() has csReading.
        view->set_object_state(state - view->ComponentState());
    }
    // As for library components: what the class library's state already
    // shows is not kept in the own set, so a guard can take back what it
    // added.
    TQuorvelGrid::set_grid_object_state(g, state - g->ComponentState());
}

void TMetaQuorvelGrid::InitBeforeReading() {
    TMetaPersistent::InitBeforeReading();
    if (TQuorvelGrid* g = grid(); g && !FViewClient) g->get_view()->InitBeforeReading();
}

void TMetaQuorvelGrid::Loaded() {
    TQuorvelGrid* g = grid();
    if (!g) return;
    // The view is finished first, so the grid's Loaded() runs with a view that is already loaded.
    if (!FViewClient) g->get_view()->Loaded();
    g->Loaded();
}

void TMetaQuorvelGrid::set_object_name(const std::string& stored_name) {
    TQuorvelGrid* g = grid();
    if (!g) return;
    EnsureComponentName(g, stored_name);
    // The stored name belongs to the grid; for the view its own current name is passed.
    if (!FViewClient) EnsureComponentName(g->get_view(), g->get_view()->Name());
}

void TMetaQuorvelGrid::assign(vcl::TObject* source) {
    TMetaPersistent::assign(source);
    auto* from = dynamic_cast<TQuorvelGrid*>(source);
    TQuorvelGrid* to = grid();
    // The view is not in the grid's stored names, so it is copied by an Assign of its own.
    if (from && to) TQuorvelMetaObject::Assign(to->get_view(), from->get_view());
}

bool TMetaQuorvelGrid::set_parent_object(TQuorvelMetaObject* parent) {
    // The test for the view client must come before the cast to a slice: its object is a view, so
    // the cast would fail and the grid would be refused. The grid already belongs to that view and
    // needs no attaching.
    if (!parent || !parent->object() || dynamic_cast<TMetaViewGridClient*>(parent)) return true;
    auto* slice = dynamic_cast<TQuorvelSlice*>(parent->object());
    if (!slice) return false;
    // A grid hangs in the tree through its view: the view, not the grid, gets the slice as parent
    // node.
    if (TQuorvelGrid* g = grid()) g->get_view()->set_parent_node(slice);
    return true;
}

// ---- conditions ----

vcl::TObject* TMetaCondition::create_object(vcl::TComponent* owner) {
    vcl::TComponent* condition = Quorvelenums::CCreateComponent(FClass, owner);
    // FObject has to be set before track(), which takes the condition from it.
    FObject = condition;
    track();
    return condition;
}

// FCondition is null both before tracking and after a tracked condition has gone; FTracked tells
// these two cases apart.
void TMetaCondition::track() {
    FCondition = dynamic_cast<TQuorvelComponent*>(FObject);
    FTracked = true;
}

void TMetaCondition::Loaded() {
    // FObject would still hold the old address of a condition that has been destroyed, so the
    // tracked reference is asked before the base class touches the object.
    if (FTracked && !FCondition.get()) return;
    TMetaPersistent::Loaded();
}

bool TMetaCondition::check_object(vcl::TObject* object) {
    return object && object->InheritsFrom(FClass);
}

// The stored name is set as it stands, without EnsureComponentName() as used for grids.
void TMetaCondition::set_object_name(const std::string& stored_name) {
    if (auto* condition = dynamic_cast<vcl::TComponent*>(FObject)) condition->SetName(stored_name);
}

bool TMetaCondition::set_parent_object(TQuorvelMetaObject* parent) {
    vcl::TObject* parent_object = parent ? parent->object() : nullptr;
    auto* sheet = dynamic_cast<TQuorvelStylesheet*>(parent_object);
    // A parent of another kind is refused before anything is changed. No parent object at all is
    // accepted, and the condition's parent component is then set to null.
    if (parent_object && !sheet) return false;
    // A condition that create_object() did not make is not tracked yet. Doing it before the parent
    // is set lets Loaded() notice if the condition disappears later.
    if (!FTracked) track();
    if (auto* condition = dynamic_cast<vcl::TComponent*>(FObject)) condition->SetParentComponent(sheet);
    return true;
}

// ---- registry ----

TQuorvelMetaObject* ViewGridClientFactory(uint32_t, const std::string& type_name, vcl::TObject* object) {
    // The type name alone is enough here, even without an object. Otherwise the object must be a
    // view whose client is exactly a TQuorvelGrid; the comparison of class types leaves out
    // descendants. Null means that this factory has no meta type to offer.
    if (type_name == view_grid_client) return new TMetaViewGridClient();
    auto* view = dynamic_cast<TQuorvelView*>(object);
    vcl::TComponent* client = view ? view->get_client() : nullptr;
    if (client && client->ClassType() == TQuorvelGrid::StaticClass()) return new TMetaViewGridClient();
    return nullptr;
}

void RegisterViewMetaTypes(std::map<std::string, TQuorvelMetaObject::TFactory>& registry) {
    registry.emplace("TExternalView", &MetaFactory<TMetaExternalView>);
    // This entry has its own factory because the choice can also depend on the object, not just on
    // the name.
    registry.emplace(view_grid_client, &ViewGridClientFactory);
    registry.emplace("TQuorvelGrid", &MetaFactory<TMetaQuorvelGrid>);
    registry.emplace("TQuorvelStyleHolder", &MetaFactory<TMetaStyleHolder>);
    registry.emplace("TQuorvelStylesheet", &MetaFactory<TMetaStylesheet>);
    // The conditions share one template, instantiated for each class, so a further condition class
    // needs an entry of its own here.
    registry.emplace("TTrueCondition", &MetaFactory<TMetaConditionT<TTrueCondition>>);
    registry.emplace("TFalseCondition", &MetaFactory<TMetaConditionT<TFalseCondition>>);
    registry.emplace("TRankCondition", &MetaFactory<TMetaConditionT<TRankCondition>>);
    registry.emplace("TCellTypeCondition", &MetaFactory<TMetaConditionT<TCellTypeCondition>>);
    registry.emplace("TComparatorCondition", &MetaFactory<TMetaConditionT<TComparatorCondition>>);
    registry.emplace("TRangeCondition", &MetaFactory<TMetaConditionT<TRangeCondition>>);
    registry.emplace("TFormulaCondition", &MetaFactory<TMetaConditionT<TFormulaCondition>>);
}

} // namespace Quorvelutils
