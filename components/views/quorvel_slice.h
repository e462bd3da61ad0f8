// Slices: the node between a cube and its views. A slice names the cube
// dimensions it uses (TSliceDims, in axis order) and lays them out on four
// axes: vertical and horizontal (the geometric axes of the aggregation
// table), outside (dimensions that only filter) and invisible (listed, but
// taking no part). While active it owns one engine slice over the cube's
// engine facts, keeps it in step with moves of its dimensions and with its
// root axis, and carries the dimension filter (TDimsFilter, slice_filter.h).
//
// Notices on the slice's chain (held and or-ed inside an update bracket):
// 0x10000 activation completed, 0x0FFFFFFF deactivation, attachment to a
// cube, loss of it and end of loading, 0x6000 root axis, root dimension or
// pin changed, 0x100 a re-layout changed something, 0x20000 loading
// finished, 0x1000 / 0x7000 filters applied (0x7000: the engine changed),
// plus the flags of dimension changes and of some cube notices. Before a
// re-layout (8) and before filters are applied (0x7000) the slice calls its
// views directly with those flags or 0x20000000.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/smart_ptr.h"
#include "components/cube/cube_fields.h"
#include "components/cube/quorvel_cube.h"
#include "components/foundation/notify_chain.h"
#include "components/foundation/quorvel_struct.h"
#include "engine/query/slice.h"
#include "platform/core/event.h"

namespace vcl {
class TMemoryStream;
class TStream;
} // namespace vcl

namespace Quorvelcube {

class TQuorvelSlice;
class TSliceDims;
class TDimsFilter;
class TDimsFilterImpl;
class TCubeDim;

// Where a dimension may go (filled by TQuorvelSlice::CanMoveDim).
struct move_pos_t {
    Quorvelenums::TDimAxis axis = Quorvelenums::da_outside;
    // The position asked for; the axis width when -1 was asked.
    int32_t position = 0;
    // The insertion point lies after position.
    bool after = false;
    bool allowed = false;
};

// "vertical", "horizontal", "outside", "invisible"; "<INVALID>" otherwise.
std::string GetAxisName(int32_t axis);

// An entry of a slice's dimension collection: the cube dimension of the same
// name, placed on one of the four axes.
class TSliceDim : public TDimField {
    VCL_CLASS(TSliceDim, TDimField)
public:
    // Joins the collection at the end of da_outside (while its owner loads,
    // only the axis is set: stored entries come back in stored order).
    explicit TSliceDim(vcl::TCollection* collection);
    ~TSliceDim() override;

    // The old "DimAxis" (read into Axis) and "GroupNo" (skipped).
    void DefineProperties(vcl::TFiler* filer) override;
    // "<name> - <axis name> [<position>]".
    std::string DisplayName() const override;
    // While the collection is silenced or its owner loads: a plain move.
    // Otherwise nothing: at run time entries move only through MoveTo,
    // Position and Axis.
    void SetIndex(int index) override;
    // The field's own copy, then axis and position (MoveTo within one
    // collection, a plain placement into another), then Options.
    void assign(vcl::TPersistent* source) override;
    // The engine number of the bound cube dimension, -1 while unbound.
    int32_t no() const override;
    // Type of the cube dimension get_parent_item finds; ftUnknown without one.
    vcl::TFieldType get_db_field_type() const override;
    // The bound cube dimension; unbound, the cube dimension of the same name
    // in the owning slice's cube; else null.
    TCubeField* get_parent_item() const override;

    Quorvelenums::TDimAxis Axis() const noexcept { return FAxis; }
    // Nothing when equal; while the collection is silenced or its owner
    // loads only the field is set; otherwise MoveTo(axis, -1).
    void set_axis(Quorvelenums::TDimAxis axis);
    // The index less the start of the axis; -1 outside a collection.
    int32_t get_position() const;
    void set_position(int32_t position) { MoveTo(FAxis, position); }
    // Moves the entry to position (negative: from the end) of axis; false
    // when nothing moved. EOLAPOutOfRange 257 for a position outside the
    // axis (its width, plus one when the entry joins it); the root
    // dimension only goes to position 0 of a geometric axis (26, 257). The
    // collection announces 8, or 0x408 across da_invisible, before and
    // after. A moved root dimension takes the slice's RootAxis along.
    bool MoveTo(Quorvelenums::TDimAxis axis, int32_t position);
    // Asks the owning slice (EOLAPFieldError 40 outside one).
    bool CanMoveTo(Quorvelenums::TDimAxis axis, int32_t position, bool after, move_pos_t& pos);
    // EOLAPValueError 21 for a null target.
    bool CanMoveTo(TSliceDim* target, bool after, move_pos_t& pos);

    Quorvelenums::TDimOptions Options() const noexcept { return FOptions; }
    void set_options(Quorvelenums::TDimOptions options) noexcept { FOptions = options; }
    bool store_options() const noexcept { return !FOptions.Empty(); }

    bool DisallowMultipleValues() const noexcept { return FDisallowMultipleValues; }
    // The owning slice must be inactive (EOLAPStateError 259; 40 outside a
    // slice). With an active cube the filter switches the single-value mode
    // of the cube dimension first.
    void set_disallow_multiple_values(bool value);
    // A plain store (the filter records the mode it pushed).
    void store_disallow_multiple_values(bool value) noexcept { FDisallowMultipleValues = value; }

    // The owning slice's filter filters the cube dimension.
    bool HasFilter() const;
    // The values in state fs_Visible; both need an active slice (256).
    int32_t get_visible_count() const;
    vcl::Variant get_visible_values(int32_t index) const;

    // The owning slice, or null.
    TQuorvelSlice* slice() const;
    TSliceDims* dims() const;

    static void DeclareProperties(vcl::TPropertyBuilder<TSliceDim>& b);

private:
    // The entry at index without announcements.
    void place(int index);

    Quorvelenums::TDimAxis FAxis = Quorvelenums::da_invisible;
    Quorvelenums::TDimOptions FOptions;
    bool FDisallowMultipleValues = false;
};

// The dimension collection of a slice: entries in axis order (all
// da_vertical first, then da_horizontal, da_outside, da_invisible), names
// "DIM%.03d" for unnamed ones, and the root dimension.
class TSliceDims : public TOLAPCubeFieldsBase<TSliceDim, TQuorvelSlice> {
    VCL_CLASS(TSliceDims, TOLAPCubeFields)
public:
    using Base = TOLAPCubeFieldsBase<TSliceDim, TQuorvelSlice>;

    // The slice may be null (a collection of no slice: callback none).
    explicit TSliceDims(TQuorvelSlice* slice);
    ~TSliceDims() override;

    // Index of the first entry of axis (the count of entries on lower axes);
    // axis 4 (past da_invisible) gives the item count.
    int32_t GetAxisStart(int32_t axis) const;
    int32_t GetAxisWidth(int32_t axis) const { return GetAxisStart(axis + 1) - GetAxisStart(axis); }
    int32_t GetActiveDimsCount() const;
    // Position counts from the end when negative; EOLAPOutOfRange 257
    // outside -width .. width - 1.
    TSliceDim* GetDim(Quorvelenums::TDimAxis axis, int32_t position) const;
    // A new entry moved to position of axis; when the move fails the entry
    // is destroyed and the error goes on.
    TSliceDim* Add(const std::string& name, Quorvelenums::TDimAxis axis, int32_t position);
    // The same for a cube dimension, taking its caption too.
    TSliceDim* Add(TCubeDim* dim, Quorvelenums::TDimAxis axis, int32_t position);

    void reset_axis_sizes() const noexcept;
    void do_clear() override;
    void on_changing(uint32_t flags) override;
    void on_changed(uint32_t flags) override;
    bool is_slice_active() const;

    // The entry that stays at position 0 of the slice's root axis; null
    // when none (or once it was destroyed).
    TSliceDim* root_dim() const { return FRootDim.get(); }
    void set_root_dim(TSliceDim* dim) { FRootDim = dim; }

protected:
    void Notify(vcl::TCollectionItem* item, vcl::TCollectionNotification action) override;

private:
    TWeakReference<TSliceDim> FRootDim;
    // Start of axes -1 .. 4; -1 = not computed (entry -1 is always 0).
    mutable int32_t FAxisStart[6] = {0, -1, -1, -1, -1, -1};
};

// What a slice needs of the views under it (TQuorvelView implements it).
class TSliceViewLink {
public:
    virtual ~TSliceViewLink() = default;
    // A change notice; the slice calls it with flags | 0x20000000 before a
    // change.
    virtual void on_change(vcl::TObject* sender, uint32_t flags) = 0;
    // Sets used[n] for the engine fact n of every visible fact of an active
    // view (used has one entry per fact slot of the registry).
    virtual void mark_used_facts(std::vector<bool>& used) = 0;
};

class TQuorvelSlice : public TNodeComponent, public TCubeSliceLink {
    VCL_CLASS(TQuorvelSlice, TNodeComponent)
public:
    using TActionWaitEvent = TQuorvelCube::TActionWaitEvent;

    // The holder of the engine slice of an active slice: one counted
    // reference, and a weak-reference proxy of its own through which data
    // points see the engine slice vanish.
    class SlicePtr : public TWRefObject {
        VCL_CLASS(SlicePtr, TWRefObject)
    public:
        explicit SlicePtr(PXOLAP::Slice* slice) : slice(slice) {}
        PXOLAP::SliceP slice;
    };

    explicit TQuorvelSlice(vcl::TComponent* owner);
    TQuorvelSlice(vcl::TComponent* owner, TQuorvelCube* cube);
    ~TQuorvelSlice() override;
    // Deactivates, leaves the cube, drops the filter; then the node goes.
    void BeforeDestruction() override;

    // Old "DimGroups" and "MainAxisDim" (skipped), "MainAxis" (0 or 1, else
    // EOLAPValueError 26: RootAxis becomes the other axis) and the binary
    // "OldFilterData" (written while the filter holds anything: an engine
    // filter, staged changes or unparsed stored data).
    void DefineProperties(vcl::TFiler* filer) override;
    // Drops the filter and clears Dims.
    void InitBeforeReading() override;
    TLoadingData* CreateLoadingData() override;
    // Fix-ups (the stored filter bytes go to the filter), then do_on_loaded.
    void loaded() override;
    void ParentNodeChanged() override;
    // Nothing for the current cube. Otherwise deactivates, drops the filter
    // and its pending changes, moves to the new cube (EInvalidOperation
    // for anything but a cube) and announces 0x0FFFFFFF.
    void set_parent_node(TNodeComponent* node) override;
    vcl::TClass get_child_class() const override;
    vcl::TClass get_parent_class() const override;

    TQuorvelCube* get_cube() const;
    void set_cube(TQuorvelCube* cube) { set_parent_node(cube); }
    TSliceDims* Dims() const noexcept { return FDims.get(); }
    // Assigns the entries of dims.
    void set_dims(TSliceDims* dims);

    bool get_active() const noexcept { return FSlice != nullptr; }
    // Nothing when unchanged or while the slice or its owner loads.
    void set_active(bool value) override;
    // Raises as the Parts say and leaves the slice inactive on failure: 251
    // without a cube, 254 without dimensions, 253 for a dimension the cube
    // lacks, 255 with none on a geometric axis; the cube's and the engine's
    // errors (as component exceptions) with the dimensions unbound. A
    // failed activation announces 0x0FFFFFFF, never 0x10000.
    void activate();
    void deactivate();
    // The engine slice holder; inactive: EOLAPStateError 256 with check,
    // else null.
    SlicePtr* slice(bool check) const;
    // The engine slice of an active slice, else null.
    PXOLAP::Slice* slice() const override { return FSlice ? FSlice->slice.get() : nullptr; }
    bool check_active_state(bool wanted, bool raise) const;
    // EOLAPStateError 251 without a cube.
    TQuorvelCube* EnsureCube() const;
    // The checks before activation (254, 253, 255); the number of
    // dimensions on the geometric axes.
    int32_t CheckFields() const;
    // Lays the engine slice out anew after dimensions moved; true when it
    // changed (an inactive slice reports true; one left without geometric
    // dimensions is deactivated and reports false). Announces 0x100 on true.
    bool update_permutation();
    // Single-value modes of flagged dimensions, then Apply.
    void activate_filters();

    Quorvelenums::TDimAxis RootAxis() const noexcept { return FRootAxis; }
    // 26 for a non-geometric axis, 260 against the pin or the root
    // dimension's axis; announces 0x6000.
    void set_root_axis(Quorvelenums::TDimAxis axis);
    // The field alone: a root dimension that moves takes RootAxis along.
    void set_root_axis_field(Quorvelenums::TDimAxis axis) noexcept;
    std::string get_root_dim() const;
    // The trimmed name's entry becomes the root dimension at position 0 of
    // its axis, which becomes RootAxis ("" clears it). 38 for a name Dims
    // lacks; any failure keeps the former root dimension. Announces 0x6000.
    void set_root_dim(const std::string& name);
    bool store_root_dim() const { return FDims->root_dim() != nullptr; }
    bool PinRootAxis() const noexcept { return FPinRootAxis; }
    void set_pin_root_axis(bool value);

    // Whether dim may go to position (-1: the end) of axis; pos says where.
    bool CanMoveDim(TSliceDim* dim, Quorvelenums::TDimAxis axis, int32_t position, bool after,
                    move_pos_t& pos);

    // The slice's filter, made on first use (the slice need not be active).
    TDimsFilter* GetDimensionsFilter();
    bool has_filter_object() const noexcept { return FFilter != nullptr; }
    static TDimsFilterImpl* filter_impl(TQuorvelSlice* slice);

    // Calls every child view, last first, with flags | 0x20000000.
    virtual void changing_notify(uint32_t flags);

    void on_change(vcl::TObject* sender, uint32_t flags);
    void on_destroy(vcl::TObject* sender);
    void on_dims_change(vcl::TObject* sender, uint32_t flags, bool changing);
    void do_on_loaded();

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelSlice>& b);

    vcl::TNotifyEvent OnRotated;
    vcl::TNotifyEvent OnFiltered;
    TActionWaitEvent OnActionWait;

    // The handler a busy indicator of this slice runs.
    TWaitActionEvent wait_handler() const;

private:
    // Engine numbers of the bound dimensions on the axes (-1 unbound).
    std::vector<int32_t> axis_numbers(Quorvelenums::TDimAxis last) const;
    uint8_t root_flag() const noexcept;
    void drop_filter() noexcept;

    std::unique_ptr<SlicePtr> FSlice;
    Quorvelenums::TDimAxis FRootAxis = Quorvelenums::da_horizontal;
    bool FPinRootAxis = false;
    vcl::TOwned<TSliceDims> FDims;
    notify_client_t FListener;
    vcl::TOwned<TDimsFilter> FFilter;
};

// The post-load fix-up of a slice: a copy of the stored "OldFilterData",
// handed to the filter as raw data that it parses once the cube is active.
class TLoadingSliceData : public TLoadingData {
public:
    explicit TLoadingSliceData(TQuorvelSlice* slice);
    ~TLoadingSliceData() override;
    // Keeps a full copy of stream.
    void SetOldFilterData(vcl::TStream* stream);
    void FixComponent() override;

private:
    TQuorvelSlice* slice_;
    vcl::TOwned<vcl::TMemoryStream> data_;
};

// Fills the slice with the cube's dimensions at the end of axis; asks first
// (question 2401, flags as QueryReplaceFields) whether to replace the
// entries. True when the dimensions changed. EOLAPValueError 21 for null,
// EOLAPStateError 251 without a cube.
bool CreateDimsFromCube(TQuorvelSlice* slice, uint8_t flags, Quorvelenums::TDimAxis axis);

// Switches the engine facts of an active slice on exactly when a visible
// fact of an active child view shows them or a formula of the cube uses
// them; nothing for null or an inactive slice.
void UpdateSliceFactUsage(TQuorvelSlice* slice);

// False while the node or any node above it is being loaded.
bool node_is_loaded(const TNodeComponent* node);

} // namespace Quorvelcube
