// The cube's delimited text import over arbitrary bytes, with or without a
// header line (odd first byte: header), the rest of the input being the
// file. As cubecsv does, the cube comes from a template cube file (saved
// once: a text, a timestamp and a derived year dimension, a summed and a
// counting fact), loaded anew for every input. Whatever imports is exported
// with its header; that file must import again into a freshly loaded
// template and export to the same text, since every value converts whole
// and is written so that it reads back.
#include "fuzz/fuzz_target.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "components/cube/quorvel_cube.h"
#include "components/storage/micro_cube.h"

namespace {

using namespace Quorvelcube;
using namespace Quorvelenums;
using Quorvelutils::TQuorvelMicroCube;

// A folder of the process's own for the files, made once and removed at exit.
const std::string& folder() {
    static const struct Folder {
        std::string path;
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "text_import_XXXXXX").string();
            if (!mkdtemp(pattern.data())) std::abort();
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } made;
    return made.path;
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The template cube file, written once.
const std::string& template_file() {
    static const std::string path = [] {
        const std::string cube_path = folder() + "/template.cube", rows = folder() + "/template.csv";
        vcl::TOwned<TQuorvelCube> cube(vcl::Create<TQuorvelCube>(nullptr));
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Day", oft_DateTime);
        cube->Dims()->Add("YEAR_Day", oft_Smallint, mt_y_split, "Day");
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->BaseFacts()->Add("Rows", dsa_COUNT);
        std::ofstream(rows, std::ios::binary) << "Region;Day;Amount;Rows\nNorth;2004-01-05;1;1\n";
        cube->ImportData(rows, 1);
        vcl::TOwned<TQuorvelMicroCube>(vcl::Create<TQuorvelMicroCube>(nullptr, cube.get()))
            ->SaveCube(cube_path);
        return cube_path;
    }();
    return path;
}

TQuorvelCube* load_template(vcl::TComponent* owner) {
    auto* container = vcl::Create<TQuorvelMicroCube>(owner);
    container->LoadCube(template_file());
    return container->ensure_cube();
}

} // namespace

TESSAFORM_FUZZ_TARGET(text_import) {
    if (size == 0) return 0;
    const std::string input = folder() + "/input.csv", first = folder() + "/first.csv",
                      second = folder() + "/second.csv";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data) + 1, std::streamsize(size - 1));
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    TQuorvelCube* cube = load_template(owner.get());
    try {
        cube->ImportData(input, (data[0] & 1) ? 1 : 0);
    } catch (const vcl::Exception&) {
        return 0;
    }
    cube->ExportData(first, 1);
    TQuorvelCube* copy = load_template(owner.get());
    copy->ImportData(first, 1);
    copy->ExportData(second, 1);
    if (read(second) != read(first)) std::abort();
    return 0;
}
