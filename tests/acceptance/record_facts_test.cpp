// Counts and averages per record in grid reports of cube files the program
// wrote: every total counts and averages exactly the records under it, on
// the column axis too (whose order is not the records'), when the slice's
// filter hides members, and per source row through a counting base fact.
// The program runs over a SQLite table; gridexport writes the report.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "builder/app/micro_cube_store.h"
#include "components/cube/quorvel_cube.h"
#include "platform/data/ado.h"
#include "tests/acceptance/acceptance_support.h"
#include "tools/cubetemplate/template_design.h"

using namespace acceptance;

namespace {

using Formulas = std::vector<std::pair<std::string, std::string>>;
// The texts of a grid report by (row, column, fact); a total's row or column
// is "Totals".
using Cells = std::map<std::tuple<std::string, std::string, std::string>, std::string>;

class RecordFacts : public ::testing::Test {
public:
    std::string path(const std::string& name) const { return dir.path() + "/" + name; }
    std::string connection() const { return "Driver=SQLite3;Database=" + path("data.db"); }

    // Table `table` (columns: an SQL column list) holding `rows` (SQL value
    // lists).
    void create_table(const std::string& columns, const std::vector<std::string>& rows,
                      const std::string& table = "T") const {
        vcl::TOwned<vcl::TADOConnection> c(vcl::Create<vcl::TADOConnection>(nullptr));
        c->SetConnectionString(connection());
        c->SetLoginPrompt(false);
        c->Execute("CREATE TABLE " + table + " (" + columns + ")");
        std::string values;
        for (const std::string& row : rows) values += (values.empty() ? "(" : ",(") + row + ")";
        c->Execute("INSERT INTO " + table + " VALUES " + values);
    }

    // The template of `design` (a template text without sample) and the
    // facts of `formulas`, filled with the rows `sql` gives; `adjust` may
    // change the cube's facts before it is saved.
    void write_template(const std::string& design, const Formulas& formulas, const std::string& sql,
                        const std::function<void(Quorvelcube::TQuorvelCube*)>& adjust = {}) const {
        std::istringstream in(design);
        const cube_template::TemplateDesign d = cube_template::ReadTemplateDesign(in);
        vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
        auto* c = vcl::Create<vcl::TADOConnection>(owner.get());
        c->SetLoginPrompt(false);
        c->SetConnectionString(connection());
        auto* query = vcl::Create<vcl::TADOQuery>(owner.get());
        query->SetConnection(c);
        query->SQL()->SetText(sql);
        auto* source = vcl::Create<vcl::TDataSource>(owner.get());
        source->SetDataSet(query);
        query->Open();
        Quorvelcube::TQuorvelCube* cube = cube_template::BuildTemplate(owner.get(), d, source);
        for (const auto& [name, formula] : formulas) cube->Facts()->AddFormula(name, formula);
        if (adjust) adjust(cube);
        MakeMicroCubeStore()->SaveCube(cube, path("template.cube"));
    }

    // Runs the program with the detail query `sql`, then gridexport on the
    // cube file it wrote: the cells of the CSV report, whose rows are
    // values of `row_dim`.
    Cells report(const std::string& sql, const std::string& row_dim) const {
        Rules r;
        r.sources = sql_source(connection());
        r.query = sql_query(sql);
        r.dest = "out.cube";
        write_file(path("rules.xml"), r.text());
        const RunResult run = app_test::run_program(kExe, {"-l", path("run.log"), "rules.xml"}, dir.path());
        EXPECT_EQ(run.exit, 0) << read_file(path("run.log"));
        const RunResult exported =
            app_test::run_program(GRIDEXPORT_EXE, {"out.cube", "csv", "report.csv"}, dir.path());
        EXPECT_EQ(exported.exit, 0) << exported.err;
        // A line of column values (each over its facts), a line naming the
        // row dimension and the facts, then one line per row.
        std::vector<std::vector<std::string>> lines;
        std::istringstream text(read_file(path("report.csv")));
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
            lines.push_back(fields);
        }
        Cells cells;
        size_t h = 1;
        while (h < lines.size() && (lines[h].empty() || lines[h][0] != row_dim)) ++h;
        if (h >= lines.size()) {
            ADD_FAILURE() << "no header line in " << read_file(path("report.csv"));
            return cells;
        }
        std::vector<std::string> columns(lines[h].size());
        for (size_t j = 1; j < columns.size(); ++j)
            columns[j] =
                j < lines[h - 1].size() && !lines[h - 1][j].empty() ? lines[h - 1][j] : columns[j - 1];
        for (size_t i = h + 1; i < lines.size(); ++i)
            for (size_t j = 1; j < lines[i].size() && j < columns.size(); ++j)
                if (!lines[i][j].empty()) cells[{lines[i][0], columns[j], lines[h][j]}] = lines[i][j];
        return cells;
    }

    vcl_test::TempDir dir;
};

struct Row {
    std::string r, c, p;
    double amount;
};

std::string two_places(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Rows R, C, P, AMOUNT with R on the rows, C on the columns and P outside,
// the slice's filter hiding the members hidden_r of R and hidden_c of C:
// every cell and total of the report holds the sum, the number and the
// average of the visible records under it (rows equal on R, C and P are
// one record).
void check_counts_and_averages(RecordFacts& test, const std::vector<Row>& rows,
                               const std::set<std::string>& hidden_r, const std::set<std::string>& hidden_c) {
    std::vector<std::string> values;
    for (const Row& row : rows)
        values.push_back("'" + row.r + "','" + row.c + "','" + row.p + "'," + std::to_string(row.amount));
    test.create_table("R varchar(10), C varchar(10), P varchar(10), AMOUNT double precision", values);
    std::string design = "dimension R\ndimension C\ndimension P\nbasefact AMOUNT sum\nfact Total AMOUNT sum\n"
                         "slice S\n  rows R\n  columns C\n  outside P\n";
    for (const std::string& member : hidden_r) design += "  hide R " + member + "\n";
    for (const std::string& member : hidden_c) design += "  hide C " + member + "\n";
    const std::string sql = "SELECT R, C, P, AMOUNT FROM T";
    test.write_template(design, {{"CNT", "COUNT($record)"}, {"AVGA", "AVG(Total, $record)"}}, sql);
    const Cells cells = test.report(sql, "R");

    std::map<std::pair<std::string, std::string>, double> sums;
    std::map<std::pair<std::string, std::string>, std::set<std::string>> records;
    for (const Row& row : rows) {
        if (hidden_r.count(row.r) || hidden_c.count(row.c)) continue;
        for (const std::string& r : {row.r, std::string("Totals")})
            for (const std::string& c : {row.c, std::string("Totals")}) {
                sums[{r, c}] += row.amount;
                records[{r, c}].insert(row.r + "|" + row.c + "|" + row.p);
            }
    }
    ASSERT_FALSE(cells.empty());
    for (const auto& [at, sum] : sums) {
        const auto& [r, c] = at;
        const double count = double(records[at].size());
        SCOPED_TRACE("row " + r + ", column " + c);
        EXPECT_EQ(cells.at({r, c, "Total"}), two_places(sum));
        EXPECT_EQ(cells.at({r, c, "CNT"}), two_places(count));
        EXPECT_EQ(cells.at({r, c, "AVGA"}), two_places(sum / count));
    }
    // Nothing else: no hidden member, no empty cell.
    EXPECT_EQ(cells.size(), 3 * sums.size());
}

// The column x holds two records; on the column axis its records are not
// side by side (the rows' order keeps (a, y) between them).
TEST_F(RecordFacts, ColumnTotalsCountTheirOwnRecords) {
    check_counts_and_averages(*this, {{"a", "x", "p", 1}, {"a", "y", "p", 2}, {"b", "x", "p", 4}}, {}, {});
}

// Hidden members leave their records out of every total: the grand total
// counts and averages the visible records only.
TEST_F(RecordFacts, TotalsCountOnlyVisibleRecords) {
    std::vector<Row> rows;
    for (int i = 0; i < 80; ++i)
        rows.push_back({std::string(1, char('a' + i % 4)), std::string(1, char('x' + (i * 7 / 5) % 3)),
                        "p" + std::to_string(i % 6), double(1 + (i * 13) % 17)});
    check_counts_and_averages(*this, rows, {"b"}, {"y"});
}

// Averages per source row through a counting base fact, over a source that
// takes the minimum: a cell adds the source's values at its records (one
// per value of P here) as a row total adds those at its cells, and divides
// by the source rows under it.
TEST_F(RecordFacts, AveragePerRowOfAMinimumAddsTheValuesBelowEveryPoint) {
    create_table("R varchar(10), C varchar(10), P varchar(10), AMOUNT double precision",
                 {"'a','x','p1',5", "'a','x','p2',0", "'a','x','p2',0", "'a','y','p1',2", "'b','x','p1',4"});
    // N is no column: the counting base fact counts the source rows.
    const std::string sql = "SELECT R, C, P, AMOUNT FROM T";
    write_template("dimension R\ndimension C\ndimension P\nbasefact AMOUNT sum\nbasefact N count\n"
                   "slice S\n  rows R\n  columns C\n  outside P\n",
                   {{"MN", "MIN($self, AMOUNT)"}, {"CNTR", "COUNT($record)"}, {"AVGM", "AVG(MN, $record)"}},
                   sql);
    const Cells cells = report(sql, "R");
    ASSERT_FALSE(cells.empty());
    // (a, x): (5 + 0) / 3; the row total a: (MIN(5, 0) + 2) / 4; the column
    // total x: (MIN(5, 0) + 4) / 4.
    struct Average {
        const char *r, *c, *value;
    };
    for (const Average& want :
         {Average{"a", "x", "1.67"}, Average{"a", "y", "2.00"}, Average{"b", "x", "4.00"},
          Average{"a", "Totals", "0.50"}, Average{"b", "Totals", "4.00"}, Average{"Totals", "x", "1.00"}}) {
        SCOPED_TRACE(std::string("row ") + want.r + ", column " + want.c);
        EXPECT_EQ(cells.at({want.r, want.c, "AVGM"}), want.value);
    }
    EXPECT_EQ(cells.at({"a", "x", "CNTR"}), "3.00");
    EXPECT_EQ(cells.at({"a", "x", "MN"}), "0.00");
}

// A summed fact beside a fact that takes the last value along an outside
// dimension whose member the slice's filter hides: the visible records of
// a tuple (U is not in the slice, so rows equal on R and X are one tuple)
// are summed at every row and at the total, whether the last value comes
// from a LAST fact or from a dimension aggregator of another fact, with
// one or two rows.
TEST_F(RecordFacts, SumsBesideALastValueAlongAFilteredOutsideDimension) {
    const std::vector<Row> one_row = {{"c", "x", "u1", 3.0}, {"c", "y", "u1", 2.5}, {"c", "y", "u2", 1.0}};
    std::vector<Row> two_rows = one_row;
    for (const Row& row : {Row{"d", "x", "u1", 7.0}, Row{"d", "y", "u1", 4.0}, Row{"d", "y", "u2", 0.5}})
        two_rows.push_back(row);
    const struct Case {
        const char* name;
        const std::vector<Row>& rows;
        bool dimension_aggregator;
    } cases[] = {
        {"LAST fact", one_row, false},
        {"dimension aggregator LAST along X", one_row, true},
        {"LAST fact, two rows", two_rows, false},
        {"dimension aggregator, two rows", two_rows, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = std::string("T") + char('0' + (&c - cases));
        std::vector<std::string> values;
        for (const Row& row : c.rows)
            values.push_back("'" + row.r + "','" + row.c + "','" + row.p + "'," + std::to_string(row.amount));
        create_table("R varchar(10), X varchar(10), U varchar(10), AMOUNT real", values, table);
        const std::string sql = "SELECT R, X, U, AMOUNT FROM " + table;
        const std::string design = "dimension R\ndimension X\ndimension U\nbasefact AMOUNT sum\n"
                                   "slice S\n  rows R\n  outside X\n  hide X x\n";
        if (c.dimension_aggregator)
            write_template(design + "fact LX AMOUNT sum\n", {{"S", "SUM($self, AMOUNT)"}}, sql,
                           [](Quorvelcube::TQuorvelCube* cube) {
                               cube->Facts()->Find("LX", true)->DimAggrs()->Add("X", Quorvelenums::fa_LAST);
                           });
        else
            write_template(design, {{"S", "SUM($self, AMOUNT)"}, {"LS", "LAST($self, AMOUNT)"}}, sql);
        const Cells cells = report(sql, "R");
        ASSERT_FALSE(cells.empty());
        // Row fields: r is R, c is X, p is U.
        std::map<std::string, double> sums;
        for (const Row& row : c.rows)
            if (row.c != "x") {
                sums[row.r] += row.amount;
                sums["Totals"] += row.amount;
            }
        for (const auto& [r, sum] : sums) {
            SCOPED_TRACE("row " + r);
            int found = 0;
            for (const auto& [at, text] : cells)
                if (std::get<0>(at) == r && std::get<2>(at) == "S") {
                    EXPECT_EQ(text, two_places(sum));
                    ++found;
                }
            EXPECT_EQ(found, 1);
        }
    }
}

} // namespace
