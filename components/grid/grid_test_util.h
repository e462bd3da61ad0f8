// A pivot grid over a small cube for the grid's tests: dimensions Region,
// Product and Month, facts Sales (sum), Top (max) and Low (min) of Amount,
// the grid's view over a slice with the given row and column dimensions and
// every fact visible. Optionally the grid sits on a form that has a window,
// so that everything a window needs (measuring, layout, the cell cache,
// scrolling) runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "components/grid/data_grid.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/views_test_util.h"
#include "platform/ui/forms.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube::testing {

// A stand-in for a dimension's filter-bar item, with widths set by hand.
class TProbeDimItem : public vcl::TPanel, public TGridDimItem {
    VCL_CLASS(TProbeDimItem, vcl::TPanel)
public:
    explicit TProbeDimItem(vcl::TComponent* owner = nullptr) : vcl::TPanel(owner) {}
    vcl::TControl* item_control() override { return this; }
    int32_t fixed_width() const override { return fixed; }
    void set_fixed_width(int32_t width) override { fixed = width; }
    int32_t preferred_width() override { return preferred; }
    int32_t minimum_width() override { return minimum; }
    void update_properties() override { ++updates; }
    void set_drag_mark(bool dragging) override { marked = dragging ? 1 : 0; }
    int32_t fixed = 0, preferred = 40, minimum = 20, updates = 0, marked = -1;
};

// A grid whose dimensions have probe items, made on request by name.
class TItemGrid : public TQuorvelGrid {
    VCL_CLASS(TItemGrid, TQuorvelGrid)
public:
    explicit TItemGrid(vcl::TComponent* owner) : TQuorvelGrid(owner) {}
    TGridDimItem* dim_item(TViewDim* dim) override {
        for (auto& [name, item] : items)
            if (dim && name == dim->FieldName()) return item.get();
        return nullptr;
    }
    vcl::TControl* facts_list_control() override { return list.get(); }
    TProbeDimItem* add_item(const std::string& name, const vcl::TRect& bounds) {
        items.emplace_back(name, vcl::TOwned<TProbeDimItem>(vcl::Create<TProbeDimItem>(nullptr)));
        items.back().second->SetBoundsRect(bounds);
        return items.back().second.get();
    }
    std::vector<std::pair<std::string, vcl::TOwned<TProbeDimItem>>> items;
    vcl::TOwned<vcl::TControl> list;
};

// One row per (region, product): regions "R0000".., products "P00"..,
// Amount = region × products + product + 1.
inline std::vector<GridRow> many_rows(int regions, int products) {
    static std::deque<std::string> names;
    auto name = [](const char* pattern, int i) {
        char text[16];
        std::snprintf(text, sizeof text, pattern, i);
        names.emplace_back(text);
        return names.back().c_str();
    };
    std::vector<const char*> product_names;
    for (int p = 0; p < products; ++p) product_names.push_back(name("P%02d", p));
    std::vector<GridRow> rows;
    rows.reserve(size_t(regions) * size_t(products));
    for (int r = 0; r < regions; ++r) {
        const char* region = name("R%04d", r);
        for (int p = 0; p < products; ++p)
            rows.push_back({region, product_names[size_t(p)], 1, double(r * products + p + 1)});
    }
    return rows;
}

// many_rows with an amount of 1.00 in every row but the last, which holds a
// large one: its cells widen the fact's column once they come into view.
inline std::vector<GridRow> rows_ending_large(int regions, int products) {
    std::vector<GridRow> rows = many_rows(regions, products);
    for (GridRow& row : rows) row.amount = 1;
    rows.back().amount = 123456789.25;
    return rows;
}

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
