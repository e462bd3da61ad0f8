/*
 * Stages, applies, queries and streams the filters a slice puts on the values of its cube's
 * dimensions. TDimsFilter checks arguments and hands changes to TDimsFilterImpl, which keeps one
 * TDimFilterData per touched dimension; there a set bit means the value is filtered out. Changes
 * collect in these entries until Apply is called, no update is open and the slice is active; they
 * then go to the engine slice and the entries are dropped. An outermost EndUpdate without Apply
 * throws them away. Value states and HasFilter read the engine, so staged changes don't show
 * there. Loaded filter data is kept as raw bytes until the cube is active, then staged.
 */
#include "components/views/slice_filter.h"

#include <exception>
#include <string>

#include "common/format.h"
#include "common/stopwatch.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/views/quorvel_slice.h"
#include "engine/query/permutation.h"
#include "engine/query/slice.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/format.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

using ChainBracket = TStartStop<TUpdating<notify_chain_t>>;

// The permutation whose filters are the slice's applied filters.
PXOLAP::Permutation* main_permutation(const TQuorvelSlice* slice) {
    PXOLAP::Slice* engine = slice->slice();
    if (!engine) ActiveStateError(true, ERR_S_INACTIVE, ERR_S_ACTIVE);
    return engine->root_axis != PXOLAP::Slice::horizontal ? engine->v_first.get() : engine->h_first.get();
}

// Must be called from inside a catch block: the bare throw needs a current exception and ends the
// program without one. Exceptions not derived from std::exception pass through untranslated.
[[noreturn]] void rethrow_translated() {
    try {
        throw;
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

// One record of "OldFilterData".
struct FilterRecord {
    std::string name;
    // Number of values of the dimension, one bit each; not the number of set bits.
    int32_t bits = 0;
    // Value k is bit k % 8 of byte k / 8.
    std::string bytes;
};

[[noreturn]] void bad_filter_data(const std::string& what) {
    throw vcl::EReadError("Invalid filter data: " + what);
}

// The records of stream (read from its beginning), every count checked
// against the bytes there are before it is used.
std::vector<FilterRecord> parse_records(vcl::TStream* stream) {
    stream->SetPosition(0);
    const int64_t size = stream->Size();
    vcl::TReader reader(stream, vcl::FilerBufferSize);
    const int32_t count = reader.ReadInteger();
    if (count < 0) bad_filter_data(vorn::format_to_string("record count %d", count));
    std::vector<FilterRecord> records;
    for (int32_t i = 0; i < count; ++i) {
        FilterRecord r;
        r.name = reader.ReadString();
        r.bits = reader.ReadInteger();
        if (r.bits < 0)
            bad_filter_data(vorn::format_to_string("value count %d of '%s'", r.bits, r.name.c_str()));
        const int32_t byte_count = reader.ReadInteger();
        // Widened to 64 bits before adding 7, as a count near the int32_t limit would overflow. 10
        // values give (10 + 7) / 8 = 2 bytes, 0 values give 0.
        const int32_t expected = int32_t((int64_t(r.bits) + 7) / 8);
        if (byte_count != expected)
            bad_filter_data(vorn::format_to_string("byte count %d for %d values of '%s'", byte_count, r.bits,
                                                   r.name.c_str()));
        // Comes before the resize, so a huge count in damaged data can't request more memory than
        // the stream has bytes.
        if (byte_count > size - reader.Position())
            bad_filter_data(vorn::format_to_string("%d bytes of '%s' missing", byte_count, r.name.c_str()));
        r.bytes.resize(size_t(byte_count));
        reader.Read(r.bytes.data(), byte_count);
        records.push_back(std::move(r));
    }
    return records;
}

// Relies on parse_records having matched the byte count to r.bits; otherwise k / 8 could run past
// the end of r.bytes.
vorn::bitarray bits_from_bytes(const FilterRecord& r) {
    vorn::bitarray bits(r.bits, false);
    for (int32_t k = 0; k < r.bits; ++k)
        if ((uint8_t(r.bytes[size_t(k / 8)]) >> (k % 8)) & 1u) bits.set(k);
    return bits;
}

// Inverse of bits_from_bytes. With 10 values of which 0 and 9 are filtered out, byte 0 becomes
// 0x01 and byte 1 becomes 0x02; the unused high bits of the last byte stay 0.
std::string bytes_from_bits(const vorn::bitarray& bits) {
    std::string bytes(size_t((int64_t(bits.size()) + 7) / 8), '\0');
    for (int32_t k = bits.find_next(0, bits.size()); k < bits.size(); k = bits.find_next(k + 1, bits.size()))
        bytes[size_t(k / 8)] = char(uint8_t(bytes[size_t(k / 8)]) | (1u << (k % 8)));
    return bytes;
}

} // namespace

// ---- TDimFilterData ----

TDimFilterData::TDimFilterData(TCubeDim* dim, TQuorvelSlice* slice) : dim_(dim), slice_(slice) {
    // A dimension without an entry in the slice keeps the initial mode. Switching the mode here
    // goes through bits(), so such a new object counts as changed from the start.
    if (TSliceDim* entry = slice->Dims()->Find(dim->FieldName()))
        set_single_mode(entry->DisallowMultipleValues());
}

vorn::bitarray TDimFilterData::engine_bits() const {
    vorn::bitarray bits;
    if (slice_->get_active()) bits = EngineCall([&] { return main_permutation(slice_)->filter(dim_->no()); });
    // An empty array stands for "no filter". It is widened to one clear bit per value so that
    // callers can index it by value.
    if (bits.empty()) bits = vorn::bitarray(dim_->get_values_count(), false);
    return bits;
}

vorn::bitarray& TDimFilterData::bits() {
    // clean_ means nothing is staged. Asking for the writable bits loads the applied filter and
    // counts as a change even if the caller alters nothing; use peek_bits for reading.
    if (clean_) {
        bits_ = engine_bits();
        clean_ = false;
    }
    return bits_;
}

vorn::bitarray TDimFilterData::peek_bits() const {
    return clean_ ? engine_bits() : bits_;
}

void TDimFilterData::set_value(int32_t index, bool filtered) {
    if (single_) {
        // Thrown before bits() is called, so a refused change doesn't mark the entry as changed.
        if (filtered) throw EOLAPFilterError(ERR_S_FILTER_MULTIPLE);
        vorn::bitarray& b = bits();
        // Admitting one value filters out all others: index 2 of 4 values gives 1, 1, 0, 1.
        b = vorn::bitarray(b.size(), true);
        b.reset(index);
        return;
    }
    bits().set(index, filtered);
}

void TDimFilterData::apply_operation(TFilterOperation op) {
    // These operations work on all values at once and could leave none or several admitted, where
    // single mode needs exactly one.
    if (single_) throw EOLAPFilterError(ERR_S_FILTER_MULTIPLE);
    switch (op) {
    case fo_Invert:
        bits().flip();
        break;
    case fo_AdmitAll:
        bits() = vorn::bitarray(bits().size(), false);
        break;
    case fo_FilterAll:
        bits() = vorn::bitarray(bits().size(), true);
        break;
    default:
        break;
    }
}

void TDimFilterData::set_single_mode(bool on) {
    if (on == single_) return;
    // Needed when switching off too: bits() marks the entry as changed, and push_to_engine stores
    // the mode only for changed entries.
    vorn::bitarray& b = bits();
    // Single mode needs exactly one clear bit. A dimension that already admits one value keeps it;
    // otherwise value 0 is chosen, so 0, 1, 0 becomes 0, 1, 1. Without values there is nothing to
    // choose.
    if (on && b.size() > 0 && b.count(false) != 1) {
        b = vorn::bitarray(b.size(), true);
        b.reset(0);
    }
    single_ = on;
}

const std::vector<int32_t>& TDimFilterData::indices_in_states(uint8_t states) {
    // states must be 1 to 6, as there are six slots; callers deal with 0 and 7 themselves. Visible
    // is 1, filtered out 2 and hidden 4, so visible plus hidden is 5 and uses slot 4.
    const size_t slot = size_t(states - 1);
    if (!cached_[slot]) {
        PXOLAP::Permutation* perm = main_permutation(slice_);
        const vorn::bitarray mask = EngineCall([&] { return perm->values_mask(dim_->no(), states); });
        std::vector<int32_t>& indices = caches_[slot];
        indices.clear();
        for (int32_t k = mask.find_next(0, mask.size()); k < mask.size();
             k = mask.find_next(k + 1, mask.size()))
            indices.push_back(k);
        // The list reflects the applied filters, not staged bits, and is reused until
        // push_to_engine clears it or the entry is destroyed.
        cached_[slot] = true;
    }
    return caches_[slot];
}

bool TDimFilterData::push_to_engine() {
    if (clean_) return false;
    PXOLAP::Slice* engine = slice_->slice();
    if (!engine) ActiveStateError(true, ERR_S_INACTIVE, ERR_S_ACTIVE);
    // If set_filter throws, the lines below are skipped, so the entry stays changed and keeps its
    // bits.
    const bool changed = EngineCall([&] {
        vorn::TStopwatchGuard guard(vorn::swe_filter_apply, nullptr);
        const bool result = engine->set_filter(dim_->no(), bits_);
        guard.Stop(true);
        return result;
    });
    if (TSliceDim* entry = slice_->Dims()->Find(dim_->FieldName()))
        entry->store_disallow_multiple_values(single_);
    // From here on bits() reloads from the engine. The index lists go as well, since they were
    // computed under the previous filter.
    clean_ = true;
    bits_ = vorn::bitarray();
    for (size_t i = 0; i < 6; ++i) {
        caches_[i].clear();
        cached_[i] = false;
    }
    return changed;
}

// ---- TDimsFilterImpl ----

TDimsFilterImpl::TDimsFilterImpl(TQuorvelSlice* slice)
    : slice_(slice), listener_([this](vcl::TObject*, uint32_t flags) { on_cube_notify(flags); },
                               [this](vcl::TObject*) { discard(); }) {
    if (TQuorvelCube* cube = slice->get_cube()) cube->chain().add(&listener_);
}

TDimsFilterImpl::~TDimsFilterImpl() = default;

TDimFilterData& TDimsFilterImpl::dim_data(TCubeDim* dim) {
    const int32_t n = dim->no();
    // The number is the index into data_, so a negative one is reported as an inactive cube.
    if (n < 0) ActiveStateError(true, ERR_C_INACTIVE, ERR_C_ACTIVE);
    // Resizing moves only the pointers, so references to existing entries stay valid.
    if (data_.size() <= size_t(n)) data_.resize(size_t(n) + 1);
    if (!data_[size_t(n)]) data_[size_t(n)] = std::make_unique<TDimFilterData>(dim, slice_);
    return *data_[size_t(n)];
}

// Unlike dim_data, creates no entry; a null or unnumbered dimension gives null.
TDimFilterData* TDimsFilterImpl::find_data(const TCubeDim* dim) const {
    const int32_t n = dim ? dim->no() : -1;
    return n >= 0 && size_t(n) < data_.size() ? data_[size_t(n)].get() : nullptr;
}

bool TDimsFilterImpl::has_changes() const {
    for (const auto& entry : data_)
        if (entry && !entry->clean()) return true;
    return false;
}

void TDimsFilterImpl::end_update() {
    // An EndUpdate without a BeginUpdate is ignored, which keeps the count from going negative.
    if (update_count_ <= 0) return;
    if (--update_count_ > 0) return;
    // Reached by the outermost end only. Without an Apply request the staged changes are dropped,
    // and any raw data with them.
    if (apply_request_)
        apply();
    else
        discard();
}

void TDimsFilterImpl::apply() {
    // The change methods also call apply(); without a request, or inside an update, it returns
    // here and the change stays staged.
    if (update_count_ != 0 || !apply_request_) return;
    // Cleared before the notices go out, so a nested apply() without a new request returns at
    // once.
    apply_request_ = false;
    if (!has_changes()) return;
    // An inactive slice keeps its staged changes; activation applies them.
    if (!slice_->get_active()) return;
    slice_->changing_notify(0x7000);
    ActionWorking busy(slice_, slice_->wait_handler(), 3);
    ChainBracket bracket(slice_->chain());
    slice_->StateChanged(0x1000);
    bool changed = false;
    try {
        // A failure part way skips discard(): entries already sent are clean, the others stay
        // staged.
        for (auto& entry : data_)
            if (entry && entry->push_to_engine()) changed = true;
    } catch (...) {
        rethrow_translated();
    }
    if (changed) slice_->StateChanged(0x7000);
    // Unchanged entries must go too, because their cached index lists may predate the new filters
    // of other dimensions.
    discard();
    // Runs even if the engine reported no change.
    if (slice_->OnFiltered) slice_->OnFiltered(slice_);
}

void TDimsFilterImpl::discard() noexcept {
    // Destroys the entries, so a reference obtained from dim_data must not be used after this.
    data_.clear();
    raw_.reset();
    apply_request_ = false;
}

void TDimsFilterImpl::stage_applied() noexcept {
    // Starts from nothing, so changes staged earlier are replaced by the filters the engine has
    // applied.
    discard();
    TQuorvelCube* cube = slice_->get_cube();
    if (!slice_->get_active() || !cube || !cube->get_active()) return;
    try {
        PXOLAP::Permutation* perm = main_permutation(slice_);
        TCubeDims* dims = cube->Dims();
        for (int i = 0; i < dims->Count(); ++i) {
            TCubeDim* dim = dims->Items(i);
            if (dim->no() < 0 || !EngineCall([&] { return perm->is_filtered(dim->no()); })) continue;
            // The call alone is enough: bits() copies the engine's filter into the entry and marks
            // it as changed, ready for a later apply().
            dim_data(dim).bits();
        }
    } catch (...) {
        // A filter that cannot be read is a filter lost with the engine
        // slice, as it always was.
        discard();
    }
}

void TDimsFilterImpl::keep_raw_data(vcl::TStream* stream) {
    vcl::TOwned<vcl::TMemoryStream> copy(vcl::Create<vcl::TMemoryStream>());
    copy->CopyFrom(stream, 0);
    if (copy->Size() == 0) {
        raw_.reset();
        return;
    }
    // Called only for its checks: malformed data throws here, while raw_ still holds what it had
    // before. Parsing moves the position, hence the rewind.
    parse_records(copy.get());
    copy->SetPosition(0);
    raw_ = std::move(copy);
}

void TDimsFilterImpl::write_data(vcl::TStream* stream) {
    // Data not yet read back is written out unchanged, so saving while the cube is inactive
    // doesn't lose it.
    if (raw_) {
        raw_->SetPosition(0);
        stream->CopyFrom(raw_.get(), raw_->Size());
        return;
    }
    std::vector<FilterRecord> records;
    TQuorvelCube* cube = slice_->get_cube();
    if (cube && cube->get_active()) {
        PXOLAP::Permutation* perm = slice_->get_active() ? main_permutation(slice_) : nullptr;
        TCubeDims* dims = cube->Dims();
        for (int i = 0; i < dims->Count(); ++i) {
            TCubeDim* dim = dims->Items(i);
            const TDimFilterData* entry = find_data(dim);
            const bool engine_filtered =
                perm && dim->no() >= 0 && EngineCall([&] { return perm->is_filtered(dim->no()); });
            if (!entry && !engine_filtered) continue;
            vorn::bitarray bits;
            if (entry) {
                // A staged filter takes precedence over the engine's. peek_bits is used because
                // saving must not turn a clean entry into a change.
                bits = entry->peek_bits();
            } else {
                bits = EngineCall([&] { return perm->filter(dim->no()); });
                if (bits.empty()) bits = vorn::bitarray(dim->get_values_count(), false);
            }
            records.push_back({dim->FieldName(), bits.size(), bytes_from_bits(bits)});
        }
    }
    // The field order must match parse_records: record count, then name, value count, byte count
    // and bytes for each record. Without an active cube the record count is 0.
    vcl::TWriter writer(stream, vcl::FilerBufferSize);
    writer.WriteInteger(int32_t(records.size()));
    for (const FilterRecord& r : records) {
        writer.WriteString(r.name);
        writer.WriteInteger(r.bits);
        writer.WriteInteger(int32_t(r.bytes.size()));
        writer.Write(r.bytes.data(), int64_t(r.bytes.size()));
    }
    writer.FlushBuffer();
}

void TDimsFilterImpl::read_data() {
    // Takes the data out of raw_ first, so it is read at most once. With an inactive cube it is
    // lost, which is why on_cube_notify calls this only for an active one.
    vcl::TOwned<vcl::TMemoryStream> raw = std::move(raw_);
    data_.clear();
    if (!raw) return;
    TQuorvelCube* cube = slice_->get_cube();
    if (!cube || !cube->get_active()) return;
    for (const FilterRecord& r : parse_records(raw.get())) {
        TCubeDim* dim = cube->Dims()->Find(r.name);
        // A record of a dimension the cube lost, or one written for another
        // value count, restores nothing; the others still do.
        if (!dim || dim->no() < 0 || dim->get_values_count() != r.bits) continue;
        // Going through bits() marks the entry as changed; the filter reaches the engine only with
        // apply().
        dim_data(dim).bits() = bits_from_bytes(r);
    }
}

void TDimsFilterImpl::on_cube_notify(uint32_t flags) {
    if (!(flags & 0x10000)) return;
    TQuorvelCube* cube = slice_->get_cube();
    if (cube && cube->get_active()) {
        // Entries are found by dimension number and hold one bit per value, so those from before
        // this notice are not carried over.
        if (raw_)
            read_data();
        else
            discard();
        return;
    }
    // Stored data waits for the cube to become active; only stages go.
    data_.clear();
    apply_request_ = false;
}

// ---- TDimsFilter ----

TDimsFilter::TDimsFilter(TQuorvelSlice* slice) {
    if (!slice) NullArgument();
    impl_ = std::make_unique<TDimsFilterImpl>(slice);
}

TDimsFilter::~TDimsFilter() = default;

TQuorvelSlice* TDimsFilter::slice() const {
    return impl_->slice();
}

TDimsFilter* TDimsFilter::safe_filter(const TSliceDim* dim) {
    if (!dim) NullArgument();
    TQuorvelSlice* s = dim->slice();
    if (!s) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    return s->GetDimensionsFilter();
}

TCubeDim* TDimsFilter::safe_cubedim(const TCubeDim* dim) const {
    if (!dim) NullArgument();
    TQuorvelCube* owner = dim->GetSafeSite();
    if (!owner) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    // Entries are found by dimension number alone, so a dimension of another cube would reach the
    // wrong one.
    if (owner != slice()->get_cube())
        throw EOLAPValueError(ERR_ARG_FLDOWNER, {"Cube", "TCubeDim", dim->FieldName(), "TDimsFilter"});
    owner->check_active_state(true, true);
    return const_cast<TCubeDim*>(dim);
}

void TDimsFilter::BeginUpdate() {
    impl_->begin_update();
}

void TDimsFilter::EndUpdate() {
    impl_->end_update();
}

bool TDimsFilter::Updating() const {
    return impl_->update_count() != 0;
}

void TDimsFilter::Apply() {
    // Inside an update only the request is recorded; the outermost EndUpdate then does the work.
    impl_->request_apply();
    impl_->apply();
}

void TDimsFilter::Cancel() {
    impl_->discard();
}

TDimsFilter* TDimsFilter::FilterValue(TCubeDim* dim, const vcl::Variant& value, bool filtered) {
    TCubeDim* d = safe_cubedim(dim);
    const int32_t index = d->GetValueNdx(value);
    if (index < 0) throw EOLAPValueError(ERR_S_VAL_NOT_FOUND, {vcl::VarToStr(value), d->FieldName()});
    impl_->dim_data(d).set_value(index, filtered);
    impl_->apply();
    return this;
}

TDimsFilter* TDimsFilter::FilterValueByNdx(TCubeDim* dim, int32_t index, bool filtered) {
    TCubeDim* d = safe_cubedim(dim);
    // Without values the range is 0 to -1, so no index passes.
    CheckRange(index, 0, d->get_values_count() - 1, ERR_C_DIMVAL_NDX_RANGE);
    impl_->dim_data(d).set_value(index, filtered);
    impl_->apply();
    return this;
}

TDimsFilter* TDimsFilter::Filter(TCubeDim* dim, TFilterOperation op) {
    TCubeDim* d = safe_cubedim(dim);
    impl_->dim_data(d).apply_operation(op);
    impl_->apply();
    return this;
}

TDimsFilter* TDimsFilter::Filter(TCubeDim* dim, const TPredicate& predicate) {
    if (!predicate) return Filter(dim, fo_AdmitAll);
    TCubeDim* d = safe_cubedim(dim);
    TDimFilterData& data = impl_->dim_data(d);
    const int32_t count = d->get_values_count();
    vcl::Variant value;
    // A true result filters the value out: values 3, 8, 5 with the test "greater than 4" give 0,
    // 1, 1. In single mode the first true throws, and of several false results the last one stays
    // admitted.
    for (int32_t k = 0; k < count; ++k) data.set_value(k, predicate(d, d->GetValue(k, value)));
    impl_->apply();
    return this;
}

TDimsFilter* TDimsFilter::Reset() {
    TQuorvelCube* cube = slice()->EnsureCube();
    // Only stages the cleared filters; Apply is still needed. A dimension in single mode makes
    // Filter throw.
    for (int i = cube->Dims()->Count() - 1; i >= 0; --i) Filter(cube->Dims()->Items(i), fo_AdmitAll);
    return this;
}

void TDimsFilter::DisallowMultipleValues(TCubeDim* dim, bool on) {
    TCubeDim* d = safe_cubedim(dim);
    impl_->dim_data(d).set_single_mode(on);
    impl_->apply();
}

bool TDimsFilter::HasFilter() const {
    if (!slice()->get_active()) return false;
    return EngineCall([&] { return main_permutation(slice())->has_filters(); });
}

bool TDimsFilter::HasFilter(TCubeDim* dim) const {
    if (!dim) NullArgument();
    // Tested before safe_cubedim, so on an inactive slice even another cube's dimension gives
    // false instead of an error.
    if (!slice()->get_active()) return false;
    TCubeDim* d = safe_cubedim(dim);
    return EngineCall([&] { return main_permutation(slice())->is_filtered(d->no()); });
}

TFilterState TDimsFilter::ValueState(TCubeDim* dim, const vcl::Variant& value) {
    TCubeDim* d = safe_cubedim(dim);
    const int32_t index = d->GetValueNdx(value);
    if (index < 0) throw EOLAPValueError(ERR_S_VAL_NOT_FOUND, {vcl::VarToStr(value), d->FieldName()});
    return ValueStateByNdx(d, index);
}

TFilterState TDimsFilter::ValueStateByNdx(TCubeDim* dim, int32_t index) {
    TCubeDim* d = safe_cubedim(dim);
    slice()->check_active_state(true, true);
    CheckRange(index, 0, d->get_values_count() - 1, ERR_C_DIMVAL_NDX_RANGE);
    PXOLAP::Permutation* perm = main_permutation(slice());
    return EngineCall([&] {
        const vorn::bitarray filter = perm->filter(d->no());
        // The dimension's own filter decides first. A value it admits that is missing from the
        // mask for state 1 is hidden.
        if (!filter.empty() && filter.test(index)) return fs_FilteredOut;
        return perm->values_mask(d->no(), 1).test(index) ? fs_Visible : fs_Hidden;
    });
}

int32_t TDimsFilter::value_index(TDimFilterData& data, uint8_t states, int32_t position) {
    if (states == 0) return -1;
    // All three states together cover every value, so the position already is the value index; it
    // isn't range-checked here.
    if (states == 7) return position;
    const std::vector<int32_t>& indices = data.indices_in_states(states);
    CheckRange(position, 0, int32_t(indices.size()) - 1, ERR_S_DIMVALUE_RANGE);
    // If values 0, 2 and 5 are visible, position 1 among the visible ones is value 2.
    return indices[size_t(position)];
}

int32_t TDimsFilter::GetValuesCount(TCubeDim* dim, TFilterStates states) {
    TCubeDim* d = safe_cubedim(dim);
    const auto bits = uint8_t(states.Bits() & 7);
    if (bits == 0) return 0;
    // Answered by the dimension itself, so it works on an inactive slice; the partial sets below
    // need an active one.
    if (bits == 7) return d->get_values_count();
    return int32_t(impl_->dim_data(d).indices_in_states(bits).size());
}

vcl::Variant& TDimsFilter::GetValue(const TCubeDim* dim, int32_t index, TFilterStates states,
                                    vcl::Variant& value) {
    TCubeDim* d = safe_cubedim(dim);
    const int32_t n = value_index(impl_->dim_data(d), uint8_t(states.Bits() & 7), index);
    return d->GetValue(n, value);
}

vcl::Variant TDimsFilter::GetValue(const TCubeDim* dim, int32_t index, TFilterStates states) {
    vcl::Variant value;
    GetValue(dim, index, states, value);
    return value;
}

vcl::Variant TDimsFilter::GetValue(const TCubeDim* dim, int32_t index, TFilterState state) {
    return GetValue(dim, index, TFilterStates{state});
}

vcl::Variant TDimsFilter::GetValue(const TSliceDim* dim, int32_t index, TFilterStates states) {
    TDimsFilter* filter = safe_filter(dim);
    // The cast gives null if the parent isn't a TCubeDim, and safe_cubedim then reports a null
    // argument.
    return filter->GetValue(dynamic_cast<TCubeDim*>(dim->get_parent_item()), index, states);
}

vcl::Variant TDimsFilter::GetValue(const TSliceDim* dim, int32_t index, TFilterState state) {
    return GetValue(dim, index, TFilterStates{state});
}

void TDimsFilter::FetchValues(TCubeDim* dim, const TCubeDim::TFetchValuesProc& callback,
                              TFilterStates states) {
    if (!callback) return;
    const auto bits = uint8_t(states.Bits() & 7);
    TCubeDim* d = safe_cubedim(dim);
    const int32_t count = GetValuesCount(d, TFilterStates::FromBits(bits));
    if (count == 0) return;
    // When one state is asked for, each value found has it, so the engine lookup per value can be
    // skipped.
    const bool fixed = bits == 1 || bits == 2 || bits == 4;
    const auto state = TFilterState(bits == 1 ? fs_Visible : bits == 2 ? fs_FilteredOut : fs_Hidden);
    try {
        bool stop = false;
        vcl::Variant value;
        for (int32_t position = 0; position < count && !stop; ++position) {
            // The entry is looked up anew for each value, because the callback may apply or cancel
            // filters, which destroys the entries.
            const int32_t n = value_index(impl_->dim_data(d), bits, position);
            d->GetValue(n, value);
            callback(d, value, fixed ? state : ValueStateByNdx(d, n), stop);
        }
    } catch (...) {
        rethrow_translated();
    }
}

} // namespace Quorvelcube
