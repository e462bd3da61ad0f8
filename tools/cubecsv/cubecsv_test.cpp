// cubecsv run as a process over real files: what an import accepts, what it
// refuses and how it says so, and the record limit on the cubes it loads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "components/cube/quorvel_cube.h"
#include "components/storage/micro_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"

namespace {

using namespace Quorvelcube;
using namespace Quorvelenums;
namespace fs = std::filesystem;

struct Ended {
    int status;
    std::string output; // standard output and error
};

// One column of each type an import reads, and the fact.
const char* const columns[] = {"S", "B", "W", "SI", "I", "F", "C", "DT", "D", "T", "Amount"};
const char* const defaults[] = {"key", "1",          "1",          "1",        "1", "1",
                                "1",   "2004-01-05", "2004-01-05", "10.00.00", "1"};

class CubecsvTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cubecsv_XXXXXX").string();
        dir = mkdtemp(pattern.data());
        design = (dir / "design.cube").string();
        make_design();
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
        return path(name);
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static Ended cubecsv(const std::string& arguments, const std::string& environment = "") {
        const std::string command = environment + " '" CUBECSV_EXE "' " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        Ended ended{-1, {}};
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ended.output.append(buffer, n);
        const int status = pclose(pipe);
        ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ended;
    }
    Ended import(const std::string& text, const std::string& cube = "out.cube",
                 const std::string& flags = "") {
        return cubecsv("import '" + write("in.csv", text) + "' --design '" + design + "' '" + path(cube) +
                       "'" + flags);
    }

    // A line of the columns in `order`: each the value `values` gives it, else its default.
    static std::string line_of(const std::vector<std::string>& order,
                               const std::map<std::string, std::string>& values = {}) {
        std::string line;
        for (size_t i = 0; i < order.size(); ++i) {
            std::string value = order[i];
            for (size_t k = 0; k < std::size(columns); ++k)
                if (order[i] == columns[k]) value = defaults[k];
            if (values.count(order[i])) value = values.at(order[i]);
            line += (i ? ";" : "") + value;
        }
        return line;
    }
    static std::string header() {
        std::string line;
        for (size_t i = 0; i < std::size(columns); ++i) line += (i ? ";" : "") + std::string(columns[i]);
        return line;
    }
    static std::string line_with(const std::string& column, const std::string& value) {
        return line_of(std::vector<std::string>(std::begin(columns), std::end(columns)), {{column, value}});
    }

    // The template: every column of `columns` over two records.
    void make_design() {
        vcl::TOwned<TQuorvelCube> cube(vcl::Create<TQuorvelCube>(nullptr));
        const TOLAPFieldType types[] = {oft_String, oft_Boolean,  oft_Word,     oft_Smallint, oft_Integer,
                                        oft_Float,  oft_Currency, oft_DateTime, oft_Date,     oft_Time};
        for (size_t i = 0; i < std::size(types); ++i) cube->Dims()->Add(columns[i], types[i]);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        const std::string text = header() + "\n" + line_with("S", "a") + "\n" + line_with("S", "b") + "\n";
        cube->ImportData(write("design.csv", text), 1);
        vcl::TOwned<Quorvelutils::TQuorvelMicroCube> container(
            vcl::Create<Quorvelutils::TQuorvelMicroCube>(nullptr, cube.get()));
        container->SaveCube(design);
    }

    fs::path dir;
    std::string design;
};

// The fields of an exported line, quotes undone.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.back() += line[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

struct Case {
    const char* column;
    std::string text;
    const char* exported; // null: the line is refused
};

const std::string latin_254(254, 'x');
const std::string cyrillic_254 = [] {
    std::string s;
    for (int i = 0; i < 127; ++i) s += "\xD0\x96";
    return s;
}();

const Case cases[] = {
    // A field converts whole, with blanks around a number, date or time.
    {"I", " 42 ", "42"},
    {"I", "+7", "7"},
    {"I", "-2147483648", "-2147483648"},
    {"SI", "-32768", "-32768"},
    {"W", "65535", "65535"},
    {"B", "0", "0"},
    {"B", "255", "255"}, // the stored byte, not a truth value
    {"B", "-0", "0"},
    {"W", "-0", "0"},
    {"F", "12.75", "12.75"},
    {"F", "1e3", "1000"},
    {"F", ".5", "0.5"},
    {"F", "-0", "-0"},
    {"F", "-nan", "-nan"},
    {"F", "0.30000000000000004", "0.30000000000000004"},
    {"F", "1.7976931348623157e308", "1.7976931348623157e+308"},
    {"F", "4.9406564584124654e-324", "4.94066e-324"},
    {"C", "\t1234.5", "1234.5"},
    {"DT", "2004-01-05", "2004-01-05-00.00.00.000000"},
    {"DT", "2004-02-29-23.59.59.500000", "2004-02-29-23.59.59.500000"},
    {"DT", "2004-01-05-10.20.30.000005", "2004-01-05-10.20.30.000005"},
    {"D", " 2004-02-29 ", "2004-02-29"},
    {"T", "23.59.59.999999", "23.59.59.999999"},
    {"S", " blanks kept ", " blanks kept "},
    {"S", "\"a;b\"", "a;b"},
    {"S", "\"quoted\" ", "quoted"},
    {"S", "Москва 東京 e\xCC\x81", "Москва 東京 e\xCC\x81"},
    {"S", latin_254, latin_254.c_str()},
    {"S", cyrillic_254, cyrillic_254.c_str()},
    // The null a double column writes is an integer column's null.
    {"I", "2.2250738585072014e-308", "2147483647"},
    {"SI", " 2.2250738585072014e-308", "32767"},
    {"W", "2.2250738585072014e-308", "32767"},
    // Read in part, wrapped or rolled over before: refused.
    {"F", "12,75", nullptr},
    {"F", "1.234,50", nullptr},
    {"F", "1,234", nullptr},
    {"I", "1e3", nullptr},
    {"I", "12abc", nullptr},
    {"I", "0x10", nullptr},
    {"F", "2.5kg", nullptr},
    {"D", "2004-01-05 garbage", nullptr},
    {"DT", "2004-01-05 10:30:00", nullptr},
    {"D", "2004-01-05-10.30.00", nullptr},
    {"DT", "10.30.00", nullptr},
    {"I", "99999999999", nullptr},
    {"SI", "40000", nullptr},
    {"W", "70000", nullptr},
    {"W", "-1", nullptr},
    {"B", "300", nullptr},
    {"F", "1e400", nullptr},
    {"I", "2.2e-308", nullptr},
    {"B", "2.2250738585072014e-308", nullptr},
    {"D", "2004-02-30", nullptr},
    {"D", "2004-13-01", nullptr},
    {"DT", "2004-01-05-25.00.00", nullptr},
    {"DT", "2004-01-05-10.75.00", nullptr},
    {"T", "24.00.00", nullptr},
    // A short fraction: half a second to a reader, 5 microseconds to the engine.
    {"DT", "2004-01-05-10.20.30.5", nullptr},
    {"T", "10.20.30.5", nullptr},
    {"I", "abc", nullptr},
    {"S", "\"a\"junk", nullptr},
    {"I", "\"42\"7", nullptr},
    // Longer than the import's text column (254 bytes): refused, never cut.
    {"S", latin_254 + "x", nullptr},
    {"S", cyrillic_254 + "\xD0\x96", nullptr},
};

int column_number(const std::string& name) {
    for (size_t i = 0; i < std::size(columns); ++i)
        if (name == columns[i]) return int(i) + 1;
    return 0;
}

TEST_F(CubecsvTool, ImportTakesWholeFieldsOrRefusesTheLine) {
    // Every accepted case is one record, keyed by its Amount; the file has a
    // byte-order mark and CR LF line ends, and its header puts the text last.
    std::vector<std::string> order(std::begin(columns) + 1, std::end(columns));
    order.push_back("S");
    std::string text = "\xEF\xBB\xBF";
    for (size_t i = 0; i < order.size(); ++i) text += (i ? ";" : "") + order[i];
    text += "\r\n";
    int key = 0;
    for (const Case& c : cases)
        if (c.exported)
            text += line_of(order, {{c.column, c.text}, {"Amount", std::to_string(++key)}}) + "\r\n";
    const Ended imported = import(text);
    ASSERT_EQ(imported.status, 0) << imported.output;
    EXPECT_EQ(imported.output,
              path("in.csv") + ": " + std::to_string(key) + " records saved to " + path("out.cube") + "\n");

    const Ended exported = cubecsv("export '" + path("out.cube") + "' '" + path("out.csv") + "' --header");
    ASSERT_EQ(exported.status, 0) << exported.output;
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(read(path("out.csv")));
    for (std::string line; std::getline(in, line);) lines.push_back(split(line));
    ASSERT_EQ(lines.size(), size_t(key) + 1);
    const std::vector<std::string>& names = lines[0];
    const auto at = [&](const std::vector<std::string>& line, const std::string& name) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return line.at(i);
        ADD_FAILURE() << "no column " << name;
        return std::string();
    };
    std::map<std::string, const std::vector<std::string>*> by_key;
    for (size_t r = 1; r < lines.size(); ++r) by_key[at(lines[r], "Amount")] = &lines[r];
    key = 0;
    for (const Case& c : cases) {
        if (!c.exported) continue;
        const std::string amount = std::to_string(++key);
        SCOPED_TRACE(std::string(c.column) + " " + c.text.substr(0, 40));
        ASSERT_TRUE(by_key.count(amount));
        EXPECT_EQ(at(*by_key[amount], c.column), c.exported);
    }

    for (const Case& c : cases) {
        if (c.exported) continue;
        SCOPED_TRACE(std::string(c.column) + " " + c.text.substr(0, 40));
        const std::string good = line_with("S", "good");
        const Ended refused =
            import(header() + "\n" + good + "\n\n" + line_with(c.column, c.text) + "\n", "no.cube");
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.output,
                  "cubecsv: EOLAPRuntimeError: Bad CSV format or CSV fields don't match the record "
                  "structure at line 4, column " +
                      std::to_string(column_number(c.column)) + " (" + c.column + ")\n");
        EXPECT_FALSE(fs::exists(path("no.cube")));
    }
}

// A refused record is named by the file's line where it begins: the header
// is line 1, and blank lines, lines of separators and the line ends inside
// a quoted value count.
TEST_F(CubecsvTool, RefusalsNameTheFilesOwnLine) {
    const std::vector<std::string> all(std::begin(columns), std::end(columns));
    const std::string good = line_with("S", "good"), bad = line_with("Amount", "12,75");
    const std::string two_lines = line_of(all, {{"S", "\"a\nb\""}});
    const std::string amount = ", column 11 (Amount)";
    const struct {
        const char* what;
        std::string records;
        int line; // without a header
        std::string column;
    } cases[] = {
        {"the second record", good + "\n" + bad + "\n", 2, amount},
        {"after blank lines", good + "\n\n;;;\n \n" + bad + "\n", 5, amount},
        {"after a value over two lines", two_lines + "\n" + bad + "\n", 3, amount},
        {"a value over two lines", good + "\n" + line_of(all, {{"S", "\"a\nb\""}, {"Amount", "x"}}) + "\n", 2,
         amount},
        {"too many fields", good + "\n" + good + ";1\n", 2, ""},
    };
    for (const bool with_header : {true, false})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (with_header ? "" : ", no header"));
            const Ended e = import((with_header ? header() + "\n" : "") + c.records, "no.cube",
                                   with_header ? "" : " --no-header");
            EXPECT_EQ(e.status, 1);
            EXPECT_EQ(e.output,
                      "cubecsv: EOLAPRuntimeError: Bad CSV format or CSV fields don't match the record "
                      "structure at line " +
                          std::to_string(c.line + with_header) + c.column + "\n");
            EXPECT_FALSE(fs::exists(path("no.cube")));
        }
}

// A file as Python's csv module writes it on Windows: its CR LF line ends go
// through a text-mode stream, which writes each LF as CR LF, so records end
// in CR CR LF and a value's line break is CR LF; lines of a blank and of a
// tab stand between its records. The import takes the records Python's csv
// reads of the file, less the lines whose fields are all blank, and counts a
// CR CR LF as one line end.
TEST_F(CubecsvTool, ImportReadsAFileWrittenByPythonOnWindows) {
    const auto python = [&](const std::string& script, const std::string& arguments) {
        std::ofstream(path("script.py"), std::ios::binary) << script;
        const std::string command = "python3 '" + path("script.py") + "' " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string output;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << output;
        return output;
    };
    // The last record's I is the script's second argument.
    const std::string writer =
        "import csv, sys\n"
        "def record(s, i, amount):\n"
        "    return [s, 1, 1, 1, i, 1, 1, '2004-01-05-00.00.00.000000', '2004-01-05',\n"
        "            '10.00.00.000000', amount]\n"
        "with open(sys.argv[1], 'w', newline='\\r\\n') as f:\n"
        "    w = csv.writer(f, delimiter=';')\n"
        "    w.writerow(['S', 'B', 'W', 'SI', 'I', 'F', 'C', 'DT', 'D', 'T', 'Amount'])\n"
        "    w.writerow(record('a', 42, 2.5))\n"
        "    f.write(' \\n')\n"
        "    w.writerow(record('b\\nc', -7, 3))\n"
        "    f.write('\\t\\n')\n"
        "    w.writerow(record(' d;e ', sys.argv[2], -0.125))\n";
    python(writer, "'" + path("in.csv") + "' 1");
    ASSERT_NE(read(path("in.csv")).find(";2.5\r\r\n \r\n\"b\r\nc\";"), std::string::npos);
    Ended e = cubecsv("import '" + path("in.csv") + "' --design '" + design + "' '" + path("out.cube") + "'");
    ASSERT_EQ(e.status, 0) << e.output;
    e = cubecsv("export '" + path("out.cube") + "' '" + path("out.csv") + "' --header");
    ASSERT_EQ(e.status, 0) << e.output;
    const std::string same =
        "import csv, sys\n"
        "def records(name):\n"
        "    lines = csv.reader(open(name, newline=''), delimiter=';')\n"
        "    return sorted(r for r in lines if any(f.strip(' \\t') for f in r))\n"
        "print(records(sys.argv[1]) == records(sys.argv[2]), len(records(sys.argv[2])))\n";
    EXPECT_EQ(python(same, "'" + path("in.csv") + "' '" + path("out.csv") + "'"), "True 4\n");

    python(writer, "'" + path("in.csv") + "' x");
    e = import(read(path("in.csv")), "no.cube");
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.output, "cubecsv: EOLAPRuntimeError: Bad CSV format or CSV fields don't match the record "
                        "structure at line 7, column 5 (I)\n");
}

// The slice of the design hides R = b and shows C = y alone: the cube an
// import saves keeps both by value, though the file's records put other
// values before them.
TEST_F(CubecsvTool, ImportKeepsTheSliceFilterAndSingleValue) {
    // The values the filter hides in R, and the values C shows.
    using Shown = std::pair<std::vector<std::string>, std::vector<std::string>>;
    const auto shown = [](TQuorvelCube* cube) {
        if (!cube->get_active()) cube->set_active(true);
        Shown out;
        for (TNodeComponent* node : cube->get_children())
            if (auto* slice = dynamic_cast<TQuorvelSlice*>(node)) {
                slice->set_active(true);
                slice->GetDimensionsFilter()->FetchValues(
                    cube->Dims()->Find("R", true),
                    [&](TCubeDim*, const vcl::Variant& v, TFilterState, bool&) {
                        out.first.push_back(vcl::VarToStr(v));
                    },
                    TFilterStates{fs_FilteredOut});
                TSliceDim* single = slice->Dims()->Find("C");
                for (int i = 0; i < single->get_visible_count(); ++i)
                    out.second.push_back(vcl::VarToStr(single->get_visible_values(i)));
            }
        return out;
    };
    {
        vcl::TOwned<TQuorvelCube> cube(vcl::Create<TQuorvelCube>(nullptr));
        cube->Dims()->Add("R", oft_String);
        cube->Dims()->Add("C", oft_String);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->ImportData(write("design.csv", "R;C;Amount\nb;x;1\nc;x;2\nc;y;3\n"), 1);
        auto* slice = vcl::Create<TQuorvelSlice>(cube.get(), cube.get());
        slice->Dims()->Add("R", da_vertical, -1);
        slice->Dims()->Add("C", da_outside, -1)->set_disallow_multiple_values(true);
        slice->set_active(true);
        TDimsFilter* filter = slice->GetDimensionsFilter();
        filter->FilterValue(cube->Dims()->Find("R", true), vcl::Variant("b"), true)->Apply();
        filter->FilterValue(cube->Dims()->Find("C", true), vcl::Variant("y"), false)->Apply();
        ASSERT_EQ(shown(cube.get()), (Shown{{"b"}, {"y"}}));
        vcl::TOwned<Quorvelutils::TQuorvelMicroCube> container(
            vcl::Create<Quorvelutils::TQuorvelMicroCube>(nullptr, cube.get()));
        container->SaveCube(design);
    }
    const Ended imported = import("R;C;Amount\na;w;10\nb;x;20\nb;y;30\nc;y;40\n");
    ASSERT_EQ(imported.status, 0) << imported.output;
    vcl::TOwned<Quorvelutils::TQuorvelMicroCube> loaded(
        vcl::Create<Quorvelutils::TQuorvelMicroCube>(nullptr));
    loaded->LoadCube(path("out.cube"));
    EXPECT_EQ(shown(loaded->ensure_cube()), (Shown{{"b"}, {"y"}}));
}

// The record counts of a cube that no base fact counts ("$reccount") are
// whole numbers of 1 to 2^53, judged by their text: a line with any other
// is refused, naming the line and the column, even where a double would
// round it onto a whole number in range.
TEST_F(CubecsvTool, RecordCountsAreWholeNumbersOfAtLeastOne) {
    const std::string head = header() + ";$reccount\n", good = line_with("S", "a") + ";3\n";
    // The text read, and how the export writes the count back.
    const std::pair<const char*, const char*> accepted[] = {
        {" 9007199254740992 ", "9007199254740992"}, {"1e+06", "1000000"}, {"+7.0", "7"}, {"0.25e2", "25"}};
    std::string text = head + good;
    for (const auto& [count, written] : accepted) text += line_with("S", count) + ";" + count + "\n";
    Ended e = import(text);
    ASSERT_EQ(e.status, 0) << e.output;
    e = cubecsv("export '" + path("out.cube") + "' '" + path("out.csv") + "' --header");
    ASSERT_EQ(e.status, 0) << e.output;
    const std::string exported = read(path("out.csv"));
    EXPECT_NE(exported.find(";3\n"), std::string::npos) << exported;
    for (const auto& [count, written] : accepted)
        EXPECT_NE(exported.find(";" + std::string(written) + "\n"), std::string::npos) << count << "\n"
                                                                                       << exported;

    for (const char* count :
         {"0", "-3", "2.5", "1e300", "9007199254740994", "", "nan", "inf", "0.99", "9007199254740993",
          "9.007199254740993e15", "9007199254740992.5", "1.0000000000000001"}) {
        SCOPED_TRACE(count);
        e = import(head + good + line_with("S", "b") + ";" + count + "\n", "no.cube");
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.output, "cubecsv: EOLAPRuntimeError: Bad CSV format or CSV fields don't match the record "
                            "structure at line 3, column 12 ($reccount)\n");
        EXPECT_FALSE(fs::exists(path("no.cube")));
    }
}

TEST_F(CubecsvTool, RecordLimitOfTheOtherTools) {
    const std::string limited = "TESSAFORM_TEMPLATE_MAX_RECORDS=1";
    const std::string refusal =
        "The cube file holds 2 records, more than the limit of 1 (TESSAFORM_TEMPLATE_MAX_RECORDS)";
    Ended e = cubecsv("export '" + design + "' '" + path("out.csv") + "'", limited);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.output.find(refusal), std::string::npos) << e.output;
    EXPECT_FALSE(fs::exists(path("out.csv")));

    const std::string csv = write("two.csv", header() + "\n" + line_with("S", "x") + "\n");
    e = cubecsv("import '" + csv + "' --design '" + design + "' '" + path("out.cube") + "'", limited);
    EXPECT_EQ(e.status, 1);
    EXPECT_NE(e.output.find(refusal), std::string::npos) << e.output;
    EXPECT_FALSE(fs::exists(path("out.cube")));

    e = cubecsv("export '" + design + "' '" + path("out.csv") + "'", "TESSAFORM_TEMPLATE_MAX_RECORDS=2");
    EXPECT_EQ(e.status, 0) << e.output;
}

} // namespace
