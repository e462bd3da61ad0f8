// The grid as a fixed-width text table: every table column as wide as its
// widest text (a cell spanning columns that needs more room spreads the
// shortfall over them, the remainder to the first), cells spanning rows or
// columns honoured, optionally framed with box borders in ASCII or in the
// box characters of code page 437. Lines end with CR LF.
//
// Widths are the columns a terminal shows: the texts are converted to the
// OEM code page first when asked (a byte a column), and in a UTF-8 process
// an East Asian wide character takes two and a combining mark none, so
// columns line up whatever the text. Control characters of the texts are
// written visibly (vcl::AnsiVisibleText: "\t", "\n", "\x1B"), so every line
// of the table is equally wide; the lines of a header or footer band each
// take a line of the table.
#pragma once

#include "components/export/export_model.h"

namespace Quorvelcube {

class TQuorvelTextReport : public TQuorvelStreamReport {
public:
    // The stream is emptied, written and left at its start (as
    // start_report_stream: a FIFO, device or pipe is written through);
    // true. A text wider than its cell raises "Content does not fit into
    // column!", a border position no line can draw (a table whose spans do
    // not fill its rows) ".\QuorvelExportText border number is out of
    // bounds\n".
    bool export_data(const exp_data_t& data) override;

    bool Borders() const noexcept { return borders_; }
    void set_borders(bool value) noexcept { borders_ = value; }
    // Texts and borders in code page 437.
    bool Oem() const noexcept { return oem_; }
    void set_oem(bool value) noexcept { oem_ = value; }

private:
    bool borders_ = false;
    bool oem_ = false;
};

using TQuorvelTextFileReport = TQuorvelFileReport<TQuorvelTextReport>;

} // namespace Quorvelcube
