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

} // namespace Quorvelcube::testing
