/*
 * Turns pending rows into records, merging those with equal dimension values when grouping is on.
 * Grouping uses an open-addressing hash table whose slots point to records in the dataset's
 * columns, with a parallel array counting the rows merged into each. A pending row is either
 * folded into an existing record or moved down to the first free record slot, so records stay
 * contiguous. The columns must be attached before the first row, and taking the counts ends the
 * table's use.
 */
#include "engine/core/dataset_aggregator.h"

#include <cstring>

#include "engine/core/olap_error.h"

namespace PXOLAP {

namespace {

void combine_sum(double& kept, double added) {
    kept = added + kept;
}
// With these exact comparisons a NaN never replaces a kept value under
// minimum and always does under maximum.
void combine_min(double& kept, double added) {
    if (kept > added) kept = added;
}
void combine_max(double& kept, double added) {
    if (!(kept >= added)) kept = added;
}

// The table may be at most half full, so 1024 slots suit 512 records, the initial size of the
// counts array.
constexpr int initial_slot_bits = 10;
constexpr size_t initial_counts = 512;

// The slot where probing for a hash starts: the hash's bits spread over the
// whole table (the record hash's low bits alone cluster).
size_t home_slot(uint32_t hash, int bits) noexcept {
    // The top bits of the product are used: with 10 bits the shift is 54 and the result lies
    // between 0 and 1023. The bit count must be above 0, as a shift by 64 is undefined.
    return size_t((uint64_t(hash) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

} // namespace

// Takes rows in one at a time through add, which expects its row in slot record_count. If the
// first of three rows starting at slot 5 is new and the second merges, the third moves from slot 7
// to slot 6.
void DatasetAggregator::add_pending() {
    DatasetImpl& d = *impl;
    const auto first = uint32_t(d.record_count);
    const auto n = uint32_t(d.pending);
    uint32_t k = 0;
    try {
        for (; k < n; ++k) {
            const auto slot = uint32_t(d.record_count);
            if (first + k != slot) d.move_row(first + k, slot);
            for (auto& c : d.columns) c->current = c->value(slot);
            const uint32_t rows = add();
            --d.pending;
            if (rows == 1) ++d.record_count;
        }
    } catch (...) {
        // Closes the gap left by merged rows so that the rest can be retried. Copying upwards
        // works because no destination lies above its source, and pending already equals the n - k
        // rows left.
        for (uint32_t j = k; j < n; ++j) d.move_row(first + j, uint32_t(d.record_count) + (j - k));
        throw;
    }
}

DatasetAggregatorGroupBy::DatasetAggregatorGroupBy(DatasetImpl& impl, const GroupAggregatorID* ids)
    : DatasetAggregator(impl), fact_count(impl.owner->fact_count()),
      dimension_count(impl.owner->field_count() - impl.owner->fact_count()) {
    combine.reserve(size_t(fact_count));
    for (int32_t j = 0; j < fact_count; ++j) {
        switch (ids[j]) {
        case group_sum:
            combine.push_back(combine_sum);
            break;
        case group_min:
            combine.push_back(combine_min);
            break;
        case group_max:
            combine.push_back(combine_max);
            break;
        default:
            throw olap_error<std::invalid_argument>(0x10003, "Invalid dataset aggregator ID");
        }
    }
}

// Keeps raw pointers to the columns, so it must run again whenever they are rebuilt. A zero slot
// means empty, hence the fresh table has to start zeroed.
void DatasetAggregatorGroupBy::attach_columns() {
    dims_.clear();
    facts_.clear();
    for (int32_t i = 0; i < dimension_count; ++i) {
        const DatasetImpl::Column& c = *impl->columns[size_t(i)];
        dims_.push_back({&c, c.comparator.get()});
    }
    for (int32_t j = 0; j < fact_count; ++j)
        facts_.push_back(impl->columns[size_t(dimension_count + j)].get());
    slot_bits_ = initial_slot_bits;
    slots_ = large_array<uint64_t>(size_t(1) << slot_bits_, true);
    counts_ = large_array<int32_t>();
    records_ = 0;
}

uint32_t DatasetAggregatorGroupBy::rec_hash(uint32_t record) const {
    // Reads the first dimension unconditionally, relying on the dataset type having at least one.
    // The multiplication below makes the result depend on the order of the dimensions.
    uint32_t h = dims_[0].comparator->hash(dims_[0].column->value(record)) ^ 0x9D059168u;
    for (size_t i = 1; i < dims_.size(); ++i)
        h = dims_[i].comparator->hash(dims_[i].column->value(record)) ^ (h * 1000003u);
    return h ^ uint32_t(dims_.size());
}

bool DatasetAggregatorGroupBy::rec_equal(uint32_t a, uint32_t b) const {
    for (size_t i = dims_.size(); i-- > 0;)
        if (!dims_[i].comparator->equal(dims_[i].column->value(a), dims_[i].column->value(b))) return false;
    return true;
}

uint32_t DatasetAggregatorGroupBy::add() {
    const auto n = uint32_t(impl->record_count);
    return take(n, rec_hash(n));
}

void DatasetAggregatorGroupBy::add_pending() {
    DatasetImpl& d = *impl;
    const auto first = uint32_t(d.record_count);
    const auto n = uint32_t(d.pending);
    hashes_.resize(n);
    // Hashing the whole batch first is sound because moves only go down to slots already dealt
    // with, so each row is still in place at its turn. Knowing the hashes early allows table slots
    // to be prefetched eight rows ahead.
    for (uint32_t k = 0; k < n; ++k) hashes_[k] = rec_hash(first + k);
    constexpr uint32_t ahead = 8;
    const auto fetch = [this](uint32_t h) { __builtin_prefetch(&slots_[home_slot(h, slot_bits_)]); };
    for (uint32_t k = 0; k < n && k < ahead; ++k) fetch(hashes_[k]);
    uint32_t k = 0;
    try {
        for (; k < n; ++k) {
            if (k + ahead < n) fetch(hashes_[k + ahead]);
            const uint32_t rows = take(first + k, hashes_[k]);
            --d.pending;
            if (rows == 1) ++d.record_count;
        }
    } catch (...) {
        // The rows not taken in close up behind the records.
        for (uint32_t j = k; j < n; ++j) d.move_row(first + j, uint32_t(d.record_count) + (j - k));
        throw;
    }
}

// Finds the record equal to the row and merges into it, or makes the row record n. Returns the
// rows now in that record, so 1 means a new record and tells the caller to raise record_count.
uint32_t DatasetAggregatorGroupBy::take(uint32_t row, uint32_t h) {
    const auto n = uint32_t(impl->record_count);
    const size_t mask = slots_.size() - 1;
    size_t i = home_slot(h, slot_bits_);
    // Probing steps to the next slot and wraps with the mask, as the size is a power of two. It
    // ends at an empty slot, so at least one must remain.
    for (; slots_[i]; i = (i + 1) & mask) {
        const uint64_t slot = slots_[i];
        // The stored hash rules out most other records without reading their columns.
        if (uint32_t(slot >> 32) != h) continue;
        const auto r = uint32_t(slot) - 1;
        if (!rec_equal(r, row)) continue;
        for (int32_t j = fact_count; j-- > 0;) {
            const DatasetImpl::Column& c = *facts_[size_t(j)];
            double kept, added;
            std::memcpy(&kept, c.value(r), sizeof kept);
            std::memcpy(&added, c.value(row), sizeof added);
            combine[size_t(j)](kept, added);
            std::memcpy(c.value(r), &kept, sizeof kept);
        }
        return uint32_t(++counts_[r]);
    }
    // Room for the count first: a failure leaves the table as it was.
    if (records_ == counts_.size()) {
        large_array<int32_t> bigger(records_ ? records_ * 2 : initial_counts);
        if (records_) std::memcpy(bigger.data(), counts_.data(), records_ * sizeof(int32_t));
        counts_ = std::move(bigger);
    }
    if (row != n) impl->move_row(row, n);
    counts_[records_++] = 1;
    // The upper half holds the hash and the lower half the record number plus one, so record 0
    // with hash 0 is stored as 1 and not mistaken for an empty slot.
    slots_[i] = uint64_t(h) << 32 | (uint64_t(n) + 1);
    // With 1024 slots, record 513 triggers growth. If memory runs out, the fuller table stays in
    // use and growth is tried again at the next new record.
    if (records_ * 2 > slots_.size()) {
        try {
            grow();
        } catch (const std::bad_alloc&) {
            if (records_ + 1 >= slots_.size()) {
                // Keep one empty slot, so that probing always ends.
                slots_[i] = 0;
                --records_;
                throw;
            }
        }
    }
    return 1;
}

void DatasetAggregatorGroupBy::grow() {
    const int bits = slot_bits_ + 1;
    large_array<uint64_t> bigger(size_t(1) << bits, true);
    const size_t mask = bigger.size() - 1;
    // Stored hashes suffice to place the entries anew, and no equality test is needed since the
    // records are already distinct. The old table is replaced only at the end, so a failed
    // allocation changes nothing.
    for (size_t k = 0; k < slots_.size(); ++k) {
        const uint64_t slot = slots_[k];
        if (!slot) continue;
        size_t i = home_slot(uint32_t(slot >> 32), bits);
        while (bigger[i]) i = (i + 1) & mask;
        bigger[i] = slot;
    }
    slots_ = std::move(bigger);
    slot_bits_ = bits;
}

large_array<int32_t> DatasetAggregatorGroupBy::take_counts() {
    large_array<int32_t> counts;
    // Equal numbers mean that nothing merged, and the empty result then stands for a count of 1
    // throughout. Three rows in two records return counts such as 2 and 1.
    if (size_t(impl->inserted_count) != records_) counts = std::move(counts_);
    slots_ = large_array<uint64_t>();
    counts_ = large_array<int32_t>();
    records_ = 0;
    return counts;
}

} // namespace PXOLAP
