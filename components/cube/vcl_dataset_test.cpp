/*
 * Checks the dataset adapter against in-memory datasets: a TMemDataSet gets field definitions and
 * rows, a VCLDataSet is built over its fields, and the bytes of the record buffer are compared
 * with the expected engine values. Tests that read rows go through seek(0) to stand before the
 * first record, move(1) to step onto a row and current_record() to fill the buffer. Column offsets
 * come from the adapter's record type, whose fields stand in the order of the descriptions. The
 * last two tests also look at the dataset itself, which has to be open or closed afterwards as it
 * was before.
 */
#include "components/cube/vcl_dataset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/foundation/olap_exceptions.h"
#include "platform/data/memdataset.h"
#include "platform/sysutils/datetime.h"

namespace PXOLAP {
namespace {

using namespace vcl;
using Quorvelenums::oft_None;

// Copying the bytes works for any offset, aligned for T or not. T has to be as wide as the
// column's engine type, since a wider one would also take bytes of the column behind it.
template <class T> T at(const void* record, const osk::SFieldRep& field) {
    T v;
    std::memcpy(&v, static_cast<const char*>(record) + field.offset, sizeof v);
    return v;
}

// The tests address these columns by position, so field(0) is "I", field(5) is "S" and field(10)
// is "M". A definition added in the middle shifts the indexes used in MissingValues and Values.
struct Columns {
    Columns() : ds(Create<TMemDataSet>(nullptr)) {
        ds->FieldDefs()->Add("I", ftInteger);
        ds->FieldDefs()->Add("SI", ftSmallint);
        ds->FieldDefs()->Add("W", ftWord);
        ds->FieldDefs()->Add("F", ftFloat);
        ds->FieldDefs()->Add("C", ftCurrency);
        ds->FieldDefs()->Add("S", ftString, 8);
        ds->FieldDefs()->Add("FC", ftFixedChar, 6);
        ds->FieldDefs()->Add("B", ftBoolean);
        ds->FieldDefs()->Add("D", ftDate);
        ds->FieldDefs()->Add("DT", ftDateTime);
        ds->FieldDefs()->Add("M", ftMemo);
        ds->CreateDataSet();
    }
    // Every column as dimensions (is_fact false) or as facts.
    std::vector<VCLDataSet::field_t> describe(bool is_fact) {
        std::vector<VCLDataSet::field_t> fields;
        for (TField* f : *ds->Fields()) fields.emplace_back(f, f->FieldName(), oft_None, is_fact);
        return fields;
    }
    // The adapters are given its plain pointer, so a Columns object is declared before them and
    // outlives them.
    TOwned<TMemDataSet> ds;
};

// Missing numbers of dimension columns are their null sentinels; fact
// columns hold zero; missing texts, booleans and dates hold zero bytes or
// the date 1899-12-30.
TEST(DatasetAdapter, MissingValues) {
    Columns c;
    // An empty value list gives a row whose fields are all NULL.
    c.ds->AppendRecord({});
    for (bool is_fact : {false, true}) {
        SCOPED_TRACE(is_fact);
        // Each pass builds its own adapter over the same dataset. The first pass leaves the
        // dataset at its end, so the second depends on seek(0) to get back before the first
        // record.
        VCLDataSetP adapter(new VCLDataSet(c.ds.get(), c.describe(is_fact)));
        const osk::STypeRep& t = *adapter->type();
        ASSERT_EQ(adapter->seek(0), 0);
        ASSERT_EQ(adapter->move(1), 0);
        const void* r = adapter->current_record();
        // The sentinel follows the width of the column: 0x7FFFFFFF for 32 bits, 0x7FFF for 16
        // bits, the unsigned ftWord included, and EngineNullDouble for both floating and currency
        // fields.
        EXPECT_EQ(at<uint32_t>(r, t.field(0)), is_fact ? 0u : 0x7FFFFFFFu);
        EXPECT_EQ(at<uint16_t>(r, t.field(1)), is_fact ? 0 : 0x7FFF);
        EXPECT_EQ(at<uint16_t>(r, t.field(2)), is_fact ? 0 : 0x7FFF);
        EXPECT_EQ(at<double>(r, t.field(3)), is_fact ? 0.0 : Quorvelcube::EngineNullDouble);
        EXPECT_EQ(at<double>(r, t.field(4)), is_fact ? 0.0 : Quorvelcube::EngineNullDouble);
        EXPECT_EQ(std::string(static_cast<const char*>(r) + t.field(5).offset), "");
        EXPECT_EQ(std::string(static_cast<const char*>(r) + t.field(6).offset), "");
        EXPECT_EQ(at<uint8_t>(r, t.field(7)), 0);
        EXPECT_EQ(at<int64_t>(r, t.field(8)), Quorvelcube::EpochTicks);
        EXPECT_EQ(at<int64_t>(r, t.field(9)), Quorvelcube::EpochTicks);
        EXPECT_EQ(adapter->move(1), -1);
    }
}

TEST(DatasetAdapter, Values) {
    Columns c;
    // 1000 characters, of which the column keeps the first 254, two blanks and 252 letters. The
    // blanks go only after the cut, so 252 letters remain; trimming first would leave 254.
    const std::string memo = "  " + std::string(998, 'm');
    // 40000 exceeds the largest int16_t, 32767, so it comes back unchanged only if the ftWord
    // column is unsigned.
    c.ds->AppendRecord({Variant(-5), Variant(int16_t(-7)), Variant(40000), Variant(2.5), Variant(1.25),
                        Variant("ab  "), Variant("xy"), Variant(true),
                        Variant::FromDate(EncodeDate(2004, 1, 5)),
                        Variant::FromDate(EncodeDate(2004, 1, 5) + 0.75), Variant(memo)});
    VCLDataSetP adapter(new VCLDataSet(c.ds.get(), c.describe(false)));
    const osk::STypeRep& t = *adapter->type();
    EXPECT_EQ(t.field(5).dim, 9); // Size + 1
    EXPECT_EQ(t.field(6).dim, 7); // fixed-width text like a string
    // 1017 bytes: the room is reckoned for the longest UTF-8 characters, so that the limit counts
    // characters and not bytes, plus the closing zero.
    EXPECT_EQ(t.field(10).dim, 254 * 4 + 1); // 254 characters of up to 4 bytes
    adapter->seek(0);
    ASSERT_EQ(adapter->move(1), 0);
    const void* r = adapter->current_record();
    EXPECT_EQ(at<int32_t>(r, t.field(0)), -5);
    EXPECT_EQ(at<int16_t>(r, t.field(1)), -7);
    EXPECT_EQ(at<uint16_t>(r, t.field(2)), 40000);
    EXPECT_EQ(at<double>(r, t.field(4)), 1.25);
    EXPECT_EQ(std::string(static_cast<const char*>(r) + t.field(5).offset), "ab  "); // copied raw
    EXPECT_EQ(std::string(static_cast<const char*>(r) + t.field(6).offset), "xy");   // blanks removed
    EXPECT_EQ(at<uint8_t>(r, t.field(7)), 1);
    const int64_t day = Quorvelcube::DateTimeToTicks(EncodeDate(2004, 1, 5));
    EXPECT_EQ(at<int64_t>(r, t.field(8)), day);
    // 0.75 of a day is 18 hours, added here as ticks to midnight of the same date.
    EXPECT_EQ(at<int64_t>(r, t.field(9)), day + 18 * 3600 * Quorvelcube::TicksPerSecond);
    EXPECT_EQ(std::string(static_cast<const char*>(r) + t.field(10).offset), std::string(252, 'm'));
}

// Wide and memo texts keep their first characters (the wide text's Size,
// a memo's 254), whatever bytes these take.
TEST(DatasetAdapter, LongTextsAreCutBetweenCharacters) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("W", ftWideString, 3);
    ds->FieldDefs()->Add("M", ftMemo);
    ds->CreateDataSet();
    // Three characters in six bytes: the text fits a wide field of Size 3 whole, although it has
    // more bytes than that.
    const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC"; // "äöü"
    std::string cyrillic;
    for (int i = 0; i < 300; ++i) cyrillic += "\xD0\xAF";
    // Each row puts the limit at another place among two-byte characters. In the first, 253
    // letters and one umlaut make 254 characters in 255 bytes; in the last, 254 two-byte
    // characters make the 508 bytes kept. A cut by bytes would shorten these texts or split a
    // character.
    const struct {
        std::string wide, memo, wide_cut, memo_cut;
    } rows[] = {
        {umlauts, std::string(253, 'm') + umlauts, umlauts, std::string(253, 'm') + "\xC3\xA4"},
        {"a" + umlauts, std::string(252, 'm') + umlauts, "a\xC3\xA4\xC3\xB6",
         std::string(252, 'm') + "\xC3\xA4\xC3\xB6"},
        {"abcd", std::string(300, 'm'), "abc", std::string(254, 'm')},
        {"\xD0\xAF\xD0\xAF\xD0\xAF\xD0\xAF", cyrillic, "\xD0\xAF\xD0\xAF\xD0\xAF", cyrillic.substr(0, 508)},
    };
    for (const auto& row : rows) ds->AppendRecord({Variant(row.wide), Variant(row.memo)});
    VCLDataSetP adapter(new VCLDataSet(ds.get(), {{ds->FieldByName("W"), "W", oft_None, false},
                                                  {ds->FieldByName("M"), "M", oft_None, false}}));
    const osk::STypeRep& t = *adapter->type();
    adapter->seek(0);
    for (const auto& row : rows) {
        ASSERT_EQ(adapter->move(1), 0);
        const auto* r = static_cast<const char*>(adapter->current_record());
        EXPECT_EQ(std::string(r + t.field(0).offset), row.wide_cut);
        EXPECT_EQ(std::string(r + t.field(1).offset), row.memo_cut);
    }
}

// Only a memo that the database declares a long text loses its blanks at
// both ends; other memos (texts of unknown size) keep them, and a memo of a
// declared size keeps that many characters. What a longer text wrote
// before is cleared.
TEST(DatasetAdapter, OnlyLongTextsAreTrimmed) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("L", ftMemo);
    ds->FieldDefs()->Add("U", ftMemo);
    ds->FieldDefs()->Add("S", ftMemo, 300);
    ds->CreateDataSet();
    // "L" stays as created and is the long text of this test; the other two are switched off, and
    // only "S" has a declared size.
    dynamic_cast<TMemoField*>(ds->FieldByName("U"))->SetLongText(false);
    dynamic_cast<TMemoField*>(ds->FieldByName("S"))->SetLongText(false);
    // 401 characters. The trimmed column keeps 253 of the letters, as the leading blank takes one
    // of the 254 places before it is removed; the untrimmed ones keep the blank within their 254
    // and 300.
    const std::string long_text = " " + std::string(400, 'x');
    // The order matters: the long row stands between two short ones, so the last row shows whether
    // its bytes were cleared from the buffer.
    const struct {
        std::string text, long_cut, unknown_cut, sized_cut;
    } rows[] = {
        {" a\t", "a", " a\t", " a\t"},
        {long_text, std::string(253, 'x'), long_text.substr(0, 254), long_text.substr(0, 300)},
        {"b ", "b", "b ", "b "},
    };
    for (const auto& row : rows) ds->AppendRecord({Variant(row.text), Variant(row.text), Variant(row.text)});
    VCLDataSetP adapter(new VCLDataSet(ds.get(), {{ds->FieldByName("L"), "L", oft_None, false},
                                                  {ds->FieldByName("U"), "U", oft_None, false},
                                                  {ds->FieldByName("S"), "S", oft_None, false}}));
    const osk::STypeRep& t = *adapter->type();
    adapter->seek(0);
    for (const auto& row : rows) {
        ASSERT_EQ(adapter->move(1), 0);
        const auto* r = static_cast<const char*>(adapter->current_record());
        const std::string cuts[] = {row.long_cut, row.unknown_cut, row.sized_cut};
        for (int32_t f = 0; f < 3; ++f) {
            const osk::SFieldRep& column = t.field(f);
            // Takes the whole column and not just the text up to the first zero, because remains
            // of the longer row would lie behind that zero.
            const std::string bytes(r + column.offset, column.bytes());
            EXPECT_EQ(bytes, cuts[f] + std::string(bytes.size() - cuts[f].size(), '\0')) << f;
        }
    }
}

// One date-time field feeds two columns, and the cube type in the description picks the part:
// oft_Date the day at midnight, oft_Time the time of day alone.
TEST(DatasetAdapter, DatePartsByCubeType) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("DT", ftDateTime);
    ds->CreateDataSet();
    // The second instant lies before 1600-12-31, where ticks are negative:
    // its day is the one it falls on, its time of day positive.
    const TDateTime early = EncodeDate(1500, 3, 1);
    // Day 2 counted from 1899-12-30 is 1900-01-01, and the fraction is 18:00, so the expected
    // parts are 2.0 and 0.75.
    ds->AppendRecord({Variant::FromDate(2.75)});
    ds->AppendRecord({Variant::FromDate(EncodeDateTime(1500, 3, 1, 6, 0, 0, 0))});
    TField* f = ds->FieldByName("DT");
    VCLDataSetP adapter(new VCLDataSet(
        ds.get(), {{f, "D", Quorvelenums::oft_Date, false}, {f, "T", Quorvelenums::oft_Time, false}}));
    adapter->seek(0);
    const struct { TDateTime day, time; } rows[] = {{2.0, 0.75}, {early, 0.25}};
    for (const auto& row : rows) {
        adapter->move(1);
        const void* r = adapter->current_record();
        EXPECT_EQ(at<int64_t>(r, adapter->type()->field(0)), Quorvelcube::DateTimeToTicks(row.day));
        // A time column counts ticks from midnight. DateTimeToTicks(0.75) gives 18:00 on
        // 1899-12-30, so the ticks of that date are taken off again.
        EXPECT_EQ(at<int64_t>(r, adapter->type()->field(1)),
                  Quorvelcube::DateTimeToTicks(row.time) - Quorvelcube::EpochTicks);
    }
}

TEST(DatasetAdapter, PositionsAndTheDatasetsState) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("I", ftInteger);
    ds->CreateDataSet();
    ds->Close();
    // A field object created by hand can be described while the dataset is closed, which lets the
    // adapter be the one that opens it.
    TField* persistent = Create<TIntegerField>(ds.get());
    persistent->SetFieldName("I");
    persistent->SetDataSet(ds.get());
    {
        VCLDataSetP adapter(new VCLDataSet(ds.get(), {{persistent, "I", false}}));
        EXPECT_TRUE(ds->Active());
        EXPECT_EQ(adapter->seek(0), 0);
        // Without records, seek(0) still succeeds, but both the step to the first record and the
        // direct seek to it give -1.
        EXPECT_EQ(adapter->move(1), -1);
        EXPECT_EQ(adapter->seek(1), -1);
    }
    // The adapter was released at the end of the block above, which is why the block is there:
    // closing happens on its destruction.
    EXPECT_FALSE(ds->Active());

    ds->Open();
    ds->AppendRecord({Variant(1)});
    ds->AppendRecord({Variant(2)});
    {
        // This time the dataset is already open, so the adapter has to leave it open.
        VCLDataSetP adapter(new VCLDataSet(ds.get(), {{ds->FieldByName("I"), "I", true}}));
        EXPECT_EQ(adapter->record_count(), 2);
        adapter->seek(0);
        EXPECT_EQ(adapter->move(1), 0);
        EXPECT_EQ(adapter->move(1), 0);
        EXPECT_EQ(at<int32_t>(adapter->current_record(), adapter->type()->field(0)), 2);
        EXPECT_EQ(adapter->move(1), -1);
    }
    EXPECT_TRUE(ds->Active());
}

TEST(DatasetAdapter, FieldsWithoutAColumnKind) {
    TOwned<TMemDataSet> ds(Create<TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("Blob", ftBlob);
    ds->CreateDataSet();
    ds->Close();
    TField* blob = Create<TBlobField>(ds.get());
    blob->SetFieldName("Blob");
    blob->SetDataSet(ds.get());
    // With oft_None the cube type has to come from the field's DataType. Either the error for a
    // missing cube type or the one for a missing transformer is accepted.
    try {
        VCLDataSetP adapter(new VCLDataSet(ds.get(), {{blob, "Blob", oft_None, false}}));
        FAIL() << "accepted a blob";
    } catch (const Quorvelcube::OLAPException& e) {
        EXPECT_EQ(e.Code(), 37); // no cube type for it
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid VCL Dataset field passed"), std::string::npos);
    }
    // A failed construction also has to leave the dataset closed, as it was found.
    EXPECT_FALSE(ds->Active());
    try {
        // A given cube type skips the lookup by DataType, so the failure must now be the missing
        // transformer, with the field's type, cube type and class in its text.
        VCLDataSetP adapter(new VCLDataSet(ds.get(), {{blob, "Blob", Quorvelenums::oft_String, false}}));
        FAIL() << "accepted a blob";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "Invalid VCL Dataset field passed:\n FieldType=15\n OLAPFieldType=1\n FieldClass='TBlobField'");
    }
    EXPECT_FALSE(ds->Active());
}

} // namespace
} // namespace PXOLAP
