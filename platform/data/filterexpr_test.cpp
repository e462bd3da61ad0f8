/*
 * Tests the filter language through a real TMemDataSet instead of calling TFilterExpr directly: a
 * test sets Filter and Filtered, walks the rows and compares the IDs that remain. Most of the
 * tests share the five rows of sample(), while those on old time stamps and large integers build
 * their own tables. The helpers switch filtering off again before they return, so one dataset can
 * serve a whole list of cases.
 */
#include "platform/data/filterexpr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/formatsettings.h"

using namespace vcl;

namespace {

// The rows are picked for edge cases: North and north differ only in case, CODE holds digits with
// and without a leading zero, rows 3 and 4 contain nulls, and the days lie on both sides of the
// borders of January 2024.
TOwned<TMemDataSet> sample() {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    // The name shows up in the message expected for an unknown field, `Rows: Field 'NOPE' not
    // found`.
    ds->SetName("Rows");
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("NAME", ftString, 10);
    ds->FieldDefs()->Add("AMOUNT", ftFloat);
    ds->FieldDefs()->Add("DAY", ftDate);
    ds->FieldDefs()->Add("FLAG", ftBoolean);
    ds->FieldDefs()->Add("CODE", ftString, 5);
    ds->CreateDataSet();
    const Variant null = Variant::Null();
    auto day = [](int y, int m, int d) { return Variant::FromDate(EncodeDate(y, m, d)); };
    ds->AppendRecord({1, "North", 10.5, day(2024, 1, 5), true, "10"});
    ds->AppendRecord({2, "South", 20.0, day(2024, 1, 31), false, "020"});
    ds->AppendRecord({3, "O'Neil", null, day(2024, 2, 1), null, null});
    ds->AppendRecord({4, null, -3.0, null, true, "7"});
    ds->AppendRecord({5, "north", 0.0, day(2023, 12, 31), false, "abc"});
    return ds;
}

// Starts from First, so the result does not depend on where the cursor stood; the dataset is left
// at its end.
std::vector<int> ids(TDataSet* ds) {
    std::vector<int> out;
    for (ds->First(); !ds->Eof(); ds->Next()) out.push_back(ds->FieldByName("ID")->AsInteger());
    return out;
}

// The rows (by ID) that the filter lets through.
std::vector<int> filtered(TDataSet* ds, const std::string& filter) {
    // The text is set while filtering is off, so the rows are filtered once, by the next call.
    ds->SetFilter(filter);
    ds->SetFiltered(true);
    std::vector<int> rows = ids(ds);
    ds->SetFiltered(false);
    return rows;
}

// A text may be refused when it is set, when filtering is switched on or when a row is read, so
// all three steps stand inside the try. The class name is put in front so that cases check the
// exception type too.
std::string filter_error(TDataSet* ds, const std::string& text) {
    try {
        ds->SetFilter(text);
        ds->SetFiltered(true);
        ids(ds);
    } catch (const Exception& e) {
        ds->SetFiltered(false);
        return e.ClassName() + ": " + e.Message();
    }
    ds->SetFiltered(false);
    return "no exception";
}

} // namespace

TEST(FilterExprTest, SelectsTheRowsOfEveryFormOfCondition) {
    struct Case {
        const char* filter;
        std::vector<int> rows;
    };
    // Some rows tell two readings apart. `ID = 1 OR ID = 5 AND NAME = 'x'` gives row 1 only
    // because AND binds tighter; grouped the other way it would give none. `CODE = 020` finds the
    // text 020, and `FLAG <> 'f'` leaves out row 3, whose FLAG is null.
    const Case cases[] = {
        {"ID = 1", {1}},
        {"(ID>=2) AND (ID<4)", {2, 3}},
        {"NAME = 'North'", {1}},
        {"NAME <> 'North'", {2, 3, 5}},
        {"NAME = 'O''Neil'", {3}},
        {"NAME > 'S'", {2, 5}},
        {"NAME IS NULL", {4}},
        {"name is not null", {1, 2, 3, 5}},
        {"NOT (NAME = 'North')", {2, 3, 4, 5}},
        {"AMOUNT > 10", {1, 2}},
        {"AMOUNT < '0'", {4}},
        {"AMOUNT >= -3 AND AMOUNT <= 0", {4, 5}},
        {"AMOUNT = 1.05E1", {1}},
        {"DAY >= '2024-01-01' AND DAY < '2024-02-01'", {1, 2}},
        {"( (DAY>='2024-01-01') AND (DAY<'2024-02-01') )", {1, 2}},
        {"( (DAY<'2024-01-01') OR (DAY>='2024-02-01') )", {3, 5}},
        {"DAY = '2024-01-31'", {2}},
        {"FLAG = 'True'", {1, 4}},
        {"FLAG = 0", {2, 5}},
        {"FLAG <> 'f'", {1, 4}},
        {"CODE = 10", {1}},
        {"CODE = 020", {2}},
        {"ID = 1 OR ID = 5 AND NAME = 'x'", {1}},
        {"(ID = 1 OR ID = 5) AND NAME = 'north'", {5}},
        {"[NAME] = 'South'", {2}},
        {"\"AMOUNT\" = 20", {2}},
        {"(ID) = 2", {2}},
        {"1 = 1", {1, 2, 3, 4, 5}},
        {"'a' > 'b'", {}},
        {"ID <> ID", {}},
        {"AMOUNT > ID", {1, 2}},
        // NULL itself compares as SQL's: no row, whatever the field's type
        {"AMOUNT = NULL", {}},
        {"(DAY <> null)", {}},
        {"NULL = NAME", {}},
        {"NOT (FLAG = NULL)", {1, 2, 3, 4, 5}},
        {"NULL IS NULL", {1, 2, 3, 4, 5}},
    };
    auto ds = sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        ds->SetFilter(c.filter);
        ds->SetFiltered(true);
        EXPECT_EQ(ids(ds.get()), c.rows);
        // RecordCount applies the filter to the stored rows itself, so this checks a second path
        // besides the walk.
        EXPECT_EQ(ds->RecordCount(), static_cast<int>(c.rows.size()));
        // SetFiltered returns early on an unchanged value, so it has to be off before the next
        // case can switch it on.
        ds->SetFiltered(false);
    }
}

// Before 1899-12-30 a later time of day is a smaller number: time stamps
// still compare as instants.
TEST(FilterExprTest, TimeStampsBeforeDayZeroCompareInTimeOrder) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("AT", ftDateTime);
    ds->CreateDataSet();
    ds->AppendRecord({1, Variant::FromDate(EncodeDateTime(1899, 12, 28, 18, 0, 0, 0))});
    ds->AppendRecord({2, Variant::FromDate(EncodeDateTime(1899, 12, 29, 0, 0, 0, 0))});
    ds->AppendRecord({3, Variant::FromDate(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0))});
    ds->AppendRecord({4, Variant::FromDate(EncodeDateTime(1899, 12, 30, 6, 0, 0, 0))});
    // In TDateTime terms 1899-12-29 is day -1, and 06:00 on it is -1.25, below midnight's -1.0.
    // Compared as plain numbers, row 3 would drop out of the first case and slip into the second.
    const std::pair<const char*, std::vector<int>> cases[] = {
        {"( (AT>='1899-12-29') AND (AT<'1899-12-30') )", {2, 3}},
        {"( (AT>='1899-12-28') AND (AT<'1899-12-29') )", {1}},
        {"AT > '1899-12-29 03:00'", {3, 4}},
    };
    for (const auto& [filter, rows] : cases) EXPECT_EQ(filtered(ds.get(), filter), rows) << filter;
}

// Doubles hold integers only up to 2^53: an integer field compares with a
// whole-number constant as 64-bit integers, with any other number exactly.
TEST(FilterExprTest, IntegersBeyondDoublesCompareExactly) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("ID", ftInteger);
    ds->FieldDefs()->Add("BIG", ftLargeint);
    ds->CreateDataSet();
    ds->AppendRecord({1, int64_t(9007199254740992)});
    // One above 2^53, which no double can hold: read as doubles, rows 1 and 2 would be equal.
    ds->AppendRecord({2, int64_t(9007199254740993)});
    ds->AppendRecord({3, int64_t(INT64_MIN)});
    ds->AppendRecord({4, int64_t(INT64_MAX)});
    // `9.2233720368547758e18` becomes the double 2^63, one more than INT64_MAX, so not even row 4
    // reaches it. `9007199254740992.0` and `2.5` exercise the comparison of an integer with a
    // double.
    const std::pair<const char*, std::vector<int>> cases[] = {
        {"BIG = '9007199254740993'", {2}},
        {"BIG = 9007199254740992", {1}},
        {"BIG <> ' 9007199254740993 '", {1, 3, 4}},
        {"BIG > 9007199254740992", {2, 4}},
        {"BIG = -9223372036854775808", {3}},
        {"BIG >= 9223372036854775807", {4}},
        {"BIG < 1e300 AND BIG > -1e300", {1, 2, 3, 4}},
        {"BIG >= 9.2233720368547758e18", {}},
        {"BIG = 9007199254740992.0", {1}},
        {"ID > 2.5", {3, 4}},
        {"ID = '2.0'", {2}},
        {"BIG > ID", {1, 2, 4}},
    };
    for (const auto& [filter, rows] : cases) EXPECT_EQ(filtered(ds.get(), filter), rows) << filter;
}

TEST(FilterExprTest, RejectsMalformedTextAndValuesItCannotCompare) {
    struct Case {
        const char* filter;
        const char* message;
    };
    // Positions point at the token that does not fit, at the opening quote for an unterminated
    // text, and one past the end when something is missing: three blanks give 4. The last four
    // messages carry no position because they arise while fields and constants are bound, after
    // parsing succeeded.
    const Case cases[] = {
        {"   ", "Invalid filter expression at position 4: condition expected"},
        {"ID = ", "Invalid filter expression at position 6: operand expected"},
        {"ID == 1", "Invalid filter expression at position 5: operand expected"},
        {"(ID = 1", "Invalid filter expression at position 8: ')' expected"},
        {"NAME = 'abc", "Invalid filter expression at position 8: unterminated text"},
        {"ID", "Invalid filter expression at position 1: comparison expected"},
        {"ID = 1 ID = 2", "Invalid filter expression at position 8: unexpected 'ID'"},
        {"ID != 1", "Invalid filter expression at position 4: unexpected character '!'"},
        {"NAME IS 1", "Invalid filter expression at position 9: NULL expected"},
        {"ID = 1 AND", "Invalid filter expression at position 11: operand expected"},
        {"12abc = 1", "Invalid filter expression at position 3: unexpected character 'a'"},
        {"ID = 1; DELETE FROM T", "Invalid filter expression at position 7: unexpected character ';'"},
        {"ID = 1 -- comment", "Invalid filter expression at position 8: unexpected character '-'"},
        {"NOPE = 1", "Rows: Field 'NOPE' not found"},
        {"DAY = 'soon'", "Cannot compare field 'DAY' with the value 'soon'"},
        {"FLAG = 'perhaps'", "Cannot compare field 'FLAG' with the value 'perhaps'"},
        {"AMOUNT > 'ten'", "Cannot compare field 'AMOUNT' with the value 'ten'"},
    };
    auto ds = sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(filter_error(ds.get(), c.filter), std::string("EDatabaseError: ") + c.message);
    }
    EXPECT_EQ(ids(ds.get()).size(), 5u) << "the dataset stays usable";
}

TEST(FilterExprTest, DatesFollowTheShortDateFormat) {
    TFormatSettingsGuard guard;
    FormatSettings().ShortDateFormat = "dd/mm/yyyy";
    FormatSettings().DateSeparator = '/';
    auto ds = sample();
    // Under this format the text means 31 January, the day of row 2. The format has to be in place
    // before filtering starts, as the constant is converted then.
    ds->SetFilter("DAY = '31/01/2024'");
    ds->SetFiltered(true);
    EXPECT_EQ(ids(ds.get()), std::vector<int>{2});
}

TEST(FilterExprTest, WorksTogetherWithOnFilterRecord) {
    auto ds = sample();
    ds->SetFilter("AMOUNT >= 0");
    // Runs for the row under test, not the active record; in state dsFilter the field reads are
    // directed to that row.
    ds->SetOnFilterRecord([](TDataSet* d, bool& accept) {
        EXPECT_EQ(d->State(), dsFilter);
        accept = d->FieldByName("ID")->AsInteger() != 2;
    });
    ds->SetFiltered(true);
    // The text lets rows 1, 2 and 5 through and the handler then refuses 2: a row must pass both.
    EXPECT_EQ(ids(ds.get()), (std::vector<int>{1, 5}));
    // Changed while filtering is on, so SetFilter itself must refilter. With no text the handler
    // alone decides, and rows 3 and 4 come back.
    ds->SetFilter("");
    EXPECT_EQ(ids(ds.get()), (std::vector<int>{1, 3, 4, 5}));
    ds->SetFiltered(false);
    EXPECT_EQ(ids(ds.get()), (std::vector<int>{1, 2, 3, 4, 5}));
}
