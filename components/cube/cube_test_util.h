// Helpers shared by the tests of the cube components: engine cubes built
// from rows, installed in a cube component, and the exceptions calls raise.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/cube/quorvel_cube.h"
#include "components/foundation/foundation_test_util.h"
#include "engine/core/data_cube.h"
#include "engine/core/engine_test_util.h"
#include "engine/core/fact_set.h"
#include "engine/query/permutation.h"

namespace Quorvelcube::testing {

using PXOLAP::testing::make_type;
using PXOLAP::testing::names;
using PXOLAP::testing::Row;
using Item = osk::SLayout::Item;

// An engine cube of the rows, with the named fact fields (every other field
// a dimension).
inline TQuorvelCube::CubePtr engine_cube(const osk::SType& type, const std::vector<Row>& rows,
                                         std::initializer_list<const char*> facts) {
    PXOLAP::DatasetP dataset(new PXOLAP::Dataset(type));
    for (const Row& row : rows) dataset->insert(row.ptr());
    const PXOLAP::testing::Names fact_names = names(facts);
    return TQuorvelCube::CubePtr(new PXOLAP::DataCube(*dataset, fact_names.data(), nullptr, true));
}

// The cube owns nothing of the caller's; Free it (or let the owner).
inline vcl::TOwned<TQuorvelCube> new_cube() {
    return vcl::TOwned<TQuorvelCube>(vcl::Create<TQuorvelCube>(nullptr));
}

struct SalesRow {
    const char* region;
    int32_t day; // days since 2004-01-01
    double amount;
    double qty;
};

// North 10/1 and 20/2, South 30/3, East 40/4: by region East 40, North 30,
// South 30; 100 in all over 4 records.
inline std::vector<SalesRow> sales_rows() {
    return {{"North", 4, 10, 1}, {"North", 5, 20, 2}, {"South", 4, 30, 3}, {"East", 31, 40, 4}};
}

// Dimensions Region and Day and base facts Amount and Qty (when the cube
// has none yet), then the rows installed as the cube's engine cube.
inline void open_sales(TQuorvelCube* cube, const std::vector<SalesRow>& data = sales_rows()) {
    using namespace Quorvelenums;
    if (cube->Dims()->Count() == 0) {
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Day", oft_DateTime);
    }
    if (cube->BaseFacts()->Count() == 0) {
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->BaseFacts()->Add("Qty", dsa_SUM);
    }
    const osk::SType type =
        make_type({Item(osk::st_char, 8, 0, "Region"), Item(osk::st_timestamp, 0, 0, "Day"),
                   Item(osk::st_double, 0, 0, "Amount"), Item(osk::st_double, 0, 0, "Qty")});
    std::vector<Row> rows;
    for (const SalesRow& r : data) {
        rows.emplace_back(type);
        rows.back()
            .text("Region", r.region)
            .set("Day", EpochTicks + (int64_t(37987) + r.day) * TicksPerDay)
            .set("Amount", r.amount)
            .set("Qty", r.qty);
    }
    TQuorvelCube::CubePtr engine = engine_cube(type, rows, {"Amount", "Qty", "$reccount"});
    cube->set_datacube(engine, false);
}

// The value of an engine fact at group `group` of `level` of the cube
// grouped by `grouping` (level -1: the whole cube).
inline double fact_value(TQuorvelCube* cube, int32_t fact, std::vector<int32_t> grouping = {},
                         int32_t level = -1, int32_t group = 0) {
    PXOLAP::FactsRegistry* registry = cube->cube_ptr().registry();
    vorn::PTDirectSmartPtr<PXOLAP::FactSet> set(new PXOLAP::FactSet(registry));
    set->activate(fact, true);
    std::vector<int32_t> all(cube->cube_ptr().cube()->dimension_count());
    for (size_t d = 0; d < all.size(); ++d) all[d] = int32_t(d);
    vorn::PTDirectSmartPtr<PXOLAP::Permutation> p(new PXOLAP::Permutation(set.get(), grouping, all, 127));
    return registry->descriptor(fact)->value(PXOLAP::DPoint(p.get(), level, group));
}

} // namespace Quorvelcube::testing
