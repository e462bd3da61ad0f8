/*
 * Builds a hypercube from a dataset in two stages. Names are first resolved to field indices, with
 * -1 standing for the "$reccount" pseudo-fact, and the lists are checked for duplicates and
 * overlap. Then the fact columns and after them the dimension columns are added to the cube and
 * passed to the dataset to be filled. The checks come first because with release_source the second
 * stage uses up the dataset.
 */
#include "engine/core/data_cube.h"

#include <algorithm>

#include "common/format.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

namespace {

// map_field_names stops at these limits, so a list with exactly that many names needs no empty
// name at its end.
constexpr size_t max_fact_names = 256;
constexpr size_t max_dimension_names = 128;

// Clamps before the cast to uint32_t, where -1 would turn into 4294967295 records.
int32_t checked_record_count(Dataset& dataset) {
    const int n = dataset.record_count();
    return n > 0 ? n : 0;
}

const char* field_name(const Dataset& dataset, int32_t field) {
    return field < 0 ? DataCube::record_count_fact : dataset.type()->field(field).name;
}

} // namespace

DataCube::DataCube(Dataset& dataset, const std::string* fact_names, const std::string* dimension_names,
                   bool release_source)
    : HyperCube(uint32_t(checked_record_count(dataset))) {
    const std::vector<int32_t> facts = map_field_names(fact_names, max_fact_names, dataset.type());
    check_duplicate_fields(dataset, facts);

    std::vector<int32_t> dimensions;
    if (dimension_names) {
        dimensions = map_field_names(dimension_names, max_dimension_names, dataset.type());
        // map_field_names accepts "$reccount" for either list, so it has to be refused for
        // dimensions here.
        if (std::find(dimensions.begin(), dimensions.end(), -1) != dimensions.end())
            throw olap_error<std::domain_error>(0x20005,
                                                std::string("Invalid field name: ") + record_count_fact);
        check_duplicate_fields(dataset, dimensions);
    } else {
        // Fields already used as facts are left out, so the overlap check below can only fail for
        // an explicit dimension list.
        for (int32_t f = 0; f < dataset.field_count(); ++f)
            if (std::find(facts.begin(), facts.end(), f) == facts.end()) dimensions.push_back(f);
    }
    check_fact_dimension_overlap(dataset, facts, dimensions);

    real_dim_count = uint32_t(dimensions.size());
    dimension_data.reserve(dimensions.size());
    value_counts.reserve(dimensions.size());

    timer.reset();
    timer.start();
    build_facts(dataset, facts, release_source);
    build_dimensions(dataset, dimensions, release_source);
    if (release_source) dataset.clear();
    timer.stop();
    build_time = timer.accumulated;
}

std::vector<int32_t> DataCube::map_field_names(const std::string* names, size_t limit,
                                               const osk::SType& type) {
    std::vector<int32_t> fields;
    bool record_count_seen = false;
    // A null list gives no fields: names is tested before it is indexed.
    for (size_t i = 0; names && i < limit && !names[i].empty(); ++i) {
        const osk::SFieldRep* f = type->find_field(names[i]);
        // A field of type st_null counts as not found. A usable field is matched first, so one
        // that is itself named "$reccount" would win over the pseudo-fact.
        if (f && f->desc->scalar_id() != osk::st_null) {
            fields.push_back(f->index);
            continue;
        }
        if (names[i] != record_count_fact)
            throw olap_error<std::domain_error>(0x20005, "Invalid field name: " + names[i]);
        if (record_count_seen)
            throw field_error(0x2000a,
                              vorn::format_to_string("Duplicate field name: '%s'", record_count_fact),
                              record_count_fact);
        record_count_seen = true;
        fields.push_back(-1);
    }
    return fields;
}

void DataCube::check_duplicate_fields(const Dataset& dataset, const std::vector<int32_t>& fields) {
    // Sorts a copy, because the caller's order decides which fact or dimension gets which number.
    // {4, 1, 4} becomes {1, 4, 4}, and adjacent_find stops at the first 4.
    std::vector<int32_t> sorted = fields;
    std::sort(sorted.begin(), sorted.end());
    const auto dup = std::adjacent_find(sorted.begin(), sorted.end());
    if (dup == sorted.end()) return;
    const char* name = field_name(dataset, *dup);
    throw field_error(0x2000a, vorn::format_to_string("Duplicate field name: '%s'", name), name);
}

void DataCube::check_fact_dimension_overlap(const Dataset& dataset, const std::vector<int32_t>& facts,
                                            const std::vector<int32_t>& dimensions) {
    std::vector<int32_t> a = facts, b = dimensions, common;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Needs both inputs sorted. Facts {2, -1} and dimensions {0, 2, 3} become {-1, 2} and {0, 2,
    // 3}, leaving {2}; with several shared fields the error names the one with the lowest index.
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
    if (common.empty()) return;
    throw olap_error<std::domain_error>(
        0x20006, vorn::format_to_string("Attempt to use a field '%s' both as a fact and dimension",
                                        field_name(dataset, common.front())));
}

void DataCube::build_facts(Dataset& dataset, const std::vector<int32_t>& facts, bool release_source) {
    for (int32_t field : facts) {
        const std::span<double> column = add_fact(field_name(dataset, field));
        // The dataset writes straight into the cube's new column. A field of -1 is passed on as it
        // is and asks for the record counts.
        dataset.get_fact(field, column, release_source);
    }
}

void DataCube::build_dimensions(Dataset& dataset, const std::vector<int32_t>& dimensions,
                                bool release_source) {
    for (int32_t field : dimensions) {
        const osk::SFieldRep& f = dataset.type()->field(field);
        const int32_t d = add_dimension(f.name, f.desc, f.dim);
        // The dimension must be added first, as its number d selects the matrix column, which has
        // one int32_t per record.
        const std::span<int32_t> column(index_matrix.column(uint32_t(d)), record_count());
        const DataArray values = dataset.get_dimension(field, column, release_source);
        dimension_data[size_t(d)] = new ArrayDimData(this, d, values);
        // Keeps the number of values get_dimension returned for this dimension, under the same
        // number d as its data.
        value_counts[size_t(d)] = values.count;
    }
}

} // namespace PXOLAP
