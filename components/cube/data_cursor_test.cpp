/*
 * Drives TQuorvelDataCursor over a small in-memory dataset and checks the fields it takes from a
 * cube's design, the rows and totals it hands on, and the errors of its refusals. A cursor copies
 * the design when it is constructed, so a test edits the cube first and then makes a new cursor.
 * The read comes next, and the cube opens the cursor only after that.
 */
#include "components/cube/data_cursor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/cube/cube_test_util.h"
#include "platform/classes/strings.h"
#include "platform/data/memdataset.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// The two rows give values for the first three columns only, so Note, City and Day stay NULL in
// both; the test on NULL columns depends on that.
struct Source {
    Source() : ds(vcl::Create<vcl::TMemDataSet>(nullptr)) {
        ds->SetName("Sales");
        ds->FieldDefs()->Add("Region", vcl::ftString, 10);
        ds->FieldDefs()->Add("Amount", vcl::ftFloat);
        ds->FieldDefs()->Add("AMOUNT_EUR", vcl::ftFloat);
        ds->FieldDefs()->Add("Note", vcl::ftBlob);
        ds->FieldDefs()->Add("City", vcl::ftString, 10);
        ds->FieldDefs()->Add("Day", vcl::ftDate);
        ds->CreateDataSet();
        ds->AppendRecord({vcl::Variant("North"), vcl::Variant(1.0), vcl::Variant(10.0)});
        ds->AppendRecord({vcl::Variant("South"), vcl::Variant(2.0), vcl::Variant(20.0)});
    }
    vcl::TOwned<vcl::TMemDataSet> ds;
};

// A minimal readable design: one dimension and one base fact. Region is base field 0 and Amount
// base field 1, as dimensions come first.
vcl::TOwned<TQuorvelCube> sales_cube() {
    auto cube = testing::new_cube();
    cube->Dims()->Add("Region", oft_String);
    cube->BaseFacts()->Add("Amount", dsa_SUM);
    return cube;
}

TEST(DataCursor, FieldsOfTheCubesDesign) {
    auto cube = sales_cube();
    cube->BaseFacts()->Add("Rows", dsa_COUNT);
    cube->Dims()->Add("Year", oft_Smallint, mt_y_split, "Day"); // derived: no field of its own
    TQuorvelDataCursor cursor(cube.get());
    // Region, Amount, Rows: had Year counted as a base field, the count would be 4 and Amount
    // would move to index 2.
    ASSERT_EQ(cursor.field_count(), 3);
    EXPECT_EQ(cursor.field_name(0), "Region");
    EXPECT_EQ(cursor.field_name(2), "Rows");
    EXPECT_EQ(cursor.field_type(1), oft_Currency); // fact fields are currency-typed
    EXPECT_EQ(cursor.get_field_index("Amount"), 1);
    EXPECT_EQ(cursor.get_field_index("amount"), -1);
    EXPECT_EQ(cursor.find_field("Rows"), cursor.find_field("Rows"));
    EXPECT_EQ(cursor.record_count(), 0);
    EXPECT_EQ(raised([&] { cursor.engine_dataset(); }),
              (Raised{"EOLAPComponentError", 102, "The data cursor is empty."}));

    // Items(1) is Rows, so its source name now clashes with the Region dimension: source names
    // must differ across dimensions and base facts together, and the constructor checks it.
    cube->BaseFacts()->Items(1)->set_sourcename("Region");
    EXPECT_EQ(raised([&] { TQuorvelDataCursor c(cube.get()); }),
              (Raised{"EOLAPFieldError", 99,
                      "Several base cube fields are based on the same source field 'Region'."}));
    auto empty = testing::new_cube();
    EXPECT_EQ(raised([&] { TQuorvelDataCursor c(empty.get()); }).code, 91);
}

TEST(DataCursor, ReadsWithMappingAndRestoresTheDataset) {
    Source s;
    auto cube = sales_cube();
    cube->BaseFacts()->Add("Rows", dsa_COUNT); // no such field: counted instead
    s.ds->Close();
    {
        TQuorvelDataCursor cursor(cube.get());
        vcl::TStringList mapping;
        // Differs from the fact's name in case only and stands first, so a lookup that ignored
        // case would send Amount to the text column Region.
        mapping.Add("amount=Region");
        mapping.Add("Amount=AMOUNT_EUR");
        cursor.open_dataset(s.ds.get(), &mapping);
        EXPECT_FALSE(s.ds->Active());
        EXPECT_FALSE(s.ds->ControlsDisabled());
        ASSERT_EQ(cursor.record_count(), 2);
        PXOLAP::Dataset* engine = cursor.engine_dataset();
        // The engine column keeps the base field's source name, not that of the dataset field it
        // was read from; Rows, which has no dataset field, gets no column at all.
        EXPECT_NE(engine->type()->find_field("Amount"), nullptr);
        EXPECT_EQ(engine->type()->find_field("AMOUNT_EUR"), nullptr);
        EXPECT_EQ(engine->type()->find_field("Rows"), nullptr);

        cube->OpenCursor(&cursor);
        EXPECT_TRUE(cube->get_active());
        cube->Facts()->add("Total", "Amount", fa_SUM)->activate();
        // 10 + 20 from AMOUNT_EUR; reading the dataset's own Amount would give 1 + 2 = 3.
        EXPECT_DOUBLE_EQ(testing::fact_value(cube.get(), cube->Facts()->Items(0)->no()), 30.0);
    }
    s.ds->Open();
    TQuorvelDataCursor again(cube.get());
    again.open_dataset(s.ds.get(), nullptr);
    EXPECT_TRUE(s.ds->Active());
}

// A NULL is no evidence of a column's type: a column that is no number
// (a text, a date) feeds a fact until its first value, which fails the fact
// naming the column; and a dimension whose column gives no value in any
// record read, whether it has no type of its own or one of another kind
// than the dimension's, holds NULLs of the dimension's type, until a value
// makes the column's type the dimension's.
TEST(DataCursor, NullsAreNoEvidenceOfAType) {
    for (const char* column : {"City", "Day"}) {
        SCOPED_TRACE(column);
        Source s;
        auto cube = sales_cube();
        cube->BaseFacts()->Add("Other", dsa_SUM)->set_sourcename(column);
        {
            TQuorvelDataCursor nulls(cube.get());
            nulls.open_dataset(s.ds.get(), nullptr);
            ASSERT_EQ(nulls.record_count(), 2);
            cube->OpenCursor(&nulls);
            cube->Facts()->add("Total", "Other", fa_SUM)->activate();
            EXPECT_EQ(testing::fact_value(cube.get(), cube->Facts()->Items(0)->no()), 0.0);
            cube->set_active(false);
        }
        // Fills City and Day at once, so the same row makes either pass of the loop fail.
        s.ds->AppendRecord({vcl::Variant("East"), vcl::Variant(3.0), vcl::Variant(30.0), vcl::Variant(),
                            vcl::Variant("Rome"), vcl::Variant(vcl::TDateTime(45000))});
        TQuorvelDataCursor valued(cube.get());
        EXPECT_EQ(
            raised([&] { valued.open_dataset(s.ds.get(), nullptr); }),
            (Raised{"EOLAPFieldTypeError", 35, std::string("Type of field '") + column + "' is incorrect."}));
    }

    for (const bool null_only : {true, false}) {
        for (const bool value : {false, true}) {
            SCOPED_TRACE(std::to_string(null_only) + std::to_string(value));
            Source t;
            if (value)
                t.ds->AppendRecord({vcl::Variant("East"), vcl::Variant(3.0), vcl::Variant(30.0),
                                    vcl::Variant(), vcl::Variant("Rome")});
            // With a value present the flag stays false, so the two passes with a value are alike;
            // without one, the passes cover a column that has no type of its own and a text column
            // that holds only NULLs.
            t.ds->FieldByName("City")->SetNullOnly(null_only && !value);
            auto towns = sales_cube();
            towns->Dims()->Add("Town", oft_Integer)->set_sourcename("City");
            TQuorvelDataCursor cursor(towns.get());
            cursor.open_dataset(t.ds.get(), nullptr);
            towns->OpenCursor(&cursor);
            const TOLAPFieldType want = value ? oft_String : oft_Integer;
            EXPECT_EQ(towns->Dims()->Items(1)->get_field_type(), want);
            const osk::SFieldRep* town = towns->cube_ptr().cube()->record_type->find_field("City");
            ASSERT_NE(town, nullptr);
            EXPECT_EQ(OlapTypeOfEngineType(town->desc->scalar_id()), want);
            // With the third row the values are NULL (from North and South) and Rome; without it,
            // the single NULL.
            EXPECT_EQ(towns->Dims()->Items(1)->get_values_count(), value ? 2 : 1);
        }
    }
}

TEST(DataCursor, Refusals) {
    Source s;
    auto cube = sales_cube();
    TQuorvelDataCursor cursor(cube.get());
    EXPECT_EQ(raised([&] { cursor.open_dataset(nullptr, nullptr); }).code, 100);

    // A summing fact, because a counting one may lack its dataset field.
    cube->BaseFacts()->Add("Missing", dsa_SUM);
    TQuorvelDataCursor missing(cube.get());
    EXPECT_EQ(raised([&] { missing.open_dataset(s.ds.get(), nullptr); }),
              (Raised{"EOLAPFieldError", 98,
                      "The field 'Missing' defined in the cube is not found in the dataset."}));
    // Drops Missing again, so that the next cursor fails on the type of Note and not on the absent
    // field.
    cube->BaseFacts()->Items(1)->Free();

    cube->Dims()->Items(0)->set_sourcename("Note");
    TQuorvelDataCursor blob(cube.get());
    EXPECT_EQ(raised([&] { blob.open_dataset(s.ds.get(), nullptr); }).code, 37);
    // The controls must be enabled again after a failed read too.
    EXPECT_FALSE(s.ds->ControlsDisabled());

    auto no_facts = testing::new_cube();
    no_facts->Dims()->Add("Region", oft_String);
    // One base field is enough for the constructor, so the refusal comes from open_dataset; with
    // no base field, as in the first test, construction itself fails with 91.
    EXPECT_EQ(raised([&] { TQuorvelDataCursor(no_facts.get()).open_dataset(s.ds.get(), nullptr); }).code, 92);
    auto no_dims = testing::new_cube();
    no_dims->BaseFacts()->Add("Amount", dsa_SUM);
    EXPECT_EQ(raised([&] { TQuorvelDataCursor(no_dims.get()).open_dataset(s.ds.get(), nullptr); }).code, 93);

    EXPECT_EQ(TQuorvelDataCursor::LookupFieldMapping("A", nullptr), "A");
    vcl::TStringList mapping;
    // The first '=' separates name from value, so the value may itself hold one.
    mapping.Add("A=B=C");
    EXPECT_EQ(TQuorvelDataCursor::LookupFieldMapping("A", &mapping), "B=C");
}

} // namespace
} // namespace Quorvelcube
