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

} // namespace

DatasetAggregatorGroupBy::DatasetAggregatorGroupBy(DatasetImpl& impl, const GroupAggregatorID* ids)
    : DatasetAggregator(impl), fact_count(impl.owner->fact_count()),
      dimension_count(impl.owner->field_count() - impl.owner->fact_count()),
      records_(0, rec_hasher{this}, rec_comparator{this}) {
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

void DatasetAggregatorGroupBy::attach_columns() {
    dims_.clear();
    facts_.clear();
    for (int32_t i = 0; i < dimension_count; ++i) {
        const DatasetImpl::Column& c = *impl->columns[size_t(i)];
        dims_.push_back({&c, c.comparator.get()});
    }
    for (int32_t j = 0; j < fact_count; ++j)
        facts_.push_back(impl->columns[size_t(dimension_count + j)].get());
}

uint32_t DatasetAggregatorGroupBy::rec_hasher::operator()(uint32_t record) const {
    const auto& dims = owner->dims_;
    uint32_t h = dims[0].comparator->hash(dims[0].column->value(record)) ^ 0x9D059168u;
    for (size_t i = 1; i < dims.size(); ++i)
        h = dims[i].comparator->hash(dims[i].column->value(record)) ^ (h * 1000003u);
    return h ^ uint32_t(dims.size());
}

bool DatasetAggregatorGroupBy::rec_comparator::operator()(uint32_t a, uint32_t b) const {
    const auto& dims = owner->dims_;
    for (size_t i = dims.size(); i-- > 0;)
        if (!dims[i].comparator->equal(dims[i].column->value(a), dims[i].column->value(b))) return false;
    return true;
}

uint32_t DatasetAggregatorGroupBy::add() {
    const auto n = uint32_t(impl->record_count);
    const auto [entry, inserted] = records_.insert(n, 1u);
    if (inserted) return 1;
    const uint32_t r = entry->first;
    for (int32_t j = fact_count; j-- > 0;) {
        const DatasetImpl::Column& c = *facts_[size_t(j)];
        double kept, added;
        std::memcpy(&kept, c.value(r), sizeof kept);
        std::memcpy(&added, c.current, sizeof added);
        combine[size_t(j)](kept, added);
        std::memcpy(c.value(r), &kept, sizeof kept);
    }
    return ++entry->second;
}

std::unique_ptr<int32_t[]> DatasetAggregatorGroupBy::take_counts() {
    if (size_t(impl->inserted_count) == records_.size()) return nullptr;
    auto counts = std::make_unique_for_overwrite<int32_t[]>(records_.size());
    for (const auto& [record, count] : records_) counts[record] = int32_t(count);
    return counts;
}

} // namespace PXOLAP
