// Exchanges the records of cube files with ';'-separated text files
// (docs/formats/cube-text.md):
//
//   cubecsv export <cube file> <text file> [--header] [--field-names]
//   cubecsv import <text file> --design <template cube file> <cube file> [--no-header]
//
// export writes one line per record of the cube: every engine dimension
// (derived ones included), then every engine fact; --header writes a first
// line naming those columns (by source name, or with --field-names by field
// name). import fills the cube of the template with the records of the text
// file, whose first line names the columns (base fields in any order;
// derived dimensions are read and dropped, "$reccount" gives the record
// counts when no base fact reads it) unless
// --no-header says that the columns are the template's base fields in
// order, base dimensions first, then base facts; a file exported without
// header has more columns than that whenever the cube has derived
// dimensions or engine-only facts, so import it with its header. The cube
// is saved with the template's slices and views as a new cube file, each
// slice keeping the values its filter hides and its single-value
// selections, re-applied by value as the batch program does, and
// each slice and view active as the template recorded it; a slice without
// dimensions, which cannot be active, stays inactive. Every
// field converts whole into its column or the import fails naming the line
// and the column, and nothing is saved. Both write their file in full or
// not at all. Line numbers in errors about records are the file's own,
// the header being line 1. Cube files of more records than TESSAFORM_TEMPLATE_MAX_RECORDS
// (default 10,000,000; 0 for no limit) are refused before their records are
// read, as the batch program refuses such a template.
//
// The output file is never one of the inputs: that is refused (status 1)
// before anything is written. A FIFO, a device or a descriptor of the
// process's own (/dev/stdout) is written through, as the shell opened it;
// the line that says what was written then goes to standard error. A cube
// file (to export, or the design) may come through a pipe (/dev/stdin).
//
// Exit status: 0 done, 1 failed, 2 usage error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "builder/app/run_inputs.h"
#include "builder/app/slice_state.h"
#include "components/cube/quorvel_cube.h"
#include "components/storage/micro_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/quorvel_view.h"
#include "platform/os/safe_file.h"
#include "tools/cube_input.h"
#include "tools/status_stream.h"

namespace {

using Quorvelcube::TNodeComponent;
using Quorvelcube::TQuorvelCube;
using Quorvelcube::TQuorvelSlice;
using Quorvelcube::TQuorvelView;
using Quorvelutils::TQuorvelMicroCube;

int usage() {
    std::fprintf(
        stderr,
        "usage: cubecsv export <cube file> <text file> [--header] [--field-names]\n"
        "       cubecsv import <text file> --design <template cube file> <cube file> [--no-header]\n"
        "Lines of ';'-separated fields. With a header (export --header, import by default) the first\n"
        "line names the columns; without one an export writes every engine column, derived dimensions\n"
        "included, while import --no-header expects the template's base fields only: base dimensions,\n"
        "then base facts, in the template's order. See docs/formats/cube-text.md.\n");
    return 2;
}

TQuorvelCube* load(vcl::TComponent* owner, const std::string& path, TQuorvelMicroCube*& container) {
    container = LoadToolCube(owner, path);
    return container->ensure_cube();
}

// A slice without dimensions cannot be active: the import leaves it (and
// its views) alone.
bool can_activate(TNodeComponent* node) {
    auto* slice = dynamic_cast<TQuorvelSlice*>(node);
    return !slice || slice->Dims()->Count() > 0;
}

std::vector<TQuorvelSlice*> slices_to_keep(TQuorvelCube* cube) {
    std::vector<TQuorvelSlice*> slices = CubeSlices(cube);
    std::erase_if(slices, [](TQuorvelSlice* slice) { return !can_activate(slice); });
    return slices;
}

// Gives the slices and views the active state the template file recorded;
// the import closed them with the cube, and re-applying the filters
// activated every slice.
void restore_active_states(TQuorvelMicroCube* container, TNodeComponent* node) {
    for (TNodeComponent* child : std::vector<TNodeComponent*>(node->get_children())) {
        if (!can_activate(child)) continue;
        const bool active = container->WasNodeActive(child);
        if (auto* slice = dynamic_cast<TQuorvelSlice*>(child))
            slice->set_active(active);
        else if (auto* view = dynamic_cast<TQuorvelView*>(child))
            view->set_active(active);
        if (active) restore_active_states(container, child);
    }
}

// An output that is one of the inputs is refused before anything is read
// or written.
void refuse_overwriting(const std::vector<TRunInput>& inputs, const char* what, const std::string& path) {
    const std::string message = OverwrittenInputMessage(inputs, what, path);
    if (!message.empty()) throw std::runtime_error(message);
}

int run(const std::vector<std::string>& args) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    TQuorvelMicroCube* container = nullptr;
    if (args[0] == "export") {
        std::vector<std::string> paths;
        unsigned flags = 0;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--header")
                flags |= 1;
            else if (args[i] == "--field-names")
                flags |= 0x10000;
            else if (args[i].rfind("--", 0) == 0)
                return usage();
            else
                paths.push_back(args[i]);
        }
        if (paths.size() != 2 || flags == 0x10000) return usage();
        refuse_overwriting({{"cube file", paths[0]}}, "text file", paths[1]);
        TQuorvelCube* cube = load(owner.get(), paths[0], container);
        if (!cube->get_active()) cube->set_active(true);
        cube->ExportData(paths[1], flags);
        std::fprintf(StatusStream(paths[1]), "%s: %d records written to %s\n", paths[0].c_str(),
                     int(cube->get_datapoint_count()), paths[1].c_str());
        return 0;
    }
    if (args[0] == "import") {
        std::vector<std::string> paths;
        std::string design;
        unsigned mode = 1;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--design" && i + 1 < args.size())
                design = args[++i];
            else if (args[i] == "--no-header")
                mode = 0;
            else if (args[i].rfind("--", 0) == 0)
                return usage();
            else
                paths.push_back(args[i]);
        }
        if (paths.size() != 2 || design.empty()) return usage();
        refuse_overwriting({{"text file", paths[0]}, {"template cube file", design}}, "cube file", paths[1]);
        TQuorvelCube* cube = load(owner.get(), design, container);
        // The slices' filters and single values, recorded by value before
        // the import replaces the records and re-applied after it, as the
        // batch program carries a template's into the cubes it generates.
        if (!cube->get_active()) cube->set_active(true);
        const std::vector<TQuorvelSlice*> slices = slices_to_keep(cube);
        TSliceValues filtered_out, single_values;
        SaveFilteredOutValues(cube, slices, filtered_out);
        SaveSingleValues(slices, single_values);
        ResetSliceFilters(slices);
        cube->ImportData(paths[0], mode);
        ResetSliceFilters(slices);
        RestoreFilteredOutValues(cube, slices, filtered_out);
        RestoreSingleValues(slices, single_values);
        restore_active_states(container, cube);
        cube->SaveCube(paths[1]);
        std::fprintf(StatusStream(paths[1]), "%s: %d records saved to %s\n", paths[0].c_str(),
                     int(cube->get_datapoint_count()), paths[1].c_str());
        return 0;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv) {
    vcl::HoldClosedStandardDescriptors();
    if (argc < 2) return usage();
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (vcl::Exception& e) {
        std::fprintf(stderr, "cubecsv: %s: %s\n", e.ClassName().c_str(), e.Message().c_str());
    } catch (std::exception& e) {
        std::fprintf(stderr, "cubecsv: %s\n", e.what());
    }
    return 1;
}
