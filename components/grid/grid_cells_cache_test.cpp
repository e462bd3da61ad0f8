/*
 * Tests the ring of computed grid cells: its size, what scrolling recomputes, how column estimates
 * grow, how looks are shared, and what failing cells show. Most tests build a GridFixture,
 * activate its view and give the grid a window, which fills the grid's own cache through painting
 * and scrolling. Others make a separate TGridDrawCellsCache on the same grid, so that sizes,
 * widths and style counts start from nothing. The order of activating, showing and clearing
 * matters, because fill_count and the ring are compared before and after those steps.
 */
#include "components/grid/grid_cells_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "components/grid/grid_cell.h"
#include "components/grid/grid_test_util.h"
#include "components/views/quorvel_builtin_styles.h"
#include "components/views/quorvel_condition.h"
#include "components/views/quorvel_stylesheet.h"
#include "platform/ui/metrics.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::GridFixture;

TEST(GridCellsCacheTest, RingSizesArePowersOfTwoAboveTheWindow) {
    struct Case {
        int32_t needed, floor, size;
    };
    // The floor wins for small needs (22 with floor 32 gives 32), an exact power stays as it is
    // (32 with floor 32 would not double), and one above a power doubles: 65 with floor 64 gives
    // 128, 300 gives 512.
    const Case cases[] = {{22, 32, 32},  {32, 64, 64}, {42, 32, 64},
                          {65, 64, 128}, {1, 32, 32},  {300, 32, 512}};
    for (const Case& c : cases) EXPECT_EQ(ring_size(c.needed, c.floor), c.size) << c.needed;

    GridFixture f({"Region"}, {"Product"}, testing::many_rows(120, 30));
    f.view()->set_active(true);
    f.show(450, 250);
    TOLAPDataGrid* data = f.grid->data_grid();
    // A fresh cache sizes its ring from the window; the grid's own never
    // shrinks below that.
    auto expect_ring = [&](int32_t cols, int32_t rows) {
        // The window plus two, cut to the length of the axis: a short axis has fewer cells than
        // the window could show, and the ring is sized for the smaller number.
        const int32_t c = std::min(data->VisibleColCount() + 2, f.columns().get_length());
        const int32_t r = std::min(data->VisibleRowCount() + 2, f.rows().get_length());
        TGridDrawCellsCache fresh(f.grid);
        fresh.update();
        EXPECT_EQ(fresh.col_count(), cols);
        EXPECT_EQ(fresh.row_count(), rows);
        EXPECT_EQ(fresh.col_count(), ring_size(c, 32));
        EXPECT_EQ(fresh.row_count(), ring_size(r, 64));
        // The grid's own cache may have been sized for a larger window before, so it is only held
        // to a lower bound, while the fresh one must match exactly.
        TGridDrawCellsCache& own = f.grid->cells_cache();
        EXPECT_GE(own.col_count(), cols);
        EXPECT_GE(own.row_count(), rows);
        // Every cell of the window is in the ring.
        for (int32_t row = f.rows().start(); row < f.rows().start() + r; ++row)
            for (int32_t col = f.columns().start(); col < f.columns().start() + c; ++col)
                ASSERT_TRUE(own.find(col, row)) << col << "," << row;
    };
    // Guards the numbers in the next call: if the window needed more than 32 columns, the expected
    // ring of 32 would be wrong for a reason that has nothing to do with the cache.
    ASSERT_LE(data->VisibleColCount() + 2, 32);
    expect_ring(32, 64);

    // A window of more than 30 columns and 62 rows needs a bigger ring.
    f.form->SetClientWidth(3000);
    f.form->SetClientHeight(1500);
    f.grid->SetBounds(0, 0, 3000, 1500);
    // Both asserts make sure the floors of 32 and 64 no longer decide the size, so the second call
    // really tests growth.
    ASSERT_GT(data->VisibleColCount() + 2, 32);
    ASSERT_GT(data->VisibleRowCount() + 2, 64);
    expect_ring(ring_size(data->VisibleColCount() + 2, 32), 128);
}

TEST(GridCellsCacheTest, ScrollingOneRowRefillsOneRow) {
    GridFixture f({"Region"}, {"Product"}, testing::many_rows(120, 4));
    f.view()->set_active(true);
    f.show(450, 250);
    TGridDrawCellsCache& cache = f.grid->cells_cache();
    // One refilled row costs this many cells: the columns of the window plus two, or the whole
    // axis if it is shorter.
    const int32_t columns = std::min(f.grid->data_grid()->VisibleColCount() + 2, f.columns().get_length());
    const uint64_t filled = cache.fill_count();
    ASSERT_GT(filled, 0u);

    // Moving the axis is enough; the grid brings its cache up to date itself, so the test does not
    // call update.
    f.rows().set_first_cell(1);
    EXPECT_EQ(f.grid->data_grid()->TopRow(), 1);
    EXPECT_EQ(cache.fill_count(), filled + uint64_t(columns));
    // Back up: the first row is still in the ring.
    f.rows().set_first_cell(0);
    // In a ring of 64 rows, row 0 shares its slot with rows 64, 128 and so on. Scrolling by one
    // row brought in none of those, so row 0 still holds its coordinates and nothing is computed.
    EXPECT_EQ(cache.fill_count(), filled + uint64_t(columns));
    // The text of a cell is the view's.
    const TGridCellCache* e = cache.find(1, 2);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, TGridCell(f.grid, 1, 2).get_display_text());
}

// Text widths from a table, so estimates can be checked to the pixel.
class TTableMetrics : public vcl::TTableFontMetrics {
public:
    explicit TTableMetrics(std::map<std::string, int32_t> widths) : widths_(std::move(widths)) {}
    int32_t TextWidth(const vcl::TFontSpec& font, std::string_view text) const override {
        // A listed text has its fixed width whatever the font; other texts fall back to the base
        // table, so the rest of the grid can still be measured.
        auto it = widths_.find(std::string(text));
        return it == widths_.end() ? vcl::TTableFontMetrics::TextWidth(font, text) : it->second;
    }

private:
    std::map<std::string, int32_t> widths_;
};

TEST(GridCellsCacheTest, EstimatesWidenToTheTexts) {
    GridFixture f;
    f.view()->set_active(true);
    const std::string twenty(20, 'x'), four = "yyyy", umlauts = "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4",
                                       number = "10.00";
    // The metrics are global, so the earlier ones are kept here and put back at the end of the
    // test; otherwise later tests would measure with this table.
    auto previous = vcl::SetFontMetrics(std::make_unique<TTableMetrics>(
        std::map<std::string, int32_t>{{twenty, 100}, {four, 30}, {umlauts, 30}, {number, 27}}));
    TGridDrawCellsCache cache(f.grid);
    TQuorvelStyle* style = TQuorvelBuiltinStyles::Self()["GlobalDefault"];
    struct Case {
        std::string text;
        int32_t before, after;
        bool grown;
    };
    // 27 + 27 ÷ 5 = 32 for "10.00" would leave less than the cell's margins of 6 pixels.
    const Case cases[] = {
        {twenty, 0, 110, true},  {twenty, 105, 110, true}, {twenty, 106, 106, false}, {four, 0, 36, true},
        {four, 35, 36, true},    {four, 36, 36, false},    {number, 0, 33, true},     {number, 32, 33, true},
        {number, 33, 33, false}, {umlauts, 0, 36, true}, // four characters in eight bytes
    };
    // For the twenty characters w is 100 and k is 10, so the estimate becomes 100 + 10 = 110. A
    // start of 105 is below 106 and grows, a start of 106 stays. For "yyyy" w is 30 and k is 5,
    // giving 36, which is also its threshold.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " from " + std::to_string(c.before));
        f.fact("Top")->set_estimated_width(c.before);
        // Column 1 belongs to the fact Top in this fixture, which is why that fact's estimate is
        // set before the call and read after it.
        TGridCellCache entry{1, 0, c.text, style};
        EXPECT_EQ(cache.update_estimate(entry), c.grown);
        EXPECT_EQ(f.fact("Top")->estimated_width(), c.after);
    }
    vcl::SetFontMetrics(std::move(previous));
}

TEST(GridCellsCacheTest, LooksAreSharedWhateverTheirFormat) {
    GridFixture f;
    TGridDrawCellsCache cache(f.grid);
    vcl::TOwned<TQuorvelStyle> a(vcl::Create<TQuorvelStyle>(nullptr)), b(vcl::Create<TQuorvelStyle>(nullptr)),
        c(vcl::Create<TQuorvelStyle>(nullptr));
    // The first two styles differ in number format alone and must share one interned style; the
    // third differs in background and needs its own.
    a->get_format()->set_value("0.00");
    b->get_format()->set_value("#,##0");
    c->get_bkcolor()->set_value(vcl::clRed);
    TQuorvelStyle* shared = cache.intern_style(a.get());
    EXPECT_NE(shared, a.get());
    EXPECT_EQ(cache.intern_style(b.get()), shared);
    EXPECT_NE(cache.intern_style(c.get()), shared);
    EXPECT_EQ(cache.style_count(), 2u);
    EXPECT_EQ(cache.intern_style(c.get())->get_bkcolor()->get_value(), vcl::clRed);
    // Changing the caller's style must not reach the interned copy: the count stays 2 until the
    // changed style is interned, and then its new font name makes a third look.
    c->get_font()->set_name("Arial");
    EXPECT_EQ(cache.style_count(), 2u);
    cache.intern_style(c.get());
    EXPECT_EQ(cache.style_count(), 3u);
}

// Raises while the style of a cell of the fact Top is composed.
class TFailingCondition : public TQuorvelCondition {
    VCL_CLASS(TFailingCondition, TQuorvelCondition)
public:
    explicit TFailingCondition(vcl::TComponent* owner = nullptr) : TQuorvelCondition(owner) {}
    bool Eval(const TQuorvelDatapoint&, const TViewFact* fact) const override {
        // Raising for Top alone leaves the other facts' cells as a control group: they get false
        // here, the rule does not apply to them, and they must show their normal text.
        if (fact->FieldName() == "Top") throw EOLAPValueError(ERR_ARG_NULL);
        return false;
    }
    // A copy has to raise as well, or a cloned rule would quietly stop failing for Top.
    TQuorvelCondition* clone(vcl::TComponent* owner) const override {
        return vcl::Create<TFailingCondition>(owner);
    }
    std::string get_display_text() const override { return "fails"; }
};

TEST(GridCellsCacheTest, CellsThatFailShowTheErrorStyle) {
    GridFixture f;
    auto* holder = vcl::Create<TQuorvelStyleHolder>(f.holder.get());
    TQuorvelStyle* red = holder->get_styles()->Add("Red");
    red->get_bkcolor()->set_value(vcl::clRed);
    auto* sheet = vcl::Create<TQuorvelStylesheet>(f.holder.get());
    sheet->Rules()->Add(red, vcl::Create<TFailingCondition>());
    f.view()->set_stylesheet(sheet);
    f.view()->set_active(true);
    f.show(450, 250);
    TGridDrawCellsCache& cache = f.grid->cells_cache();
    TQuorvelBuiltinStyle* error = TQuorvelBuiltinStyles::Self()["{StyleError}"];

    // The style failed: the value in the error style's format.
    const TGridCellCache* top = cache.find(1, 0);
    ASSERT_TRUE(top);
    // Compared by address, because a failed cell points at the built-in style itself and not at an
    // interned copy.
    EXPECT_EQ(top->style, error);
    EXPECT_EQ(top->text, "#STY");
    const TGridCellCache* sales = cache.find(0, 0);
    ASSERT_TRUE(sales);
    EXPECT_NE(sales->style, error);
    EXPECT_EQ(sales->text, TGridCell(f.grid, 0, 0).get_display_text());
    // An error cell never widens its column.
    f.fact("Top")->set_estimated_width(0);
    TGridCellCache entry;
    // Filling a local entry bypasses the ring, so the cell is computed although the ring already
    // holds it. With the estimate at 0 a normal text would have widened the column.
    EXPECT_FALSE(cache.fill_cell(entry, 1, 0));
    EXPECT_EQ(f.fact("Top")->estimated_width(), 0);

    // The value itself fails (the engine has no such fact): no text, and
    // the engine is not asked again.
    PXOLAP::FactSet* facts = f.slice->slice()->fact_set();
    const int32_t low = f.fact("Low")->no();
    // The count is read before the loop changes it; the fact is deactivated that many times here
    // and activated equally often at the end, so the fixture is left balanced.
    const int32_t uses = facts->use_counters[low];
    for (int32_t i = 0; i < uses; ++i) facts->activate(low, false);
    EXPECT_FALSE(cache.fill_cell(entry, 2, 0));
    EXPECT_EQ(entry.style, error);
    EXPECT_EQ(entry.text, "");
    // The coordinates are stored even though the value failed. They are what marks a cell as
    // computed, so a later update keeps it instead of asking the engine again.
    EXPECT_EQ(entry.col, 2);
    EXPECT_EQ(entry.row, 0);

    // Painting the data area with such cells raises nothing.
    f.fact("Top")->set_auto_width(false);
    // The estimate was left at 0 above, so a fixed width gives the column room in which the error
    // text can be painted.
    f.fact("Top")->set_width(80);
    // The ring still holds texts computed while Low was active, and cells holding their
    // coordinates are kept; only clearing makes the refill meet the failing value.
    f.grid->clear_cells_cache();
    EXPECT_NO_THROW(f.grid->refill_cells_cache());
    // Drops the operations of earlier paintings, so the search below sees only what this Update
    // draws.
    f.grid->data_grid()->ClearPaintOps();
    f.grid->data_grid()->Invalidate();
    EXPECT_NO_THROW(f.grid->data_grid()->Update());
    bool error_text = false;
    for (const std::string& op : vcl::DescribeOps(f.grid->data_grid()->PaintOps()))
        error_text = error_text || op.find("'#STY'") != std::string::npos;
    EXPECT_TRUE(error_text);
    for (int32_t i = 0; i < uses; ++i) facts->activate(low, true);
}

TEST(GridCellsCacheTest, NothingIsKeptWithoutAWindowOrAnActiveView) {
    GridFixture f;
    f.view()->set_active(true);
    TGridDrawCellsCache& cache = f.grid->cells_cache();
    // The view is active but the grid has not been shown yet, so there is no window to compute
    // cells for.
    EXPECT_FALSE(cache.update());
    EXPECT_EQ(cache.row_count(), 0);
    EXPECT_EQ(cache.fill_count(), 0u);

    f.view()->set_active(false);
    f.show(450, 250);
    // Now the other condition is missing: the window exists, but the view is inactive.
    EXPECT_FALSE(cache.update());
    EXPECT_EQ(cache.fill_count(), 0u);
    EXPECT_EQ(cache.entry(0, 0), nullptr);

    // Painting with an empty ring draws no cell.
    f.view()->set_active(true);
    // Activating the view with a window present fills the ring without a call from the test; this
    // proves there was something for the clearing to drop.
    ASSERT_GT(cache.fill_count(), 0u);
    f.grid->clear_cells_cache();
    EXPECT_EQ(cache.find(0, 0), nullptr);
    vcl::TOwned<vcl::TCanvas> canvas(vcl::Create<vcl::TCanvas>());
    vcl::TDeviceContext dc(vcl::Rect(0, 0, 100, 100));
    canvas->SetHandle(&dc);
    f.grid->DrawDataCell(canvas.get(), 0, vcl::Rect(0, 0, 50, 19), 0);
    EXPECT_TRUE(dc.Ops().empty());
    // The device context is declared after the canvas and so is destroyed first; detaching it
    // keeps the canvas from holding a dead handle.
    canvas->SetHandle(nullptr);
}

} // namespace
} // namespace Quorvelcube
