// The SQLite back end against the SQLite3 ODBC driver: the same file read
// both ways must give the same fields (names, types, sizes) and, row by
// row, the same nulls and the same native bytes in every field. The driver
// route reads the driver's texts of the values by the back end's rules, so
// what the driver's own conversions would read otherwise (numbers cut to 32
// or 16 bits, a day beyond its month such as 02/30/2024 run on into the
// next month, a fraction of more than nine digits taken as nanoseconds;
// sqlite.h) are known differences of the driver that neither route copies.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/data/ado.h"
#include "platform/data/connstring.h"
#include "platform/data/sql_test_support.h"
#include "platform/data/sqlite.h"
#include "platform/os/safe_file.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"

using namespace vcl;
using namespace vcl_test;

namespace {

// Every declared type of the driver's table of type names, and columns
// without one.
const char* const kColumns[] = {
    "I integer",         "SI smallint",     "TI tinyint",
    "BI bigint",         "IU int unsigned", "SU smallint unsigned",
    "MI mediumint",      "R real",          "D double",
    "F float(10)",       "N numeric(10,2)", "DE decimal(10,2)",
    "V varchar(8)",      "V0 varchar",      "C char(5)",
    "VL varchar(300)",   "TX text",         "DT date",
    "TM time",           "TS timestamp",    "DTT datetime",
    "B boolean",         "BL blob",         "VB varbinary(4)",
    "LVB longvarbinary", "IV interval",     "X",
    "FOO foo",           "T6 timestamp(6)", "NEG varchar(-3)",
};

// Values that every column gets, as SQL literals: each kind of storage, and
// texts in the forms that numbers, dates, times and booleans are read from.
const char* const kValues[] = {
    "NULL",
    "0",
    "1",
    "-1",
    "12",
    "3000000000",
    "9223372036854775807",
    "1.5",
    "-0.5",
    "0.1",
    "1e20",
    "2460000.5",
    "''",
    "'abc'",
    "' 12'",
    "'12abc'",
    "'0x10'",
    "'010'",
    "'1,5'",
    "'inf'",
    "'true'",
    "'false'",
    "'yes'",
    "'Y'",
    "'T'",
    "'on'",
    "'2024-02-29'",
    "'2024-2-3'",
    "'12/31/1999'",
    "'1999/12/31'",
    "'31.12.1999'",
    "'20240229'",
    "'2024-13-45'",
    "' 2024-01-01'",
    "'2024-01-01 '",
    "'-2024-01-01'",
    "'0000-00-00'",
    "'1999-12-31 23:59:59.123'",
    "'1999-12-31 23:59:59.9999'",
    "'1999-12-31 23:59:58.5'",
    "'1999-12-31T23:59:58Z'",
    "'1999-12-31 23:59:58+02:00'",
    "'1999-12-31 23:59:58.5+02:00'",
    "'2024-03-01T01:00:00.25-01:30'",
    "'1999-12-31 23'",
    "'19991231235958'",
    "'9223372036854775807123'",
    "'1999-12-31 10:00:00 pm'",
    "'1999-12-31 12:00:00 AM'",
    "'1999-12-31 10:00:00PM'",
    "'2024-11-31 10:00:00 PM'",
    "'12/31/1999 10:11:12'",
    "'23:59:58'",
    "'1:2:3'",
    "'10:00:00 PM'",
    "'14:11 AM'",
    "'25:61:61'",
    "'23:59:59.5'",
    "'12:00:00 '",
    "'  23:59:58'",
    "'1999-12-31 23:59:59.999999999'",
    "'garbage'",
    "'\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa4\xc3\xb6'",
    "'  a  '",
    "'abcdefghijklmnop'",
};

// A time without seconds: the driver reads the seconds of a time stamp from
// beyond the end of such a text, so they go where no time stamp is read.
const char* const kShortTimes[] = {"'2024-02-29 10:00'", "'01:02'", "'2024-01-0123:00:00'", "'06:27 '"};
const char* const kShortTimeColumns[] = {"DT", "TM", "V", "X", "I", "B"};

// Blobs, for the columns read as texts or bytes: the driver reads past the
// end of a blob that it converts to a number, a date or a boolean.
const char* const kBlobs[] = {"x'00414200'", "x''", "x'ab'", "x'3132'"};
const char* const kBlobColumns[] = {"V", "V0", "C", "VL", "TX", "BL", "VB", "LVB", "IV", "NEG"};

struct Read {
    std::vector<std::string> names;
    std::vector<TFieldType> types;
    std::vector<int> sizes;
    // Per field: whether it holds NULL in every row and has no type of its own.
    std::vector<bool> null_only;
    // Per row and field: "null", the native bytes (blobs and memos: the
    // text), or "refused: " and the message of a value that its field
    // cannot hold.
    std::vector<std::vector<std::string>> rows;
};

std::string native_bytes(TField* f) {
    try {
        if (f->IsNull()) return "null";
        if (f->IsBlob()) return "text:" + f->AsString();
        std::string bytes(static_cast<size_t>(f->DataSize()), '\0');
        f->GetData(bytes.data());
        return bytes;
    } catch (const EDatabaseError& e) {
        return "refused: " + e.Message();
    }
}

class SqliteBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = dir_.path() + "/both.db";
        exec("CREATE TABLE T (K integer, " + [] {
            std::string cols;
            for (const char* c : kColumns) cols += std::string(cols.empty() ? "" : ", ") + c;
            return cols;
        }() + ")");
    }

    // The native back end, or the ODBC driver in its default mode (an option
    // in the string sends it there).
    std::string connection(bool native) const {
        return "Driver=SQLite3;Database=" + db_ + (native ? "" : ";StepAPI=0");
    }

    void exec(const std::string& sql) {
        if (!writer_.Connected()) writer_.Connect(connection(true));
        writer_.ExecuteDirect(sql);
    }

    void insert_everywhere(int key, const std::string& literal) {
        std::string sql = "INSERT INTO T VALUES (" + std::to_string(key);
        for (size_t i = 0; i < std::size(kColumns); ++i) sql += ", " + literal;
        exec(sql + ")");
    }

    // The query open by one route, owned by `owner`.
    TADOQuery* open(TComponent* owner, bool native, const std::string& sql, bool enableBCD = true) {
        TADOConnection* conn = Create<TADOConnection>(owner);
        conn->SetConnectionString(connection(native));
        conn->SetLoginPrompt(false);
        TADOQuery* q = Create<TADOQuery>(owner);
        q->SetConnection(conn);
        q->SetEnableBCD(enableBCD);
        q->SQL()->SetText(sql);
        q->Open();
        EXPECT_EQ(conn->SqlConnection()->Backend(), native ? TSqlBackend::SQLite : TSqlBackend::Odbc);
        return q;
    }

    Read read(bool native, const std::string& sql, bool enableBCD = true) {
        TOwned<TComponent> owner(Create<TComponent>());
        TADOQuery* q = open(owner.get(), native, sql, enableBCD);
        Read r;
        for (int i = 0; i < q->FieldCount(); ++i) {
            TField* f = q->Fields()->Fields(i);
            r.names.push_back(f->FieldName());
            r.types.push_back(f->DataType());
            r.sizes.push_back(f->Size());
            r.null_only.push_back(f->NullOnly());
        }
        for (; !q->Eof(); q->Next()) {
            r.rows.emplace_back();
            for (int i = 0; i < q->FieldCount(); ++i)
                r.rows.back().push_back(native_bytes(q->Fields()->Fields(i)));
        }
        return r;
    }

    // Reads `sql` both ways and compares every field of every row; returns
    // the native read.
    Read compare(const std::string& sql, bool enableBCD = true) {
        SCOPED_TRACE(sql);
        const Read odbc = read(false, sql, enableBCD);
        const Read native = read(true, sql, enableBCD);
        EXPECT_EQ(native.names, odbc.names);
        EXPECT_EQ(native.types, odbc.types);
        EXPECT_EQ(native.sizes, odbc.sizes);
        EXPECT_EQ(native.null_only, odbc.null_only);
        EXPECT_EQ(native.rows.size(), odbc.rows.size());
        int shown = 0;
        for (size_t r = 0; r < std::min(native.rows.size(), odbc.rows.size()); ++r) {
            for (size_t f = 0; f < native.names.size() && f < odbc.names.size(); ++f) {
                const std::string& a = native.rows[r][f];
                const std::string& b = odbc.rows[r][f];
                if (a == b || same_real(native.types[f], a, b) || same_refusal(a, b)) continue;
                if (shown++ < 40)
                    ADD_FAILURE() << "row " << r << " (" << show(native.rows[r][0]) << ") field "
                                  << native.names[f] << ": native " << show(a) << ", ODBC " << show(b);
            }
        }
        return native;
    }

    // Refused alike, the real that the driver's text gives aside.
    static bool same_refusal(const std::string& a, const std::string& b) {
        const std::string refused = "refused: ", which = ", which ";
        if (a.rfind(refused, 0) != 0 || b.rfind(refused, 0) != 0) return false;
        const auto holds = [](const std::string& m) { return m.substr(0, m.find(" holds ")); };
        const auto reason = [&](const std::string& m) { return m.substr(m.rfind(which)); };
        return holds(a) == holds(b) && reason(a) == reason(b);
    }

    // The driver reads reals through a text of 15 significant digits.
    static bool same_real(TFieldType type, const std::string& a, const std::string& b) {
        if (type != ftFloat || a.size() != sizeof(double) || b.size() != sizeof(double)) return false;
        double x, y;
        std::memcpy(&x, a.data(), sizeof x);
        std::memcpy(&y, b.data(), sizeof y);
        char tx[64], ty[64];
        std::snprintf(tx, sizeof tx, "%.15g", x);
        std::snprintf(ty, sizeof ty, "%.15g", y);
        return std::strcmp(tx, ty) == 0 && std::strtod(tx, nullptr) == y;
    }

    static std::string show(const std::string& bytes) {
        std::string out;
        char hex[4];
        for (unsigned char c : bytes) {
            std::snprintf(hex, sizeof hex, "%02x", c);
            out += hex;
        }
        std::string printable;
        for (unsigned char c : bytes) printable += c >= 32 && c < 127 ? char(c) : '.';
        return out + " \"" + printable + "\"";
    }

    TempDir dir_;
    std::string db_;
    TSqlConnection writer_;
};

} // namespace

TEST_F(SqliteBackendTest, ReadsEveryDeclaredTypeAndValueAsTheDriverDoes) {
    int key = 0;
    for (const char* v : kValues) insert_everywhere(key++, v);
    auto insert_into = [&](const auto& columns, const char* value) {
        std::string sql = "INSERT INTO T (K";
        for (const char* c : columns) sql += std::string(", ") + c;
        sql += ") VALUES (" + std::to_string(key++);
        for (size_t i = 0; i < std::size(columns); ++i) sql += std::string(", ") + value;
        exec(sql + ")");
    };
    for (const char* v : kShortTimes) insert_into(kShortTimeColumns, v);
    for (const char* blob : kBlobs) insert_into(kBlobColumns, blob);
    const Read native = compare("SELECT * FROM T ORDER BY K");
    ASSERT_EQ(native.rows.size(), std::size(kValues) + std::size(kShortTimes) + std::size(kBlobs));
    compare("SELECT * FROM T ORDER BY K", false);
    // Expressions take the type of their first value that is not NULL.
    compare("SELECT COUNT(*), SUM(I), TOTAL(I), MAX(DT), 1.5, 'a.b', I AS \"x.y\", upper(V) AS U, X, I + 1, "
            "R * 2, x'41' AS B, NULL AS Z FROM T GROUP BY K % 3 ORDER BY K % 3");
    compare("SELECT X, K FROM T WHERE K > 0 ORDER BY K DESC");
    compare("SELECT X, COUNT(*) FROM T WHERE 0 GROUP BY X");
}

TEST_F(SqliteBackendTest, TypesAColumnWithoutADeclaredTypeByItsFirstValueThatIsNotNull) {
    // NULL in the first 1000 rows, beyond the first batch read ahead, and in
    // every row of Z; nothing of the rows before a value may be lost.
    exec("BEGIN");
    for (int key = 0; key < 1200; ++key) {
        const bool late = key >= 1000;
        exec("INSERT INTO T (K, R, V, BL) VALUES (" + std::to_string(key) + ", " +
             (late ? std::to_string(key) + ".5, 'v', x'41'" : std::string("NULL, NULL, NULL")) + ")");
    }
    exec("COMMIT");
    const std::string sql = "SELECT K, R + 0 AS A, V || '' AS B, BL AS C, NULL AS Z FROM T ORDER BY K";
    const std::vector<std::string> types = {FieldTypeName(ftLargeint), FieldTypeName(ftFloat),
                                            FieldTypeName(ftMemo), FieldTypeName(ftBlob),
                                            FieldTypeName(ftMemo)};
    for (const char* order : {"", " DESC"}) {
        const Read native = compare(sql + order);
        std::vector<std::string> names;
        for (TFieldType t : native.types) names.push_back(FieldTypeName(t));
        EXPECT_EQ(names, types) << order;
        // NULL in every row: no evidence of a type.
        EXPECT_EQ(native.null_only, (std::vector<bool>{false, false, false, false, true})) << order;
        ASSERT_EQ(native.rows.size(), 1200u) << order;
        for (size_t r = 0; r < native.rows.size(); ++r) {
            const double key = *order ? 1199.0 - static_cast<double>(r) : static_cast<double>(r);
            int64_t k;
            std::memcpy(&k, native.rows[r][0].data(), sizeof k);
            ASSERT_EQ(static_cast<double>(k), key);
            if (key < 1000) {
                ASSERT_EQ(native.rows[r][1], "null");
                continue;
            }
            double a;
            std::memcpy(&a, native.rows[r][1].data(), sizeof a);
            ASSERT_EQ(a, key + 0.5);
        }
    }
    // The statement run again to find a first value binds its parameters
    // too: without them A would be NULL in every row.
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "ODBC");
        TSqlConnection c;
        c.Connect(connection(native));
        auto st = c.CreateStatement();
        st->Execute("SELECT CASE WHEN K >= ? THEN K * 0.5 END AS A FROM T ORDER BY K",
                    {TSqlParam::FromInteger(1000)});
        ASSERT_EQ(st->Columns().size(), 1u);
        EXPECT_EQ(FieldTypeName(st->Columns()[0].FieldType), FieldTypeName(ftFloat));
    }
    // In another mode the driver names every such column a text, whatever
    // its first row holds.
    TSqlConnection step;
    step.Connect("Driver=SQLite3;Database=" + db_ + ";StepAPI=1");
    auto st = step.CreateStatement();
    st->Execute("SELECT K + 1 AS N, V || '' AS W, NULL AS Z FROM T ORDER BY K DESC");
    ASSERT_EQ(st->Columns().size(), 3u);
    EXPECT_EQ(FieldTypeName(st->Columns()[0].FieldType), FieldTypeName(ftFloat));
    EXPECT_EQ(FieldTypeName(st->Columns()[1].FieldType), FieldTypeName(ftMemo));
    EXPECT_TRUE(st->Columns()[2].NullOnly);
    EXPECT_FALSE(st->Columns()[1].NullOnly);
}

// SQLite declares a compound SELECT's column of its first arm's type; the
// column takes a type that holds the values of every arm instead, whichever
// comes first, of the compound's own arms and of those of a view it reads:
// integers and fractions make numbers that hold both, integers alone stay
// integers, texts and numbers a text, an arm without a declared type leaves
// the column to its first value. By both routes, in both orders.
TEST_F(SqliteBackendTest, TypesACompoundsColumnByAllItsArms) {
    exec("INSERT INTO T (K, I, R, V, TX, DT, TS, X) VALUES (1, 2, 2.5, 'v', 't', '2024-01-05', "
         "'2024-01-05 10:00:00', 4), (2, 3, 3.5, 'w', 'u', '2024-01-06', '2024-01-06 11:00:00', 5)");
    exec("CREATE VIEW FRACTIONS AS SELECT R AS N FROM T UNION ALL SELECT I FROM T");
    exec("CREATE VIEW WHOLE AS SELECT I AS N FROM T UNION ALL SELECT BI FROM T");
    exec("CREATE VIEW OF_VIEWS AS SELECT N FROM FRACTIONS");
    const struct {
        const char *first, *second;
        TFieldType type;
    } arms[] = {
        {"I", "R", ftFloat},      {"I", "BI", ftLargeint}, {"I", "V", ftMemo},      {"TX", "V", ftMemo},
        {"DT", "TS", ftDateTime}, {"X", "I", ftFloat},     {"I + 0", "R", ftFloat}, {"DE", "SI", ftFloat},
    };
    for (const auto& a : arms) {
        for (const bool swapped : {false, true}) {
            const std::string one = swapped ? a.second : a.first, two = swapped ? a.first : a.second;
            for (const std::string& sql :
                 {"SELECT " + one + " AS N FROM T UNION ALL SELECT " + two + " FROM T ORDER BY 1",
                  "SELECT * FROM (SELECT K, " + one + " AS N FROM T WHERE K = 1 UNION SELECT K, " + two +
                      " FROM T WHERE K = 2) ORDER BY K"}) {
                const Read native = compare(sql);
                EXPECT_EQ(FieldTypeName(native.types.back()), FieldTypeName(a.type)) << sql;
            }
        }
    }
    // A view's arms; a name of the first arm read outside its compound, where
    // an integer column holds fractions too; a recursive arm starts from the
    // first one and types nothing else.
    const std::pair<std::string, TFieldType> others[] = {
        {"SELECT N FROM FRACTIONS", ftFloat},
        {"SELECT N FROM OF_VIEWS", ftFloat},
        {"SELECT N FROM WHOLE", ftLargeint},
        {"SELECT N FROM (SELECT I AS N FROM T UNION ALL SELECT R AS M FROM T)", ftFloat},
        {"WITH RECURSIVE C(N) AS (SELECT 1 UNION ALL SELECT N + 1 FROM C WHERE N < 3) SELECT I FROM T, C",
         ftLargeint},
    };
    for (const auto& [sql, type] : others) {
        const Read native = compare(sql);
        EXPECT_EQ(FieldTypeName(native.types.back()), FieldTypeName(type)) << sql;
    }
}

TEST_F(SqliteBackendTest, ReadsTextsOfRandomCharactersAsTheDriverDoes) {
    // Dates, times, numbers and booleans are read from texts by scanners;
    // texts made of the characters they look at probe their every branch.
    exec("BEGIN");
    std::mt19937 random(20240229);
    const std::string alphabet = "0123456789000111222--//::..  TZpPmMaAyYx,+e";
    for (int key = 0; key < 400; ++key) {
        std::string text;
        const int length = static_cast<int>(random() % 26);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        insert_everywhere(key, "'" + text + "'");
    }
    exec("COMMIT");
    compare("SELECT K, I, SI, BI, IU, SU, R, D, V, DT, TM, B, X FROM T ORDER BY K");
}

TEST_F(SqliteBackendTest, ReadsTimeStampsInTheirUsualFormsAsTheDriverDoes) {
    // Dates with '-' or '/' in either order, then a time with seconds after
    // a blank or 'T', a fraction of up to nine digits, "am"/"pm", 'Z' or an
    // offset; or a time alone. (The driver's reading of arbitrary text as a
    // time stamp is beyond reproduction: it reads past the end of some. Where
    // it reads another time than the text's, the test after this one shows.)
    exec("BEGIN");
    std::mt19937 random(1999);
    auto number = [&](int lo, int hi, int width) {
        std::string n = std::to_string(lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)));
        if (random() % 10 < 7 && static_cast<int>(n.size()) < width) n.insert(0, width - n.size(), '0');
        return n;
    };
    auto pick = [&](std::initializer_list<const char*> list) {
        return *(list.begin() + random() % list.size());
    };
    for (int key = 0; key < 400; ++key) {
        // An offset moves a day by one at most: before it, a month out of
        // range or a day that it would carry past the next month's first the
        // driver reads as another date.
        const bool offset = random() % 5 == 0;
        std::string date;
        const std::string y = number(0, 2100, 4), m = offset ? number(1, 12, 2) : number(0, 13, 2),
                          d = offset ? number(1, 28, 2) : number(0, 32, 2);
        const char sep = random() % 3 ? '-' : '/';
        date = sep == '/' && random() % 2 ? m + sep + d + sep + y : y + sep + m + sep + d;
        std::string time = number(0, 25, 2) + ":" + number(0, 61, 2) + ":" + number(0, 61, 2);
        if (random() % 3 == 0) {
            time += ".";
            for (int n = static_cast<int>(random() % 10); n > 0; --n) time += char('0' + random() % 10);
        }
        // An offset after an m/d/y date the driver takes off before it
        // puts the date in order, with results beyond reproduction.
        if (offset)
            time += sep == '-' ? pick({" PM", " am", "PM", "Z", "+02:00", "-01:30", " ", " +02:00"})
                               : pick({" PM", " am", "PM", "Z", " "});
        std::string text;
        switch (random() % 4) {
        case 0:
            text = date;
            break;
        case 1:
            text = time;
            break;
        default:
            text = date + pick({" ", "T", "  "}) + time;
            break;
        }
        exec("INSERT INTO T (K, V0, TS, DTT) VALUES (" + std::to_string(key) + ", '" + text + "', '" + text +
             "', '" + text + "')");
    }
    exec("COMMIT");
    compare("SELECT V0, TS, DTT FROM T ORDER BY K");
}

TEST_F(SqliteBackendTest, ReadsDatesAndTimesBeyondTheirFieldsAsNullNeverAsAnotherTime) {
    // Each text in its column, read natively and through the driver, whose
    // texts are read by the same rules. Numbers too large for a field, dates
    // and times that do not exist (in every form: y-m-d, m/d/y, with a time
    // and an offset), and offsets that carry a field further than into its
    // neighbour read as null. (The driver's own conversions read several of
    // them as other dates: numbers cut to 32 or 16 bits, a day beyond its
    // month run on into the next, 02/30/2024 as 1 March, 06/00/2024 as
    // 31 May, a fraction of more than nine digits taken as nanoseconds.)
    // SQLite's date numbers read as its date functions read them; what no
    // field holds is refused.
    struct Case {
        const char* column;
        const char* text;
        const char* reads; // "null", "refused", or the value to the millisecond
    };
    const Case cases[] = {
        // Hours beyond a day.
        {"TS", "2024-01-01 99999999:00:00.5+01:00", "null"},
        {"DTT", "2024-01-01 99999999:00:00", "null"},
        {"TS", "2024-01-01 4294967306:00:00", "null"},
        {"TS", "2024-01-01 99999999999999999999:00:00.5+01:00", "null"},
        {"TS", "2024-01-01 48:00:00.5+00:00", "null"},
        {"TM", "10:4294967296:00", "null"},
        // Offsets of many hours or minutes.
        {"TS", "2024-01-01 10:00:00.5+99999999:00", "null"},
        {"DTT", "2024-01-01 10:00:00.5+00:99999999", "null"},
        {"TS", "2024-01-01 10:00:00.5-99999999:99999999", "null"},
        {"TS", "2024-01-01 10:00:00.5+4294967297:00", "null"},
        {"TS", "2024-01-01 10:00:00.5+00:4294967296", "null"},
        {"TS", "2024-01-01 10:00:00.5+48:00", "null"},
        {"TS", "2024-01-01 10:00:00.5+00:120", "null"},
        // Days and years that the fields cannot hold, or that do not exist.
        {"TS", "2024-01-23936000 10:00:00.5+00:00", "null"},
        {"DTT", "2024-01-65567 10:00:00", "null"},
        {"TS", "2024-01-65567 10:00:00.5+00:00", "null"},
        {"DT", "2024-01-65567", "null"},
        {"TS", "2024-4294967297-01 10:00:00", "null"},
        {"DT", "2024-4294967297-01", "null"},
        {"TS", "4294969320-01-01 10:00:00", "null"},
        {"TS", "32768-01-01 10:00:00", "null"},
        {"DT", "99999-01-01", "null"},
        {"DT", "6/1/50211", "null"},
        {"TS", "32767-12-31 23:00:00.5-02:00", "null"},
        {"TS", "2024-01-33 10:00:00.5+00:00", "null"},
        {"TS", "2024-01-32 23:00:00.5-01:00", "null"},
        {"TS", "2024-03-00 00:00:00.5+01:00", "null"},
        {"DT", "2024-02-30", "null"},
        {"DT", "02/30/2024", "null"},
        {"DT", "02/29/2023", "null"},
        {"DT", "06/00/2024", "null"},
        {"DT", "01/65535/2024", "null"},
        {"TS", "02/30/2024 10:00:00", "null"},
        {"TS", "2024-01-01 10:99:00.5+01:00", "null"},
        {"TS", "2024-01-01 24:00:00.5+00:00", "null"},
        {"TS", "2024-01-32 10:00:00.5+00:00", "null"},
        {"TS", "2024-03-00 10:00:00.5+00:00", "null"},
        {"TM", "25:00:00", "null"},
        // Fractions, with and without an offset.
        {"TS", "2024-01-01 10:00:00.5+01:00", "2024-01-01 09:00:00.500"},
        {"TS", "2024-01-01 10:00:00.123456789012+01:00", "2024-01-01 09:00:00.123"},
        {"TS", "1999-12-31 23:59:59.0999999999", "1999-12-31 23:59:59.100"},
        {"DTT", "1999-12-31 23:59:59.9999999999", "1999-12-31 23:59:59.999"},
        {"TM", "12:34:56.789", "12:34:56.789"},
        {"TM", "23:59:59.9999", "23:59:59.999"},
        {"TS", "2024-06-30 23:59:59.9996", "2024-06-30 23:59:59.999"},
        // Offsets as SQLite's date functions read them: after the time, a
        // blank before them allowed, in a date column too, and after a time
        // alone in a time column; of another form or after a date alone:
        // none, refused. A time without a date in a date column, a date
        // without a time in a time column, years 0, before 1 and beyond
        // 9999: null. A text of another form is refused.
        {"TS", "2024-06-30T22:30:00+02:00", "2024-06-30 20:30:00.000"},
        {"DTT", "2024-06-30 22:30:00 -05:30", "2024-07-01 04:00:00.000"},
        {"TS", "2024-06-30T22:30+02:00", "2024-06-30 20:30:00.000"},
        {"DT", "2024-06-30T22:30:00-05:30", "2024-07-01 00:00:00.000"},
        {"TM", "2024-06-30T22:30:00-05:30", "04:00:00.000"},
        {"TM", "12:17+02:00", "10:17:00.000"},
        {"TM", "12:17:30+02:00", "10:17:30.000"},
        {"TM", "00:30:00.25 +01:00", "23:30:00.250"},
        {"TM", "10:00 pm", "22:00:00.000"},
        {"TS", "2024-06-30 22:30:00+0200", "refused"},
        {"TS", "2024-06-30 22:30:00+02", "refused"},
        {"TS", "2024-06-30+02:00", "refused"},
        {"DT", "30.06.2024", "refused"},
        // A day-month date d/m/y, whose first number can be no month, in
        // every column; a y/m/d date or a zero date that does not exist is
        // null, as in y-m-d.
        {"DT", "30/06/2024", "refused"},
        {"DT", "30/06/24", "refused"},
        {"DTT", "24/06/30", "refused"},
        {"DTT", "13/01/2024 10:00:00", "refused"},
        {"TM", "30/06/2024 10:00", "refused"},
        {"TM", "30/06/2024", "refused"},
        {"DT", "2024/02/30", "null"},
        {"DT", "00/00/0000", "null"},
        {"DT", "01/02/2024", "2024-01-02 00:00:00.000"},
        {"DTT", "30/6/2024", "refused"},
        {"TS", "6/30/2024 10:00:00", "2024-06-30 10:00:00.000"},
        // With '/' too a date has a year of four digits: y/m/d, else m/d/y.
        // A short year is no year 1 or 24, whether or not the day exists.
        {"DT", "1/2/24", "refused"},
        {"DT", "06/30/24", "refused"},
        {"DT", "02/30/24", "refused"},
        {"DT", "1/1/0", "refused"},
        {"DT", "024/06/30", "refused"},
        {"DTT", "1/2/24 10:00", "refused"},
        {"TS", "12/31/99 23:59:59", "refused"},
        {"TM", "06/30/24 10:00", "refused"},
        {"DT", "1/2/0003", "0003-01-02 00:00:00.000"},
        // With '-' a date is y-m-d of a year of four digits, as SQLite's
        // date functions read it: the d-m-y and m-d-y of other locales'
        // exports, with fields of one or two digits and with a time, are
        // refused in every column, never a day of the year 30 that does
        // not exist. '.' makes no date at all.
        {"DT", "30-06-2024", "refused"},
        {"DT", "06-30-2024", "refused"},
        {"DTT", "30-6-2024", "refused"},
        {"DT", "1-2-2024", "refused"},
        {"DT", "24-06-30", "refused"},
        {"TS", "30-06-2024 10:00:00", "refused"},
        {"TM", "30-06-2024 10:00:00", "refused"},
        {"DTT", "-30-06-2024", "refused"},
        {"TM", "30.6.2024 10:00", "refused"},
        {"DT", "2024-6-3", "2024-06-03 00:00:00.000"},
        {"DT", "0030-06-24", "0030-06-24 00:00:00.000"},
        {"DT", "2024-06-30 10", "refused"},
        {"DTT", "2024-06-30 10:00:00 UTC", "refused"},
        {"TM", "12h17", "refused"},
        {"TM", "2024-01-13", "null"},
        {"DTT", "22:30:00", "null"},
        {"DT", "22:30:00", "null"},
        {"DT", "0000-01-01", "null"},
        {"DTT", "10000-01-01", "null"},
        {"TS", "0000-00-00 00:00:00", "null"},
        {"DTT", "-2024-06-30 10:00:00", "null"},
        {"DT", "-2024-06-30", "null"},
        // Ordinary ones, and offsets carrying across a day, a month and a
        // year.
        {"TS", "2024-01-01 10:00:00", "2024-01-01 10:00:00.000"},
        {"DT", "2024-01-05", "2024-01-05 00:00:00.000"},
        {"DT", "02/29/2024", "2024-02-29 00:00:00.000"},
        {"DTT", "12/31/1999 10:11:12", "1999-12-31 10:11:12.000"},
        {"TM", "10:30:15", "10:30:15.000"},
        {"TS", "2024-01-01 00:30:00.5+01:00", "2023-12-31 23:30:00.500"},
        {"DTT", "2023-12-31 23:30:00.5-01:00", "2024-01-01 00:30:00.500"},
        {"TS", "2024-02-29 23:00:00.5-01:00", "2024-03-01 00:00:00.500"},
        {"TS", "2024-03-01 00:00:00.5+00:01", "2024-02-29 23:59:00.500"},
        {"TS", "2024-01-01 00:00:00.5+24:00", "2023-12-31 00:00:00.500"},
        {"TS", "2024-01-01 23:00:00.5-24:59", "2024-01-02 23:59:00.500"},
        // SQLite's date numbers: Julian days, then unix times; days of 8
        // digits yyyymmdd and the driver's time stamps yyyymmddhhnnss and
        // times hhmmss as their digits read, whole or refused.
        {"DT", "2460000.5", "2023-02-25 00:00:00.000"},
        {"DTT", "2460000.25", "2023-02-24 18:00:00.000"},
        {"TS", "1700000000", "2023-11-14 22:13:20.000"},
        {"DT", "1700000000", "2023-11-14 00:00:00.000"},
        {"TS", "100000000", "1973-03-03 09:46:40.000"},
        {"DTT", "-1", "1969-12-31 23:59:59.000"},
        {"DT", "20240630", "2024-06-30 00:00:00.000"},
        {"DTT", "20241231", "2024-12-31 00:00:00.000"},
        {"TS", "10000101", "1000-01-01 00:00:00.000"},
        {"DT", "20240631", "refused"},
        {"TS", "12345678", "refused"},
        {"DT", "20240630.5", "refused"},
        {"TS", "19991231235958", "1999-12-31 23:59:58.000"},
        {"DT", "19991231235958", "1999-12-31 00:00:00.000"},
        {"DTT", "199912312359581", "1999-12-31 23:59:58.100"},
        {"TS", "19991331235958", "refused"},
        {"DT", "12", "refused"},
        {"DTT", "1e20", "refused"},
        {"TM", "2460000.75", "refused"},
        {"TM", "123456", "12:34:56.000"},
        {"TM", "20240630", "refused"},
        {"TM", "1030005", "refused"},
        {"TM", "93000", "refused"},
        // The end of a day, which no time of day holds.
        {"TM", "24:00:00", "refused"},
        {"TM", "240000", "refused"},
    };
    exec("BEGIN");
    for (size_t k = 0; k < std::size(cases); ++k)
        exec("INSERT INTO T (K, " + std::string(cases[k].column) + ") VALUES (" + std::to_string(k) + ", '" +
             cases[k].text + "')");
    exec("COMMIT");
    auto read_all = [&](bool native) {
        TOwned<TComponent> owner(Create<TComponent>());
        TADOQuery* q = Create<TADOQuery>(owner.get());
        q->SetConnectionString(connection(native));
        q->SQL()->SetText("SELECT TS, DTT, DT, TM FROM T ORDER BY K");
        q->Open();
        std::vector<std::string> read;
        for (size_t k = 0; !q->Eof(); q->Next(), ++k) {
            TField* field = q->FieldByName(k < std::size(cases) ? cases[k].column : "TS");
            std::string text = "null";
            try {
                if (!field->IsNull()) {
                    const std::string format =
                        field->DataType() == ftTime ? "hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss.zzz";
                    text = FormatDateTime(format, field->AsDateTime());
                }
            } catch (const EDatabaseError& e) {
                text = "refused";
                EXPECT_EQ(std::string(e.Message()).rfind("Column '" + field->FieldName() + "' holds ", 0), 0u)
                    << e.Message();
            }
            read.push_back(text);
        }
        return read;
    };
    const std::vector<std::string> native = read_all(true);
    const std::vector<std::string> odbc = read_all(false);
    ASSERT_EQ(native.size(), std::size(cases));
    ASSERT_EQ(odbc.size(), std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.column) + " " + c.text);
        EXPECT_EQ(native[k], c.reads);
        EXPECT_EQ(odbc[k], c.reads);
    }
}

TEST_F(SqliteBackendTest, ReadsNumbersAndTextsAsTheFileHoldsThemOrRefusesThem) {
    // SQLite enforces no declared size and keeps 64-bit integers in every
    // integer column: integers arrive whole, texts of any declared size
    // whole (as memos), and a value that its field cannot hold as it is
    // fails its read on both routes.
    struct Case {
        const char* column;
        const char* literal;
        const char* reads; // AsString, or the refusal's message
    };
    const Case cases[] = {
        {"I", "4294967297", "4294967297"},
        {"SI", "3000000000", "3000000000"},
        {"I", "9223372036854775807", "9223372036854775807"},
        {"I", "-2147483649", "-2147483649"},
        {"I", "3.0", "3"},
        {"I", "1.5", "Column 'I' holds 1.5, which is not a whole number"},
        {"I", "-1.9", "Column 'I' holds -1.9, which is not a whole number"},
        {"I", "1e20", "Column 'I' holds 1e+20, which is too large for a 64-bit integer"},
        {"I", "'-100000000000000000000'", "Column 'I' holds -1e+20, which is too large for a 64-bit integer"},
        {"I", "'abc'", "Column 'I' holds 'abc', which is not a number"},
        {"R", "'abc'", "Column 'R' holds 'abc', which is not a number"},
        {"R", "0.1", "0.1"},
        {"DE", "12.5", "12.5"},
        {"DE", "'12.50'", "12.5"},
        // Texts of numbers in every form SQLite reads: a sign, a point at
        // either end, blanks around, and beyond a double's range.
        {"DE", "'+12.5'", "12.5"},
        {"DE", "' .5 '", "0.5"},
        {"DE", "'5.'", "5"},
        {"DE", "'1e-400'", "0"},
        // A column that keeps texts as they are (X, without a declared
        // type, holds numbers from its first value on): SQLite reads these
        // as numbers beyond a double's range, zero or infinite.
        {"X", "2.5", "2.5"},
        {"X", "'1e-400'", "0"},
        {"X", "'1e400'", "Column 'X' holds Inf, which is no finite number"},
        {"X", "'-1e400'", "Column 'X' holds -Inf, which is no finite number"},
        {"I", "'+42'", "42"},
        {"DE", "9007199254740993", "Column 'DE' holds 9007199254740993, which a double cannot hold exactly"},
        {"V", "'abcdefghijkl'", "abcdefghijkl"},
        {"C", "'  abcdefg  '", "  abcdefg  "},
        // sqlite3's .import writes an empty field so: null.
        {"I", "''", ""},
        {"R", "' '", ""},
    };
    exec("BEGIN");
    for (size_t k = 0; k < std::size(cases); ++k)
        exec("INSERT INTO T (K, " + std::string(cases[k].column) + ") VALUES (" + std::to_string(k) + ", " +
             cases[k].literal + ")");
    exec("COMMIT");
    for (bool native : {true, false}) {
        SCOPED_TRACE(native ? "native" : "ODBC");
        TOwned<TComponent> owner(Create<TComponent>());
        TADOQuery* q = Create<TADOQuery>(owner.get());
        q->SetConnectionString(connection(native));
        q->SQL()->SetText("SELECT I, SI, R, DE, V, C, X FROM T ORDER BY K");
        q->Open();
        const std::pair<const char*, TFieldType> types[] = {
            {"I", ftLargeint}, {"SI", ftLargeint}, {"R", ftFloat}, {"DE", ftFloat},
            {"V", ftMemo},     {"C", ftMemo},      {"X", ftFloat}};
        for (const auto& [name, type] : types)
            EXPECT_EQ(FieldTypeName(q->FieldByName(name)->DataType()), FieldTypeName(type)) << name;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.column) + " " + c.literal);
            ASSERT_FALSE(q->Eof());
            std::string read;
            try {
                read = q->FieldByName(c.column)->AsString();
            } catch (const EDatabaseError& e) {
                read = e.Message();
            }
            EXPECT_EQ(read, c.reads);
            q->Next();
        }
    }
}

// A declared type outside the driver's names is read by SQLite's affinity
// rules, in their order: a name holding INT is an integer column, CHAR,
// CLOB or TEXT a text, REAL, FLOA or DOUB a number. Any other name (NUMERIC
// affinity) keeps each value that reads as a number as that number and
// every other one as a text, value by value as sqlite3's typeof() shows: its
// column is typed by its values as one without a declared type, by its
// first value that is neither NULL nor blank (the '' that sqlite3's .import
// writes for an empty field), and NULL or blank in every row is no evidence
// of a type. So a column is a number column exactly where typeof() shows a number
// first, and its numbers arrive with their fractions; a word after a number
// is refused, naming the table and column and the ways to read it, and each
// holds. An arm of such a type declares none in a UNION. The driver's names,
// whole (DECIMAL among them; not TIME_STAMP), keep their reading. By both
// routes.
TEST_F(SqliteBackendTest, ReadsADeclaredTypeBySqlitesAffinityRules) {
    using Values = std::array<const char*, 4>; // row by row, as SQL literals
    const struct {
        const char* type;
        TFieldType field;
        Values values = {"'12'", "'2.5'", "7", "'abc'"};
        bool kept = false; // a name of the driver's table that keeps its reading
    } cases[] = {
        {"MONEY", ftFloat},
        {"CURRENCY", ftFloat, {"NULL", "NULL", "'3.25'", "4"}},
        {"NUMBER(10,2)", ftFloat},
        {"NUMBER(10,2)", ftMemo, {"NULL", "NULL", "NULL", "NULL"}},
        {"DEC(10,2)", ftFloat},
        {"DECIMAL(10,2)", ftFloat},
        {"UNSIGNED BIG INT", ftLargeint},
        {"LONG", ftFloat},
        {"SINGLE", ftFloat, {"NULL", "'0.5'", "3", "NULL"}},
        {"STRING", ftFloat},
        {"STRING", ftMemo, {"'North'", "'12'", "NULL", "'South'"}},
        // sqlite3's .import writes an empty field as '': blank, no evidence
        // of a type, null in a column of numbers.
        {"MONEY", ftFloat, {"''", "NULL", "'2.5'", "' '"}},
        {"NUMBER(10,2)", ftFloat, {"' '", "'4'", "''", "'2.5'"}},
        {"STRING", ftMemo, {"''", "NULL", "' '", "NULL"}},
        {"JSON", ftMemo, {"'{\"a\": 1}'", "'[1, 2]'", "'3'", "'2.5'"}},
        {"UUID", ftMemo, {"NULL", "'5f0c-11ee'", "'1e3'", "'0x10'"}},
        {"POINT", ftLargeint},
        {"DOUBLE PRECISION", ftFloat},
        // Only the driver's own names, whole, are its dates and times.
        {"TIME_STAMP", ftMemo, {"'2024-06-30 10:00:00'", "NULL", "'2024-07-01 11:00:00'", "'12'"}},
        {"TIMEDATE", ftMemo, {"'2024-06-30 10:00:00'", "'2024-06-30'", "NULL", "'12'"}},
        {"DATE_TIME", ftMemo, {"'2024-06-30 10:00:00'", "'10:00:00'", "NULL", "'12'"}},
        {"DATETIME2", ftFloat},
        {"TIMESTAMPS", ftFloat},
        {"BOOLEANS", ftFloat},
        {"INTERVALS", ftLargeint},
        {"NVARCHAR(10)", ftMemo},
        {"CHARACTER(5)", ftMemo},
        {"CLOB", ftMemo},
        {"INTEGER", ftLargeint},
        {"REAL", ftFloat},
        {"NUMERIC", ftFloat},
        {"TEXT", ftMemo},
        {"MEMO", ftMemo, {"'12'", "'2.5'", "7", "'abc'"}, true},
        {"INTERVAL", ftMemo, {"'12'", "'2.5'", "7", "'abc'"}, true},
        {"DATE", ftDate, {"'12'", "'2.5'", "7", "'abc'"}, true},
        {"BOOLEAN", ftBoolean, {"'12'", "'2.5'", "7", "'abc'"}, true},
        {"TIMESTAMP(6)", ftDateTime, {"'2024-06-30 10:00:00'", "NULL", "'2024-07-01'", "NULL"}, true},
        {"TIMESTAMP WITH TIME ZONE", ftDateTime, {"'2024-06-30 10:00:00'", "NULL", "NULL", "NULL"}, true},
        {"Time", ftTime, {"'10:00:00'", "NULL", "NULL", "NULL"}, true},
    };
    const size_t rows = std::tuple_size_v<Values>;
    auto column = [](size_t c) { return "C" + std::to_string(c); };
    std::string create = "CREATE TABLE A (K integer";
    for (size_t c = 0; c < std::size(cases); ++c) create += ", " + column(c) + " " + cases[c].type;
    exec(create + ")");
    for (size_t r = 0; r < rows; ++r) {
        std::string sql = "INSERT INTO A VALUES (" + std::to_string(r);
        for (const auto& one : cases) sql += std::string(", ") + one.values[r];
        exec(sql + ")");
    }
    // What SQLite keeps, per row and column: its storage class and its text.
    std::vector<std::vector<std::pair<std::string, std::string>>> kept;
    {
        std::string sql = "SELECT K";
        for (size_t c = 0; c < std::size(cases); ++c)
            sql += ", typeof(" + column(c) + "), CAST(" + column(c) + " AS TEXT)";
        TSqlConnection db;
        db.Connect(connection(true));
        auto st = db.CreateStatement();
        st->Execute(sql + " FROM A ORDER BY K");
        while (st->Fetch()) {
            kept.emplace_back();
            for (size_t c = 0; c < std::size(cases); ++c) {
                std::string storage, text;
                ASSERT_TRUE(st->GetText(int(2 * c) + 1, storage));
                st->GetText(int(2 * c) + 2, text);
                kept.back().emplace_back(storage, text);
            }
        }
    }
    ASSERT_EQ(kept.size(), rows);

    const Read native = compare("SELECT * FROM A ORDER BY K");
    ASSERT_EQ(native.rows.size(), rows);
    for (size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].type);
        const TFieldType type = native.types[c + 1];
        EXPECT_EQ(FieldTypeName(type), FieldTypeName(cases[c].field));
        if (cases[c].kept) continue;
        // A number column where SQLite keeps a number as the first value
        // that is neither NULL nor blank.
        auto blank = [&](size_t r) {
            return kept[r][c].first == "text" &&
                   kept[r][c].second.find_first_not_of(" ") == std::string::npos;
        };
        std::string first = "null";
        for (size_t r = 0; r < rows && first == "null"; ++r)
            if (!blank(r)) first = kept[r][c].first;
        const bool number = type == ftFloat || type == ftLargeint;
        EXPECT_EQ(number, first == "integer" || first == "real") << first;
        // Of NULLs and blanks only: no evidence of a type.
        EXPECT_EQ(native.null_only[c + 1], first == "null");
        for (size_t r = 0; r < rows; ++r) {
            SCOPED_TRACE(cases[c].values[r]);
            const std::string& got = native.rows[r][c + 1];
            const auto& [storage, text] = kept[r][c];
            if (storage == "null" || (number && blank(r))) {
                EXPECT_EQ(got, "null");
            } else if (!number) {
                EXPECT_EQ(got, "text:" + text);
            } else if (storage == "text") {
                EXPECT_EQ(got.rfind("refused: Column '" + column(c) + "' holds '" + text +
                                        "', which is not a number",
                                    0),
                          0u)
                    << got;
            } else if (type == ftLargeint && storage == "real") {
                EXPECT_EQ(got.rfind("refused: ", 0), 0u) << got;
            } else {
                double value = 0;
                if (type == ftLargeint) {
                    int64_t i;
                    std::memcpy(&i, got.data(), sizeof i);
                    value = static_cast<double>(i);
                } else {
                    std::memcpy(&value, got.data(), sizeof value);
                }
                EXPECT_EQ(value, std::stod(text));
            }
        }
    }

    // An arm of such a type leaves the column to its first value.
    const std::pair<std::string, TFieldType> compounds[] = {
        {"SELECT C0 AS N FROM A UNION ALL SELECT K FROM A", ftFloat},
        {"SELECT K AS N FROM A UNION ALL SELECT C0 FROM A", ftFloat},
        {"SELECT C10 AS N FROM A UNION ALL SELECT K FROM A", ftMemo},
        // An expression whose first row is blank (the driver names its type
        // by that row).
        {"SELECT NULLIF(C11, 'x') AS N FROM A ORDER BY K", ftFloat},
    };
    for (const auto& [sql, type] : compounds)
        EXPECT_EQ(FieldTypeName(compare(sql).types[0]), FieldTypeName(type)) << sql;

    // A word after a number in a column that SQLite's rules leave to its
    // values: the advice names the table and column, and each of its ways,
    // followed, reads the column.
    EXPECT_EQ(native.rows[3][10],
              "refused: Column 'C9' holds 'abc', which is not a number (SQLite table \"A\": column \"C9\" is "
              "declared STRING, which SQLite gives NUMERIC affinity: it keeps a value that is no number as a "
              "text. For a fact, write each such value as a number, or NULL for none; to read the column as "
              "texts, select CAST(\"C9\" AS TEXT) AS \"C9\")");
    const Read cast = compare("SELECT CAST(\"C9\" AS TEXT) AS \"C9\" FROM A ORDER BY K");
    EXPECT_EQ(FieldTypeName(cast.types[0]), FieldTypeName(ftMemo));
    EXPECT_EQ(cast.rows[3][0], "text:abc");
    EXPECT_EQ(cast.rows[0][0], "text:12");
    exec("UPDATE A SET C9 = NULL WHERE C9 = 'abc'");
    const Read numbers = compare("SELECT C9 FROM A ORDER BY K");
    EXPECT_EQ(FieldTypeName(numbers.types[0]), FieldTypeName(ftFloat));
    EXPECT_EQ(numbers.rows[3][0], "null");
}

// SQLite reads no word as a number: Inf, Infinity and NaN stay texts in a
// REAL, a NUMERIC, a MONEY (NUMERIC affinity, typed by its values) and an
// untyped column alike, as typeof() shows, and each is refused by both
// routes naming column and value; no cube gets an infinite number or NaN.
// A number beyond a double's range (1e400, 1e999) is infinite to SQLite,
// which writes it Inf or -Inf, as the driver gives it for the text Inf too:
// refused as no finite number, the text Inf as a word, by both routes.
TEST_F(SqliteBackendTest, ReadsNoInfiniteNumberAndNoNaN) {
    exec("CREATE TABLE F (K integer, R real, N numeric, M money, U)");
    const char* const values[] = {"'Inf'",  "'-inf'", "'Infinity'", "'-Infinity'", "'NaN'", "' inf '",
                                  "'+Inf'", "'INF'",  "'nan'",      "'1e400'",     "1e999", "-1e999"};
    exec("INSERT INTO F VALUES (0, 1.5, 1.5, 1.5, 1.5)");
    for (size_t k = 0; k < std::size(values); ++k)
        exec("INSERT INTO F VALUES (" + std::to_string(k + 1) + ", " + values[k] + ", " + values[k] + ", " +
             values[k] + ", " + values[k] + ")");
    const char* const columns[] = {"R", "N", "M", "U"};
    const Read native = compare("SELECT R, N, M, U FROM F ORDER BY K");
    ASSERT_EQ(native.rows.size(), std::size(values) + 1);
    TSqlConnection db;
    db.Connect(connection(true));
    auto st = db.CreateStatement();
    for (size_t c = 0; c < std::size(columns); ++c) {
        const std::string column = columns[c];
        SCOPED_TRACE(column);
        EXPECT_EQ(FieldTypeName(native.types[c]), FieldTypeName(ftFloat));
        st->Execute("SELECT typeof(" + column + "), CAST(" + column +
                    " AS TEXT) FROM F WHERE K > 0 ORDER BY K");
        for (size_t k = 0; k < std::size(values) && st->Fetch(); ++k) {
            SCOPED_TRACE(values[k]);
            std::string storage, text;
            st->GetText(0, storage);
            st->GetText(1, text);
            const std::string& got = native.rows[k + 1][c];
            const std::string holds = "refused: Column '" + column + "' holds ";
            if (storage == "real" || text.find("1e400") != std::string::npos) {
                EXPECT_EQ(got, holds + (text[0] == '-' ? "-Inf" : "Inf") + ", which is no finite number");
            } else {
                EXPECT_EQ(storage, "text");
                EXPECT_EQ(got.rfind(holds + "'" + text + "', which is not a number", 0), 0u) << got;
            }
        }
    }
}

TEST_F(SqliteBackendTest, KeepsEveryBitOfARealValue) {
    exec("INSERT INTO T (K, D) VALUES (1, 1.0 / 3)");
    TOwned<TComponent> owner(Create<TComponent>());
    TADOQuery* q = Create<TADOQuery>(owner.get());
    q->SetConnectionString(connection(true));
    q->SQL()->SetText("SELECT D FROM T");
    q->Open();
    EXPECT_EQ(q->FieldByName("D")->AsFloat(), 1.0 / 3);
}

TEST_F(SqliteBackendTest, BindsParametersAsTheDriverDoes) {
    exec("INSERT INTO T (K, DT, TS, V) VALUES (1, '2024-02-29', '1999-12-31 23:59:59.123', 'abc')");
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "ODBC");
        TOwned<TComponent> owner(Create<TComponent>());
        TADOQuery* q = Create<TADOQuery>(owner.get());
        q->SetConnectionString(connection(native));
        q->SQL()->SetText("SELECT typeof(:I) || ':' || :I2 AS I, typeof(:F) || ':' || quote(:F2) AS F, "
                          "typeof(:D) || ':' || :D2 AS D, typeof(:TS) || ':' || :TS2 AS TS, "
                          "typeof(:N) AS N, (SELECT COUNT(*) FROM T WHERE DT = :D3 AND V = :V) AS HITS");
        const Variant date = Variant::FromDate(EncodeDate(2024, 2, 29));
        const Variant stamp = Variant::FromDate(EncodeDateTime(1999, 12, 31, 23, 59, 59, 123));
        const std::pair<const char*, Variant> values[] = {
            {"I", Variant(int32_t{42})},
            {"I2", Variant(int32_t{42})},
            {"F", Variant(0.1)},
            {"F2", Variant(1.0 / 3)},
            {"D", date},
            {"D2", date},
            {"TS", stamp},
            {"TS2", stamp},
            {"N", Variant::Null()},
            {"D3", date},
            {"V", Variant("abc")},
        };
        for (const auto& [name, value] : values) q->Parameters()->ParamByName(name)->SetValue(value);
        q->Open();
        EXPECT_EQ(q->FieldByName("I")->AsString(), "integer:42");
        EXPECT_EQ(q->FieldByName("F")->AsString(), "real:3.33333333333333314829e-01");
        EXPECT_EQ(q->FieldByName("D")->AsString(), "text:2024-02-29");
        EXPECT_EQ(q->FieldByName("TS")->AsString(), "text:1999-12-31 23:59:59.123");
        EXPECT_EQ(q->FieldByName("N")->AsString(), "null");
        EXPECT_EQ(q->FieldByName("HITS")->AsInteger(), 1);
    }
}

TEST_F(SqliteBackendTest, RunsAndRefusesStatementsAsTheDriverDoes) {
    struct Case {
        const char* sql;
        const char* error; // "" when it runs
    };
    const Case cases[] = {
        {"CREATE TABLE A (x integer); INSERT INTO A VALUES (1); INSERT INTO A VALUES (2);", ""},
        {"SELECT 1; SELECT 2", "only one SQL statement allowed"},
        {"INSERT INTO A VALUES (3); SELECT x FROM A", "only one SQL statement allowed"},
        {"SELEC 1", "near \"SELEC\": syntax error (1)"},
        {"SELECT * FROM nowhere", "no such table: nowhere (1)"},
        {"INSERT INTO A VALUES (1, 2)", "table A has 1 columns but 2 values were supplied (1)"},
    };
    for (bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "ODBC");
        TSqlConnection c;
        c.Connect(connection(native));
        for (const Case& k : cases) {
            SCOPED_TRACE(k.sql);
            std::string error;
            try {
                c.ExecuteDirect(k.sql);
            } catch (const ESqlError& e) {
                error = e.Message();
                EXPECT_EQ(e.SqlState(), "HY000");
                EXPECT_FALSE(e.IsLogonFailure());
            }
            EXPECT_EQ(error, k.error[0] ? std::string("[SQLite]") + k.error : "");
        }
        // Expressions read as doubles.
        auto count = c.CreateStatement();
        count->Execute("SELECT COUNT(*), SUM(x) FROM A");
        ASSERT_TRUE(count->Fetch());
        double n = 0, sum = 0;
        count->GetNative(0, &n, sizeof n);
        count->GetNative(1, &sum, sizeof sum);
        EXPECT_EQ(n, 2);
        EXPECT_EQ(sum, 3);
        count.reset();
        c.ExecuteDirect("DROP TABLE A");

        // One statement run again and again with other parameters, a run
        // that fails and another text between: each run inserts its own rows.
        c.ExecuteDirect("CREATE TABLE U (k integer PRIMARY KEY, t text)");
        auto insert = c.CreateStatement();
        const std::string one = "INSERT INTO U VALUES (?, ?)", two = "INSERT INTO U VALUES (?, ?), (?, ?)";
        auto row = [](int64_t k) {
            return std::vector<TSqlParam>{TSqlParam::FromInteger(k),
                                          TSqlParam::FromText("t" + std::to_string(k))};
        };
        std::string failed;
        for (int64_t k : {1, 2, 2, 3, 0, 4, 5}) {
            try {
                if (k == 0) {
                    auto pair = row(6);
                    for (const TSqlParam& p : row(7)) pair.push_back(p);
                    insert->Execute(two, pair);
                    EXPECT_EQ(insert->RowsAffected(), 2);
                } else {
                    insert->Execute(one, row(k));
                    EXPECT_EQ(insert->RowsAffected(), 1);
                }
            } catch (const ESqlError& e) {
                failed += e.Message();
            }
        }
        EXPECT_EQ(failed, "[SQLite]UNIQUE constraint failed: U.k (19)");
        insert->Execute("SELECT group_concat(k || t, ',') FROM (SELECT k, t FROM U ORDER BY k)");
        ASSERT_TRUE(insert->Fetch());
        std::string rows;
        ASSERT_TRUE(insert->GetText(0, rows));
        EXPECT_EQ(rows, "1t1,2t2,3t3,4t4,5t5,6t6,7t7");
        insert.reset();
        c.ExecuteDirect("DROP TABLE U");
    }
}

TEST_F(SqliteBackendTest, ConnectionStringsChooseTheBackEnd) {
    struct Case {
        std::string text;
        TSqlBackend backend;
    };
    const std::string library = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    const Case cases[] = {
        {"Driver=SQLite3;Database=" + db_, TSqlBackend::SQLite},
        {"driver={SQLite3};database={" + db_ + "};Timeout=5000;UID=u;PWD=p", TSqlBackend::SQLite},
        {"Driver=" + library + ";Database=" + db_, TSqlBackend::SQLite},
        // A driver option goes to the driver.
        {"Driver=SQLite3;Database=" + db_ + ";StepAPI=1", TSqlBackend::Odbc},
        {"Driver=SQLite3;Database=" + db_ + ";LongNames=0", TSqlBackend::Odbc},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TSqlConnection c;
        if (k.text.find(library) != std::string::npos && !std::filesystem::exists(library)) continue;
        c.Connect(k.text);
        EXPECT_EQ(c.Backend(), k.backend);
        auto s = c.CreateStatement();
        s->Execute("SELECT COUNT(*) FROM T");
        EXPECT_TRUE(s->Fetch());
        c.Disconnect();
        EXPECT_FALSE(s->Valid()) << "the statement goes with its connection";
        EXPECT_THROW(s->Fetch(), EDatabaseError);
    }
    TSqlConnection missing;
    try {
        missing.Connect("Driver=SQLite3;Database=" + dir_.path() + "/no/such/folder.db");
        ADD_FAILURE() << "connected";
    } catch (const ESqlError& e) {
        EXPECT_TRUE(e.IsLogonFailure());
        EXPECT_EQ(e.Message(), "[SQLite]connect failed");
    }
}

// Where a result column comes from, by both routes: the table and column
// it reads through an alias, a view and a subquery, with the type that
// column is declared with; nothing for an expression. Of a compound's
// column that its arms type together, the arm that makes it a text,
// whichever comes first, or, of a mixture without a text arm, the first
// that holds no numbers.
TEST_F(SqliteBackendTest, TellsTheTableAndColumnAResultColumnReads) {
    exec("CREATE VIEW W AS SELECT TX AS Y FROM T");
    // SQLite spells the types of its own names in capitals.
    const std::pair<std::string, std::vector<std::vector<std::string>>> cases[] = {
        {"SELECT K AS A, TX, X, TX || '' AS E, W.Y, (SELECT V FROM T) AS S FROM T, W",
         {{"T", "K", "INTEGER"},
          {"T", "TX", "TEXT"},
          {"T", "X", ""},
          {"", "", ""},
          {"T", "TX", "TEXT"},
          {"T", "V", "varchar(8)"}}},
        {"SELECT I AS A, I AS B FROM T UNION ALL SELECT V, DT FROM T",
         {{"T", "V", "varchar(8)"}, {"T", "DT", "date"}}},
        {"SELECT V AS A, DT AS B FROM T UNION ALL SELECT I, I FROM T",
         {{"T", "V", "varchar(8)"}, {"T", "DT", "date"}}},
    };
    for (const auto& [sql, want] : cases) {
        for (const bool native : {true, false}) {
            SCOPED_TRACE(sql + (native ? " native" : " driver"));
            TOwned<TComponent> owner(Create<TComponent>());
            TADOQuery* q = open(owner.get(), native, sql);
            std::vector<std::vector<std::string>> got;
            for (int i = 0; i < q->FieldCount(); ++i) {
                const TSqlColumn* c = q->SqlColumn(q->Fields()->Fields(i));
                ASSERT_NE(c, nullptr);
                got.push_back({c->BaseTable, c->BaseColumn, c->DeclaredType});
            }
            EXPECT_EQ(got, want);
        }
    }
}

// A file of a working folder opens by its name through the folder held,
// whichever way it is opened here, whatever the folder's own name is: here
// one longer than SQLite's own layer takes.
TEST(SqliteHeldFolderTest, EveryOpeningTakesTheNameThroughTheFolderHeld) {
    TempDir dir;
    std::string deep = dir.path();
    while (deep.size() <= 600) {
        deep += "/" + std::string(100, 'd');
        std::filesystem::create_directory(deep);
    }
    struct Restore {
        std::string tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ~Restore() { tmpdir.empty() ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", tmpdir.c_str(), 1); }
    } restore;
    ::setenv("TMPDIR", deep.c_str(), 1);
    TTemporaryFolder folder("sqlite-test-", {"tables.db", "tables.db-journal"});
    const std::string name = folder.Register("tables.db");
    folder.Register("tables.db-journal");
    {
        TSqlConnection db;
        db.Connect("Driver=SQLite3;Database=" + QuoteOdbcValue(name) + ";NoCreat=0");
        db.ExecuteDirect("CREATE TABLE T (A INTEGER, B)");
        db.ExecuteDirect("INSERT INTO T VALUES (1, NULL), (2, 'x')");
    }

    std::vector<std::optional<std::string>> types;
    EXPECT_TRUE(SqliteDeclaredTypes(name, "SELECT A, B FROM T", types));
    EXPECT_EQ(types, (std::vector<std::optional<std::string>>{"INTEGER", std::nullopt}));
    std::vector<int> storage = {SQLITE_INTEGER, SQLITE_NULL};
    EXPECT_TRUE(SqliteFirstValues(name, "SELECT A, B FROM T", {}, storage));
    EXPECT_EQ(storage, (std::vector<int>{SQLITE_INTEGER, SQLITE_TEXT}));
}

TEST(SqliteNoCreateTest, MissingDatabaseIsNamedAndNeverCreatedByEitherBackEnd) {
    const std::string library = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    if (!std::filesystem::exists(library)) GTEST_SKIP() << "no SQLite3 ODBC driver at " << library;
    TempDir dir;
    // The setting and the current folder are the process's: both go back.
    struct Restore {
        std::filesystem::path folder = std::filesystem::current_path();
        ~Restore() {
            SetSqliteCreatesMissingDatabases(true);
            std::filesystem::current_path(folder);
        }
    } restore;
    std::filesystem::current_path(dir.path());
    SetSqliteCreatesMissingDatabases(false);
    struct Case {
        std::string database, options, message;
    };
    const std::string relative = " (relative to the current folder \"" + dir.path() + "\")";
    const Case cases[] = {
        {"shop.db", "", "[SQLite]database file \"shop.db\" not found" + relative},
        {"shop.db", ";StepAPI=0", "[SQLite]database file \"shop.db\" not found" + relative},
        {"sub/shop.db", ";LongNames=0", "[SQLite]database file \"sub/shop.db\" not found" + relative},
        {dir.path() + "/abs.db", "", "[SQLite]database file \"" + dir.path() + "/abs.db\" not found"},
        {dir.path() + "/abs.db", ";StepAPI=0",
         "[SQLite]database file \"" + dir.path() + "/abs.db\" not found"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.database + k.options);
        TSqlConnection c;
        try {
            c.Connect("Driver=SQLite3;Database=" + k.database + k.options);
            ADD_FAILURE() << "connected";
        } catch (const ESqlError& e) {
            EXPECT_TRUE(e.IsLogonFailure());
            EXPECT_EQ(e.Message(), k.message);
        }
        EXPECT_FALSE(std::filesystem::exists(k.database));
    }
    // The driver's option in the string decides for itself (NoCreat=0 makes
    // the file), and an existing file opens as before, with either back end.
    for (const char* options : {"", ";StepAPI=0"}) {
        SCOPED_TRACE(options);
        const std::string name = std::string("made") + (*options ? "-odbc" : "") + ".db";
        TSqlConnection made;
        made.Connect("Driver=SQLite3;Database=" + name + ";NoCreat=0" + options);
        made.ExecuteDirect("CREATE TABLE T (I integer)");
        made.Disconnect();
        TSqlConnection again;
        again.Connect("Driver=SQLite3;Database=" + name + options);
        again.ExecuteDirect("INSERT INTO T VALUES (1)");
    }
}

TEST(SqliteBackendDataSourceTest, ChoosesTheBackEndByTheDriverAndKeysOfTheDataSource) {
    // Data sources of a driver manager configuration of ours, in a process
    // of their own: the driver manager keeps what it read of its
    // configuration for the rest of a process.
    const std::string library = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    if (!std::filesystem::exists(library)) GTEST_SKIP() << "no SQLite3 ODBC driver at " << library;
    TempDir dir;
    const std::string db = dir.path() + "/dsn.db";
    const std::string config = dir.path() + "/odbc";
    std::filesystem::create_directory(config);
    std::ofstream(config + "/odbcinst.ini") << "[SQLite3]\nDriver=" << library << "\n";
    std::ofstream(config + "/odbc.ini")
        << "[plain]\nDriver=SQLite3\nDatabase=" << db
        << "\nTimeout=2000\n\n[stepping]\nDriver=SQLite3\nDatabase=" << db << "\nStepAPI=1\n";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto backends = [&] {
        setenv("ODBCSYSINI", config.c_str(), 1);
        std::string got;
        for (const char* dsn : {"plain", "stepping"}) {
            TSqlConnection c;
            c.Connect(std::string("DSN=") + dsn);
            auto s = c.CreateStatement();
            s->Execute("SELECT COUNT(*) FROM sqlite_master");
            if (!s->Fetch()) got += "no row ";
            got += c.Backend() == TSqlBackend::SQLite ? "sqlite " : "odbc ";
        }
        std::fprintf(stderr, "%s\n", got.c_str());
        // exit() runs no destructor of the test's own: the folder goes first.
        std::error_code ec;
        std::filesystem::remove_all(dir.path(), ec);
        std::exit(0);
    };
    EXPECT_EXIT(backends(), ::testing::ExitedWithCode(0), "^sqlite odbc \n$");
}

TEST(SqliteBackendReadAheadTest, StatementsReadAheadSideBySideAndStopWhereTheyEnd) {
    // Enough rows that each statement reads ahead on a thread of its own.
    TempDir dir;
    TSqlConnection c;
    c.Connect("Driver=SQLite3;Database=" + dir.path() + "/ahead.db");
    ASSERT_EQ(c.Backend(), TSqlBackend::SQLite);
    c.ExecuteDirect("CREATE TABLE N (I integer, T varchar(20))");
    c.ExecuteDirect("WITH RECURSIVE S(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM S WHERE I < 5000) "
                    "INSERT INTO N SELECT I, 'text ' || I FROM S");
    auto up = c.CreateStatement();
    auto down = c.CreateStatement();
    up->Execute("SELECT I, T FROM N ORDER BY I");
    down->Execute("SELECT I * 2 FROM N ORDER BY I DESC");
    for (int32_t i = 1; i <= 5000; ++i) {
        ASSERT_TRUE(up->Fetch());
        ASSERT_TRUE(down->Fetch());
        int64_t a = 0;
        double b = 0;
        char text[21];
        up->GetNative(0, &a, sizeof a);
        up->GetNative(1, text, sizeof text);
        down->GetNative(0, &b, sizeof b);
        ASSERT_EQ(a, i);
        ASSERT_EQ(std::string(text), "text " + std::to_string(i));
        ASSERT_EQ(b, 2 * (5001 - i));
    }
    EXPECT_FALSE(up->Fetch());
    EXPECT_FALSE(down->Fetch());
    EXPECT_FALSE(up->Fetch()) << "and stays at the end";

    // An error at a row: the rows before it, then the error.
    auto failing = c.CreateStatement();
    failing->Execute("SELECT CASE WHEN I = 2000 THEN abs(-9223372036854775807 - 1) ELSE I END FROM N");
    int rows = 0;
    try {
        while (failing->Fetch()) ++rows;
        ADD_FAILURE() << "no error";
    } catch (const ESqlError& e) {
        EXPECT_EQ(e.Message(), "[SQLite]integer overflow (1)");
        EXPECT_FALSE(e.IsLogonFailure());
    }
    EXPECT_EQ(rows, 1999);

    // Closed after a row, or its connection gone: the reading stops.
    auto early = c.CreateStatement();
    early->Execute("SELECT I FROM N");
    ASSERT_TRUE(early->Fetch());
    early->Close();
    EXPECT_FALSE(early->Fetch());
    c.ExecuteDirect("DELETE FROM N WHERE I > 4000");
    auto orphan = c.CreateStatement();
    orphan->Execute("SELECT I FROM N");
    ASSERT_TRUE(orphan->Fetch());
    c.Disconnect();
    EXPECT_FALSE(orphan->Valid());
    EXPECT_THROW(orphan->Fetch(), EDatabaseError);
}
