// The gridexport program run on a cube file the test writes: a grid whose
// texts are not ASCII, destinations that are not regular files, members
// holding control characters and a style rule that does not compile (the
// last two through gridview too).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "components/export/export_test_util.h"
#include "components/storage/micro_cube.h"
#include "components/views/quorvel_condition.h"
#include "components/views/quorvel_stylesheet.h"
#include "platform/codepage/codepage.h"
#include "platform/sysutils/strutils.h"

namespace {

using namespace Quorvelcube;
using namespace Quorvelcube::testing;

// Region "München" as Latin-1 bytes, which are no UTF-8, beside "East";
// the grid titled in Latin-1 too, with a rich-text header that escapes its
// accented letter in code page 1252 and its Cyrillic one as \u.
void write_cube(const std::string& path) {
    GridFixture f({"Region"}, {"Product"}, {{"East", "A", 1, 1.5}, {"M\xFCnchen", "B", 1, 2.0}});
    f.fact("Top")->set_visible(false);
    f.fact("Low")->set_visible(false);
    f.grid->SetName("Grid");
    f.view()->SetName("Table");
    f.slice->SetName("Slice1");
    f.slice->set_active(true);
    f.view()->set_active(true);
    f.grid->TitleSettings()->set_text("Sales \xA9");
    f.grid->Header()->Text()->SetText("{\\rtf1 a\\line caf\\'e9 \\u1052?}");
    Quorvelutils::TQuorvelMicroCube(f.holder.get(), f.cube).SaveCube(path);
}

struct RunResult {
    int status = -1;
    std::string output;
};

// A command's exit status and its output, the standard error after the
// standard output.
RunResult run_command(const std::string& command) {
    RunResult run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

RunResult gridexport(const std::string& cube, const std::string& kind, const std::string& report) {
    return run_command(std::string("'") + GRIDEXPORT_EXE + "' '" + cube + "' " + kind + " '" + report + "' 2>&1");
}

RunResult gridview(const std::string& cube, const std::string& options) {
    return run_command(std::string("'") + GRIDVIEW_EXE + "' '" + cube + "' " + options + " 2>&1");
}

// The lines of a text, without their CR LF or LF.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t from = 0; from < text.size();) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from - (end > from && text[end - 1] == '\r' ? 1 : 0)));
        from = end + 1;
    }
    return lines;
}

// The C0 and C1 controls of a UTF-8 text other than TAB, LF and CR, as the
// offsets where they stand.
std::vector<size_t> stray_controls(const std::string& text) {
    std::vector<size_t> at;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F ||
            (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
             static_cast<unsigned char>(text[i + 1]) >= 0x80))
            at.push_back(i);
    }
    return at;
}

// Every report is valid UTF-8, the set the HTML reports declare and the
// process's own (the C locale counts as UTF-8): the rich header shows its
// escaped letters, the Latin-1 bytes of the file are replaced.
TEST(GridExport, ReportsAreValidInTheirCodeSet) {
    TempDir dir;
    const std::string cube = (dir.path / "latin1.cube").string();
    write_cube(cube);
    for (const char* kind : {"html", "xls", "text", "csv"}) {
        SCOPED_TRACE(kind);
        const std::string report = (dir.path / (std::string("report.") + kind)).string();
        const RunResult run = gridexport(cube, kind, report);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string text = read_file(report);
        EXPECT_EQ(vcl::AnsiValidText(text), text);
        EXPECT_NE(text.find("caf\u00e9 \u041c"), std::string::npos) << text;
        EXPECT_NE(text.find("M\ufffdnchen"), std::string::npos) << text;
        EXPECT_NE(text.find("Sales \ufffd"), std::string::npos) << text;
        const bool html = std::string(kind) == "html" || std::string(kind) == "xls";
        // The line break's filler: a reference in HTML, no-break spaces in
        // the plain reports; the text table's line starts with its blank.
        EXPECT_NE(text.find(html                             ? "<BR>\r\n&nbsp; &nbsp; &nbsp;caf"
                            : std::string(kind) == "text" ? "\r\n \u00a0 \u00a0 \u00a0caf"
                                                            : "a\r\n\u00a0 \u00a0 \u00a0caf"),
                  std::string::npos)
            << text;
        if (html) {
            EXPECT_NE(text.find("charset=utf-8"), std::string::npos);
        }
    }
}

// The plain reports write through a FIFO and a device as the HTML ones do:
// what the FIFO receives equals the report in a regular file, and the FIFO
// stays a FIFO.
TEST(GridExport, PlainReportsWriteThroughAFifoAndADevice) {
    TempDir dir;
    const std::string cube = (dir.path / "sales.cube").string();
    write_cube(cube);
    const std::string fifo = (dir.path / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* kind : {"csv", "text"}) {
        SCOPED_TRACE(kind);
        const std::string file = (dir.path / (std::string("report.") + kind)).string();
        ASSERT_EQ(gridexport(cube, kind, file).status, 0);

        // The reader is there before the writer: a FIFO that nobody reads
        // is refused. Until a writer came and went, poll waits.
        std::string received;
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::thread reader([&] {
            pollfd p{fd, POLLIN, 0};
            char buffer[4096];
            for (ssize_t n = -1; ::poll(&p, 1, -1) > 0 && (n = ::read(fd, buffer, sizeof buffer)) != 0;)
                if (n > 0) received.append(buffer, size_t(n));
            ::close(fd);
        });
        const RunResult run = gridexport(cube, kind, fifo);
        // A run that never opened the FIFO leaves the reader waiting: a
        // writer of our own lets it go.
        const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (unblock >= 0) ::close(unblock);
        reader.join();
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(received, read_file(file));
        struct stat st {};
        ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(gridexport(cube, kind, "/dev/null").status, 0);
    }
}

// Members with a tab, a line feed, a carriage return, an escape sequence
// and a right-to-left override, as a spreadsheet cell can give them: the
// text report and gridview show them visibly in lines of one width, HTML and xls carry no other control
// and keep one table row per member, CSV keeps the values exact.
TEST(GridExport, ControlCharactersReachNoReportRaw) {
    TempDir dir;
    const std::string cube = (dir.path / "controls.cube").string();
    {
        GridFixture f({"Region"}, {"Product"},
                      {{"Tab\tx", "a", 1, 1.0},
                       {"LF\nx", "a", 1, 2.0},
                       {"CR\rx", "a", 1, 3.0},
                       {"\x1B[31mred", "a", 1, 4.0},
                       {"RLO\xE2\x80\xAEx", "a", 1, 5.0}});
        f.fact("Top")->set_visible(false);
        f.fact("Low")->set_visible(false);
        f.slice->set_active(true);
        f.view()->set_active(true);
        Quorvelutils::TQuorvelMicroCube(f.holder.get(), f.cube).SaveCube(cube);
    }
    const char* const shown[] = {"Tab\\tx", "LF\\nx", "CR\\rx", "\\x1B[31mred", "RLO\\u202Ex"};

    // Lines of one display width, every member on one of them, shown.
    auto check_table = [&](const std::vector<std::string>& lines) {
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_EQ(vcl::AnsiDisplayWidth(line), vcl::AnsiDisplayWidth(lines[0])) << line;
            EXPECT_TRUE(stray_controls(line).empty()) << line;
            EXPECT_EQ(line.find_first_of("\t\r\n"), std::string::npos) << line;
        }
        for (const char* member : shown)
            EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.find(member) != std::string::npos; }),
                      1)
                << member;
    };
    const std::string text = (dir.path / "r.txt").string();
    ASSERT_EQ(gridexport(cube, "text", text).status, 0);
    const std::string report = read_file(text);
    EXPECT_EQ(report.find('\n'), report.find("\r\n") + 1);
    std::vector<std::string> lines = lines_of(report);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    check_table(lines);

    const RunResult cells = gridview(cube, "--cells");
    ASSERT_EQ(cells.status, 0) << cells.output;
    EXPECT_TRUE(stray_controls(cells.output).empty()) << cells.output;
    const size_t table = cells.output.find("\n", cells.output.find("cells (cache ring"));
    ASSERT_NE(table, std::string::npos) << cells.output;
    check_table(lines_of(cells.output.substr(table + 1)));

    for (const char* kind : {"html", "xls"}) {
        SCOPED_TRACE(kind);
        const std::filesystem::path file = dir.path / (std::string("r.") + kind);
        ASSERT_EQ(gridexport(cube, kind, file.string()).status, 0);
        EXPECT_TRUE(stray_controls(read_file(file)).empty());
        // One row per member (and for the heading and the totals), the
        // line feed and the tab inside their cells.
        const std::vector<std::string> rows = report_check("html", file);
        for (const char* member : {"Tab x |", "LF x |", "CR x |", "\\x1B[31mred |"})
            EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                    [&](const std::string& r) { return r.rfind(member, 0) == 0; }),
                      1)
                << member;
    }

    const std::filesystem::path csv = dir.path / "r.csv";
    ASSERT_EQ(gridexport(cube, "csv", csv.string()).status, 0);
    const std::vector<std::string> records = report_check("csv", csv);
    for (const char* value : {"[\"Tab\\tx\",", "[\"LF\\nx\",", "[\"CR\\rx\",", "[\"\\u001b[31mred\","})
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [&](const std::string& r) { return r.rfind(value, 0) == 0; }),
                  1)
            << value;
}

// A style rule whose formula does not compile: the grid shows its cells as
// "#STY" in the built-in error style, on the screen and in the picture; a
// report fails naming the condition and leaves no file.
TEST(GridExport, AFormulaConditionThatDoesNotCompile) {
    for (const char* formula : {"AMOUNT >", "NOSUCH + 1"}) {
        SCOPED_TRACE(formula);
        TempDir dir;
        const std::string cube = (dir.path / "styled.cube").string();
        {
            GridFixture f({"Region"}, {"Product"}, {{"East", "a", 1, 1.0}, {"West", "b", 1, 2.0}});
            f.fact("Top")->set_visible(false);
            f.fact("Low")->set_visible(false);
            auto* holder = vcl::Create<TQuorvelStyleHolder>(f.holder.get());
            holder->SetName("Styles");
            TQuorvelStyle* red = holder->get_styles()->Add("Red");
            red->get_bkcolor()->set_value(vcl::clRed);
            auto* sheet = vcl::Create<TQuorvelStylesheet>(f.holder.get());
            sheet->SetName("Sheet");
            sheet->Rules()->Add(red, vcl::Create<TFormulaCondition>(formula, 0, 0));
            f.view()->set_stylesheet(sheet);
            f.slice->set_active(true);
            f.view()->set_active(true);
            Quorvelutils::TQuorvelMicroCube(f.holder.get(), f.cube).SaveCube(cube);
        }
        const RunResult cells = gridview(cube, "--cells");
        ASSERT_EQ(cells.status, 0) << cells.output;
        EXPECT_TRUE(std::regex_search(cells.output, std::regex("\nEast +\\| +#STY \\| +\\| +#STY\n"))) << cells.output;

        const std::string svg = (dir.path / "styled.svg").string();
        const RunResult paint = gridview(cube, "--paint '" + svg + "'");
        ASSERT_EQ(paint.status, 0) << paint.output;
        EXPECT_TRUE(std::regex_search(read_file(svg), std::regex("font-weight=\"bold\" fill=\"#ffff00\"[^>]*>#STY</text>")))
            << read_file(svg);

        const std::string html = (dir.path / "styled.html").string();
        const RunResult run = gridexport(cube, "html", html);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find("Formula condition \"" + std::string(formula) + "\": "), std::string::npos)
            << run.output;
        EXPECT_FALSE(std::filesystem::exists(html));
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"styled.cube", "styled.svg"}));
    }
}

} // namespace
