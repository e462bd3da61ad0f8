// The grid's report entry points.
#include <memory>

#include "components/export/csv_report.h"
#include "components/export/html_report.h"
#include "components/export/text_report.h"
#include "components/export/xls_report.h"
#include "components/grid/quorvel_grid.h"

namespace Quorvelcube {

bool TQuorvelGrid::Report(const std::string& FileName, const std::string& Picture, TOLAPReportType Type) {
    std::unique_ptr<TQuorvelOLAPReporter> writer;
    switch (Type) {
    case rpt_HTML: {
        auto html = std::make_unique<TQuorvelHTMLFileReport>(FileName);
        html->Picture = Picture;
        writer = std::move(html);
        break;
    }
    case rpt_XLS: {
        auto xls = std::make_unique<TQuorvelXLSFileReport>(FileName);
        xls->Picture = Picture;
        writer = std::move(xls);
        break;
    }
    case rpt_Text: writer = std::make_unique<TQuorvelTextFileReport>(FileName); break;
    case rpt_CSV: writer = std::make_unique<TQuorvelCSVFileReport>(FileName); break;
    // An unknown type ends here, before a writer exists, so no file is made. Picture matters to
    // the HTML and XLS writers alone; the others ignore it.
    default: return false;
    }
    return Report(writer.get());
}

bool TQuorvelGrid::Report(TQuorvelOLAPReporter* reporter) {
    if (!reporter) return false;
    // Each export gets a cube of its own, so styles gathered for one table do not reach the next,
    // even when the same reporter is used again. The result is the reporter's own answer.
    export_cube_t cube(reporter);
    return build_export_table(cube, this);
}

} // namespace Quorvelcube
