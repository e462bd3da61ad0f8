// The local-table CSV reader over arbitrary bytes. Whatever reads is written
// back with every field quoted, and that text must read to the same table.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>

#include "builder/app/local_tables.h"
#include "platform/core/exceptions.h"

namespace {

std::string quoted_line(const std::vector<std::string>& fields) {
    std::string out;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += '"';
        for (char c : fields[i]) {
            out += c;
            if (c == '"') out += '"';
        }
        out += '"';
    }
    return out + "\r\n";
}

} // namespace

TESSAFORM_FUZZ_TARGET(local_table_csv) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    TCsvTable table;
    try {
        table = ParseCsv(text, "fuzz.csv");
    } catch (const vcl::EDatabaseError&) {
        return 0;
    }
    std::string again = quoted_line(table.Columns);
    for (const auto& row : table.Rows) again += quoted_line(row);
    const TCsvTable back = ParseCsv(again, "again.csv");
    if (back.Columns != table.Columns || back.Rows != table.Rows) std::abort();
    return 0;
}
