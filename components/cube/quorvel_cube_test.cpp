/*
 * Runs the cube component against six sales rows whose counts and sums are easy to check by hand.
 * The fixture links an in-memory dataset to a data source and a cube, and the tests open that
 * cube, read facts through by_region, and check events, error codes and the state left after a
 * failure. Other tests hand over a ready engine cube, create the design from the dataset, or swap
 * the dataset for a SQLite query and expect equal results.
 */
#include "components/cube/quorvel_cube.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "components/cube/cube_feeder.h"
#include "components/cube/cube_test_util.h"
#include "components/cube/data_cursor.h"
#include "platform/data/ado.h"
#include "platform/data/dataset.h"
#include "platform/data/memdataset.h"
#include "platform/data/sql_test_support.h"
#include "platform/sysutils/datetime.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// Plain values, so that the same rows can fill the memory dataset and the SQL table. Both fillers
// turn a negative amount into NULL.
struct SaleRow {
    const char* region;
    int y, m, d;
    double amount; // < 0: NULL
};

// Six rows: North 10 + 20, South 30 + NULL, East 40 (2005) and 50.
const SaleRow Rows[] = {{"North", 2004, 1, 5, 10}, {"North", 2004, 1, 6, 20}, {"South", 2004, 1, 5, 30},
                        {"South", 2004, 2, 1, -1}, {"East", 2005, 3, 1, 40},  {"East", 2004, 3, 1, 50}};

// Region, Day and Amount with a year dimension derived from Day, over a
// data source.
class CubeOverDataset : public ::testing::Test {
protected:
    void SetUp() override {
        ds.reset(vcl::Create<vcl::TMemDataSet>(nullptr));
        ds->SetName("Sales");
        ds->FieldDefs()->Add("Region", vcl::ftString, 10);
        ds->FieldDefs()->Add("Day", vcl::ftDate);
        ds->FieldDefs()->Add("Amount", vcl::ftFloat);
        ds->CreateDataSet();
        for (const SaleRow& r : Rows)
            ds->AppendRecord({vcl::Variant(r.region), vcl::Variant::FromDate(vcl::EncodeDate(r.y, r.m, r.d)),
                              r.amount < 0 ? vcl::Variant::Null() : vcl::Variant(r.amount)});
        source.reset(vcl::Create<vcl::TDataSource>(nullptr));
        source->SetDataSet(ds.get());
        cube = testing::new_cube();
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Day", oft_String); // the dataset's type wins
        // Has no column in the dataset; the cube derives the year from Day.
        cube->Dims()->Add("YEAR_Day", oft_Smallint, mt_y_split, "Day");
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        cube->set_datasource(source.get());
    }
    // The value of fact `name` per value of dimension 0.
    std::map<std::string, double> by_region(const char* name) {
        TCubeFact* fact = cube->Facts()->Find(name, true);
        // Must come before no() is read below, since a fact has no engine number until it is
        // activated.
        fact->activate();
        std::map<std::string, double> out;
        TCubeDim* region = cube->Dims()->Find("Region", true);
        // The index g serves both as the position of the region's value and as the group number
        // handed to fact_value. That holds because Region is dimension 0 and the only one grouped
        // by.
        for (int32_t g = 0; g < region->get_values_count(); ++g)
            out[region->get_values(g).AsString()] = testing::fact_value(cube.get(), fact->no(), {0}, 0, g);
        return out;
    }

    // Members are destroyed in reverse order, so the cube goes before the source it points to, and
    // the source before its dataset.
    vcl::TOwned<vcl::TMemDataSet> ds;
    vcl::TOwned<vcl::TDataSource> source;
    vcl::TOwned<TQuorvelCube> cube;
};

TEST_F(CubeOverDataset, OpensFromItsDataSource) {
    std::vector<std::string> events;
    cube->BeforeOpen = [&](vcl::TObject*) { events.push_back("BeforeOpen"); };
    cube->AfterOpen = [&](vcl::TObject*) { events.push_back("AfterOpen"); };
    cube->BeforeClose = [&](vcl::TObject*) { events.push_back("BeforeClose"); };
    cube->AfterClose = [&](vcl::TObject*) { events.push_back("AfterClose"); };
    std::vector<std::pair<int32_t, bool>> waits;
    cube->OnActionWait = [&](vcl::TObject*, TWaitActionType type, bool start) {
        waits.emplace_back(type, start);
    };

    cube->set_active(true);
    ASSERT_TRUE(cube->get_active());
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeOpen", "AfterOpen"}));
    // One wait of type 0 surrounds the whole load, and it has ended by the time set_active
    // returns.
    EXPECT_EQ(waits, (std::vector<std::pair<int32_t, bool>>{{0, true}, {0, false}}));
    EXPECT_TRUE(ds->Active());
    // No two rows share both region and day, so pre-grouping merges nothing and six rows stay six
    // records.
    EXPECT_EQ(cube->get_datapoint_count(), 6);
    TCubeDim* region = cube->Dims()->Find("Region", true);
    TCubeDim* day = cube->Dims()->Find("Day", true);
    TCubeDim* year = cube->Dims()->Find("YEAR_Day", true);
    EXPECT_EQ(region->no(), 0);
    EXPECT_EQ(day->no(), 1);
    EXPECT_EQ(year->no(), 2);
    // Day was designed as a string, and opening gave it the date type found in the dataset.
    EXPECT_EQ(day->get_field_type(), oft_Date);
    EXPECT_EQ(region->get_values_count(), 3);
    // Six rows hold five days, because 5 January 2004 occurs for both North and South.
    EXPECT_EQ(day->get_values_count(), 5);
    EXPECT_EQ(year->get_values_count(), 2);
    // The values are in ascending order, so 2004 has index 0 and 2005 index 1.
    EXPECT_EQ(year->get_values(1).AsInteger(), 2005);
    EXPECT_EQ(cube->BaseFacts()->Items(0)->no(), 0);

    cube->Facts()->add("Sum", "Amount", fa_SUM);
    // East is 40 + 50 and North 10 + 20. South stays at 30 because its NULL adds nothing.
    EXPECT_EQ(by_region("Sum"), (std::map<std::string, double>{{"East", 90}, {"North", 30}, {"South", 30}}));

    events.clear();
    cube->set_active(false);
    EXPECT_EQ(events, (std::vector<std::string>{"BeforeClose", "AfterClose"}));
    // Closing resets the number of the activated fact as well as those of the dimensions and the
    // base fact.
    for (TCubeField* f :
         std::vector<TCubeField*>{region, day, year, cube->BaseFacts()->Items(0), cube->Facts()->Items(0)})
        EXPECT_EQ(f->no(), -1) << f->FieldName();
}

// With pre-grouping, rows with equal dimension values become one record,
// while a count of rows still counts rows.
TEST_F(CubeOverDataset, CountsRowsWhetherPreGroupedOrNot) {
    // Repeats North on 5 January 2004, so seven rows hold six different pairs of region and day.
    ds->AppendRecord(
        {vcl::Variant("North"), vcl::Variant::FromDate(vcl::EncodeDate(2004, 1, 5)), vcl::Variant(5.0)});
    cube->BaseFacts()->Add("Rows", dsa_COUNT);
    cube->Facts()->AddFormula("Count", "COUNT($record)");
    cube->Facts()->add("Sum", "Amount", fa_SUM);
    for (bool grouped : {true, false}) {
        SCOPED_TRACE(grouped);
        // Has no effect in the first pass; the second needs it, because PreGrouping cannot change
        // while the cube is open.
        cube->set_active(false);
        cube->set_pregrouping(grouped);
        cube->set_active(true);
        // Grouping turns the two North rows of 5 January into one record, which gives 6 instead of
        // 7.
        EXPECT_EQ(cube->get_datapoint_count(), grouped ? 6 : 7);
        // North counts 3 in both passes, although its rows are just two records when grouped.
        EXPECT_EQ(by_region("Count"),
                  (std::map<std::string, double>{{"East", 2}, {"North", 3}, {"South", 2}}));
        // 10 + 20 from the fixture and 5 from the added row.
        EXPECT_EQ(by_region("Sum")["North"], 35);
    }
    // The loop left the cube open with grouping off, so this is a real change and is refused with
    // 95.
    EXPECT_EQ(raised([&] { cube->set_pregrouping(true); }).code, 95);
}

TEST_F(CubeOverDataset, SourcesAndMissingFields) {
    // Blanks trim to the empty path already set, so the data source is kept.
    cube->set_data_path("   ");
    EXPECT_EQ(cube->DataPath(), "");
    EXPECT_EQ(cube->DataSource(), source.get());
    EXPECT_EQ(cube->SourceType(), 2);
    cube->set_data_path(" a.cube ");
    EXPECT_EQ(cube->DataPath(), "a.cube");
    EXPECT_EQ(cube->DataSource(), nullptr);
    EXPECT_EQ(cube->SourceType(), 1);
    // With no loader installed, activation runs LoadCube and waits for it, so the failure is
    // raised here.
    EXPECT_EQ(raised([&] { cube->set_active(true); }).cls, "EOLAPLoadingFailed"); // no such file
    std::string loaded;
    // Notes the path without loading anything. The cube stays closed, and its design can still be
    // edited below.
    TQuorvelCube::TCubeFileLoader old =
        TQuorvelCube::SetCubeFileLoader([&](TQuorvelCube*, const std::string& path) { loaded = path; });
    cube->set_active(true);
    EXPECT_EQ(loaded, "a.cube");
    // The loader is shared by all cubes of the process, so leaving this one installed would reach
    // later tests and keep a reference to a dead local.
    TQuorvelCube::SetCubeFileLoader(old);
    cube->set_datasource(source.get());
    EXPECT_EQ(cube->DataPath(), "");

    // A counting base fact without a column counts records; any other
    // missing column is an error.
    cube->BaseFacts()->Add("Rows", dsa_COUNT);
    cube->set_active(true);
    EXPECT_EQ(cube->BaseFacts()->Find("Rows", true)->no(),
              cube->cube_ptr().cube()->fact_number(PXOLAP::DataCube::record_count_fact));
    cube->set_active(false);
    // As a sum, Rows needs a real column, and the dataset has none of that name. Reading from the
    // data source reports this as 98.
    cube->BaseFacts()->Find("Rows", true)->set_source_aggregator(dsa_SUM);
    EXPECT_EQ(raised([&] { cube->set_active(true); }).code, 98);
    EXPECT_FALSE(cube->get_active());

    // This cube has no data source and is opened by open_sales, where a missing base fact column
    // is reported as 97 instead of 98.
    auto other = testing::new_cube();
    other->Dims()->Add("Region", oft_String);
    other->BaseFacts()->Add("Counted", dsa_COUNT);
    testing::open_sales(other.get());
    EXPECT_EQ(other->BaseFacts()->Items(0)->no(),
              other->cube_ptr().cube()->fact_number(PXOLAP::DataCube::record_count_fact));
    other->set_active(false);
    other->BaseFacts()->Add("Absent", dsa_SUM);
    EXPECT_EQ(raised([&] { testing::open_sales(other.get()); }),
              (Raised{"EOLAPFieldError", 97, "The base fact 'Absent' is not found."}));
    EXPECT_FALSE(other->get_active());

    // Frees the source before the cube; the removal notification must clear the cube's pointer to
    // it.
    source.reset();
    EXPECT_EQ(cube->DataSource(), nullptr);
}

// Two base facts of one source field: the data cursor's error, with the
// field's name, whichever way the cube reads its source.
TEST_F(CubeOverDataset, TwoBaseFactsOfOneSourceField) {
    cube->BaseFacts()->Add("Amount2", dsa_MAX)->set_sourcename("Amount");
    const Raised expected{"EOLAPFieldError", 99,
                          "Several base cube fields are based on the same source field 'Amount'."};
    EXPECT_EQ(raised([&] { cube->set_active(true); }), expected);
    EXPECT_FALSE(cube->get_active());
    // Tried without grouping too, to show that the error does not depend on how the rows are read.
    cube->set_pregrouping(false);
    EXPECT_EQ(raised([&] { cube->set_active(true); }), expected);
    // Rows pushed through the record feeder.
    cube->set_datasource(nullptr);
    // The check runs when the feeder is made. The failed attempt leaves no feeder behind, so the
    // second get_feeder call below checks afresh.
    EXPECT_EQ(raised([&] { cube->get_feeder(); }), expected);
    // A base fact and a dimension may not share a source field either: Region is already read by
    // the dimension Region.
    cube->BaseFacts()->Find("Amount2", true)->set_sourcename("Region");
    EXPECT_EQ(raised([&] { cube->get_feeder(); }).message,
              "Several base cube fields are based on the same source field 'Region'.");
}

TEST_F(CubeOverDataset, DesignRulesOfAnActiveCube) {
    cube->set_active(true);
    std::vector<std::string> events;
    cube->AfterClose = [&](vcl::TObject*) { events.push_back("AfterClose"); };
    // Adding a dimension with its own column and renaming one are both refused before they happen,
    // so the cube stays open.
    EXPECT_EQ(raised([&] { cube->Dims()->Add("Extra", oft_String); }).code, 95);
    EXPECT_EQ(raised([&] { cube->Dims()->Items(0)->set_name("Area"); }).code, 95);
    EXPECT_TRUE(cube->get_active());
    // Removing a dimension is allowed, but closes the cube first.
    cube->Dims()->Find("YEAR_Day", true)->Free();
    EXPECT_FALSE(cube->get_active());
    // A single event shows that the two refused edits did not close the cube in passing.
    EXPECT_EQ(events, std::vector<std::string>{"AfterClose"});
    EXPECT_EQ(raised([&] { cube->set_microcube_persistable(true); }),
              (Raised{"EOLAPValueError", 205, "Object 'TQuorvelCube' always storable."}));
    EXPECT_EQ(TQuorvelCube::GetVersionFullStr(), "QuorvelCube VCL 2.0.2.17");
}

TEST_F(CubeOverDataset, BindTakesAnotherCubesData) {
    auto copy = testing::new_cube();
    // There is nothing to take over yet, because the other cube is still closed.
    EXPECT_EQ(raised([&] { copy->bind(cube.get()); }).code, 94);
    cube->set_active(true);
    // bind checks the engine cube against the receiver's own design, so the design has to be
    // copied first.
    copy->Dims()->Assign(cube->Dims());
    copy->BaseFacts()->Assign(cube->BaseFacts());
    copy->bind(cube.get());
    EXPECT_TRUE(copy->get_active());
    // The engine cube is moved, not shared, so the giving cube ends up closed.
    EXPECT_FALSE(cube->get_active());
    EXPECT_EQ(copy->Dims()->Find("YEAR_Day", true)->no(), 2);

    // Possible because this cube is now closed. Region is stored as a string, so the integer
    // design no longer fits and binding back fails.
    cube->Dims()->Find("Region", true)->set_field_type(oft_Integer);
    EXPECT_EQ(raised([&] { cube->bind(copy.get()); }),
              (Raised{"EOLAPFieldError", 121, "The dimension 'Region' is incompatible with cube data."}));
    EXPECT_FALSE(cube->get_active());
    // The failed bind leaves the giver open with its data.
    EXPECT_TRUE(copy->get_active());
}

// A cube file stores a derived dimension as a plain column: such a column is
// adopted, never added a second time.
TEST(CubeComponent, StoredDerivedDimensionsAreAdopted) {
    // YEAR_Day is stored as an ordinary uint16 column next to Day, and each row's year matches its
    // date.
    const osk::SType type = testing::make_type({testing::Item(osk::st_timestamp, 0, 0, "Day"),
                                                testing::Item(osk::st_uint16, 0, 0, "YEAR_Day"),
                                                testing::Item(osk::st_double, 0, 0, "Amount")});
    std::vector<testing::Row> rows;
    for (int y : {2003, 2004}) {
        rows.emplace_back(type);
        rows.back()
            .set("Day", DateTimeToTicks(vcl::EncodeDate(y, 5, 1)))
            .set("YEAR_Day", uint16_t(y))
            .set("Amount", 1.0);
    }
    // Without the check, derived dimensions are added to the engine cube; with it, they are
    // compared with what is there. Both ways must accept the stored column.
    for (bool check : {false, true}) {
        SCOPED_TRACE(check);
        auto cube = testing::new_cube();
        cube->Dims()->Add("Day", oft_DateTime);
        cube->Dims()->Add("YEAR_Day", oft_Smallint, mt_y_split, "Day");
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        // Made anew in each pass, since set_datacube takes the engine cube out of the handle it is
        // given.
        TQuorvelCube::CubePtr engine = testing::engine_cube(type, rows, {"Amount"});
        cube->set_datacube(engine, check);
        // Day and the stored YEAR_Day; adding the derived dimension a second time would give 3.
        EXPECT_EQ(cube->cube_ptr().cube()->dimension_count(), 2u);
        EXPECT_EQ(cube->Dims()->Find("YEAR_Day", true)->no(), 1);
        EXPECT_EQ(cube->Dims()->Find("YEAR_Day", true)->get_values(1).AsInteger(), 2004);
    }
    // A column of another type is no year.
    auto cube = testing::new_cube();
    cube->Dims()->Add("Day", oft_DateTime);
    // The name matches the stored column, but the splitter takes months, whose type is not the
    // column's uint16, so the column is not accepted.
    cube->Dims()->Add("YEAR_Day", oft_Smallint, mt_m_split, "Day");
    cube->BaseFacts()->Add("Amount", dsa_SUM);
    TQuorvelCube::CubePtr engine = testing::engine_cube(type, rows, {"Amount"});
    EXPECT_EQ(raised([&] { cube->set_datacube(engine, true); }).code, 120);
    EXPECT_FALSE(cube->get_active());
}

TEST_F(CubeOverDataset, FieldsFromTheDataset) {
    auto fresh = testing::new_cube();
    fresh->set_datasource(source.get());
    // Region and Day become dimensions, flag 0x10 adds seven date parts after Day, and the numeric
    // Amount goes to the base facts.
    EXPECT_TRUE(CreateFieldsFromDS(fresh.get(), 0x10));
    std::vector<std::string> names;
    for (int i = 0; i < fresh->Dims()->Count(); ++i) names.push_back(fresh->Dims()->Items(i)->FieldName());
    EXPECT_EQ(names,
              (std::vector<std::string>{"Region", "Day", "YEAR_Day", "QUARTER_Day", "MONTH_Day",
                                        "TENDAYS_Day", "WEEKOFYEAR_Day", "DAYOFWEEK_Day", "DAYOFMONTH_Day"}));
    EXPECT_EQ(fresh->Dims()->Find("QUARTER_Day", true)->Format(), "Quarter %d");
    ASSERT_EQ(fresh->BaseFacts()->Count(), 1);
    // Flag 2 keeps the existing fields, and since all three names are in use nothing is added and
    // the result is false.
    EXPECT_FALSE(CreateFieldsFromDS(fresh.get(), 2)); // keeps what is there
    EXPECT_TRUE(CreateFactsFromBaseFacts(fresh.get(), 0));
    EXPECT_EQ(fresh->Facts()->Find("Amount", true)->Formula(), "SUM($self)");

    fresh->set_active(true);
    // The values ascend, and the earliest dates, 5 and 6 January 2004, fall in week 2 because that
    // Monday begins the second ISO week.
    EXPECT_EQ(fresh->Dims()->Find("WEEKOFYEAR_Day", true)->get_values(0).AsInteger(), 2);
    auto empty = testing::new_cube();
    // This cube has no data source, so the call fails before any field is looked at.
    EXPECT_EQ(raised([&] { CreateFieldsFromDS(empty.get(), 0); }).code, 100);
}

// The same rows from SQLite through ODBC give the same cube.
TEST_F(CubeOverDataset, SameValuesFromSQLite) {
    // Declared before the connection and the query, so the directory is removed after they have
    // let go of the database file.
    vcl_test::TempDir dir;
    vcl::TOwned<vcl::TADOConnection> conn(vcl::Create<vcl::TADOConnection>(nullptr));
    conn->SetConnectionString("Driver=SQLite3;Database=" + dir.path() + "/sales.db");
    // Keeps the connection from asking for a user name and password, which would stall an
    // unattended run.
    conn->SetLoginPrompt(false);
    conn->Execute("CREATE TABLE sales (Region VARCHAR(10), Day DATE, Amount DOUBLE)");
    for (const SaleRow& r : Rows) {
        char line[160];
        // Writes the date as year-month-day with leading zeros, such as 2004-01-05, and the
        // negative amount as an unquoted NULL.
        std::snprintf(line, sizeof line, "INSERT INTO sales VALUES ('%s', '%04d-%02d-%02d', %s)", r.region,
                      r.y, r.m, r.d, r.amount < 0 ? "NULL" : std::to_string(r.amount).c_str());
        conn->Execute(line);
    }
    vcl::TOwned<vcl::TADOQuery> query(vcl::Create<vcl::TADOQuery>(nullptr));
    query->SetName("SqlSales");
    query->SetConnection(conn.get());
    query->SQL()->SetText("SELECT Region, Day, Amount FROM sales");
    cube->Facts()->add("Sum", "Amount", fa_SUM);
    cube->set_active(true);
    // Copied out before the cube closes, to be compared with the result from SQLite at the end.
    const std::map<std::string, double> from_memory = by_region("Sum");
    const int32_t records = cube->get_datapoint_count();

    cube->set_active(false);
    // Swaps the dataset under the same data source, so the cube keeps its source and design and
    // reads the new rows at the next opening.
    source->SetDataSet(query.get());
    cube->set_active(true);
    // The query was closed before the load and is closed again after it, while the memory dataset,
    // open beforehand, stays open.
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(cube->get_datapoint_count(), records);
    // The date type has to come through ODBC from the declared column type, since SQLite itself
    // has no separate storage for dates.
    EXPECT_EQ(cube->Dims()->Find("Day", true)->get_field_type(), oft_Date);
    EXPECT_EQ(cube->Dims()->Find("YEAR_Day", true)->get_values(1).AsInteger(), 2005);
    EXPECT_EQ(by_region("Sum"), from_memory);
}

} // namespace
} // namespace Quorvelcube
