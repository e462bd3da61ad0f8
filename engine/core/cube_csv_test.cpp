/*
 * These tests run records through the cube export and the dataset import and compare exact text,
 * values, error codes and messages. Export tests fill rows, build a cube from them and write it to
 * a string stream. Import tests feed text into an engine dataset or into an in-memory dataset that
 * keeps raw record bytes, and the round trips chain both directions. Two small stream buffers
 * stand in for a full output and a failing input. The diagnostic dumps of a dataset and of a
 * permutation are compared at the end.
 */
#include "engine/core/cube_csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/day_date.h"
#include "engine/core/data_cube.h"
#include "engine/core/dataset.h"
#include "engine/core/engine_test_util.h"
#include "engine/query/permutation_test_util.h"
#include "recordtypes/datetime_type.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;

// A cube of the given rows (one record each, in order) with the named facts.
HyperCubeP cube_of(const osk::SType& type, std::vector<Row>& rows, const Names& facts) {
    // The rows go in one by one in vector order, which lets the tests compare cube record r with
    // input row r.
    const DatasetP ds(new Dataset(type));
    for (auto& row : rows) ds->insert_record(row.ptr());
    return HyperCubeP(new DataCube(*ds, facts.data(), nullptr, true));
}

std::string export_text(HyperCube& cube, char separator = ';') {
    std::ostringstream out;
    export_cube_csv(cube, out, separator);
    return out.str();
}

// A writable and readable dataset over a vector of records.
class Rows : public RZVDataSet {
public:
    explicit Rows(const osk::SType& type) : RZVDataSet(type, "rows") {}

    // Copies the record's bytes out, so the stored row does not depend on the caller's record
    // afterwards. It answers 0 for success; the import turns any other answer into a format error.
    int insert(const osk::CStructPtr& record) override {
        const auto* p = static_cast<const unsigned char*>(record.data());
        rows.emplace_back(p, p + type()->record_size());
        return 0;
    }
    // The cursor moves even when the target lies outside the rows; the answer -1 then says that
    // there is no record to read.
    int move_by(int distance) override {
        cursor += distance;
        return cursor >= 0 && cursor < int(rows.size()) ? 0 : -1;
    }
    // A negative argument selects the last row, 1 the first, and 0 the place before the first,
    // where the cursor is -1 and move_by(1) reaches row 0. With no rows it answers -1 and leaves
    // the cursor alone.
    int position(int where) override {
        if (rows.empty()) return -1;
        cursor = where < 0 ? int(rows.size()) - 1 : where - 1;
        return 0;
    }
    // Needs the cursor on a row. After position(0) the cursor is -1, and its conversion to size_t
    // would index far outside the vector, so a move_by that answers 0 has to come first.
    void* current_record() override { return rows[size_t(cursor)].data(); }

    // The record's fields as their types' texts, joined by '|'.
    std::string text(size_t r) const {
        std::string s;
        for (int32_t i = 0; i < type()->field_count(); ++i) {
            const osk::SFieldRep& f = type()->field(i);
            if (i) s += '|';
            s += f.desc->to_string(rows[r].data() + f.offset, f.count());
        }
        return s;
    }

    std::vector<std::vector<unsigned char>> rows;
    int cursor = -1;
};

// A stream buffer that takes `capacity` characters, then fails.
class FullBuffer : public std::streambuf {
public:
    // Offers the whole string as the put area and overrides no overflow, so once the capacity is
    // used up the base class refuses the next character and the ostream goes bad.
    explicit FullBuffer(size_t capacity) : data(capacity, '\0') { setp(data.data(), data.data() + capacity); }
    // Returns what lies between the start of the put area and the put position, that is the
    // characters accepted so far, without the unused zero bytes behind them.
    std::string written() const { return std::string(pbase(), pptr()); }

private:
    std::string data;
};

// A stream buffer that serves its text, then throws.
class BrokenSource : public std::streambuf {
public:
    // The parameter hides the member of the same name and has been moved from, so the get area
    // must be set through this->text.
    explicit BrokenSource(std::string text) : text(std::move(text)) {
        setg(this->text.data(), this->text.data(), this->text.data() + this->text.size());
    }

protected:
    // Runs when the get area is used up. The exception surfaces in the reader as a failed read
    // instead of a normal end of input.
    int_type underflow() override { throw std::runtime_error("device gone"); }

private:
    std::string text;
};

std::string repeated(const std::string& text, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += text;
    return s;
}

// The braces take day, month, year in that order and refuse narrowing, hence the casts. The day
// count is widened to 64 bits before the multiplication, because ticks for a date centuries away
// do not fit 32 bits.
int64_t day(int32_t year, int32_t month, int32_t d) {
    const vorn::date_t date{uint8_t(d), uint8_t(month), uint16_t(year)};
    return int64_t(vorn::date_to_days(date)) * osk::ticks_per_day;
}

// Exports a cube, imports the text into a second dataset and cube, and compares both cubes. Equal
// text alone could hide a loss that both exports share, so the loaded values are compared with the
// inputs as well.
TEST(CubeCsv, RoundTripKeepsEveryValue) {
    const osk::SType source =
        make_type({Item(osk::st_char, 40, 0, "Text"), Item(osk::st_char, 4, 0, "Code"),
                   Item(osk::st_date, 0, 0, "Day"), Item(osk::st_float, 0, 0, "Ratio"),
                   Item(osk::st_double, 0, 0, "Weight"), Item(osk::st_double, 0, 0, "Amount")});
    struct Values {
        const char* text;
        const char* code;
        int64_t day;
        float ratio;
        double weight;
        double amount;
    };
    // The texts cover the quoting rules: separators, a leading quote, a quote in the middle, line
    // ends and empty values. The code made of two double quotes is written as six, each one
    // doubled plus the enclosing pair. The numbers include the smallest positive double, 5e-324,
    // and 2^24 as a float. The day 2024-02-29 and the ratio 0.1f occur twice, so those dimensions
    // have fewer values than there are records.
    const Values values[] = {
        {"a;b", "x;", day(2024, 2, 29), 0.1f, 0.1, 12.5},
        {"\"quoted\" first", "\"", day(1601, 1, 1), 1.0f / 3, 1.0 / 3, -0.125},
        {"say \"hi\"; twice", "ab", day(2700, 12, 31), 1234567.0f, 1e300, 1e15},
        {"", "", day(1970, 1, 1), -2.5f, -2.5, 0},
        {"line\nfeed and\r\nreturn", ";", day(2000, 1, 1), 3.0e-7f, 123456789.123, 0.1},
        {" lead blank", "\"\"", day(2024, 2, 29), 0.1f, 5e-324, 2.5},
        {";", "\t", day(1999, 12, 31), 16777216.0f, 0.3, 1234567.875},
    };
    std::vector<Row> rows;
    for (const Values& v : values) {
        rows.emplace_back(source);
        rows.back()
            .text("Text", v.text)
            .text("Code", v.code)
            .set("Day", v.day)
            .set("Ratio", v.ratio)
            .set("Weight", v.weight)
            .set("Amount", v.amount);
    }
    // Amount and the record count become facts, which leaves the first five fields as dimensions.
    // Each row is its own record, so the count column reads 1.
    const HyperCubeP cube = cube_of(source, rows, names({"Amount", "$reccount"}));
    const std::string csv = export_text(*cube);
    EXPECT_NE(csv.find("\"a;b\";\"x;\";2024-02-29;0.1;0.1;12.5;1\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"\"\"quoted\"\" first\";\"\"\"\";1601-01-01;"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\"line\nfeed and\r\nreturn\""), std::string::npos) << csv;

    // Import into a type of the line's layout: dimensions, then facts.
    const osk::SType back_type = make_type(
        {Item(osk::st_char, 40, 0, "Text"), Item(osk::st_char, 4, 0, "Code"), Item(osk::st_date, 0, 0, "Day"),
         Item(osk::st_float, 0, 0, "Ratio"), Item(osk::st_double, 0, 0, "Weight"),
         Item(osk::st_double, 0, 0, "Amount"), Item(osk::st_double, 0, 0, "Rows")});
    const DatasetP ds(new Dataset(back_type));
    std::istringstream in(csv);
    import_dataset_csv(*ds, in, ';');
    ASSERT_EQ(ds->record_count(), int(std::size(values)));
    const HyperCubeP back(new DataCube(*ds, names({"Amount", "Rows"}).data(), nullptr, true));
    // Equal counts show that distinct values stayed distinct and repeated ones still fell together
    // after the trip through text.
    EXPECT_EQ(back->value_counts, cube->value_counts);
    EXPECT_EQ(export_text(*back), csv);
    // Exact comparison is intended for the doubles: the export promises digits that read back to
    // the same value, so no tolerance is needed.
    for (uint32_t r = 0; r < back->record_count(); ++r) {
        EXPECT_STREQ(PXOLAP::testing::load<const char*>(back->value(0, r)), values[r].text);
        EXPECT_EQ(PXOLAP::testing::load<double>(back->value(4, r)), values[r].weight);
    }
}

TEST(CubeCsv, ExportQuotesTextsOnlyAndWritesNumbersThatReadBack) {
    const osk::SType source = make_type(
        {Item(osk::st_char, 20, 0, "T"), Item(osk::st_double, 0, 0, "X"), Item(osk::st_double, 0, 0, "F")});
    struct Values {
        const char* text;
        double x;
        double f;
    };
    // The quote in x"y is not the first character, so that text stays unquoted. 1e20 lies above
    // 2^64 and keeps its exponent, while 1234567 is written in digits. 12345678901234567 is odd
    // and above 2^53, where doubles are 2 apart, so the stored and exported value is
    // 12345678901234568.
    const Values values[] = {{"a;b", 2.5, 0.1},
                             {"\"q\"x", 0.1, 2.5},
                             {"x\"y", 1.0 / 3, 1.0 / 3},
                             {"", 1e20, 1e20},
                             {"a.b", 1234567.0, 12345678901234567.0}};
    std::vector<Row> rows;
    for (const Values& v : values) {
        rows.emplace_back(source);
        rows.back().text("T", v.text).set("X", v.x).set("F", v.f);
    }
    const HyperCubeP cube = cube_of(source, rows, names({"F"}));
    EXPECT_EQ(export_text(*cube), "\"a;b\";2.5;0.1\n"
                                  "\"\"\"q\"\"x\";0.1;2.5\n"
                                  "x\"y;0.3333333333333333;0.3333333333333333\n"
                                  ";1e+20;1e+20\n"
                                  "a.b;1234567;12345678901234568\n");
    // A number is never quoted, whatever the separator.
    EXPECT_EQ(export_text(*cube, '.').substr(0, 12), "a;b.2.5.0.1\n");
}

// An integer column reads no exponent: a whole number is written in digits,
// though "%g" would write one ("1e+06"). Facts at the ends of each integer
// width and at round numbers, and a floating dimension, read back into
// integer columns of every width.
TEST(CubeCsv, WholeNumbersAreWrittenInDigits) {
    // The I64 and U64 columns are doubles here, so their test values must be ones a double holds
    // exactly. 18446744073709549568 is 2^64 - 2048, the largest double below 2^64.
    const osk::SType source =
        make_type({Item(osk::st_char, 4, 0, "K"), Item(osk::st_double, 0, 0, "D"),
                   Item(osk::st_int16, 0, 0, "I16"), Item(osk::st_uint16, 0, 0, "U16"),
                   Item(osk::st_int32, 0, 0, "I32"), Item(osk::st_uint32, 0, 0, "U32"),
                   Item(osk::st_double, 0, 0, "I64"), Item(osk::st_double, 0, 0, "U64")});
    const std::string text =
        "a;1000000;-32768;65535;1000000;4000000000;-9223372036854775808;18446744073709549568\n"
        "b;-2000000000;32767;0;-1000000;4294967295;9007199254740992;10000000000000000000\n"
        "c;0;-1;60000;2147483647;3000000000;-1000000000000;100000000\n"
        "d;1;-20000;1;-2147483648;1;1000000000000000000;1\n";
    const DatasetP ds(new Dataset(source));
    std::istringstream in(text);
    import_dataset_csv(*ds, in, ';');
    const HyperCubeP cube(
        new DataCube(*ds, names({"I16", "U16", "I32", "U32", "I64", "U64"}).data(), nullptr, true));
    const std::string exported = export_text(*cube);
    EXPECT_EQ(exported, text);

    // Same column order as the source type, since the import assigns fields by position and not by
    // name. The floating columns D, I64 and U64 are now integers and would reject an exponent.
    const osk::SType integers =
        make_type({Item(osk::st_char, 4, 0, "K"), Item(osk::st_int32, 0, 0, "D"),
                   Item(osk::st_int16, 0, 0, "I16"), Item(osk::st_uint16, 0, 0, "U16"),
                   Item(osk::st_int32, 0, 0, "I32"), Item(osk::st_uint32, 0, 0, "U32"),
                   Item(osk::st_int64, 0, 0, "I64"), Item(osk::st_uint64, 0, 0, "U64")});
    const vorn::PTDirectSmartPtr<Rows> rows(new Rows(integers));
    std::istringstream back(exported);
    import_dataset_csv(*rows, back, ';');
    std::string read;
    for (size_t r = 0; r < rows->rows.size(); ++r) read += rows->text(r) + "\n";
    // Rows::text joins with '|', so this turns the result back into the line format; no value in
    // the text contains that character.
    std::replace(read.begin(), read.end(), '|', ';');
    EXPECT_EQ(read, text);
}

// The limit applies to the finished line, quotes included. A text of one quote and 8,187 other
// characters becomes 1 + 2 + 8,187 + 1 = 8,191 characters and just fits; one more does not. The
// field is 9,000 wide so that the line buffer, not the field, sets the limit.
TEST(CubeCsv, ExportRefusesALineBeyondTheBuffer) {
    const osk::SType source = make_type({Item(osk::st_char, 9000, 0, "T")});
    const struct {
        std::string text;
        bool fits;
    } cases[] = {
        {std::string(8191, 'x'), true},
        {std::string(8192, 'x'), false},
        {'"' + std::string(8187, 'x'), true}, // quoted: 8,191 characters
        {'"' + std::string(8188, 'x'), false},
    };
    for (const auto& c : cases) {
        std::vector<Row> rows;
        rows.emplace_back(source).text("T", "first");
        rows.emplace_back(source).text("T", c.text.c_str());
        const HyperCubeP cube = cube_of(source, rows, names({}));
        std::ostringstream out;
        const auto [code, message] = engine_error([&] { export_cube_csv(*cube, out, ';'); });
        if (c.fits) {
            EXPECT_EQ(code, 0u);
            // The first line takes 6 characters with its line feed, the second 8,191 plus a line
            // feed.
            EXPECT_EQ(out.str().size(), 6 + 8192u);
        } else {
            EXPECT_EQ(code, 0x80000au);
            EXPECT_EQ(message, "Cube record is too big to be exported into CSV format");
            // The record before the refused one is already written, and nothing of the refused
            // line reaches the stream.
            EXPECT_EQ(out.str(), "first\n");
        }
    }
}

TEST(CubeCsv, ExportReportsAFailingStream) {
    const osk::SType source = make_type({Item(osk::st_int32, 0, 0, "N"), Item(osk::st_double, 0, 0, "F")});
    std::vector<Row> rows;
    for (int32_t n : {1, 2, 3}) rows.emplace_back(source).set("N", n).set("F", 0.5);
    const HyperCubeP cube = cube_of(source, rows, names({"F"}));
    // Each line takes 6 characters, so the first fits and the second runs out of room after 4.
    FullBuffer buffer(10);
    std::ostream out(&buffer);
    const auto [code, message] = engine_error([&] { export_cube_csv(*cube, out, ';'); });
    EXPECT_EQ(code, 0x800008u);
    EXPECT_EQ(message, "Error in output stream while exporting cube into CSV format");
    EXPECT_EQ(buffer.written().substr(0, 6), "1;0.5\n");
}

TEST(CubeCsv, ImportParsesFieldsAndReportsTheLineOfAnError) {
    const osk::SType type = make_type(
        {Item(osk::st_char, 8, 0, "S"), Item(osk::st_int32, 0, 0, "N"), Item(osk::st_double, 0, 0, "X")});
    const struct {
        // A std::string with an explicit length is needed for the last case, whose zero byte would
        // otherwise end the input after "a;1;2".
        std::string input;
        unsigned error_line; // 0: no error
        std::vector<std::string> records;
        // Stays empty when the line as a whole is wrong, for example by its field count or an open
        // quote; otherwise it counts columns from 1.
        std::string column = {}; // the error's column part
    } cases[] = {
        {"x;;3\n", 0, {"x|0|3"}},
        {"x;5;3;\n", 0, {"x|5|3"}},
        {"x;5;3", 0, {"x|5|3"}},
        {" x; 7;2.5\n", 0, {" x|7|2.5"}},
        {"\"a\"\"b\" ;1;2\n", 0, {"a\"b|1|2"}},
        {"\"a\"\"b\"junk;1;2\n", 1, {}, ", column 1 (S)"},
        {"\"a;b\";1;2\n\"c\nd\";3;4\n", 0, {"a;b|1|2", "c\nd|3|4"}},
        {"x;5\n", 1, {}},
        {"x;5;3;4\n", 1, {}},
        {"x;5;3;;\n", 1, {}},
        {"x;1;abc\n", 1, {}, ", column 3 (X)"},
        {"x;y;3\n", 1, {}, ", column 2 (N)"},
        // A field converts whole, blanks around a number allowed, or names itself.
        {"x; 7 ;\t2.5 \n", 0, {"x|7|2.5"}},
        {"x;12abc;3\n", 1, {}, ", column 2 (N)"},
        {"x;1;2.5kg\n", 1, {}, ", column 3 (X)"},
        {"x;1;1e400\n", 1, {}, ", column 3 (X)"},
        {"x;99999999999;1\n", 1, {}, ", column 2 (N)"},
        {"1234567;1;1\n12345678;1;1\n", 2, {"1234567|1|1"}, ", column 1 (S)"},
        // Lines end at LF, CR LF, CR CR LF or CR; a quoted value keeps the
        // line ends inside it.
        {"a;1;1\r\nb;2;2\r\n", 0, {"a|1|1", "b|2|2"}},
        {"a;1;1\rb;2;2\r", 0, {"a|1|1", "b|2|2"}},
        {"a;1;1\r\n\r\nb;x;2\r\n", 3, {"a|1|1"}, ", column 2 (N)"},
        {"\"a\r\nb\rc\";1;2\r\n\"d\";3;4", 0, {"a\r\nb\rc|1|2", "d|3|4"}},
        {"a;1;1\r\r\nb;2;2\r\r\nc;x;3\r\r\n", 3, {"a|1|1", "b|2|2"}, ", column 2 (N)"},
        {"\"a\r\r\nb\";1;2\r\r\nc;x;4\r\r\n", 3, {"a\r\r\nb|1|2"}, ", column 2 (N)"},
        {"a;1;1\r\r\r\nb;x;2\n", 3, {"a|1|1"}, ", column 2 (N)"},
        {"a;1;1\r\rb;x;2\r\r", 3, {"a|1|1"}, ", column 2 (N)"},
        {"\"abc;1;2\n", 1, {}},
        {"a;1;1\n \t\n\nx;5\n", 4, {"a|1|1"}},
        // Lines whose fields are all empty or blank are no records, of any
        // count of fields, quoted or not; they count for line numbers.
        {";;\na;1;1\n; ;\t\n\"\";;\n;;;;;\nb;2;2\n;;\n", 0, {"a|1|1", "b|2|2"}},
        {"a;1;1\n\" \";\"\t\" ;\n\" \"\nb;x;2\n", 4, {"a|1|1"}, ", column 2 (N)"},
        {";;\nx;y;3\n", 2, {}, ", column 2 (N)"},
        {"\"\"\"\";;\n", 0, {"\"|0|0"}},
        {"\"\" x;;\n", 1, {}, ", column 1 (S)"},
        {"\"a\nb\";1;2\nx;y;z\n", 3, {"a\nb|1|2"}, ", column 2 (N)"},
        {"a;1;1\nb;1;" + std::string(8187, '0') + "\n", 0, {"a|1|1", "b|1|0"}},
        {"a;1;1\nb;1;" + std::string(8188, '0') + "\nc;1;1\n", 2, {"a|1|1"}},
        // A quote left open is an error at the record's first line, whether
        // the input or the buffer ends first, never a record made of joined lines.
        {"\"abc;1;2\n" + repeated("x;1;1\n", 3000), 1, {}},
        {"a;1;1\nx;1;\"2\n3\n", 2, {"a|1|1"}},
        {"x;1;\"2\ny;1;1\nz;1;1\n", 1, {}},
        {"a;1;1\n\"b\n" + std::string(8188, 'c') + "\";1;1\n", 2, {"a|1|1"}},
        {"\"a\n\nb\";1;2\nc;3;4\n", 0, {"a\n\nb|1|2", "c|3|4"}},
        {"a;1;1\n\"b\nc\";x;1\n", 2, {"a|1|1"}, ", column 2 (N)"},
        {std::string("a;1;2\0junk\n", 11), 1, {}},
    };
    for (const auto& c : cases) {
        // Some inputs run to thousands of characters, so the trace shows just the first 40.
        SCOPED_TRACE(c.input.substr(0, 40));
        const vorn::PTDirectSmartPtr<Rows> rows(new Rows(type));
        std::istringstream in(c.input);
        const auto [code, message] = engine_error([&] { import_dataset_csv(*rows, in, ';'); });
        if (c.error_line) {
            EXPECT_EQ(code, 0x800009u);
            EXPECT_EQ(message, "Bad CSV format or CSV fields don't match the record structure at line " +
                                   std::to_string(c.error_line) + c.column);
        } else {
            EXPECT_EQ(code, 0u) << message;
        }
        // Must stop the test on a mismatch, because the loop below indexes both lists by the same
        // r.
        ASSERT_EQ(rows->rows.size(), c.records.size());
        for (size_t r = 0; r < c.records.size(); ++r) EXPECT_EQ(rows->text(r), c.records[r]);
    }
}

TEST(CubeCsv, ImportFailsOnAStreamErrorAndOnARefusedInsert) {
    const osk::SType type = make_type({Item(osk::st_char, 8, 0, "S"), Item(osk::st_int32, 0, 0, "N")});
    const vorn::PTDirectSmartPtr<Rows> rows(new Rows(type));
    BrokenSource source("a;1\nb;2\n");
    std::istream in(&source);
    auto [code, message] = engine_error([&] { import_dataset_csv(*rows, in, ';'); });
    EXPECT_EQ(code, 0x800009u);
    EXPECT_EQ(message, "Bad CSV format or CSV fields don't match the record structure at line 3");
    EXPECT_EQ(rows->rows.size(), 2u);

    // A finished engine dataset refuses rows; with error codes that is an
    // answer, not an exception.
    const DatasetP ds(new Dataset(type));
    std::istringstream first("a;1\n");
    import_dataset_csv(*ds, first, ';');
    int32_t index = 0;
    // Asking for a dimension finishes the dataset, so this call has to stand between the two
    // imports.
    ds->get_dimension(0, {&index, 1}, false);
    // With this flag the refused insert comes back as a nonzero answer, which the import itself
    // must turn into its format error.
    ds->flags |= RZVDataSet::error_codes;
    std::istringstream second("\nb;2\n");
    std::tie(code, message) = engine_error([&] { import_dataset_csv(*ds, second, ';'); });
    EXPECT_EQ(code, 0x800009u);
    EXPECT_EQ(message, "Bad CSV format or CSV fields don't match the record structure at line 2");
}

TEST(CubeCsv, PrintDatasetWritesEveryRecord) {
    const osk::SType type = make_type({Item(osk::st_char, 8, 0, "S"), Item(osk::st_int32, 0, 0, "N")});
    const vorn::PTDirectSmartPtr<Rows> rows(new Rows(type));
    std::istringstream in("a;1\nb;2\n");
    import_dataset_csv(*rows, in, ';');
    std::ostringstream out;
    print_dataset(out, *rows);
    const std::string text = out.str();
    // Just the start of the print line is compared, then everything from its line feed on, so the
    // rest of that line may change without breaking the test.
    EXPECT_EQ(text.substr(0, 6), "rows:<");
    EXPECT_EQ(text.substr(text.find('\n')), "\n a 1 \n b 2 \n");
}

TEST(CubeCsv, PrintPermutationStats) {
    // The records hold value indexes for two dimensions with 2 and 3 values. Grouped by dimension
    // 1 first, they form 3 groups (0, 1, 2); adding dimension 0 gives 4, since no two records
    // share both indexes. These are the expected 3 and 4.
    PXOLAP::testing::TestCube t({{0, 0}, {0, 1}, {1, 2}, {1, 0}}, {2, 3});
    const PXOLAP::testing::PermutationP p = t.make({1, 0});
    // Measured times differ from run to run, so fixed ones are set; 0.5 and 0.25 are exact in
    // binary and print as written.
    p->sort_time = 0.5;
    p->dim_time = 0.25;
    std::ostringstream out;
    print_permutation_stats(out, *p);
    EXPECT_EQ(out.str(), "CubeSize:4 Values:    2     3 \nPermutation:    1     0 \n"
                         "Groups per dimension:    3     4  Sort time:0.5 Dim time:0.25");
}

} // namespace
