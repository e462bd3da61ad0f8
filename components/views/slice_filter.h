// The value filter of a slice: for each cube dimension, which of its values
// are filtered out of the slice's aggregation.
//
// Changes are staged per dimension and reach the engine slice in one step,
// Apply (or the outermost EndUpdate after an Apply inside the block), which
// recomputes the aggregation once and sends one notice on the slice's chain:
// 0x7000 when an engine filter changed, else 0x1000. A block closed without
// Apply, Cancel and a change of the cube's state drop what is staged. The
// slice's deactivation drops the changes not yet applied and stages the
// applied filter in their place, so an inactive slice still holds (and
// stores) its filter. While the slice is inactive an Apply keeps the staged
// changes; the slice's activation applies them.
//
// The filter also tells the state of every value (visible, filtered out,
// hidden), lists the values of a set of states, keeps a single-value mode
// per dimension, and stores itself as the slice's "OldFilterData":
//
//   count N (integer value), then N records: the dimension's name (string
//   value), its value count (integer), the byte count (bits + 7) / 8
//   (integer) and the bytes; value k is filtered out when bit k mod 8 of
//   byte k / 8 is set. Integer values are the component stream's tagged
//   integers (2 + int8, 3 + int16, 4 + int32, little-endian), strings tag 6
//   with a length byte or tag 12 with a 4-byte length.
//
// Operations taking a TCubeDim* check it: EOLAPValueError 21 for null,
// EOLAPFieldError 40 for a dimension outside any cube, EOLAPValueError 25
// for a dimension of another cube, EOLAPStateError 94 while the cube is
// inactive. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/bitarray.h"
#include "components/cube/cube_dims.h"
#include "components/foundation/notify_chain.h"
#include "components/foundation/quorvel_enums.h"
#include "components/foundation/weak_ref.h"
#include "platform/variant/variant.h"

namespace vcl {
class TMemoryStream;
class TStream;
} // namespace vcl

namespace Quorvelcube {

class TQuorvelSlice;
class TSliceDim;

enum TFilterOperation : uint8_t { fo_Invert, fo_AdmitAll, fo_FilterAll };

inline constexpr Quorvelenums::TFilterStates ALLFilterStates{
    Quorvelenums::fs_Visible, Quorvelenums::fs_FilteredOut, Quorvelenums::fs_Hidden};

// The staged filter of one cube dimension.
class TDimFilterData {
public:
    // Clean, no bits, mode off; then the mode of the slice dimension of the
    // same name (which may load and adjust the bits).
    TDimFilterData(TCubeDim* dim, TQuorvelSlice* slice);

    TCubeDim* dim() const noexcept { return dim_; }
    bool clean() const noexcept { return clean_; }
    bool single_mode() const noexcept { return single_; }
    // The staged bits; a clean entry first loads the engine's filter (an
    // all-clear array when there is none) and counts as changed from then on.
    vorn::bitarray& bits();
    // The bits without marking the entry changed.
    vorn::bitarray peek_bits() const;

    // In single-value mode filtering a value out raises EOLAPFilterError
    // 263, and admitting one makes it the only admitted value.
    void set_value(int32_t index, bool filtered);
    // EOLAPFilterError 263 in single-value mode.
    void apply_operation(TFilterOperation op);
    // On with other than exactly one admitted value: only value 0 stays
    // admitted (a dimension without values just takes the mode). Off keeps
    // the bits and marks the entry changed.
    void set_single_mode(bool on);

    // The ascending value indices whose state is in states (1 .. 6), cached.
    const std::vector<int32_t>& indices_in_states(uint8_t states);
    // Pushes changed bits to the engine slice; true when the aggregation
    // changed. The entry is clean afterwards.
    bool push_to_engine();

private:
    vorn::bitarray engine_bits() const;

    TCubeDim* dim_;
    TQuorvelSlice* slice_;
    vorn::bitarray bits_;
    bool clean_ = true;
    bool single_ = false;
    std::vector<int32_t> caches_[6];
    bool cached_[6] = {};
};

class TDimsFilterImpl {
public:
    explicit TDimsFilterImpl(TQuorvelSlice* slice);
    ~TDimsFilterImpl();
    TDimsFilterImpl(const TDimsFilterImpl&) = delete;
    TDimsFilterImpl& operator=(const TDimsFilterImpl&) = delete;

    TQuorvelSlice* slice() const noexcept { return slice_; }
    // The entry of a (checked) dimension, made on first use.
    TDimFilterData& dim_data(TCubeDim* dim);
    // The entry, or null.
    TDimFilterData* find_data(const TCubeDim* dim) const;
    // Any entry with staged changes.
    bool has_changes() const;
    bool has_raw_data() const noexcept { return raw_ != nullptr; }

    void begin_update() noexcept { ++update_count_; }
    void end_update();
    int32_t update_count() const noexcept { return update_count_; }
    void request_apply() noexcept { apply_request_ = true; }
    // Applies when requested outside any update block.
    void apply();
    // Drops staged data, raw data and the request.
    void discard() noexcept;
    // For a slice about to lose its engine slice: drops what is staged and
    // stages the engine's filter of every filtered dimension instead.
    void stage_applied() noexcept;

    // A copy of stream from its beginning becomes the raw data (an empty
    // copy drops it). The records are checked (EReadError naming the
    // check); nothing is kept when they are bad.
    void keep_raw_data(vcl::TStream* stream);
    // The raw data unchanged, or the staged and engine filters in record
    // form, in the order of the cube's dimensions. Leaves the entries as
    // they were.
    void write_data(vcl::TStream* stream);
    // Stages the records of the raw data (which it drops): records naming
    // no dimension of the cube, or written for another value count, are
    // skipped; nothing is applied.
    void read_data();

    void on_cube_notify(uint32_t flags);

private:
    void join_cube();

    TQuorvelSlice* slice_;
    int32_t update_count_ = 0;
    bool apply_request_ = false;
    std::vector<std::unique_ptr<TDimFilterData>> data_;
    vcl::TOwned<vcl::TMemoryStream> raw_;
    notify_client_t listener_;
};

class TDimsFilter : public TWRefObject {
    VCL_CLASS(TDimsFilter, TWRefObject)
public:
    using TPredicate = std::function<bool(TCubeDim* dim, const vcl::Variant& value)>;

    // EOLAPValueError 21 for null. Listens to the slice's cube when it has one.
    explicit TDimsFilter(TQuorvelSlice* slice);
    ~TDimsFilter() override;

    TQuorvelSlice* slice() const;
    TDimsFilterImpl* impl() const noexcept { return impl_.get(); }

    // The filter of the slice owning dim (made on demand); 21 for null, 40
    // outside a slice.
    static TDimsFilter* safe_filter(const TSliceDim* dim);
    // dim after the checks above.
    TCubeDim* safe_cubedim(const TCubeDim* dim) const;

    void BeginUpdate();
    // The outermost one applies what an Apply inside the block asked for,
    // or drops everything staged in the block.
    void EndUpdate();
    bool Updating() const;
    void Apply();
    void Cancel();

    // Stage one value (EOLAPValueError 261 for a value the dimension lacks;
    // EOLAPOutOfRange 113 for an index outside it); return the filter.
    TDimsFilter* FilterValue(TCubeDim* dim, const vcl::Variant& value, bool filtered);
    TDimsFilter* FilterValueByNdx(TCubeDim* dim, int32_t index, bool filtered);
    // A whole-dimension operation (other values do nothing).
    TDimsFilter* Filter(TCubeDim* dim, TFilterOperation op);
    // Every value staged with the predicate's answer (true: filtered out);
    // unassigned: fo_AdmitAll. A failure keeps what was staged before it.
    TDimsFilter* Filter(TCubeDim* dim, const TPredicate& predicate);
    // fo_AdmitAll on every dimension of the cube, last first (263 for one
    // in single-value mode, after staging the later ones).
    TDimsFilter* Reset();
    void DisallowMultipleValues(TCubeDim* dim, bool on);

    // The slice is active and its engine slice filters any dimension.
    bool HasFilter() const;
    // 21 for null; false while the slice is inactive.
    bool HasFilter(TCubeDim* dim) const;

    // In the applied state; EOLAPStateError 256 on an inactive slice, 261
    // for a missing value, 113 for an index outside the dimension.
    Quorvelenums::TFilterState ValueState(TCubeDim* dim, const vcl::Variant& value);
    Quorvelenums::TFilterState ValueStateByNdx(TCubeDim* dim, int32_t index);

    // Values whose state is in states (low three bits): none counts 0 and
    // all three count every value without the engine; any other set needs
    // an active slice (256).
    int32_t GetValuesCount(TCubeDim* dim, Quorvelenums::TFilterStates states);
    // The index-th of those values in value order: EOLAPOutOfRange 262 for
    // an index outside them, 113 for a set without states.
    vcl::Variant& GetValue(const TCubeDim* dim, int32_t index, Quorvelenums::TFilterStates states,
                           vcl::Variant& value);
    vcl::Variant GetValue(const TCubeDim* dim, int32_t index, Quorvelenums::TFilterStates states);
    vcl::Variant GetValue(const TCubeDim* dim, int32_t index, Quorvelenums::TFilterState state);
    static vcl::Variant GetValue(const TSliceDim* dim, int32_t index, Quorvelenums::TFilterStates states);
    static vcl::Variant GetValue(const TSliceDim* dim, int32_t index, Quorvelenums::TFilterState state);

    // Calls back for every value in one of states, in value order, until
    // the callback sets stop; with one state that state, else each value's.
    void FetchValues(TCubeDim* dim, const TCubeDim::TFetchValuesProc& callback,
                     Quorvelenums::TFilterStates states);

private:
    int32_t value_index(TDimFilterData& data, uint8_t states, int32_t position);

    std::unique_ptr<TDimsFilterImpl> impl_;
};

} // namespace Quorvelcube
