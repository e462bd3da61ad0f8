/*
 * Checks the container by saving a small sales cube to a temporary directory or a memory stream,
 * loading it into a second container and comparing the trees, engine cubes and stored activation.
 * SalesTree provides the source in a known state, one active filtered slice and one inactive
 * slice, and most expected numbers follow from its six rows. Other tests force failures through
 * null arguments, inactive cubes, record limits, a stream that runs full and a file size limit,
 * then look at what is left behind. The last one checks the collected stylesheets and holders
 * without writing a file.
 */
#include "components/storage/micro_cube.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "components/grid/quorvel_grid.h"
#include "components/storage/storage_test_util.h"
#include "components/views/quorvel_style.h"
#include "components/views/quorvel_stylesheet.h"
#include "components/views/views_test_util.h"
#include "engine/storage/storage_test_util.h"
#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"

namespace Quorvelutils {
namespace {

using namespace Quorvelenums;
using Quorvelcube::TCubeDim;
using Quorvelcube::TNodeComponent;
using Quorvelcube::TQuorvelAttributes;
using Quorvelcube::TQuorvelCube;
using Quorvelcube::TQuorvelSlice;
using testing::Raised;
using testing::raised;
namespace fs = std::filesystem;

struct SaleRow {
    const char* region;
    int y, m, d;
    double amount;
};
// The amounts add up to 100, of which North has 30, so the total without North is 70. The negative
// zero and the tiny last value do not change these sums; they are there to be stored and compared
// like the others.
const SaleRow Rows[] = {{"North", 2004, 1, 5, 10}, {"North", 2004, 2, 6, 20},  {"South", 2004, 1, 5, 30},
                        {"East", 2005, 3, 1, 40},  {"East", 2005, 3, 2, -0.0}, {"South", 2005, 7, 9, 1e-310}};

std::string read_file(const fs::path& path) {
    // Binary mode keeps the bytes as they are, which the comparison of whole files needs. A file
    // that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> dir_entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string attribute(TNodeComponent* node, const char* name) {
    std::string value;
    node->custom_attributes().getattr(TQuorvelAttributes::InternAttrName(name), &value, false);
    return value;
}

TQuorvelSlice* slice_at(TQuorvelCube* cube, int i) {
    // Gives null when the child is not a slice.
    return dynamic_cast<TQuorvelSlice*>(cube->get_child_node(i));
}

// A cube over an in-memory dataset with a derived YEAR dimension, and two
// slices: Slice1 active and filtered to North, Slice2 inactive with a
// caption and an attribute.
struct SalesTree {
    vcl::TComponent owner;
    vcl::TOwned<vcl::TMemDataSet> ds{vcl::Create<vcl::TMemDataSet>(nullptr)};
    vcl::TOwned<vcl::TDataSource> source{vcl::Create<vcl::TDataSource>(nullptr)};
    TQuorvelCube* cube = vcl::Create<TQuorvelCube>(&owner);
    TQuorvelSlice* first;
    TQuorvelSlice* second;

    SalesTree() {
        ds->FieldDefs()->Add("Region", vcl::ftString, 10);
        ds->FieldDefs()->Add("Day", vcl::ftDate);
        ds->FieldDefs()->Add("Amount", vcl::ftFloat);
        ds->CreateDataSet();
        for (const SaleRow& r : Rows)
            ds->AppendRecord({vcl::Variant(r.region), vcl::Variant::FromDate(vcl::EncodeDate(r.y, r.m, r.d)),
                              vcl::Variant(r.amount)});
        source->SetDataSet(ds.get());
        cube->SetName("Cube");
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Day", oft_Date);
        // Derived from Day and added third, so its number is 2 in the checks after loading.
        cube->Dims()->Add("YEAR_Day", oft_Smallint, mt_y_split, "Day");
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->Facts()->add("Sales", "Amount", fa_SUM);
        cube->set_datasource(source.get());
        // The cube is opened before the slices are made, so that the first one can be activated
        // and filtered on real values.
        cube->set_active(true);
        first = Quorvelcube::testing::make_slice(cube, {"Region"}, {"YEAR_Day"});
        first->SetName("Slice1");
        first->set_active(true);
        // Takes North out of the slice, which lowers its grand total from 100 to 70. The tests use
        // 70 to see that the filter has travelled with the slice.
        first->GetDimensionsFilter()->FilterValue(cube->Dims()->Find("Region", true), "North", true)->Apply();
        second = Quorvelcube::testing::make_slice(cube, {"Day"}, {});
        // Left inactive on purpose: it is the node that the stored list must not name and that an
        // active subset must leave out.
        second->SetName("Slice2");
        second->set_caption("By day");
        second->custom_attributes().setattr(TQuorvelAttributes::InternAttrName("note"), std::string("x"));
    }
};

class MicroCubeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so it needs a buffer of its own
        // that can be changed, not a literal.
        std::string tmpl = (fs::temp_directory_path() / "micro_cube_XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        path = (dir / "a.cube").string();
    }
    // Removes the directory with whatever a test left in it, also after a failed check.
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::string path;
};

TEST_F(MicroCubeFiles, SavedCubeLoadsWithItsDesignRecordsAndSlices) {
    SalesTree tree;
    {
        // The inner scope ends the saving container before the loading starts, so the checks below
        // depend on the file alone.
        TQuorvelMicroCube saver(&tree.owner, tree.cube);
        saver.SaveCube(path);
    }
    // The file is written beside its target and then renamed; a single entry shows that no
    // temporary file stays.
    EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"a.cube"});

    TQuorvelMicroCube loader(nullptr);
    loader.LoadCube(path);
    TQuorvelCube* cube = loader.cube();
    ASSERT_NE(cube, nullptr);
    ASSERT_TRUE(cube->get_active());
    // The loaded cube is a new object owned by the loader, not the source cube found again.
    EXPECT_NE(cube, tree.cube);
    EXPECT_EQ(cube->Owner(), &loader);

    // The derived dimension is the stored column, adopted: no second one.
    ASSERT_EQ(cube->Dims()->Count(), 3);
    TCubeDim* year = cube->Dims()->Find("YEAR_Day", true);
    EXPECT_FALSE(year->IsBase());
    EXPECT_EQ(year->no(), 2);
    EXPECT_EQ(cube->cube_ptr().cube()->dimension_count(), 3u);
    EXPECT_EQ(cube->Dims()->Find("Day", true)->get_field_type(), oft_Date);
    ASSERT_EQ(cube->Facts()->Count(), 1);
    EXPECT_EQ(cube->Facts()->Items(0)->FieldName(), "Sales");
    PXOLAP::testing::expect_same_cube(*tree.cube->cube_ptr().cube(), *cube->cube_ptr().cube());

    ASSERT_EQ(cube->get_children().size(), 2u);
    TQuorvelSlice* first = slice_at(cube, 0);
    TQuorvelSlice* second = slice_at(cube, 1);
    EXPECT_EQ(first->Name(), "Slice1");
    EXPECT_EQ(second->get_caption(), "By day");
    EXPECT_EQ(attribute(second, "note"), "x");
    // The save wrote "Slice1;" and the reading put a delimiter on each side. Slice2 is missing
    // because it was inactive.
    EXPECT_EQ(loader.active_nodes(), ";Slice1;;");
    EXPECT_TRUE(loader.WasNodeActive(first));
    EXPECT_FALSE(loader.WasNodeActive(second));
    // The cube's own name is not in the list; the answer is true because its child Slice1 matches.
    EXPECT_TRUE(loader.WasNodeActive(cube));

    // The stored filter (North left out) comes back with the slice.
    first->set_active(true);
    EXPECT_EQ(Quorvelcube::testing::grand_total(tree.first), 70);
    // Equal to the source slice: 30 for South and 40 for East in the rows that count, without the
    // 30 of North.
    EXPECT_EQ(Quorvelcube::testing::grand_total(first), 70);
    // The cube, the slices and the holder of the attributes.
    EXPECT_EQ(loader.loaded_count(), 4);
}

TEST_F(MicroCubeFiles, BindActivatesTheStoredActiveNodesOnTheDestination) {
    SalesTree tree;
    // The unnamed container lives until the end of the statement, which is long enough for the
    // save, and is gone before the loading.
    TQuorvelMicroCube(&tree.owner, tree.cube).SaveCube(path);
    TQuorvelMicroCube loader(nullptr);
    loader.LoadCube(path);

    vcl::TComponent owner;
    auto* dest = vcl::Create<TQuorvelCube>(&owner);
    // The destination needs two slices because children are matched by position: the first
    // receives Slice1 and the second Slice2. Their own layout is replaced, as the caption and the
    // total below show.
    Quorvelcube::testing::make_slice(dest, {"Region"}, {});
    Quorvelcube::testing::make_slice(dest, {"Region"}, {});
    ASSERT_TRUE(loader.Bind(dest, true));

    EXPECT_TRUE(dest->get_active());
    // The engine cube was handed over and not copied, so the loader's cube is left inactive.
    EXPECT_FALSE(loader.cube()->get_active());
    EXPECT_TRUE(slice_at(dest, 0)->get_active());
    EXPECT_FALSE(slice_at(dest, 1)->get_active());
    EXPECT_EQ(slice_at(dest, 1)->get_caption(), "By day");
    EXPECT_EQ(dest->Dims()->Count(), 3);
    EXPECT_EQ(Quorvelcube::testing::grand_total(slice_at(dest, 0)), 70);
    // Bind with activation has already used the marks. The next call finds nothing to do even
    // though it asks for all nodes.
    EXPECT_EQ(loader.pending_activation(), "");
    EXPECT_FALSE(loader.ActivatePending(true));

    // Binding the container's own cube is answered with false before the state of any cube is
    // checked, so it raises nothing although that cube is now inactive.
    EXPECT_FALSE(loader.Bind(loader.cube(), true));
    // The destination became active through the first Bind, and a second one is refused for that
    // reason.
    EXPECT_EQ(raised([&] { loader.Bind(dest, true); }).code, 95);
}

TEST_F(MicroCubeFiles, WithoutActiveSlicesNothingIsActivatedUntilAskedForAll) {
    SalesTree tree;
    // The cube itself stays active, so the property is written, but with no name in it. That
    // differs from an inactive cube, which writes no property.
    tree.first->set_active(false);
    TQuorvelMicroCube(&tree.owner, tree.cube).SaveCube(path);
    TQuorvelMicroCube loader(nullptr);
    loader.LoadCube(path);
    EXPECT_EQ(loader.active_nodes(), "");

    vcl::TComponent owner;
    auto* dest = vcl::Create<TQuorvelCube>(&owner);
    Quorvelcube::testing::make_slice(dest, {"Region"}, {});
    // Returns true because nodes were bound. The request to activate has no effect with an empty
    // list of names.
    EXPECT_TRUE(loader.Bind(dest, true));
    EXPECT_FALSE(slice_at(dest, 0)->get_active());
    // One mark for each bound node, none of them to be activated. They wait here because Bind did
    // not call ActivatePending.
    EXPECT_EQ(loader.pending_activation(), "II");
    // Asking for all turns "II" into "AA" before the nodes are visited.
    EXPECT_TRUE(loader.ActivatePending(true));
    EXPECT_TRUE(slice_at(dest, 0)->get_active());
}

TEST_F(MicroCubeFiles, NamesAreMatchedWholeBetweenDelimiters) {
    SalesTree tree;
    // One name is the beginning of the other. The search for ";View10;" in ";View1;;" fails at the
    // delimiter, so the inactive slice is not taken for the active one.
    tree.first->SetName("View1");
    tree.second->SetName("View10");
    TQuorvelMicroCube(&tree.owner, tree.cube).SaveCube(path);
    TQuorvelMicroCube loader(nullptr);
    loader.LoadCube(path);
    EXPECT_EQ(loader.active_nodes(), ";View1;;");
    EXPECT_TRUE(loader.WasNodeActive(slice_at(loader.cube(), 0)));
    EXPECT_FALSE(loader.WasNodeActive(slice_at(loader.cube(), 1)));
}

TEST_F(MicroCubeFiles, LoadingASecondFileFreesTheFirstOnesComponents) {
    SalesTree tree;
    TQuorvelMicroCube(&tree.owner, tree.cube).SaveCube(path);
    TQuorvelMicroCube loader(nullptr);
    loader.LoadCube(path);
    // These references turn null when their object is freed, so they can be tested after the
    // second load, where plain pointers would be left dangling.
    Quorvelcube::WRefPassive::TReference<TQuorvelCube> cube(loader.cube());
    Quorvelcube::WRefPassive::TReference<TQuorvelSlice> slice(slice_at(loader.cube(), 1));

    loader.LoadCube(path);
    EXPECT_EQ(cube.get(), nullptr);
    EXPECT_EQ(slice.get(), nullptr);
    // Four components as after one load, not eight: the first tree was freed before the second was
    // read.
    EXPECT_EQ(loader.ComponentCount(), 4);
    EXPECT_EQ(loader.loaded_count(), 4);
}

TEST_F(MicroCubeFiles, StreamsAreReadFromTheStartAndWrittenAtTheirPosition) {
    SalesTree tree;
    vcl::TMemoryStream stream;
    // Moves the stream to position 4, so the file has to begin behind these bytes and must not
    // overwrite them.
    stream.WriteBuffer("junk", 4);
    TQuorvelMicroCube(&tree.owner, tree.cube).SaveCube(&stream);
    std::string bytes = testing::bytes_of(stream);
    ASSERT_EQ(bytes.substr(0, 8), std::string("junkYM\r\n"));

    vcl::TMemoryStream file;
    // Copies the file without the four leading bytes. The position is then at the end, so the load
    // succeeds only because LoadCube goes back to 0 itself.
    file.WriteBuffer(bytes.data() + 4, static_cast<int64_t>(bytes.size() - 4));
    TQuorvelMicroCube loader(nullptr);
    loader.LoadCube(&file);
    EXPECT_TRUE(loader.cube()->get_active());
    EXPECT_EQ(file.Position(), file.Size());
}

TEST_F(MicroCubeFiles, RefusedCallsTable) {
    SalesTree tree;
    // One container without a cube and one that stands for the active cube, so each case can reach
    // exactly the check it is about.
    TQuorvelMicroCube empty(nullptr);
    TQuorvelMicroCube bound(nullptr, tree.cube);
    vcl::TMemoryStream stream;
    const struct {
        const char* what;
        std::function<void()> call;
        Raised expected;
    } cases[] = {
        {"empty path",
         [&] { empty.LoadCube(std::string()); },
         {"EOLAPValueError", 181, "Empty microcube path specified."}},
        {"null stream",
         [&] { bound.SaveCube(static_cast<vcl::TStream*>(nullptr)); },
         {"EOLAPValueError", 27, "Bad argument stream."}},
        {"no cube",
         [&] { empty.SaveCube(&stream); },
         {"EOLAPCubeStorage", 195, "No Cube defined in microcube."}},
        {"no cube to bind",
         [&] { empty.Bind(tree.cube, false); },
         {"EOLAPCubeStorage", 195, "No Cube defined in microcube."}},
        {"null dest", [&] { bound.Bind(nullptr, false); }, {"EOLAPValueError", 27, "Bad argument DestCube."}},
        {"null src",
         [&] { TQuorvelMicroCube::Bind(tree.cube, nullptr); },
         {"EOLAPValueError", 27, "Bad argument SrcNode."}},
        {"null node",
         [&] { bound.WasNodeActive(nullptr); },
         {"EOLAPValueError", 21, "NULL argument passed to a method."}},
        {"no child", [&] { empty.get_child(0); }, {"EListError", 0, "List index 0 is out of range."}},
    };
    // The case "no cube to bind" passes an active destination and still expects 195, because Bind
    // looks for its own cube before it checks the state of the destination.
    for (const auto& c : cases) EXPECT_EQ(raised(c.call), c.expected) << c.what;
    // The refused calls that were given this stream wrote nothing to it.
    EXPECT_EQ(stream.Size(), 0);

    // From here on the container has a cube, but an inactive one: the check changes from 195 to
    // 94, and again no byte is written.
    tree.cube->set_active(false);
    EXPECT_EQ(raised([&] { bound.SaveCube(&stream); }),
              (Raised{"EOLAPStateError", 94, "Cannot perform operation on inactive cube."}));
    EXPECT_EQ(stream.Size(), 0);
}

// Accepts a number of bytes, then fails like a full disk.
class TFailingStream : public vcl::TMemoryStream {
    VCL_CLASS(TFailingStream, vcl::TMemoryStream)
public:
    explicit TFailingStream(int64_t room) : room_(room) {}
    // Fails by a short count and not by an exception. With room for 10 bytes and the position at
    // 8, a write of 5 stores 2, and the next one returns 0.
    int64_t Write(const void* buffer, int64_t count) override {
        const int64_t n = std::min(count, room_ - Position());
        return n <= 0 ? 0 : TMemoryStream::Write(buffer, n);
    }

private:
    int64_t room_;
};

TEST_F(MicroCubeFiles, AFailedSaveLeavesThePreviousFileAndNoTemporaryFile) {
    SalesTree tree;
    TQuorvelMicroCube saver(&tree.owner, tree.cube);
    saver.SaveCube(path);
    const std::string before = read_file(path);
    // Makes sure that the places chosen below, 10 bytes, the middle and the last byte, really lie
    // in different parts of the file.
    ASSERT_GT(before.size(), 1000u);

    // A failing stream: an error, whichever block it hits.
    for (int64_t room : {int64_t(0), int64_t(10), int64_t(before.size() / 2), int64_t(before.size() - 1)}) {
        TFailingStream stream(room);
        EXPECT_NE(raised([&] { saver.SaveCube(&stream); }).message, "") << room;
    }

    // An inactive cube and a file size limit (a full disk) at the path.
    tree.cube->set_active(false);
    // The error arises while the safe writer is already at work on the path, so the old file has
    // to survive it.
    EXPECT_EQ(raised([&] { saver.SaveCube(path); }).code, 94);
    tree.cube->set_active(true);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing beyond the limit raises SIGXFSZ, which ends the process by default. When the signal
    // is ignored, the write fails with an error that the code under test can report.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers the soft limit alone. The hard limit keeps its value, so the old soft limit can be
    // set again afterwards.
    small.rlim_cur = before.size() / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked later, so that the limit and the signal handler are restored
    // before any check can write output or end the test.
    const Raised full = raised([&] { saver.SaveCube(path); });
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    EXPECT_NE(full.message, "");

    // Read after all the failures together: neither the inactive cube nor the size limit has
    // changed the file.
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"a.cube"});

    // Saving again replaces the file as a whole.
    tree.first->set_caption("Renamed");
    saver.SaveCube(path);
    EXPECT_NE(read_file(path), before);
    EXPECT_EQ(dir_entries(dir), std::vector<std::string>{"a.cube"});
}

// A file without a design, or beyond the container's record limit, is
// refused once its headers are read: no working file of its columns is made.
TEST_F(MicroCubeFiles, DesignAndRecordLimitAreCheckedBeforeTheColumns) {
    SalesTree tree;
    TQuorvelMicroCube saver(&tree.owner, tree.cube);
    saver.SaveCube(path);
    // Opened after the save, so that what it sees comes from the loads below.
    PXOLAP::testing::TempDirScope tmp;
    {
        TQuorvelMicroCube limited(nullptr);
        limited.SetRecordLimit(5, "TESSAFORM_TEMPLATE_MAX_RECORDS");
        EXPECT_EQ(
            raised([&] { limited.LoadCube(path); }),
            (Raised{
                "EOLAPCubeStorage", 161,
                "The cube file holds 6 records, more than the limit of 5 (TESSAFORM_TEMPLATE_MAX_RECORDS)"}));
        // The same container is used again after the refusal. A limit equal to the six records is
        // accepted, and the empty setting leaves no name for the message.
        limited.SetRecordLimit(6, "");
        limited.LoadCube(path);
        EXPECT_EQ(limited.ensure_cube()->get_datapoint_count(), 6);
    }
    // Checked after the inner scope, when the container and its loaded cube are gone as well.
    EXPECT_TRUE(tmp.clean());

    // The engine's file alone, without the component layer's metadata.
    std::ostringstream bare(std::ios::out | std::ios::binary);
    {
        vorn::raw_basic_ostream<char> raw(&bare);
        // Written without a metadata writer, so a load finds records but no cube component, and
        // check_loaded_design raises 194.
        PXOLAP::MicroWriter(*tree.cube->cube_ptr().cube()).write(raw, nullptr);
    }
    vcl::TStringStream stream(bare.str());
    TQuorvelMicroCube container(nullptr);
    EXPECT_EQ(raised([&] { container.LoadCube(&stream); }).code, 194);
    EXPECT_TRUE(tmp.clean());
}

TEST_F(MicroCubeFiles, ActiveSubsetLeavesOutInactiveSlicesAndRestoresEveryMark) {
    SalesTree tree;
    auto* third = Quorvelcube::testing::make_slice(tree.cube, {"Region"}, {});
    // Switched off before the save, as a user might have done. The subset save must not switch it
    // on when it restores its marks.
    third->set_microcube_persistable(false);
    TQuorvelMicroCube saver(&tree.owner, tree.cube);

    // A hundred bytes let the save begin and then fail, so the marks have to be undone while the
    // exception passes through.
    TFailingStream failing(100);
    EXPECT_NE(raised([&] { saver.SaveActiveSubset(&failing); }).message, "");
    EXPECT_TRUE(tree.first->microcube_persistable());
    EXPECT_TRUE(tree.second->microcube_persistable());
    // Still false, since only nodes that were persistable at the start are marked and restored.
    EXPECT_FALSE(third->microcube_persistable());

    saver.SaveActiveSubset(path);
    EXPECT_TRUE(tree.second->microcube_persistable());
    EXPECT_FALSE(third->microcube_persistable());
    TQuorvelMicroCube loader(nullptr);
    loader.LoadCube(path);
    // Slice2 is left out for being inactive and the third slice for its own flag.
    ASSERT_EQ(loader.cube()->get_children().size(), 1u);
    EXPECT_EQ(slice_at(loader.cube(), 0)->Name(), "Slice1");
}

TEST_F(MicroCubeFiles, MetadataAloneRoundTripsWithEveryNodeActive) {
    SalesTree tree;
    vcl::TMemoryStream stream;
    TQuorvelMicroCube(&tree.owner, tree.cube).SaveMetaData(&stream);
    // LoadMetaData reads from the current position, which is at the end after the save.
    stream.SetPosition(0);
    TQuorvelMicroCube loader(nullptr);
    loader.LoadMetaData(&stream);
    ASSERT_NE(loader.cube(), nullptr);
    // The metadata stream holds no records, so the tree comes back without engine data and the
    // cube is not active.
    EXPECT_FALSE(loader.cube()->get_active());
    EXPECT_EQ(loader.cube()->get_children().size(), 2u);
    // An active cube stores its active nodes in metadata streams too.
    EXPECT_EQ(loader.active_nodes(), ";Slice1;;");

    tree.cube->set_active(false);
    vcl::TMemoryStream inactive;
    TQuorvelMicroCube(&tree.owner, tree.cube).SaveMetaData(&inactive);
    inactive.SetPosition(0);
    // The inactive cube wrote no list, so the reading leaves the default. The names from the first
    // reading must not remain.
    loader.LoadMetaData(&inactive);
    EXPECT_EQ(loader.active_nodes(), TQuorvelMicroCube::ActivateAll);
    // ActivateAll refers to the state of the loaded cube, and that one is inactive.
    EXPECT_FALSE(loader.WasNodeActive(slice_at(loader.cube(), 0)));
}

// A grid view with a stylesheet of its own, active at the save.
TEST_F(MicroCubeFiles, ViewsWithTheirGridsAndStylesheetsTravelInTheFile) {
    SalesTree tree;
    // Holder, sheet and grid belong to the tree's owner and not to the cube. They get into the
    // file because the container collects what the persistable views use.
    auto* styles = vcl::Create<Quorvelcube::TQuorvelStyleHolder>(&tree.owner);
    styles->SetName("Styles");
    styles->get_styles()->Add("Red")->get_bkcolor()->set_value(vcl::clRed);
    auto* sheet = vcl::Create<Quorvelcube::TQuorvelStylesheet>(&tree.owner);
    sheet->SetName("Sheet");
    sheet->set_styleholder(styles);
    auto* grid = vcl::Create<Quorvelcube::TQuorvelGrid>(&tree.owner);
    grid->SetName("Grid");
    grid->set_totals_string("All");
    Quorvelcube::TGridView* view = grid->get_view();
    view->SetName("Table");
    view->set_slice(tree.first);
    Quorvelcube::CreateFactsFromCube(view, 0, true);
    view->set_stylesheet(sheet);
    view->set_active(true);
    TQuorvelMicroCube(&tree.owner, tree.cube).SaveCube(path);

    TQuorvelMicroCube loader(nullptr);
    loader.LoadCube(path);
    // Slice1 is active too, but the view below it is the deeper node and stands for both.
    EXPECT_EQ(loader.active_nodes(), ";Table;;");
    TQuorvelSlice* first = slice_at(loader.cube(), 0);
    ASSERT_EQ(first->get_children().size(), 1u);
    auto* loaded_view = dynamic_cast<Quorvelcube::TGridView*>(first->get_children()[0]);
    ASSERT_NE(loaded_view, nullptr);
    EXPECT_EQ(loaded_view->Name(), "Table");
    EXPECT_EQ(loaded_view->grid()->TotalsString(), "All");
    ASSERT_NE(loaded_view->Stylesheet(), nullptr);
    // The view must point to the sheet that was read, not to the one in the source tree.
    EXPECT_NE(loaded_view->Stylesheet(), sheet);
    EXPECT_EQ(loaded_view->Stylesheet()->Name(), "Sheet");
    ASSERT_NE(loaded_view->Stylesheet()->get_styleholder(), nullptr);
    EXPECT_EQ(loaded_view->Stylesheet()->get_styleholder()->Owner(), &loader);
    // Slice1 is not named in the list and is recognised through its view.
    EXPECT_TRUE(loader.WasNodeActive(first));
    EXPECT_FALSE(loader.WasNodeActive(slice_at(loader.cube(), 1)));

    // Onto a tree of the same shape: the grid's settings and the view's
    // activation.
    vcl::TComponent owner;
    auto* dest = vcl::Create<TQuorvelCube>(&owner);
    TQuorvelSlice* dest_slice = Quorvelcube::testing::make_slice(dest, {"Region"}, {});
    Quorvelcube::testing::make_slice(dest, {"Region"}, {});
    auto* dest_grid = vcl::Create<Quorvelcube::TQuorvelGrid>(&owner);
    // Puts the view at the same place below the first slice as in the stored tree, since nodes are
    // matched by position.
    dest_grid->get_view()->set_slice(dest_slice);
    ASSERT_TRUE(loader.Bind(dest, true));
    EXPECT_EQ(dest_grid->TotalsString(), "All");
    EXPECT_TRUE(dest_grid->get_view()->get_active());
    // The slice got its mark because its stored counterpart has an active view. The second slice
    // has none and stays inactive.
    EXPECT_TRUE(dest_slice->get_active());
    EXPECT_FALSE(slice_at(dest, 1)->get_active());
}

TEST(MicroCubeReferences, CollectsWhatThePersistableViewsUse) {
    SalesTree tree;
    auto* holder = vcl::Create<Quorvelcube::TQuorvelStyleHolder>(&tree.owner);
    auto* base = vcl::Create<Quorvelcube::TQuorvelStylesheet>(&tree.owner);
    base->set_styleholder(holder);
    auto* sheet = vcl::Create<Quorvelcube::TQuorvelStylesheet>(&tree.owner, base, false);
    // The view uses a sub-component based on sheet, which is based on base. The sub-component
    // itself must be missing from the list while both sheets behind it appear.
    auto* owned = vcl::Create<Quorvelcube::TQuorvelStylesheet>(&tree.owner, sheet, true);
    auto* view = vcl::Create<Quorvelcube::testing::TTestView>(&tree.owner);
    view->set_slice(tree.first);
    view->set_stylesheet(owned);
    auto* hidden = vcl::Create<Quorvelcube::testing::TTestView>(&tree.owner);
    hidden->set_slice(tree.second);
    hidden->set_stylesheet(vcl::Create<Quorvelcube::TQuorvelStylesheet>(&tree.owner));
    // Takes the second slice out, and with it the view hidden and its stylesheet, although the
    // view itself was not changed.
    tree.second->set_microcube_persistable(false);

    TQuorvelMicroCube micro(&tree.owner, tree.cube);
    // The sub-component is stored with its owner; its bases are not.
    EXPECT_EQ(micro.stylesheets(), (std::vector<vcl::TComponent*>{sheet, base}));
    EXPECT_EQ(micro.style_holders(), std::vector<vcl::TComponent*>{holder});

    // Freeing the holder notifies the container, which drops its lists. The next getter collects
    // them again and finds no holder, while the two sheets are still there.
    holder->Free();
    EXPECT_TRUE(micro.style_holders().empty());
    EXPECT_EQ(micro.stylesheets().size(), 2u);
}

} // namespace
} // namespace Quorvelutils
