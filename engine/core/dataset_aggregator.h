// Pre-aggregation of an engine dataset: decides, for each inserted row,
// whether it starts a new record or merges into an earlier record with the
// same dimension values, combining the facts (sum, minimum, maximum) and
// counting the rows each record stands for.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/dataset_impl.h"
#include "engine/core/large_block.h"

namespace PXOLAP {

class DatasetAggregator {
public:
    explicit DatasetAggregator(DatasetImpl& impl) noexcept : impl(&impl) {}
    virtual ~DatasetAggregator() = default;

    // Binds to the implementation's current columns (after a reset).
    virtual void attach_columns() {}
    // Takes in the current record (number = the record count, values in the
    // columns' current slots). Returns how many rows the record now holding
    // those values stands for: 1 for a new record.
    virtual uint32_t add() = 0;
    // Takes in, in order, the rows waiting in the slots from the record
    // count on (the implementation's pending count), as add would one by
    // one; each row that becomes a record moves down to its number. When it
    // throws (std::bad_alloc), the rows not taken in yet wait on, again
    // from the record count on.
    virtual void add_pending();
    // The rows merged into each record, by record number (at least one entry
    // per record); empty when every record is one row.
    virtual large_array<int32_t> take_counts() = 0;

    DatasetImpl* impl;
};

// Never merges.
class DatasetAggregatorStub : public DatasetAggregator {
public:
    using DatasetAggregator::DatasetAggregator;
    uint32_t add() override { return 1; }
    large_array<int32_t> take_counts() override { return {}; }
};

// Finds earlier records with the same dimension values in an open-addressing
// table of record numbers, hashed and compared through the dimension
// columns' comparators (fact values play no part).
class DatasetAggregatorGroupBy : public DatasetAggregator {
public:
    using combine_fn = void (*)(double& kept, double added);

    // ids: one per fact, in the order of the fact fields. Throws
    // olap_error<std::invalid_argument> 0x10003 for an id other than 0, 1, 2.
    DatasetAggregatorGroupBy(DatasetImpl& impl, const GroupAggregatorID* ids);

    void attach_columns() override;
    uint32_t add() override;
    // Hashes the waiting rows first and fetches their home slots a few rows
    // ahead, so that the table's cache misses overlap.
    void add_pending() override;
    large_array<int32_t> take_counts() override;

    // The hash of a record's dimension values.
    uint32_t rec_hash(uint32_t record) const;
    // True when two records have equal dimension values.
    bool rec_equal(uint32_t a, uint32_t b) const;

    int32_t fact_count;
    int32_t dimension_count;
    std::vector<combine_fn> combine;

private:
    struct dim_column {
        const DatasetImpl::Column* column;
        const DataComparator* comparator;
    };
    // add for the row in slot `slot` (at or after the record count) whose
    // hash is h; a new record moves down to the record count.
    uint32_t take(uint32_t slot, uint32_t h);
    void grow();

    std::vector<dim_column> dims_;
    std::vector<const DatasetImpl::Column*> facts_;
    // (hash << 32) | (record number + 1); 0 marks an empty slot.
    large_array<uint64_t> slots_;
    int slot_bits_ = 0;
    // Rows merged into each record so far: records_ entries in use.
    large_array<int32_t> counts_;
    size_t records_ = 0;
    std::vector<uint32_t> hashes_;
};

} // namespace PXOLAP
