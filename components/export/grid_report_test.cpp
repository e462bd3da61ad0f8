/*
 * Runs exports of a small grid through both Report overloads and checks the answer, the exceptions
 * and what is left on disk. Each test works in its own temporary folder, so the list of names
 * there also shows files that should not exist.
 */
#include <gtest/gtest.h>

#include "components/export/csv_report.h"
#include "components/export/export_test_util.h"
#include "components/export/html_report.h"
#include "components/foundation/foundation_test_util.h"
#include "components/grid/quorvel_grid.h"

namespace Quorvelcube {
namespace {

using namespace testing;

// Writes a little, then fails as told.
class TFailingReport : public TQuorvelStreamReport {
public:
    // Writes before it fails, so that a test can tell whether partial output reaches the target
    // file.
    bool export_data(const exp_data_t&) override {
        Stream()->WriteBuffer("partial", 7);
        if (throws) throw vcl::Exception("writer failed");
        return false;
    }
    bool throws = false;
};

TEST(GridReport, EveryTypeWritesItsFileAndNoOtherTypeDoes) {
    TextsGrid g;
    TempDir dir;
    struct Case {
        TOLAPReportType type;
        const char* name;
        const char* start;
    } cases[] = {{rpt_HTML, "r.html", "<!DOCTYPE HTML PUBLIC"},
                 {rpt_XLS, "r.xls", "<!DOCTYPE HTML PUBLIC"},
                 {rpt_Text, "r.txt", " "},
                 {rpt_CSV, "r.csv", "\r\n;Product\r\n"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(g.grid->Report((dir.path / c.name).string(), "", c.type)) << c.name;
        // rfind from position 0 can match only at the start, so this compares the beginning of the
        // file.
        EXPECT_EQ(read_file(dir.path / c.name).rfind(c.start, 0), 0u) << c.name;
    }
    EXPECT_FALSE(g.grid->Report((dir.path / "r.4").string(), "", TOLAPReportType(4)));
    EXPECT_FALSE(g.grid->Report(nullptr));
    // r.4 must be absent: the refused type may not leave even an empty file.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"r.csv", "r.html", "r.txt", "r.xls"}));
}

TEST(GridReport, AFailedExportKeepsThePreviousFile) {
    TextsGrid g;
    TempDir dir;
    const auto file = dir.path / "report.csv";
    write_file(file, "previous");
    TQuorvelFileReport<TFailingReport> failing(file.string());
    EXPECT_FALSE(g.grid->Report(&failing));
    EXPECT_EQ(failing.Stream(), nullptr);
    failing.throws = true;
    // The message arrives as thrown because the reporter runs outside the translation in
    // build_export_table.
    EXPECT_EQ(raised([&] { g.grid->Report(&failing); }).message, "writer failed");
    EXPECT_EQ(read_file(file), "previous");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"report.csv"});
    // A successful export replaces it; a writer can export again, also one
    // that does not own its streams (its style sheet is its own all the
    // same).
    TQuorvelCSVFileReport csv(file.string());
    ASSERT_TRUE(g.grid->Report(&csv));
    ASSERT_TRUE(g.grid->Report(&csv));
    TQuorvelHTMLFileReport html((dir.path / "r.html").string());
    html.set_owns_stream(false);
    ASSERT_TRUE(g.grid->Report(&html));
    ASSERT_TRUE(g.grid->Report(&html));
    // With r.html gone the folder must hold report.csv alone, so anything left over by the exports
    // above, such as a style sheet, would fail the last check.
    std::filesystem::remove(dir.path / "r.html");
    EXPECT_EQ(read_file(file).rfind("\r\n;Product\r\n", 0), 0u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"report.csv"});
}

TEST(GridReport, AFileThatCannotBeMadeRaises) {
    TextsGrid g;
    TempDir dir;
    // The folder "missing" is never created, so opening the file has to fail.
    const std::string file = (dir.path / "missing" / "r.html").string();
    EXPECT_EQ(raised([&] { g.grid->Report(file, "", rpt_HTML); }),
              (Raised{"EFCreateError", 0, "Cannot create file \"" + file + "\". No such file or directory"}));
}

} // namespace
} // namespace Quorvelcube
