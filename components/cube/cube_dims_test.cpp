/*
 * Exercises cube dimensions on small in-memory cubes: value lists and index lookup, display texts,
 * value mappings, the mapping event, definition rules and streaming. SalesCube prepares an
 * inactive cube with two base and two derived dimensions and one fact; a test that needs values
 * calls open(), which packs four rows into an engine cube and attaches it, making the cube active.
 * Tests of definitions, user mappings and streaming leave the cube inactive. A separate
 * table-driven test builds one cube per numeric case, because it writes nulls into the raw row
 * bytes. Expected errors are caught by raised() and compared by code or in full.
 */
#include "components/cube/cube_dims.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "components/cube/cube_test_util.h"
#include "components/cube/quorvel_datatypes.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/datetime.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// Region, Day and Amount, with a month and a weekday dimension derived from Day.
class SalesCube : public ::testing::Test {
protected:
    // Only defines the fields; the cube stays inactive, so dimensions can still be added and
    // renamed freely before open().
    void SetUp() override {
        cube = testing::new_cube();
        dims = cube->Dims();
        dims->Add("Region", oft_String);
        dims->Add("Day", oft_DateTime);
        dims->Add("Month", oft_Smallint, mt_m_split, "Day");
        dims->Add("Weekday", oft_Smallint, mt_dw_split, "Day");
        cube->BaseFacts()->Add("Amount", dsa_SUM);
    }

    // The item names in the engine type match the source names of the base dimensions, while Month
    // and Weekday need no column since they derive from Day. The repeated region and the repeated
    // day make the distinct counts smaller than the row count. Attaching the engine cube is what
    // activates the cube.
    void open() {
        const osk::SType type = testing::make_type({testing::Item(osk::st_char, 8, 0, "Region"),
                                                    testing::Item(osk::st_timestamp, 0, 0, "Day"),
                                                    testing::Item(osk::st_double, 0, 0, "Amount")});
        const struct {
            const char* region;
            int y, m, d;
        } data[] = {
            {"North", 2004, 1, 5}, {"South", 2004, 3, 7}, {"East", 2004, 1, 5}, {"North", 2005, 12, 31}};
        std::vector<testing::Row> rows;
        for (const auto& r : data) {
            rows.emplace_back(type);
            rows.back()
                .text("Region", r.region)
                .set("Day", DateTimeToTicks(vcl::EncodeDate(r.y, r.m, r.d)))
                .set("Amount", 1.0);
        }
        TQuorvelCube::CubePtr engine = testing::engine_cube(type, rows, {"Amount"});
        cube->set_datacube(engine, false);
    }

    TCubeDim* dim(const char* name) { return dims->Find(name, true); }

    vcl::TOwned<TQuorvelCube> cube;
    // Borrowed from the cube and set in SetUp, so it must not be used once the cube is gone.
    TCubeDims* dims = nullptr;
};

// Values exist only between activation and deactivation: code 94 is expected before open() and
// again at the end, when the dimension number has also gone back to -1.
TEST_F(SalesCube, ValuesOfAnActiveCube) {
    EXPECT_EQ(raised([&] { dim("Region")->get_values_count(); }).code, 94);
    open();
    EXPECT_EQ(dim("Region")->no(), 0);
    EXPECT_EQ(dim("Day")->no(), 1);
    EXPECT_EQ(dim("Month")->no(), 2);
    EXPECT_EQ(dim("Weekday")->no(), 3);

    TCubeDim* region = dim("Region");
    // Four rows give three values, as North occurs twice; ascending order makes them East 0, North
    // 1, South 2. Index 3 is therefore the first one past the end.
    ASSERT_EQ(region->get_values_count(), 3);
    EXPECT_EQ(region->get_values(0).AsString(), "East");
    EXPECT_EQ(region->get_values(2).AsString(), "South");
    EXPECT_EQ(raised([&] { region->get_values(3); }),
              (Raised{"EOLAPOutOfRange", 113, "The index of a dimension value is out of range (3)."}));
    EXPECT_EQ(raised([&] { region->get_values(-1); }).code, 113);

    // The misses fall before the first value (Apple), between two values (Middle) and after the
    // last (Zulu), so a search that returns an insertion point instead of -1 would show up.
    const struct {
        const char* value;
        int32_t index;
    } lookups[] = {{"Apple", -1}, {"East", 0}, {"Middle", -1}, {"North", 1}, {"South", 2}, {"Zulu", -1}};
    for (const auto& l : lookups) EXPECT_EQ(region->GetValueNdx(vcl::Variant(l.value)), l.index) << l.value;

    // The distinct days are 5 January 2004, 7 March 2004 and 31 December 2005, which puts 7 March
    // at index 1. Their months are 1, 3 and 12, hence three values with 12 at index 2.
    TCubeDim* day = dim("Day");
    EXPECT_EQ(day->GetValueNdx(vcl::Variant::FromDate(vcl::EncodeDate(2004, 3, 7))), 1);
    EXPECT_EQ(day->GetValueNdx(vcl::Variant::FromDate(vcl::EncodeDate(2004, 3, 8))), -1);
    EXPECT_EQ(dim("Month")->get_values_count(), 3);
    EXPECT_EQ(dim("Month")->GetValueNdx(vcl::Variant(12)), 2);

    std::vector<std::string> seen;
    region->FetchValues([&](TCubeDim* d, const vcl::Variant& v, TFilterState state, bool& stop) {
        EXPECT_EQ(d, region);
        EXPECT_EQ(state, fs_Visible);
        seen.push_back(v.AsString());
        // Stopping takes effect after the current value: the callback sees East and North, sets
        // the flag at the second and is not called for South.
        stop = seen.size() == 2;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"East", "North"}));
    // An empty callback is accepted and must not end in a bad function call.
    EXPECT_NO_THROW(region->FetchValues(nullptr));

    cube->set_active(false);
    EXPECT_EQ(dim("Month")->no(), -1);
    EXPECT_EQ(raised([&] { region->GetValueNdx(vcl::Variant("East")); }).code, 94);
}

// Every value of a numeric dimension holding nulls is found at its index,
// wherever the engine keeps the null among the values.
TEST(CubeDimValueIndex, NumericDimensionsWithNulls) {
    const double null = std::nan("");
    // One cube layout per row: the field type the dimension is declared with, the engine scalar
    // that stores it, the values to load and some that must not be found.
    struct Case {
        TOLAPFieldType type;
        uint8_t scalar;
        std::vector<double> values; // NaN: a null
        std::vector<double> absent;
    } cases[] = {
        {oft_Integer, osk::st_int32, {1, null}, {0, 2}},
        {oft_Integer, osk::st_int32, {-7, null, 0, 40000}, {-8, 1}},
        {oft_Smallint, osk::st_int16, {-3, 1, null}, {0, 2}},
        {oft_Word, osk::st_uint16, {1, null, 65535, 40000}, {2, 32766}},
        {oft_Float, osk::st_double, {-1, 0, 5, null}, {1e-300, 4.5}},
        {oft_Currency, osk::st_double, {null, 0.25, -2.5}, {0}},
        {oft_Float, osk::st_double, {-1, 0, 5}, {null}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << ", " << c.values.size() << " values");
        vcl::TOwned<TQuorvelCube> cube = testing::new_cube();
        cube->Dims()->Add("D", c.type);
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        const osk::SType type = testing::make_type(
            {testing::Item(c.scalar, 0, 0, "D"), testing::Item(osk::st_double, 0, 0, "Amount")});
        // Fields are filled through their raw offset because a null is a special byte pattern of
        // the scalar, which SetEngineNull() writes.
        std::vector<testing::Row> rows;
        for (double v : c.values) {
            rows.emplace_back(type);
            unsigned char* d = rows.back().data() + type->field(0).offset;
            if (std::isnan(v)) {
                ASSERT_TRUE(SetEngineNull(c.scalar, d));
            } else if (c.scalar == osk::st_int32) {
                const int32_t i = int32_t(v);
                std::memcpy(d, &i, sizeof i);
            } else if (c.scalar == osk::st_int16 || c.scalar == osk::st_uint16) {
                // Signed and unsigned 16-bit fields share this branch: going through int32_t first
                // keeps negative input defined, and -3 becomes 65533, the same two bytes as an
                // int16 of -3.
                const uint16_t i = uint16_t(int32_t(v));
                std::memcpy(d, &i, sizeof i);
            } else {
                std::memcpy(d, &v, sizeof v);
            }
            rows.back().set("Amount", 1.0);
        }
        TQuorvelCube::CubePtr engine = testing::engine_cube(type, rows, {"Amount"});
        cube->set_datacube(engine, false);
        TCubeDim* dim = cube->Dims()->Find("D", true);
        ASSERT_EQ(dim->get_values_count(), int32_t(c.values.size()));
        // A round trip from index to value and back, so the expectation holds without knowing the
        // order in which the engine sorts the null.
        for (int32_t i = 0; i < dim->get_values_count(); ++i)
            EXPECT_EQ(dim->GetValueNdx(dim->get_values(i)), i) << dim->get_values(i).AsString();
        // NaN stands for a null here too and is looked up as an empty Variant; the last case has
        // no null in its data, so that lookup must miss.
        for (double v : c.absent)
            EXPECT_EQ(dim->GetValueNdx(std::isnan(v) ? vcl::Variant() : vcl::Variant(v)), -1) << v;
    }
}

// Month and weekday numbers get names from their standard mappings, while Region shows its own
// text. The format is applied to the mapped text, so month 3 becomes March and then <March>.
TEST_F(SalesCube, StandardMappingsAndDisplayTexts) {
    open();
    TCubeDim* month = dim("Month");
    TCubeDim* weekday = dim("Weekday");
    EXPECT_EQ(month->GetDisplayText(month->get_values(0)), "January");
    EXPECT_EQ(weekday->GetMapped(vcl::Variant(7)), "Sun");
    EXPECT_EQ(dim("Region")->GetDisplayText(vcl::Variant("North")), "North");
    EXPECT_TRUE(month->format_as_string());
    month->set_format("<%s>");
    EXPECT_EQ(month->GetDisplayText(vcl::Variant(3)), "<March>");

    // A derived dimension joins the open cube with its default format.
    TCubeDim* quarter = dims->Add("Quarter", oft_Smallint, mt_q_split, "Day");
    // Adding a derived dimension does not close the cube. It takes number 4, after the four
    // existing ones, and its first value is 1 because the January and March rows share a quarter.
    EXPECT_TRUE(cube->get_active());
    EXPECT_EQ(quarter->no(), 4);
    EXPECT_EQ(quarter->Format(), "Quarter %d");
    EXPECT_EQ(quarter->GetDisplayText(quarter->get_values(0)), "Quarter 1");
    EXPECT_EQ(quarter->DisplayName(), "Quarter from 'Day'");
    // A base dimension cannot join an active cube, nor can a field be renamed there; both are
    // refused with 95 and leave the cube active.
    EXPECT_EQ(raised([&] { dims->Add("Extra", oft_String); }).code, 95);
    EXPECT_EQ(raised([&] { quarter->set_name("Q"); }).code, 95);
    EXPECT_TRUE(cube->get_active());
}

// Mapping does not depend on engine values, so this test runs without open().
TEST_F(SalesCube, UserMappingsAndTheMappingEvent) {
    TCubeDim* region = dim("Region");
    region->set_mapping_type(dmt_user);
    EXPECT_EQ(region->GetMapped(vcl::Variant("N")), "???");

    int calls = 0;
    cube->OnDimMapping = [&](vcl::TObject* sender, TCubeDim* d, const vcl::Variant& key, std::string& val) {
        EXPECT_EQ(sender, cube.get());
        EXPECT_EQ(d, region);
        ++calls;
        if (key.AsString() == "N") val = "North";
    };
    EXPECT_EQ(region->GetMapped(vcl::Variant("N")), "North");
    EXPECT_EQ(region->GetMapped(vcl::Variant("N")), "North");
    EXPECT_EQ(region->GetMapped(vcl::Variant("X")), "???");
    // N is asked once and then found in the table; X gets no answer, so nothing is stored for it
    // and the table holds a single pair.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(region->get_mapping()->size(), 1);

    // Switching to dmt_user again keeps the user's pairs; another kind drops them.
    region->set_mapping_type(dmt_none);
    EXPECT_EQ(region->GetMapped(vcl::Variant("N")), "N");
    region->set_mapping_type(dmt_user);
    EXPECT_TRUE(region->get_mapping()->is_empty());

    // A read-only table cannot keep the handler's answer: it is given back
    // every time.
    calls = 0;
    TCubeDim* month = dim("Month");
    cube->OnDimMapping = [&](vcl::TObject*, TCubeDim*, const vcl::Variant&, std::string& val) {
        ++calls;
        val = "no month";
    };
    EXPECT_EQ(month->GetMapped(vcl::Variant(13)), "no month");
    EXPECT_EQ(month->GetMapped(vcl::Variant(13)), "no month");
    EXPECT_EQ(month->GetMapped(vcl::Variant(2)), "February");
    // Month 13 is asked for twice, as its answer is not kept, and month 2 comes from the table
    // without a call.
    EXPECT_EQ(calls, 2);
}

TEST_F(SalesCube, DesignRules) {
    TCubeDim* month = dim("Month");
    EXPECT_EQ(month->get_field_type(), oft_Smallint);
    EXPECT_FALSE(month->IsBase());
    EXPECT_EQ(dims->Find("Day", mt_m_split, false), month);
    EXPECT_EQ(dims->Find("Day", mt_y_split, false), nullptr);
    EXPECT_EQ(raised([&] { dims->Find("Day", mt_y_split, true); }).code, 38);

    // The date modifier fixes the field type, so both the String given here and the Integer set
    // next are overridden by Date. Removing the modifier drops type and source together.
    TCubeDim* date = dims->Add("Date", oft_String, mt_date_split, "Day");
    date->set_field_type(oft_Integer);
    EXPECT_EQ(date->get_field_type(), oft_Date);
    date->set_modifier(mt_none);
    EXPECT_EQ(date->SrcName(), "");
    EXPECT_EQ(date->get_field_type(), oft_None);
    // With an empty source the field name stands in. A source equal to the field name counts as
    // not worth storing, and only a different one such as DAY_COL does.
    EXPECT_EQ(date->get_sourcename(), "Date");
    EXPECT_FALSE(date->store_srcname());
    date->set_sourcename("Date");
    EXPECT_FALSE(date->store_srcname());
    date->set_sourcename("DAY_COL");
    EXPECT_TRUE(date->store_srcname());

    // Created without a collection, so there is no cube to reach.
    vcl::TOwned<TCubeDim> loose(vcl::Create<TCubeDim>(nullptr));
    EXPECT_EQ(raised([&] { loose->GetSafeSite(); }),
              (Raised{"EOLAPFieldError", 40, "The field or collection is not bound to any site."}));
}

// The user's pairs travel in the stored collection; empty tables leave no trace.
TEST_F(SalesCube, StoredMappings) {
    TCubeDim* region = dim("Region");
    region->set_mapping_type(dmt_user);
    // The writer lives in an inner scope so that it is finished before the stream's memory is
    // copied. The length is passed explicitly because the bytes may contain zeros.
    auto write = [&] {
        vcl::TMemoryStream stream;
        {
            vcl::TWriter writer(&stream);
            writer.WriteCollection(dims);
        }
        return std::string(static_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    };
    EXPECT_EQ(write().find("DimValueMapping"), std::string::npos);

    region->get_mapping()->insert("N", "North");
    const std::string bytes = write();
    EXPECT_NE(bytes.find("DimValueMapping"), std::string::npos);

    auto other = testing::new_cube();
    vcl::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // Writing left the position at the end; reading has to start from the first byte.
    stream.SetPosition(0);
    {
        vcl::TReader reader(&stream);
        // Consumes the value marker that WriteCollection put in front, which ReadCollection
        // expects to be gone.
        reader.ReadValue();
        reader.ReadCollection(other->Dims());
    }
    TCubeDim* copy = other->Dims()->Find("Region", true);
    EXPECT_EQ(copy->MappingType(), dmt_user);
    std::string text;
    ASSERT_TRUE(copy->get_mapping()->lookup("N", text));
    EXPECT_EQ(text, "North");
    TCubeDim* month = other->Dims()->Find("Month", true);
    EXPECT_EQ(month->Modifier(), mt_m_split);
    EXPECT_EQ(month->SrcName(), "Day");

    // Assignment copies the pairs.
    other->Dims()->Clear();
    other->Dims()->Assign(dims);
    ASSERT_TRUE(other->Dims()->Find("Region", true)->get_mapping()->lookup("N", text));
    EXPECT_EQ(other->Dims()->Find("Weekday", true)->Modifier(), mt_dw_split);
}

} // namespace
} // namespace Quorvelcube
