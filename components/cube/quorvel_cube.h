// The cube component: the root node of the tree cube, slice, view. It owns
// the design (dimensions, base facts, facts and the calculation context),
// names where its data comes from, and while active holds the engine cube
// built from that data (the cube is active exactly while it holds one).
//
// The design changes only while the cube is inactive: removing a dimension
// or base fact closes an active cube first, any other change of an active
// cube's dimensions or base facts raises EOLAPStateError 95. Derived
// dimensions may be added to an open cube. While the cube is inactive every
// dimension and base fact has the number -1; while it is active, its engine
// number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/smart_ptr.h"
#include "components/cube/base_facts.h"
#include "components/cube/cube_dims.h"
#include "components/cube/cube_facts.h"
#include "components/foundation/quorvel_struct.h"
#include "engine/core/facts_registry.h"
#include "engine/core/hypercube.h"
#include "platform/core/event.h"

namespace vcl {
class TDataSet;
class TDataSource;
class TStream;
} // namespace vcl

namespace PXOLAP {
class Slice;
}

namespace Quorvelcube {

class TCalcContext;
class TCubeFeeder;
class string_list_t;
class TCubeFileDataCache;
class TQuorvelCursor;
class TInternalCursor;
class TQuorvelDataCursor;
class CubeActionWorking;

// What the cube needs of the slices under it: the slice component
// implements it.
class TCubeSliceLink {
public:
    virtual ~TCubeSliceLink() = default;
    // The engine slice of an active slice; null while inactive.
    virtual PXOLAP::Slice* slice() const = 0;
    virtual void set_active(bool value) = 0;
};

class TQuorvelCube : public TNodeComponent {
    VCL_CLASS(TQuorvelCube, TNodeComponent)
public:
    // The cube's handle on its engine cube: the hypercube and, once facts
    // are activated, the facts registry built on it. Installing a hypercube
    // always drops the registry.
    class CubePtr {
    public:
        CubePtr() = default;
        explicit CubePtr(PXOLAP::HyperCube* cube) { set_cube(cube); }

        PXOLAP::HyperCube* cube() const noexcept { return hypercube_.get(); }
        PXOLAP::FactsRegistry* registry() const noexcept { return registry_.get(); }
        // Nothing when it is the registry held; else takes a reference to the
        // new one and drops the old one.
        void set_registry(PXOLAP::FactsRegistry* registry);
        // Drops the registry, then takes a reference to the hypercube.
        void set_cube(PXOLAP::HyperCube* cube);

    private:
        vorn::PTDirectSmartPtr<PXOLAP::HyperCube> hypercube_;
        vorn::PTDirectSmartPtr<PXOLAP::FactsRegistry> registry_;
    };

    using TDimMappingEvent =
        vcl::TEvent<void(vcl::TObject* Sender, TCubeDim* dim, const vcl::Variant& key, std::string& val)>;
    using TActionWaitEvent = vcl::TEvent<void(vcl::TObject* Sender, TWaitActionType action_type, bool start)>;
    using TErrorLoadingCubeEvent = vcl::TEvent<void(vcl::TObject* Sender, vcl::Exception& e, bool& _throw)>;
    // Loads the cube file a DataPath names into the cube in place of
    // LoadCube (DataPath).
    using TCubeFileLoader = std::function<void(TQuorvelCube* cube, const std::string& path)>;

    explicit TQuorvelCube(vcl::TComponent* owner);
    ~TQuorvelCube() override;
    // Closes the cube (no events while destroying) before the node goes.
    void BeforeDestruction() override;

    TCubeDims* Dims() const noexcept { return FDims.get(); }
    TCubeBaseFacts* BaseFacts() const noexcept { return FBaseFacts.get(); }
    TCubeFacts* Facts() const noexcept { return FFacts.get(); }
    TCalcContext* CalcContext() const noexcept { return FCalcContext.get(); }
    void set_dims(TCubeDims* dims) { FDims->Assign(dims); }
    void set_datafacts(TCubeBaseFacts* facts) { FBaseFacts->Assign(facts); }
    void set_facts(TCubeFacts* facts) { FFacts->Assign(facts); }
    // A context is copied; null empties the cube's own.
    void set_calc_context(TCalcContext* context);

    vcl::TDataSource* DataSource() const noexcept { return FDataSource; }
    // A source empties DataPath and frees the record feeder; an open cube
    // stays as it is until the next activation.
    void set_datasource(vcl::TDataSource* source);
    const std::string& DataPath() const noexcept { return FDataPath; }
    // Trimmed; a non-empty path clears DataSource and frees the feeder.
    void set_data_path(const std::string& path);
    bool PreGrouping() const noexcept { return FPreGrouping; }
    // Only while inactive (EOLAPStateError 95).
    void set_pregrouping(bool value);
    // 1 a DataPath, else 2 a DataSource, else 0.
    int32_t SourceType() const noexcept;
    // "QuorvelCube VCL 2.0.2.17" and "2.0.2.17".
    static const std::string& GetVersionFullStr();
    static const std::string& GetVersionNumStr();
    // Installs a loader of DataPath files; returns the previous one.
    // Without one, activating a cube with a DataPath runs LoadCube (DataPath).
    static TCubeFileLoader SetCubeFileLoader(TCubeFileLoader loader);

    // The record feeder, made on first request (owned by the cube): over the
    // cube's base fields, or one refusing everything (93) without any.
    TCubeFeeder* get_feeder();
    void cleanup_feeder() noexcept;

    // A new cursor over the cube; the caller owns it.
    TQuorvelDataCursor* GetCursor();
    // Closes the cube, then opens it from an internal cursor (which the
    // caller keeps). EOLAPValueError 21 for null, 27 for another kind.
    void OpenCursor(TQuorvelCursor* cursor);
    // Builds the engine cube from the cursor's records (a counting base fact
    // without column counts records as "$reccount") and installs it; the
    // cursor's own record counts become the engine fact "$reccount" when
    // it has them (counts_records).
    void open_data(TInternalCursor* cursor);
    // Builds the engine cube from the feeder's records, which it consumes.
    void open_feeder();
    // Each base dimension takes the type the cursor found for its source.
    void fix_dimtypes(TQuorvelCursor* cursor);
    // The dataset of DataSource; EOLAPStateError 100 without one.
    vcl::TDataSet* ensure_dataset() const;
    // Takes over the engine cube of another active cube (94), checked
    // against this cube's design, and closes the other. A failure closes
    // this cube and leaves the other as it was.
    void bind(TQuorvelCube* other);

    // start: a new busy indication for sender on top of the wait-action
    // stack; else the top one ends.
    void do_action_wait(vcl::TObject* sender, TWaitActionType action_type, bool start);

    void notification(vcl::TComponent* component, vcl::TOperation operation) override;
    // Runs the loading-data fix-up (made for every loaded cube), then
    // announces that everything changed, and 0x20000 on the change chain.
    void loaded() override;

    // "CalculateContext": the calculation context's text, when it holds
    // any constant or function.
    void DefineProperties(vcl::TFiler* filer) override;
    // A stored cube replaces the whole design.
    void InitBeforeReading() override;
    // A TLoadingCubeData: the old facts' settings until the fix-up.
    TLoadingData* CreateLoadingData() override;

    bool get_active() const noexcept { return FCube.cube() != nullptr; }
    // Opens or closes the cube; nothing while the cube or its owner loads.
    void set_active(bool value);
    // Whether the cube is in the wanted state; with raise, EOLAPStateError 94
    // (wanted active) or 95 (wanted inactive) when it is not.
    bool check_active_state(bool wanted, bool raise) const;
    // The engine cube's record count, 0 when inactive.
    int32_t get_datapoint_count() const;
    CubePtr& cube_ptr() noexcept { return FCube; }
    const CubePtr& cube_ptr() const noexcept { return FCube; }

    // Opens the cube from its source; it stays inactive after a failure.
    void activate();
    // Closes an active cube (BeforeClose, numbers -1, AfterClose).
    void deactivate();
    // Installs an engine cube (the cube must be inactive, 95) and takes it
    // from `cube`. With check the design is checked against it (96, 121,
    // 120, 38); without, derived dimensions are added to it. Base facts get
    // their numbers (97). After a failure the cube is inactive again.
    void set_datacube(CubePtr& cube, bool check);
    // Checks the base dimensions against an engine record type: 96 for a
    // missing one, 121 for another type (with fix, the engine's type is
    // taken instead).
    void check_base_dims(const osk::STypeRep& type, bool fix);
    // Numbers base dimensions (all dimensions with `all`) by their engine
    // names; derived ones get -1 unless `all`.
    void update_dim_numbers(bool all);
    // Adds the unnumbered derived dimensions to the engine cube, in
    // collection order; a stored column of the dimension's name whose type
    // is the splitter's is adopted instead. Then numbers all dimensions.
    void update_virtual_dims();
    // EOLAPFieldError 120 for a derived dimension that the engine cube does
    // not derive from its source (a stored column of its name and the
    // splitter's type is accepted).
    void check_virtual_dims();
    // Numbers base facts by their source names ("$reccount" for a counting
    // base fact without a column); EOLAPFieldError 97 when missing.
    void update_fact_numbers();

    // Loads a cube file (local path or URL) onto the cube: closes the cube,
    // frees the previous source cache, sets DataPath to the path and starts a
    // source cache over it (normalised) whose loaded callback, DataLoaded,
    // reads the file on the main thread. Flags: 1 return at once (the load
    // ends in the background), 2 report a failed background load to the
    // application. Without flag 1 the call returns when the load has ended
    // and raises its failure (EOLAPLoadingFailed, EOLAPLoadingException,
    // EOLAPLoadingTerminated) unless OnErrorLoadingCube dropped it.
    // EOLAPValueError 181 for an empty path, before anything changes.
    void LoadCube(const std::string& path, unsigned flags = 0);
    // load_cube with the stream (read from its start; the caller keeps it).
    void LoadCube(vcl::TStream* stream);
    // Reads the stored design and the engine cube of a cube file (the
    // stream of a source cache, or a TStream) through a short-lived
    // micro-cube container and binds them onto this cube (its slices and
    // views get the stored settings and, when the file recorded them as
    // active, are activated). Events in order: BeforeOpen, AfterBind,
    // AfterOpen, OnCubeLoaded. DataPath is as before, also on failure. A
    // failure after the engine cube was installed leaves the cube active
    // with everything announced as changed. A class-library exception goes
    // to OnErrorLoadingCube, which may drop it.
    void load_cube(vcl::TObject* source);
    // The loaded callback of the cube's source cache.
    void DataLoaded(vcl::TObject* sender);
    // Waits for the load of the source cache, if any, and raises its failure.
    void Wait4LoadingCube();
    // Asks a running load to stop; returns at once.
    void StopLoadingCube();
    // A load by path is running.
    bool LoadingCube() const;
    // Writes the cube file to a temporary file beside path and renames it
    // over path once complete; a failure leaves a previous file as it was.
    void SaveCube(const std::string& path);
    // Writes the cube file at the stream's position. EOLAPStateError 94 for
    // an inactive cube.
    void SaveCube(vcl::TStream* stream);

    // Opens the cube from a ';'-separated text file (cube_text.h). Mode 1:
    // the first line names the columns (source names of the base fields,
    // in any order; names of derived dimensions are read and dropped, the
    // cube derives them again; "$reccount", when no base fact reads it,
    // gives the record counts); any other mode: no header, the columns are
    // the base fields in order. A failure of reading the file leaves the
    // cube as it was; a failure of opening it closes the cube. Raises
    // EFOpenError naming a file that cannot be opened, EOLAPComponentError
    // 109 for a header that does not name exactly the base fields,
    // EOLAPRuntimeError 117 for a bad record line (counted from the first
    // line after the header), and the errors of OpenCursor.
    void ImportData(const std::string& path, unsigned mode);
    // Writes the records of the active cube to a ';'-separated text file,
    // one line per record (every engine dimension, then every engine fact).
    // The low 16 bits of flags: 0 no header, 1 a header line naming those
    // columns in the same order; bit 16 set names them by field name, clear
    // by source name (derived dimensions by their field name either way).
    // EOLAPStateError 94 for an inactive cube and EOLAPValueError 22 for
    // another export type, before the file is touched. The file is written
    // in full or not at all (a previous file stays as it was on failure).
    void ExportData(const std::string& path, unsigned flags);
    // The writing step of ExportData; name_flags carries bit 16.
    void export_csv(const std::string& path, bool header, unsigned name_flags);
    // The names of the engine cube's columns in record order, as the
    // export's header line gives them. EOLAPStateError 94 for an inactive
    // cube, EOLAPComponentError 109 when two columns would have one name.
    string_list_t ExportColumnNames(bool use_source_names) const;

    // Calls a handler with the cube unless the cube is destroyed, loaded,
    // read or designed.
    void call_notify_event(const vcl::TNotifyEvent& handler);

    vcl::TClass get_child_class() const override;
    vcl::TClass get_parent_class() const override;
    // EOLAPValueError 205: a cube is always stored with its container.
    void set_microcube_persistable(bool value) override;

    void on_dims_change(vcl::TObject* sender, uint32_t flags, bool before);
    void on_basefacts_change(vcl::TObject* sender, uint32_t flags, bool before);
    void on_facts_change(vcl::TObject* sender, uint32_t flags, bool before);
    // EOLAPStateError 103 before a constant or function of an active fact
    // set goes or is renamed.
    void on_context_change(vcl::TObject* sender, uint32_t flags, bool before);
    // Removals close the cube, any other change needs an inactive cube.
    void on_basefields_changing(vcl::TObject* sender, uint32_t flags);

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelCube>& b);

    vcl::TNotifyEvent BeforeOpen;
    vcl::TNotifyEvent AfterOpen;
    vcl::TNotifyEvent BeforeClose;
    vcl::TNotifyEvent AfterClose;
    vcl::TNotifyEvent AfterBind;
    vcl::TNotifyEvent OnCubeLoaded;
    TActionWaitEvent OnActionWait;
    TErrorLoadingCubeEvent OnErrorLoadingCube;
    TDimMappingEvent OnDimMapping;

private:
    void load_data_path();

    CubePtr FCube;
    vcl::TDataSource* FDataSource = nullptr;
    vcl::TOwned<TCalcContext> FCalcContext;
    vcl::TOwned<TCubeDims> FDims;
    vcl::TOwned<TCubeBaseFacts> FBaseFacts;
    vcl::TOwned<TCubeFacts> FFacts;
    std::unique_ptr<CubeActionWorking> FWaitActions;
    std::string FDataPath;
    bool FPreGrouping = true;
    std::unique_ptr<TCubeFeeder> FFeeder;
    // Destroyed before everything else (its loaded callback uses the cube).
    std::unique_ptr<TCubeFileDataCache, vcl::TObjectDeleter> FSourceCache;
};

// Creates dimensions and base facts from the fields of the cube's dataset
// (numeric fields become base facts, the others dimensions). Flags: 1 ask
// before replacing, 2 never replace, 4 no dimensions, 8 no facts, 0x10
// also the date-part dimensions of date fields ("YEAR_<field>", ...).
// True when Dims or BaseFacts changed. EOLAPValueError 21 for null,
// EOLAPStateError 100 without a dataset, 101 for a dataset without fields.
bool CreateFieldsFromDS(TQuorvelCube* cube, uint8_t flags);
// One summing fact per base fact (asking before replacing with flag 1).
// True when Facts changed.
bool CreateFactsFromBaseFacts(TQuorvelCube* cube, uint8_t flags);

// The name a field has in the engine cube: a base field's source name,
// any other field's own name.
std::string EngineFieldName(const TCubeField* field);

} // namespace Quorvelcube
