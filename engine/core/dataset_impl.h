// The inside of the engine dataset: one column per field of its own record
// type, the pre-aggregator, and the per-record counts of merged rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/data_converter.h"
#include "engine/core/dataset.h"
#include "engine/core/dim_data.h"
#include "engine/core/large_block.h"
#include "engine/core/stack_mem_mgr.h"
#include "engine/core/string_table.h"
#include "recordtypes/type_rep.h"

namespace PXOLAP {

class DatasetAggregator;

// A converter together with where it reads and writes.
struct FieldConverter {
    DataConverterP converter;
    int32_t source_offset = 0;
    int32_t destination_offset = 0;
};
// Stores a source row's field into a column slot.
struct ColumnConverter : FieldConverter {};
// Reads a column slot as a double.
struct FactConverter : FieldConverter {};

class DatasetImpl {
public:
    // The values of one field for all records, in slots that never move.
    // The current slot is where the row being inserted is converted to:
    // the first slot after the records and the rows waiting for the
    // aggregator.
    class Column {
    public:
        // Column of field `field` of the dataset's own record type, fed from
        // the source field of the same name. Throws 0x20003 for a type that
        // a column cannot hold.
        Column(const Dataset& dataset, int32_t field);
        Column(const Column&) = delete;
        Column& operator=(const Column&) = delete;
        ~Column();

        // Makes the next slot the current one. Throws std::bad_alloc.
        void reserve_slot() { current = slots.reserve(); }
        void store(const unsigned char* row) const {
            converter.converter->convert(static_cast<unsigned char*>(current) + converter.destination_offset,
                                         row + converter.source_offset);
        }
        void* value(uint32_t n) const noexcept { return slots.item(n); }
        uint32_t slot_count() const noexcept { return slots.count; }
        // Bytes of one value.
        int32_t value_size() const noexcept { return int32_t(slots.item_size); }

        // The converter from a field of one type to a field of another;
        // string_ptr destinations intern into table.
        static DataConverterP make_converter(const osk::SValueType& source,
                                             const osk::SValueType& destination, StringTable* table);

        // The field's distinct values in ascending order, and in indexes
        // (one entry per record) each record's position among them.
        DataArray generate(std::span<int32_t> indexes);

        class dim_generator_t;

        const osk::SScalarDesc* type;
        int32_t dimension;
        StackMemMgr slots;
        void* current = nullptr;
        StringTable strings;
        DataComparatorP comparator;
        ColumnConverter converter;
    };

    // ids: one per fact, in the order of the fact fields, or null.
    DatasetImpl(Dataset& owner, const GroupAggregatorID* ids);
    ~DatasetImpl();

    // Drops every column, count and aggregator and starts an empty
    // collection.
    void reset();
    // Ends the collection: takes the merged-row counts and drops the
    // aggregator. Does nothing when already finished.
    void finish();
    // Hands the waiting rows to the aggregator.
    void add_pending();
    // Copies the values of slot `from` to slot `to` in every column.
    void move_row(uint32_t from, uint32_t to) noexcept;
    bool finished() const noexcept { return !aggregator; }
    // The column of a field still held; internal_error when the field is
    // out of range or was handed out.
    Column& column(int32_t field) const;

    Dataset* owner;
    std::vector<std::unique_ptr<Column>> columns;
    // Rows merged into each record; empty when every record is one row.
    large_array<int32_t> counts;
    std::vector<GroupAggregatorID> aggregator_ids;
    std::unique_ptr<DatasetAggregator> aggregator;
    int32_t record_count = 0;
    int32_t inserted_count = 0;
    // Rows inserted but not yet taken in by the aggregator, in the slots
    // from the record count on: the group-by aggregator takes them in
    // batches.
    int32_t pending = 0;
    int32_t batch_rows = 1;
};

} // namespace PXOLAP
