// The cube's delimited text import over arbitrary bytes, with or without a
// header line (odd first byte: header): a cube of a text, a timestamp and
// a derived year dimension and two facts reads the rest of the input as a
// file. Whatever imports is exported with its header; that file must import
// again into the same design and give the same number of records.
#include "fuzz/fuzz_target.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "components/cube/quorvel_cube.h"

namespace {

using namespace Quorvelcube;
using namespace Quorvelenums;

vcl::TOwned<TQuorvelCube> design() {
    vcl::TOwned<TQuorvelCube> cube(vcl::Create<TQuorvelCube>(nullptr));
    cube->Dims()->Add("Region", oft_String);
    cube->Dims()->Add("Day", oft_DateTime);
    cube->Dims()->Add("YEAR_Day", oft_Smallint, mt_y_split, "Day");
    cube->BaseFacts()->Add("Amount", dsa_SUM);
    cube->BaseFacts()->Add("Rows", dsa_COUNT);
    return cube;
}

// A folder of the process's own for the files, made once.
const std::string& folder() {
    static const std::string path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "text_import_XXXXXX").string();
        return std::string(mkdtemp(pattern.data()));
    }();
    return path;
}

} // namespace

TESSAFORM_FUZZ_TARGET(text_import) {
    if (size == 0) return 0;
    const std::string input = folder() + "/input.csv", again = folder() + "/again.csv";
    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data) + 1, std::streamsize(size - 1));
    vcl::TOwned<TQuorvelCube> cube = design();
    try {
        cube->ImportData(input, (data[0] & 1) ? 1 : 0);
    } catch (const vcl::Exception&) {
        return 0;
    }
    cube->ExportData(again, 1);
    vcl::TOwned<TQuorvelCube> copy = design();
    copy->ImportData(again, 1);
    if (copy->get_datapoint_count() != cube->get_datapoint_count()) std::abort();
    return 0;
}
