/*
 * Drives a slice through its public calls and checks the layout, the notices, the engine slice and
 * the error codes that come out. Each test gets a fresh component tree with one cube from the
 * fixture, places dimensions on the axes by hand or through a helper, then activates, moves,
 * re-parents or streams the slice. Notices are collected in a log that is emptied as it is read,
 * so each expectation covers just the steps since the last read. Within a test the steps build on
 * each other: most expected layouts depend on the moves before them.
 */
#include "components/views/quorvel_slice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/views/views_test_util.h"
#include "platform/app/application.h"
#include "platform/textform/textform.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// The holder owns the cube and the slices made here, so the raw pointers in the tests stay valid
// until the holder goes or a test frees the component itself.
class SliceTest : public ::testing::Test {
protected:
    void SetUp() override {
        holder.reset(vcl::Create<testing::TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        // The stream test looks the cube up by this name in the copied tree.
        cube->SetName("Cube1");
    }
    TQuorvelSlice* new_slice() {
        auto* slice = vcl::Create<TQuorvelSlice>(holder.get(), cube);
        // The component count makes the name unique as long as nothing is removed from the holder
        // between two calls.
        slice->SetName("Slice" + std::to_string(holder->ComponentCount()));
        return slice;
    }
    // Names of the entries, "axis:name" in collection order.
    static std::vector<std::string> layout(TQuorvelSlice* slice) {
        std::vector<std::string> out;
        for (int i = 0; i < slice->Dims()->Count(); ++i) {
            TSliceDim* d = slice->Dims()->Items(i);
            // The axis prints as its number: 0 vertical, 1 horizontal, 2 outside, 3 invisible. An
            // entry C on the horizontal axis gives "1:C", so one comparison checks both axis and
            // order.
            out.push_back(std::to_string(d->Axis()) + ":" + d->FieldName());
        }
        return out;
    }

    vcl::TOwned<testing::TTreeHolder> holder;
    TQuorvelCube* cube = nullptr;
};

TEST_F(SliceTest, ActivationBuildsTheEngineSliceAndAnnouncesOnce) {
    testing::open_grid(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Region"}, {"Product"});
    testing::NoticeLog log(slice);
    slice->set_active(true);
    ASSERT_TRUE(slice->get_active());
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x10000}));
    PXOLAP::Slice* engine = slice->slice();
    // The layout holds engine numbers of the geometric dimensions, vertical ones first: Region is
    // 0 and Product is 1. h_dims says how many at its end are horizontal, and main_order also
    // takes in the third dimension, which only filters.
    EXPECT_EQ(engine->layout, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(engine->h_dims, 1u);
    EXPECT_EQ(engine->main_order, (std::vector<int32_t>{0, 1, 2}));
    // Horizontal is the default root axis of a slice; nothing here has set it.
    EXPECT_EQ(engine->root_axis, PXOLAP::Slice::horizontal);
    EXPECT_EQ(slice->Dims()->Find("Region")->no(), 0);
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 210);

    // Again: nothing.
    slice->set_active(true);
    EXPECT_TRUE(log.take().empty());
    // Data points see the engine slice go.
    TWeakReference<TQuorvelSlice::SlicePtr> holder_ref(slice->slice(true));
    slice->set_active(false);
    EXPECT_FALSE(holder_ref);
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{ckEverything}));
    // Deactivation unbinds the entries from the cube dimensions, so the engine number 0 seen above
    // falls back to -1.
    EXPECT_EQ(slice->Dims()->Find("Region")->no(), -1);
    EXPECT_EQ(raised([&] { slice->slice(true); }).code, ERR_S_INACTIVE);
    slice->set_active(false);
    EXPECT_TRUE(log.take().empty());
}

// The checks before activation, in their order; the slice stays inactive
// and, when the checks fail, the cube is not opened.
TEST_F(SliceTest, ActivationFailures) {
    // This slice lacks dimensions as well as a cube, so the code also shows that the cube is
    // checked first.
    auto* orphan = vcl::Create<TQuorvelSlice>(holder.get());
    EXPECT_EQ(raised([&] { orphan->set_active(true); }),
              (Raised{"EOLAPStateError", ERR_S_NO_CUBE, "No cube is defined for a slice"}));

    cube->Dims()->Add("Region", oft_String);
    cube->Dims()->Add("Product", oft_String);
    TQuorvelSlice* slice = new_slice();
    EXPECT_EQ(raised([&] { slice->set_active(true); }).code, ERR_S_NO_DIMS);
    // Region exists in the cube but sits on da_outside, so the slice has a dimension and still
    // nothing to lay out.
    slice->Dims()->Add("Region", da_outside, -1);
    EXPECT_EQ(
        raised([&] { slice->set_active(true); }),
        (Raised{"EOLAPStateError", ERR_S_NO_ACTIVE_DIMS, "There are no dimensions at geometrical axes."}));
    // Color goes on a geometric axis so that the error can only come from the cube not having such
    // a dimension.
    slice->Dims()->Add("Color", da_vertical, -1);
    EXPECT_EQ(raised([&] { slice->set_active(true); }),
              (Raised{"EOLAPFieldError", ERR_S_DIM_NOT_FOUND,
                      "Dimension 'Color' defined in the slice is not found in the cube."}));
    EXPECT_FALSE(cube->get_active());
    // The checks pass: the cube's own failure (no source) comes through.
    slice->Dims()->Find("Color")->set_name("Product");
    EXPECT_EQ(raised([&] { slice->set_active(true); }).code, ERR_C_NO_DATASOURCE);
    EXPECT_FALSE(slice->get_active());
}

// An engine failure after the bracket opened: the dimensions are unbound and
// the clients hear of a state change, never of a completed activation.
TEST_F(SliceTest, FailedActivationNeverAnnouncesCompletion) {
    testing::open_grid(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Region"}, {});
    TDimsFilter* filter = slice->GetDimensionsFilter();
    TCubeDim* region = cube->Dims()->Find("Region");
    // The filter value is staged while the slice is inactive; activation then has to pass it to
    // the engine, which is the step made to fail here.
    filter->FilterValue(region, "North", true);
    // A stage that the engine refuses: bits for another value count.
    filter->impl()->dim_data(region).bits() = vorn::bitarray(7, true);
    testing::NoticeLog log(slice);
    const Raised r = raised([&] { slice->set_active(true); });
    EXPECT_EQ(r.cls, "EOLAPEngineError");
    EXPECT_FALSE(slice->get_active());
    EXPECT_EQ(slice->Dims()->Find("Region")->no(), -1);
    // Exactly one notice is expected: a client that waits for 0x10000 must not take the failed
    // attempt for a usable slice.
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{ckEverything}));
}

TEST_F(SliceTest, MovesKeepAxisOrderAndAnnounce) {
    // The cube stays closed in this test, as moving entries between axes needs no engine data.
    for (const char* name : {"A", "B", "C", "D", "E"}) cube->Dims()->Add(name, oft_String);
    TQuorvelSlice* slice = new_slice();
    TSliceDims* dims = slice->Dims();
    // A plain new entry lands at the end of da_outside, even behind invisible ones.
    dims->Add("E", da_invisible, -1);
    dims->add("A");
    EXPECT_EQ(dims->Find("A")->Axis(), da_outside);
    dims->Add("B", da_horizontal, -1);
    dims->Add("C", da_horizontal, -1);
    // Position 0 on an empty axis is valid because a joining entry may use the axis width itself,
    // here 0.
    dims->Add("D", da_vertical, 0);
    EXPECT_EQ(layout(slice), (std::vector<std::string>{"0:D", "1:B", "1:C", "2:A", "3:E"}));
    EXPECT_EQ(dims->Find("C")->DisplayName(), "C - horizontal [1]");
    EXPECT_EQ(GetAxisName(7), "<INVALID>");

    std::vector<std::pair<uint32_t, bool>> changes;
    dims->set_change_event(
        [&](vcl::TObject*, uint32_t flags, bool before) { changes.emplace_back(flags, before); });
    // One move, the result MoveTo should give, the flags announced and the layout afterwards.
    struct Case {
        const char* name;
        TDimAxis axis;
        int32_t position;
        bool moved;
        uint32_t flags;
        std::vector<std::string> after;
    };
    // The moves run in sequence on the same slice, so each starts from the layout the one before
    // left, and reordering them breaks the expectations. In the third, -3 on an axis of three
    // entries means position 0, which puts A before B and C. E and D cross da_invisible and so
    // announce 0x408 instead of 8.
    const Case cases[] = {
        {"A", da_horizontal, 2, true, 8, {"0:D", "1:B", "1:C", "1:A", "3:E"}},
        {"A", da_horizontal, 2, false, 0, {"0:D", "1:B", "1:C", "1:A", "3:E"}},
        {"A", da_horizontal, -3, true, 8, {"0:D", "1:A", "1:B", "1:C", "3:E"}},
        {"E", da_outside, 0, true, 0x408, {"0:D", "1:A", "1:B", "1:C", "2:E"}},
        {"D", da_invisible, -1, true, 0x408, {"1:A", "1:B", "1:C", "2:E", "3:D"}},
        {"C", da_vertical, 0, true, 8, {"0:C", "1:A", "1:B", "2:E", "3:D"}},
    };
    for (const Case& c : cases) {
        changes.clear();
        EXPECT_EQ(dims->Find(c.name)->MoveTo(c.axis, c.position), c.moved) << c.name;
        EXPECT_EQ(layout(slice), c.after) << c.name;
        // A real move gives two calls with the same flags, first before and then after the change;
        // a move to the entry's present place gives none.
        if (c.moved)
            EXPECT_EQ(changes, (std::vector<std::pair<uint32_t, bool>>{{c.flags, true}, {c.flags, false}}));
        else
            EXPECT_TRUE(changes.empty());
    }
    // Joining an axis of two: positions 0..2 (or -3..-1); not 3.
    EXPECT_EQ(raised([&] { dims->Find("E")->MoveTo(da_horizontal, 3); }),
              (Raised{"EOLAPOutOfRange", ERR_S_DIMPOS_RANGE,
                      "The position of a dimension on the axis is out of range (3)."}));
    // GetDim looks up an existing entry, so with two on the axis -3 is out of range here, though a
    // joining entry could be moved there.
    EXPECT_EQ(raised([&] { dims->GetDim(da_horizontal, -3); }).code, ERR_S_DIMPOS_RANGE);
    EXPECT_EQ(dims->GetDim(da_horizontal, -1)->FieldName(), "B");
    // Index writes at run time leave the entry where it is.
    dims->Find("D")->SetIndex(0);
    EXPECT_EQ(layout(slice), (std::vector<std::string>{"0:C", "1:A", "1:B", "2:E", "3:D"}));
}

TEST_F(SliceTest, RootAxisAndRootDimension) {
    testing::open_grid(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Region", "Month"}, {"Product"});
    testing::NoticeLog log(slice);
    EXPECT_EQ(raised([&] { slice->set_root_axis(da_outside); }).code, ERR_AXIS_NONGEOMETRICAL);

    // The blanks are trimmed, Month goes from position 1 to 0 of the vertical axis, and the root
    // axis follows it there from horizontal.
    slice->set_root_dim("  Month ");
    EXPECT_EQ(slice->get_root_dim(), "Month");
    EXPECT_EQ(slice->RootAxis(), da_vertical);
    EXPECT_EQ(slice->Dims()->GetDim(da_vertical, 0)->FieldName(), "Month");
    // The move (8), the re-layout (0x100) and the root change (0x6000) arrive as one or-ed notice
    // because they share an update bracket. 0x100 is present although the slice is inactive, since
    // a re-layout of an inactive slice reports a change.
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x6000 | 0x100 | 8}));
    // The root dimension decides the root axis and stays in front.
    EXPECT_EQ(
        raised([&] { slice->set_root_axis(da_horizontal); }),
        (Raised{"EOLAPStateError", ERR_S_ROOT_PINNED, "Cannot change the root axis - the root is pinned."}));
    EXPECT_EQ(raised([&] { slice->Dims()->Find("Month")->MoveTo(da_outside, 0); }).code,
              ERR_AXIS_NONGEOMETRICAL);
    EXPECT_EQ(raised([&] { slice->Dims()->Find("Month")->MoveTo(da_vertical, 1); }).code, ERR_S_DIMPOS_RANGE);
    move_pos_t pos;
    // Month holds position 0 of the vertical axis as the root dimension, so no other entry may be
    // put in front of it.
    EXPECT_FALSE(slice->Dims()->Find("Region")->CanMoveTo(da_vertical, 0, false, pos));
    // It may go to the front of the other geometric axis, taking RootAxis along.
    EXPECT_TRUE(slice->Dims()->Find("Month")->MoveTo(da_horizontal, 0));
    EXPECT_EQ(slice->RootAxis(), da_horizontal);
    EXPECT_EQ(raised([&] { slice->set_root_dim("Colour"); }).code, ERR_FLD_NOT_FOUND);
    EXPECT_EQ(slice->get_root_dim(), "Month");

    // Clearing the pin while a root dimension exists changes nothing visible.
    log.take();
    slice->set_pin_root_axis(false);
    EXPECT_TRUE(log.take().empty());
    slice->set_root_dim("");
    EXPECT_EQ(slice->get_root_dim(), "");
    slice->set_pin_root_axis(true);
    // Two separate notices: one for clearing the root dimension, one for setting the pin.
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x6000, 0x6000}));
    EXPECT_EQ(raised([&] { slice->set_root_axis(da_vertical); }).code, ERR_S_ROOT_PINNED);
    // The pin has to be released before the next step, as it alone is enough to refuse a new root
    // axis with 260.
    slice->set_pin_root_axis(false);

    // On an active slice a new root axis lays the engine slice out again.
    slice->set_active(true);
    // RootAxis is horizontal since Month moved there, so this is a real change and not a call that
    // does nothing.
    slice->set_root_axis(da_vertical);
    EXPECT_EQ(slice->slice()->root_axis, PXOLAP::Slice::vertical);
}

TEST_F(SliceTest, RelayoutOfAnActiveSlice) {
    testing::open_grid(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Region"}, {"Product"});
    int rotated = 0;
    slice->OnRotated = [&](vcl::TObject*) { ++rotated; };
    slice->set_active(true);
    slice->Dims()->Find("Product")->MoveTo(da_vertical, -1);
    EXPECT_EQ(rotated, 1);
    // The engine numbers stay in the same order when Product joins Region on the vertical axis;
    // only h_dims, dropping from 1 to 0, tells the two layouts apart.
    EXPECT_EQ(slice->slice()->layout, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(slice->slice()->h_dims, 0u);
    // The grand total does not depend on which axis a dimension lies on, so it must match the
    // total before the move.
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 210);

    // The last geometric dimension may leave for da_invisible (which
    // deactivates the slice), never for da_outside.
    slice->Dims()->Find("Product")->MoveTo(da_outside, 0);
    move_pos_t pos;
    TSliceDim* region = slice->Dims()->Find("Region");
    EXPECT_FALSE(region->CanMoveTo(da_outside, 0, false, pos));
    EXPECT_TRUE(region->CanMoveTo(da_invisible, -1, false, pos));
    region->MoveTo(da_invisible, -1);
    EXPECT_FALSE(slice->get_active());

    // Options ban axes; a move to -1 means the end of the axis.
    TSliceDim* month = slice->Dims()->Find("Month");
    month->set_options(TDimOptions{do_ban_vertical_pos});
    EXPECT_FALSE(month->CanMoveTo(da_vertical, 0, false, pos));
    EXPECT_TRUE(month->CanMoveTo(da_horizontal, -1, true, pos));
    // The horizontal axis is empty by now, so its end is position 0. after comes back false
    // although true was asked, because there is no entry to stand behind.
    EXPECT_EQ(pos.position, 0);
    EXPECT_FALSE(pos.after);
    EXPECT_EQ(raised([&] { month->CanMoveTo(nullptr, false, pos); }).code, ERR_ARG_NULL);
}

TEST_F(SliceTest, DimensionChangesOfAnActiveSlice) {
    testing::open_grid(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Region"}, {"Product"});
    slice->set_active(true);
    EXPECT_EQ(raised([&] { slice->Dims()->add("X"); }).code, ERR_S_ACTIVE);
    EXPECT_EQ(raised([&] { slice->Dims()->Find("Month")->set_disallow_multiple_values(true); }).code,
              ERR_S_ACTIVE);
    // The refused entry must not stay behind in the collection: still Region, Product and Month.
    EXPECT_EQ(slice->Dims()->Count(), 3);
    // Removing an entry deactivates first.
    slice->Dims()->Find("Month")->Free();
    EXPECT_FALSE(slice->get_active());
}

// Closing the cube, losing it or re-parenting deactivates; a new cube
// announces everything and drops the filter with what it had staged.
TEST_F(SliceTest, CubeChanges) {
    testing::open_grid(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Region"}, {"Product"});
    slice->set_active(true);
    cube->set_active(false);
    EXPECT_FALSE(slice->get_active());

    testing::open_grid(cube);
    slice->set_active(true);
    auto* other = vcl::Create<TQuorvelCube>(holder.get());
    testing::open_grid(other);
    slice->GetDimensionsFilter();
    EXPECT_TRUE(slice->has_filter_object());
    testing::NoticeLog log(slice);
    slice->set_cube(other);
    EXPECT_FALSE(slice->get_active());
    EXPECT_FALSE(slice->has_filter_object());
    // The first notice comes from deactivating under the old cube, the second from attaching to
    // the new one.
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{ckEverything, ckEverything}));
    EXPECT_EQ(cube->get_children().size(), 0u);
    // A slice is a node too, but only a cube is accepted as its parent.
    EXPECT_EQ(raised([&] { slice->set_parent_node(slice); }).cls, "EInvalidOperation");

    // Activated again so that freeing the cube has to deactivate the slice. The slice itself
    // survives, since the holder owns it and the cube is merely its parent node.
    slice->set_active(true);
    other->Free();
    EXPECT_EQ(slice->get_cube(), nullptr);
    EXPECT_FALSE(slice->get_active());
}

TEST_F(SliceTest, CreateDimsFromCube) {
    for (const char* name : {"A", "B", "C"}) cube->Dims()->Add(name, oft_String);
    cube->Dims()->Find("B")->set_caption("Bee");
    TQuorvelSlice* slice = new_slice();
    EXPECT_EQ(raised([] { CreateDimsFromCube(nullptr, 0, da_outside); }).code, ERR_ARG_NULL);
    EXPECT_TRUE(CreateDimsFromCube(slice, 0, da_vertical));
    EXPECT_EQ(layout(slice), (std::vector<std::string>{"0:A", "0:B", "0:C"}));
    EXPECT_EQ(slice->Dims()->Find("B")->get_caption(), "Bee");

    // Without replacing only missing ones are added, at the end of the axis.
    slice->Dims()->Find("B")->Free();
    slice->Dims()->Find("A")->MoveTo(da_horizontal, 0);
    EXPECT_TRUE(CreateDimsFromCube(slice, 2, da_horizontal));
    // B was the only one missing and joins behind A; C and A keep their places, because existing
    // entries are not moved to the requested axis.
    EXPECT_EQ(layout(slice), (std::vector<std::string>{"0:C", "1:A", "1:B"}));
    // Nothing is missing any more, so the call reports no change.
    EXPECT_FALSE(CreateDimsFromCube(slice, 2, da_horizontal));

    // Asked (a batch run answers yes): everything anew.
    EXPECT_TRUE(CreateDimsFromCube(slice, 1, da_outside));
    // The entries come back in the cube's order on the new axis, with nothing left of the former
    // layout.
    EXPECT_EQ(layout(slice), (std::vector<std::string>{"2:A", "2:B", "2:C"}));
}

// What a slice stores: layout, root settings, never Active; old names read
// into the new properties.
TEST_F(SliceTest, StreamRoundTripAndOldProperties) {
    testing::open_grid(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Region", "Month"}, {"Product"});
    slice->SetName("Slice1");
    slice->Dims()->Find("Month")->set_options(TDimOptions{do_ban_outside_pos});
    slice->set_root_dim("Month");
    // The slice is active while it is written, so the missing "Active" in the bytes shows that the
    // state is left out and not just at its default.
    slice->set_active(true);

    std::string bytes;
    vcl::TOwned<testing::TTreeHolder> copy = testing::round_trip(holder.get(), &bytes);
    EXPECT_EQ(bytes.find("Active"), std::string::npos);
    auto* read = static_cast<TQuorvelSlice*>(copy->FindComponent(slice->Name()));
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->get_active());
    // The reference to the cube must resolve inside the copied tree, not to the cube of the
    // original.
    EXPECT_EQ(read->get_cube(), copy->FindComponent("Cube1"));
    EXPECT_EQ(layout(read), layout(slice));
    EXPECT_EQ(read->get_root_dim(), "Month");
    EXPECT_EQ(read->RootAxis(), da_vertical);
    EXPECT_EQ(read->Dims()->Find("Month")->Options(), TDimOptions{do_ban_outside_pos});

    // The same tree in text form, with the old names of earlier versions.
    auto to_text = [](const std::string& binary) {
        vcl::TStringStream in(binary), out;
        vcl::ObjectBinaryToText(&in, &out);
        return out.DataString();
    };
    slice->set_active(false);
    // Only the live slice loses its root dimension; the bytes were taken before, so the text below
    // still contains RootDim. The order of the entries stays as it was, which the layout
    // comparison further down relies on.
    slice->set_root_dim("");
    std::string text = to_text(bytes);
    // Replaces the first match only. The patterns carry the exact indentation and line ends of the
    // text form, so they must follow any change in what is stored or in its order.
    const auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    // Without RootDim and RootAxis, MainAxis is left as the source of the root axis. MainAxis = 1
    // is horizontal, so RootAxis must become the other one, vertical, which also differs from the
    // default.
    replace("    RootDim = 'Month'\r\n", "");
    replace("    RootAxis = da_vertical\r\n", "    MainAxis = 1\r\n    DimGroups = 2\r\n");
    replace("        FieldName = 'Product'\r\n        Axis = da_horizontal\r\n",
            "        FieldName = 'Product'\r\n        DimAxis = da_horizontal\r\n        GroupNo = 4\r\n");
    auto read_text = [&](const std::string& form) {
        vcl::TStringStream in(form);
        vcl::TMemoryStream binary;
        vcl::ObjectTextToBinary(&in, &binary);
        // The conversion leaves the stream at its end; reading has to start from the beginning.
        binary.SetPosition(0);
        vcl::TOwned<testing::TTreeHolder> tree(vcl::Create<testing::TTreeHolder>());
        binary.ReadComponent(tree.get());
        return tree;
    };
    vcl::TOwned<testing::TTreeHolder> old = read_text(text);
    auto* old_slice = static_cast<TQuorvelSlice*>(old->FindComponent(slice->Name()));
    EXPECT_EQ(old_slice->RootAxis(), da_vertical);
    EXPECT_EQ(old_slice->Dims()->Find("Product")->Axis(), da_horizontal);
    EXPECT_EQ(layout(old_slice), layout(slice));

    std::string bad = text;
    // 12 is the length of "MainAxis = 1". Only 0 and 1 name a geometric axis, so 2 must make the
    // whole read fail.
    bad.replace(bad.find("MainAxis = 1"), 12, "MainAxis = 2");
    EXPECT_EQ(raised([&] { read_text(bad); }).code, ERR_AXIS_NONGEOMETRICAL);
}

} // namespace
} // namespace Quorvelcube
