// The gridexport program run on a cube file the test writes: a grid whose
// texts are not ASCII, and destinations that are not regular files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "components/export/export_test_util.h"
#include "components/storage/micro_cube.h"
#include "platform/codepage/codepage.h"

namespace {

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

RunResult gridexport(const std::string& cube, const std::string& kind, const std::string& report) {
    const std::string command =
        std::string("'") + GRIDEXPORT_EXE + "' '" + cube + "' " + kind + " '" + report + "' 2>&1";
    RunResult run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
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
        // the plain reports.
        EXPECT_NE(text.find(html ? "<BR>\r\n&nbsp; &nbsp; &nbsp;caf" : "a\r\n\u00a0 \u00a0 \u00a0caf"),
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

        std::string received;
        std::thread reader([&] {
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, size_t(n));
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

} // namespace
