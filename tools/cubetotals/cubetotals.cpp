// Loads cube files through the library and prints, per file, its record
// count, each dimension with its number of values (the values themselves
// when there are at most five) and the sum of each base fact over all
// records:
//
//   cubetotals <cube file>...
//
// A cube file may come through a pipe (`tessaform ... | cubetotals
// /dev/stdin`). Exit status: 0 when every file loaded, 1 when one did not,
// 2 for a usage error (an argument that starts with '-', --help among them).
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>

#include "components/cube/quorvel_cube.h"
#include "platform/os/safe_file.h"
#include "platform/sysutils/strutils.h"
#include "tools/cube_input.h"

namespace {

// A name from the cube, its control characters shown, padded with blanks to
// at least `columns` terminal columns (a CJK character takes two).
std::string padded(const std::string& name, int64_t columns) {
    const std::string shown = vcl::AnsiVisibleText(name);
    return shown + std::string(size_t(std::max<int64_t>(0, columns - vcl::AnsiDisplayWidth(shown))), ' ');
}

void print_totals(const char* path) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    Quorvelcube::TQuorvelCube* cube = LoadToolCube(owner.get(), path)->ensure_cube();
    if (!cube->get_active()) cube->set_active(true);
    std::printf("%s: %d records\n", path, int(cube->get_datapoint_count()));
    for (int d = 0; d < cube->Dims()->Count(); ++d) {
        Quorvelcube::TCubeDim* dim = cube->Dims()->Items(d);
        const int n = dim->get_values_count();
        std::string values;
        for (int v = 0; v < n && n <= 5; ++v)
            values += (v ? ", " : ": ") + vcl::AnsiVisibleText(vcl::VarToStr(dim->get_values(v)));
        std::printf("  dimension %s %5d values%s\n", padded(dim->FieldName(), 12).c_str(), n, values.c_str());
    }
    PXOLAP::HyperCube* engine = cube->cube_ptr().cube();
    for (int f = 0; f < cube->BaseFacts()->Count(); ++f) {
        Quorvelcube::TCubeBaseFact* fact = cube->BaseFacts()->Items(f);
        const double* column = engine->fact_matrix.column(uint32_t(fact->no()));
        double sum = 0;
        for (uint32_t r = 0; r < engine->record_count(); ++r) sum += column[r];
        std::printf("  fact %s sum %.2f\n", padded(fact->FieldName(), 17).c_str(), sum);
    }
}

} // namespace

int main(int argc, char** argv) {
    vcl::HoldClosedStandardDescriptors();
    bool usage = argc < 2;
    for (int i = 1; i < argc; ++i) usage = usage || argv[i][0] == '-';
    if (usage) {
        std::fprintf(stderr, "usage: cubetotals <cube file>...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            print_totals(argv[i]);
        } catch (vcl::Exception& e) {
            std::fprintf(stderr, "cubetotals: %s: %s: %s\n", argv[i], e.ClassName().c_str(),
                         e.Message().c_str());
            status = 1;
        } catch (std::exception& e) {
            std::fprintf(stderr, "cubetotals: %s: %s\n", argv[i], e.what());
            status = 1;
        }
    }
    return status;
}
