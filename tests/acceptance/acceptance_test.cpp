// The program from rule file to cube files, run as a process: exit status,
// run log and the files written, each loaded back and compared with a
// GROUP BY of the same rows in the database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "tests/acceptance/acceptance_support.h"

namespace fs = std::filesystem;
using namespace acceptance;

namespace {

// Stamps before 1899-12-30 and the dates of a master over them; the
// quantities are powers of two, so a cube's total says which rows it holds.
const std::pair<const char*, int> kEarlyStamps[] = {
    {"1850-06-15 12:00:00", 1},  {"1899-11-30 18:00:00", 2},  {"1899-12-01 06:00:00", 4},
    {"1899-12-28 18:00:00", 8},  {"1899-12-29 00:00:00", 16}, {"1899-12-29 06:00:00", 32},
    {"1899-12-30 06:00:00", 64},
};
const char* const kEarlyDays[] = {"1850-06-15", "1899-11-30", "1899-12-28", "1899-12-29", "1899-12-30"};

// What the day and month masters over those dates give: per cube file, the
// quantity and the time stamps it holds, as cubecsv writes them.
struct PeriodCube {
    std::string file;
    double quantity;
    std::map<std::string, int> stamps;
};
const std::vector<PeriodCube> kEarlyDayCubes = {
    {"sales_d_1850-06-15.cube", 1, {{"1850-06-15-12.00.00.000000", 1}}},
    {"sales_d_1899-11-30.cube", 2, {{"1899-11-30-18.00.00.000000", 1}}},
    {"sales_d_1899-12-28.cube", 8, {{"1899-12-28-18.00.00.000000", 1}}},
    {"sales_d_1899-12-29.cube", 48, {{"1899-12-29-00.00.00.000000", 1}, {"1899-12-29-06.00.00.000000", 1}}},
    {"sales_d_1899-12-30.cube", 64, {{"1899-12-30-06.00.00.000000", 1}}},
};
const std::vector<PeriodCube> kEarlyMonthCubes = {
    {"sales_m_06-1850.cube", 1, {}},
    {"sales_m_11-1899.cube", 2, {}},
    {"sales_m_12-1899.cube", 124, {}},
};

class Acceptance : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(out_dir()); }

    std::string out_dir() const { return dir.path() + "/out"; }
    void write_template() { WriteTemplate(dir.path() + "/template.cube"); }
    std::string out(const std::string& name) const { return out_dir() + "/" + name; }

    // Writes rules.xml and runs the program in the scratch folder with its
    // log in run.log; `log` holds the log afterwards.
    RunResult run(const Rules& rules, std::vector<std::string> args = {}) {
        write_file(dir.path() + "/rules.xml", rules.text());
        return run_file(std::move(args));
    }

    RunResult run_file(std::vector<std::string> args = {}, const std::string& exe = kExe,
                       std::vector<std::string> before = {}) {
        fs::remove(dir.path() + "/run.log");
        args.insert(args.begin(), {"-l", dir.path() + "/run.log"});
        args.push_back("rules.xml");
        if (!before.empty()) {
            before.push_back(kExe);
            args.insert(args.begin(), before.begin(), before.end());
        }
        RunResult r = app_test::run_program(exe, args, dir.path());
        log = read_file(dir.path() + "/run.log");
        return r;
    }

    // The lines "\t\tSaving cube <file>..." in log order, as file names.
    std::vector<std::string> saved() const {
        std::vector<std::string> names;
        for (const std::string& m : log_messages(log))
            if (m.rfind("\t\tSaving cube ", 0) == 0)
                names.push_back(fs::path(m.substr(14, m.size() - 17)).filename());
        return names;
    }

    // The cube file holds the rows of the database that `where` picks.
    void expect_rows(const SalesDatabase& db, const std::string& file, const std::string& where) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(fs::exists(out(file))) << log;
        const CubeTotals got = ReadCubeTotals(out(file));
        const CubeTotals want = db.group(where);
        EXPECT_GT(want.records, 0);
        EXPECT_EQ(got.records, want.records);
        EXPECT_EQ(got.quantity, want.quantity);
        EXPECT_NEAR(got.amount, want.amount, 1e-9 * std::fabs(want.amount));
    }

    // The run wrote exactly these cubes, each with its quantity and stamps.
    void expect_period_cubes(const std::vector<PeriodCube>& cubes) {
        std::vector<std::string> files;
        for (const PeriodCube& cube : cubes) files.push_back(cube.file);
        EXPECT_EQ(files_in(out_dir()), files) << log;
        for (const PeriodCube& cube : cubes) {
            SCOPED_TRACE(cube.file);
            if (!fs::exists(out(cube.file))) continue;
            const CubeTotals got = ReadCubeTotals(out(cube.file));
            EXPECT_EQ(got.quantity, cube.quantity);
            if (!cube.stamps.empty()) {
                EXPECT_EQ(exported_values(out(cube.file), "SALE_DATE"), cube.stamps);
            }
        }
    }

    // The values of a column of a cube file as `cubecsv export` writes them
    // from the stored ticks, read without the run's conversions of dates
    // and times; each counted once.
    std::map<std::string, int> exported_values(const std::string& cube, const std::string& column) {
        const std::string text = dir.path() + "/export.csv";
        const RunResult r =
            app_test::run_program(CUBECSV_EXE, {"export", cube, text, "--header"}, dir.path());
        EXPECT_EQ(r.exit, 0) << r.err;
        std::istringstream in(read_file(text));
        const auto fields = [](const std::string& line) {
            std::vector<std::string> out(1);
            for (char c : line) {
                if (c == ';')
                    out.emplace_back();
                else
                    out.back() += c;
            }
            return out;
        };
        std::string line;
        std::getline(in, line);
        const std::vector<std::string> names = fields(line);
        const size_t at = size_t(std::find(names.begin(), names.end(), column) - names.begin());
        std::map<std::string, int> values;
        while (std::getline(in, line))
            if (at < names.size()) values[fields(line).at(at)] = 1;
        return values;
    }

    vcl_test::TempDir dir;
    std::string log;
};

// ---- SQL sources ----

struct SqlCase {
    bool postgres;
    bool subQuery;
};

class SqlSources : public Acceptance, public ::testing::WithParamInterface<SqlCase> {
protected:
    void SetUp() override {
        Acceptance::SetUp();
        if (GetParam().postgres && !vcl_test::pg_server().ok) FAIL() << vcl_test::kNoPgServer;
        db = std::make_unique<SalesDatabase>(GetParam().postgres, dir.path());
    }

    Rules rules(const std::string& where = "") const {
        Rules r;
        r.sources = sql_source(db->connection());
        r.query = sql_query(kSelect + db->table("SALES") + where);
        r.masters = std::string(GetParam().subQuery ? "<Mode>SubQuery</Mode>" : "") +
                    master("SELECT REGION, REGION_NAME FROM " + db->table("REGIONS"), "REGION", "REGION",
                           "<TitleField>REGION_NAME</TitleField><Prefix> - </Prefix>") +
                    master("SELECT CHANNEL FROM " + db->table("CHANNELS"), "CHANNEL", "CHANNEL");
        return r;
    }

    std::vector<std::string> password_args() const {
        return GetParam().postgres ? std::vector<std::string>{"-p", db->password()}
                                   : std::vector<std::string>{};
    }

    std::unique_ptr<SalesDatabase> db;
};

// Keys in byte order, the first master changing fastest.
const char* const kSixCubes[] = {"sales_East_Retail.cube",     "sales_North_Retail.cube",
                                 "sales_South_Retail.cube",    "sales_East_Wholesale.cube",
                                 "sales_North_Wholesale.cube", "sales_South_Wholesale.cube"};

TEST_P(SqlSources, TwoMastersGiveOneCubePerCombination) {
    write_template();
    RunResult r = run(rules(), password_args());
    EXPECT_EQ(r.exit, 0) << log;
    EXPECT_EQ(saved(), std::vector<std::string>(std::begin(kSixCubes), std::end(kSixCubes))) << log;
    EXPECT_EQ(count_of(log, "Error"), 0u) << log;
    for (const char* region : kRegions)
        for (const char* channel : kChannels)
            expect_rows(*db, std::string("sales_") + region + "_" + channel + ".cube",
                        "REGION = " + quoted(region) + " AND CHANNEL = " + quoted(channel));
    if (GetParam().postgres) {
        for (const std::string* text : std::initializer_list<const std::string*>{&log, &r.out, &r.err})
            EXPECT_EQ(text->find(db->password()), std::string::npos);
    }

    // One combination without rows: skipped with 200, the others written.
    for (const auto& f : fs::directory_iterator(out_dir())) fs::remove(f.path());
    r = run(rules(" WHERE NOT (REGION = 'East' AND CHANNEL = 'Wholesale')"), password_args());
    EXPECT_EQ(r.exit, 200) << log;
    EXPECT_EQ(saved().size(), 5u) << log;
    EXPECT_EQ(files_in(out_dir()).size(), 5u);
    EXPECT_FALSE(fs::exists(out("sales_East_Wholesale.cube")));
    EXPECT_EQ(count_of(log, "\t\t#200 No data in Detail query: "), 1u) << log;
    expect_rows(*db, "sales_East_Retail.cube", "REGION = 'East' AND CHANNEL = 'Retail'");
}

// Master values are data: a quote or a "../" changes neither the SQL nor
// the folder a cube goes to.
TEST_P(SqlSources, HostileMasterValues) {
    write_template();
    db->execute("CREATE TABLE " + db->table("NAMES") + " (NAME varchar(40))");
    for (const char* name : {"North", "x') OR ('1'='1", "../up"}) {
        db->execute("INSERT INTO " + db->table("NAMES") + " VALUES (" + quoted(name) + ")");
        if (std::string(name) != "North")
            db->execute("INSERT INTO " + db->table("SALES") + " VALUES (" + quoted(name) +
                        ", 'Product A', 'Retail', '2024-01-05', 3, 1000)");
    }
    Rules r = rules();
    r.masters = std::string(GetParam().subQuery ? "<Mode>subquery</Mode>" : "") +
                master("SELECT NAME FROM " + db->table("NAMES"), "NAME", "REGION");
    EXPECT_EQ(run(r, password_args()).exit, 0) << log;
    EXPECT_EQ(files_in(out_dir()), (std::vector<std::string>{"sales_---up.cube", "sales_North.cube",
                                                             "sales_x') OR ('1'-'1.cube"}));
    expect_rows(*db, "sales_North.cube", "REGION = 'North'");
    expect_rows(*db, "sales_x') OR ('1'-'1.cube", "REGION = " + quoted("x') OR ('1'='1"));
    expect_rows(*db, "sales_---up.cube", "REGION = '../up'");
    EXPECT_FALSE(fs::exists(dir.path() + "/up.cube"));
    EXPECT_FALSE(fs::exists(dir.path() + "/sales_--_up.cube"));
}

// A parameter from the command line replaces the rule file's value, as
// data; a period master splits by month.
TEST_P(SqlSources, ParametersAndPeriods) {
    write_template();
    Rules r = rules();
    r.parameters = "<Parameters><Parameter code=\"c\"><Field>CHANNEL</Field><Operator>=</Operator>"
                   "<Value>'Retail'</Value></Parameter></Parameters>";
    r.masters = std::string(GetParam().subQuery ? "<Mode>subquery</Mode>" : "") +
                master("SELECT REGION, REGION_NAME FROM " + db->table("REGIONS"), "REGION", "REGION");
    std::vector<std::string> args = password_args();
    args.insert(args.end(), {"-C", "Wholesale"});
    EXPECT_EQ(run(r, args).exit, 0) << log;
    EXPECT_EQ(files_in(out_dir()).size(), 3u);
    for (const char* region : kRegions)
        expect_rows(*db, std::string("sales_") + region + ".cube",
                    "REGION = " + quoted(region) + " AND CHANNEL = 'Wholesale'");

    for (const auto& f : fs::directory_iterator(out_dir())) fs::remove(f.path());
    r.parameters.clear();
    r.masters = std::string(GetParam().subQuery ? "<Mode>subquery</Mode>" : "") +
                master("SELECT SALE_DATE FROM " + db->table("SALES") + " ORDER BY SALE_DATE", "SALE_DATE",
                       "SALE_DATE", "<Period> Month </Period>");
    EXPECT_EQ(run(r, password_args()).exit, 0) << log;
    EXPECT_EQ(saved(), (std::vector<std::string>{"sales_m_01-2024.cube", "sales_m_02-2024.cube",
                                                 "sales_m_03-2024.cube"}))
        << log;
    expect_rows(*db, "sales_m_01-2024.cube", "SALE_DATE >= '2024-01-01' AND SALE_DATE < '2024-02-01'");
    expect_rows(*db, "sales_m_02-2024.cube", "SALE_DATE >= '2024-02-01' AND SALE_DATE < '2024-03-01'");
    expect_rows(*db, "sales_m_03-2024.cube", "SALE_DATE >= '2024-03-01' AND SALE_DATE < '2024-04-01'");
}

// Before 1899-12-30 a later time of day is a smaller date-time number of the
// class library: rows still land in their own period's cube, and each cube
// holds the instants the source held.
TEST_P(SqlSources, TimesBefore1900) {
    write_template();
    const std::string days = db->table("DAYS"), stamps = db->table("STAMPS");
    db->execute("CREATE TABLE " + days + " (DAY date)");
    for (const char* day : kEarlyDays) db->execute("INSERT INTO " + days + " VALUES ('" + day + "')");
    db->execute("CREATE TABLE " + stamps +
                " (REGION varchar(40), PRODUCT varchar(20), CHANNEL varchar(20), SALE_DATE timestamp, "
                "QUANTITY integer, AMOUNT double precision)");
    for (const auto& [stamp, quantity] : kEarlyStamps)
        db->execute("INSERT INTO " + stamps + " VALUES ('North', 'Product A', 'Retail', '" + stamp + "', " +
                    std::to_string(quantity) + ", 1)");
    Rules r = rules();
    r.query = sql_query(kSelect + stamps);
    for (const auto& [period, cubes] :
         {std::pair{"day", kEarlyDayCubes}, std::pair{"month", kEarlyMonthCubes}}) {
        SCOPED_TRACE(period);
        for (const auto& f : fs::directory_iterator(out_dir())) fs::remove(f.path());
        r.masters = std::string(GetParam().subQuery ? "<Mode>subquery</Mode>" : "") +
                    master("SELECT DAY FROM " + days, "DAY", "SALE_DATE",
                           std::string("<Period>") + period + "</Period>");
        EXPECT_EQ(run(r, password_args()).exit, 0) << log;
        expect_period_cubes(cubes);
    }
}

INSTANTIATE_TEST_SUITE_P(, SqlSources,
                         ::testing::Values(SqlCase{false, false}, SqlCase{false, true}, SqlCase{true, false},
                                           SqlCase{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.postgres ? "PostgreSQL" : "SQLite") +
                                    (info.param.subQuery ? "SubQuery" : "Filter");
                         });

// SQL that the database reads as names, literals and comments: no
// placeholder is seen in them, no condition goes into them and nothing in
// them changes. Each literal picks rows that a changed one would miss, and
// each cube equals the GROUP BY of the same rows.
class SqlTexts : public Acceptance, public ::testing::WithParamInterface<bool> {};

TEST_P(SqlTexts, NamesLiteralsAndCommentsAsTheDatabaseReadsThem) {
    const bool postgres = GetParam();
    if (postgres && !vcl_test::pg_server().ok) FAIL() << vcl_test::kNoPgServer;
    SalesDatabase db(postgres, dir.path());
    write_template();
    const std::string sales = db.table("SALES");
    db.execute("INSERT INTO " + sales + " VALUES ('it''s :x', 'Product A', 'Retail', '2024-01-05', 3, 7.5)");
    const std::string named = kSelect + "(SELECT *, REGION AS ";
    const std::vector<std::string> password =
        postgres ? std::vector<std::string>{"-p", db.password()} : std::vector<std::string>{};
    struct Case {
        std::string sql;
        std::string where;   // of the rows the cube holds
        bool retail = false; // with a parameter CHANNEL = 'Retail'
    };
    std::vector<Case> cases = {
        {kSelect + sales + " WHERE REGION = 'it''s :x'", "REGION = 'it''s :x'"},
        {named + "\"r:x\" FROM " + sales + ") s WHERE \"r:x\" = 'North' -- :x",
         "REGION = 'North' AND CHANNEL = 'Retail'", true},
    };
    if (postgres) {
        cases.push_back({kSelect + sales + " WHERE REGION = E'it\\'s :x'", "REGION = 'it''s :x'"});
        cases.push_back({kSelect + sales + " WHERE REGION = $q$it's :x$q$", "REGION = 'it''s :x'"});
        cases.push_back({kSelect + sales + " /* a /* b */ :x */ WHERE REGION = 'East'", "REGION = 'East'"});
        cases.push_back(
            {kSelect + sales + " WHERE NOT (REGION = $$ ) GROUP BY :x $$)", "CHANNEL = 'Retail'", true});
        cases.push_back(
            {kSelect + sales + " WHERE NOT (REGION = E'\\' ORDER BY :x')", "CHANNEL = 'Retail'", true});
        // A line comment ends at a carriage return as well.
        cases.push_back({kSelect + sales + " -- all :x&#13;WHERE REGION = 'East'",
                         "REGION = 'East' AND CHANNEL = 'Retail'", true});
    } else {
        cases.push_back({named + "[r:x] FROM " + sales + ") s WHERE [r:x] = 'North'", "REGION = 'North'"});
        cases.push_back({named + "`r:x` FROM " + sales + ") s WHERE `r:x` = 'South'",
                         "REGION = 'South' AND CHANNEL = 'Retail'", true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        for (const auto& f : fs::directory_iterator(out_dir())) fs::remove(f.path());
        Rules r;
        r.sources = sql_source(db.connection());
        r.query = sql_query(c.sql);
        if (c.retail)
            r.parameters = "<Parameters><Parameter code=\"c\"><Field>CHANNEL</Field><Operator>=</Operator>"
                           "<Value>'Retail'</Value></Parameter></Parameters>";
        ASSERT_EQ(run(r, password).exit, 0) << log;
        expect_rows(db, "sales.cube", c.where);
    }
}

INSTANTIATE_TEST_SUITE_P(, SqlTexts, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "PostgreSQL" : "SQLite"); });

// A refused log-on ends the run with 100; the password shows nowhere.
TEST_F(Acceptance, WrongPassword) {
    if (!vcl_test::pg_server().ok) FAIL() << vcl_test::kNoPgServer;
    write_template();
    SalesDatabase db(true, dir.path());
    Rules r;
    r.sources = sql_source(db.connection());
    r.query = sql_query(kSelect + db.table("SALES"));
    r.masters = master("SELECT REGION FROM " + db.table("REGIONS"), "REGION", "REGION");
    const std::string wrong = "Wrong-" + db.password().substr(0, 6) + "-secret";
    const RunResult result = run(r, {"-p", wrong});
    EXPECT_EQ(result.exit, 100) << log;
    EXPECT_EQ(count_of(log, "\t#100 System Error:\" EOleException, '"), 1u) << log;
    for (const std::string* text :
         std::initializer_list<const std::string*>{&log, &result.out, &result.err}) {
        EXPECT_EQ(text->find(wrong), std::string::npos) << *text;
        EXPECT_EQ(text->find(db.password()), std::string::npos);
    }
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// ---- XML dataset files ----

TEST_F(Acceptance, XmlFilesOneFileAWildcardAndAMalformedFile) {
    write_template();
    SalesDatabase db(false, dir.path());
    write_sales_xml(dir.path() + "/all.xml", [](int, const Sale&) { return true; });
    write_sales_xml(dir.path() + "/part-1.xml", [](int i, const Sale&) { return i < 50; });
    write_sales_xml(dir.path() + "/part-2.xml", [](int i, const Sale&) { return i >= 50; });
    Rules r;
    r.sources =
        sql_source(db.connection()) + "<DataSource code=\"x\"><Type>xml</Type><Path>PATH</Path></DataSource>";
    r.query = "<Query><DataSource>x</DataSource></Query>";
    r.masters = master("SELECT REGION FROM " + db.table("REGIONS"), "REGION", "REGION");
    for (const char* path : {"all.xml", "part-*.xml"}) {
        SCOPED_TRACE(path);
        Rules each = r;
        each.sources.replace(each.sources.find("PATH"), 4, dir.path() + "/" + path);
        EXPECT_EQ(run(each).exit, 0) << log;
        for (const char* region : kRegions)
            expect_rows(db, std::string("sales_") + region + ".cube", "REGION = " + quoted(region));
        for (const auto& f : fs::directory_iterator(out_dir())) fs::remove(f.path());
    }

    // A malformed file of the series loses every cube (the program has no
    // way to skip the file).
    write_file(dir.path() + "/part-3.xml", "<QuorvelDataset><Table><Field name=\"REGION\"");
    Rules bad = r;
    bad.sources.replace(bad.sources.find("PATH"), 4, dir.path() + "/part-*.xml");
    EXPECT_EQ(run(bad).exit, 244) << log;
    EXPECT_EQ(count_of(log, "#500 Error generating cube: "), 3u) << log;
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// The stamps of TimesBefore1900 as a series of two dataset files, and the
// master's dates as a file of their own.
TEST_F(Acceptance, XmlTimesBefore1900) {
    write_template();
    const std::string head = "<QuorvelDataset><Table><Field name=\"REGION\"/><Field name=\"PRODUCT\"/>"
                             "<Field name=\"CHANNEL\"/><Field name=\"SALE_DATE\" type=\"DateTime\" "
                             "format=\"yyyy-MM-dd HH:mm:ss\"/><Field name=\"QUANTITY\" type=\"Integer\"/>"
                             "<Field name=\"AMOUNT\" type=\"Float\"/></Table><Data>";
    std::string parts[2];
    for (size_t i = 0; i < std::size(kEarlyStamps); ++i)
        parts[i % 2] += std::string("<row REGION=\"North\" PRODUCT=\"Product A\" CHANNEL=\"Retail\" SALE_DATE=\"") +
                        kEarlyStamps[i].first + "\" QUANTITY=\"" + std::to_string(kEarlyStamps[i].second) +
                        "\" AMOUNT=\"1\"/>";
    for (int i = 0; i < 2; ++i)
        write_file(dir.path() + "/stamps-" + std::to_string(i) + ".xml", head + parts[i] + "</Data></QuorvelDataset>");
    std::string days = "<QuorvelDataset><Table><Field name=\"DAY\" type=\"DateTime\" "
                       "format=\"yyyy-MM-dd HH:mm\"/></Table><Data>";
    for (const char* day : kEarlyDays) days += std::string("<row DAY=\"") + day + "\"/>";
    write_file(dir.path() + "/days.xml", days + "</Data></QuorvelDataset>");

    Rules r;
    r.sources = "<DataSource code=\"x\"><Type>xml</Type><Path>" + dir.path() +
                "/stamps-*.xml</Path></DataSource><DataSource code=\"d\"><Type>xml</Type><Path>" + dir.path() +
                "/days.xml</Path></DataSource>";
    r.query = "<Query><DataSource>x</DataSource></Query>";
    for (const auto& [period, cubes] :
         {std::pair{"day", kEarlyDayCubes}, std::pair{"month", kEarlyMonthCubes}}) {
        SCOPED_TRACE(period);
        for (const auto& f : fs::directory_iterator(out_dir())) fs::remove(f.path());
        r.masters = "<MasterField><Query><DataSource>d</DataSource></Query><KeyField>DAY</KeyField>"
                    "<ForeignField>SALE_DATE</ForeignField><Period>" +
                    std::string(period) + "</Period></MasterField>";
        EXPECT_EQ(run(r).exit, 0) << log;
        expect_period_cubes(cubes);
    }
}

// A String field's length counts characters, whatever bytes they take: a
// value at or under it arrives whole, a longer one as its first characters,
// so two values that differ after them become one. An error in one file of
// a series names that file.
TEST_F(Acceptance, XmlLengthCountsCharacters) {
    write_template();
    const std::string head = "<QuorvelDataset><Table><Field name=\"REGION\" length=\"6\"/>"
                             "<Field name=\"PRODUCT\" length=\"8\"/><Field name=\"CHANNEL\"/>"
                             "<Field name=\"SALE_DATE\" type=\"DateTime\" format=\"yyyy-MM-dd HH:mm\"/>"
                             "<Field name=\"QUANTITY\" type=\"Integer\"/><Field name=\"AMOUNT\" "
                             "type=\"Float\"/></Table><Data>";
    auto row = [](const std::string& region, const std::string& product, const std::string& amount = "1") {
        return "<row REGION=\"" + region + "\" PRODUCT=\"" + product +
               "\" CHANNEL=\"Retail\" SALE_DATE=\"2024-01-05\" QUANTITY=\"1\" AMOUNT=\"" + amount + "\"/>";
    };
    write_file(dir.path() + "/texts-1.xml", head + row("Москва", "ООО Ромашка") + row("Омск", "ООО Лилия") +
                                                row("Новосибирск", "ООО Лилия") + "</Data></QuorvelDataset>");
    write_file(dir.path() + "/texts-2.xml", head + row("北海道札幌市", "株式会社") + row("東京都", "株式会社") +
                                                row("神奈川県横浜市", "株式会社") + "</Data></QuorvelDataset>");
    Rules r;
    r.sources = "<DataSource code=\"x\"><Type>xml</Type><Path>" + dir.path() + "/texts-*.xml</Path></DataSource>";
    r.query = "<Query><DataSource>x</DataSource></Query>";
    ASSERT_EQ(run(r).exit, 0) << log;
    const CubeTotals got = ReadCubeTotals(out("sales.cube"));
    EXPECT_EQ(got.records, 6);
    EXPECT_EQ(got.values.at("REGION"), (std::map<std::string, int>{{"Москва", 1},
                                                                   {"Омск", 1},
                                                                   {"Новоси", 1},
                                                                   {"北海道札幌市", 1},
                                                                   {"東京都", 1},
                                                                   {"神奈川県横浜", 1}}));
    EXPECT_EQ(got.values.at("PRODUCT"),
              (std::map<std::string, int>{{"ООО Рома", 1}, {"ООО Лили", 1}, {"株式会社", 1}}));

    // A third file with a value its type rejects, then malformed.
    fs::remove(out("sales.cube"));
    const std::string third = dir.path() + "/texts-3.xml";
    write_file(third, head + row("Омск", "x", "3000,00") + "</Data></QuorvelDataset>");
    EXPECT_EQ(run(r).exit, 244) << log;
    EXPECT_EQ(
        count_of(log, "Invalid value '3000,00' for field 'AMOUNT' of type 'ftFloat'. The field reads '.' "
                      "as its decimal point; decimalpoint=\",\" on its Field element reads 3000,00 as "
                      "3000. (file \"" +
                          third + "\")\n"),
        1u)
        << log;
    write_file(third, head + "<row REGION=\"x\"></Data></QuorvelDataset>");
    EXPECT_EQ(run(r).exit, 244) << log;
    EXPECT_EQ(count_of(log, "'. (file \"" + third + "\")\n"), 1u) << log;
    EXPECT_EQ(count_of(log, "XML parsing error at line 1 column "), 1u) << log;
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// A value its field does not read says what the field reads: the decimal
// point that reads 3000,00, and for a date the forms read, with a format
// the field passed over named and why. NaN and 1e400 are no
// Float, so no dataset file puts one into a cube.
TEST_F(Acceptance, XmlValuesSayWhatTheirFieldReads) {
    write_template();
    const auto file = [&](const std::string& format, const std::string& amount) {
        write_file(dir.path() + "/sales.xml",
                   "<QuorvelDataset><Table><Field name=\"REGION\"/><Field name=\"PRODUCT\"/><Field "
                   "name=\"CHANNEL\"/><Field name=\"SALE_DATE\" type=\"DateTime\" format=\"" +
                       format +
                       "\"/><Field name=\"QUANTITY\" type=\"Integer\"/><Field name=\"AMOUNT\" "
                       "type=\"Float\"/></Table><Data><row REGION=\"North\" PRODUCT=\"Product A\" "
                       "CHANNEL=\"Retail\" SALE_DATE=\"2024-01-05\" QUANTITY=\"1\" AMOUNT=\"" +
                       amount + "\"/></Data></QuorvelDataset>");
    };
    Rules r;
    r.sources =
        "<DataSource code=\"x\"><Type>xml</Type><Path>" + dir.path() + "/sales.xml</Path></DataSource>";
    r.query = "<Query><DataSource>x</DataSource></Query>";
    const struct {
        std::string format, amount, message;
    } cases[] = {
        {"yyyy-MM-dd HH:mm", "3000,00",
         "Invalid value '3000,00' for field 'AMOUNT' of type 'ftFloat'. The field reads '.' as its decimal "
         "point; decimalpoint=\",\" on its Field element reads 3000,00 as 3000."},
        {"yyyy-MM-ddTHH:mm", "3000.00",
         "Invalid value '2024-01-05' for field 'SALE_DATE' of type 'ftDateTime'. Its format "
         "\"yyyy-MM-ddTHH:mm\" was not used (at least one whitespace expected between date and time), so "
         "the field reads a date as 31.12.2024, with a time as 31.12.2024 23:59:59."},
        // No NaN or infinity: a Float reads digits within a double's range.
        {"yyyy-MM-dd HH:mm:ss", "NaN", "Invalid value 'NaN' for field 'AMOUNT' of type 'ftFloat'."},
        {"yyyy-MM-dd HH:mm:ss", "1e400", "Invalid value '1e400' for field 'AMOUNT' of type 'ftFloat'."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + " " + c.amount);
        file(c.format, c.amount);
        EXPECT_EQ(run(r).exit, 244) << log;
        EXPECT_EQ(count_of(log, c.message), 1u) << log;
        EXPECT_TRUE(files_in(out_dir()).empty());
    }
    // As the messages say.
    file("yyyy-MM-dd HH:mm:ss", "3000.00");
    ASSERT_EQ(run(r).exit, 0) << log;
    EXPECT_EQ(ReadCubeTotals(out("sales.cube")).amount, 3000);
}

// ---- bad input ----

TEST_F(Acceptance, MalformedRuleFileAndMissingTemplate) {
    write_file(dir.path() + "/rules.xml", "<MicroCubeScript><SourceMicrocube>t.cube</Source");
    RunResult r = run_file();
    EXPECT_EQ(r.exit, 44);
    const std::vector<std::string> messages = log_messages(log);
    ASSERT_GE(messages.size(), 3u) << log;
    EXPECT_EQ(messages[1].rfind(
                  "\t#300 Application Error: TFException: Error parcing file \"rules.xml\": libexpat: ", 0),
              0u)
        << log;

    Rules rules;
    rules.sources = sql_source("Driver=SQLite3;Database=" + dir.path() + "/none.db");
    rules.query = sql_query("SELECT 1");
    rules.templ = "missing/template.cube";
    r = run(rules);
    EXPECT_EQ(r.exit, 144);
    EXPECT_EQ(count_of(log, "\t#400 Application Error: TFException: Template microcube \"" + dir.path() +
                                "/missing/template.cube\" not found\n"),
              1u)
        << log;
    EXPECT_TRUE(files_in(out_dir()).empty());
    EXPECT_FALSE(fs::exists(dir.path() + "/none.db"));
}

// A detail query nested deeper than anybody writes one (parentheses 200,000
// deep) with a parameter to place is read within bounded stack: the run
// ends with the database's own refusal of the text, never a crash.
TEST_F(Acceptance, DeeplyNestedQueriesAreReadWithinBoundedStack) {
    write_template();
    SalesDatabase db(false, dir.path());
    constexpr size_t kDepth = 200000;
    Rules rules;
    rules.sources = sql_source(db.connection());
    rules.query = sql_query(kSelect + db.table("SALES") + " WHERE " + std::string(kDepth, '(') +
                            "QUANTITY > 0" + std::string(kDepth, ')'));
    rules.parameters = "<Parameters><Parameter code=\"c\"><Field>CHANNEL</Field><Operator>=</Operator>"
                       "<Value>'Retail'</Value></Parameter></Parameters>";
    const RunResult r = run(rules);
    EXPECT_EQ(r.exit, 244) << r.err;
    EXPECT_EQ(count_of(log, "Log stopped"), 1u)
        << log.substr(log.size() - std::min<size_t>(log.size(), 2000));
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// A scheduler starts the program in a folder of its own: a database named
// relative to the rule file's folder is not found there, and is named with
// the folder it was looked for in; no empty database is left behind, read
// through SQLite's library or through the driver.
TEST_F(Acceptance, MissingSqliteDatabaseIsNamedAndNotCreated) {
    write_template();
    SalesDatabase db(false, dir.path());
    const std::string elsewhere = dir.path() + "/elsewhere";
    fs::create_directory(elsewhere);
    const char* const sources[] = {
        "<Type>ado</Type><ConnectionString>Driver=SQLite3;Database=sales.db</ConnectionString>",
        "<Type>ado</Type><ConnectionString>Driver=SQLite3;Database=sales.db;StepAPI=0</ConnectionString>",
        "<Type>bde</Type><DatabaseName>Driver=SQLite3;Database=sales.db</DatabaseName>",
    };
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        Rules rules;
        rules.sources = std::string("<DataSource code=\"db\">") + source + "</DataSource>";
        rules.query = sql_query(kSelect + db.table("SALES"));
        rules.dest = dir.path() + "/out/sales.cube";
        write_file(dir.path() + "/rules.xml", rules.text());
        const RunResult r = app_test::run_program(
            kExe, {"-l", dir.path() + "/run.log", dir.path() + "/rules.xml"}, elsewhere);
        log = read_file(dir.path() + "/run.log");
        fs::remove(dir.path() + "/run.log");
        EXPECT_EQ(r.exit, 100) << log;
        EXPECT_EQ(
            count_of(log, "[SQLite]database file \"sales.db\" not found (relative to the current folder \"" +
                              elsewhere + "\")"),
            1u)
            << log;
        EXPECT_TRUE(files_in(elsewhere).empty());
        EXPECT_TRUE(files_in(out_dir()).empty());
    }
}

// Parameters add conditions; they never bind a placeholder of the SQL, and
// a "Parameters" element inside "Query" is no parameter at all. A
// placeholder that nothing binds is refused before any query runs, where it
// would have run as NULL and given "No data".
TEST_F(Acceptance, PlaceholderThatNothingBinds) {
    write_template();
    SalesDatabase db(false, dir.path());
    Rules rules;
    rules.sources = sql_source(db.connection());
    rules.query = "<Query><DataSource>db</DataSource><SQL>" + kSelect + db.table("SALES") +
                  " WHERE REGION = :M</SQL><Parameters><Parameter code=\"M\"><Field>REGION</Field>"
                  "<Operator>=</Operator><Value>'North'</Value></Parameter></Parameters></Query>";
    EXPECT_EQ(run(rules, {"-M", "North"}).exit, 44) << log;
    EXPECT_EQ(count_of(log, "\t#300 Application Error: TFException: Placeholder \":M\" in tag \"SQL\" of "
                            "\"Query\" is not bound by any parameter, master field or macro\n"),
              1u)
        << log;
    EXPECT_EQ(count_of(log, "No data"), 0u) << log;

    // The same in a master query.
    rules.query = sql_query(kSelect + db.table("SALES"));
    rules.masters =
        master("SELECT REGION FROM " + db.table("REGIONS") + " WHERE REGION != :Skip", "REGION", "REGION");
    EXPECT_EQ(run(rules).exit, 44) << log;
    EXPECT_EQ(count_of(log, "\t#300 Application Error: TFException: Placeholder \":Skip\" in tag \"SQL\" of "
                            "\"MasterField\" is not bound by any parameter, master field or macro\n"),
              1u)
        << log;
    EXPECT_TRUE(files_in(out_dir()).empty());
}

TEST_F(Acceptance, UnknownSourceType) {
    write_template();
    Rules rules;
    rules.sources = "<DataSource code=\"db\"><Type>csv</Type></DataSource>";
    rules.query = sql_query("SELECT 1");
    EXPECT_EQ(run(rules).exit, 44);
    EXPECT_EQ(
        count_of(
            log,
            "\t#300 Application Error: TFException: \t\tType should be BDE, ADO, LocalTable, DOA or XML\n"),
        1u)
        << log;
    EXPECT_TRUE(files_in(out_dir()).empty());
}

// Files written by an earlier run stay as they were when the destination
// cannot be written.
TEST_F(Acceptance, UnwritableDestinationKeepsEarlierFiles) {
    write_template();
    SalesDatabase db(false, dir.path());
    Rules rules;
    rules.sources = sql_source(db.connection());
    rules.query = sql_query(kSelect + db.table("SALES"));
    rules.masters = master("SELECT REGION FROM " + db.table("REGIONS"), "REGION", "REGION");
    ASSERT_EQ(run(rules).exit, 0) << log;
    std::map<std::string, std::string> before;
    for (const std::string& f : files_in(out_dir())) before[f] = read_file(out(f));
    ASSERT_EQ(before.size(), 3u);

    // Other rows this time, into a folder the program may not write to
    // (root ignores permissions, so the run then goes without the
    // capabilities that let it: as the folder's owner it may then only read
    // it, while the build tree stays reachable wherever it lies).
    db.execute("DELETE FROM " + db.table("SALES") + " WHERE PRODUCT = 'Product A'");
    write_file(dir.path() + "/rules.xml", rules.text());
    chmod(out_dir().c_str(), 0555);
    RunResult r;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run the program without root's rights";
        r = run_file({}, "/usr/bin/setpriv", {"--bounding-set=-dac_override,-dac_read_search", "--"});
    } else {
        r = run_file();
    }
    chmod(out_dir().c_str(), 0755);
    EXPECT_EQ(r.exit, 244) << log << r.err;
    EXPECT_EQ(count_of(log, "#500 Error generating cube: "), 3u) << log;
    std::map<std::string, std::string> after;
    for (const std::string& f : files_in(out_dir())) after[f] = read_file(out(f));
    EXPECT_TRUE(after == before);
}

} // namespace
