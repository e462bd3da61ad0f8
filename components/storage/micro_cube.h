// The micro-cube container: writes a cube component with its whole stored
// tree (slices, views and what they need) as a cube file and reads one back
// into components it owns.
//
// A cube file is the engine's file (docs/formats/cube-file.md) with the
// metadata block of meta_block.h inside. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/cube/quorvel_cube.h"
#include "components/foundation/quorvel_struct.h"
#include "engine/storage/micro_storage.h"
#include "platform/streams/stream.h"

namespace Quorvelcube {
class TQuorvelStyleHolder;
class TQuorvelStylesheet;
class TQuorvelView;
} // namespace Quorvelcube

namespace Quorvelutils {

class TQuorvelMicroCube : public Quorvelcube::TQuorvelComponent {
    VCL_CLASS(TQuorvelMicroCube, Quorvelcube::TQuorvelComponent)
public:
    // The "ActiveNodes" value read from a stream without one: every node
    // counts as active.
    static constexpr const char* ActivateAll = "ACTIVATE_ALL";

    explicit TQuorvelMicroCube(vcl::TComponent* owner);
    // Stands for cube (not owned).
    TQuorvelMicroCube(vcl::TComponent* owner, Quorvelcube::TQuorvelCube* cube);
    // Frees every component read from a stream.
    ~TQuorvelMicroCube() override;

    // Reads the cube file at a local path or URL, resolved or downloaded by
    // a source cache while the caller waits. EOLAPValueError 181 for an
    // empty path; the loading errors of the cache (EOLAPLoadingFailed ...);
    // then as LoadCube (stream).
    void LoadCube(const std::string& path);
    // Reads a cube file from the stream, always from its offset 0: frees
    // what the container held, rebuilds the stored tree, then gives the
    // stored cube the engine cube read from the file. EOLAPCubeStorage 194
    // when the file holds no cube; the errors of the file reader (engine
    // errors translated), of the metadata block and stream, and of the
    // cube's check of its base dimensions. The design, and the record limit
    // (SetRecordLimit), are checked before any column of the file is
    // inflated. The components read before a failure stay with the
    // container. The stream stays open.
    void LoadCube(vcl::TStream* stream);
    // Writes the cube file as vcl::TSafeFile writes (a new file beside
    // path, synced, renamed over path only when everything was written); on
    // any failure a previous file at path is left as it was.
    void SaveCube(const std::string& path);
    // Writes the active cube as a cube file at the stream's position.
    // EOLAPValueError 27 for null, EOLAPCubeStorage 195 without a cube,
    // EOLAPStateError 94 for an inactive cube; engine errors translated.
    void SaveCube(vcl::TStream* stream);
    // Like SaveCube, leaving out the inactive slices and views; every node
    // it marks is persistable again afterwards, also after a failure.
    void SaveActiveSubset(const std::string& path);
    void SaveActiveSubset(vcl::TStream* stream);

    // The metadata stream alone (no cube data), by path or URL as LoadCube.
    void LoadMetaData(const std::string& path);
    // Drops the current cube and its components, then reads the stored tree
    // into the container (unknown properties are an error).
    void LoadMetaData(vcl::TStream* stream);
    void SaveMetaData(const std::string& path);
    void SaveMetaData(vcl::TStream* stream);
    // EOLAPValueError 27 for null; 195 without a cube.
    void save_metadata(vcl::TStream* stream, bool with_cube_data);

    // Copies the stored tree onto dest's tree (children matched by
    // position), records which bound nodes to activate, hands the engine
    // cube over to dest and, with activate, activates the recorded nodes.
    // True when at least one node was bound; false, changing nothing, when
    // dest is the container's own cube. EOLAPValueError 27 for null, 195
    // without a cube, EOLAPStateError 95 for an active dest, 94 (from
    // dest's bind) while the container's cube is inactive; a pair that
    // failed to copy raises EOLAPMetadata 201.
    bool Bind(Quorvelcube::TQuorvelCube* dest, bool activate);
    // Copies the tree under src onto the tree under dest. EOLAPValueError 27
    // for a null node; false for the same node.
    static bool Bind(Quorvelcube::TNodeComponent* dest, Quorvelcube::TNodeComponent* src);
    // Activates the nodes the last Bind recorded (every one with all), then
    // forgets them. True when at least one was activated.
    bool ActivatePending(bool all);
    // Whether the stored tree recorded the node, or one of its descendants,
    // as active. EOLAPValueError 21 for null.
    bool WasNodeActive(Quorvelcube::TNodeComponent* node) const;
    // A slice or view is set active; other nodes are left alone.
    static void activate_node(Quorvelcube::TNodeComponent* node);

    Quorvelcube::TQuorvelCube* cube() const noexcept { return FCube.get(); }
    // When cube differs from the current one: takes it and frees what was
    // read earlier.
    void set_cube(Quorvelcube::TQuorvelCube* cube);
    // EOLAPCubeStorage 195 without a cube.
    Quorvelcube::TQuorvelCube* ensure_cube() const;
    // The stored cube that a metadata stream names (nothing else changes).
    void set_cube_reference(Quorvelcube::TQuorvelCube* cube);
    void clear_children();
    // Empties the collected lists and marks them for rebuilding.
    void clear_reference();
    // Collects, from the persistable views of the persistable slices, the
    // stylesheets they use (with their bases, less the built-in one and
    // sub-components) and the style holders those need. The lists are
    // rebuilt before every write and when a collected holder goes.
    void refresh_reference();
    void add(Quorvelcube::TQuorvelStylesheet* stylesheet);
    void add(Quorvelcube::TQuorvelStyleHolder* holder);
    void add_view(Quorvelcube::TQuorvelView* view);

    // Cube files of more than max records (0: any number) are refused by
    // LoadCube: EOLAPCubeStorage 161 "The cube file holds <n> records, more
    // than the limit of <max>" and, when setting is not empty, " (<setting>)".
    void SetRecordLimit(uint32_t max, const std::string& setting);
    // Bounds on reading (the metadata block's size, inflated bytes).
    PXOLAP::MicroStorageLimits ReadLimits;
    // What LoadCube checks once the file's headers are read, before its
    // columns: EOLAPCubeStorage 194 without a cube from the metadata, 161
    // beyond the record limit, the cube's check of its base dimensions.
    void check_loaded_design(const PXOLAP::MicroStorageInfo& info);

    // The components read from the last stream (null before any).
    int loaded_count() const noexcept {
        return FLoadedComponents ? static_cast<int>(FLoadedComponents->size()) : 0;
    }
    // The class library's list-index error beyond them.
    vcl::TComponent* get_child(int index) const;
    // Stored children of the container's meta type: style holders, then
    // stylesheets, then the cube (rebuilt first when marked dirty).
    const std::vector<vcl::TComponent*>& style_holders();
    const std::vector<vcl::TComponent*>& stylesheets();
    const std::string& active_nodes() const noexcept { return FActiveNodes; }
    const std::string& pending_activation() const noexcept { return FPendingActivation; }

    void DefineProperties(vcl::TFiler* filer) override;
    void notification(vcl::TComponent* component, vcl::TOperation operation) override;
    void loaded() override;
    void InitBeforeReading() override;

private:
    void init();
    void removing(vcl::TComponent* component);
    void free_loaded();
    void read_active_nodes(vcl::TReader* reader);
    void write_active_nodes(vcl::TWriter* writer);
    bool matches(Quorvelcube::TNodeComponent* node) const;
    void save(vcl::TStream* stream);

    Quorvelcube::WRefPassive::TReference<Quorvelcube::TQuorvelCube> FCube;
    std::vector<vcl::TComponent*> FStyleHolders;
    std::vector<vcl::TComponent*> FStylesheets;
    std::vector<vcl::TComponent*> FViews;
    std::vector<Quorvelcube::TQuorvelStylesheet*> FVisitedStylesheets;
    // While a stream is read: a snapshot of what the container owned
    // before (not owning); afterwards the components the reading made.
    std::unique_ptr<std::vector<vcl::TComponent*>> FLoadedComponents;
    bool FLoadedOwned = false;
    std::string FActiveNodes;
    std::string FPendingActivation;
    std::unique_ptr<std::vector<Quorvelcube::TNodeComponent*>> FBoundNodes;
    bool FReferencesDirty = true;
    uint32_t FMaxRecords = 0;
    std::string FMaxRecordsSetting;
};

} // namespace Quorvelutils
