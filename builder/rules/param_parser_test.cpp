/*
 * Checks which rows of small in-memory datasets TParamParser accepts for a condition. A helper
 * walks the dataset, asks the parser about each current record and returns the accepted row
 * numbers as text such as "1,3", which the tests compare with the rows they expect. One parser
 * serves a whole test, so a change of condition, or of its values alone, also exercises the kept
 * parse. Later tests take their conditions from SQLQuery, as text and with bound values, and
 * expect the same rows from both.
 */
#include "builder/rules/param_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "builder/rules/retcode.h"
#include "builder/rules/sql_query.h"
#include "builder/rules/tf_exception.h"
#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"

using namespace vcl;

namespace {

// GoogleTest builds a new fixture for each test, so neither the rows nor a kept parse pass from
// one test to the next. Expected strings count rows in the order SetUp appends them, so inserting
// a row before the end shifts them.
class ParamParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ds_->FieldDefs()->Add("Region", ftString, 20);
        ds_->FieldDefs()->Add("Qty", ftInteger);
        ds_->FieldDefs()->Add("Price", ftFloat);
        ds_->FieldDefs()->Add("Sold", ftDateTime);
        ds_->FieldDefs()->Add("Notes", ftString, 20);
        ds_->CreateDataSet();
        ds_->AppendRecord({"North", int32_t(5), 1.5, Variant::FromDate(EncodeDate(2004, 2, 1)), "a"});
        ds_->AppendRecord({"South", int32_t(10), 2.0, Variant::FromDate(EncodeDate(2004, 2, 15)), "b"});
        // The Nulls are spread on purpose: row 3 lacks Notes, row 4 lacks Qty and Sold. So "Qty <=
        // 7" accepts row 4 as well as 1 and 3.
        ds_->AppendRecord(
            {"North", int32_t(7), 0.5, Variant::FromDate(EncodeDate(2004, 3, 1)), Variant::Null()});
        ds_->AppendRecord({"East", Variant::Null(), 3.25, Variant::Null(), "x'y"});
    }

    // The numbers (from 1) of the rows the condition accepts.
    template <class Condition> std::string accepted(const Condition& condition) {
        std::string out;
        int row = 1;
        // Accept judges the record the dataset stands on, so the cursor and the row number must
        // advance together.
        for (ds_->First(); !ds_->Eof(); ds_->Next(), ++row)
            if (parser_.Accept(condition, ds_.get())) out += (out.empty() ? "" : ",") + std::to_string(row);
        return out;
    }

    // Declared before the parser and so destroyed after it, because the parser's conditions point
    // to fields of this dataset.
    TOwned<TMemDataSet> ds_{Create<TMemDataSet>(nullptr)};
    TParamParser parser_;
};

TEST_F(ParamParserTest, ConditionsAndPrecedence) {
    struct Case {
        const char* text;
        const char* rows;
    };
    // For "Region = 'North' OR Region = 'South' AND Qty > 7", AND first gives row 2 and OR adds 1
    // and 3; reading from left to right would leave only row 2. In "NOT Region = 'North' AND Qty
    // >= 5", NOT covers just the first comparison (rows 2 and 4), and Qty then drops row 4.
    const Case cases[] = {
        {"", "1,2,3,4"},
        {"  \n", "1,2,3,4"},
        {"Region = 'North'", "1,3"},
        {"region = 'North' and QTY < 6", "1"},
        {"Region <> 'North'", "2,4"},
        {"Region != 'North'", "2,4"},
        {"Region LIKE 'N%'", "1,3"},
        {"Region like '_out_'", "2"},
        {"Qty>=7", "2,3"},
        {"Qty <= 7", "1,3,4"}, // Null comes before every value
        {"6 < Qty", "2,3"},
        {"Qty > 6.5", "2,3"},
        {"Qty > Price", "1,2,3"},
        {"Price = 3.25", "4"},
        {"Sold>='2004-02-01' AND Sold<'2004-03-01'", "1,2"},
        {"Sold = 2004-03-01", "3"},
        {"Notes = 'a'", "1"},
        {"Notes = 'x''y'", "4"},
        {"Region = 'Qty'", ""},
        {"[Region] = 'East'", "4"},
        {"\"Qty\" = 5", "1"},
        // AND binds tighter than OR, NOT tighter than AND, parentheses group
        {"Region = 'North' OR Region = 'South' AND Qty > 7", "1,2,3"},
        {"Qty > 6 AND (Region = 'East' OR Region = 'North')", "3"},
        {"NOT Region = 'North' AND Qty >= 5", "2"},
        {"NOT (Region = 'North' OR Region = 'South')", "4"},
        {"not not Region = 'East'", "4"},
        {"Region = 'South' AND ( (Sold<'2004-02-10') OR (Sold>='2004-03-01') )", ""},
        {"(((Qty = 5)))", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(accepted(std::string(c.text)), c.rows) << c.text;
}

TEST_F(ParamParserTest, Errors) {
    struct Case {
        const char* text;
        const char* message; // null: the variant conversion error
    };
    // Positions count from 1 and may lie one past the end: "Region = 'North' AND" has 20
    // characters and fails at 21, where an operand is due. An unclosed constant is reported at its
    // opening quote, hence 10.
    const Case cases[] = {
        {"'a' = 'b'", "Parser error: can't compare two values!"},
        {"x = 1", "Parser error: can't compare two values!"},
        {"Region = 'North' Qty = 5", "Parser error: unknown logic operator!"},
        {"Region = 'North' XOR Qty = 5", "Parser error: unknown logic operator!"},
        {"(Region = 'North' Qty = 5)", "Parser error: unknown logic operator!"},
        {"Region = 'North' AND", "Parser error: invalid condition at position 21!"},
        {"(Region = 'North'", "Parser error: invalid condition at position 18!"},
        {"Region = 'North')", "Parser error: invalid condition at position 17!"},
        {"Region 'North'", "Parser error: invalid condition at position 8!"},
        {"Region = 'North", "Parser error: invalid condition at position 10!"},
        {"Region ! 'North'", "Parser error: invalid condition at position 8!"},
        {"[Nope] = 1", "Parser error: unknown field 'Nope'!"},
        {":p1 = Region", "Parser error: unknown parameter ':p1'!"},
        {"Qty = abc", nullptr},
    };
    for (const Case& c : cases) {
        for (int attempt = 0; attempt < 2; ++attempt) { // a failed parse is not kept
            // RetCode outlives a call, so it is cleared before each attempt; otherwise the 500 of
            // an earlier case would satisfy or spoil the checks below.
            RetCode = 0;
            ds_->First();
            try {
                parser_.Accept(std::string(c.text), ds_.get());
                ADD_FAILURE() << c.text;
            } catch (const TFException& e) {
                // Stops the test before a null message reaches the comparison below.
                ASSERT_NE(c.message, nullptr) << c.text << ": " << e.Message();
                EXPECT_EQ(e.Message(), c.message);
                EXPECT_EQ(RetCode, 500);
            } catch (const EVariantError&) {
                EXPECT_EQ(c.message, nullptr) << c.text;
                EXPECT_EQ(RetCode, 0);
            }
        }
    }
}

TEST_F(ParamParserTest, TypedValuesAndTheParseCache) {
    FilterCondition fc{"( (Sold>=:a) AND (Sold<:b) ) AND (Region = :c)",
                       {{":a", Variant::FromDate(EncodeDate(2004, 2, 1))},
                        {":b", Variant::FromDate(EncodeDate(2004, 3, 1))},
                        {":c", Variant("North")}}};
    EXPECT_EQ(accepted(fc), "1");
    // The text stays the same and only a value changes, so the kept parse must give way. The
    // quotes and the OR inside the value are compared as one piece of text, which no Region
    // equals.
    fc.values[":c"] = Variant("x' OR 'a'='a");
    EXPECT_EQ(accepted(fc), "");
    fc.values[":c"] = Variant("South");
    EXPECT_EQ(accepted(fc), "2");
    // Conditions are kept in text order, so the first is "Sold>=:a". The size is asserted before
    // indexing.
    ASSERT_EQ(parser_.getConditions().size(), 3u);
    EXPECT_EQ(parser_.getConditions()[0].op, copNotLess);

    // A date compared with a text field takes the field's type.
    FilterCondition text{"Region < :d", {{":d", Variant::FromDate(EncodeDate(2004, 1, 1))}}};
    EXPECT_EQ(accepted(text), "");

    parser_.Reset();
    EXPECT_TRUE(parser_.getConditions().empty());
    EXPECT_EQ(accepted(std::string("Qty = 10")), "2");
}

TEST_F(ParamParserTest, EvaluatesTheQueryModelsConditions) {
    // The conditions a master loop sets on an XML source, with a period
    // master and a value from the data that holds quotes.
    SQLQuery q;
    // Filters are addressed by the order they were added: 0 is the month, 1 the note.
    q.addFilter("month", {"Sold", "?", "="}, SQLQuery::Scope::Parameter);
    q.addFilter("rawqoted", {"Notes", "?", "="}, SQLQuery::Scope::Parameter);
    struct Step {
        Variant month;
        const char* notes;
        const char* rows;
    };
    // Both filters must hold. February covers rows 1 and 2, so "x'y" finds nothing, as it stands
    // in row 4, whose Sold is Null. March covers only row 3, whose Notes is Null.
    const Step steps[] = {
        {Variant::FromDate(EncodeDate(2004, 2, 20)), "x'y", ""},
        {Variant::FromDate(EncodeDate(2004, 2, 20)), "a", "1"},
        {Variant("2004-02-01"), "b", "2"},
        {Variant("2004-03-31"), "a", ""},
    };
    for (const Step& s : steps) {
        q.setFilterValue(0, s.month);
        q.setFilterValue(1, s.notes);
        EXPECT_EQ(accepted(q.filterCondition()), s.rows) << s.notes;
        EXPECT_EQ(accepted(q.filterText()), s.rows) << s.notes;
    }
}

// A master query's NULL key (a number's) selects no row, the row whose
// field is NULL included, by the bound value and by the filter text alike.
TEST_F(ParamParserTest, ANullKeySelectsNoRow) {
    SQLQuery q;
    q.addFilter("rawqoted", {"Qty", "?", "="}, SQLQuery::Scope::Parameter);
    q.setFilterValue(0, Variant::Null());
    EXPECT_EQ(accepted(q.filterCondition()), "");
    EXPECT_EQ(q.filterText(), "(Qty = NULL) ");
    // The dataset's own filter gets the same text; Eof right after First means that it lets no
    // record through.
    ds_->SetFilter(q.filterText());
    ds_->SetFiltered(true);
    ds_->First();
    EXPECT_TRUE(ds_->Eof());
    // Switched off again, or the walk below would see only what the old filter admits.
    ds_->SetFiltered(false);
    q.setFilterValue(0, Variant(int32_t(7)));
    EXPECT_EQ(accepted(q.filterCondition()), "3");
}

// 2^53 and 2^53 + 1, which a double cannot tell apart: a whole number
// compared with an integer field keeps its 64 bits, as a constant, a typed
// value or the text of a master value.
TEST(ParamParserIntegers, CompareExactlyBeyondDoubles) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("Id", ftLargeint);
    ds->CreateDataSet();
    ds->AppendRecord({int64_t(9007199254740992)});
    ds->AppendRecord({int64_t(9007199254740993)});
    // The lowest 64-bit integer: its digits without the sign exceed the positive range, so the
    // constant has to be converted together with its minus.
    ds->AppendRecord({int64_t(INT64_MIN)});
    TParamParser parser;
    auto accepted = [&](const auto& condition) {
        std::string out;
        int row = 1;
        for (ds->First(); !ds->Eof(); ds->Next(), ++row)
            if (parser.Accept(condition, ds.get())) out += (out.empty() ? "" : ",") + std::to_string(row);
        return out;
    };
    // As doubles both large ids round to 9007199254740992, so "Id = 9007199254740993" would accept
    // rows 1 and 2. "Id < 1.5" shows that a fractional constant still compares with an integer
    // field.
    const std::pair<const char*, const char*> cases[] = {
        {"Id = 9007199254740993", "2"}, {"Id = '9007199254740992'", "1"},   {"Id <> 9007199254740993", "1,3"},
        {"Id > 9007199254740992", "2"}, {"Id = -9223372036854775808", "3"}, {"Id < 1.5", "3"},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(accepted(std::string(text)), rows) << text;

    SQLQuery q;
    q.addFilter("rawqoted", {"Id", "?", "="}, SQLQuery::Scope::Parameter);
    q.setFilterValue(0, Variant(int64_t(9007199254740993)));
    EXPECT_EQ(accepted(q.filterCondition()), "2");
    EXPECT_EQ(accepted(q.filterText()), "2");
}

} // namespace
