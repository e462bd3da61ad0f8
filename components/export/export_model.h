// Grid reports in two stages. The grid's current view is first laid out as a
// format-neutral table: rows of cells with column and row spans, a cell kind,
// a data type and an index into a list of at most 256 styles. A report
// writer (a reporter) then renders that table as HTML, spreadsheet-flavoured
// HTML, a plain-text table or CSV. The writers ask the grid for the texts and
// values of the cells as they render them.
//
// Cell coordinates and spans are 32-bit (the table is never stored), so a
// wide grid never wraps them. A file report writes through a temporary file
// beside its destination and renames it over the destination only when the
// writer succeeded: a failed export leaves the previous file as it was.
//
// Main thread only (the thread that owns the grid).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hashtable.h"
#include "components/foundation/quorvel_enums.h"
#include "platform/classes/graphics.h"
#include "platform/streams/stream.h"
#include "platform/ui/graphic_objects.h"
#include "platform/variant/variant.h"

namespace Quorvelcube {

class TQuorvelGrid;

// The file writer TQuorvelGrid::Report creates.
enum TOLAPReportType : uint8_t { rpt_HTML = 0, rpt_XLS = 1, rpt_Text = 2, rpt_CSV = 3 };

// What a cell of the table shows; x and y mean:
//   ck_data           grid column, grid row
//   ck_fact_heading   index among the view's visible facts
//   ck_column_header  section of the horizontal view axis, level
//   ck_row_header     level, section of the vertical view axis
//   ck_dim_title      axis (0 vertical, 1 horizontal), level
// A container is a cell whose nested cells (level 1) follow it in its row.
enum cell_kind_t : uint8_t {
    ck_data = 0,
    ck_container = 1,
    ck_fact_heading = 2,
    ck_column_header = 3,
    ck_row_header = 4,
    ck_totals = 5,
    ck_header = 6,
    ck_footer = 7,
    ck_title = 8,
    ck_dim_title = 9,
    ck_empty = 255
};

// One style of a report. Two styles are the same when everything but the
// name is equal.
struct style_item_t {
    vcl::TColor bk_color = vcl::clWindow;
    std::string font_name = "Arial";
    int32_t font_size = 10; // points
    vcl::TFontStyles font_style;
    vcl::TColor font_color = vcl::clWindowText;
    uint8_t alignment = 0; // 0 left, 1 right, 2 centre
    std::string name;
    std::string format; // a FormatFloat picture; "" the general format

    bool same_look(const style_item_t& other) const;
};

struct style_hash_t {
    uint32_t operator()(const style_item_t& s) const noexcept;
};
struct style_equal_t {
    bool operator()(const style_item_t& a, const style_item_t& b) const noexcept { return a.same_look(b); }
};

// At most 256 styles, with a map from a style's look to its index.
class style_list_t {
public:
    static constexpr int32_t Capacity = 256;

    int32_t count() const noexcept { return count_; }
    // An index at or beyond the count gives the default style.
    const style_item_t& operator[](int32_t index) const;
    // Copies the style into the next slot; add_empty leaves the next slot at
    // the defaults. Both raise EOLAPOutOfRange 1333 "Style index is out of
    // range (256)." once the list is full, and neither touches the map.
    void add(const style_item_t& style);
    void add_empty();
    // The index mapped to a style of the same look, -1 for none.
    int32_t find(const style_item_t& style) const;
    // Maps the look to index unless it is mapped already.
    void map(const style_item_t& style, uint8_t index);

private:
    void check_room() const;

    int32_t count_ = 0;
    std::array<style_item_t, Capacity> items_;
    vorn::hashtable<style_item_t, uint8_t, style_hash_t, style_equal_t> index_;
};

// One cell of the table.
struct cell_desc_t {
    int32_t x = 0;
    int32_t y = 0;
    int32_t colspan = 1;
    int32_t rowspan = 1;
    uint8_t style = 0;
    // 1 for a cell nested in the container before it in its row.
    uint8_t level = 0;
    uint8_t kind = ck_empty;
    Quorvelenums::TOLAPFieldType data_type = Quorvelenums::oft_String;

    // The text the grid shows for the cell: a data cell's value formatted
    // with its style's format (a status text for a value that is no number),
    // the display texts of headers, dimension titles and facts, the totals
    // text, the title, the header's or footer's lines each ended by CR LF.
    // A container raises "Containers do not have text", an unknown kind
    // "Can't get text for the unknown type (<kind>) of cell" (the class
    // library's general exception).
    std::string GetText(TQuorvelGrid* grid, const style_list_t& styles) const;
    // A data cell's number (its status text when it is none), a header's
    // dimension value; the text of any other cell.
    vcl::Variant GetValue(TQuorvelGrid* grid, const style_list_t& styles) const;
    // GetText; a header or footer in rich text is reduced to its plain text,
    // and both are trimmed of blanks and control characters at either end.
    // Sequences that are invalid in the process's code set are replaced
    // (vcl::AnsiValidText), so the plain reports are valid text.
    std::string GetPlainText(TQuorvelGrid* grid, const style_list_t& styles) const;
};

template <class T> class c_list_t {
public:
    virtual ~c_list_t() = default;
    virtual int32_t count() const = 0;
    virtual const T& item(int32_t index) const = 0;
};

// A row without cells; every index gives the empty cell (spans 0, style 1).
class exp_row_t : public c_list_t<cell_desc_t> {
public:
    int32_t count() const override { return 0; }
    const cell_desc_t& item(int32_t index) const override;
    static const cell_desc_t& empty_cell();
};

// A row of a built table; an index outside it gives the empty cell.
class data_row_t : public exp_row_t {
public:
    int32_t count() const override { return int32_t(cells.size()); }
    const cell_desc_t& item(int32_t index) const override;

    std::vector<cell_desc_t> cells;
};

class exp_table_t : public c_list_t<exp_row_t> {};

// The rows of a built table. Every row stays valid for the table's
// lifetime, so a writer may look at any row at any time.
class data_table_t : public exp_table_t {
public:
    explicit data_table_t(int32_t rows = 0) : rows_(size_t(rows)) {}
    int32_t count() const override { return int32_t(rows_.size()); }
    // An index outside the table gives a row without cells.
    const exp_row_t& item(int32_t index) const override;
    data_row_t& row(int32_t index) { return rows_.at(size_t(index)); }
    void add_rows(int32_t rows) { rows_.resize(rows_.size() + size_t(rows)); }

private:
    std::vector<data_row_t> rows_;
};

// What a writer receives; all borrowed for the call.
struct exp_data_t {
    const exp_table_t* table = nullptr;
    const style_list_t* styles = nullptr;
    TQuorvelGrid* grid = nullptr;
};

class TQuorvelOLAPReporter {
public:
    virtual ~TQuorvelOLAPReporter() = default;
    virtual bool export_data(const exp_data_t& data) = 0;

    // The report title (the grid's title text, filled by the export).
    std::string Title;
};

// A writer into a class-library stream, deleted with the writer when owned.
class TQuorvelStreamReport : public TQuorvelOLAPReporter {
public:
    ~TQuorvelStreamReport() override;

    vcl::TStream* Stream() const noexcept { return stream_; }
    // Replaces the stream, deleting the previous one when owned.
    void set_stream(vcl::TStream* stream);
    bool OwnsStream() const noexcept { return owns_stream_; }
    void set_owns_stream(bool value) noexcept { owns_stream_ = value; }

private:
    vcl::TStream* stream_ = nullptr;
    bool owns_stream_ = true;
};

// Readies a writer's stream for a report that replaces what it holds: one
// that holds something is emptied, and the position goes to the start. A
// stream that holds nothing, or cannot tell (a FIFO, a device or a pipe
// that a file report writes through), is written as it is.
void start_report_stream(vcl::TStream* stream);

// Runs a stream writer's export into a file: the writer writes into a
// temporary file beside the destination, which replaces the destination
// when the writer returned true. False or an exception removes the
// temporary file; an earlier file at the destination stays as it was. The
// writer's stream is gone afterwards either way.
bool export_to_file(TQuorvelStreamReport& writer, const std::string& file_name,
                    const std::function<bool()>& write);

template <class R> class TQuorvelFileReport : public R {
public:
    explicit TQuorvelFileReport(std::string file_name) : FileName(std::move(file_name)) {}

    bool export_data(const exp_data_t& data) override {
        return export_to_file(*this, FileName, [&] { return R::export_data(data); });
    }

    std::string FileName;
};

// A text is rich text: longer than 6 characters, starting with "{\rtf" and
// ending with '}' before any CR and LF.
bool is_rtf_text(std::string_view text);

// The builder's working object for one export: the reporter it serves and
// the report's styles.
struct export_cube_t {
    explicit export_cube_t(TQuorvelOLAPReporter* reporter) : reporter(reporter) {}

    // The style index of a data cell: the look of its fact's style for the
    // cell's data point, added (as "style%02d") when it is new.
    uint8_t cell_style(TQuorvelGrid* grid, int32_t column, int32_t row);

    TQuorvelOLAPReporter* reporter;
    style_list_t styles;
};

// Lays the grid's view out as a table and hands it to the reporter;
// answers what the reporter's export_data answered. More than 65535 column
// sections or table rows raise EOLAPOutOfRange 23 before anything is
// written.
bool build_export_table(export_cube_t& cube, TQuorvelGrid* grid);

} // namespace Quorvelcube
