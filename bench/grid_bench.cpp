// Pivot grid benchmark: a grid on a 1200 × 800 form over a cube whose row
// dimension has N values (10^6 by default): the first layout (which
// measures every row value for the row-header width), a relayout, a scroll
// step of one row, a full paint pass of the data area and of the grid's own
// frames (row and column headers, title, ridges) near the start and at the
// end of the rows, and a value search that walks the whole row axis, with
// peak memory.
//
// The cube has one record per customer "C<number>" (N of them), eight
// products P0..P7 on the columns (product = customer % 8) and Amount =
// customer % 1000 + 0.25, shown by the facts Sales (sum) and Top (max).
// Every cell the grid caches on the scrolled windows is checked against the
// value the record gives it, and the row-header column against the widest
// customer name; a difference makes the program exit with status 1.
//
// Usage: grid_bench [--rows N] [--repeat R] [--no-check]

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/grid_cube.h"
#include "components/grid/data_grid.h"
#include "components/grid/grid_cell.h"
#include "components/grid/grid_cells_cache.h"
#include "components/grid/grid_search.h"
#include "components/views/quorvel_builtin_styles.h"
#include "platform/sysutils/floattext.h"
#include "platform/ui/forms.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace Quorvelcube;
using namespace Quorvelenums;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string customer(uint32_t i) {
    char text[16];
    std::snprintf(text, sizeof text, "C%07u", i);
    return text;
}

struct Options {
    uint32_t rows = 1000000;
    int repeat = 20;
    bool check = true;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            o.rows = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            o.repeat = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--no-check"))
            o.check = false;
        else {
            std::fprintf(stderr, "usage: grid_bench [--rows N] [--repeat R] [--no-check]\n");
            return false;
        }
    }
    return o.rows > 0 && o.repeat > 0;
}

// The cached cells of the window against the records: row r is customer r
// (the sorted names follow the numbers), column c shows product c / 2 and
// fact c % 2; a customer's only product holds its amount, the others
// nothing, and the totals column its amount again.
bool check_window(TQuorvelGrid* grid, uint32_t customers) {
    TGridAxis& rows = grid->get_axis(da_vertical);
    TGridAxis& columns = grid->get_axis(da_horizontal);
    TOLAPDataGrid* data = grid->data_grid();
    const std::string format = TQuorvelBuiltinStyles::Self()["GlobalDefault"]->get_format()->get_value();
    bool ok = true;
    for (int32_t row = rows.start(); row < rows.start() + data->VisibleRowCount(); ++row) {
        if (uint32_t(row) >= customers) break;
        for (int32_t col = columns.start(); col < columns.start() + data->VisibleColCount(); ++col) {
            const TGridCellCache* cell = grid->cells_cache().find(col, row);
            const int32_t product = col / 2;
            const bool has = product == 8 || uint32_t(product) == uint32_t(row) % 8;
            const std::string expected = has ? vcl::FormatFloat(format, bench::grid_amount(uint32_t(row))) : "";
            if (!cell || cell->text != expected) {
                std::fprintf(stderr, "cell %d,%d: '%s', expected '%s'\n", col, row,
                             cell ? cell->text.c_str() : "?", expected.c_str());
                ok = false;
            }
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    osk::require_type_engine();

    bench::GridCube sales("Customer", 10, o.rows, customer);
    auto start = Clock::now();
    sales.cube->set_active(true);
    const double load = seconds_since(start);

    TQuorvelGrid* grid = sales.grid();
    vcl::TOwned<vcl::TForm> form(vcl::Create<vcl::TForm>(nullptr));
    form->SetClientWidth(1200);
    form->SetClientHeight(800);
    grid->SetParent(form.get());
    grid->SetBounds(0, 0, 1200, 800);

    start = Clock::now();
    form->HandleNeeded();
    const double first = seconds_since(start);
    TGridAxis& rows = grid->get_axis(da_vertical);
    TOLAPDataGrid* data = grid->data_grid();
    bool ok = rows.get_length() == int32_t(o.rows) + 1;
    if (!ok) std::fprintf(stderr, "%d rows, expected %u\n", rows.get_length(), o.rows + 1);

    start = Clock::now();
    for (int i = 0; i < o.repeat; ++i) grid->UpdateLayout(true);
    const double relayout = seconds_since(start) / o.repeat;

    start = Clock::now();
    for (int i = 0; i < o.repeat; ++i) {
        grid->update_field_widths();
        grid->UpdateLayout(true);
    }
    const double widths = seconds_since(start) / o.repeat;

    // Scrolling one row at a time, from the middle of the axis.
    const int32_t middle = int32_t(o.rows / 2);
    rows.set_first_cell(middle);
    if (o.check) ok = check_window(grid, o.rows) && ok;
    start = Clock::now();
    for (int i = 1; i <= o.repeat; ++i) rows.set_first_cell(middle + i);
    const double scroll = seconds_since(start) / o.repeat;
    if (o.check) ok = check_window(grid, o.rows) && ok;

    start = Clock::now();
    size_t ops = 0;
    for (int i = 0; i < o.repeat; ++i) {
        data->ClearPaintOps();
        data->Invalidate();
        data->Update();
        ops = data->PaintOps().size();
    }
    const double paint = seconds_since(start) / o.repeat;

    // The grid's own frames (its items paint after it into the same
    // surface), near the start of the rows and at their end.
    auto paint_frames = [&](size_t& count) {
        const auto begin = Clock::now();
        for (int i = 0; i < o.repeat; ++i) {
            grid->ClearPaintOps();
            grid->Invalidate();
            grid->Update();
            count = grid->PaintOps().size();
        }
        return seconds_since(begin) / o.repeat;
    };
    size_t frame_ops_start = 0, frame_ops_end = 0;
    rows.set_first_cell(1);
    const double frames_start = paint_frames(frame_ops_start);
    rows.set_first_cell(rows.get_length() - data->VisibleRowCount());
    const double frames_end = paint_frames(frame_ops_end);
    std::string shown_last;
    for (const vcl::TDrawOp& op : grid->PaintOps())
        for (const vcl::TTextLine& line : op.Lines)
            if (line.Text == customer(o.rows - 1)) shown_last = line.Text;
    if (o.check && shown_last.empty()) {
        std::fprintf(stderr, "the row headers at the end do not show %s\n", customer(o.rows - 1).c_str());
        ok = false;
    }

    // A search from the first row for the last customer: every row is
    // passed over once.
    rows.set_first_cell(0);
    rows.set_current_cell(0);
    TSearchDimOptions* options = grid->search_options(grid->get_view()->get_dims()->Find("Customer"));
    options->text = customer(o.rows - 1);
    start = Clock::now();
    const bool found = grid->locate_dim_value(options);
    const double search = seconds_since(start);
    if (o.check && (!found || rows.get_current_cell() != int32_t(o.rows - 1))) {
        std::fprintf(stderr, "search: %s at row %d, expected row %u\n", found ? "found" : "not found",
                     rows.get_current_cell(), o.rows - 1);
        ok = false;
    }

    // The last row and the row-header column, wide enough for every name.
    rows.set_current_cell(-1);
    if (o.check) {
        ok = check_window(grid, o.rows) && ok;
        vcl::TFont* font = grid->get_element(0)->get_font();
        const int32_t widest = TMeasuringFont(grid->Canvas(), font).width(customer(o.rows - 1)) + 8;
        if (grid->vdim_widths().empty() || grid->vdim_widths()[0] < widest) {
            std::fprintf(stderr, "row-header width %d, at least %d expected\n",
                         grid->vdim_widths().empty() ? -1 : grid->vdim_widths()[0], widest);
            ok = false;
        }
    }

    std::printf("%u row values, %d columns, window %d x %d cells, cache ring %d x %d\n", o.rows,
                grid->get_axis(da_horizontal).get_length(), data->VisibleColCount(), data->VisibleRowCount(),
                grid->cells_cache().col_count(), grid->cells_cache().row_count());
    std::printf("cube load        %9.3f s\n", load);
    std::printf("first layout     %9.3f s   (measures every row value)\n", first);
    std::printf("relayout         %9.3f ms\n", relayout * 1e3);
    std::printf("widths + layout  %9.3f ms   (values measured before)\n", widths * 1e3);
    std::printf("scroll one row   %9.3f ms\n", scroll * 1e3);
    std::printf("paint data area  %9.3f ms   (%zu drawing operations)\n", paint * 1e3, ops);
    std::printf("paint frames     %9.3f ms   (first rows, %zu drawing operations with the items')\n",
                frames_start * 1e3, frame_ops_start);
    std::printf("paint frames     %9.3f ms   (last rows, %zu drawing operations)\n", frames_end * 1e3,
                frame_ops_end);
    std::printf("search all rows  %9.3f s\n", search);
    std::printf("peak memory      %9ld MiB\n", bench::peak_rss_mib());
    grid->SetParent(nullptr);
    if (!ok) {
        std::fprintf(stderr, "grid_bench: wrong results\n");
        return 1;
    }
    return 0;
}
