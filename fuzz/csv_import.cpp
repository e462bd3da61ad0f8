// CSV import over arbitrary bytes into an engine dataset of a text, a double,
// a date and a timestamp dimension and an integer fact. Whatever imports is
// built into a cube and exported; that text must import again and export to
// the same text, since the export writes every value so that it reads back.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include "engine/core/cube_csv.h"
#include "engine/core/data_cube.h"
#include "engine/core/dataset.h"
#include "engine/core/olap_error.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/type.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace PXOLAP;

// Exported lines put the dimensions first and the facts last: with the fact
// last in the layout, an export reads back into the same type.
osk::SType csv_type() {
    using Item = osk::SLayout::Item;
    osk::require_type_engine();
    const osk::SLayout layout({Item(osk::st_char, 16, 0, "Text"), Item(osk::st_double, 0, 0, "Ratio"),
                               Item(osk::st_date, 0, 0, "Day"), Item(osk::st_timestamp, 0, 0, "Stamp"),
                               Item(osk::st_int32, 0, 0, "Count")});
    return osk::SType(nullptr, layout);
}

// Imports text and returns the export of the cube over what it read (empty
// when nothing was read). Throws what the import throws.
std::string import_and_export(const std::string& text) {
    const DatasetP dataset(new Dataset(csv_type()));
    std::istringstream in(text);
    import_dataset_csv(*dataset, in, ';');
    if (dataset->record_count() == 0) return std::string();
    const std::string facts[] = {"Count", ""};
    const HyperCubeP cube(new DataCube(*dataset, facts, nullptr, true));
    std::ostringstream out;
    export_cube_csv(*cube, out, ';');
    return out.str();
}

} // namespace

TESSAFORM_FUZZ_TARGET(csv_import) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string exported;
    try {
        exported = import_and_export(bytes);
    } catch (const olap_exception&) {
        return 0;
    } catch (const osk::osk_error&) {
        return 0;
    }
    if (import_and_export(exported) != exported) std::abort();
    return 0;
}
