// Shows how the pivot grid lays out a cube file's first grid view: the grid
// is put on a form of the given client size, its view activated, and the
// tool prints its column widths and data area; with --cells also the texts
// of the visible cells as the grid's cell cache holds them, under their
// column headings and beside their row headings, padded to the columns a
// terminal shows; with --frames the eleven frames of its client area.
// --paint draws what the grid and its child controls paint into an SVG
// file. --search runs the grid's value search for a text (a wildcard
// pattern when it holds '*' or '?') in a dimension through its search
// dialog, and prints the current cell before and after and the data area
// after; the questions the search asks are answered yes and its messages go
// to the standard error. --header and --footer show a band with the text of
// a file (plain or rich text) over the one the grid keeps. A file without a
// grid view gets a grid over its first slice. An SVG file that is one of the
// files read is refused before anything is shown. A FIFO, a device or a
// descriptor of the process's own (/dev/stdout) is painted into through,
// as the shell opened it; the tool's lines then go to standard error. The
// cube file may come through a pipe (/dev/stdin).
//
//   gridview <cube file> [--size WIDTHxHEIGHT] [--cells] [--frames]
//            [--paint FILE.svg] [--search TEXT --dim NAME]
//            [--header TEXTFILE] [--footer TEXTFILE]
//
// Exit status: 0 when the grid was shown, 1 when the file could not be
// loaded or holds no slice, 2 for a usage error.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "builder/app/run_inputs.h"
#include "components/cube/quorvel_cube.h"
#include "components/grid/data_grid.h"
#include "components/grid/grid_cell.h"
#include "components/grid/grid_cells_cache.h"
#include "components/grid/grid_search.h"
#include "components/grid/quorvel_grid.h"
#include "components/storage/safe_file.h"
#include "components/views/quorvel_slice.h"
#include "components/views/view_fields.h"
#include "platform/os/safe_file.h"
#include "platform/sysutils/strutils.h"
#include "platform/ui/forms.h"
#include "tools/cube_input.h"
#include "tools/grid_of_cube.h"
#include "tools/gridview/display_svg.h"
#include "tools/status_stream.h"

using namespace Quorvelcube;
using namespace Quorvelenums;

namespace {

// Where the tool's lines go: StatusStream of the picture while one is
// painted, so that they never end up inside it.
std::FILE* text_out = stdout;

struct Options {
    const char* path = nullptr;
    int width = 800;
    int height = 400;
    bool cells = false;
    bool frames = false;
    const char* paint = nullptr;
    const char* search = nullptr;
    const char* dim = nullptr;
    const char* header = nullptr;
    const char* footer = nullptr;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cells") == 0) {
            o.cells = true;
        } else if (std::strcmp(argv[i], "--frames") == 0) {
            o.frames = true;
        } else if (std::strcmp(argv[i], "--paint") == 0 && i + 1 < argc) {
            o.paint = argv[++i];
        } else if (std::strcmp(argv[i], "--search") == 0 && i + 1 < argc) {
            o.search = argv[++i];
        } else if (std::strcmp(argv[i], "--dim") == 0 && i + 1 < argc) {
            o.dim = argv[++i];
        } else if (std::strcmp(argv[i], "--header") == 0 && i + 1 < argc) {
            o.header = argv[++i];
        } else if (std::strcmp(argv[i], "--footer") == 0 && i + 1 < argc) {
            o.footer = argv[++i];
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0)
                return false;
        } else if (argv[i][0] != '-' && !o.path) {
            o.path = argv[i];
        } else {
            return false;
        }
    }
    return o.path != nullptr && (o.search == nullptr) == (o.dim == nullptr);
}

// Texts from the cube file show their control characters visibly: a
// value never breaks, shifts or colours a line of the terminal.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : separator) + vcl::AnsiVisibleText(p);
    return out;
}

// The texts of a section down to its shown level (the totals text where the
// section is a total).
std::vector<std::string> section_texts(TQuorvelGrid* grid, TViewAxis* axis, int32_t section) {
    std::vector<std::string> texts;
    const TViewAxisSection s(axis, section);
    for (int32_t level = 0; level <= axis->get_drill_down_level(); ++level)
        texts.push_back(s.get_drill_down_level() < level ? grid->GetTotalsString() : s.GetDisplayText(level));
    return texts;
}

void print_data_area(TQuorvelGrid* grid) {
    TOLAPDataGrid* data = grid->data_grid();
    const vcl::TRect area = grid->CalcFrames()[TFrameRects::frDataArea];
    TGridAxis& columns = grid->get_axis(da_horizontal);
    TGridAxis& rows_axis = grid->get_axis(da_vertical);
    std::fprintf(text_out, "data area %d,%d %dx%d: columns %d-%d of %d, rows %d-%d of %d visible\n",
                 int(area.Left), int(area.Top), int(area.Width()), int(area.Height()), int(columns.start()),
                 int(columns.start() + data->VisibleColCount() - 1), int(columns.get_length()),
                 int(rows_axis.start()), int(rows_axis.start() + data->VisibleRowCount() - 1),
                 int(rows_axis.get_length()));
}

void print_geometry(TQuorvelGrid* grid) {
    TGridView* view = grid->get_view();
    std::vector<std::string> widths;
    TViewAxis* rows = view->VerticalAxis();
    for (int32_t level = 0; level < grid->get_axis(da_vertical).get_axis_width(); ++level)
        widths.push_back(rows->get_dims(level)->FieldName() + " " +
                         std::to_string(grid->get_axis(da_vertical).GetVDimCellWidth(level)));
    std::fprintf(text_out, "row-header widths: %s\n",
                 widths.empty() ? "(no row dimensions)" : joined(widths, ", ").c_str());
    widths.clear();
    TViewFacts* facts = view->get_facts();
    facts->sync_counts();
    for (int32_t i = 0; i < facts->visible_count(); ++i) {
        auto* fact = dynamic_cast<TGridFact*>(facts->get_visible_item(i));
        if (fact) widths.push_back(fact->get_display_label() + " " + std::to_string(fact->get_width()));
    }
    std::fprintf(text_out, "fact widths: %s; default column width %d\n", joined(widths, ", ").c_str(),
                 int(grid->default_col_width()));
    print_data_area(grid);
}

void print_cells(TQuorvelGrid* grid) {
    TGridView* view = grid->get_view();
    TGridAxis& columns = grid->get_axis(da_horizontal);
    TGridAxis& rows = grid->get_axis(da_vertical);
    TOLAPDataGrid* data = grid->data_grid();
    TGridDrawCellsCache& cache = grid->cells_cache();
    const int32_t first_col = columns.start(), first_row = rows.start();
    const int32_t last_col = std::min(columns.get_length(), first_col + data->VisibleColCount()) - 1;
    const int32_t last_row = std::min(rows.get_length(), first_row + data->VisibleRowCount()) - 1;
    const int32_t per_section = columns.get_cells_per_section();

    // A table of texts: the heading row, then one row per grid row.
    std::vector<std::vector<std::string>> table;
    std::vector<std::string> heading{""};
    for (int32_t col = first_col; col <= last_col; ++col) {
        std::vector<std::string> parts = section_texts(grid, view->HorizontalAxis(), col / per_section);
        if (TViewFact* fact = grid->GetFactAtNdx(col)) parts.push_back(fact->get_display_label());
        heading.push_back(joined(parts, " / "));
    }
    table.push_back(heading);
    for (int32_t row = first_row; row <= last_row; ++row) {
        std::vector<std::string> line{joined(section_texts(grid, view->VerticalAxis(), row), " / ")};
        for (int32_t col = first_col; col <= last_col; ++col) {
            const TGridCellCache* cell = cache.find(col, row);
            line.push_back(cell ? vcl::AnsiVisibleText(cell->text) : "?");
        }
        table.push_back(line);
    }
    // Padded to the columns a terminal shows.
    std::vector<int64_t> width(heading.size(), 0);
    for (const auto& line : table)
        for (size_t i = 0; i < line.size(); ++i)
            width[i] = std::max(width[i], vcl::AnsiDisplayWidth(line[i]));
    std::fprintf(text_out, "cells (cache ring %d x %d):\n", int(cache.col_count()), int(cache.row_count()));
    for (const auto& line : table) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            const std::string pad(size_t(width[i] - vcl::AnsiDisplayWidth(line[i])), ' ');
            text += i == 0 ? line[i] + pad : " | " + pad + line[i];
        }
        std::fprintf(text_out, "%s\n", text.c_str());
    }
}

void print_frames(TQuorvelGrid* grid) {
    static const char* const names[TFrameRects::Count] = {
        "title",          "outside bar", "row-dimension block", "row headers",   "column-header block",
        "column headers", "data area",   "data cells",          "facts heading", "header",
        "footer"};
    const TFrameRects& frames = grid->CalcFrames();
    std::fprintf(text_out, "frames:\n");
    for (int id = 0; id < TFrameRects::Count; ++id) {
        const vcl::TRect r = frames[id];
        if (r == TFrameRects::Unset)
            std::fprintf(text_out, "%2d %-20s (none)\n", id, names[id]);
        else
            std::fprintf(text_out, "%2d %-20s %d,%d - %d,%d (%dx%d)\n", id, names[id], int(r.Left),
                         int(r.Top), int(r.Right), int(r.Bottom), int(r.Width()), int(r.Height()));
    }
}

// Every windowed control under root that shows, with its place in root.
void collect_layers(vcl::TWinControl* root, vcl::TWinControl* control, const vcl::TRect& clip,
                    std::vector<SvgLayer>& layers) {
    if (!control->HandleAllocated() || !control->Visible()) return;
    const vcl::TPoint origin = root->ScreenToClient(control->ClientToScreen({0, 0}));
    const vcl::TRect area = vcl::IntersectRect(
        clip, vcl::Bounds(origin.X, origin.Y, control->ClientWidth(), control->ClientHeight()));
    if (vcl::IsRectEmpty(area)) return;
    layers.push_back({&control->PaintOps(), origin, area});
    for (vcl::TWinControl* child : control->WinControls()) collect_layers(root, child, area, layers);
}

// Everything repainted from scratch, then drawn as SVG.
void paint(TQuorvelGrid* grid, const char* path) {
    std::vector<vcl::TWinControl*> all{grid};
    for (size_t i = 0; i < all.size(); ++i)
        for (vcl::TWinControl* child : all[i]->WinControls()) all.push_back(child);
    for (vcl::TWinControl* control : all) {
        control->ClearPaintOps();
        control->Invalidate();
    }
    grid->Update();
    std::vector<SvgLayer> layers;
    collect_layers(grid, grid, grid->ClientRect(), layers);
    const std::string svg = DisplayListsToSvg(grid->ClientWidth(), grid->ClientHeight(), layers);
    Quorvelutils::WriteFileSafely(
        path, [&](vcl::TStream* file) { file->WriteBuffer(svg.data(), int64_t(svg.size())); });
    size_t ops = 0;
    for (const SvgLayer& layer : layers) ops += layer.ops->size();
    std::fprintf(text_out, "painted %zu drawing operations of %zu controls into %s\n", ops, layers.size(),
                 path);
}

std::string cell_text(TQuorvelGrid* grid) {
    const TGridCell cell = grid->get_current_cell();
    TGridView* view = grid->get_view();
    const int32_t per_section = grid->get_axis(da_horizontal).get_cells_per_section();
    std::string text = "cell " + std::to_string(cell.col) + "," + std::to_string(cell.row);
    if (cell.col < 0 || cell.row < 0) return text;
    return text + " (" + joined(section_texts(grid, view->VerticalAxis(), cell.row), " / ") + " | " +
           joined(section_texts(grid, view->HorizontalAxis(), cell.col / per_section), " / ") + ")";
}

// The search dialog of the grid, filled and pressed once by the modal hook.
int search(TQuorvelGrid* grid, const Options& o) {
    TViewDims* dims = grid->get_view()->get_dims();
    TViewDim* dim = nullptr;
    for (int i = 0; i < dims->Count() && !dim; ++i)
        if (vcl::SameText(dims->Items(i)->FieldName(), o.dim) ||
            vcl::SameText(dims->Items(i)->get_display_label(), o.dim))
            dim = dims->Items(i);
    if (!dim) {
        std::fprintf(stderr, "gridview: the grid's view has no dimension %s\n", o.dim);
        return 1;
    }
    std::fprintf(text_out, "search '%s' in %s from %s\n", o.search, dim->FieldName().c_str(),
                 cell_text(grid).c_str());
    const std::string text = o.search;
    bool opened = false, found = false;
    vcl::TCustomForm::SetModalHook([&](vcl::TCustomForm* form) {
        auto* dialog = dynamic_cast<TfrmSearchDimValue*>(form);
        if (!dialog) return vcl::mrCancel;
        opened = true;
        dialog->text_box()->SetText(text);
        dialog->wildcard_box()->SetChecked(text.find_first_of("*?") != std::string::npos);
        dialog->search_button()->Click();
        found = dialog->get_current_opt() && (dialog->get_current_opt()->flags & TSearchDimOptions::sfFound);
        return vcl::mrCancel;
    });
    grid->SearchDimValue(dim);
    vcl::TCustomForm::SetModalHook({});
    const char* outcome = !opened ? "not searched" : found ? "found" : "not found";
    std::fprintf(text_out, "%s: %s\n", outcome, cell_text(grid).c_str());
    print_data_area(grid);
    return 0;
}

int show(const Options& o) {
    if (o.paint) {
        std::vector<TRunInput> inputs{{"cube file", o.path}};
        if (o.header) inputs.push_back({"header file", o.header});
        if (o.footer) inputs.push_back({"footer file", o.footer});
        const std::string refused = OverwrittenInputMessage(inputs, "SVG file", o.paint);
        if (!refused.empty()) {
            std::fprintf(stderr, "gridview: %s\n", refused.c_str());
            return 1;
        }
        text_out = StatusStream(o.paint);
    }
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    TQuorvelCube* cube = LoadToolCube(owner.get(), o.path)->ensure_cube();
    if (!cube->get_active()) cube->set_active(true);
    const auto [grid, made] = GridOfCube(cube, owner.get());
    if (!grid) {
        std::fprintf(stderr, "gridview: %s holds no slice\n", o.path);
        return 1;
    }
    for (auto [band, file] : {std::pair<TFooterSettings*, const char*>{grid->Header(), o.header},
                              std::pair<TFooterSettings*, const char*>{grid->Footer(), o.footer}}) {
        if (!file) continue;
        band->Text()->LoadFromFile(file);
        band->set_visible(true);
    }
    TGridView* view = grid->get_view();
    vcl::TOwned<vcl::TForm> form(vcl::Create<vcl::TForm>(nullptr));
    form->SetClientWidth(o.width);
    form->SetClientHeight(o.height);
    grid->SetParent(form.get());
    grid->SetBounds(0, 0, o.width, o.height);
    view->set_active(true);
    form->HandleNeeded();

    std::fprintf(text_out, "%s: grid %s over slice %s%s, %dx%d\n", o.path,
                 grid->Name().empty() ? "(unnamed)" : grid->Name().c_str(), view->get_slice()->Name().c_str(),
                 made ? " (made for it: the file holds no grid view)" : "", o.width, o.height);
    print_geometry(grid);
    if (o.frames) print_frames(grid);
    if (o.cells) print_cells(grid);
    int status = 0;
    if (o.search) status = search(grid, o);
    if (o.paint) paint(grid, o.paint);
    grid->SetParent(nullptr);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    vcl::HoldClosedStandardDescriptors();
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: gridview <cube file> [--size WIDTHxHEIGHT] [--cells] [--frames] "
                             "[--paint FILE.svg] [--search TEXT --dim NAME] [--header TEXTFILE] "
                             "[--footer TEXTFILE]\n");
        return 2;
    }
    try {
        return show(o);
    } catch (vcl::Exception& e) {
        std::fprintf(stderr, "gridview: %s: %s: %s\n", o.path, e.ClassName().c_str(), e.Message().c_str());
    } catch (std::exception& e) {
        std::fprintf(stderr, "gridview: %s: %s\n", o.path, e.what());
    }
    return 1;
}
