// The run from rule file to saved cubes, in one process: set-up and the
// run step over a SQLite database and XML files, with a template made in
// code and a store that records what each saved cube held.
#include "builder/app/cube_steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "builder/app/destinations.h"
#include "builder/app/run_test_support.h"
#include "builder/rules/retcode.h"
#include "components/chart/quorvel_chart.h"
#include "components/grid/grid_settings.h"
#include "components/grid/quorvel_grid.h"
#include "components/views/view_fields.h"
#include "platform/app/application.h"

using namespace app_test;
using namespace run_test;
namespace fs = std::filesystem;

namespace {

// Stands in for a grid or chart and keeps what the run does to it. With `activatable` false,
// SetViewActive(true) leaves the view inactive, which models a view that never comes up.
// `factsShown` counts the calls of MakeViewFactsVisible.
struct FakeControl : TViewControl {
    FakeControl(bool grid, std::string title) : grid(grid), title(std::move(title)) {}
    bool IsGrid() const override { return grid; }
    bool ViewActive() override { return active; }
    void SetViewActive(bool value) override { active = value && activatable; }
    std::string Title() override { return title; }
    void SetTitle(const std::string& value) override { title = value; }
    void MakeViewFactsVisible() override { ++factsShown; }
    bool grid;
    std::string title;
    bool active = false;
    bool activatable = true;
    int factsShown = 0;
};

// Each test gets its own folder, with the rule file, database, template and log at the top and the
// cubes in "out". Tests fill `design`, `views` and `before_save` first, then call run(), then look
// at `saved`, `log`, RetCode and `form`.
class Run : public ::testing::Test {
protected:
    // RetCode is shared by the whole process, so a code left by an earlier test would otherwise
    // show up in this one.
    void SetUp() override {
        RetCode = 0;
        fs::create_directory(dir.path() + "/out");
    }
    // The factory set by run() captures `this`. It is a static setting that outlives the fixture,
    // so it is cleared before the captured object goes away.
    void TearDown() override { TFaceForm::SetCubeStepsFactory({}); }

    std::string db() const { return dir.path() + "/sales.db"; }
    std::string out(const std::string& name) const { return dir.path() + "/out/" + name; }

    // The arguments go into the XML as they are, so callers escape their own text, as the period
    // test does with `&lt;`. The destination element stays last before the closing root tag;
    // MissingDestinationEndsTheRunStep cuts the text between exactly those two points.
    std::string rules(const std::string& query, const std::string& masters, const std::string& more = "") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MicroCubeScript encoding=\"utf-8\">"
               "<SourceMicrocube>t.cube</SourceMicrocube>"
               "<DataSource code=\"db\"><Type>ado</Type><ConnectionString>Driver=SQLite3;Database=" +
               db() +
               "</ConnectionString></DataSource>"
               "<DataSource code=\"xml\"><Type>xml</Type><Path>" +
               dir.path() + "/sales.xml</Path></DataSource>" + query + masters + more + "<DestMicrocube>" +
               out("sales.cube") + "</DestMicrocube></MicroCubeScript>";
    }

    // Set-up and the run step, as the message loop runs them.
    void run(const std::string& ruleText) {
        write_file(dir.path() + "/rules.xml", ruleText);
        // The template file is empty on purpose: it has to exist for the path to be accepted,
        // while the cube itself comes from `design` through the store.
        write_file(dir.path() + "/t.cube", "");
        // The log and the code start afresh on each call, so counts and codes after a second run()
        // in one test belong to that run alone. `saved` is not cleared here; a test that runs
        // twice clears it itself.
        fs::remove(dir.path() + "/run.log");
        RetCode = 0;
        // The lambda reads `design`, `views` and `before_save` when the form asks for its steps,
        // so they must be set before run(). Changing `before_save` later has no effect on a store
        // already made, since the store holds a copy.
        TFaceForm::SetCubeStepsFactory([this] {
            auto store = std::make_unique<MemoryStore>(saved, design);
            store->fail_ = before_save;
            return std::make_unique<TTemplateCubeSteps>(std::move(store), views);
        });
        form = vcl::MakeOwned<TFaceForm>(nullptr, 0);
        form->CmdLineParams.RuleFile = dir.path() + "/rules.xml";
        form->CmdLineParams.LogFileName = dir.path() + "/run.log";
        form->CmdLineParams.Complete = true;
        // FormCreate does the set-up and ProcessMessages lets the run step happen. The log is
        // closed before it is read, so the text is complete. The form stays alive afterwards for
        // tests that look at its ViewHolders.
        form->FormCreate(nullptr);
        vcl::Application->ProcessMessages();
        form->CloseLog();
        log = read_file(dir.path() + "/run.log");
    }

    // The search goes on one character after each hit, so overlapping matches are counted too.
    size_t count(const std::string& text) const {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    vcl_test::TempDir dir;
    std::vector<SavedCube> saved;
    MemoryStore::Design design;
    TViewControlLister views;
    // Called with the path of each cube about to be saved. Tests use it to look at titles and view
    // states at that moment, or throw from it to make one save fail.
    std::function<void(const std::string&)> before_save;
    vcl::TOwned<TFaceForm> form;
    std::string log;
};

// EmptyCombinationsAndLostCubes expects this statement word for word in the log, so a change to
// the columns has to be made there as well.
const std::string kSqlQuery = "<Query><DataSource>db</DataSource><SQL>SELECT REGION_ID, REGION, PRODUCT, "
                              "CHANNEL, SALE_DATE, AMOUNT, QTY "
                              "FROM SALES</SQL></Query>";

// The key and the title differ here: files are named by REGION_ID, as in "sales_1.cube", while
// grid titles show REGION_NAME, as in "North region". The prefix goes between the grid's own title
// and that name.
std::string region_master(const std::string& prefix = "") {
    return "<MasterField><Query><DataSource>db</DataSource><SQL>SELECT REGION_ID, REGION_NAME FROM "
           "REGIONS</SQL></Query><KeyField>REGION_ID</KeyField><TitleField>REGION_NAME</TitleField>"
           "<ForeignField>REGION_ID</ForeignField><Prefix>" +
           prefix + "</Prefix></MasterField>";
}

// There is no TitleField, so the key serves as the title too. With this prefix and postfix the
// value Retail adds " (Retail)" to a grid title.
const std::string kChannelMaster =
    "<MasterField><Query><DataSource>db</DataSource><SQL>SELECT CHANNEL FROM CHANNELS</SQL></Query>"
    "<KeyField>CHANNEL</KeyField><ForeignField>CHANNEL</ForeignField><Prefix> (</Prefix>"
    "<Postfix>)</Postfix></MasterField>";

// Expected totals are added up directly from the rows of sales(), without SQL or a cube, so a
// wrong filter in the run shows up as a different sum.
double amount_of(const std::function<bool(const Sale&)>& pick) {
    double sum = 0;
    for (const Sale& s : sales())
        if (pick(s)) sum += s.amount;
    return sum;
}

TEST_F(Run, TwoMastersGiveOneCubePerCombinationFirstMasterFastest) {
    // The second mode has blanks, a line break and mixed case around the word, and must still be
    // read as "subquery". Both modes have to give the same files with the same sums.
    for (const char* mode : {"", "<Mode> SubQuery\n</Mode>"}) {
        SCOPED_TRACE(mode);
        make_sales_db(db());
        saved.clear();
        run(rules(kSqlQuery, std::string("<MasterFields>") + mode + region_master() + kChannelMaster +
                                 "</MasterFields>"));
        EXPECT_EQ(RetCode, 0) << log;
        // Region keys are ordered as text, so "10" comes before "2". The region, being the first
        // master, runs through all its values before the channel moves on.
        const std::pair<int, const char*> order[] = {{1, "Retail"},    {10, "Retail"},    {2, "Retail"},
                                                     {1, "Wholesale"}, {10, "Wholesale"}, {2, "Wholesale"}};
        ASSERT_EQ(saved.size(), 6u) << log;
        for (size_t i = 0; i < 6; ++i) {
            const auto& [region, channel] = order[i];
            const std::string name = out("sales_" + std::to_string(region) + "_" + channel + ".cube");
            EXPECT_EQ(saved[i].path, name);
            EXPECT_TRUE(fs::exists(name));
            EXPECT_EQ(saved[i].amount,
                      amount_of([&](const Sale& s) { return s.regionId == region && s.channel == channel; }));
            EXPECT_EQ(count("\t\tSaving cube " + name + "...\n"), 1u);
        }
        EXPECT_EQ(count("Error"), 0u) << log;
        // The next pass makes the database again under the same name, so the old one has to go
        // first.
        fs::remove(db());
    }
}

TEST_F(Run, WithoutMastersOneCubeUnderTheDestinationAsWritten) {
    make_sales_db(db());
    // With no master there is nothing to combine: the loop body runs once and no suffix is added,
    // so base and extension join up to the destination as written.
    run(rules(kSqlQuery, "<MasterFields><Mode>subquery</Mode></MasterFields>"));
    ASSERT_EQ(saved.size(), 1u) << log;
    EXPECT_EQ(saved[0].path, out("sales.cube"));
    EXPECT_EQ(saved[0].amount, amount_of([](const Sale&) { return true; }));
    EXPECT_EQ(RetCode, 0);
}

// An empty combination is skipped with 200; it does not hide the 500 of a
// cube lost before it, and the loop goes on after both.
TEST_F(Run, EmptyCombinationsAndLostCubes) {
    // Region 7 is in the master table but has no sales. The masters therefore give four
    // combinations, of which three become cubes.
    make_sales_db(db(), {"7, 'West region'"});
    run(rules(kSqlQuery, "<MasterFields>" + region_master() + "</MasterFields>"));
    EXPECT_EQ(saved.size(), 3u);
    EXPECT_FALSE(fs::exists(out("sales_7.cube")));
    EXPECT_EQ(count("Saving cube"), 3u);
    // The expected line ends in a blank before the line break. It names the filter apart from the
    // SQL because without subquery mode the master's condition is not part of the statement.
    EXPECT_EQ(
        count("\t\t#200 No data in Detail query: SELECT REGION_ID, REGION, PRODUCT, CHANNEL, SALE_DATE, "
              "AMOUNT, QTY FROM SALES; filter: (REGION_ID = '7') \n"),
        1u)
        << log;
    EXPECT_EQ(RetCode, 200);

    fs::remove(db());
    fs::remove(out("sales_1.cube"));
    saved.clear();
    // The order is now 1, 10, 2, 7: the save for region 1 fails with 500 first and the empty
    // region 7 reports 200 last. The final code must still be 500.
    make_sales_db(db(), {"7, 'West region'"});
    before_save = [](const std::string& path) {
        // The dot in "sales_1." matters: without it the test would also match "sales_10.cube" and
        // lose two cubes.
        if (path.find("sales_1.") != std::string::npos) throw vcl::EFCreateError("Cannot create file");
    };
    run(rules(kSqlQuery, "<MasterFields><Mode>subquery</Mode>" + region_master() + "</MasterFields>"));
    EXPECT_EQ(saved.size(), 2u);
    // In subquery mode the condition is inside the statement with a parameter in place of the
    // value. The expected text stops after ":p_sqlquery_param_", so the test does not depend on
    // how the name ends.
    EXPECT_EQ(
        count("#500 Error generating cube: EFCreateError: Cannot create file\nSql query: SELECT REGION_ID, "
              "REGION, PRODUCT, CHANNEL, SALE_DATE, AMOUNT, QTY FROM SALES WHERE (REGION_ID = "
              ":p_sqlquery_param_"),
        1u)
        << log;
    EXPECT_EQ(count("#200 No data in Detail query"), 1u);
    EXPECT_EQ(RetCode, 500);
}

// Writes the rows of sales() as an XML data set, without the sale date. Amounts and quantities go
// through int, so totals agree with amount_of as long as the amounts are whole numbers. The text
// is not escaped, so names must not hold XML signs.
void write_sales_xml(const std::string& path) {
    std::string xml = "<QuorvelDataset><Table><Field name=\"REGION_ID\" type=\"Integer\"/>"
                      "<Field name=\"REGION\" length=\"20\"/><Field name=\"PRODUCT\" length=\"20\"/>"
                      "<Field name=\"CHANNEL\" length=\"20\"/><Field name=\"AMOUNT\" type=\"Float\"/>"
                      "<Field name=\"QTY\" type=\"Float\"/></Table><Data>";
    for (const Sale& s : sales())
        xml += "<row><REGION_ID>" + std::to_string(s.regionId) + "</REGION_ID><REGION>" + s.region +
               "</REGION><PRODUCT>" + s.product + "</PRODUCT><CHANNEL>" + s.channel + "</CHANNEL><AMOUNT>" +
               std::to_string(int(s.amount)) + "</AMOUNT><QTY>" + std::to_string(int(s.qty)) + "</QTY></row>";
    write_file(path, xml + "</Data></QuorvelDataset>");
}

// The parameter's condition stays ahead of the master's in the query model:
// each master value reaches its own condition.
TEST_F(Run, XmlSourceWithParameterAndMaster) {
    // The database is needed here as well: the detail rows come from the XML file, but the region
    // master still queries "db".
    make_sales_db(db());
    write_sales_xml(dir.path() + "/sales.xml");
    const std::string parameter =
        "<Parameters><Parameter code=\"c\"><Field>CHANNEL</Field><Operator>=</Operator>"
        "<Value>'Retail'</Value></Parameter></Parameters>";
    run(rules("<Query><DataSource>xml</DataSource></Query>",
              "<MasterFields>" + region_master() + "</MasterFields>", parameter));
    EXPECT_EQ(RetCode, 0) << log;
    ASSERT_EQ(saved.size(), 3u) << log;
    for (size_t i = 0; i < 3; ++i) {
        // Keys in text order again: 1, 10, 2. Each sum takes in the Retail rows of one region, so
        // it comes out wrong if the parameter's and the master's values change places.
        const int region = i == 0 ? 1 : i == 1 ? 10 : 2;
        EXPECT_EQ(saved[i].amount,
                  amount_of([&](const Sale& s) { return s.regionId == region && s.channel == "Retail"; }));
    }

    saved.clear();
    run(rules("<Query><DataSource>xml</DataSource></Query>",
              "<MasterFields><Mode>subquery</Mode>" + region_master() + "</MasterFields>", parameter));
    EXPECT_TRUE(saved.empty());
    // The refusal is reported once for each of the three regions, which shows that the loop goes
    // on after a combination that failed. The SQL text in the message is empty, as this source has
    // no statement.
    EXPECT_EQ(
        count("#300 Error generating cube: TFException: Mode \"SubQuery\" can't be applied for data source "
              "type \"XML\"\nSql query: \n"),
        3u)
        << log;
    EXPECT_EQ(RetCode, 300);
}

TEST_F(Run, PeriodMasterSplitsByMonth) {
    make_sales_db(db());
    // MODE is a placeholder that the loop below replaces, so the same master is tried with and
    // without subquery mode. The blanks around Month check that the period is trimmed.
    const std::string master =
        "<MasterFields>MODE<MasterField><Query><DataSource>db</DataSource><SQL>SELECT SALE_DATE FROM SALES "
        "WHERE "
        "SALE_DATE &lt; '2004-03-01'</SQL></Query><KeyField>SALE_DATE</KeyField>"
        "<ForeignField>SALE_DATE</ForeignField><Period> Month </Period></MasterField></MasterFields>";
    for (const char* mode : {"", "<Mode>subquery</Mode>"}) {
        SCOPED_TRACE(mode);
        saved.clear();
        std::string m = master;
        m.replace(m.find("MODE"), 4, mode);
        run(rules(kSqlQuery, m));
        EXPECT_EQ(RetCode, 0) << log;
        ASSERT_EQ(saved.size(), 2u) << log;
        EXPECT_EQ(saved[0].path, out("sales_m_01-2004.cube"));
        EXPECT_EQ(saved[1].path, out("sales_m_02-2004.cube"));
        // Dates are compared as text, which works because they are written year first:
        // "2004-01-31" sorts before "2004-02", and "2004-02-01" after it, being longer with the
        // same beginning.
        EXPECT_EQ(saved[0].amount, amount_of([](const Sale& s) { return s.date < "2004-02"; }));
        EXPECT_EQ(saved[1].amount,
                  amount_of([](const Sale& s) { return s.date >= "2004-02" && s.date < "2004-03"; }));
    }
}

// Master values are data: they never change the SQL or leave the
// destination folder.
TEST_F(Run, HostileMasterValues) {
    make_sales_db(db());
    {
        // The connection lives in a block of its own, so it is gone before the run opens the same
        // database.
        vcl::TOwned<vcl::TADOConnection> c(vcl::Create<vcl::TADOConnection>(nullptr));
        c->SetConnectionString("Driver=SQLite3;Database=" + db());
        c->Execute("CREATE TABLE NAMES (NAME varchar(40))");
        // The doubled quotes are SQL escapes, so the stored name is x') OR ('1'='1 with single
        // ones. The third name would be a relative path if it were used as it stands.
        for (const char* name : {"North", "x'') OR (''1''=''1", "../up"})
            c->Execute(std::string("INSERT INTO NAMES VALUES ('") + name + "')");
        // The amounts 100 and 1000 belong to one odd name each, so a cube's sum shows which rows
        // it took in. A value read as part of the condition would bring in other rows and change
        // the sum.
        c->Execute("INSERT INTO SALES (REGION, AMOUNT, QTY) VALUES ('../up', 100, 1)");
        c->Execute("INSERT INTO SALES (REGION, AMOUNT, QTY) VALUES ('x'') OR (''1''=''1', 1000, 1)");
    }
    const std::string master =
        "<MasterField><Query><DataSource>db</DataSource><SQL>SELECT NAME FROM "
        "NAMES</SQL></Query><KeyField>NAME</KeyField><ForeignField>REGION</ForeignField>"
        "</MasterField></MasterFields>";
    for (const char* mode : {"<MasterFields>", "<MasterFields><Mode>subquery</Mode>"}) {
        SCOPED_TRACE(mode);
        saved.clear();
        run(rules(kSqlQuery, mode + master));
        EXPECT_EQ(RetCode, 0) << log;
        std::map<std::string, double> amounts;
        for (const SavedCube& s : saved) amounts[s.path] = s.amount;
        // In "../up" both dots and the slash become "-", which gives "---up". In the other name
        // just the equals sign is replaced; quotes, brackets and blanks may stand in a file name.
        // The map orders by path, so the order of saving does not matter here.
        const std::map<std::string, double> expected{
            {out("sales_---up.cube"), 100},
            {out("sales_North.cube"), amount_of([](const Sale& s) { return s.region == "North"; })},
            {out("sales_x') OR ('1'-'1.cube"), 1000}};
        EXPECT_EQ(amounts, expected) << log;
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/up.cube"));
}

// The template's filters, single values and active states come back, by
// value, in every generated cube.
TEST_F(Run, SliceStateIsCarriedOver) {
    using namespace Quorvelcube;
    using namespace Quorvelenums;
    make_sales_db(db());
    design = [](TQuorvelCube* cube) {
        auto* main = vcl::Create<TQuorvelSlice>(cube->Owner(), cube);
        main->Dims()->Add("REGION", da_vertical, -1);
        main->Dims()->Add("PRODUCT", da_horizontal, -1);
        // This dimension may show one value at a time, so its state is carried over as that single
        // value and not as a list of hidden ones.
        main->Dims()->Add("CHANNEL", da_outside, -1)->set_disallow_multiple_values(true);
        main->set_active(true);
        TDimsFilter* filter = main->GetDimensionsFilter();
        // The last argument tells whether the value is hidden: North is filtered out with true,
        // while Wholesale is made visible with false and so becomes the single channel shown.
        filter->FilterValue(cube->Dims()->Find("REGION", true), vcl::Variant("North"), true)->Apply();
        filter->FilterValue(cube->Dims()->Find("CHANNEL", true), vcl::Variant("Wholesale"), false)->Apply();
        // The second slice is left inactive and unfiltered. It checks that state is kept per
        // slice: its lists must stay empty and its active flag false.
        auto* second = vcl::Create<TQuorvelSlice>(cube->Owner(), cube);
        second->Dims()->Add("PRODUCT", da_vertical, -1);
    };
    // The Retail cube has every region, the Wholesale one no North and so
    // not the recorded channel either: its first channel takes its place.
    const std::string query =
        "<Query><DataSource>db</DataSource><SQL>SELECT REGION_ID, REGION, PRODUCT, CHANNEL, AMOUNT, QTY FROM "
        "SALES WHERE NOT (REGION_ID = 1 AND CHANNEL = 'Wholesale')</SQL></Query>";
    run(rules(query, "<MasterFields>" + kChannelMaster + "</MasterFields>"));
    using Lists = std::vector<std::vector<std::string>>;
    ASSERT_EQ(saved.size(), 2u) << log;
    // The outer list has one entry per slice, in the order of creation. In the Retail cube North
    // exists and stays hidden, but the recorded Wholesale does not exist, so Retail is shown.
    EXPECT_EQ(saved[0].hiddenRegions, (Lists{{"North"}, {}}));
    EXPECT_EQ(saved[0].singleValues, (Lists{{"Retail"}, {}}));
    EXPECT_EQ(saved[1].hiddenRegions, (Lists{{}, {}}));
    EXPECT_EQ(saved[1].singleValues, (Lists{{"Wholesale"}, {}}));
    for (const SavedCube& s : saved) EXPECT_EQ(s.sliceActive, (std::vector<bool>{true, false}));

    // A cube of North alone shows North: no dimension is left without a
    // visible value. Where both channels exist the recorded one stays the
    // visible one, not the first.
    saved.clear();
    run(rules(query, "<MasterFields>" + region_master() + "</MasterFields>"));
    ASSERT_EQ(saved.size(), 3u) << log;
    // The cubes come in the order 1, 10, 2, so saved[0] is the North cube and saved[2] is that of
    // region 2, which has sales in both channels.
    EXPECT_EQ(saved[0].hiddenRegions, (Lists{{}, {}}));
    EXPECT_EQ(saved[2].singleValues, (Lists{{"Wholesale"}, {}}));
}

TEST_F(Run, GridTitlesCarryTheCombinationWhileItIsSaved) {
    using namespace Quorvelcube;
    make_sales_db(db());
    design = [](TQuorvelCube* cube) {
        for (const char* name : {"First", "Second"}) {
            auto* slice = vcl::Create<TQuorvelSlice>(cube->Owner(), cube);
            slice->SetName(name);
            slice->Dims()->Add("REGION", Quorvelenums::da_vertical, -1);
        }
    };
    // The test shares ownership of the controls with the form's view holders, so their state can
    // still be read once the run is over.
    auto grid1 = std::make_shared<FakeControl>(true, "Sales");
    auto chart = std::make_shared<FakeControl>(false, "Chart");
    auto grid2 = std::make_shared<FakeControl>(true, "Second");
    grid2->activatable = false; // its view never becomes active: the run must not wait for it
    // Stands in for the search for grids and charts: the first slice gets a grid and a chart, the
    // second a grid alone.
    views = [&](TQuorvelSlice* slice) {
        if (slice->Name() == "First") return std::vector<std::shared_ptr<TViewControl>>{grid1, chart};
        return std::vector<std::shared_ptr<TViewControl>>{grid2};
    };
    std::vector<std::string> titles;
    before_save = [&](const std::string&) {
        titles.push_back(grid1->title + "|" + chart->title + "|" + grid2->title);
    };
    run(rules(kSqlQuery, "<MasterFields>" + region_master(" - ") + kChannelMaster + "</MasterFields>"));

    // Slices are listed last to first, and so are the children of each: the second slice's grid
    // leads, then the chart, then the first slice's grid.
    ASSERT_EQ(form->ViewHolders.size(), 3u);
    EXPECT_EQ(form->ViewHolders[0].Control, grid2);
    EXPECT_EQ(form->ViewHolders[1].Control, chart);
    EXPECT_EQ(form->ViewHolders[2].Control, grid1);
    ASSERT_EQ(titles.size(), 6u) << log;
    // Each master adds prefix, title and postfix in turn: "Sales" becomes "Sales - North region"
    // and then "Sales - North region (Retail)". The chart's title is left alone.
    EXPECT_EQ(titles[0], "Sales - North region (Retail)|Chart|Second - North region (Retail)");
    EXPECT_EQ(titles[5], "Sales - South region (Wholesale)|Chart|Second - South region (Wholesale)");
    // The titles are back to their own text after the last cube. If one were not put back between
    // cubes, the suffixes would pile up and titles[5] would be longer than expected.
    EXPECT_EQ(grid1->title, "Sales");
    EXPECT_EQ(grid2->title, "Second");
    EXPECT_TRUE(grid1->active && chart->active);
    // The facts are made visible once per saved cube, for six combinations, and for grids but not
    // for charts.
    EXPECT_EQ(grid1->factsShown, 6);
    EXPECT_EQ(chart->factsShown, 0);
}

// The template's own grid and chart: the grid's title carries the
// combination while the cube is saved and is its own again afterwards; a
// chart view recorded as inactive is inactive in every saved cube.
TEST_F(Run, TemplateGridsAndCharts) {
    using namespace Quorvelcube;
    make_sales_db(db());
    // Both are set by `design` when the template is made and belong to the cube's owner. The test
    // does not free them and reads the grid through its pointer after the run.
    TQuorvelGrid* grid = nullptr;
    TQuorvelChart* chart = nullptr;
    design = [&](TQuorvelCube* cube) {
        auto* slice = vcl::Create<TQuorvelSlice>(cube->Owner(), cube);
        slice->Dims()->Add("REGION", Quorvelenums::da_vertical, -1);
        slice->Dims()->Add("PRODUCT", Quorvelenums::da_horizontal, -1);
        slice->set_active(true);
        grid = vcl::Create<TQuorvelGrid>(cube->Owner());
        grid->get_view()->set_slice(slice);
        CreateFactsFromCube(grid->get_view(), 0, true);
        grid->TitleSettings()->set_text("Sales");
        chart = vcl::Create<TQuorvelChart>(cube->Owner());
        chart->get_view()->set_slice(slice);
        CreateFactsFromCube(chart->get_view(), 0, true);
    };
    views = TemplateViewControls();
    std::vector<std::string> titles;
    std::vector<bool> states;
    // The states are read before the chart view is switched off, so that change can first be seen
    // by the next save. All later saves must find the view active again.
    before_save = [&](const std::string&) {
        titles.push_back(grid->TitleSettings()->get_text());
        states.push_back(grid->get_view()->get_active());
        states.push_back(chart->get_view()->get_active());
        states.push_back(grid->get_view()->get_facts()->Items(0)->get_visible());
        chart->get_view()->set_active(false); // as if the chart had been left inactive
    };
    run(rules(kSqlQuery, "<MasterFields>" + region_master(" - ") + kChannelMaster + "</MasterFields>"));
    EXPECT_EQ(RetCode, 0) << log;
    ASSERT_EQ(form->ViewHolders.size(), 2u);
    EXPECT_FALSE(form->ViewHolders[0].Control->IsGrid()); // children last to first
    ASSERT_EQ(titles.size(), 6u) << log;
    EXPECT_EQ(titles[0], "Sales - North region (Retail)");
    EXPECT_EQ(titles[5], "Sales - South region (Wholesale)");
    EXPECT_EQ(grid->TitleSettings()->get_text(), "Sales");
    // Four states are recorded per save, so i / 4 tells the cube and i % 4 the check: the grid's
    // view, the chart's view, and the grid's first fact; index 0 and 2 of each four.
    for (size_t i = 0; i < states.size(); ++i) EXPECT_TRUE(states[i]) << i;
}

TEST_F(Run, MissingDestinationEndsTheRunStep) {
    make_sales_db(db());
    std::string text = rules(kSqlQuery, "");
    // Cuts the whole element out and leaves the closing root tag, so the rule file is still
    // well-formed and the missing destination is its one fault.
    text.erase(text.find("<DestMicrocube>"), text.find("</MicroCubeScript>") - text.find("<DestMicrocube>"));
    run(text);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(count("\t#300 Application Error: TFException: Tag DestMicrocube is not defined\n"), 1u) << log;
    EXPECT_EQ(RetCode, 300);
}

TEST(DestinationNames, SafeParts) {
    // The zero byte needs the length 3, as a plain literal would end there. The literal before "b"
    // is split because b is a hex digit and would be read into the escape. A sign of three bytes
    // gives one "-", not three.
    const std::pair<std::string, std::string> cases[] = {
        {"North", "North"},
        {"South/East", "South-East"},
        {"a\\b", "a-b"},
        {std::string("a\0b", 3), "a-b"},
        {"..", "--"},
        {"../up", "---up"},
        {"a:b.c*d|e\"f<g>h,i;j-k+l&m=n@o[p]q^r", "a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r"},
        {"$%'?{}~`!#()_ x", "$%'?{}~`!#()_ x"},
        {"", ""},
        {"Z\xC3\xBCrich", "Z\xC3\xBCrich"}, // a letter of the code set (UTF-8 here) stays whole
        {"a\xE2\x82\xAC"
         "b",
         "a-b"},         // a sign that is no letter
        {"a\xC3", "a-"}, // half a character
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(SafeFileNamePart(in), expected) << in;
}

TEST(DestinationNames, ExtensionOfTheFileNameOnly) {
    // Base and extension put together must give the input again, even for "cube.", whose extension
    // is the dot alone. In "/a.b/cube" the dot belongs to the folder, so there is no extension.
    const struct {
        const char* in;
        const char* base;
        const char* ext;
    } cases[] = {
        {"out/Sales.cube", "out/Sales", ".cube"},
        {"out/Sales", "out/Sales", ""},
        {"/a.b/cube", "/a.b/cube", ""},
        {"a.b/c.d.cube", "a.b/c.d", ".cube"},
        {"cube.", "cube", "."},
    };
    for (const auto& c : cases) {
        const DestinationName d = SplitDestination(c.in);
        EXPECT_EQ(d.Base, c.base) << c.in;
        EXPECT_EQ(d.Extension, c.ext) << c.in;
    }
}

} // namespace
