// The cube of the grid and report benchmarks: one record per row name i,
// eight products P0..P7 (product = i % 8) on the columns and Amount =
// i % 1000 + 0.25, shown by the facts Sales (sum) and Top (max).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/cube/quorvel_cube.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_slice.h"
#include "components/views/view_fields.h"
#include "platform/data/dataset.h"
#include "platform/data/memdataset.h"

namespace bench {

inline double grid_amount(uint32_t i) {
    return double(i % 1000) + 0.25;
}

struct GridCube {
    vcl::TOwned<vcl::TMemDataSet> dataset{vcl::Create<vcl::TMemDataSet>(nullptr)};
    vcl::TOwned<vcl::TComponent> owner{vcl::Create<vcl::TComponent>(nullptr)};
    vcl::TOwned<vcl::TDataSource> source{vcl::Create<vcl::TDataSource>(nullptr)};
    Quorvelcube::TQuorvelCube* cube = nullptr;

    // `rows` records whose dimension `dim` holds name(i) (at most `width`
    // bytes); the cube is left inactive, for the caller to time its load.
    GridCube(const char* dim, int width, uint32_t rows, std::string (*name)(uint32_t)) : dim_(dim) {
        using namespace Quorvelenums;
        dataset->FieldDefs()->Add(dim, vcl::ftString, width);
        dataset->FieldDefs()->Add("Product", vcl::ftString, 4);
        dataset->FieldDefs()->Add("Amount", vcl::ftFloat);
        dataset->CreateDataSet();
        std::vector<vcl::Variant> values(3);
        for (uint32_t i = 0; i < rows; ++i) {
            values[0] = vcl::Variant(name(i));
            values[1] = vcl::Variant("P" + std::to_string(i % 8));
            values[2] = vcl::Variant(grid_amount(i));
            dataset->AppendRecord(values);
        }
        source->SetDataSet(dataset.get());
        cube = vcl::Create<Quorvelcube::TQuorvelCube>(owner.get());
        cube->Dims()->Add(dim, oft_String);
        cube->Dims()->Add("Product", oft_String);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->Facts()->add("Sales", "Amount", fa_SUM);
        cube->Facts()->add("Top", "Amount", fa_MAX);
        cube->set_datasource(source.get());
    }

    // A grid showing the active cube: the names down, the products across.
    Quorvelcube::TQuorvelGrid* grid() {
        using namespace Quorvelenums;
        auto* slice = vcl::Create<Quorvelcube::TQuorvelSlice>(owner.get(), cube);
        slice->Dims()->Add(dim_, da_vertical, -1);
        slice->Dims()->Add("Product", da_horizontal, -1);
        auto* grid = vcl::Create<Quorvelcube::TQuorvelGrid>(owner.get());
        grid->get_view()->set_slice(slice);
        Quorvelcube::CreateFactsFromCube(grid->get_view(), 0, true);
        grid->get_view()->set_active(true);
        return grid;
    }

private:
    std::string dim_;
};

} // namespace bench
