/*
 * Checks the value texts, the table and tree printers, and the form with its two dump files. The
 * fixture opens a cube of three records in an active grid and makes a fresh temporary directory
 * the current one, since the form writes to relative names. A modal hook stands in for the user,
 * so ShowModal returns without waiting. The form's remembered bounds outlive a test, so the form
 * test expects that no earlier one in the process has shown the form through the grid.
 */
#include "components/grid/statistic_form.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "components/grid/quorvel_grid.h"
#include "components/grid/view_printer.h"
#include "components/views/views_test_util.h"
#include "engine/formula/calc_code.h"
#include "platform/ui/memo.h"
#include "platform/ui/stdctrls.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
namespace fs = std::filesystem;

// Goes through the branches of the value text: ordinary numbers, abort codes up to 1999999999, the
// three named codes and the general remainder, where 2000000007 prints as 7. A plain NaN carries
// no error code and reads as zero.
TEST(ViewPrinter, ValueTexts) {
    struct Case {
        double value;
        std::string text;
    };
    const Case cases[] = {
        {0.0, "0.0000"},
        {-0.0, "0.0000"},
        {-1.5, "-1.5000"},
        {std::numeric_limits<double>::quiet_NaN(), "0.0000"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {PXOLAP::make_calc_error_value(5), "#ABRT5"},
        {PXOLAP::make_calc_error_value(1999999999), "#ABRT1999999999"},
        {PXOLAP::make_calc_error_value(2000000101), "#ERANGE"},
        {PXOLAP::make_calc_error_value(2000000102), "#EDOM"},
        {PXOLAP::make_calc_error_value(0x7FFFFFFF), "#N/A"},
        {PXOLAP::make_calc_error_value(2000000007), "#ERR7"},
    };
    for (const Case& c : cases) EXPECT_EQ(cell_value_text(c.value), c.text) << c.text;
    // Far wider than any fixed cell buffer.
    const std::string huge = cell_value_text(1e300);
    // 1e300 has 301 digits before the point; the point and four decimals make 306.
    EXPECT_EQ(huge.size(), 306u);
    EXPECT_EQ(huge.substr(0, 4), "1000");
    EXPECT_EQ(huge.substr(huge.size() - 5), ".0000");
}

// Only the last extension goes, and a dot in a directory name, as in data.d, does not count.
TEST(ViewPrinter, BaseFileName) {
    EXPECT_EQ(base_file_name("C:\\data\\cube.part.csv"), "cube.part");
    EXPECT_EQ(base_file_name("/data/cube.part.csv"), "cube.part");
    EXPECT_EQ(base_file_name("cube"), "cube");
    EXPECT_EQ(base_file_name("/data.d/cube"), "cube");
}

// The cube and the grid belong to the holder, which frees them; the raw pointers here only refer
// to them.
class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        holder.reset(vcl::Create<testing::TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        // North A 1, North B 2, South A 3; South B has no record.
        testing::open_grid(cube, {{"North", "A", 1, 1}, {"North", "B", 1, 2}, {"South", "A", 1, 3}});
        // Region goes to the rows and Product to the columns; Month stays off both axes.
        slice = testing::make_slice(cube, {"Region"}, {"Product"});
        grid = vcl::Create<TQuorvelGrid>(holder.get());
        grid->get_view()->set_slice(slice);
        CreateFactsFromCube(grid->get_view(), 0, true);
        grid->get_view()->set_active(true);
        ASSERT_TRUE(grid->get_view()->get_active());

        std::string tmpl = (fs::temp_directory_path() / "statistics_XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl; the
        // path then keeps its own copy.
        dir = mkdtemp(tmpl.data());
        previous = fs::current_path();
        fs::current_path(dir);
    }
    // The hook is dropped because it refers to locals of the finished test, and the directory is
    // left before it is removed.
    void TearDown() override {
        vcl::TCustomForm::SetModalHook({});
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    PXOLAP::View& engine_view() { return *grid->get_view()->view(true)->view; }
    static std::string read(const std::string& path) {
        // Binary mode keeps the line ends as written, so the comparison sees them too.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Searches the components the form owns, not the child controls; the buttons sit on a panel
    // but are owned by the form, so they are found. An empty caption accepts the first component
    // of the type.
    template <class T> static T* find(vcl::TComponent* form, const std::string& caption = {}) {
        for (int i = 0; i < form->ComponentCount(); ++i)
            if (auto* c = dynamic_cast<T*>(form->Components(i)))
                if (caption.empty() || c->Caption() == caption) return c;
        return nullptr;
    }

    vcl::TOwned<testing::TTreeHolder> holder;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TQuorvelGrid* grid = nullptr;
    fs::path dir, previous;
};

// Rows: North, South, the total; columns: A, B, the total. South x B has
// no data point; totals carry one star per aggregated level.
TEST_F(StatisticsTest, ViewDump) {
    std::ostringstream out;
    dump_view(out, engine_view(), nullptr);
    // The totals follow from the records: North 1 + 2 = 3, column A 1 + 3 = 4, and 6 overall. A
    // cell summed over one dimension has one star, the grand total two.
    EXPECT_EQ(out.str(), "<View: 3x3 VDims=1 HDims=1>\n"
                         " Cardinality: 2\n"
                         "\n"
                         "                             A               B        ********\n"
                         "        North#          1.0000          2.0000         *3.0000\n"
                         "        South#          3.0000             ...         *3.0000\n"
                         "          ****         *4.0000         *2.0000        **6.0000\n");

    std::ostringstream named;
    dump_view(named, engine_view(), cube->cube_ptr().cube());
    EXPECT_EQ(named.str().substr(0, named.str().find(" Cardinality")),
              "<View: 3x3 VDims=1 HDims=1>\n MasterAxis: HOR\n");
    // The field list names the cube's dimensions and not just those on the axes, so Month appears
    // as well.
    EXPECT_NE(named.str().find("0 - Region\n1 - Product\n2 - Month\n"), std::string::npos);

    // Fact 0 prints, then fact 200 raises at the first filled cell; out already holds part of the
    // table by then and is not compared again.
    EXPECT_THROW(dump_view_facts(out, engine_view(), 0, 200), PXOLAP::olap_exception);
}

TEST_F(StatisticsTest, DebuggingKit) {
    std::ostringstream coordinates, tree;
    dump_view_coordinates(coordinates, engine_view());
    EXPECT_EQ(coordinates.str(), "<View: 3x3 VDims=1 HDims=1>\n"
                                 " Cardinality: 2\n"
                                 "\n"
                                 "                             0               1        ********\n"
                                 "            0#          1.0000          2.0000         *3.0000\n"
                                 "            1#          3.0000             ...         *3.0000\n"
                                 "          ****         *4.0000         *2.0000        **6.0000\n");
    dump_view_values(tree, engine_view());
    EXPECT_NE(tree.str().find("\n                            A|              B|       ********|\n"
                              "        North#          1.0000"),
              std::string::npos);
    EXPECT_NE(tree.str().find("\n      ********         *4.0000"), std::string::npos);

    PXOLAP::Slice* engine_slice = engine_view().slice.get();
    // The same pointer counts as equal before anything is read.
    EXPECT_EQ(views_equal(engine_slice, engine_slice, 0), 1);
    const std::vector<int32_t> layout = engine_slice->layout;
    // A separate slice of the same layout, so that the cells really are compared.
    vorn::PTDirectSmartPtr<PXOLAP::Slice> same(new PXOLAP::Slice(
        engine_slice->fact_set(), layout, engine_slice->h_dims, {}, engine_slice->root_axis));
    vorn::PTDirectSmartPtr<PXOLAP::Slice> turned(new PXOLAP::Slice(engine_slice->fact_set(),
                                                                   std::vector<int32_t>{layout[1], layout[0]},
                                                                   1, {}, engine_slice->root_axis));
    const int32_t fact = *engine_slice->fact_set()->begin();
    EXPECT_EQ(views_equal(engine_slice, same.get(), fact), 1);
    // With the dimensions exchanged, the cell that held North and B, 2, now holds A and South, 3.
    EXPECT_EQ(views_equal(engine_slice, turned.get(), fact), 0);
    EXPECT_THROW(views_equal(engine_slice, same.get(), 200), PXOLAP::olap_exception);

    EXPECT_EQ(descending_indexes(3), (std::vector<int32_t>{2, 1, 0}));
    // The first negative number ends the list, so 5 is lost.
    EXPECT_EQ(*int_list({3, 1, -1, 5}), (std::vector<int32_t>{3, 1}));
    // An unknown name yields the index of the default field, here 0.
    EXPECT_EQ(*field_indexes(*cube->cube_ptr().cube(), {"Product", "Nope"}), (std::vector<int32_t>{1, 0}));
    const PXOLAP::Permutation* permutation = engine_slice->main_permutation();
    // Stops the test here, since the pointer is dereferenced below.
    ASSERT_NE(permutation, nullptr);
    std::ostringstream groups, reversed;
    print_group_tree(groups, *permutation, true);
    print_group_tree_reversed(reversed, *permutation);
    // Regions, then products: North (A, B), South (A); each group with its
    // records, children and value index.
    const std::string indent1(32, ' '), indent2(48, ' ');
    // Read as records, children and value index: the root has 3 records in 2 groups and no
    // dimension, hence -1. The first child continues the line of its parent; later ones start at
    // column 32 below the root and 48 below a region.
    EXPECT_EQ(groups.str(), "(3,    SZ:2)|-1\t(2,    SZ:2)|0\t(1,    SZ:1)|0\t\n" + indent2 +
                                "(1,    SZ:1)|1\t\n" + indent1 + "(1,    SZ:1)|1\t(1,    SZ:1)|0\t\n");
    // The last child comes first, so South leads and North lists B before A; value indexes are
    // left out.
    EXPECT_EQ(reversed.str(), "(3,    SZ:2)\t(1,    SZ:1)\t(1,    SZ:1)\t\n" + indent1 +
                                  "(2,    SZ:2)\t(1,    SZ:1)\t\n" + indent2 + "(1,    SZ:1)\t\n");
    // A group of another level, and groups that do not exist.
    std::ostringstream south, none;
    // Level 1, group 1 is South, printed as a tree of its own.
    print_group_tree(south, *permutation, true, 1, 1);
    EXPECT_EQ(south.str(), "(1,    SZ:1)|1\t(1,    SZ:1)|0\t\n");
    // Level 1 has only groups 0 and 1, and level 9 lies past the tree; both calls write nothing.
    print_group_tree(none, *permutation, true, 1, 2);
    print_group_tree(none, *permutation, true, 9, 0);
    EXPECT_EQ(none.str(), "");
    std::ostringstream sections;
    // The explicit 7 sets the counter, which makes the following 8 independent of earlier calls in
    // the process.
    print_section_header(sections, 7);
    print_section_header(sections);
    EXPECT_EQ(sections.str(), "\n\n=  7 ===================================\n\n"
                              "\n\n=  8 ===================================\n\n");
}

TEST_F(StatisticsTest, FormShowsVersionsAndWritesTheDumps) {
    std::string text;
    vcl::TRect bounds{};
    vcl::TPosition position{};
    int showings = 0;
    // Runs in place of the modal loop and copies out what is checked later, because the form is
    // freed when ShowStatistic returns.
    vcl::TCustomForm::SetModalHook([&](vcl::TCustomForm* form) {
        ++showings;
        vcl::TStrings* lines = find<vcl::TMemo>(form)->Lines();
        text.clear();
        for (int i = 0; i < lines->Count(); ++i) text += lines->Strings(i) + "\n";
        bounds = form->BoundsRect();
        position = form->Position();
        if (showings == 1) {
            EXPECT_EQ(form->Caption(), "QuorvelCube components information");
            find<vcl::TButton>(form, "Out view")->Click();
            find<vcl::TButton>(form, "Save to CSV")->Click();
            // Moves the form just before it closes, so these become the remembered bounds.
            form->SetBoundsRect(vcl::TRect{10, 20, 410, 320});
        }
        return vcl::mrOk;
    });
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the form replaces it.
    std::ofstream("_view_out.lst") << "stale";

    grid->ShowStatistic();
    // A result of 0 from rfind with start 0 means that the text begins with this string.
    EXPECT_EQ(
        text.rfind(TQuorvelCube::GetVersionFullStr() + "\nLibrary versions:\n  pxolap 1.4.29 (0x1041d00)", 0),
        0u);
    EXPECT_NE(text.find("\nView: \n<View: 3x3 VDims=1 HDims=1>\n\nSlice: \n"), std::string::npos);
    EXPECT_EQ(position, vcl::poDesktopCenter);
    EXPECT_EQ(read("_view_out.lst").rfind("<View: 3x3 VDims=1 HDims=1>\n Cardinality: 2\n", 0), 0u);
    EXPECT_EQ(read("_cube_save.csv"), "North;A;1;1;1\nNorth;B;1;2;1\nSouth;A;1;3;1\n");

    grid->ShowStatistic();
    EXPECT_EQ(showings, 2);
    // The second showing takes the stored bounds, so the position is the designed one and no
    // longer centred.
    EXPECT_EQ(position, vcl::poDesigned);
    EXPECT_EQ(bounds, (vcl::TRect{10, 20, 410, 320}));
}

// The lone grid has neither slice nor active view: saving returns quietly, while the view dump
// raises 275 before it opens a file.
TEST_F(StatisticsTest, ButtonsOfAGridWithoutSliceWriteNothing) {
    auto* lone = vcl::Create<TQuorvelGrid>(holder.get());
    vcl::TOwned<TStatisticForm> form(vcl::Create<TStatisticForm>(lone));
    form->save_csv_click(nullptr);
    EXPECT_EQ(testing::raised([&] { form->out_view_click(nullptr); }).code, 275);
    EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace
} // namespace Quorvelcube
