// The layout of a grid as a report table. From the top: the title and the
// header (the header first unless it is to stand above the title: the
// reverse of the screen, where the header's AboveTitle puts it on top),
// the column block (a corner over the row headers, a container holding the
// horizontal dimensions' titles, one row per column level, the facts
// heading), one row per section of the vertical axis with its row headers
// and data cells, and the footer.
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include "components/export/export_model.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/grid/grid_cell.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/quorvel_slice.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

// Bounds both the column sections and the table's rows, checked before a row is made. The width in
// columns, sections times visible facts plus the row headers, only has to fit int32_t, the type of
// the colspans.
constexpr int64_t MaxTableSize = 65535;

// Fixed style indexes.
enum : uint8_t { st_body, st_dim_title, st_dim_values, st_fact_heading, st_title, st_header, st_footer };

void set_font(style_item_t& item, const vcl::TFont* font) {
    if (!font) return;
    item.font_name = font->Name();
    item.font_size = font->Size();
    item.font_style = font->Style();
    item.font_color = font->Color();
}

style_item_t element_style(TGridElementStyle* element, const char* name) {
    style_item_t item;
    item.bk_color = element->get_bk_color();
    set_font(item, element->get_font());
    item.name = name;
    return item;
}

[[noreturn]] void too_large(int64_t value, const char* what) {
    throw EOLAPOutOfRange(ERR_ARG_RANGE,
                          {vcl::TVarRec(std::to_string(value)), std::string(what), std::string("export_cube")});
}

// A header or footer goes into the report when it is meant to and has a
// text or a height of its own.
bool exported(TFooterSettings* band) {
    return band->UseOnExport() && (band->Text()->Count() > 0 || band->Height() > 0);
}

cell_desc_t make_cell(uint8_t kind, uint8_t style, int32_t colspan = 1) {
    cell_desc_t cell;
    cell.kind = kind;
    cell.style = style;
    cell.colspan = colspan;
    return cell;
}

// Lays out the table and hands it over: build must run once, before export_table. C_, F_ and L_
// are set early in build because the level and data methods read them; D_ and body_row_ have to be
// set before body_level. The cube and the grid are borrowed and must outlive the builder.
class table_builder_t {
public:
    table_builder_t(export_cube_t& cube, TQuorvelGrid* grid)
        : cube_(cube), grid_(grid), view_(grid->get_view()), V_(view_->VerticalAxis()),
          H_(view_->HorizontalAxis()) {}

    void build() {
        add_fixed_styles();

        const int32_t L = std::max(0, H_->get_drill_down_level() + 1);
        C_ = H_->get_length();
        TViewFacts* facts = view_->get_facts();
        facts->sync_counts();
        F_ = facts->visible_count();
        const int32_t Lr = std::max(0, V_->get_drill_down_level() + 1);
        const bool h_dims = H_->get_width() > 0;
        // A single fact can go without a heading when horizontal dimensions head the columns.
        // Without those dimensions the heading is forced, so Hc is at least 1 and the row
        // dimensions' titles have a row to stand in even when there is no column block.
        const bool heading = grid_->FactsHeading()->AlwaysVisible() || F_ >= 2 || !h_dims;
        const bool block = L > 0 || h_dims;
        const int32_t Hc = L + (block ? 1 : 0) + (heading ? 1 : 0);
        L_ = L;

        if (C_ > MaxTableSize) too_large(C_, "Column Count");
        // Taken in 64 bits so that the product cannot wrap before W is checked. The check on W
        // also covers the int32_t casts of the widths below and C_ * F_ in add_data_cells.
        const int64_t data_width = int64_t(C_) * F_;
        const int64_t W = Lr + data_width;
        if (W > std::numeric_limits<int32_t>::max()) too_large(W, "Column Count");
        const bool title = grid_->TitleSettings()->Visible();
        const bool header = exported(grid_->Header());
        const bool footer = exported(grid_->Footer());
        const int32_t body_rows = V_->get_length();
        const int64_t R = int64_t(Hc) + title + header + footer + body_rows;
        if (R > MaxTableSize) too_large(R, "Row Count");

        table_.add_rows(int32_t(R));
        int32_t r = 0;
        int32_t title_row = title ? r++ : -1;
        int32_t header_row = header ? r++ : -1;
        if (title && header && !grid_->Header()->AboveTitle()) std::swap(title_row, header_row);
        if (title) table_.row(title_row).cells.push_back(make_cell(ck_title, st_title, int32_t(W)));
        if (header) table_.row(header_row).cells.push_back(make_cell(ck_header, st_header, int32_t(W)));

        if (block) {
            // The corner leaves the last heading row free for the row dimensions' titles. With L =
            // 2 and a fact heading Hc is 4: the corner covers r to r + 2 and the titles go to r +
            // 3. With Hc = 1 the titles share the container's row, so there is no corner.
            if (Lr > 0 && Hc > 1) {
                cell_desc_t corner = make_cell(ck_empty, st_body, Lr);
                corner.rowspan = Hc - 1;
                table_.row(r).cells.push_back(corner);
            }
            table_.row(r).cells.push_back(make_cell(ck_container, st_dim_title, int32_t(data_width)));
            for (int32_t level = 0; level < L; ++level) {
                cell_desc_t title_cell = make_cell(ck_dim_title, st_dim_title);
                title_cell.x = 1;
                title_cell.y = level;
                title_cell.level = 1;
                table_.row(r).cells.push_back(title_cell);
            }
            for (int32_t j = 0; j < L; ++j) column_level(table_.row(r + 1 + j), j);
            add_row_dim_titles(table_.row(heading ? r + L + 1 : r + L), Lr);
            r += L + 1;
        } else {
            add_row_dim_titles(table_.row(r), Lr);
        }

        if (heading) {
            auto& cells = table_.row(r).cells;
            for (int32_t section = 0; section < C_; ++section)
                for (int32_t f = 0; f < F_; ++f) {
                    cell_desc_t fact = make_cell(ck_fact_heading, st_fact_heading);
                    fact.x = f;
                    cells.push_back(fact);
                }
            ++r;
        }

        body_row_ = r;
        if (body_rows > 0) {
            // Without vertical dimensions there is no level to head the rows: the data of row 0
            // goes out alone, and body_level, which asks for the dimension of level 0, must not
            // run.
            if (grid_->get_axis(da_vertical).get_width() == 0) {
                add_data_cells(table_.row(r), 0);
            } else {
                D_ = V_->get_drill_down_level();
                int32_t section = 0;
                while (section < body_rows) body_level(0, section);
            }
        }
        if (footer) table_.row(int32_t(R) - 1).cells.push_back(make_cell(ck_footer, st_footer, int32_t(W)));
    }

    bool export_table() {
        cube_.reporter->Title = grid_->TitleSettings()->get_text();
        exp_data_t data;
        // The reporter gets pointers into the builder and the cube; the table dies with the
        // builder, so a reporter that wants cells later has to copy them.
        data.table = &table_;
        data.styles = &cube_.styles;
        data.grid = grid_;
        return cube_.reporter->export_data(data);
    }

private:
    // The order of the adds has to follow the st_ enum, as cells hold these positions, and the
    // list must be empty on entry. A title or band that is not exported still takes an empty slot,
    // so st_footer stays 6.
    void add_fixed_styles() {
        style_list_t& styles = cube_.styles;
        style_item_t body;
        body.bk_color = grid_->UnusedDataAreaColor();
        set_font(body, grid_->Font());
        body.name = "body";
        styles.add(body);
        styles.add(element_style(grid_->get_element(1), "dimension title"));
        styles.add(element_style(grid_->get_element(0), "dimention axis values"));
        styles.add(element_style(grid_->FactsHeading(), "fact heading"));
        if (grid_->TitleSettings()->Visible()) {
            style_item_t title = element_style(grid_->TitleSettings(), "title");
            title.alignment = uint8_t(grid_->TitleSettings()->Alignment());
            styles.add(title);
        } else {
            styles.add_empty();
        }
        for (auto [band, name] : {std::pair<TFooterSettings*, const char*>{grid_->Header(), "header"},
                                  {grid_->Footer(), "footer"}}) {
            if (exported(band))
                styles.add(element_style(band, name));
            else
                styles.add_empty();
        }
        for (int32_t i = 0; i < styles.count(); ++i) styles.map(styles[i], uint8_t(i));
    }

    // Header cells carry the type of their dimension's values: text when the
    // dimension maps its values to texts.
    static TOLAPFieldType dim_data_type(TViewDim* dim) {
        const TOLAPFieldType type = dim->get_field_type();
        auto* slice_dim = dynamic_cast<TSliceDim*>(dim->get_parent_item());
        auto* cube_dim = slice_dim ? dynamic_cast<TCubeDim*>(slice_dim->get_parent_item()) : nullptr;
        if (cube_dim && cube_dim->MappingType() != dmt_none) return oft_String;
        return type;
    }

    void add_row_dim_titles(data_row_t& row, int32_t Lr) {
        std::vector<cell_desc_t> titles;
        for (int32_t level = 0; level < Lr; ++level) {
            cell_desc_t title = make_cell(ck_dim_title, st_dim_title);
            title.y = level;
            titles.push_back(title);
        }
        // Inserted in front because the row may already hold the container or the column headers,
        // and the row dimensions stand to their left.
        row.cells.insert(row.cells.begin(), titles.begin(), titles.end());
    }

    // One row of column headers: runs of sections sharing their value at
    // level j become one cell; a total below the level gives a totals cell
    // spanning the rows below; a node collapsed at level j spans them too.
    void column_level(data_row_t& row, int32_t j) {
        const TOLAPFieldType type = dim_data_type(H_->get_dims(j));
        int32_t run = 0;
        int32_t last = -1;
        auto emit = [&] {
            const TViewAxisSection section(H_, last);
            cell_desc_t cell = make_cell(ck_column_header, st_dim_values, run * F_);
            cell.x = last;
            cell.y = j;
            cell.data_type = type;
            if (section.get_collapsed() && section.get_drill_down_level() == j) cell.rowspan = L_ - j;
            row.cells.push_back(cell);
        };
        // With F_ = 2, L_ = 2 and sections A/a, A/b, A's total and the grand total (drill-down
        // levels 1, 1, 0, -1), level 0 gives A a colspan of 6 and the grand total a rowspan of 2.
        // Level 1 gives a and b a colspan of 2 each and A's total one cell; the grand total adds
        // nothing there, as its cell already reaches down.
        for (int32_t s = 0; s < C_; ++s) {
            const TViewAxisSection section(H_, s);
            const int32_t d = section.get_drill_down_level();
            if (d >= j) {
                if (run > 0 && section.Coincidence(TViewAxisSection(H_, last)) <= j) {
                    emit();
                    run = 1;
                } else {
                    ++run;
                }
                last = s;
            } else {
                if (run > 0) emit();
                if (j == d + 1 && !section.get_collapsed()) {
                    cell_desc_t totals = make_cell(ck_totals, st_dim_values, F_);
                    totals.rowspan = L_ - j;
                    row.cells.push_back(totals);
                }
                run = 0;
            }
        }
        if (run > 0) emit();
    }

    // The row headers of level k for the sections from `section` on that
    // stay in the group of the first one; answers how many sections (rows)
    // it covered.
    int32_t body_level(int32_t k, int32_t& section) {
        const TOLAPFieldType type = dim_data_type(V_->get_dims(k));
        const int32_t length = V_->get_length();
        int32_t covered = 0;
        for (bool first = true; section < length; first = false) {
            const TViewAxisSection current(V_, section);
            // The first section is taken unchecked: it usually opens a new group, so comparing it
            // with the one before would end the call with nothing covered, and the caller would
            // never advance.
            if (!first && current.Coincidence(TViewAxisSection(V_, section - 1)) < k) break;
            const int32_t d = current.get_drill_down_level();
            cell_desc_t cell = make_cell(ck_row_header, st_dim_values);
            cell.data_type = type;
            if (k <= d) {
                cell.x = k;
                cell.y = section;
            }
            const int32_t start = section;
            int32_t deeper = 0;
            const bool total = k == d + 1;
            if ((current.get_collapsed() && d == k) || total) {
                cell.colspan = D_ + 1 - k;
                if (total) {
                    cell.kind = ck_totals;
                    cell.data_type = oft_String;
                }
            } else if (k < D_) {
                deeper = body_level(k + 1, section);
            }
            // A colspan above 1 marks a total or a collapsed node that ends above the deepest
            // level; at D_ itself the span is 1 and the first test catches it. Either way no
            // deeper header follows, so the data cells can go in.
            if (k == D_ || cell.colspan > 1) {
                data_row_t& row = table_.row(body_row_ + section);
                row.cells.push_back(cell);
                add_data_cells(row, section);
                ++section;
                ++covered;
            } else {
                cell.rowspan = deeper;
                // The deeper levels have already filled this row, so the header goes in front of
                // theirs. The row is that of `start`, because `section` has moved past the group
                // by now.
                auto& cells = table_.row(body_row_ + start).cells;
                cells.insert(cells.begin(), cell);
                covered += deeper;
            }
        }
        return covered;
    }

    void add_data_cells(data_row_t& row, int32_t y) {
        const int32_t width = C_ * F_;
        row.cells.reserve(row.cells.size() + size_t(width));
        for (int32_t x = 0; x < width; ++x) {
            const TGridCell grid_cell(grid_, x, y);
            cell_desc_t cell;
            cell.x = x;
            cell.y = y;
            if (grid_cell.IsValidCoordinates()) {
                cell.kind = ck_data;
                cell.style = cube_.cell_style(grid_, x, y);
                cell.data_type = grid_cell.get_value().get_status() == cscOK ? oft_Float : oft_String;
            } else {
                cell.kind = ck_empty;
                cell.style = st_body;
                cell.data_type = oft_Float;
            }
            row.cells.push_back(cell);
        }
    }

    export_cube_t& cube_;
    TQuorvelGrid* grid_;
    // Has to stay declared before V_ and H_: members are initialised in this order, and both axes
    // are read through view_.
    TGridView* view_;
    TViewAxis* V_;
    TViewAxis* H_;
    data_table_t table_;
    int32_t C_ = 0;
    int32_t F_ = 0;
    int32_t L_ = 0;
    int32_t D_ = -1;
    int32_t body_row_ = 0;
};

} // namespace

bool build_export_table(export_cube_t& cube, TQuorvelGrid* grid) {
    table_builder_t builder(cube, grid);
    // Only the building is translated. What the reporter raises while it writes passes to the
    // caller unchanged, which is why export_table stands outside the try.
    try {
        builder.build();
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
    return builder.export_table();
}

} // namespace Quorvelcube
