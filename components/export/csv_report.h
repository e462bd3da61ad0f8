// The grid as delimited text: one line per table row, one field per table
// column, so the grid's layout survives in a spreadsheet that opens the
// file. Cells spanning columns leave empty fields after their text; cells
// spanning rows leave empty fields in the rows below; trailing separators
// are dropped. Lines end with CR LF.
//
// A field holding the separator, a double quote, CR or LF is written in
// double quotes with its quotes doubled. A text cell (anything but a number)
// starting with '=', '+', '-', '@', a tab or CR gets a leading apostrophe, so
// a spreadsheet does not take it for a formula; a text that is a plain
// decimal number stays as it is.
#pragma once

#include <string_view>

#include "components/export/export_model.h"

namespace Quorvelcube {

class TQuorvelCSVReport : public TQuorvelStreamReport {
public:
    // A table without rows leaves the stream untouched; otherwise the stream
    // is emptied, written and left at its start (start_report_stream: a
    // FIFO, device or pipe is written through). True.
    bool export_data(const exp_data_t& data) override;

    // Lines converted to the OEM code page (437).
    bool Oem() const noexcept { return oem_; }
    void set_oem(bool value) noexcept { oem_ = value; }
    char Separator() const noexcept { return separator_; }
    void set_separator(char value) noexcept { separator_ = value; }

private:
    bool oem_ = false;
    char separator_ = ';';
};

using TQuorvelCSVFileReport = TQuorvelFileReport<TQuorvelCSVReport>;

// A text that a spreadsheet would take for a formula: one starting with
// '=', '+', '-', '@', a tab or CR that is not a plain decimal number.
bool formula_like(std::string_view text);

// The field as written: the formula guard for text cells (a leading
// apostrophe on a formula_like text), then quotes when the text holds the
// separator, a quote, CR or LF.
std::string csv_field(const std::string& text, bool numeric, char separator);

} // namespace Quorvelcube
