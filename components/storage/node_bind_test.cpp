/*
 * Tests the binder on small cube and slice trees, on grid views and with a meta type made to fail,
 * and checks that TQuorvelMicroCube::Bind agrees with it. Source and destination captions start
 * with different letters, so a destination's caption after binding shows which source node was
 * copied onto it. The order of the bound list is checked as well as its content.
 */
#include "components/storage/node_bind.h"

#include <gtest/gtest.h>

#include "components/foundation/message_ids.h"
#include "components/grid/quorvel_grid.h"
#include "components/storage/meta_types.h"
#include "components/storage/micro_cube.h"
#include "components/storage/storage_test_util.h"
#include "components/views/views_test_util.h"

namespace Quorvelutils {
namespace {

using Quorvelcube::TNodeComponent;
using Quorvelcube::TQuorvelCube;
using Quorvelcube::TQuorvelSlice;
using testing::raised;

// A cube with slices captioned <prefix>0, <prefix>1, ...
struct Tree {
    // Must stay declared before cube, whose initializer passes it as the owner; members are
    // initialized in declaration order.
    vcl::TComponent owner;
    TQuorvelCube* cube = vcl::Create<TQuorvelCube>(&owner);
    std::vector<TQuorvelSlice*> slices;
    Tree(int n, const std::string& prefix) {
        cube->set_caption(prefix + "cube");
        for (int i = 0; i < n; ++i) {
            slices.push_back(vcl::Create<TQuorvelSlice>(&owner, cube));
            slices.back()->set_caption(prefix + std::to_string(i));
        }
    }
};

// Reads the captions of the destinations, which hold the source's text once copied. A binder that
// bound nothing has a null list and gives an empty vector.
std::vector<std::string> captions(const TQuorvelNodeBind& binder) {
    std::vector<std::string> out;
    if (binder.bound_nodes())
        for (TNodeComponent* node : *binder.bound_nodes()) out.push_back(node->get_caption());
    return out;
}

// In the forward case the destination has two slices against three, so s2 has no partner and is
// left out. In the backward cases the cube comes first, then the later sibling, and the given pair
// last, which is why s2 stands before s1.
TEST(NodeBind, ModesBindTheirPairs) {
    Tree src(3, "s");
    const struct {
        const char* what;
        int dest_slices;
        int dest_index; // -1: the cubes
        int src_index;
        TQuorvelBindType type;
        std::vector<std::string> bound; // captions after binding, in binding order
    } cases[] = {
        {"node", 3, 1, 1, bt_node, {"s1"}},
        {"forward, fewer slices", 2, -1, -1, bt_forward, {"scube", "s0", "s1"}},
        {"backward forward", 3, 1, 1, bt_backward_forward, {"scube", "s2", "s1"}},
        {"backward forward, shifted", 3, 0, 1, bt_backward_forward, {"scube", "s2", "s1"}},
    };
    for (const auto& c : cases) {
        // A fresh destination for each case, so no caption left by an earlier binding can pass for
        // a new one. The source is only read and is shared.
        Tree dest(c.dest_slices, "d");
        TNodeComponent* d =
            c.dest_index < 0 ? static_cast<TNodeComponent*>(dest.cube) : dest.slices[c.dest_index];
        TNodeComponent* s =
            c.src_index < 0 ? static_cast<TNodeComponent*>(src.cube) : src.slices[c.src_index];
        TQuorvelNodeBind binder;
        std::vector<std::pair<TNodeComponent*, TNodeComponent*>> reported;
        binder.OnBound = [&](TNodeComponent* a, TNodeComponent* b) { reported.emplace_back(a, b); };
        binder.Bind(d, s, c.type);
        EXPECT_EQ(captions(binder), c.bound) << c.what;
        // OnBound has to fire once for each listed node.
        EXPECT_EQ(reported.size(), c.bound.size()) << c.what;
        EXPECT_EQ(binder.failure(), nullptr) << c.what;
    }
    // The shifted pair binds slice 1 after slice 0 but leaves slice 2 alone.
    Tree dest(3, "d");
    TQuorvelNodeBind binder;
    // Here d = 0 and s = 1: destination slice 1 takes s2, then slice 0 takes s1. The source has no
    // slice 3, so destination slice 2 keeps its caption.
    binder.Bind(dest.slices[0], src.slices[1], bt_backward_forward);
    EXPECT_EQ(dest.slices[2]->get_caption(), "d2");
    // Cubes and slices are bound but no view, so there is nothing to activate.
    EXPECT_FALSE(binder.ActivateBoundViews());
}

TEST(NodeBind, PairsOfOtherKindsAreNotBound) {
    Tree src(1, "s");
    Tree dest(1, "d");
    TQuorvelNodeBind binder;
    // A slice cannot be copied onto a cube. The refusal counts as a mismatch, so failure() stays
    // null, and the walk stops before the children.
    binder.Bind(dest.cube, src.slices[0], bt_forward);
    EXPECT_EQ(binder.bound_count(), 0);
    EXPECT_EQ(binder.failure(), nullptr);
    EXPECT_EQ(dest.cube->get_caption(), "dcube");
    EXPECT_FALSE(TQuorvelMicroCube::Bind(dest.cube, src.slices[0]));
    // Binding a cube onto itself is refused too.
    EXPECT_FALSE(TQuorvelMicroCube::Bind(dest.cube, dest.cube));
    EXPECT_TRUE(TQuorvelMicroCube::Bind(dest.cube, src.cube));
    // The cube-level Bind reaches the children as well.
    EXPECT_EQ(dest.slices[0]->get_caption(), "s0");
}

TEST(NodeBind, ViewsBindThroughTheirClientsOrViewOntoView) {
    vcl::TComponent owner;
    TQuorvelCube* cube = vcl::Create<TQuorvelCube>(&owner);
    Quorvelcube::testing::open_grid(cube);
    TQuorvelSlice* slice = Quorvelcube::testing::make_slice(cube, {"Region"}, {"Product"});
    auto* grid = vcl::Create<Quorvelcube::TQuorvelGrid>(&owner);
    // This string is set on the grid and the null string below on its view, so finding both at the
    // destination shows that the client was copied together with its view.
    grid->set_totals_string("All");
    grid->get_view()->set_slice(slice);
    Quorvelcube::CreateFactsFromCube(grid->get_view(), 0, true);
    grid->get_view()->set_null_value_string("n/a");

    TQuorvelCube* dest_cube = vcl::Create<TQuorvelCube>(&owner);
    Quorvelcube::testing::open_grid(dest_cube);
    TQuorvelSlice* dest_slice = Quorvelcube::testing::make_slice(dest_cube, {"Region"}, {});
    auto* dest_grid = vcl::Create<Quorvelcube::TQuorvelGrid>(&owner);
    dest_grid->get_view()->set_slice(dest_slice);
    auto* external = vcl::Create<Quorvelcube::TExternalView>(&owner);
    external->set_slice(dest_slice);

    // Grid onto grid copies the grid with its view; a view without a client
    // takes the view's settings.
    TQuorvelNodeBind binder;
    binder.Bind(dest_grid->get_view(), grid->get_view(), bt_node);
    EXPECT_EQ(binder.bound_count(), 1);
    EXPECT_EQ(dest_grid->TotalsString(), "All");
    EXPECT_EQ(dest_grid->get_view()->NULLValueString(), "n/a");
    binder.Bind(external, grid->get_view(), bt_node);
    // Still 1, not 2: the second Bind started a new list that holds only the external view.
    EXPECT_EQ(binder.bound_count(), 1);
    EXPECT_EQ(external->NULLValueString(), "n/a");

    // Only the external view is in the list by now; activating it is expected to leave its slice
    // active too.
    EXPECT_TRUE(binder.ActivateBoundViews());
    EXPECT_TRUE(external->get_active());
    EXPECT_TRUE(dest_slice->get_active());
}

// A slice meta type whose copy fails part way with a metadata error.
class TBrokenSliceMeta : public TMetaQuorvelSlice {
public:
    // This code is not one of the two that assign treats as a mismatch, so the binder keeps the
    // error in failure().
    void assign(vcl::TObject*) override {
        throw Quorvelcube::EOLAPMetadata(Quorvelcube::ERR_METADATA_ASSIGN, {std::string("Dims")});
    }
};

TEST(NodeBind, APartialCopyIsAFailureNotABinding) {
    // The factory is kept so that the real slice meta type can be registered again at the end; the
    // registry is shared with other tests.
    TQuorvelMetaObject::TFactory original = TQuorvelMetaObject::UnRegisterMetaObject("TQuorvelSlice");
    TQuorvelMetaObject::RegisterMetaObject("TQuorvelSlice", &MetaFactory<TBrokenSliceMeta>);
    Tree src(2, "s");
    Tree dest(2, "d");
    TQuorvelNodeBind binder;
    binder.Bind(dest.cube, src.cube, bt_forward);
    // The cube is copied before its slices are tried, so it stays bound although both slices fail.
    EXPECT_EQ(captions(binder), std::vector<std::string>{"scube"});
    ASSERT_NE(binder.failure(), nullptr);
    EXPECT_EQ(binder.failure()->Code(), 202);
    // Where the binder only records the error, the cube-level Bind raises it.
    EXPECT_EQ(raised([&] { TQuorvelMicroCube::Bind(dest.cube, src.cube); }).code, 202);
    TQuorvelMetaObject::UnRegisterMetaObject("TQuorvelSlice");
    TQuorvelMetaObject::RegisterMetaObject("TQuorvelSlice", original);
}

} // namespace
} // namespace Quorvelutils
