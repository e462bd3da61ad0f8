/*
 * Tests the converter on old trees built in memory with the OldData and OldNode helpers.
 * Conversion results are turned into text and compared with expected text, in full for small trees
 * and in fragments for the larger sales tree. Damaged chunks are checked for the exact error they
 * raise. The fixture at the end puts the same sales tree into a cube file, loads it through
 * TQuorvelMicroCube, and compares sample files in the source tree with what the helpers produce.
 */
#include "components/storage/meta_converter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "components/chart/chart_view.h"
#include "components/formula/quorvel_calc.h"
#include "components/grid/quorvel_grid.h"
#include "components/storage/meta_block.h"
#include "components/storage/micro_cube.h"
#include "components/storage/old_meta_test_util.h"
#include "components/storage/storage_test_util.h"
#include "components/views/views_test_util.h"
#include "platform/textform/textform.h"

namespace Quorvelutils {
namespace {

using testing::OldData;
using testing::OldNode;
using testing::Raised;
using testing::raised;
namespace fs = std::filesystem;

// The converted stream of a chunk in text form.
std::string converted(const OldNode& root, int32_t version) {
    vcl::TStringStream chunk(testing::old_chunk(root, version));
    TMetaDataConverter converter(&chunk, version);
    // The text conversion below reads from the current position, so the output has to arrive
    // rewound.
    EXPECT_EQ(converter.Output()->Position(), 0);
    vcl::TStringStream text;
    // The converter owns the output stream and must stay alive until the text is made.
    vcl::ObjectBinaryToText(converter.Output(), &text);
    return text.DataString();
}

// The whole conversion happens in the constructor, so building the object inside the lambda is
// enough to catch its error.
Raised conversion_error(const std::string& bytes, int32_t version) {
    return raised([&] {
        vcl::TStringStream chunk(bytes);
        TMetaDataConverter converter(&chunk, version);
    });
}

// Cases that need a wrong size or count set data_size or child_count on the returned node.
OldNode node(std::string cls, std::string name, std::string data, std::vector<OldNode> children = {}) {
    return OldNode{std::move(cls), std::move(name), std::move(data), std::move(children), {}, {}};
}

// A cube of Region and Day with Amount and Qty, as the sample files hold
// it, with a slice whose old grid view holds a grid and a chart.
OldNode sales_tree() {
    // Own version 2003 takes both version branches of the cube: above 1000 the context is read,
    // above 2002 the integer after it, here 7, is read and dropped.
    const std::string cube = OldData()
                                 .integer(2003)
                                 .prop("Caption", "Sales")
                                 .collection("Dims", {{{"FieldName", "Region"}, {"FieldType", "@oft_String"}},
                                                      {{"FieldName", "Day"}, {"FieldType", "@oft_DateTime"}}})
                                 .collection("Facts", {{{"FieldName", "Amount"}}, {{"FieldName", "Qty"}}})
                                 .end()
                                 .string("CalcContext")
                                 .strings({"# -*- mode: ccfl -*-", "Rate = 1.5"})
                                 .integer(7)
                                 .bytes();
    // Own version 1001 makes the converter read a filter value; 0 means that no filter data
    // follows.
    const std::string slice = OldData().integer(1001).prop("Caption", "By region").end().integer(0).bytes();
    // The old view writes nothing, so the grid below it ends up directly in the slice.
    const std::string view = OldData().integer(1).end().bytes();
    // The first list holds the grid's own properties, the second those of its old view, which come
    // out with the View. prefix.
    const std::string grid =
        OldData().integer(1).prop("Title", "Sales by region").end().ident("NoTotals", "True").end().bytes();
    // The name "dropped" must not reach the output: the series object takes the name used in
    // SrcSeries.
    const std::string series =
        OldData().string("TBarSeries").string("dropped").ident("Active", "False").end().bytes();
    // Version 2000 is the lowest at which a chart is converted. The series name differs in case
    // from the converter's constant, so this also covers the match that ignores case.
    const std::string chart = OldData()
                                  .integer(2000)
                                  .ident("HorizontalAxis", "ca_horizontal")
                                  .end()
                                  .string("Quorvel_Chart_Generated_Series")
                                  .integer(int32_t(series.size()))
                                  .raw(series)
                                  .ident("VerticalAxis", "ca_fact")
                                  .end()
                                  .ident("DepthAxis", "ca_vertical")
                                  .ident("View3D", "False")
                                  .end()
                                  .bytes();
    // Slice and view have no name. Only the slice gets a generated one, since the view writes no
    // object.
    return node("TQuorvelCube", "Sales", cube,
                {node("TQuorvelSlice", "", slice,
                      {node("TQuorvelViewTQuorvelGrid", "", view, {node("TQuorvelGrid", "Grid1", grid)}),
                       node("TQuorvelChart", "Chart1", chart)})});
}

TEST(OldMetadata, StructureOfTheConvertedStream) {
    struct Case {
        const char* what;
        OldNode root;
        int32_t version;
        std::string text;
    };
    // At own version 1000 the cube stops after its property list, so the string behind it is never
    // read.
    const std::string cube_1000 =
        OldData().integer(1000).prop("Caption", "C").end().string("ignored").bytes();
    const std::string slice = OldData().integer(1001).prop("Caption", "S").end().integer(0).bytes();
    // Filter 2 with three bytes of data; the expected text shows them as 0202010203, the encoded
    // integer followed by the bytes.
    const std::string filtered =
        OldData().integer(1001).end().integer(2).integer(3).raw(std::string("\x01\x02\x03", 3)).bytes();
    // The grid's own list is empty, so the only property comes from the view list.
    const std::string grid = OldData().integer(1).end().prop("NULLValueString", "-").end().bytes();
    // One below the limit of 2000, so the chart is left out although it has a property.
    const std::string old_chart = OldData().integer(1999).ident("HorizontalAxis", "ca_fact").end().bytes();
    // The old names also appear inside the Caption and Title values, where they must stay as they
    // are. HorizontalAxis occurs twice in one list, and only the first is renamed. The empty
    // series name has no size after it, so the second axis list follows at once.
    const std::string axes = OldData()
                                 .integer(2000)
                                 .prop("Caption", "VerticalAxis and HorizontalAxis")
                                 .ident("HorizontalAxis", "ca_fact")
                                 .ident("HorizontalAxis", "ca_none")
                                 .end()
                                 .string("")
                                 .ident("VerticalAxis", "ca_horizontal")
                                 .end()
                                 .prop("Title", "DepthAxis")
                                 .ident("DepthAxis", "ca_none")
                                 .end()
                                 .bytes();
    // The version here is that of the block and decides whether nodes carry names; the versions
    // inside the data are separate. In the last case the clashing name QuorvelCube1 belongs to a
    // slice that comes after the cube, so it can only be avoided because a first run has collected
    // the names.
    const Case cases[] = {
        {"no names below 1001: generated ones, the roots unnamed",
         node("TQuorvelCube", "", cube_1000,
              {node("TQuorvelSlice", "", slice, {node("TQuorvelGrid", "", grid)})}),
         1000,
         "object TMetaDataObject\r\n"
         "  object TQuorvelMicroCube\r\n"
         "    object QuorvelCube1: TQuorvelCube\r\n"
         "      Caption = 'C'\r\n"
         "      object QuorvelSlice2: TQuorvelSlice\r\n"
         "        Caption = 'S'\r\n"
         "        object QuorvelGrid3: TQuorvelGrid\r\n"
         "          View.NULLValueString = '-'\r\n"
         "        end\r\n"
         "      end\r\n"
         "    end\r\n"
         "  end\r\n"
         "end\r\n"},
        {"an old chart writes nothing, its children go to the slice; filter data kept",
         node("TQuorvelCube", "__empty__", OldData().integer(1000).end().bytes(),
              {node("TQuorvelSlice", "S1", filtered,
                    {node("TQuorvelChart", "Old", old_chart, {node("TQuorvelGrid", "G", grid)})})}),
         1001,
         "object TMetaDataObject\r\n"
         "  object TQuorvelMicroCube\r\n"
         "    object TQuorvelCube\r\n"
         "      object S1: TQuorvelSlice\r\n"
         "        OldFilterData = {0202010203}\r\n"
         "        object G: TQuorvelGrid\r\n"
         "          View.NULLValueString = '-'\r\n"
         "        end\r\n"
         "      end\r\n"
         "    end\r\n"
         "  end\r\n"
         "end\r\n"},
        {"renames only property names, the first of each list", node("TQuorvelChart", "Chart", axes), 1001,
         "object TMetaDataObject\r\n"
         "  object TQuorvelMicroCube\r\n"
         "    object QuorvelViewChartClient1: TQuorvelViewChartClient\r\n"
         "      Caption = 'VerticalAxis and HorizontalAxis'\r\n"
         "      OldHorizonAxis = ca_fact\r\n"
         "      HorizontalAxis = ca_none\r\n"
         "      Old_VertAxis = ca_horizontal\r\n"
         "      object Chart: TQuorvelChart\r\n"
         "        Title = 'DepthAxis'\r\n"
         "        Bad__Prop = ca_none\r\n"
         "      end\r\n"
         "    end\r\n"
         "  end\r\n"
         "end\r\n"},
        {"a stored name like a generated one",
         node("TQuorvelCube", "", OldData().integer(1000).end().bytes(),
              {node("TQuorvelSlice", "QuorvelCube1", slice), node("TQuorvelSlice", "", slice)}),
         1001,
         "object TMetaDataObject\r\n"
         "  object TQuorvelMicroCube\r\n"
         "    object QuorvelCube2: TQuorvelCube\r\n"
         "      object QuorvelCube1: TQuorvelSlice\r\n"
         "        Caption = 'S'\r\n"
         "      end\r\n"
         "      object QuorvelSlice3: TQuorvelSlice\r\n"
         "        Caption = 'S'\r\n"
         "      end\r\n"
         "    end\r\n"
         "  end\r\n"
         "end\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(converted(c.root, c.version), c.text) << c.what;
}

// Looks for fragments instead of the whole text, because the generated series name ends in an
// output position. The numbers show the shared counter: the cube, the grid and the chart have
// names of their own, so the slice takes 1 and the view client takes 2.
TEST(OldMetadata, SalesTreeConverts) {
    const std::string text = converted(sales_tree(), 1001);
    for (const char* expected :
         {"    object Sales: TQuorvelCube\r\n      Caption = 'Sales'\r\n",
          "      CalculateContext = (\r\n        '# -*- mode: ccfl -*-'",
          "      object QuorvelSlice1: TQuorvelSlice\r\n",
          "        object Grid1: TQuorvelGrid\r\n          Title = 'Sales by region'\r\n"
          "          View.NoTotals = True\r\n",
          "        object QuorvelViewChartClient2: TQuorvelViewChartClient\r\n"
          "          OldHorizonAxis = ca_horizontal\r\n"
          "          Old_VertAxis = ca_fact\r\n"
          "          SrcSeries = GENERATED_SERIES_",
          "          object Chart1: TQuorvelChart\r\n"
          "            Bad__Prop = ca_vertical\r\n"
          "            View3D = False\r\n"
          "            object GENERATED_SERIES_"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\nin\n" << text;
}

TEST(OldMetadata, HostileChunksAreRefusedAtOnce) {
    const Raised bad{"EOLAPCubeRead", 193, "Bad old meta data format."};
    const std::string slice = OldData().integer(1001).end().integer(0).bytes();
    auto huge_size = node("TQuorvelSlice", "S", slice);
    // Far more than the bytes that follow, so it has to be refused before a buffer of that size is
    // allocated.
    huge_size.data_size = 0x7FFFFFFF;
    auto negative_size = node("TQuorvelSlice", "S", slice);
    negative_size.data_size = -1;
    auto many = node("TQuorvelSlice", "S", slice);
    // Refused by comparing the count with the bytes left divided by 8, the smallest size of a
    // child with a name.
    many.child_count = 1000000000;
    // 10,000 old views, each holding the next (made as bytes: a tree that
    // deep would not be copied on the stack).
    std::string deep;
    {
        vcl::TStringStream stream;
        {
            // The writer ends with its block, so its buffer is flushed before the stream's bytes
            // are taken below.
            vcl::TWriter w(&stream, 64);
            for (int i = 0; i < 10000; ++i) {
                w.WriteString("TQuorvelView");
                w.WriteString("");
                // Data size 0 and one child: each level is valid by itself, so the depth check is
                // what refuses the chunk, at level 65.
                w.WriteInteger(0);
                w.WriteInteger(1);
            }
        }
        deep = stream.DataString() + testing::old_chunk(node("TQuorvelSlice", "", slice), 1001);
    }
    // The series claims 500 bytes but only one is left in the node data.
    const std::string past_end =
        OldData().integer(2000).end().string("Series1").integer(500).raw("x").bytes();
    // The filter claims 100 bytes and none follow.
    const std::string filter_past_end = OldData().integer(1001).end().integer(1).integer(100).bytes();
    // A name of 252 bytes is within the limit of 255 by itself, but "View." makes it 257.
    const std::string long_name =
        OldData().integer(1).end().ident(std::string(252, 'n'), "True").end().bytes();
    const auto chunk = [](const OldNode& root) { return testing::old_chunk(root, 1001); };
    // A valid chunk to cut at different places, so that the cut alone causes the error.
    const std::string sales = chunk(sales_tree());
    struct Case {
        const char* what;
        std::string chunk;
        Raised error;
    };
    // The last cut removes a single byte, part of the child count of Chart1, the final node.
    // TPanel carries one byte of data because the class is looked at only for a node that has
    // data.
    const Case cases[] = {
        {"node size 0x7FFFFFFF", chunk(huge_size), bad},
        {"negative node size", chunk(negative_size), bad},
        {"child count 10^9", chunk(many), bad},
        {"nesting 10,000", deep, bad},
        {"series past the end", chunk(node("TQuorvelChart", "C", past_end)), bad},
        {"filter data past the end", chunk(node("TQuorvelSlice", "S", filter_past_end)), bad},
        {"view property name too long", chunk(node("TQuorvelGrid", "G", long_name)), bad},
        {"empty chunk", "", bad},
        {"cut in the root's name", sales.substr(0, 3), bad},
        {"cut in the cube's data", sales.substr(0, 40), bad},
        {"cut before the last child", sales.substr(0, sales.size() - 1), bad},
        {"unknown class",
         chunk(node("TQuorvelCube", "C", OldData().integer(1000).end().bytes(), {node("TPanel", "P", "x")})),
         {"EOLAPCubeRead", 191, "Unknown object type 'TPanel'."}},
    };
    // Block version 1001 matches the one the chunks were built with; with another version the
    // names could be read as sizes.
    for (const Case& c : cases) EXPECT_EQ(conversion_error(c.chunk, 1001), c.error) << c.what;
}

class OldFiles : public ::testing::Test {
protected:
    void SetUp() override {
        Quorvelcube::testing::register_tree_classes();
        std::string tmpl = (fs::temp_directory_path() / "old_meta_XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable string that ends
        // in them. Each test gets a directory of its own.
        dir = mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    // The sample cube file: the sales rows under the old tree.
    static std::string sample_file() {
        vcl::TOwned<Quorvelcube::TQuorvelCube> cube = Quorvelcube::testing::new_cube();
        Quorvelcube::testing::open_sales(cube.get());
        // The cube is passed by reference and has to stay open until the file's bytes are built.
        return testing::old_cube_file(*cube->cube_ptr().cube(), sales_tree(), 1001);
    }

    fs::path dir;
};

TEST_F(OldFiles, AnOldCubeFileLoads) {
    const std::string path = (dir / "old.cube").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(path, std::ios::binary) << sample_file();
    vcl::TOwned<TQuorvelMicroCube> micro(vcl::Create<TQuorvelMicroCube>(nullptr));
    micro->LoadCube(path);
    Quorvelcube::TQuorvelCube* cube = micro->ensure_cube();
    ASSERT_TRUE(cube->get_active());
    EXPECT_EQ(cube->Name(), "Sales");
    EXPECT_EQ(cube->get_datapoint_count(), 4);
    // Region and Day from the Dims collection of the old cube node.
    EXPECT_EQ(cube->Dims()->Count(), 2);
    // Streams of this age keep no base facts: they come from the facts.
    EXPECT_EQ(cube->BaseFacts()->Count(), 2);
    EXPECT_EQ(cube->Facts()->Count(), 2);
    // The one constant is Rate, defined in the old calculation context.
    EXPECT_EQ(cube->CalcContext()->Constants()->Count(), 1);
    ASSERT_EQ(cube->get_children().size(), 1u);
    Quorvelcube::TNodeComponent* slice = cube->get_children()[0];
    // The slice had no name in the tree, so this is the name the converter generated.
    EXPECT_EQ(slice->Name(), "QuorvelSlice1");
    // Stops the test here if a child is missing, because both are accessed by index below.
    ASSERT_EQ(slice->get_children().size(), 2u);
    // The grid's old title and view settings reach its view; the chart's
    // old axis names reach its axis sources.
    auto* grid_view = dynamic_cast<Quorvelcube::TGridView*>(slice->get_children()[0]);
    ASSERT_NE(grid_view, nullptr);
    // The grid's Title became the caption of its view, and View.NoTotals the design flag checked
    // next.
    EXPECT_EQ(grid_view->get_caption(), "Sales by region");
    EXPECT_TRUE(grid_view->stored_design_flag(Quorvelcube::TQuorvelView::dfNoTotals));
    auto* chart_view = dynamic_cast<Quorvelcube::TChartView*>(slice->get_children()[1]);
    ASSERT_NE(chart_view, nullptr);
    // Axis 0 comes from HorizontalAxis and axis 1 from VerticalAxis, which the converter passes on
    // under their renamed properties.
    EXPECT_EQ(chart_view->get_axis(0), Quorvelenums::ca_horizontal);
    EXPECT_EQ(chart_view->get_axis(1), Quorvelenums::ca_fact);
}

// The committed samples (the seeds of the old-metadata fuzz target, a block
// among the metadata-stream seeds and the sample file of tools/cubedump) are
// this helper's output; TESSAFORM_WRITE_SAMPLES=1 writes them anew.
TEST_F(OldFiles, CommittedSamplesAreTheHelpersOutput) {
    const char* source = std::getenv("TESSAFORM_SOURCE_DIR");
    // Without the source directory there is nothing to compare with, so the test is skipped and
    // does not fail.
    if (!source) GTEST_SKIP() << "TESSAFORM_SOURCE_DIR is not set";
    const fs::path root(source);
    const std::string slice = OldData().integer(1001).prop("Caption", "S").end().integer(0).bytes();
    // The leading byte goes with the block version, 1 for 1001 and 0 for 1000. It is built with a
    // count because a plain literal holding a zero byte would give an empty string.
    const std::vector<std::pair<fs::path, std::string>> samples = {
        {"fuzz/corpus/old_metadata/sales_1001",
         std::string(1, '\x01') + testing::old_chunk(sales_tree(), 1001)},
        {"fuzz/corpus/old_metadata/sales_1000",
         std::string(1, '\x00') + testing::old_chunk(sales_tree(), 1000)},
        {"fuzz/corpus/old_metadata/slice_only",
         std::string(1, '\x01') + testing::old_chunk(node("TQuorvelSlice", "", slice), 1001)},
        {"fuzz/corpus/metadata_stream/old_block_1001", testing::old_block(sales_tree(), 1001)},
        {"tools/cubedump/old-1001.cube", sample_file()},
    };
    const bool write = std::getenv("TESSAFORM_WRITE_SAMPLES") != nullptr;
    for (const auto& [path, bytes] : samples) {
        const fs::path file = root / path;
        // Writing does not replace the check: the file is read back and compared in the same run.
        if (write) {
            fs::create_directories(file.parent_path());
            // The temporary stream closes the file here, before it is opened again for reading.
            std::ofstream(file, std::ios::binary) << bytes;
        }
        std::ifstream in(file, std::ios::binary);
        // A file that is absent reads as an empty string and is reported as a difference. The loop
        // goes on, so one run names each sample that differs.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes)
            << path << " differs; run with TESSAFORM_WRITE_SAMPLES=1 to write it";
    }
}

} // namespace
} // namespace Quorvelutils
