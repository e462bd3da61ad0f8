// The HTML report with the extensions that let a spreadsheet open it as a
// workbook: the spreadsheet namespace on the html element, a number format
// per CSS class (one class per pair of style and data type, named
// "pxqs<style>_<suffix>" for numbers and dates), and numeric values in an
// x:num attribute instead of the cell text.
//
// A text cell whose text a spreadsheet would take for a formula (what the
// CSV report guards, formula_like) is marked as a string with x:str; its
// text stays as it is.
//
// x:num holds integers (and dates, as day numbers) in 64 bits and other
// numbers in the shortest form that reads back as the same double, with '.'
// as the decimal point; a value that is no finite number has none.
#pragma once

#include <utility>
#include <vector>

#include "components/export/html_report.h"

namespace Quorvelcube {

class TQuorvelXLSReport : public TQuorvelHTMLReport {
public:
    using ex_style_t = std::pair<uint8_t, Quorvelenums::TOLAPFieldType>;

    // The list of (style, type) pairs in the order they first appear: the
    // fixed styles 5 down to 0 as text, then every cell of the table.
    class additional_styles_t {
    public:
        void add(uint8_t style, Quorvelenums::TOLAPFieldType type);
        const std::vector<ex_style_t>& items() const noexcept { return items_; }

    private:
        std::vector<ex_style_t> items_;
        std::vector<bool> seen_ = std::vector<bool>(256 * 256);
    };

    // Rebuilds the pair list, then the HTML export.
    bool export_data(const exp_data_t& data) override;
    std::string get_html_tag_params(html_tag_t tag) override;
    std::string get_cell_descriptor(const cell_data_t& data) override;
    // Nothing for numbers and dates (the value is in x:num).
    std::string get_cell_contents(const cell_data_t& data) override;
    std::string get_style_name(int32_t index, Quorvelenums::TOLAPFieldType type) override;
    // One block per pair, with its number format.
    void write_css(const style_list_t& styles) override;

    // Null until the first export.
    const additional_styles_t* styles_used() const noexcept { return pairs_.get(); }

private:
    std::unique_ptr<additional_styles_t> pairs_;
};

using TQuorvelXLSFileReport = TFileHTMLReport<TQuorvelXLSReport>;

// The x:num attribute ("x:num=<value> ") of a cell value of a type: an
// integer for Word, Smallint, Integer and Date, the shortest text that
// reads back as the same double for Float, Currency, DateTime and Time;
// nothing for other types, for an empty or null value and for a value that
// is no finite number.
std::string xls_num(const vcl::Variant& value, Quorvelenums::TOLAPFieldType type);

} // namespace Quorvelcube
