// Writes a grid report of a cube file: the file's first grid view, or, when
// it holds none, a grid over its first slice showing every fact, titled with
// the slice's name.
//
//   gridexport <cube file> html|xls|text|csv <report file>
//
// The report replaces the file only once it is complete; a report file that
// is the cube file is refused. A FIFO, a device or a descriptor of the
// process's own (/dev/stdout) is written through, as the shell opened it;
// the line that says what was written then goes to standard error. Exit
// status: 0 when the report was written, 1 when it was not, 2 for a usage
// error. The cube file may come through a pipe (/dev/stdin).
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "builder/app/run_inputs.h"
#include "components/export/export_model.h"
#include "components/grid/quorvel_grid.h"
#include "platform/os/safe_file.h"
#include "tools/cube_input.h"
#include "tools/grid_of_cube.h"
#include "tools/status_stream.h"

using namespace Quorvelcube;

namespace {

int usage() {
    std::fprintf(stderr, "usage: gridexport <cube file> html|xls|text|csv <report file>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    vcl::HoldClosedStandardDescriptors();
    std::setlocale(LC_CTYPE, "");
    if (argc != 4) return usage();
    const char* kinds[] = {"html", "xls", "text", "csv"};
    int type = -1;
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(argv[2], kinds[i]) == 0) type = i;
    if (type < 0) return usage();
    try {
        const std::string refused = OverwrittenInputMessage({{"cube file", argv[1]}}, "report file", argv[3]);
        if (!refused.empty()) {
            std::fprintf(stderr, "gridexport: %s\n", refused.c_str());
            return 1;
        }
        vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
        TQuorvelCube* cube = LoadToolCube(owner.get(), argv[1])->ensure_cube();
        if (!cube->get_active()) cube->set_active(true);
        const auto [grid, own] = GridOfCube(cube, owner.get());
        if (!grid) {
            std::fprintf(stderr, "gridexport: %s: the cube has no slice\n", argv[1]);
            return 1;
        }
        if (own) grid->TitleSettings()->set_text(grid->get_view()->get_slice()->Name());
        grid->get_view()->set_active(true);
        if (!grid->Report(argv[3], "", TOLAPReportType(type))) {
            std::fprintf(stderr, "gridexport: %s: the report was not written\n", argv[3]);
            return 1;
        }
        TViewAxis* rows = grid->get_view()->VerticalAxis();
        TViewAxis* columns = grid->get_view()->HorizontalAxis();
        std::fprintf(StatusStream(argv[3]),
                     "%s: %s report of %s \"%s\", %d rows, %d columns of %d facts\n", argv[3], kinds[type],
                     own ? "a grid over the slice" : "the grid", grid->TitleSettings()->get_text().c_str(),
                     rows->get_length(), columns->get_length(),
                     grid->get_view()->get_facts()->visible_count());
    } catch (vcl::Exception& e) {
        std::fprintf(stderr, "gridexport: %s: %s\n", e.ClassName().c_str(), e.Message().c_str());
        return 1;
    } catch (std::exception& e) {
        std::fprintf(stderr, "gridexport: %s\n", e.what());
        return 1;
    }
    return 0;
}
