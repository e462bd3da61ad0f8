// Helpers for the report tests: a reporter that keeps the table it is given
// as text, one line per row, and the files a test writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/export/export_model.h"
#include "components/grid/grid_test_util.h"

namespace Quorvelcube::testing {

inline const char* kind_name(uint8_t kind) {
    switch (kind) {
    case ck_data: return "data";
    case ck_container: return "box";
    case ck_fact_heading: return "fact";
    case ck_column_header: return "col";
    case ck_row_header: return "row";
    case ck_totals: return "tot";
    case ck_header: return "header";
    case ck_footer: return "footer";
    case ck_title: return "title";
    case ck_dim_title: return "dim";
    case ck_empty: return "empty";
    default: return "?";
    }
}

// A cell as text: kind, its text in quotes (not for containers), then
// "<colspan>x<rowspan>" when it spans, "s<style>", and "^" when nested.
inline std::string describe(const cell_desc_t& cell, TQuorvelGrid* grid, const style_list_t& styles) {
    std::string s = kind_name(cell.kind);
    if (cell.kind != ck_container) s += "'" + cell.GetText(grid, styles) + "'";
    if (cell.colspan != 1 || cell.rowspan != 1)
        s += " " + std::to_string(cell.colspan) + "x" + std::to_string(cell.rowspan);
    s += " s" + std::to_string(cell.style);
    if (cell.level) s += "^";
    return s;
}

// Keeps the table and the styles it was given.
class TTableCapture : public TQuorvelOLAPReporter {
public:
    bool export_data(const exp_data_t& data) override {
        lines.clear();
        rows.clear();
        for (int32_t r = 0; r < data.table->count(); ++r) {
            const exp_row_t& row = data.table->item(r);
            std::string line;
            rows.emplace_back();
            for (int32_t i = 0; i < row.count(); ++i) {
                if (i) line += " | ";
                if (text) line += describe(row.item(i), data.grid, *data.styles);
                rows.back().push_back(row.item(i));
            }
            lines.push_back(line);
        }
        styles.clear();
        for (int32_t i = 0; i < data.styles->count(); ++i) styles.push_back((*data.styles)[i]);
        title = Title;
        return result;
    }

    bool result = true;
    // Whether the lines describe the cells (asking the grid for every text).
    bool text = true;
    std::vector<std::string> lines;
    std::vector<std::vector<cell_desc_t>> rows;
    std::vector<style_item_t> styles;
    std::string title;
};

// The table a grid gives, as text lines.
inline std::vector<std::string> table_lines(TQuorvelGrid* grid) {
    TTableCapture capture;
    EXPECT_TRUE(grid->Report(&capture));
    return capture.lines;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder under the test's working directory, removed afterwards;
// named by the test and the process, as a test runs alone and again with
// all the others at the same time.
struct TempDir {
    TempDir() {
        path = std::filesystem::current_path() /
               ("export_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& e : std::filesystem::directory_iterator(path)) all.push_back(e.path().filename());
        std::sort(all.begin(), all.end());
        return all;
    }
    std::filesystem::path path;
};

// What report_check.py (beside this file) prints for a report, line by
// line; the script must succeed.
inline std::vector<std::string> report_check(const std::string& mode, const std::filesystem::path& file) {
    const char* source = std::getenv("TESSAFORM_SOURCE_DIR");
    const std::string command = "python3 '" + std::string(source ? source : ".") +
                                "/components/export/report_check.py' " + mode + " '" + file.string() + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << output;
    std::vector<std::string> lines;
    for (size_t from = 0; from < output.size();) {
        const size_t end = output.find('\n', from);
        lines.push_back(output.substr(from, end - from));
        from = end == std::string::npos ? output.size() : end + 1;
    }
    return lines;
}

// A small grid whose headers have texts of every width: regions East and
// café (rows 0, 1, totals 2), products a, abcdef and bb (columns 0, 1, 2,
// totals 3), Sales only.
struct TextsGrid : GridFixture {
    TextsGrid()
        : GridFixture({"Region"}, {"Product"},
                      {{"East", "a", 1, 1.0}, {"East", "bb", 2, 2.5}, {"caf\xC3\xA9", "abcdef", 3, -3.0}}) {
        fact("Top")->set_visible(false);
        fact("Low")->set_visible(false);
        view()->set_active(true);
    }
};

inline cell_desc_t make(uint8_t kind, int32_t x = 0, int32_t y = 0, int32_t colspan = 1, int32_t rowspan = 1,
                        uint8_t style = 2, uint8_t level = 0) {
    cell_desc_t c;
    c.kind = kind;
    c.x = x;
    c.y = y;
    c.colspan = colspan;
    c.rowspan = rowspan;
    c.style = style;
    c.level = level;
    return c;
}
// The header of a column or row section at level 0.
inline cell_desc_t column(int32_t section, int32_t colspan = 1, int32_t rowspan = 1) {
    return make(ck_column_header, section, 0, colspan, rowspan);
}
inline cell_desc_t row_header(int32_t section, int32_t colspan = 1, int32_t rowspan = 1) {
    return make(ck_row_header, 0, section, colspan, rowspan);
}

inline data_table_t table_of(const std::vector<std::vector<cell_desc_t>>& rows) {
    data_table_t table(int32_t(rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) table.row(int32_t(r)).cells = rows[r];
    return table;
}

// Seven default styles, as a table's fixed slots.
struct default_styles : style_list_t {
    default_styles() {
        for (int i = 0; i < 7; ++i) add_empty();
    }
};

// What a stream writer writes for a table.
template <class W>
std::string written(W& writer, const exp_table_t& table, const style_list_t& styles, TQuorvelGrid* grid,
                    const std::string& before = {}) {
    auto* stream = vcl::Create<vcl::TStringStream>(before);
    writer.set_stream(stream);
    exp_data_t data;
    data.table = &table;
    data.styles = &styles;
    data.grid = grid;
    EXPECT_TRUE(writer.export_data(data));
    return stream->DataString();
}

} // namespace Quorvelcube::testing
