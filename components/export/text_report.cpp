/*
 * Writes a table as lines of text on a stream, with or without border lines. The steps depend on
 * their order: measure() finds the width of single columns and sets wider cells aside,
 * settle_wide_cells() widens columns for those, and render() draws row by row with the final
 * widths_. measure() and render() must walk spans and covered columns by the same rules, or a text
 * may not fit its place. Borders are sums of direction bits, completed from the rows on both sides
 * before they become characters.
 */
#include "components/export/text_report.h"

#include <algorithm>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/codepage/nls.h"
#include "platform/sysutils/strutils.h"
#include "platform/sysutils/unicode_props.h"

namespace Quorvelcube {

namespace {

// Border codes: the directions a line leaves a position in.
enum : uint8_t { bc_left = 1, bc_right = 2, bc_up = 4, bc_down = 8, bc_base = 16 };
constexpr uint8_t bc_vertical = bc_base | bc_up | bc_down; // 28

// A text as the columns of the output, one piece per column; an empty piece
// stands for a separator position (a border code of its own), kWideTail for
// the second column of a wide character.
using pieces_t = std::vector<std::string>;
const std::string kWideTail(1, '\0');

// What one export works with.
class text_exporter_impl {
public:
    // Keeps references to the table and the styles, so both pointers in data must be set and their
    // targets must outlive the object.
    text_exporter_impl(bool borders, bool oem, vcl::TStream* stream, const exp_data_t& data)
        : borders_(borders), oem_(oem), stream_(stream), table_(*data.table),
          styles_(*data.styles), grid_(data.grid) {}

    // The first row fixes the number of columns: the colspans of its level-0 cells are added up,
    // at least 1 for each, so spans of 2, 1 and 3 make 6 columns. Without rows no table is drawn.
    // The stream is left at position 0 for whoever reads it next.
    void run() {
        start_report_stream(stream_);
        rows_ = table_.count();
        if (rows_ > 0) {
            const exp_row_t& first = table_.item(0);
            int64_t n = 0;
            for (int32_t i = 0; i < first.count(); ++i)
                if (first.item(i).level == 0) n += std::max(1, first.item(i).colspan);
            columns_ = int32_t(std::min<int64_t>(n, INT32_MAX));
            widths_.assign(size_t(columns_), 0);
            measure();
            settle_wide_cells();
            render();
        }
        stream_->SetPosition(0);
    }

private:
    // A cell wider than one column whose room is not settled yet.
    struct text_cell_descr {
        // The length of the text in output columns, compared with room().
        int32_t needed;
        int32_t row;
        int32_t column;
        int32_t index;
        int32_t span;
        pieces_t text;
    };

    // Texts from the cube show their control characters visibly: a value
    // never breaks, shifts or colours a line of the table.
    pieces_t split(const std::string& value) const {
        const std::string text = vcl::AnsiVisibleText(value, {}, reader_);
        pieces_t pieces;
        // Here one byte is one column, so no piece of this branch is a kWideTail.
        if (oem_ || !reader_.Utf8()) {
            const std::string bytes = oem_ ? vcl::CharToOem(text) : text;
            for (char c : bytes) pieces.emplace_back(1, c);
            return pieces;
        }
        // Terminals show East Asian wide characters in two columns and
        // combining marks in none: a mark joins the character before it (a
        // blank when none).
        for (size_t i = 0; i < text.size();) {
            const size_t from = i;
            char32_t code;
            const int width = reader_.Next(text, i, code) ? vcl::UnicodeWidth(code) : 1;
            std::string piece = text.substr(from, i - from);
            // After a wide character the mark joins the piece before the tail. Joined to the tail,
            // it would make that piece differ from kWideTail, and render() would no longer blank
            // it out.
            if (width == 0) {
                if (pieces.empty()) pieces.emplace_back(" ");
                (pieces.back() == kWideTail ? pieces[pieces.size() - 2] : pieces.back()) += piece;
                continue;
            }
            pieces.push_back(std::move(piece));
            if (width > 1) pieces.push_back(kWideTail);
        }
        return pieces;
    }

    // The text of a cell. The lines of a header or footer band each take a
    // line of the table: the first is returned, the others go to *further
    // (emptied first; none for other cells).
    pieces_t cell_text(const cell_desc_t& cell, std::vector<pieces_t>* further = nullptr) const {
        const std::string text = cell.GetPlainText(grid_, styles_);
        if (further) further->clear();
        if (cell.kind != ck_header && cell.kind != ck_footer) return split(text);
        size_t end = text.find_first_of("\r\n");
        pieces_t first = split(text.substr(0, end));
        while (end != std::string::npos) {
            // CR LF is one break, and so is a lone CR or LF; two breaks in a row give an empty
            // line.
            const size_t from = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
            end = text.find_first_of("\r\n", from);
            if (further) further->push_back(split(text.substr(from, end == std::string::npos ? end : end - from)));
        }
        return first;
    }

    // The nested cells of the container at index i (not containers
    // themselves), joined by separators.
    pieces_t nested_text(const exp_row_t& row, int32_t i, int32_t* extra = nullptr) const {
        // The empty piece put between two cells becomes a separator in render(). *extra grows by
        // the columns that nested spans cover beyond their first. No list for further lines is
        // passed on, so a nested header gives its first line.
        pieces_t joined;
        int32_t count = 0;
        for (int32_t k = i + 1; k < row.count() && row.item(k).level > 0; ++k) {
            const cell_desc_t& nested = row.item(k);
            if (nested.kind == ck_container) continue;
            if (count++ > 0) joined.emplace_back();
            const pieces_t text = cell_text(nested);
            joined.insert(joined.end(), text.begin(), text.end());
            if (extra) *extra += std::max(1, nested.colspan) - 1;
        }
        return joined;
    }

    // Walks the level-0 cells of a row over the columns: each goes to the
    // first column not covered from above and covers its span for rowspan
    // rows. visit(cell index, column, span); a cell with no column left
    // gets column -1.
    template <class Visit> void place(const exp_row_t& row, std::vector<int32_t>& covered, Visit&& visit) {
        int32_t col = 0;
        for (int32_t i = 0; i < row.count(); ++i) {
            const cell_desc_t& cell = row.item(i);
            if (cell.level != 0) continue;
            while (col < columns_ && covered[size_t(col)] != 0) ++col;
            if (col >= columns_) {
                visit(i, -1, 0);
                continue;
            }
            const int32_t span = std::min(std::max(1, cell.colspan), columns_ - col);
            visit(i, col, span);
            // The count includes the current row. A rowspan of 3 is 2 after the decrement below,
            // so the next two rows skip the column; 1 and 0 both leave it free for the next row.
            for (int32_t c = col; c < col + span; ++c) covered[size_t(c)] = cell.rowspan;
            col += span;
        }
        for (int32_t& count : covered)
            if (count > 0) --count;
    }

    // The width open to a cell over span columns: their widths and the span - 1 separator
    // positions between them. Columns of 3 and 2 give 6.
    int32_t room(int32_t col, int32_t span) const {
        int64_t sum = span - 1;
        for (int32_t c = col; c < col + span; ++c) sum += widths_[size_t(c)];
        return int32_t(std::min<int64_t>(sum, INT32_MAX));
    }

    void measure() {
        std::vector<int32_t> covered(size_t(columns_), 0);
        std::vector<pieces_t> further;
        for (int32_t r = 0; r < rows_; ++r) {
            const exp_row_t& row = table_.item(r);
            place(row, covered, [&](int32_t i, int32_t col, int32_t span) {
                if (col < 0) return;
                const cell_desc_t& cell = row.item(i);
                int32_t extra = 0;
                further.clear();
                pieces_t text = cell.kind == ck_container ? nested_text(row, i, &extra) : cell_text(cell, &further);
                // The lines stand one below another, so the longest decides the width.
                for (pieces_t& line : further)
                    if (line.size() > text.size()) text = std::move(line);
                if (span == 1) {
                    int32_t& width = widths_[size_t(col)];
                    width = std::max<int64_t>(width, int64_t(text.size()) + extra);
                } else {
                    // A braced list is evaluated from left to right, so size() is read before text
                    // is moved away; with the text placed first the length would be lost.
                    wide_.push_back({int32_t(text.size()), r, col, i, span, std::move(text)});
                }
            });
        }
    }

    // Widens columns until the wide cells fit, leftmost cell first, and tests the rest again after
    // each step, since one widening may help several. The shortfall is shared out evenly and the
    // first column takes the remainder: three columns of 2 have room for 8, so a text of 15 lacks
    // 7 and makes them 5, 4 and 4. A turn removes at least one cell, so the loop ends.
    void settle_wide_cells() {
        for (;;) {
            wide_.erase(std::remove_if(wide_.begin(), wide_.end(),
                                       [&](const text_cell_descr& d) { return room(d.column, d.span) >= d.needed; }),
                        wide_.end());
            if (wide_.empty()) return;
            std::stable_sort(wide_.begin(), wide_.end(), [](const text_cell_descr& a, const text_cell_descr& b) {
                return a.column < b.column;
            });
            const text_cell_descr& first = wide_.front();
            const int32_t shortfall = first.needed - room(first.column, first.span);
            for (int32_t c = first.column; c < first.column + first.span; ++c)
                widths_[size_t(c)] += shortfall / first.span;
            widths_[size_t(first.column)] += shortfall % first.span;
            // first refers into wide_, so the erase has to come last.
            wide_.erase(wide_.begin());
        }
    }

    // The character for a sum of direction bits: 21 is 16 + 4 + 1, a corner with lines going left
    // and up. Without borders the answer is a blank, which still keeps the columns apart. Sums
    // missing from the table, such as 17 with its single direction, must have gained further bits
    // before they get here.
    std::string border(uint8_t code) const {
        if (code == 0 || !borders_) return " ";
        static const struct {
            uint8_t code;
            char oem;
            char ascii;
        } table[] = {{19, '\xC4', '-'}, {21, '\xD9', '+'}, {22, '\xC0', '+'}, {23, '\xC1', '+'},
                     {25, '\xBF', '+'}, {26, '\xDA', '+'}, {27, '\xC2', '+'}, {28, '\xB3', '|'},
                     {29, '\xB4', '+'}, {30, '\xC3', '+'}, {31, '\xC5', '+'}};
        for (const auto& entry : table)
            if (entry.code == code) return std::string(1, oem_ ? entry.oem : entry.ascii);
        throw vcl::Exception(".\\QuorvelExportText border number is out of bounds\n");
    }

    void write_line(const std::string& line) { stream_->WriteBuffer(line.data(), int64_t(line.size())); }

    void render() {
        std::vector<int32_t> start(size_t(columns_) + 1);
        start[0] = 1;
        for (int32_t j = 0; j < columns_; ++j) start[size_t(j) + 1] = start[size_t(j)] + widths_[size_t(j)] + 1;
        const int32_t width = start[size_t(columns_)];
        auto sep_after = [&](int32_t j) { return start[size_t(j)] + widths_[size_t(j)]; };
        auto sep_before = [&](int32_t j) { return j == 0 ? 0 : sep_after(j - 1); };

        // The top line begins as a plain horizontal with ends that point inwards; the separators
        // of the first row add the downward bits, which makes the left end 18 + 8 = 26.
        std::vector<uint8_t> top(size_t(width), bc_base | bc_left | bc_right);
        std::vector<uint8_t> bottom(size_t(width), 0);
        top[0] = bc_base | bc_right;
        top[size_t(width) - 1] = bc_base | bc_left;
        std::vector<std::string> content(static_cast<size_t>(width));
        std::vector<bool> separator(static_cast<size_t>(width));
        // The further lines of a row whose header or footer shows several,
        // and of the cell at hand.
        std::vector<std::vector<std::string>> more;
        std::vector<pieces_t> further;
        std::vector<int32_t> covered(size_t(columns_), 0);
        std::string line;

        for (int32_t r = 0; r < rows_; ++r) {
            const exp_row_t& row = table_.item(r);
            std::fill(content.begin(), content.end(), " ");
            std::fill(separator.begin(), separator.end(), false);
            more.clear();
            separator[0] = true;
            int32_t col = 0;
            // Columns covered from above: blank, with a separator after
            // each where a line comes down from the row above.
            auto skip_covered = [&] {
                for (; col < columns_ && covered[size_t(col)] != 0; ++col) {
                    const int32_t pos = sep_after(col);
                    if (top[size_t(pos)] != 0) separator[size_t(pos)] = true;
                }
            };
            // Moves col to the first free column before the first cell is placed; the loop below
            // repeats this after each cell.
            skip_covered();
            separator[size_t(sep_before(col))] = true;
            for (int32_t i = 0; i < row.count(); ++i) {
                const cell_desc_t& cell = row.item(i);
                if (cell.level != 0) continue;
                if (col >= columns_) throw vcl::Exception("Content does not fit into column!");
                const int32_t span = std::min(std::max(1, cell.colspan), columns_ - col);
                const int32_t inner = room(col, span);
                further.clear();
                pieces_t text = cell.kind == ck_container ? nested_text(row, i) : cell_text(cell, &further);
                // A nested text shorter than the cell gets a closing separator, so its last cell
                // is bounded too.
                if (cell.kind == ck_container && int64_t(text.size()) < inner) text.emplace_back();
                const uint8_t alignment =
                    cell.style == 0 || cell.style >= styles_.count() ? 0 : styles_[cell.style].alignment;
                // Turn 0 fills the row's main line, later turns the further lines of a header or
                // footer. The list in more grows by one when a cell has more lines than those
                // before it.
                for (size_t k = 0; k <= further.size(); ++k) {
                    if (k > 0) text = std::move(further[k - 1]);
                    // Keeps pos inside the cell; a longer text would run over its neighbour or
                    // past the end of the line.
                    if (int64_t(text.size()) > inner) throw vcl::Exception("Content does not fit into column!");
                    if (k > more.size()) more.emplace_back(size_t(width), " ");
                    std::vector<std::string>& target = k == 0 ? content : more[k - 1];
                    // Alignment 1 puts the blanks in front, 2 about half of them, with the odd one
                    // on the left: 5 blanks give 3 before the text and 2 after it.
                    const int32_t blanks = inner - int32_t(text.size());
                    int32_t pos =
                        start[size_t(col)] + (alignment == 1 ? blanks : alignment == 2 ? (blanks + 1) / 2 : 0);
                    for (std::string& piece : text) {
                        // A separator is noted for the row and not for one line, so it also
                        // reaches the further lines and the borders above and below. The tail of a
                        // wide character adds nothing to the line, as the character itself fills
                        // both columns.
                        if (piece.empty())
                            separator[size_t(pos)] = true;
                        else
                            target[size_t(pos)] = piece == kWideTail ? std::string() : std::move(piece);
                        ++pos;
                    }
                }
                separator[size_t(sep_after(col + span - 1))] = true;
                for (int32_t c = col; c < col + span; ++c) covered[size_t(c)] = cell.rowspan;
                col += span;
                skip_covered();
            }
            // The same countdown as in place(); what is still above 0 continues into the next row.
            for (int32_t& count : covered)
                if (count > 0) --count;

            // The line under the row.
            std::fill(bottom.begin(), bottom.end(), 0);
            if (columns_ > 0) bottom[0] = covered[0] > 0 ? bc_base | bc_up : bc_base | bc_up | bc_right;
            for (int32_t j = 0; j < columns_; ++j) {
                // A column whose cell goes on below gets no line under it. The code at its right
                // separator joins what the two sides need: 23 where both cells end, 22 where just
                // the right one does, 29 where just the left one does, 28 where both go on.
                // Without a separator in this row the upward bit is missing.
                const bool stays = covered[size_t(j)] > 0;
                if (!stays)
                    for (int32_t p = start[size_t(j)]; p < sep_after(j); ++p) bottom[size_t(p)] = 19;
                const int32_t pos = sep_after(j);
                const bool sep = separator[size_t(pos)];
                uint8_t code;
                if (j == columns_ - 1)
                    code = stays ? 20 : 21;
                else if (covered[size_t(j) + 1] > 0)
                    code = sep ? (stays ? 28 : 29) : (stays ? 0 : 17);
                else
                    code = sep ? (stays ? 22 : 23) : (stays ? 18 : 19);
                bottom[size_t(pos)] = code;
            }

            // Separators tie the row to its borders: a nested one over a plain 19 makes 23 in the
            // line below, and a separator at the same place in the next row makes that 31.
            // Positions holding 0 lie inside a cell that goes on and stay blank.
            for (int32_t p = 0; p < width; ++p) {
                if (!separator[size_t(p)]) continue;
                content[size_t(p)] = border(bc_vertical);
                for (std::vector<std::string>& next : more) next[size_t(p)] = border(bc_vertical);
                if (top[size_t(p)] != 0) top[size_t(p)] |= bc_down | bc_base;
                if (bottom[size_t(p)] != 0) bottom[size_t(p)] |= bc_up | bc_base;
            }
            // The upper line can be written now and not sooner, as its downward bits come from
            // this row.
            if (borders_) {
                line.clear();
                for (uint8_t code : top) line += border(code);
                write_line(line + "\r\n");
            }
            for (size_t k = 0; k <= more.size(); ++k) {
                line.clear();
                for (const std::string& piece : k == 0 ? content : more[k - 1]) line += piece;
                write_line(line + "\r\n");
            }
            // The line under this row is the upper line of the next, which may still add bits to
            // it.
            top.swap(bottom);
        }
        // After the last swap, top holds the line under the last row.
        if (borders_) {
            line.clear();
            for (uint8_t code : top) line += border(code);
            write_line(line + "\r\n");
        }
    }

    bool borders_;
    bool oem_;
    // The process's code set, looked up once per report.
    const vcl::TAnsiCharReader reader_;
    vcl::TStream* stream_;
    const exp_table_t& table_;
    const style_list_t& styles_;
    TQuorvelGrid* grid_;
    int32_t rows_ = 0;
    int32_t columns_ = 0;
    std::vector<int32_t> widths_;
    std::vector<text_cell_descr> wide_;
};

} // namespace

// Answers true whenever it returns; a failure leaves as an exception.
bool TQuorvelTextReport::export_data(const exp_data_t& data) {
    text_exporter_impl(borders_, oem_, Stream(), data).run();
    return true;
}

} // namespace Quorvelcube
