/*
 * Drives the cube feeder through the whole path: fill the feeder's record field by field, push
 * copies of it, activate the cube, then read the dimensions' values back. Activation both builds
 * the cube and empties the feeder, so checks on pushed records come before it and checks on
 * dimension values after it. Records can also arrive from a dataset through Append, which has its
 * own conversions and null handling. The expected value indexes rest on each dimension listing its
 * distinct values in sorted order.
 */
#include "components/cube/cube_feeder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "components/cube/cube_test_util.h"
#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

class Feeder : public ::testing::Test {
protected:
    void SetUp() override {
        cube = testing::new_cube();
        for (auto [name, type] : {std::pair{"S", oft_String},
                                  {"B", oft_Boolean},
                                  {"W", oft_Word},
                                  {"SI", oft_Smallint},
                                  {"I", oft_Integer},
                                  {"F", oft_Float},
                                  {"DT", oft_DateTime},
                                  {"D", oft_Date},
                                  {"T", oft_Time}})
            cube->Dims()->Add(name, type);
        cube->Dims()->Add("Year", oft_Smallint, mt_y_split, "DT");
        cube->BaseFacts()->Add("Amount", dsa_SUM);
        // Fetched after the last design change, because a later one would make the cube replace
        // its feeder and leave this pointer behind. The cast is needed for engine_dataset and
        // record_type, which the base class lacks.
        feeder = dynamic_cast<TCubeFeederImpl*>(cube->get_feeder());
        ASSERT_NE(feeder, nullptr);
    }
    vcl::TOwned<TQuorvelCube> cube;
    TCubeFeederImpl* feeder = nullptr;
};

TEST_F(Feeder, RecordOfTheBaseFields) {
    ASSERT_EQ(feeder->GetFieldCount(), 10); // the derived Year is not fed
    EXPECT_EQ(feeder->GetFieldName(0), "S");
    EXPECT_EQ(feeder->GetFieldName(9), "Amount");
    EXPECT_EQ(feeder->GetFieldType(4), oft_Integer);
    EXPECT_EQ(feeder->GetFieldType(9), oft_Float);
    EXPECT_EQ(feeder->record_type()->field(0).desc->scalar_id(), osk::st_string_ptr);
    // Ten fields give the indexes 0 to 9, so 10 is the first one refused.
    EXPECT_EQ(raised([&] { feeder->GetFieldName(10); }),
              (Raised{"EOLAPOutOfRange", 23,
                      "Value '10' of parameter 'Field index' in method GetFieldName() is out of range."}));
    EXPECT_EQ(raised([&] { feeder->FieldValRefAt(-1); }).code, 23);
    EXPECT_TRUE(feeder->is_empty());
}

TEST_F(Feeder, TypedAssignments) {
    TCubeFeeder::TFieldDescr& si = feeder->FieldValRefAt(3);
    TCubeFeeder::TFieldDescr& i = feeder->FieldValRefAt(4);
    feeder->ClearRecord();
    const struct {
        TCubeFeeder::TFieldDescr* field;
        double value;
        // Doubles lose their fraction toward zero, so -3.9 becomes -3, not -4. A Smallint keeps
        // the low 16 bits: 65541 - 65536 = 5.
        int32_t stored;
    } numbers[] = {{&i, 3.9, 3}, {&i, -3.9, -3}, {&si, 65541.0, 5}, {&si, -3.9, -3}};
    for (const auto& n : numbers) {
        n.field->assign(n.value);
        feeder->SetFieldValue(9, &n.value, 0);
        feeder->Push();
    }
    EXPECT_EQ(raised([&] { i.assign("12", 2); }),
              (Raised{"EOLAPConversionError", 122,
                      "Assignment of 'string' value to 'Integer' field is not supported."}));
    EXPECT_EQ(raised([&] { feeder->FieldValRefAt(1).assign_datetime(1.0); }).message,
              "Assignment of 'DateTime' value to 'Boolean' field is not supported.");
    // Too large for an Integer, a double raises the range error, whereas 65541 wrapped quietly
    // into the Smallint above.
    EXPECT_EQ(raised([&] { i.assign(1e12); }).code, 23);
    si.assign(int32_t(65541));
    si.assign(vcl::Variant(7));
    // A Variant goes through the class library's conversion, which raises on overflow where the
    // int32_t assignment before it wraps.
    EXPECT_THROW(si.assign(vcl::Variant(70000)), vcl::EVariantOverflowError);
    EXPECT_FALSE(feeder->is_empty());
    // The assignments since the loop touched only the feeder's record. Without a Push they add
    // nothing, and the four pushed copies stay as they were.
    EXPECT_EQ(feeder->engine_dataset().record_count(), 4);

    cube->set_active(true);
    TCubeDim* integer = cube->Dims()->Find("I", true);
    ASSERT_EQ(integer->get_values_count(), 2);
    EXPECT_EQ(integer->get_values(0).AsInteger(), -3);
    EXPECT_EQ(integer->get_values(1).AsInteger(), 3);
    TCubeDim* small = cube->Dims()->Find("SI", true);
    ASSERT_EQ(small->get_values_count(), 3);
    EXPECT_EQ(small->get_values(0).AsInteger(), -3);
    EXPECT_EQ(small->get_values(2).AsInteger(), 5);
}

// What was pushed is what the cube holds.
TEST_F(Feeder, PushedRecordsBuildTheCube) {
    feeder->ClearRecord();
    // Takes five bytes, so the text stored is "North". The size 0 used for "Eas" below reads up to
    // the zero byte instead.
    feeder->SetFieldValue(0, "Northern", 5);
    feeder->FieldValRefAt(4).assign(int32_t(7));
    feeder->FieldValRefAt(6).assign_datetime(vcl::EncodeDate(2004, 6, 1) + 0.5);
    // The same 2.75 goes to the Date and the Time field: the first keeps the whole days, 2.0, the
    // second the fraction, 0.75.
    feeder->FieldValRefAt(7).assign_datetime(2.75);
    feeder->FieldValRefAt(8).assign_datetime(2.75);
    feeder->FieldValRefAt(9).assign(1.5);
    feeder->Push();
    // Only S and Amount change for the second record. Dates and times repeat the first record's,
    // so D, T and Year each end up with two distinct values, the cleared record's at index 0.
    feeder->SetFieldValue(0, "Eas", 0);
    feeder->FieldValRefAt(9).assign(vcl::Variant(2.5));
    feeder->Push();
    feeder->NullRecord();
    feeder->Push(); // an empty text, zeros and the year 1600 of tick 0

    cube->set_active(true);
    ASSERT_TRUE(cube->get_active());
    EXPECT_EQ(cube->get_datapoint_count(), 3);
    TCubeDim* s = cube->Dims()->Find("S", true);
    ASSERT_EQ(s->get_values_count(), 3);
    EXPECT_EQ(s->get_values(0).AsString(), "");
    EXPECT_EQ(s->get_values(1).AsString(), "Eas");
    EXPECT_EQ(s->get_values(2).AsString(), "North");
    TCubeDim* d = cube->Dims()->Find("D", true);
    EXPECT_EQ(d->get_values(1).AsDate(), 2.0);
    EXPECT_EQ(cube->Dims()->Find("T", true)->get_values(1).AsDate(), 0.75);
    EXPECT_EQ(cube->Dims()->Find("Year", true)->get_values(1).AsInteger(), 2004);
    cube->Facts()->add("Total", "Amount", fa_SUM)->activate();
    // 1.5 + 2.5 from the first two records and 0 from the cleared one.
    EXPECT_DOUBLE_EQ(testing::fact_value(cube.get(), cube->Facts()->Items(0)->no()), 4.0);

    // The build consumed the records: the next activation reads the source.
    EXPECT_TRUE(feeder->is_empty());
    cube->set_active(false);
    // With the feeder empty, activation no longer has records to build from; it fails and the cube
    // stays inactive.
    EXPECT_EQ(raised([&] { cube->set_active(true); }).code, 100);
    EXPECT_FALSE(cube->get_active());
}

TEST_F(Feeder, AppendCopiesThroughTypedAccessors) {
    vcl::TOwned<vcl::TMemDataSet> ds(vcl::Create<vcl::TMemDataSet>(nullptr));
    ds->SetName("Rows");
    // Listed in the feeder's field order, since the loop below pairs types[i] with field i. W and
    // SI get Integer columns so that values wider than 16 bits can reach them.
    const vcl::TFieldType types[] = {vcl::ftString,   vcl::ftBoolean, vcl::ftInteger,  vcl::ftInteger,
                                     vcl::ftInteger,  vcl::ftFloat,   vcl::ftDateTime, vcl::ftDateTime,
                                     vcl::ftDateTime, vcl::ftCurrency};
    for (int32_t i = 0; i < feeder->GetFieldCount(); ++i)
        ds->FieldDefs()->Add(feeder->GetFieldName(i), types[i], types[i] == vcl::ftString ? 12 : 0);
    ds->CreateDataSet();
    const vcl::Variant day = vcl::Variant::FromDate(vcl::EncodeDate(2004, 1, 5) + 0.25);
    ds->AppendRecord({vcl::Variant("a long text"), vcl::Variant(true), vcl::Variant(70000),
                      vcl::Variant(65541), vcl::Variant(-9), vcl::Variant(0.5), day, day, day,
                      vcl::Variant(3.0)});
    // Only S is given; the other columns of this row stay null and exercise the null handling of
    // the copiers.
    ds->AppendRecord({vcl::Variant("b")});
    feeder->Append(ds.get());
    EXPECT_EQ(feeder->engine_dataset().record_count(), 2);
    // Append must leave the dataset's controls enabled, here after success and further down after
    // an error.
    EXPECT_FALSE(ds->ControlsDisabled());

    cube->set_active(true);
    EXPECT_EQ(cube->Dims()->Find("S", true)->get_values(0).AsString(), "a long text");
    EXPECT_EQ(cube->Dims()->Find("B", true)->get_values(1).AsInteger(), 1);
    TCubeDim* w = cube->Dims()->Find("W", true);
    // 70000 - 65536 = 4464. The null sentinel has its own place in the sort order: behind 4464 in
    // W and behind -9 in I, but ahead of 0.5 in F.
    EXPECT_EQ(w->get_values(0).AsInteger(), 70000 & 0xFFFF);
    EXPECT_TRUE(w->get_values(1).IsEmpty()); // the null of the second row
    EXPECT_EQ(cube->Dims()->Find("SI", true)->get_values(0).AsInteger(), 5);
    EXPECT_TRUE(cube->Dims()->Find("I", true)->get_values(1).IsEmpty());
    EXPECT_TRUE(cube->Dims()->Find("F", true)->get_values(0).IsEmpty()); // 2^-1022 sorts first

    vcl::TOwned<vcl::TMemDataSet> partial(vcl::Create<vcl::TMemDataSet>(nullptr));
    partial->SetName("Partial");
    partial->FieldDefs()->Add("S", vcl::ftString, 5);
    partial->CreateDataSet();
    // The dataset has S alone, so the first field found missing in the feeder's order is B.
    EXPECT_EQ(
        raised([&] { cube->get_feeder()->Append(partial.get()); }),
        (Raised{"EOLAPFieldError", 98, "The field 'B' defined in the cube is not found in the dataset."}));
    EXPECT_FALSE(partial->ControlsDisabled());

    // A date beyond the cube's range names its field.
    ds->First();
    ds->Edit();
    ds->FieldByName("D")->SetAsDateTime(vcl::EncodeDate(9999, 12, 31));
    ds->Post();
    EXPECT_EQ(raised([&] { cube->get_feeder()->Append(ds.get()); }),
              (Raised{"EOLAPConversionError", 118,
                      "Field 'D': Date value '9999-12-31' is out of supported range. Only dates between "
                      "'0460-01-01' and '2741-12-31' are supported."}));
}

// A Date and a Time dimension fed an instant hold what the date and time
// splitters make of the same instant, also before 1600-12-31 (negative ticks)
// and on both sides of its midnight.
TEST(FeederDateParts, AgreeWithTheSplittersAcrossDayZero) {
    vcl::TOwned<TQuorvelCube> cube = testing::new_cube();
    cube->Dims()->Add("DT", oft_DateTime);
    cube->Dims()->Add("D", oft_Date);
    cube->Dims()->Add("T", oft_Time);
    cube->Dims()->Add("SplitDate", oft_Date, mt_date_split, "DT");
    cube->Dims()->Add("SplitTime", oft_Time, mt_time_split, "DT");
    cube->BaseFacts()->Add("Amount", dsa_SUM);
    auto* feeder = dynamic_cast<TCubeFeederImpl*>(cube->get_feeder());
    ASSERT_NE(feeder, nullptr);
    const vcl::TDateTime day_zero = vcl::EncodeDate(1600, 12, 31);
    // Day zero is tick 0, so earlier instants have negative ticks. 1600-12-30 18:00 lies a quarter
    // day before it: rounding toward zero would give 1600-12-31 and a time of -0.25, while
    // rounding down gives 1600-12-30 and 0.75.
    const vcl::TDateTime instants[] = {
        vcl::EncodeDateTime(1500, 3, 1, 6, 0, 0, 0),
        vcl::EncodeDateTime(1600, 12, 30, 18, 0, 0, 0),
        vcl::EncodeDateTime(1600, 12, 30, 23, 59, 59, 999),
        day_zero,
        vcl::EncodeDateTime(1600, 12, 31, 6, 0, 0, 0),
        vcl::EncodeDate(2004, 6, 1) + 0.5,
    };
    for (vcl::TDateTime when : instants) {
        feeder->ClearRecord();
        for (int f = 0; f < 3; ++f) feeder->FieldValRefAt(f).assign_datetime(when);
        // The fact is field 3: DT, D and T come first, and the two split dimensions are derived
        // and take no place in the record.
        feeder->FieldValRefAt(3).assign(1.0);
        feeder->Push();
    }
    cube->set_active(true);
    const auto values = [&](const char* name) {
        std::vector<double> v;
        TCubeDim* dim = cube->Dims()->Find(name, true);
        for (int32_t i = 0; i < dim->get_values_count(); ++i) v.push_back(dim->get_values(i).AsDate());
        return v;
    };
    // Compared as exact doubles, so the fed and the split parts must agree to the last bit, not
    // merely to the day or second.
    const std::vector<double> days = values("D");
    EXPECT_EQ(days, values("SplitDate"));
    EXPECT_EQ(values("T"), values("SplitTime"));
    // 1500-03-01, 1600-12-30 (two instants), 1600-12-31 (two), 2004-06-01.
    ASSERT_EQ(days.size(), 4u);
    // Index 0 is 1500-03-01. Both instants of 1600-12-30, the one a millisecond before midnight
    // included, must fall on this one day.
    EXPECT_EQ(days[1], day_zero - 1.0);
    EXPECT_EQ(days[2], day_zero);
    for (double t : values("T")) EXPECT_GE(t, 0.0);
}

// Without dimensions and facts the cube hands out a feeder that raises 93, except for the count,
// is_empty and Clear, which has nothing to drop.
TEST(FeederOfAnEmptyCube, RefusesEverything) {
    auto cube = testing::new_cube();
    TCubeFeeder* feeder = cube->get_feeder();
    EXPECT_EQ(feeder->GetFieldCount(), 0);
    EXPECT_TRUE(feeder->is_empty());
    EXPECT_NO_THROW(feeder->Clear());
    EXPECT_EQ(raised([&] { feeder->Push(); }),
              (Raised{"EOLAPStateError", 93, "There are no dimensions defined in the cube."}));
    EXPECT_EQ(raised([&] { feeder->FieldValRefAt(0); }).code, 93);

    // Changing the design makes a new feeder.
    cube->BaseFacts()->Add("Amount", dsa_SUM);
    // One base fact is enough for a working feeder. It has to be fetched again, as the pointer
    // taken before still means the refusing one.
    TCubeFeeder* facts_only = cube->get_feeder();
    ASSERT_EQ(facts_only->GetFieldCount(), 1);
    EXPECT_EQ(facts_only->GetFieldType(0), oft_Float);
    facts_only->FieldValRefAt(0).assign(1.0);
    facts_only->Push();
    cube->set_active(true);
    EXPECT_EQ(cube->get_datapoint_count(), 1);
    EXPECT_TRUE(cube->get_feeder()->is_empty());
    cube->set_active(false);
    cube->Dims()->Add("D", oft_None);
    // A dimension of type oft_None has no place in a record, so the error comes from building the
    // feeder, already at get_feeder and before any push.
    EXPECT_EQ(raised([&] { cube->get_feeder(); }).code, 37);
}

} // namespace
} // namespace Quorvelcube
