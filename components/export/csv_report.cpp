/*
 * Writes an export table as separator-delimited text lines. One pass over the rows finds the
 * table's width; a second lays the cells out column by column, with a count per column of the rows
 * that a cell still occupies, so that cells spanning rows or columns leave empty fields and later
 * cells stay in their columns. Each text goes through csv_field, which marks formula-like texts
 * and quotes where needed.
 */
#include "components/export/csv_report.h"

#include <algorithm>
#include <vector>

#include "platform/codepage/nls.h"

namespace Quorvelcube {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An optional sign, digits with at most one decimal point, an optional
// exponent: what a spreadsheet reads as a number and nothing else.
bool plain_number(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // Counts digits on both sides of the point, so ".5" and "5." pass while "." and the empty text
    // do not.
    size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || !is_digit(s[i])) return false;
        while (i < s.size() && is_digit(s[i])) ++i;
    }
    // Anything left over makes it no number: "-5" passes, "-5+A1" does not.
    return i == s.size();
}

bool numeric_cell(const cell_desc_t& cell) {
    using namespace Quorvelenums;
    // Relies on the order of the enumeration: types up to oft_Boolean are treated as text.
    return cell.data_type > oft_Boolean;
}

} // namespace

// "-5" is spared as a plain number, while "-5+A1" and "=1" count as formulas.
bool formula_like(std::string_view text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos &&
           !plain_number(text);
}

std::string csv_field(const std::string& text, bool numeric, char separator) {
    std::string field = text;
    // The apostrophe goes in before the quoting, so it ends up inside the quotes: with ';' as
    // separator, =A1;"x" becomes "'=A1;""x""".
    if (!numeric && formula_like(field)) field.insert(field.begin(), '\'');
    if (field.find_first_of(std::string{separator, '"', '\r', '\n'}) == std::string::npos) return field;
    std::string quoted = "\"";
    for (char c : field) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

bool TQuorvelCSVReport::export_data(const exp_data_t& data) {
    const exp_table_t& table = *data.table;
    const int32_t rows = table.count();
    // An empty table succeeds before the stream is requested.
    if (rows == 0) return true;
    vcl::TStream* out = Stream();
    start_report_stream(out);

    // Width: the widest row, a container counting at least its nested cells.
    int32_t width = 0;
    // The sum is 64 bits wide and capped afterwards, so large spans cannot overflow it.
    for (int32_t r = 0; r < rows; ++r) {
        const exp_row_t& row = table.item(r);
        int64_t sum = 0;
        for (int32_t i = 0; i < row.count(); ++i) {
            const cell_desc_t& cell = row.item(i);
            if (cell.level != 0) continue;
            int32_t nested = 0;
            if (cell.kind == ck_container)
                for (int32_t k = i + 1; k < row.count() && row.item(k).level > 0; ++k)
                    if (row.item(k).kind != ck_container) ++nested;
            sum += std::max(cell.colspan, nested);
        }
        width = int32_t(std::min<int64_t>(std::max<int64_t>(width, sum), INT32_MAX));
    }

    // Rows still occupied per column, the current one included: a rowspan of 3 is 2 after its own
    // row and blocks the next two.
    std::vector<int32_t> covered(size_t(width), 0);
    auto is_covered = [&](int32_t col) { return col < width && covered[size_t(col)] != 0; };
    auto cover = [&](int32_t col, int32_t span, int32_t rowspan) {
        for (int32_t c = col; c < col + span && c < width; ++c) covered[size_t(c)] = rowspan;
    };
    const char sep = separator_;
    std::string line;
    for (int32_t r = 0; r < rows; ++r) {
        const exp_row_t& row = table.item(r);
        line.clear();
        int32_t col = 0;
        for (; is_covered(col); ++col) line += sep;
        for (int32_t i = 0; i < row.count(); ++i) {
            const cell_desc_t& cell = row.item(i);
            if (cell.level != 0) continue;
            int32_t used = cell.colspan;
            if (cell.kind == ck_container) {
                int32_t texts = 0;
                // Nested containers give no text themselves, but their cells have a level above
                // zero too and are written in the same run.
                for (int32_t k = i + 1; k < row.count() && row.item(k).level > 0; ++k) {
                    const cell_desc_t& nested = row.item(k);
                    if (nested.kind == ck_container) continue;
                    line += csv_field(nested.GetPlainText(data.grid, *data.styles), numeric_cell(nested), sep);
                    line += sep;
                    ++texts;
                }
                if (cell.colspan > texts) line.append(size_t(cell.colspan - texts), sep);
                // Has to match the width pass: three texts in a container of colspan 1 take three
                // columns.
                used = std::max(cell.colspan, texts);
            } else {
                line += csv_field(cell.GetPlainText(data.grid, *data.styles), numeric_cell(cell), sep);
                if (cell.colspan > 0) line.append(size_t(cell.colspan), sep);
            }
            cover(col, used, cell.rowspan);
            col += used;
            for (; is_covered(col); ++col) line += sep;
        }
        for (int32_t& count : covered)
            if (count > 0) --count;
        while (!line.empty() && line.back() == sep) line.pop_back();
        if (oem_) line = vcl::CharToOem(line);
        // Added after the trailing separators are cut, so a row of empty cells becomes a bare line
        // end. Texts holding the separator are quoted and lose nothing to the cut.
        line += "\r\n";
        out->WriteBuffer(line.data(), int64_t(line.size()));
    }
    // Rewinds the stream, so that reading starts at the first line.
    out->SetPosition(0);
    return true;
}

} // namespace Quorvelcube
