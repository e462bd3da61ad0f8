#include "builder/app/local_tables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/app/app_test_support.h"
#include "platform/data/bde.h"

using namespace app_test;

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(Csv, Records) {
    const struct {
        std::string text;
        std::vector<std::string> columns;
        Rows rows;
        int emptyLines = 0, firstEmptyLine = 0;
    } cases[] = {
        {"a,b\n1,2\n", {"a", "b"}, {{"1", "2"}}},
        {"K\xC3\xB6ln\nM\xC3\xBClheimer Stra\xC3\x9F 0123456789 \xE2\x82\xAC\n",
         {"K\xC3\xB6ln"},
         {{"M\xC3\xBClheimer Stra\xC3\x9F 0123456789 \xE2\x82\xAC"}}},
        {"a,b\r\n1,2", {"a", "b"}, {{"1", "2"}}},
        {"a\r\n1\r", {"a"}, {{"1"}}},
        // CR LF written through a text-mode stream on Windows: CR CR LF.
        {"a,b\r\r\n1,2\r\r\n\"x\r\r\ny\",\"3\"\r\r\n", {"a", "b"}, {{"1", "2"}, {"x\r\r\ny", "3"}}},
        {"\xEF\xBB\xBF"
         "a\n\nx\n\r\n",
         {"a"},
         {{"x"}}},
        {"a,b\n\"x,\"\"y\"\"\",\"line\nbreak\"\n", {"a", "b"}, {{"x,\"y\"", "line\nbreak"}}},
        {"a,b\nx\"y,\"\"\r\n", {"a", "b"}, {{"x\"y", ""}}},
        {"a,b\n,x\n", {"a", "b"}, {{"", "x"}}},
        // A spreadsheet's empty columns right of its data, and one between.
        {"REGION,AMOUNT,,\nNord,1.5,,\n", {"REGION", "AMOUNT"}, {{"Nord", "1.5"}}},
        {"a,,b,\"\"\n1,,2,\"\"\n", {"a", "b"}, {{"1", "2"}}},
        {"a,,b\n1, ,2\n3,\"\t\",4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}},
        // Its rows that were once used, below the data, between records and
        // above the header, of any count of fields, quoted or not.
        {"REGION,AMOUNT\r\nNord,1.5\r\n,\r\n\"\",\"\"\r\n,\r\n",
         {"REGION", "AMOUNT"},
         {{"Nord", "1.5"}},
         3,
         3},
        {",,,\nR,A\n1,2\n,\n\n3,4\n", {"R", "A"}, {{"1", "2"}, {"3", "4"}}, 2, 1},
        {"a,b\n,\n", {"a", "b"}, {}, 1, 2},
        // Lines of blanks, quoted or not, are none either.
        {"a,b\n1,2\n \n\t\r\n \t ,\" \"\n3,4\n", {"a", "b"}, {{"1", "2"}, {"3", "4"}}, 3, 3},
        {" \n\"\t\"\na\n1\n", {"a"}, {{"1"}}, 2, 1},
        // Blanks around a heading are none of its name; a value keeps them.
        {" AMOUNT ,\tREGION\t\n 1 ,x\n", {"AMOUNT", "REGION"}, {{" 1 ", "x"}}},
        // ';' beside ',' in the header: separated by ','.
        {"note;x,b\n1;2,3\n", {"note;x", "b"}, {{"1;2", "3"}}},
        {"\"a;b\"\n1;2\n", {"a;b"}, {{"1;2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TCsvTable t = ParseCsv(c.text, "t.csv");
        EXPECT_EQ(t.Columns, c.columns);
        EXPECT_EQ(t.Rows, c.rows);
        EXPECT_EQ(t.EmptyLines, c.emptyLines);
        EXPECT_EQ(t.FirstEmptyLine, c.firstEmptyLine);
    }
}

TEST(Csv, Errors) {
    const std::string cr =
        " ends in a CR alone, the line end of old Mac files, which ends no line here: save the "
        "file with LF or CR LF line ends";
    const std::string semicolon =
        "CSV file \"t.csv\" is separated by ';': its header line holds ';' and no ','. "
        "Save it with ',' as the separator and '.' as the decimal point (a "
        "spreadsheet writes ';' in a locale with a decimal comma)";
    const std::pair<std::string, std::string> cases[] = {
        {"", "CSV file \"t.csv\" has no header line"},
        {",,\n\"\",\n", "CSV file \"t.csv\" has no header line"},
        {"a,b\n1,2\n\n3\n", "CSV file \"t.csv\": line 4 has 1 fields, the header 2"},
        {"a\n\"x\ny\n", "CSV file \"t.csv\": quote opened at line 2 is not closed"},
        {"a\n\"x\"y\n", "CSV file \"t.csv\": text after a closing quote at line 2"},
        {"a,,b,\n1,,2,\n3,,4,x\n5,y,6,z\n",
         "CSV file \"t.csv\": line 4, column 2 holds \"y\", but the column has no name"},
        {" , \n", "CSV file \"t.csv\" has no header line"},
        {"a,A\n", "CSV file \"t.csv\": column \"A\" is named twice (columns 1 and 2)"},
        {"AMOUNT,REGION,AMOUNT \n", "CSV file \"t.csv\": column \"AMOUNT\" is named twice (columns 1 and 3)"},
        {std::string("a,b\n1,x") + '\0' + "y\n",
         "CSV file \"t.csv\": line 2, column 2 (\"b\") holds a NUL byte"},
        {std::string("a,b\n1,0123456789ab") + '\0' + "cdef0123\n",
         "CSV file \"t.csv\": line 2, column 2 (\"b\") holds a NUL byte"},
        {"a,b\n1,M\xC3\xBClheimer Stra\xC3\x9F 0123456789\xE2\x82\n",
         "CSV file \"t.csv\": line 2, column 2 (\"b\") holds the byte 0xE2, which is not text of the code "
         "set UTF-8"},
        {"a,b\n1,\"x\ny\xC3\"\n", "CSV file \"t.csv\": line 3, column 2 (\"b\") holds the byte 0xC3, which "
                                  "is not text of the code set UTF-8"},
        {"a,\xFF\n",
         "CSV file \"t.csv\": line 1, column 2 holds the byte 0xFF, which is not text of the code set UTF-8"},
        // Old Mac line ends, in an unquoted and a quoted field.
        {"a,b\r1,2\r", "CSV file \"t.csv\": line 1" + cr},
        {"\"a\",\"b\"\r\"1\",\"2\"\r", "CSV file \"t.csv\": line 1" + cr},
        {"a,b\n1,2\r3,4\n", "CSV file \"t.csv\": line 2" + cr},
        {"a,b\r\r1,2\r\r\n", "CSV file \"t.csv\": line 1" + cr},
        // A spreadsheet's export in a locale with a decimal comma.
        {"Region;Betrag\nNord;12,50\n", semicolon},
        {"\xEF\xBB\xBF\r\n,,\r\nRegion;Betrag\r\nNord;12\r\n", semicolon},
        {"\"Umsatz; netto\";Region\n", semicolon},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseCsv(text, "t.csv");
            ADD_FAILURE() << "no error for " << text;
        } catch (const vcl::EDatabaseError& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

class LocalTables : public ::testing::Test {
protected:
    // The rows of a query over the folder's tables, every field as text
    // ("<null>" for NULL), and the field types.
    Rows query(const TLocalTableDatabase& db, const std::string& sql,
               std::vector<vcl::TFieldType>* types = nullptr) {
        auto q = vcl::MakeOwned<vcl::TQuery>();
        q->SetDatabaseName(db.ConnectionString());
        q->SQL()->SetText(sql);
        q->Open();
        Rows rows;
        for (; !q->Eof(); q->Next()) {
            std::vector<std::string> row;
            for (int i = 0; i < q->FieldCount(); ++i) {
                vcl::TField* f = q->Fields()->Fields(i);
                row.push_back(f->IsNull() ? "<null>" : f->AsString());
                if (types && rows.empty()) types->push_back(f->DataType());
            }
            rows.push_back(row);
        }
        return rows;
    }
    vcl_test::TempDir dir;
};

TEST_F(LocalTables, ColumnsAreTypedFromTheirValues) {
    write_file(dir.path() + "/sales.csv", "id,amount,day,stamp,region,note\n"
                                          "1,1.5,2004-01-31,2004-01-31 10:00:00,North,\n"
                                          "2,,2004-02-29,,\"South, East\",x\n"
                                          "30,7,,2004-03-01 00:00:05,'; DROP TABLE sales; --,\n");
    write_file(dir.path() + "/ignored.txt", "not,a\ntable\n");
    std::filesystem::create_directory(dir.path() + "/sub.csv");
    std::string dbFile;
    {
        const TLocalTableDatabase db(dir.path());
        dbFile = std::filesystem::canonical(db.FileName());
        std::vector<vcl::TFieldType> types;
        const Rows rows =
            query(db, "SELECT id, amount, day, stamp, region, note FROM sales ORDER BY id", &types);
        EXPECT_EQ(types, (std::vector<vcl::TFieldType>{vcl::ftLargeint, vcl::ftFloat, vcl::ftDate,
                                                       vcl::ftDateTime, vcl::ftMemo, vcl::ftMemo}));
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[1][1], "<null>");
        EXPECT_EQ(rows[1][4], "South, East");
        EXPECT_EQ(rows[1][5], "x");
        EXPECT_EQ(rows[0][5], "");
        EXPECT_EQ(rows[2][4], "'; DROP TABLE sales; --");
        EXPECT_EQ(query(db, "SELECT SUM(id), SUM(amount) FROM \"sales.csv\"")[0],
                  (std::vector<std::string>{"33", "8.5"}));
        EXPECT_EQ(query(db, "SELECT COUNT(*) FROM sales WHERE day >= '2004-02-01'")[0][0], "1");
    }
    EXPECT_FALSE(std::filesystem::exists(dbFile));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dbFile).parent_path())) << dbFile;
}

// A blank field ("  ", a tab) is no value, as an empty one is: it makes no
// column text, and is NULL in a column of numbers, dates or time stamps; a
// text column keeps it as written, and so does a column without a value,
// whose blanks are no evidence of a type (the cube's reader takes them for
// NULLs but in a text). The note of a text column names its first value that
// is neither a number nor blank.
TEST_F(LocalTables, BlankFieldsAreNoValues) {
    write_file(dir.path() + "/blanks.csv", "k,qty,amount,day,stamp,region,none,note\n"
                                           "1,\"  \",2.5,2004-01-31,\t,North,\" \",\" \"\n"
                                           "2,7,\t,\" \",2004-01-31 10:00:00, ,\t,n/a\n"
                                           "3,\t,1.5,,2004-03-01 00:00:05,East,,\n");
    const TLocalTableDatabase db(dir.path());
    std::vector<vcl::TFieldType> types;
    const Rows rows = query(db, "SELECT * FROM blanks ORDER BY k", &types);
    EXPECT_EQ(types, (std::vector<vcl::TFieldType>{vcl::ftLargeint, vcl::ftLargeint, vcl::ftFloat, vcl::ftDate,
                                                   vcl::ftDateTime, vcl::ftMemo, vcl::ftMemo, vcl::ftMemo}));
    EXPECT_EQ(rows, (Rows{{"1", "<null>", "2.5", "2004-01-31", "<null>", "North", " ", " "},
                          {"2", "7", "<null>", "<null>", "2004-01-31 10:00:00", " ", "\t", "n/a"},
                          {"3", "<null>", "1.5", "<null>", "2004-03-01 00:00:05", "East", "<null>", ""}}));
    EXPECT_EQ(db.TextColumnNote("blanks", "note"),
              "CSV file \"blanks.csv\": column \"note\" is text: line 3 holds \"n/a\", which is not a number.");
    EXPECT_EQ(db.TextColumnNote("blanks", "none"), "");
}

// A column is numeric only when every value reads back as written, and a
// date column only when every value is a date that exists.
// Amounts with fixed decimals are numbers, as spreadsheets read them
// (1.1 and 1.10 one number); codes whose number would lose what they say
// stay text.
TEST_F(LocalTables, CodesStayTextAmountsAreNumbers) {
    write_file(dir.path() + "/codes.csv",
               "code,big,plus,exp,price,neg,exact,fixed,same,zero,day,stamp,none\n"
               "007,1234567890123456,+5,1e5,12.5,-3,0.123456789012345,2.50,1.1,0,2024-02-29,2024-02-29 "
               "10:00:00,\n"
               "010,1,6,2,0.5,0,1,100.00,1.10,-0,2023-02-29,2023-02-29 10:00:00,\n");
    const TLocalTableDatabase db(dir.path());
    std::vector<vcl::TFieldType> types;
    const Rows rows = query(db,
                            "SELECT code, big, plus, exp, price, neg, exact, fixed, same, zero, day, stamp, none "
                            "FROM codes ORDER BY code",
                            &types);
    EXPECT_EQ(types, (std::vector<vcl::TFieldType>{vcl::ftMemo, vcl::ftMemo, vcl::ftMemo, vcl::ftMemo,
                                                   vcl::ftFloat, vcl::ftLargeint, vcl::ftFloat, vcl::ftFloat,
                                                   vcl::ftFloat, vcl::ftLargeint, vcl::ftMemo, vcl::ftMemo,
                                                   vcl::ftMemo}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"007", "1234567890123456", "+5", "1e5", "12.5", "-3",
                                                 "0.123456789012345", "2.5", "1.1", "0", "2024-02-29",
                                                 "2024-02-29 10:00:00", "<null>"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"010", "1", "6", "2", "0.5", "0", "1", "100", "1.1", "0",
                                                 "2023-02-29", "2023-02-29 10:00:00", "<null>"}));
    EXPECT_EQ(db.TextColumnNote("CODES", "EXP"),
              "CSV file \"codes.csv\": column \"exp\" is text: line 2 holds \"1e5\", "
              "which is not a number.");
    // A column without a value is no text column: nothing says what it holds.
    EXPECT_EQ(db.TextColumnNote("codes", "none"), "");
    EXPECT_EQ(db.TextColumnNote("codes", "price"), "");
}

TEST_F(LocalTables, ManyRowsAndEmptyTables) {
    std::string text = "n,half\n";
    for (int i = 0; i < 2500; ++i) text += std::to_string(i) + "," + std::to_string(i) + ".5\n";
    write_file(dir.path() + "/big.csv", text);
    write_file(dir.path() + "/empty.CSV", "a,b\n");
    const TLocalTableDatabase db(dir.path());
    EXPECT_EQ(query(db, "SELECT COUNT(*), SUM(n), MAX(half) FROM big")[0],
              (std::vector<std::string>{"2500", "3123750", "2499.5"}));
    EXPECT_EQ(query(db, "SELECT COUNT(*) FROM empty").at(0).at(0), "0");
}

// A file that cannot be loaded, and a spreadsheet's owner file, are left
// out, told once for all the files that give one table name: the other
// tables load, and an error of SQLite that misses the table (or view) of a
// file left out turns into that file's message. What the files loaded held
// of lines whose fields are all empty is told a file.
TEST_F(LocalTables, FilesThatCannotBeLoadedAreLeftOut) {
    EXPECT_THROW(TLocalTableDatabase(dir.path() + "/missing"), vcl::EDatabaseError);
    write_file(dir.path() + "/sales.csv", "REGION,AMOUNT\nNord,1.5\n");
    write_file(dir.path() + "/old.csv", "REGION;AMOUNT\nK\xF6ln;1,5\n"); // Windows-1252, ';'
    write_file(dir.path() + "/~$sales.csv", "x\n1\n");
    write_file(dir.path() + "/a.csv", "x\n1\n");
    write_file(dir.path() + "/A.Csv", "x\n1\n");
    write_file(dir.path() + "/a.CSV", "x\n1\n");
    // Loaded, with the lines whose fields are all empty counted.
    write_file(dir.path() + "/b.csv", "x,y\n1,2\n,\n");
    write_file(dir.path() + "/c.csv", "x,y\n,\n1,2\n,\n,\n");
    const TLocalTableDatabase db(dir.path());
    EXPECT_EQ(query(db, "SELECT REGION, AMOUNT FROM sales")[0], (std::vector<std::string>{"Nord", "1.5"}));
    const std::string old = "CSV file \"old.csv\" is separated by ';': its header line holds ';' and no ','. "
                            "Save it with ',' as the separator and '.' as the decimal point (a spreadsheet "
                            "writes ';' in a locale with a decimal comma)";
    const std::string clash = "Local tables \"A.Csv\", \"a.CSV\" and \"a.csv\" give the same table name";
    EXPECT_EQ(db.LeftOut(),
              (std::vector<std::string>{
                  clash, old, "CSV file \"~$sales.csv\" is the owner file of a spreadsheet, not a table"}));
    EXPECT_EQ(db.PassedOver(),
              (std::vector<std::string>{
                  "CSV file \"b.csv\": 1 line whose fields are all empty or blank (line 3)",
                  "CSV file \"c.csv\": 3 lines whose fields are all empty or blank (the first is "
                  "line 2)"}));
    EXPECT_EQ(query(db, "SELECT COUNT(*) FROM c").at(0).at(0), "1");
    const std::pair<std::string, std::string> errors[] = {
        {"[SQLite]no such table: OLD (1)", old}, {"[SQLite]no such table: main.old.csv (1)", old},
        {"[SQLite]no such table: a", clash},     {"[SQLite]no such table: older (1)", ""},
        {"[SQLite]no such column: old (1)", ""},
    };
    for (const auto& [error, message] : errors) EXPECT_EQ(db.LeftOutMessage(error), message) << error;
    for (const char* table : {"old", "a", "\"~$sales\""})
        EXPECT_THROW(query(db, std::string("SELECT * FROM ") + table), vcl::EDatabaseError) << table;
}

} // namespace
