// Helpers shared by the tests of the view components: a 20-row cube over
// Region x Product x Month, a holder component that streams its cube, slices
// and views as children, and the engine values a slice computes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/cube/cube_test_util.h"
#include "components/foundation/message_ids.h"
#include "components/views/quorvel_slice.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/slice_filter.h"
#include "components/views/view_fields.h"
#include "engine/core/facts_registry.h"
#include "platform/classes/class_registry.h"
#include "platform/streams/stream.h"

namespace Quorvelcube::testing {

// Row i (0..19): Region East/North/South/West by i % 4, Product A/B/C by
// i % 3, Month 1..5 by i % 5, Amount i + 1. Every (region, product, month)
// occurs at most once. Amount in all 210; North 50, South 55, West 60,
// East 45; product A 70, B 77, C 63.
inline const char* const Regions[] = {"East", "North", "South", "West"};
inline const char* const Products[] = {"A", "B", "C"};

struct GridRow {
    const char* region;
    const char* product;
    int32_t month;
    double amount;
};

inline std::vector<GridRow> grid_rows() {
    std::vector<GridRow> rows;
    for (int i = 0; i < 20; ++i) rows.push_back({Regions[i % 4], Products[i % 3], 1 + i % 5, double(i + 1)});
    return rows;
}

// Dimensions Region, Product, Month, base fact Amount and the fact Sales
// (sum of Amount) when the cube has none yet; then the rows installed as the
// cube's engine cube (the cube becomes active).
inline void open_grid(TQuorvelCube* cube, const std::vector<GridRow>& data = grid_rows()) {
    using namespace Quorvelenums;
    if (cube->Dims()->Count() == 0) {
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Product", oft_String);
        cube->Dims()->Add("Month", oft_Integer);
    }
    if (cube->BaseFacts()->Count() == 0) cube->BaseFacts()->Add("Amount", dsa_SUM);
    if (cube->Facts()->Count() == 0) cube->Facts()->add("Sales", "Amount", fa_SUM);
    const osk::SType type =
        make_type({Item(osk::st_char, 8, 0, "Region"), Item(osk::st_char, 8, 0, "Product"),
                   Item(osk::st_int32, 0, 0, "Month"), Item(osk::st_double, 0, 0, "Amount")});
    std::vector<Row> rows;
    for (const GridRow& r : data) {
        rows.emplace_back(type);
        rows.back()
            .text("Region", r.region)
            .text("Product", r.product)
            .set("Month", r.month)
            .set("Amount", r.amount);
    }
    TQuorvelCube::CubePtr engine = engine_cube(type, rows, {"Amount", "$reccount"});
    cube->set_datacube(engine, false);
}

// A slice of cube with the given dimensions on the vertical and horizontal
// axes (the cube's other dimensions outside).
inline TQuorvelSlice* make_slice(TQuorvelCube* cube, std::vector<std::string> vertical,
                                 std::vector<std::string> horizontal) {
    using namespace Quorvelenums;
    auto* slice = vcl::Create<TQuorvelSlice>(cube->Owner(), cube);
    for (const std::string& name : vertical) slice->Dims()->Add(name, da_vertical, -1);
    for (const std::string& name : horizontal) slice->Dims()->Add(name, da_horizontal, -1);
    for (int i = 0; i < cube->Dims()->Count(); ++i) {
        const std::string& name = cube->Dims()->Items(i)->FieldName();
        if (!slice->Dims()->Find(name)) slice->Dims()->Add(name, da_outside, -1);
    }
    return slice;
}

// The value of a cube fact at the grand total of an active slice (the fact
// is switched on in the slice's fact set).
inline double grand_total(TQuorvelSlice* slice, const std::string& fact = "Sales") {
    PXOLAP::Slice* engine = slice->slice();
    TCubeFact* f = slice->get_cube()->Facts()->Find(fact, true);
    engine->fact_set()->activate(f->no(), true);
    return engine->fact_set()->registry->descriptor(f->no())->value(
        PXOLAP::DPoint(engine->main_permutation(), -1, 0));
}

// Owns a cube, its slices and views and writes them as its children, so a
// component stream holds the whole tree.
class TTreeHolder : public vcl::TComponent {
    VCL_CLASS(TTreeHolder, vcl::TComponent)
public:
    explicit TTreeHolder(vcl::TComponent* owner = nullptr) : vcl::TComponent(owner) {}
    void GetChildren(const vcl::TGetChildProc& proc, vcl::TComponent* root) override {
        for (int i = 0; i < ComponentCount(); ++i)
            if (Components(i)->Owner() == root) proc(Components(i));
    }
};

// A view publishing every view property, its slice among them (as the
// grid's view does), so that a component stream restores its parent.
class TTestView : public TQuorvelView {
    VCL_CLASS(TTestView, TQuorvelView)
public:
    explicit TTestView(vcl::TComponent* owner) : TQuorvelView(owner) {}
    static void DeclareProperties(vcl::TPropertyBuilder<TTestView>& b) { declare_view_properties(b, 0x1FFF); }
};

inline void register_tree_classes() {
    vcl::RegisterClasses({TTreeHolder::StaticClass(), TQuorvelCube::StaticClass(), TQuorvelSlice::StaticClass(),
                          TTestView::StaticClass()});
}

// A view under slice with every cube fact, visible.
inline TTestView* make_view(TQuorvelSlice* slice, const std::string& name = "View1") {
    auto* view = vcl::Create<TTestView>(slice->Owner());
    view->SetName(name);
    view->set_slice(slice);
    CreateFactsFromCube(view, 0, true);
    return view;
}

// Region East/West by Product A/B: Amount 1234.5 (East, A), 10 (East, B)
// and 20 (West, A); (West, B) has no records. An active view shows Region
// on the rows (East, West, total) and Product on the columns (A, B, total).
struct TwoByTwo {
    TwoByTwo() {
        holder.reset(vcl::Create<TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        cube->SetName("Cube1");
        open_grid(cube, rows());
        slice = make_slice(cube, {"Region"}, {"Product"});
        slice->SetName("Slice1");
        view = make_view(slice);
        view->set_active(true);
        sales = view->get_facts()->Find("Sales");
    }
    static std::vector<GridRow> rows() { return {{"East", "A", 1, 1234.5}, {"East", "B", 1, 10}, {"West", "A", 1, 20}}; }

    vcl::TOwned<TTreeHolder> holder;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TTestView* view = nullptr;
    TViewFact* sales = nullptr;
};

// The tree written to a stream and read back into a new holder.
inline vcl::TOwned<TTreeHolder> round_trip(TTreeHolder* holder, std::string* bytes = nullptr) {
    register_tree_classes();
    vcl::TMemoryStream stream;
    stream.WriteComponent(holder);
    if (bytes) *bytes = std::string(static_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    stream.SetPosition(0);
    vcl::TOwned<TTreeHolder> copy(vcl::Create<TTreeHolder>());
    stream.ReadComponent(copy.get());
    return copy;
}

// Records the flags a component's chain delivers.
struct NoticeLog {
    explicit NoticeLog(TNodeComponent* node)
        : listener([this](vcl::TObject*, uint32_t flags) { flags_seen.push_back(flags); }) {
        node->chain().add(&listener);
    }
    std::vector<uint32_t> take() {
        std::vector<uint32_t> out;
        out.swap(flags_seen);
        return out;
    }
    std::vector<uint32_t> flags_seen;
    notify_listener_t listener;
};

} // namespace Quorvelcube::testing
