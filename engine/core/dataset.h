// The engine dataset: collects the rows a cube is built from, column by
// column, optionally merging rows with equal dimension values while they
// arrive (pre-aggregation). The cube builder then takes each column out as a
// dimension (distinct values plus a value index per record) or as fact
// values (doubles).
//
// The dataset's own record type has the dimension fields first, in the order
// of the field list, each typed like its source field (an inline char text
// longer than 4 characters becomes a string_ptr), then the fact fields as
// doubles in ascending byte-wise order of their names. Field numbers below
// are positions in that type.
//
// Name lists are arrays of texts ended by the first empty text.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/smart_ptr.h"
#include "engine/core/dim_data.h"
#include "recordtypes/dataset.h"
#include "recordtypes/type.h"

namespace PXOLAP {

// How rows with equal dimension values merge a fact: 0 sum, 1 minimum,
// 2 maximum.
using GroupAggregatorID = uint8_t;
enum : GroupAggregatorID { group_sum = 0, group_min = 1, group_max = 2 };

class DatasetImpl;

class Dataset : public RZVDataSet {
public:
    // source_type: the type of the rows to insert (rows of any type with the
    // same layout are accepted too).
    // fact_names: null, or at most 255 names; aggregators: null (no merging)
    // or one id per fact name, in the same order.
    // field_names: null (every source field, in order) or the fields to
    // keep, which must include every fact.
    // Throws field_error 0x20009 (a fact named twice), 0x2000a (a fact
    // listed twice among the fields), 0x20005 (a fact not among the fields,
    // a field not in the source type), 0x2000b (no dimension left), 0x20003
    // (a non-numeric fact, an unsupported dimension type or array), 0x10003
    // (an aggregator id other than 0, 1, 2), 0x40001 (more than 255 facts).
    explicit Dataset(const osk::SType& source_type, const std::string* fact_names = nullptr,
                     const GroupAggregatorID* aggregators = nullptr,
                     const std::string* field_names = nullptr);
    ~Dataset() override;

    // Inserts one row; returns 0. Throws 0x20004 for a row of another
    // layout and RZVXError -1000 once the data have been taken (until
    // clear). A failed insert leaves the stored records as they were.
    int insert(const osk::CStructPtr& record) override;
    // Records stored (rows after merging).
    int record_count() override;

    // Inserts up to max_count rows of source, from its first row; returns 0.
    int load(RZVDataSet& source, uint32_t max_count);

    // Empties the dataset; rows may be inserted again.
    void clear();

    // Ends the collection when still open, then writes into indexes (one
    // entry per record) each record's index into the returned distinct
    // values of the field, which come in ascending order. With release the
    // field's column is dropped afterwards and must not be asked for again.
    DataArray get_dimension(int32_t field, std::span<int32_t> indexes, bool release);

    // Ends the collection when still open, then writes into values (one
    // entry per record) the field's values as doubles, or for a negative
    // field the number of rows merged into each record. With release the
    // column (or the counts) is dropped afterwards.
    void get_fact(int32_t field, std::span<double> values, bool release);

    // Navigation is refused (RZVXError -1000).
    int move_by(int distance) override;
    int position(int where) override;
    void* current_record() override;

    const osk::SType& source_type() const noexcept { return source_type_; }
    int32_t fact_count() const noexcept { return fact_count_; }
    // The number of dimension fields (they come first).
    int32_t dimension_count() const noexcept { return field_count() - fact_count_; }
    DatasetImpl& impl() const noexcept { return *impl_; }

private:
    struct own_layout;
    static own_layout build_own_type(const osk::SType& source, const std::string* fact_names,
                                     const std::string* field_names);
    Dataset(const osk::SType& source_type, own_layout&& layout, const GroupAggregatorID* aggregators);

    osk::SType source_type_;
    int32_t fact_count_;
    std::unique_ptr<DatasetImpl> impl_;
};

using DatasetP = vorn::PTDirectSmartPtr<Dataset>;

} // namespace PXOLAP
