/*
 * Checks typed fields against a real in-memory dataset: the exact native bytes each listed type
 * stores, date-times across the TDateTime epoch, and the conversions with their error messages.
 * Each test defines its columns, creates the dataset, and only then looks fields up by name.
 * Values go in through a row of variants or the field setters and come back through the dataset,
 * so a pass covers both directions. Expected failures are compared as one string holding the
 * exception's class and text.
 */
#include "platform/data/fields.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"

using namespace vcl;

namespace {

// T fixes the width as well as the value, so callers brace an exact type: int16_t{-2} gives two
// bytes where a plain -2 would give four. T must be trivially copyable.
template <class T> std::vector<uint8_t> bytes_of(const T& v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// The zero fill supplies both the terminator and the padding, so size must be at least the text's
// length plus one: "abc" in 6 bytes is followed by three zeros.
std::vector<uint8_t> text_bytes(const char* s, size_t size) {
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), s, std::strlen(s));
    return b;
}

// One column with its test data: value is what gets appended, native and text are what must be
// read back.
struct Column {
    const char* name;
    TFieldType type;
    int size;
    Variant value;
    std::vector<uint8_t> native;
    const char* text;
};

// Catches only the library's Exception; anything else escapes and fails the test. A call that does
// not throw yields a text that matches no expected message.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.ClassName() + ": " + e.Message();
    }
    return "no exception";
}

} // namespace

// The engine copies these bytes straight into its columns.
TEST(FieldTest, NativeDataOfEveryType) {
    // 2023 whole years make 738885 days, and January 31 adds 31, giving 738916.
    const double dt_ms = 738916.0 * MSecsPerDay + 6 * 3600000.0; // 2024-01-31 06:00
    // The wide string has five letters for a Size of 3, so it must come back cut to three. The
    // time keeps its 789 ms in the native form (45296789) but not in its text.
    const std::vector<Column> columns = {
        {"S", ftString, 5, Variant("abc"), text_bytes("abc", 6), "abc"},
        {"SI", ftSmallint, 0, Variant(int32_t{-2}), bytes_of(int16_t{-2}), "-2"},
        {"I", ftInteger, 0, Variant(int32_t{70000}), bytes_of(int32_t{70000}), "70000"},
        {"W", ftWord, 0, Variant(int32_t{65535}), bytes_of(uint16_t{65535}), "65535"},
        {"AI", ftAutoInc, 0, Variant(int32_t{5}), bytes_of(int32_t{5}), "5"},
        {"L", ftLargeint, 0, Variant(int64_t{1} << 40), bytes_of(int64_t{1} << 40), "1099511627776"},
        {"B", ftBoolean, 0, Variant(true), bytes_of(uint16_t{1}), "True"},
        {"F", ftFloat, 0, Variant(2.5), bytes_of(2.5), "2.5"},
        {"C", ftCurrency, 0, Variant(1.25), bytes_of(1.25), "1.25"},
        {"N", ftBCD, 4, Variant(12.3456), bytes_of(int64_t{123456}), "12.3456"},
        {"D", ftDate, 0, Variant::FromDate(EncodeDate(2024, 1, 31)), bytes_of(int32_t{738916}), "2024-01-31"},
        {"T", ftTime, 0, Variant::FromDate(EncodeTime(12, 34, 56, 789)), bytes_of(int32_t{45296789}),
         "12:34:56"},
        {"DT", ftDateTime, 0, Variant::FromDate(EncodeDateTime(2024, 1, 31, 6, 0, 0, 0)), bytes_of(dt_ms),
         "2024-01-31 06:00:00"},
        {"WS", ftWideString, 3, Variant(u"h\u00e9llo"),
         bytes_of(std::array<char16_t, 4>{u'h', u'\u00e9', u'l', 0}), "h\xc3\xa9l"},
    };
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    for (const Column& c : columns) ds->FieldDefs()->Add(c.name, c.type, c.size);
    ds->CreateDataSet();
    std::vector<Variant> row;
    // Same order as the field definitions, because AppendRecord matches values to fields by
    // position.
    for (const Column& c : columns) row.push_back(c.value);
    ds->AppendRecord(row);
    // A record given no values, so every field in it must read as null.
    ds->AppendRecord({});

    ds->First();
    for (const Column& c : columns) {
        SCOPED_TRACE(c.name);
        TField* f = ds->FieldByName(c.name);
        EXPECT_EQ(f->DataSize(), static_cast<int>(c.native.size()));
        // Prefilled with a non-zero byte so that bytes GetData leaves unwritten, string padding
        // included, show up as a difference.
        std::vector<uint8_t> got(c.native.size(), 0xCC);
        ASSERT_TRUE(f->GetData(got.data()));
        EXPECT_EQ(got, c.native);
        EXPECT_EQ(f->AsString(), c.text);
    }
    ds->Next();
    for (const Column& c : columns) {
        SCOPED_TRACE(c.name);
        TField* f = ds->FieldByName(c.name);
        EXPECT_TRUE(f->IsNull());
        EXPECT_FALSE(f->GetData(nullptr));
        EXPECT_EQ(f->AsString(), "");
        EXPECT_EQ(f->Value().VarType(), varNull);
    }
}

TEST(FieldTest, DateTimesSurviveTheNativeFormBeforeAndAfterTheEpoch) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("DT", ftDateTime);
    ds->CreateDataSet();
    // 1899-12-29 18:30 is about -1.77 as a TDateTime, since the fraction counts away from zero
    // even before the epoch, while the native count only rises. The others try the last
    // millisecond of a day and the first date, whose native day number is 1.
    for (TDateTime v : {EncodeDateTime(1850, 6, 15, 12, 0, 0, 0), EncodeDateTime(1899, 12, 29, 18, 30, 0, 0),
                        EncodeDateTime(2100, 2, 28, 23, 59, 59, 999), EncodeDate(1, 1, 1)}) {
        ds->Append();
        ds->FieldByName("DT")->SetAsDateTime(v);
        ds->Post();
        EXPECT_DOUBLE_EQ(ds->FieldByName("DT")->AsDateTime(), v);
    }
}

TEST(FieldTest, ConversionsAndTheirErrors) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("S", ftString, 10);
    ds->FieldDefs()->Add("I", ftInteger);
    ds->FieldDefs()->Add("SI", ftSmallint);
    ds->FieldDefs()->Add("F", ftFloat);
    ds->FieldDefs()->Add("B", ftBoolean);
    ds->FieldDefs()->Add("D", ftDateTime);
    ds->CreateDataSet();
    // All that follows works on this one unposted record, so the assignments build on each other.
    ds->Append();
    TField* s = ds->FieldByName("S");
    TField* i = ds->FieldByName("I");
    TField* si = ds->FieldByName("SI");
    TField* f = ds->FieldByName("F");
    TField* b = ds->FieldByName("B");
    TField* d = ds->FieldByName("D");

    s->SetAsString("yes");
    EXPECT_TRUE(s->AsBoolean());
    s->SetAsFloat(2.5);
    EXPECT_EQ(s->AsString(), "2.5");
    EXPECT_EQ(s->Value().VarType(), varString);
    i->SetAsString("42");
    EXPECT_DOUBLE_EQ(i->AsFloat(), 42);
    EXPECT_EQ(i->Value().VarType(), varInteger);
    f->SetAsString("2.5");
    // Together 2.5 to 2 and 3.5 to 4 rule out rounding half up (3 for the first) and truncation (3
    // for the second).
    EXPECT_EQ(f->AsInteger(), 2) << "rounded half to even";
    f->SetAsFloat(3.5);
    EXPECT_EQ(f->AsInteger(), 4);
    b->SetAsString("f");
    EXPECT_FALSE(b->AsBoolean());
    EXPECT_EQ(b->AsString(), "False");
    d->SetValue(Variant("2024-02-29 10:00"));
    EXPECT_EQ(d->AsString(), "2024-02-29 10:00:00");
    i->SetAsString("");
    EXPECT_TRUE(i->IsNull());
    i->SetValue(Variant(int64_t{7}));
    EXPECT_EQ(i->AsInteger(), 7);

    EXPECT_EQ(message_of([&] { i->SetAsString("x1"); }),
              "EDatabaseError: 'x1' is not a valid integer value for field 'I'");
    // 40000 does not fit in 16 bits and would wrap to -25536 if it were stored unchecked.
    EXPECT_EQ(
        message_of([&] { si->SetAsInteger(40000); }),
        "EDatabaseError: 40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767");
    EXPECT_EQ(message_of([&] { i->AsBoolean(); }), "EDatabaseError: Cannot access field 'I' as type Boolean");
    EXPECT_EQ(message_of([&] { b->SetAsString("maybe"); }),
              "EDatabaseError: 'maybe' is not a valid boolean value for field 'B'");
    // Here the error is the date parser's EConvertError, which names no field, unlike the
    // EDatabaseError of the other cases.
    EXPECT_EQ(message_of([&] { d->SetAsString("31.12.2024"); }),
              "EConvertError: '31.12.2024' is not a valid date and time");
    EXPECT_EQ(i->AsInteger(), 7) << "a failed assignment keeps the value";
}
