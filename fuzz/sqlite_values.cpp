// Values of a SQLite database read through the SQLite back end: the input,
// stored as a text and as a blob, is read as every field type the declared
// types give (numbers, dates, times, time stamps, booleans, texts of a
// fixed size, long texts and bytes). Database contents are outside input:
// no text may read beyond its end, and a value that is not null has its
// field's full native size.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/data/odbc.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

} // namespace

TESSAFORM_FUZZ_TARGET(sqlite_values) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static vcl::TSqlConnection* db = [] {
        auto* c = new vcl::TSqlConnection;
        c->Connect("Driver=SQLite3;Database=:memory:");
        c->ExecuteDirect("CREATE TABLE T (I integer, SI smallint, BI bigint, IU int unsigned, R double, "
                         "N numeric(10,2), V varchar(8), TX text, DT date, TM time, TS timestamp, B boolean, "
                         "BL blob, X)");
        return c;
    }();
    db->ExecuteDirect("DELETE FROM T");
    auto insert = db->CreateStatement();
    std::vector<vcl::TSqlParam> params(14, vcl::TSqlParam::FromText(text));
    insert->Execute("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", params);
    insert->Execute("INSERT INTO T VALUES (CAST(?1 AS BLOB), CAST(?1 AS BLOB), CAST(?1 AS BLOB), "
                    "CAST(?1 AS BLOB), CAST(?1 AS BLOB), CAST(?1 AS BLOB), CAST(?1 AS BLOB), CAST(?1 AS BLOB), "
                    "CAST(?1 AS BLOB), CAST(?1 AS BLOB), CAST(?1 AS BLOB), CAST(?1 AS BLOB), CAST(?1 AS BLOB), "
                    "CAST(?1 AS BLOB))",
                    {vcl::TSqlParam::FromText(text)});
    auto read = db->CreateStatement(true);
    read->Execute("SELECT * FROM T");
    while (read->Fetch()) {
        for (int c = 0; c < static_cast<int>(read->Columns().size()); ++c) {
            std::vector<unsigned char> buffer(64, 0xA5);
            const bool present = read->GetNative(c, nullptr, 0);
            check(read->GetNative(c, buffer.data(), static_cast<int>(buffer.size())) ==
                  (present && read->Columns()[static_cast<size_t>(c)].FieldType != vcl::ftBlob));
            std::string bytes;
            read->GetText(c, bytes);
        }
    }
    return 0;
}
