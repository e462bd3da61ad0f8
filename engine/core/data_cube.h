// The hypercube built from an engine dataset: one fact column per named
// fact, one dimension per dimension field, filled by the dataset column by
// column. With release_source the dataset hands over and frees each column
// as soon as the cube has its copy, and is emptied at the end, so the build
// needs about one dataset plus one cube of memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/timers.h"
#include "engine/core/dataset.h"
#include "engine/core/hypercube.h"

namespace PXOLAP {

class DataCube : public HyperCube {
public:
    // The pseudo-fact of the number of source rows behind each record.
    static constexpr const char* record_count_fact = "$reccount";

    // fact_names: at most 256 names of dataset fields or "$reccount",
    // ended by an empty name; fact f of the cube is entry f. dimension_names:
    // null (every field that is not a fact, in field order) or at most 128
    // field names, ended by an empty name; dimension d is entry d.
    // Throws 0x20001 (an empty dataset, before any name is looked at),
    // 0x20005 (an unknown name; "$reccount" as a dimension), field_error
    // 0x2000a (a name twice in one list), 0x20006 (a field in both lists),
    // 0x40001 (too many facts or dimensions).
    DataCube(Dataset& dataset, const std::string* fact_names, const std::string* dimension_names,
             bool release_source);

    vorn::PCPUTimer timer;

private:
    static std::vector<int32_t> map_field_names(const std::string* names, size_t limit,
                                                const osk::SType& type);
    static void check_duplicate_fields(const Dataset& dataset, const std::vector<int32_t>& fields);
    static void check_fact_dimension_overlap(const Dataset& dataset, const std::vector<int32_t>& facts,
                                             const std::vector<int32_t>& dimensions);
    void build_facts(Dataset& dataset, const std::vector<int32_t>& facts, bool release_source);
    void build_dimensions(Dataset& dataset, const std::vector<int32_t>& dimensions, bool release_source);
};

} // namespace PXOLAP
