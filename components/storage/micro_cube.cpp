/*
 * Saves a cube component with its slices, views and styles as a cube file, and rebuilds such a
 * tree from a file into components the container owns. A load empties the container, lets the
 * engine's storage object read the file with its metadata, and last gives the rebuilt cube its
 * engine data. A save collects the stylesheets and style holders that the persistable views need,
 * so they are written along with the cube. The active node names stored by a save later decide
 * what WasNodeActive answers and which destination nodes Bind activates. Bind keeps nodes and
 * marks in step for ActivatePending, which consumes both.
 */
#include "components/storage/micro_cube.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "common/format.h"
#include "common/stopwatch.h"
#include "components/cube/source_cache.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/storage/meta_block.h"
#include "components/storage/meta_objects.h"
#include "components/storage/meta_stream.h"
#include "components/storage/node_bind.h"
#include "components/storage/safe_file.h"
#include "components/storage/storage_helper.h"
#include "components/storage/stream_faces.h"
#include "components/views/quorvel_builtin_styles.h"
#include "components/views/quorvel_slice.h"
#include "components/views/quorvel_style.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/quorvel_view.h"
#include "components/views/view_fields.h"
#include "engine/storage/micro_cube.h"
#include "engine/storage/micro_storage.h"
#include "engine/storage/micro_writer.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelutils {

using namespace Quorvelcube;

namespace {

constexpr const char* ActiveNodesProperty = "ActiveNodes";
// Resource versions below this one stored dimension types that the file's
// own description corrects.
constexpr const char* TypeFixVersion = "2.0.0.0";
// Metadata compressed with gzip; the columns always are.
constexpr uint32_t CubeStorageMode = 0x10000000;

// An active node of the stored tree: its state decides what "ActiveNodes"
// lists and what a subset save keeps.
// A node without a meta type is not stored: it never counts as active, so
// the list names what a loaded tree holds.
bool node_active(TNodeComponent* node) {
    // Stays false for a node that is no cube, slice or view; write_active_nodes then skips that
    // node together with everything below it.
    bool active = false;
    if (auto* cube = dynamic_cast<TQuorvelCube*>(node))
        active = cube->get_active();
    else if (auto* slice = dynamic_cast<TQuorvelSlice*>(node))
        active = slice->get_active();
    else if (auto* view = dynamic_cast<TQuorvelView*>(node))
        active = view->get_active();
    if (!active) return false;
    // The lookup can report a missing meta type by throwing EOLAPMetadata. Here that is an answer
    // and not an error, so it becomes false; other exceptions pass.
    try {
        return TQuorvelMetaObject::GetMetaObject(0, node) != nullptr;
    } catch (const EOLAPMetadata&) {
        return false;
    }
}

// Compares addresses and does not dereference component, so free_loaded may ask about a pointer
// whose component has already been freed.
bool owns(const vcl::TComponent* owner, const vcl::TComponent* component) {
    for (int i = 0; i < owner->ComponentCount(); ++i)
        if (owner->Components(i) == component) return true;
    return false;
}

// Engine errors become component errors; everything else passes.
template <class F> void engine_guarded(F&& work) {
    try {
        work();
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

} // namespace

TQuorvelMicroCube::TQuorvelMicroCube(vcl::TComponent* owner) : TQuorvelComponent(owner) {
    init();
}

TQuorvelMicroCube::TQuorvelMicroCube(vcl::TComponent* owner, TQuorvelCube* cube) : TQuorvelComponent(owner) {
    // Must come before set_cube, which already works on the lists. With a null cube set_cube
    // returns at once and the container simply stays without one.
    init();
    set_cube(cube);
}

TQuorvelMicroCube::~TQuorvelMicroCube() {
    // Done here and not left to the base class: the members are destroyed before the base part
    // runs, and free_loaded needs both the list and the component ownership intact. FBoundNodes
    // holds plain pointers, so dropping it frees no node.
    free_loaded();
    FBoundNodes.reset();
}

void TQuorvelMicroCube::init() {
    FReferencesDirty = true;
}

// ---- cube reference and read components ----

void TQuorvelMicroCube::set_cube(TQuorvelCube* cube) {
    // Setting the same cube again keeps the components read earlier. This also holds for null over
    // null, so components left by a reading that named no cube are freed later, by
    // InitBeforeReading or the destructor.
    if (cube == FCube.get()) return;
    FCube = cube;
    clear_children();
}

void TQuorvelMicroCube::set_cube_reference(TQuorvelCube* cube) {
    // Assigns directly because set_cube would call clear_children in the middle of a reading. That
    // would throw away the snapshot loaded() compares with, and components owned before the
    // reading would then count as made by it.
    FCube = cube;
    FReferencesDirty = true;
}

TQuorvelCube* TQuorvelMicroCube::ensure_cube() const {
    TQuorvelCube* cube = FCube.get();
    if (!cube) throw EOLAPCubeStorage(ERR_METADATA_CUBE);
    return cube;
}

void TQuorvelMicroCube::clear_children() {
    // The collected lists go first, since they can point at components that free_loaded is about
    // to free.
    clear_reference();
    free_loaded();
}

void TQuorvelMicroCube::free_loaded() {
    // The list is moved out before anything is freed. Each removal can come back through
    // notification to removing, which edits FLoadedComponents; with the member null, the loop
    // below keeps a list that does not change under it.
    std::unique_ptr<std::vector<vcl::TComponent*>> list = std::move(FLoadedComponents);
    const bool owned = FLoadedOwned;
    FLoadedOwned = false;
    // A list that is not owned is the snapshot taken before a reading. It names components that
    // were there earlier, so it is dropped without freeing them.
    if (!list || !owned) return;
    // Children before their parents; a component that went with another
    // one is no longer ours to free.
    for (size_t i = list->size(); i-- > 0;)
        if (owns(this, (*list)[i])) vcl::Free((*list)[i]);
}

void TQuorvelMicroCube::clear_reference() {
    FReferencesDirty = true;
    FStyleHolders.clear();
    FStylesheets.clear();
    FVisitedStylesheets.clear();
    FViews.clear();
}

void TQuorvelMicroCube::refresh_reference() {
    clear_reference();
    // The persistable views of the persistable slices, and what their
    // stylesheets need.
    if (TQuorvelCube* cube = FCube.get()) {
        const std::vector<TNodeComponent*> slices = cube->get_children();
        for (size_t i = slices.size(); i-- > 0;) {
            // A slice that is not persistable hides its views, whatever their own flags say.
            if (!slices[i]->microcube_persistable()) continue;
            const std::vector<TNodeComponent*> views = slices[i]->get_children();
            for (size_t j = views.size(); j-- > 0;) {
                auto* view = dynamic_cast<TQuorvelView*>(views[j]);
                if (!view || !view->microcube_persistable()) continue;
                add(view->Stylesheet());
                TViewFacts* facts = view->get_facts();
                // A fact can have a stylesheet other than the view's. Where both are the same, the
                // visited list in add turns the second call into nothing.
                for (int f = facts->Count(); f-- > 0;) add(facts->Items(f)->get_effective_stylesheet());
                add_view(view);
            }
        }
    }
    // Cleared last: if the walk throws, the lists still count as dirty and the next getter
    // collects them again from the start.
    FReferencesDirty = false;
}

void TQuorvelMicroCube::add(TQuorvelStylesheet* stylesheet) {
    if (!stylesheet || stylesheet == TQuorvelBuiltinStyles::Self().stylesheet()) return;
    // Sheets share bases and holders, so one sheet can be reached by several ways. The check keeps
    // the list free of duplicates and also ends the recursion if a chain of bases leads back to a
    // sheet already seen.
    if (std::find(FVisitedStylesheets.begin(), FVisitedStylesheets.end(), stylesheet) !=
        FVisitedStylesheets.end())
        return;
    // Recorded before the recursion below and also for sub-components, which are missing from
    // FStylesheets. A sub-component based on sheet, which is based on base, gives the list sheet,
    // base.
    FVisitedStylesheets.push_back(stylesheet);
    // A sub-component is stored with its owner.
    if (!stylesheet->sub_component()) FStylesheets.push_back(stylesheet);
    add(stylesheet->get_styleholder());
    TStyleRulesCollection* rules = stylesheet->Rules();
    for (int i = 0; i < rules->Count(); ++i) {
        // A rule may use a style from a holder other than the sheet's own. The holder is found as
        // the owner of the style's collection; an owner of another type casts to null, which add
        // ignores.
        TQuorvelStyle* style = static_cast<TStyleRule*>(rules->Items(i))->get_style();
        if (style && style->Collection())
            add(dynamic_cast<TQuorvelStyleHolder*>(style->Collection()->GetOwner()));
    }
    // Followed after the sheet itself is listed, so a derived sheet stands before its base.
    add(stylesheet->get_base_stylesheet());
}

void TQuorvelMicroCube::add(TQuorvelStyleHolder* holder) {
    if (!holder || std::find(FStyleHolders.begin(), FStyleHolders.end(), holder) != FStyleHolders.end())
        return;
    FStyleHolders.push_back(holder);
    // So that removing runs when the holder goes.
    holder->FreeNotification(this);
}

void TQuorvelMicroCube::add_view(TQuorvelView* view) {
    FViews.push_back(view);
}

const std::vector<vcl::TComponent*>& TQuorvelMicroCube::style_holders() {
    // The returned reference is to the member itself, so its contents change with the next rebuild
    // or when a collected holder is freed.
    if (FReferencesDirty) refresh_reference();
    return FStyleHolders;
}

const std::vector<vcl::TComponent*>& TQuorvelMicroCube::stylesheets() {
    if (FReferencesDirty) refresh_reference();
    return FStylesheets;
}

vcl::TComponent* TQuorvelMicroCube::get_child(int index) const {
    // Without a list no index is valid, not even 0. The sign is tested before the cast to size_t,
    // which would turn -1 into a huge number.
    if (!FLoadedComponents || index < 0 || index >= static_cast<int>(FLoadedComponents->size()))
        throw vcl::EListError(vorn::format_to_string("List index %d is out of range.", index));
    return (*FLoadedComponents)[static_cast<size_t>(index)];
}

void TQuorvelMicroCube::removing(vcl::TComponent* component) {
    // Applies to both uses of the list, the snapshot during a reading and the loaded components
    // afterwards, so neither keeps a pointer to a component that is gone.
    if (FLoadedComponents) {
        auto& list = *FLoadedComponents;
        list.erase(std::remove(list.begin(), list.end(), component), list.end());
    }
    // Losing one holder empties the three lists together, because stylesheets were collected along
    // with it. Lists already marked dirty need no care: they are rebuilt before the getters hand
    // them out.
    if (!FReferencesDirty &&
        std::find(FStyleHolders.begin(), FStyleHolders.end(), component) != FStyleHolders.end())
        clear_reference();
}

void TQuorvelMicroCube::notification(vcl::TComponent* component, vcl::TOperation operation) {
    TQuorvelComponent::notification(component, operation);
    if (operation == vcl::opRemove) removing(component);
}

// ---- reading ----

void TQuorvelMicroCube::InitBeforeReading() {
    TQuorvelComponent::InitBeforeReading();
    // Frees the result of the previous reading before the snapshot is taken; otherwise those
    // components would be taken for ones that were there before.
    free_loaded();
    auto snapshot = std::make_unique<std::vector<vcl::TComponent*>>();
    for (int i = ComponentCount(); i-- > 0;) snapshot->push_back(Components(i));
    FLoadedComponents = std::move(snapshot);
    FLoadedOwned = false;
    // The default for a stream without the property. read_active_nodes replaces it when the stream
    // has one, even with an empty text.
    FActiveNodes = ActivateAll;
}

void TQuorvelMicroCube::loaded() {
    TQuorvelComponent::loaded();
    // A list already owned is the finished result. Running again would compare the components with
    // that result and lose track of them.
    if (FLoadedOwned) return;
    auto made = std::make_unique<std::vector<vcl::TComponent*>>();
    const std::vector<vcl::TComponent*> before =
        FLoadedComponents ? *FLoadedComponents : std::vector<vcl::TComponent*>{};
    // What the reading made is what the container owns now less the snapshot. The order of
    // ownership is kept, and free_loaded relies on it when it walks the list from the end.
    for (int i = 0; i < ComponentCount(); ++i)
        if (std::find(before.begin(), before.end(), Components(i)) == before.end())
            made->push_back(Components(i));
    FLoadedComponents = std::move(made);
    FLoadedOwned = true;
}

void TQuorvelMicroCube::DefineProperties(vcl::TFiler* filer) {
    TQuorvelComponent::DefineProperties(filer);
    TQuorvelCube* cube = FCube.get();
    // The last argument decides whether the property is written. An inactive cube stores none,
    // which reads back as ActivateAll; an active cube without active slices stores an empty text,
    // which means no node.
    filer->DefineProperty(
        ActiveNodesProperty, [this](vcl::TReader* reader) { read_active_nodes(reader); },
        [this](vcl::TWriter* writer) { write_active_nodes(writer); }, cube && cube->get_active());
}

void TQuorvelMicroCube::read_active_nodes(vcl::TReader* reader) {
    FActiveNodes = vcl::Trim(reader->ReadString());
    // The stored "Slice1;" becomes ";Slice1;;", so the first name also has a delimiter on both
    // sides for the search in matches. Empty text and ActivateAll stay bare because other methods
    // compare them as they are.
    if (!FActiveNodes.empty() && FActiveNodes != ActivateAll) FActiveNodes = ";" + FActiveNodes + ";";
}

void TQuorvelMicroCube::write_active_nodes(vcl::TWriter* writer) {
    // The deepest active nodes, each followed by ";"; the cube itself never.
    std::string text;
    // Counts the names written so far. If the count is unchanged after visiting a child, nothing
    // below it was active and the child itself is the deepest node. An active Slice1 with an
    // active view Table gives "Table;" alone.
    int written = 0;
    std::function<void(TNodeComponent*)> visit = [&](TNodeComponent* node) {
        const std::vector<TNodeComponent*> children = node->get_children();
        for (TNodeComponent* child : children) {
            // An inactive child cuts off its whole branch: active nodes below it are not listed.
            if (!node_active(child)) continue;
            const int before = written;
            visit(child);
            if (written != before) continue;
            text += TQuorvelMetaObject::EnsureComponentName(child) + ";";
            ++written;
        }
    };
    if (TQuorvelCube* cube = FCube.get()) visit(cube);
    writer->WriteString(text);
}

void TQuorvelMicroCube::LoadMetaData(vcl::TStream* stream) {
    if (!stream) BadArgument("stream");
    // Frees the old tree before the new one is read. The stream is not rewound here, unlike in
    // LoadCube, so the caller positions it.
    set_cube(nullptr);
    try {
        TQuorvelMetaReader reader(stream, this);
        reader.ignore_unknown_properties = false;
        reader.ReadObject(this);
    } catch (...) {
        // What the reading made stays, owned as if it had ended, so that the
        // next stream or the container's end frees it.
        if (FLoadedComponents && !FLoadedOwned) loaded();
        throw;
    }
}

namespace {

// A source cache that has resolved or downloaded the path while the caller
// waited; its stream is the file, freed with the cache.
vcl::TOwned<TFileDataCache> open_source(const std::string& path) {
    vcl::TOwned<TFileDataCache> cache(vcl::Create<TFileDataCache>(nullptr, path));
    cache->Load(TSourceCache::lfReturnAtOnce);
    return cache;
}

} // namespace

void TQuorvelMicroCube::LoadMetaData(const std::string& path) {
    // The cache is kept in a local until the reading is over because the stream belongs to it.
    vcl::TOwned<TFileDataCache> cache = open_source(path);
    LoadMetaData(cache->get_source());
}

void TQuorvelMicroCube::LoadCube(const std::string& path) {
    if (path.empty()) throw EOLAPValueError(ERR_MICRO_EMPTY_PATH);
    vcl::TOwned<TFileDataCache> cache = open_source(path);
    LoadCube(cache->get_source());
}

void TQuorvelMicroCube::SetRecordLimit(uint32_t max, const std::string& setting) {
    FMaxRecords = max;
    FMaxRecordsSetting = setting;
}

void TQuorvelMicroCube::check_loaded_design(const PXOLAP::MicroStorageInfo& info) {
    TQuorvelCube* cube = FCube.get();
    if (!cube) throw EOLAPCubeStorage(ERR_METADATA_CUBE_LOAD);
    // A limit equal to the number of records passes: six records are refused with a limit of 5 and
    // accepted with 6.
    if (FMaxRecords != 0 && info.records() > FMaxRecords) {
        // The third placeholder is added only for a setting that has a name, so the message does
        // not end in empty brackets.
        const std::string format = "The cube file holds %s records, more than the limit of %s" +
                                   std::string(FMaxRecordsSetting.empty() ? "" : " (%s)");
        throw EOLAPCubeStorage(
            ERR_MICRO_GENERAL, format,
            {std::to_string(info.records()), std::to_string(FMaxRecords), FMaxRecordsSetting});
    }
    const bool old = cube->resource_version() < TStorageHelper::convert(TypeFixVersion);
    engine_guarded([&] { cube->check_base_dims(*info.record_type, old); });
}

void TQuorvelMicroCube::LoadCube(vcl::TStream* stream) {
    if (!stream) BadArgument("stream");
    set_cube(nullptr);
    stream->SetPosition(0);
    raw_vclistream raw(stream, false);
    CMetaReader meta(this);
    PXOLAP::MicroStorageP storage;
    // The metadata is read while the storage object is constructed, which rebuilds the component
    // tree and sets FCube through set_cube_reference.
    engine_guarded([&] { storage = new PXOLAP::MicroStorage(raw, &meta, ReadLimits); });
    // Fetched only now, since set_cube(nullptr) emptied the reference and the metadata has filled
    // it again.
    TQuorvelCube* cube = FCube.get();
    TQuorvelCube::CubePtr engine;
    engine_guarded([&] {
        vorn::TStopwatchGuard guard(vorn::swe_cube_load, this);
        engine.set_cube(new PXOLAP::MicroCube(*storage));
        // Reached only when the engine cube was built; an exception leaves the guard to its
        // destructor.
        guard.Stop(true);
    });
    // Gives up this function's hold on the storage once the engine cube is built from it.
    storage = nullptr;
    // The component gets its data as the last step, so a failure further up leaves the tree that
    // was read without engine data.
    cube->set_datacube(engine, false);
}

// ---- writing ----

void TQuorvelMicroCube::save_metadata(vcl::TStream* stream, bool with_cube_data) {
    if (!stream) BadArgument("stream");
    // Called for its check alone, before anything is prepared for writing.
    ensure_cube();
    // The collected lists follow no change notices: rebuilt for every write.
    FReferencesDirty = true;
    TQuorvelMetaWriter writer(with_cube_data);
    // The writer first works without the stream and gets it in DumpInto, so an error while the
    // tree is being written out leaves the caller's stream untouched.
    writer.WriteObject(this);
    writer.DumpInto(stream);
}

void TQuorvelMicroCube::SaveMetaData(vcl::TStream* stream) {
    save_metadata(stream, false);
}

void TQuorvelMicroCube::SaveMetaData(const std::string& path) {
    WriteFileSafely(path, [this](vcl::TStream* stream) { SaveMetaData(stream); });
}

void TQuorvelMicroCube::SaveCube(vcl::TStream* stream) {
    if (!stream) BadArgument("stream");
    TQuorvelCube* cube = ensure_cube();
    // Comes before any output, so an inactive cube raises its error with the stream unchanged.
    cube->check_active_state(true, true);
    save(stream);
}

void TQuorvelMicroCube::save(vcl::TStream* stream) {
    TQuorvelCube* cube = ensure_cube();
    CMetaWriter meta(this);
    engine_guarded([&] {
        // Dereferences the engine cube without a test; the caller must have made sure that the
        // cube is active, as SaveCube does.
        PXOLAP::MicroWriter writer(*cube->cube_ptr().cube(), CubeStorageMode);
        raw_vclostream raw(stream, false);
        vorn::TStopwatchGuard guard(vorn::swe_cube_save, this);
        writer.write(raw, &meta);
        guard.Stop(true);
    });
}

void TQuorvelMicroCube::SaveCube(const std::string& path) {
    WriteFileSafely(path, [this](vcl::TStream* stream) { SaveCube(stream); });
}

void TQuorvelMicroCube::SaveActiveSubset(vcl::TStream* stream) {
    if (!stream) BadArgument("stream");
    TQuorvelCube* cube = ensure_cube();
    cube->check_active_state(true, true);
    // Every node marked here is persistable again afterwards, whatever
    // happens in between.
    struct Marks {
        std::vector<TNodeComponent*> nodes;
        // Runs on a normal return and while an exception unwinds. Each node has its own try block
        // so that one failure neither keeps the others from being restored nor leaves the
        // destructor, which would end the program.
        ~Marks() {
            for (size_t i = nodes.size(); i-- > 0;) {
                try {
                    nodes[i]->set_microcube_persistable(true);
                } catch (...) {
                }
            }
        }
        void mark(TNodeComponent* node) {
            // Listed before the flag changes, so a setter that throws halfway is still undone.
            nodes.push_back(node);
            node->set_microcube_persistable(false);
        }
    } marks;
    const std::vector<TNodeComponent*> slices = cube->get_children();
    for (size_t i = slices.size(); i-- > 0;) {
        TNodeComponent* slice = slices[i];
        // A node that was not persistable before must not be marked, because the restoring would
        // switch it on.
        if (!slice->microcube_persistable()) continue;
        if (!node_active(slice)) {
            // The views of a slice left out need no marks: refresh_reference does not look below a
            // slice that is not persistable.
            marks.mark(slice);
            continue;
        }
        const std::vector<TNodeComponent*> views = slice->get_children();
        for (size_t j = views.size(); j-- > 0;)
            if (views[j]->microcube_persistable() && !node_active(views[j])) marks.mark(views[j]);
    }
    // Has to run while marks is alive, since its destructor puts the flags back.
    SaveCube(stream);
}

void TQuorvelMicroCube::SaveActiveSubset(const std::string& path) {
    WriteFileSafely(path, [this](vcl::TStream* stream) { SaveActiveSubset(stream); });
}

// ---- binding and activation ----

bool TQuorvelMicroCube::matches(TNodeComponent* node) const {
    if (FActiveNodes.empty()) return false;
    // Searches with both delimiters, so View10 is not found in ";View1;;".
    if (FActiveNodes.find(";" + node->Name() + ";") != std::string::npos) return true;
    const std::vector<TNodeComponent*>& children = node->get_children();
    // Completes write_active_nodes, which lists only the deepest nodes: with ";Table;;" the slice
    // above Table is recognised through its child.
    for (size_t i = children.size(); i-- > 0;)
        if (matches(children[i])) return true;
    return false;
}

bool TQuorvelMicroCube::WasNodeActive(TNodeComponent* node) const {
    if (!node) NullArgument();
    // No names were stored, so the answer is the state of the container's cube and is the same for
    // each node.
    if (FActiveNodes == ActivateAll) {
        TQuorvelCube* cube = FCube.get();
        return cube && cube->get_active();
    }
    return matches(node);
}

bool TQuorvelMicroCube::Bind(TQuorvelCube* dest, bool activate) {
    if (!dest) BadArgument("DestCube");
    TQuorvelCube* cube = ensure_cube();
    if (dest == cube) return false;
    // With an empty list there is nothing to activate now. The marks then stay recorded, and a
    // later ActivatePending(true) can still use them.
    const bool wanted = activate && !FActiveNodes.empty();
    dest->check_active_state(false, true);
    FBoundNodes = std::make_unique<std::vector<TNodeComponent*>>();
    std::string pending;
    const bool all = FActiveNodes == ActivateAll;
    TQuorvelNodeBind binder;
    binder.OnBound = [&](TNodeComponent* d, TNodeComponent* s) {
        // Node and mark are added together, so position i in FBoundNodes belongs to character i of
        // the pending text. The mark comes from the source node, because the stored names are
        // those of the source tree.
        FBoundNodes->push_back(d);
        pending += all || matches(s) ? 'A' : 'I';
    };
    binder.Bind(dest, cube, bt_backward_forward);
    FPendingActivation = pending;
    // The failure is raised after the walk but before dest->bind, so the engine cube stays with
    // the container.
    if (const EOLAPMetadata* failure = binder.failure()) throw EOLAPMetadata(*failure);
    dest->bind(cube);
    // Follows dest->bind because the slices need the engine cube to become active.
    if (wanted) ActivatePending(false);
    return binder.bound_count() > 0;
}

bool TQuorvelMicroCube::Bind(TNodeComponent* dest, TNodeComponent* src) {
    if (!dest) BadArgument("DestNode");
    if (!src) BadArgument("SrcNode");
    if (dest == src) return false;
    TQuorvelNodeBind binder;
    // Copies the trees and nothing more: no engine cube is handed over and no activation is
    // recorded.
    binder.Bind(dest, src, bt_backward_forward);
    if (const EOLAPMetadata* failure = binder.failure()) throw EOLAPMetadata(*failure);
    return binder.bound_count() > 0;
}

bool TQuorvelMicroCube::ActivatePending(bool all) {
    if (FPendingActivation.empty()) {
        FBoundNodes.reset();
        return false;
    }
    // Both records are taken out of the members before the first activation, so they are forgotten
    // even if one throws and a second call returns false. The explicit clear is needed because a
    // moved-from string has no guaranteed content.
    std::string marks = std::move(FPendingActivation);
    FPendingActivation.clear();
    if (all) marks.assign(marks.size(), 'A');
    std::unique_ptr<std::vector<TNodeComponent*>> nodes = std::move(FBoundNodes);
    bool any = false;
    // Covers a missing node list and lists of different length. The nodes are plain pointers and
    // must still exist when this runs.
    const size_t n = nodes ? std::min(nodes->size(), marks.size()) : 0;
    for (size_t i = 0; i < n; ++i) {
        if (marks[i] != 'A') continue;
        activate_node((*nodes)[i]);
        // Counts the mark, not the effect: a cube marked 'A' makes the result true although
        // activate_node leaves it alone.
        any = true;
    }
    return any;
}

void TQuorvelMicroCube::activate_node(TNodeComponent* node) {
    if (auto* slice = dynamic_cast<TQuorvelSlice*>(node))
        slice->set_active(true);
    else if (auto* view = dynamic_cast<TQuorvelView*>(node))
        view->set_active(true);
}

} // namespace Quorvelutils
