// Values of a SQLite database read through the SQLite back end as a run reads
// them: a query of the program's own dataset, each field's value taken with
// the conversions that fill a cube (the field's native value, its text, its
// number, its date and time, and their engine ticks). Each line of the input
// is a value; the rows, two read-ahead batches of them (the second read on
// the statement's own thread), take the lines in turn as texts and as blobs,
// with NULLs among them, in columns of every declared type (numbers, dates,
// times, time stamps, booleans, texts of a fixed size, long texts and bytes).
//
// Database contents are outside input: no text may read beyond its end, a
// value that is not null has its field's full native size, a value that its
// field cannot hold or that does not convert raises the field's or the
// engine's error, a date read from a text of the form y-m-d or m/d/y lies
// within a day of that date (an offset moves it; nothing more may), or,
// when that date does not exist, is null, and no date lies outside the
// years 1 to 9999.
#include "fuzz/fuzz_target.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "components/cube/quorvel_datatypes.h"
#include "platform/data/ado.h"
#include "platform/data/fields.h"
#include "platform/sysutils/datetime.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// The rows: a batch of 512 and part of another.
constexpr int kRows = 600;

bool exists(int64_t y, int64_t m, int64_t d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    return d <= days[m - 1] + (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
}

// The date a text starts with as y-m-d, y/m/d or m/d/y (three runs of at
// most nine digits, then the end, a blank or 'T'; with '/' y/m/d when the
// first has four digits at least, else m/d/y of a year of four digits at
// least): true with `exists` false when there is no such date, with `day`
// its days since 1899-12-30 when there is; false for other texts.
bool leading_date(const std::string& text, double& day, bool& exists_) {
    int64_t f[3] = {0, 0, 0};
    size_t digits[3] = {0, 0, 0};
    size_t at = 0;
    char separator = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t start = at;
        while (at < text.size() && at - start < 10 && text[at] >= '0' && text[at] <= '9')
            f[i] = f[i] * 10 + (text[at++] - '0');
        if (at == start || at - start > 9) return false;
        digits[i] = at - start;
        if (i == 2) break;
        if (at >= text.size() || (text[at] != '-' && text[at] != '/')) return false;
        if (separator && text[at] != separator) return false;
        separator = text[at++];
    }
    if (at < text.size() && text[at] != ' ' && text[at] != 'T') return false;
    int64_t y = f[0], mo = f[1], d = f[2];
    if (separator == '/' && digits[0] < 4) {
        if (digits[2] < 4) return false;
        y = f[2];
        mo = f[0];
        d = f[1];
    }
    exists_ = exists(y, mo, d);
    if (!exists_) return true;
    // Proleptic Gregorian days, months of 30.6 days counted from March.
    const int64_t yy = y - (mo <= 2), m = mo <= 2 ? mo + 9 : mo - 3;
    const int64_t days = 365 * yy + yy / 4 - yy / 100 + yy / 400 + (153 * m + 2) / 5 + d - 1;
    day = static_cast<double>(days - 693899);
    return true;
}

} // namespace

TESSAFORM_FUZZ_TARGET(sqlite_values) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
        const size_t end = input.find('\n', at);
        lines.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (lines.size() > 64) lines.resize(64);

    static vcl::TADOConnection* connection = [] {
        auto* c = vcl::Create<vcl::TADOConnection>(nullptr);
        c->SetConnectionString("Driver=SQLite3;Database=:memory:");
        c->SetLoginPrompt(false);
        c->Execute("CREATE TABLE T (K integer, I integer, SI smallint, BI bigint, IU int unsigned, R double, "
                   "N numeric(10,2), V varchar(8), TX text, DT date, TM time, TS timestamp, DTT datetime, "
                   "B boolean, BL blob, X)");
        c->Execute("CREATE TABLE L (K integer, V)");
        return c;
    }();
    vcl::TSqlConnection* db = connection->SqlConnection();
    db->ExecuteDirect("DELETE FROM T; DELETE FROM L");
    auto insert = db->CreateStatement();
    for (size_t k = 0; k < lines.size(); ++k)
        insert->Execute("INSERT INTO L VALUES (?, ?)", {vcl::TSqlParam::FromInteger(static_cast<int64_t>(k)),
                                                        vcl::TSqlParam::FromText(lines[k])});
    // Row r takes line r % lines; column c of it is NULL every seventh row
    // (shifted by c) and a blob every fifth.
    std::string values;
    for (int c = 1; c <= 15; ++c) {
        const std::string n = std::to_string(c);
        values += ", CASE WHEN (R + " + n + ") % 7 = 0 THEN NULL WHEN (R + " + n +
                  ") % 5 = 0 THEN CAST(V AS BLOB) ELSE V END";
    }
    db->ExecuteDirect("WITH RECURSIVE N(R) AS (SELECT 0 UNION ALL SELECT R + 1 FROM N WHERE R < " +
                      std::to_string(kRows - 1) + ") INSERT INTO T SELECT R" + values +
                      " FROM N JOIN L ON L.K = R % (SELECT COUNT(*) FROM L)");

    vcl::TOwned<vcl::TADOQuery> query(vcl::Create<vcl::TADOQuery>(nullptr));
    query->SetConnection(connection);
    query->SQL()->SetText("SELECT * FROM T ORDER BY K");
    query->Open();
    int rows = 0;
    for (; !query->Eof(); query->Next(), ++rows) {
        const std::string& line = lines[static_cast<size_t>(rows) % lines.size()];
        for (int i = 1; i < query->FieldCount(); ++i) {
            vcl::TField* field = query->Fields()->Fields(i);
            bool null;
            try {
                null = field->IsNull();
            } catch (const vcl::EDatabaseError&) {
                // A value its field cannot hold: refused by every read.
                check((rows + i) % 7 != 0);
                std::vector<unsigned char> native(static_cast<size_t>(field->DataSize()) + 16);
                bool refused = false;
                try {
                    field->GetData(native.data());
                } catch (const vcl::EDatabaseError&) {
                    refused = true;
                }
                check(refused);
                continue;
            }
            if ((rows + i) % 7 == 0) check(null);
            if (!field->IsBlob()) {
                std::vector<unsigned char> native(static_cast<size_t>(field->DataSize()) + 16, 0xA5);
                check(field->GetData(native.data()) == !null);
                for (size_t b = static_cast<size_t>(field->DataSize()); b < native.size(); ++b)
                    check(native[b] == 0xA5);
            }
            auto convert = [](auto&& read) {
                try {
                    read();
                } catch (const vcl::Exception&) {
                }
            };
            convert([&] { field->AsString(); });
            switch (field->DataType()) {
            case vcl::ftSmallint:
            case vcl::ftWord:
            case vcl::ftInteger:
            case vcl::ftLargeint:
                convert([&] { field->AsInteger(); });
                convert([&] { field->AsFloat(); });
                break;
            case vcl::ftFloat:
            case vcl::ftBCD:
                convert([&] { field->AsFloat(); });
                break;
            case vcl::ftBoolean:
                convert([&] { field->AsBoolean(); });
                break;
            case vcl::ftDate:
            case vcl::ftTime:
            case vcl::ftDateTime: {
                const vcl::TDateTime value = field->AsDateTime();
                check(std::isfinite(value));
                // The day as the date system splits a value into day and time
                // of day: before 1899-12-30 the time counts forwards from its
                // day's midnight, so that no floor of the value is its day.
                int32_t days = 0;
                if (!null && field->DataType() != vcl::ftTime) {
                    static const int32_t last = vcl::DateTimeToTimeStamp(vcl::EncodeDate(9999, 12, 31)).Date;
                    vcl::TTimeStamp stamp{};
                    try {
                        stamp = vcl::DateTimeToTimeStamp(value);
                    } catch (const vcl::Exception&) {
                        check(false);
                    }
                    check(stamp.Date >= 1 && stamp.Date <= last);
                    days = stamp.Date - vcl::DateDelta;
                }
                convert([&] { Quorvelcube::DateTimeToTicks(value); });
                double day;
                bool date_exists = false;
                if ((rows + i) % 5 != 0 && (rows + i) % 7 != 0 && field->DataType() != vcl::ftTime &&
                    leading_date(line, day, date_exists)) {
                    if (!date_exists)
                        check(null);
                    else if (!null)
                        check(std::fabs(days - day) <= 1);
                }
                break;
            }
            default:
                break;
            }
        }
    }
    check(rows == kRows);
    return 0;
}
