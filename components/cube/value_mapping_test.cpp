#include "components/cube/value_mapping.h"

#include <gtest/gtest.h>

#include <map>

#include "components/foundation/foundation_test_util.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/formatsettings.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;

std::map<std::string, std::string> pairs(TOLAPValueMapping& m) {
    std::map<std::string, std::string> out;
    m.for_each([&](const std::string& k, const std::string& t) { out[k] = t; });
    return out;
}

TEST(ValueMappings, UserTableFromLines) {
    TDimHashTable table;
    vcl::TStringList lines;
    for (const char* line : {"a=1", "b", "c=x=y", "a=2", " d = e "}) lines.Add(line);
    lines.Add("long=" + std::string(6000, 'z'));
    table.assign(&lines);
    auto got = pairs(table);
    EXPECT_EQ(got.size(), 4u);
    EXPECT_EQ(got["a"], "1");
    EXPECT_EQ(got["c"], "x=y");
    EXPECT_EQ(got[" d "], " e ");
    EXPECT_EQ(got["long"].size(), 5000u);

    vcl::TStringList keys;
    keys.Add("stale");
    table.keys(&keys);
    EXPECT_EQ(keys.Count(), 4);
    EXPECT_EQ(raised([&] { table.keys(nullptr); }).code, 21);

    table.clear();
    EXPECT_EQ(table.size(), 0);
    EXPECT_TRUE(table.is_empty());
    std::string text = "kept";
    EXPECT_FALSE(table.lookup("a", text));
    EXPECT_EQ(text, "kept");
}

TEST(ValueMappings, StandardTables) {
    std::string text;
    TDummyMapping dummy;
    EXPECT_TRUE(dummy.lookup("42", text));
    EXPECT_EQ(text, "42");
    EXPECT_EQ(dummy.size(), 0);
    EXPECT_TRUE(dummy.is_empty());

    TMonthsMapping months(true);
    EXPECT_FALSE(months.lookup("13", text));
    EXPECT_FALSE(months.lookup("01", text));
    EXPECT_TRUE(months.lookup("1", text));
    EXPECT_EQ(text, "January");
    EXPECT_EQ(months.size(), 12);

    TDayOfWeekMapping days(false);
    EXPECT_TRUE(days.lookup("1", text));
    EXPECT_EQ(text, "Mon");
    EXPECT_TRUE(days.lookup("7", text));
    EXPECT_EQ(text, "Sun");

    // The names are those of the process-wide settings when the table fills.
    vcl::TFormatSettingsGuard guard;
    vcl::FormatSettings().LongDayNames[1] = "Montag";
    TDayOfWeekMapping german(true);
    EXPECT_TRUE(german.lookup("1", text));
    EXPECT_EQ(text, "Montag");

    for (TOLAPValueMapping* m : std::initializer_list<TOLAPValueMapping*>{&dummy, &months}) {
        EXPECT_EQ(raised([&] { m->insert("x", "y"); }),
                  (testing::Raised{"EOLAPStateError", 81,
                                   "Standard dimension value mapping can not be modified."}));
        EXPECT_EQ(raised([&] { m->clear(); }).code, 81);
        TDimHashTable other;
        EXPECT_EQ(raised([&] { m->assign(other); }).code, 81);
    }
    EXPECT_EQ(months.size(), 12);
}

TEST(ValueMappings, Kinds) {
    EXPECT_EQ(CreateValueMapping(dmt_none), nullptr);
    EXPECT_NE(dynamic_cast<TDimHashTable*>(CreateValueMapping(dmt_user).get()), nullptr);
    EXPECT_NE(dynamic_cast<TDummyMapping*>(CreateValueMapping(dmt_standard).get()), nullptr);
    EXPECT_NE(dynamic_cast<TDummyMapping*>(CreateValueMapping(TDimValMapType(40)).get()), nullptr);
    std::string text;
    ASSERT_TRUE(CreateValueMapping(dmt_month_short)->lookup("2", text));
    EXPECT_EQ(text, "Feb");
    ASSERT_TRUE(CreateValueMapping(dmt_dw_long)->lookup("7", text));
    EXPECT_EQ(text, "Sunday");
    EXPECT_EQ(StandardMappingKind(mt_m_split), dmt_month_long);
    EXPECT_EQ(StandardMappingKind(mt_dw_split), dmt_dw_short);
    EXPECT_EQ(StandardMappingKind(mt_y_split), dmt_standard);
}

TEST(ValueMappings, StreamForm) {
    auto round_trip = [](TOLAPValueMapping& from, TOLAPValueMapping& into) {
        vcl::TMemoryStream stream;
        {
            vcl::TWriter writer(&stream);
            from.write(&writer);
        }
        stream.SetPosition(0);
        vcl::TReader reader(&stream);
        into.read(&reader);
    };
    TDimHashTable empty, back;
    back.insert("stale", "1");
    round_trip(empty, back);
    EXPECT_TRUE(back.is_empty());

    TDimHashTable table, copy;
    table.insert("N", "North");
    table.insert("S", std::string(300, 's'));
    round_trip(table, copy);
    EXPECT_EQ(pairs(copy), pairs(table));

    TMonthsMapping months(false);
    EXPECT_EQ(raised([&] { round_trip(table, months); }).code, 81);
}

} // namespace
} // namespace Quorvelcube
