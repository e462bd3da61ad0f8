// A pivot grid over a small cube for the grid's tests: dimensions Region,
// Product and Month, facts Sales (sum), Top (max) and Low (min) of Amount,
// the grid's view over a slice with the given row and column dimensions and
// every fact visible. Optionally the grid sits on a form that has a window,
// so that everything a window needs (measuring, layout, the cell cache,
// scrolling) runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/grid/data_grid.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/views_test_util.h"
#include "platform/ui/forms.h"

namespace Quorvelcube::testing {

template <class G> struct BasicGridFixture {
    explicit BasicGridFixture(std::vector<std::string> rows = {"Region"},
                              std::vector<std::string> columns = {"Product"},
                              const std::vector<GridRow>& data = grid_rows()) {
        using namespace Quorvelenums;
        holder.reset(vcl::Create<TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Product", oft_String);
        cube->Dims()->Add("Month", oft_Integer);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->Facts()->add("Sales", "Amount", fa_SUM);
        cube->Facts()->add("Top", "Amount", fa_MAX);
        cube->Facts()->add("Low", "Amount", fa_MIN);
        open_grid(cube, data);
        slice = make_slice(cube, std::move(rows), std::move(columns));
        grid = vcl::Create<G>(holder.get());
        view()->set_slice(slice);
        CreateFactsFromCube(view(), 0, true);
    }
    // The grid on a form of the given client size, with its window; the
    // form frees the grid with itself.
    void show(int32_t width = 450, int32_t height = 250) {
        form.reset(vcl::Create<vcl::TForm>(nullptr));
        form->SetClientWidth(width);
        form->SetClientHeight(height);
        grid->SetParent(form.get());
        grid->SetBounds(0, 0, width, height);
        form->HandleNeeded();
        ASSERT_TRUE(grid->HandleAllocated());
    }

    TGridView* view() const { return grid->get_view(); }
    TGridFact* fact(const std::string& name) const {
        return dynamic_cast<TGridFact*>(view()->get_facts()->Find(name));
    }
    TGridAxis& rows() const { return grid->get_axis(Quorvelenums::da_vertical); }
    TGridAxis& columns() const { return grid->get_axis(Quorvelenums::da_horizontal); }

    vcl::TOwned<TTreeHolder> holder;
    vcl::TOwned<vcl::TForm> form;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    G* grid = nullptr;
};

using GridFixture = BasicGridFixture<TQuorvelGrid>;

} // namespace Quorvelcube::testing
