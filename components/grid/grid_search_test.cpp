#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "components/foundation/olap_exceptions.h"
#include "components/grid/data_grid.h"
#include "components/grid/grid_cell.h"
#include "components/grid/grid_search.h"
#include "components/grid/grid_test_util.h"
#include "platform/app/application.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::GridFixture;
using testing::GridRow;

// Rows of the given regions (one product each).
std::vector<GridRow> regions(std::initializer_list<const char*> names) {
    std::vector<GridRow> rows;
    for (const char* name : names) rows.push_back({name, "A", 1, 1.0});
    return rows;
}

// Answers every message box with `answer` and keeps the texts asked.
struct Boxes {
    explicit Boxes(int answer = vcl::IDNO) : answer(answer) {
        previous = vcl::SetMessageBoxHook([this](const std::string& text, const std::string&, int) {
            texts.push_back(text);
            return this->answer;
        });
    }
    ~Boxes() { vcl::SetMessageBoxHook(previous); }
    int answer;
    std::vector<std::string> texts;
    vcl::TMessageBoxHook previous;
};

const std::string at_end = "Search stopped at the end of data. Do you want to continue at the beginning?";
const std::string at_beginning =
    "Search stopped at the beginning of data. Do you want to continue at the end?";
const std::string not_found = "Search key not found.";

struct SearchFixture : GridFixture {
    SearchFixture(std::vector<std::string> rows, std::vector<std::string> columns,
                  const std::vector<GridRow>& data)
        : GridFixture(std::move(rows), std::move(columns), data) {
        view()->set_active(true);
        show(450, 250);
    }
    // One search step in dim from the current cell.
    bool search(const char* dim, const std::string& text, uint8_t flags = 0) {
        TSearchDimOptions* options = grid->search_options(view()->get_dims()->Find(dim));
        if (options->text != text) options->flags = 0;
        options->text = text;
        options->flags = uint8_t((options->flags & 0xC0) | flags);
        const bool found = grid->locate_dim_value(options);
        if (found) options->flags |= TSearchDimOptions::sfFound;
        return found;
    }
    int32_t row() { return grid->get_current_cell().row; }
    std::string row_text() { return TViewAxisSection(view()->VerticalAxis(), row()).GetDisplayText(0); }
};

TEST(GridSearchTest, TextsMatchByCaseAndWildcard) {
    {
        // Rows: aaa, xAbY, zzz, totals.
        SearchFixture f({"Region"}, {}, regions({"xAbY", "aaa", "zzz"}));
        Boxes boxes;
        EXPECT_FALSE(f.search("Region", "ab", TSearchDimOptions::sfMatchCase));
        EXPECT_EQ(f.row(), 0);
        EXPECT_TRUE(f.search("Region", "ab"));
        EXPECT_EQ(f.row_text(), "xAbY");
        // From the first row there is nothing to go round to.
        EXPECT_EQ(boxes.texts, (std::vector<std::string>{not_found}));
    }
    {
        // Backward from zzz: a* passes cab and stops at abc.
        SearchFixture f({"Region"}, {}, regions({"cab", "abc", "zzz"}));
        f.grid->set_current_cell(TGridCell(f.grid, 0, 2));
        Boxes boxes;
        EXPECT_TRUE(f.search("Region", "a*", TSearchDimOptions::sfWildcard | TSearchDimOptions::sfBackward));
        EXPECT_EQ(f.row_text(), "abc");
        f.grid->set_current_cell(TGridCell(f.grid, 0, 2));
        EXPECT_TRUE(f.search("Region", "C*", TSearchDimOptions::sfWildcard | TSearchDimOptions::sfBackward));
        EXPECT_EQ(f.row_text(), "cab");
        EXPECT_TRUE(boxes.texts.empty());
        // A pattern that does not compile is a message, not an exception.
        EXPECT_FALSE(f.search("Region", "[z-a]*", TSearchDimOptions::sfWildcard));
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find("'[z-a]*'"), std::string::npos) << boxes.texts[0];
        EXPECT_EQ(f.row_text(), "cab");
    }
}

// The process never calls setlocale: the C locale reads UTF-8.
TEST(GridSearchTest, TextsInEveryLanguage) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    // The fixture's texts hold up to eight bytes.
    const std::string omsk = "\xD0\x9E\xD0\xBC\xD1\x81\xD0\xBA", apples = "\xC3\x84pfel",
                      south = "S\xC3\xBC-\xC3\x96st";
    // Rows: Berlin, Sü-Öst, Äpfel, Омск, totals.
    SearchFixture f({"Region"}, {}, regions({omsk.c_str(), "Berlin", apples.c_str(), south.c_str()}));
    Boxes boxes;
    const uint8_t wildcard = TSearchDimOptions::sfWildcard;
    const struct {
        std::string text;
        uint8_t flags;
        std::string found;
    } cases[] = {
        {"\xD0\xBE\xD0\xBC\xD1\x81\xD0\xBA", 0, omsk},                                      // омск
        {"\xC3\x84PFEL", 0, apples},                                                        // ÄPFEL
        {"*\xD0\x9C\xD0\xA1\xD0\x9A*", wildcard, omsk},                                     // *МСК*
        {"\xD0\x9E\xD0\xBC\xD1\x81?", wildcard, omsk},                                      // Омс?
        {"S\xC3\xBC-?st", wildcard, south},                                                 // Sü-?st
        {"[\xD0\x90-\xD0\xAF]*", uint8_t(wildcard | TSearchDimOptions::sfMatchCase), omsk}, // [А-Я]*
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        f.grid->set_current_cell(TGridCell(f.grid, 0, 0));
        EXPECT_TRUE(f.search("Region", c.text, c.flags));
        EXPECT_EQ(f.row_text(), c.found);
    }
    EXPECT_TRUE(boxes.texts.empty());
    f.grid->set_current_cell(TGridCell(f.grid, 0, 0));
    EXPECT_FALSE(f.search("Region", "\xD0\x9E\xD0\xBC\xD1\x81??", wildcard)); // one too many
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{not_found}));
}

TEST(GridSearchTest, TheOnlyMatchIsTheCurrentMember) {
    // The one region of a cube made for it; the current cell is on it.
    SearchFixture f({"Region"}, {"Product"}, regions({"North"}));
    Boxes boxes(vcl::IDYES);
    EXPECT_TRUE(f.search("Region", "North"));
    EXPECT_EQ(f.row(), 0);
    EXPECT_TRUE(f.search("Region", "North"));
    EXPECT_EQ(f.row(), 0);
    EXPECT_TRUE(boxes.texts.empty());
    // Going round after asking ends on the current member as well.
    SearchFixture g({"Region"}, {}, regions({"a", "b", "c"}));
    g.grid->set_current_cell(TGridCell(g.grid, 0, 1));
    EXPECT_TRUE(g.search("Region", "b"));
    EXPECT_EQ(g.row_text(), "b");
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{at_end}));
    EXPECT_FALSE(g.search("Region", "x"));
}

TEST(GridSearchTest, ColumnsWidenedByTheCellsFoundStillShowTheLastColumn) {
    // Thirty products, the last with a large amount.
    GridFixture f({"Region"}, {"Product"}, testing::rows_ending_large(2, 30));
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    f.view()->set_active(true);
    f.show(450, 250);
    Boxes boxes;
    const int32_t before = f.fact("Sales")->get_width();
    TSearchDimOptions* options = f.grid->search_options(f.view()->get_dims()->Find("Product"));
    options->text = "P29";
    EXPECT_TRUE(f.grid->locate_dim_value(options));
    EXPECT_GT(f.fact("Sales")->get_width(), before);
    TOLAPDataGrid* data = f.grid->data_grid();
    EXPECT_EQ(f.grid->get_current_cell().col, 29);
    EXPECT_EQ(data->LeftCol() + data->VisibleColCount(), f.columns().get_length());
    EXPECT_EQ(data->LeftCol(), data->MaxTopLeft().X);
}

TEST(GridSearchTest, ADimensionOffTheAxesIsRefusedBeforeTheDialogOpens) {
    SearchFixture f({"Region"}, {"Product"}, testing::grid_rows());
    Boxes boxes;
    int dialogs = 0;
    vcl::TCustomForm::SetModalHook([&](vcl::TCustomForm*) {
        ++dialogs;
        return vcl::mrCancel;
    });
    f.grid->SearchDimValue(f.view()->get_dims()->Find("Month"));
    vcl::TCustomForm::SetModalHook({});
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(f.grid->search_dialog(), nullptr);
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Only horizontal or vertical axes are allowed."}));
}

TEST(GridSearchTest, RepeatedSearchesWalkOnAndWrapOnce) {
    SearchFixture f({"Region"}, {}, regions({"a1", "a2", "a3", "b"}));
    Boxes boxes(vcl::IDYES);
    // From a1: a2, a3, then round the end to a1.
    EXPECT_TRUE(f.search("Region", "a"));
    EXPECT_EQ(f.row_text(), "a2");
    EXPECT_TRUE(f.search("Region", "a"));
    EXPECT_EQ(f.row_text(), "a3");
    EXPECT_TRUE(f.search("Region", "a"));
    EXPECT_EQ(f.row_text(), "a1");
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{at_end}));
    // Once wrapped the search does not ask again.
    boxes.texts.clear();
    EXPECT_TRUE(f.search("Region", "a"));
    EXPECT_TRUE(f.search("Region", "a"));
    EXPECT_FALSE(f.search("Region", "a"));
    EXPECT_EQ(f.row_text(), "a3");
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{not_found}));

    // A text found nowhere: asked, went round, not found; the second time
    // not found at once.
    boxes.texts.clear();
    f.grid->set_current_cell(TGridCell(f.grid, 0, 1));
    EXPECT_FALSE(f.search("Region", "q"));
    EXPECT_FALSE(f.search("Region", "q"));
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{at_end, not_found, not_found}));
    EXPECT_EQ(f.row(), 1);

    // Backward at the beginning asks the other question; No ends there.
    boxes.texts.clear();
    boxes.answer = vcl::IDNO;
    EXPECT_FALSE(f.search("Region", "b", TSearchDimOptions::sfBackward));
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{at_beginning}));
    EXPECT_EQ(f.row(), 1);
    // At the first row a forward search has nothing to go round to.
    boxes.texts.clear();
    f.grid->set_current_cell(TGridCell(f.grid, 0, 0));
    EXPECT_FALSE(f.search("Region", "zz"));
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{not_found}));
}

TEST(GridSearchTest, TotalsAndCollapsedMembersArePassedOver) {
    SearchFixture f({"Region", "Product"}, {"Month"}, testing::grid_rows());
    Boxes boxes(vcl::IDYES);
    // East collapsed: its products are not shown.
    TViewAxisSection(f.view()->VerticalAxis(), 0).collapse(0, 1);
    EXPECT_TRUE(f.search("Product", "C"));
    const TViewAxisSection found(f.view()->VerticalAxis(), f.row());
    EXPECT_EQ(found.GetDisplayText(0) + "/" + found.GetDisplayText(1), "North/C");
    // Nothing matches: the search ends (after going round once).
    EXPECT_FALSE(f.search("Product", "nothing"));
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{at_end, not_found}));
}

TEST(GridSearchTest, ColumnsMoveByWholeSections) {
    // Ten products of three facts each.
    SearchFixture f({"Region"}, {"Product"}, testing::many_rows(3, 10));
    Boxes boxes;
    ASSERT_EQ(f.columns().get_cells_per_section(), 3);
    f.grid->set_current_cell(TGridCell(f.grid, 1, 0));
    EXPECT_TRUE(f.search("Product", "P05"));
    EXPECT_EQ(f.grid->get_current_cell().col, 15);
    EXPECT_EQ(f.columns().start(), 15);
    // The member found takes the place of the current one on the screen.
    f.grid->set_current_cell(TGridCell(f.grid, 19, 0));
    EXPECT_TRUE(f.search("Product", "P03", TSearchDimOptions::sfBackward));
    EXPECT_EQ(f.grid->get_current_cell().col, 9);
    EXPECT_EQ(f.columns().start(), 15 - 3 * 3);
}

TEST(GridSearchTest, TheDialogSearchesTheGrid) {
    SearchFixture f({"Region"}, {"Product"}, testing::grid_rows());
    Boxes boxes;
    TViewDim* region = f.view()->get_dims()->Find("Region");
    TViewDim* product = f.view()->get_dims()->Find("Product");
    std::vector<std::string> shown;
    std::string choose;
    vcl::TCustomForm::SetModalHook([&](vcl::TCustomForm* form) {
        auto* dialog = dynamic_cast<TfrmSearchDimValue*>(form);
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return vcl::mrCancel;
        vcl::TComboBox* box = dialog->dimension_box();
        shown.push_back(box->Text() + (box->Enabled() ? " of " + std::to_string(box->Items()->Count()) : ""));
        if (!choose.empty()) {
            box->SetItemIndex(box->Items()->IndexOf(choose));
            dialog->cbDimensionChange(box);
        }
        dialog->text_box()->SetText("S*");
        dialog->wildcard_box()->SetChecked(true);
        dialog->search_button()->Click();
        return vcl::mrCancel;
    });
    // One dimension: the box shows it, disabled; the search moves the cell.
    f.grid->SearchDimValue(region);
    EXPECT_EQ(f.row_text(), "South");
    TSearchDimOptions* options = f.grid->search_options(region);
    EXPECT_EQ(options->text, "S*");
    EXPECT_EQ(options->flags, TSearchDimOptions::sfWildcard | TSearchDimOptions::sfFound);
    ASSERT_NE(options->history(), nullptr);
    EXPECT_EQ(options->history()->Count(), 1);
    // All dimensions: the one chosen is preselected the next time.
    choose = "Product";
    f.grid->SearchDimValue(nullptr);
    choose.clear();
    f.grid->SearchDimValue(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"Region", "Region of 2", "Product of 2"}));
    EXPECT_EQ(f.grid->search_dialog()->last_dim(), product);

    // A handler may keep the dialog closed.
    f.grid->OnBeforeOpenSearchForm = [](vcl::TObject*, TViewDim*, bool& allow) { allow = false; };
    f.grid->SearchDimValue(region);
    EXPECT_EQ(shown.size(), 3u);
    f.grid->OnBeforeOpenSearchForm = nullptr;
    vcl::TCustomForm::SetModalHook({});

    // A dimension of another grid's view, and an inactive view.
    GridFixture other;
    EXPECT_THROW(f.grid->SearchDimValue(other.view()->get_dims()->Find("Region")), EOLAPValueError);
    f.view()->set_active(false);
    EXPECT_THROW(f.grid->SearchDimValue(region), EOLAPStateError);
    // Settings whose dimension is gone.
    TSearchDimOptions gone(nullptr);
    EXPECT_THROW(gone.dimension(), EDeletedObject);
    EXPECT_THROW(f.grid->search_dialog()->add_dim(&gone), vcl::Exception);
}

} // namespace
} // namespace Quorvelcube
