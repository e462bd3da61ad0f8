/*
 * Extends the HTML export so that a spreadsheet opens the result as a workbook. An export first
 * collects the distinct pairs of style and data type in the table, then runs the HTML export. The
 * CSS step turns each pair into a class with a number format, and the cell step moves numbers and
 * dates out of the text into attributes. Class names are derived from the pair alone.
 */
#include "components/export/xls_report.h"

#include <charconv>
#include <cmath>

#include "common/format.h"
#include "components/export/csv_report.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

struct number_format_t {
    const char* suffix;
    const char* format;
};

// A null suffix marks the types shown as text, whose class name stays bare. Inner quotes, where
// present, belong to the CSS value.
number_format_t number_format(TOLAPFieldType type) {
    switch (type) {
    case oft_Word:
    case oft_Smallint:
    case oft_Integer: return {"int", "General"};
    case oft_Float: return {"dbl", "Standard"};
    case oft_Currency: return {"cur", "Currency"};
    case oft_DateTime: return {"dt", "\"d\\/m\\/yyyy\\\\ h\\:mm\""};
    case oft_Date: return {"date", "\"Short Date\""};
    case oft_Time: return {"time", "\"Short Time\""};
    default: return {nullptr, "\"\\@\""};
    }
}

} // namespace

std::string xls_num(const vcl::Variant& value, TOLAPFieldType type) {
    if (value.IsEmpty() || value.IsNull()) return {};
    switch (type) {
    case oft_Word:
    case oft_Smallint:
    case oft_Integer:
    case oft_Date: {
        const uint16_t vt = value.VarType();
        // RawDouble is read just for variants holding a floating value. NaN and infinity have no
        // integer counterpart, so they are turned away before AsInt64.
        if ((vt == vcl::varSingle || vt == vcl::varDouble || vt == vcl::varDate) && !std::isfinite(value.RawDouble()))
            return {};
        return "x:num=" + std::to_string(value.AsInt64()) + " ";
    }
    case oft_Float:
    case oft_Currency:
    case oft_DateTime:
    case oft_Time: {
        const double number = value.AsDouble();
        if (!std::isfinite(number)) return {};
        char buffer[64];
        // to_chars ignores the locale, so the decimal point is '.' everywhere: 0.1 gives
        // "x:num=0.1 ", the space parting it from the next attribute.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
        return "x:num=" + std::string(buffer, result.ptr) + " ";
    }
    default: return {};
    }
}

void TQuorvelXLSReport::additional_styles_t::add(uint8_t style, TOLAPFieldType type) {
    // With the type below 256 no two pairs share a slot: style 3 with type t lands on 768 + t.
    const size_t key = size_t(style) * 256 + type;
    if (seen_[key]) return;
    seen_[key] = true;
    items_.emplace_back(style, type);
}

bool TQuorvelXLSReport::export_data(const exp_data_t& data) {
    // The list must be complete before the base export starts, because write_css reads it; a new
    // one keeps out the pairs of an earlier table.
    pairs_ = std::make_unique<additional_styles_t>();
    for (int s = 5; s >= 0; --s) pairs_->add(uint8_t(s), oft_String);
    const exp_table_t& table = *data.table;
    for (int32_t r = 0; r < table.count(); ++r) {
        const exp_row_t& row = table.item(r);
        for (int32_t i = 0; i < row.count(); ++i) pairs_->add(row.item(i).style, row.item(i).data_type);
    }
    return TQuorvelHTMLReport::export_data(data);
}

std::string TQuorvelXLSReport::get_html_tag_params(html_tag_t tag) {
    if (tag == ht_html) return "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"";
    return TQuorvelHTMLReport::get_html_tag_params(tag);
}

std::string TQuorvelXLSReport::get_style_name(int32_t index, TOLAPFieldType type) {
    const number_format_t format = number_format(type);
    // Style 3 gives "pxqs3" for text and "pxqs3_dbl" for Float. Word, Smallint and Integer share
    // suffix and format, so equal names carry equal formats.
    if (!format.suffix) return vorn::format_to_string("%s%d", "pxqs", index);
    return vorn::format_to_string("%s%d_%s", "pxqs", index, format.suffix);
}

std::string TQuorvelXLSReport::get_cell_descriptor(const cell_data_t& data) {
    std::string attributes = TQuorvelHTMLReport::get_cell_descriptor(data);
    const cell_desc_t& cell = data.cell;
    if (cell.kind == ck_container || cell.kind == ck_empty) return attributes;
    if (cell.kind != ck_header && cell.kind != ck_footer && cell.data_type > oft_Boolean)
        return attributes + xls_num(cell.GetValue(data.grid, data.styles), cell.data_type);
    // As the CSV report guards it: a text that would be read as a formula is
    // marked as a string.
    if (formula_like(cell.GetPlainText(data.grid, data.styles))) attributes += "x:str ";
    return attributes;
}

std::string TQuorvelXLSReport::get_cell_contents(const cell_data_t& data) {
    if (data.cell.data_type > oft_Boolean) return {};
    return TQuorvelHTMLReport::get_cell_contents(data);
}

void TQuorvelXLSReport::write_css(const style_list_t& styles) {
    if (!pairs_) return;
    for (const auto& [style, type] : pairs_->items()) {
        const std::string name = get_style_name(style, type);
        write_style(CssStream(), name, styles[style], style);
        write_line(CssStream(),
                   vorn::format_to_string(".%s { mso-number-format: %s; }", name.c_str(), number_format(type).format));
    }
    write_line(CssStream(), "");
}

} // namespace Quorvelcube
