/*
 * Runs the macros through the registry and compares what they return, what they bind and how they
 * fail. The helper expand builds a MacroCall from one flat argument list, so a table row can
 * describe either the literal or the parameter form. The date cases rely on format settings that
 * read year-month-day and refuse "31.12.2004". Column name checks are tested directly, per
 * dialect.
 */
#include "builder/rules/macros.h"

#include <gtest/gtest.h>

#include "builder/rules/retcode.h"
#include "platform/core/exceptions.h"

namespace {

// The arguments of a call, those that start with ':' at its end handed to it
// as the generated names.
std::string expand(const std::string& name, std::vector<std::string> args,
                   std::vector<MacroValue>* values = nullptr, const vcl::Variant* outside = nullptr) {
    MacroCall call;
    // Counts back from the end while arguments start with ':'; rfind with position 0 is a
    // starts-with test. For {"d", "2004-02-01", "=", ":p2"} it stops at 3, leaving three arguments
    // and one name.
    size_t names = args.size();
    while (names > 0 && args[names - 1].rfind(':', 0) == 0) --names;
    // The names are copied out before resize cuts them off the list.
    call.names.assign(args.begin() + static_cast<std::ptrdiff_t>(names), args.end());
    args.resize(names);
    call.args = std::move(args);
    call.outsideValue = outside != nullptr;
    // Only the pointer is kept, so the Variant must live until the macro has returned.
    call.value = outside;
    std::vector<MacroValue> local;
    MacroFunction fn = BaseMacros::find(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn(call, values ? *values : local);
}

std::string texts(const std::vector<MacroValue>& values) {
    // Gives an empty string when nothing was bound, which is what the literal cases expect.
    std::string out;
    for (const MacroValue& v : values) out += (out.empty() ? "" : "|") + v.text;
    return out;
}

TEST(Macros, RegistryOrder) {
    std::string names;
    // Reads the registry shared by the whole process, so a macro added earlier in the run would
    // show up here too. Upper case sorts before lower case, which puts DateString first.
    for (const auto& entry : BaseMacros::macros()) names += entry.first + " ";
    EXPECT_EQ(names, "DateString date day month quarter raw rawqoted week year ");
    EXPECT_EQ(BaseMacros::find("Day"), nullptr);
}

TEST(Macros, Expansions) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* text;
        const char* values;
    };
    // Three names are handed over whatever the macro needs: the period macros use two, date,
    // DateString and rawqoted one, raw none. So :p4 appears in no expected text.
    const std::vector<std::string> names{":p2", ":p3", ":p4"};
    auto with_names = [&](std::vector<std::string> a) {
        a.insert(a.end(), names.begin(), names.end());
        return a;
    };
    // The dates sit on edges: 2004-03-17 is a Wednesday whose week starts on Sunday the 14th,
    // February 2004 has 29 days and still ends before 2004-03-01, and the last quarter runs into
    // the next year.
    const Case cases[] = {
        {"day", {"d", "2004-02-01", "="}, "( (d>='2004-02-01') AND (d<'2004-02-02') )", ""},
        {"day", {"d", "2004-02-01 15:30", "!="}, "( (d<'2004-02-01') OR (d>='2004-02-02') )", ""},
        {"day", {"d", "2004-02-01", "<>"}, "( (d<'2004-02-01') OR (d>='2004-02-02') )", ""},
        {"day", with_names({"d", "2004-02-01", "="}), "( (d>=:p2) AND (d<:p3) )", "2004-02-01|2004-02-02"},
        {"week", {"t.d", "2004-03-17", "="}, "( (t.d>='2004-03-14') AND (t.d<'2004-03-21') )", ""},
        {"month", with_names({"\"Order Date\"", "2004-02-10", "="}),
         "( (\"Order Date\">=:p2) AND (\"Order Date\"<:p3) )", "2004-02-01|2004-03-01"},
        {"quarter", {"d", "2004-11-15", "="}, "( (d>='2004-10-01') AND (d<'2005-01-01') )", ""},
        {"year", {"d", "2004-02-29", "="}, "( (d>='2004-01-01') AND (d<'2005-01-01') )", ""},
        {"raw", {"Qty", "5", ">"}, "(Qty > 5)", ""},
        {"raw", with_names({"Qty", "5", ">"}), "(Qty > 5)", ""},
        {"rawqoted", {"Name", "O'Brien", "="}, "(Name = 'O''Brien')", ""},
        // a line comment ends with the argument it ends
        {"raw", {"c -- the field", "'x' -- the shop", "="}, "(c -- the field\n = 'x' -- the shop\n)", ""},
        {"rawqoted", with_names({"Name", "O'Brien", "LIKE"}), "(Name LIKE :p2)", "O'Brien"},
        {"date", {"d", "2004-02-01 10:00", ">="}, "(d >= '2004-02-01')", ""},
        {"date", with_names({"d", "2004-02-01", "<"}), "(d < :p2)", "2004-02-01"},
        {"DateString", {"2004", "2", "29"}, "'2004-02-29'", ""},
        {"DateString", with_names({" 2004", "+2", "29x"}), ":p2", "2004-02-29"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, because macros append to the list and do not clear it.
        std::vector<MacroValue> values;
        EXPECT_EQ(expand(c.name, c.args, &values), c.text) << c.name;
        EXPECT_EQ(texts(values), c.values) << c.name;
    }
}

TEST(Macros, ValuesAreTyped) {
    std::vector<MacroValue> values;
    expand("month", {"d", "2004-02-10", "=", ":a", ":b", ":c"}, &values);
    // Stops the test here if the count is off, before the elements are indexed.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].dataType, vcl::ftDateTime);
    EXPECT_EQ(values[0].value.VarType(), vcl::varDate);

    values.clear();
    // The argument text and the Variant both say 42, but the bound value and its type come from
    // the Variant.
    const vcl::Variant outside(int32_t(42));
    expand("rawqoted", {"Id", "42", "=", ":a", ":b", ":c"}, &values, &outside);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].dataType, vcl::ftLargeint);
    EXPECT_EQ(values[0].value.AsInteger(), 42);
}

TEST(Macros, Failures) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message; // null: a conversion error of the class library
        bool outside;
    };
    // The name "a""b counts as unclosed because its doubled quote stands for one quote inside the
    // name. Parameter names do not make up for a missing operator. Year 70000 gets through
    // date_part unchanged and is refused when the date is encoded.
    const Case cases[] = {
        {"day", {"d", "2004-02-01", ">="}, "Invalid operator '>='", false},
        {"rawqoted", {"Name", "x", "= 1 OR 1 ="}, "Invalid operator '= 1 OR 1 ='", false},
        {"date", {"d", "2004-02-01", ";"}, "Invalid operator ';'", false},
        {"month", {"d) OR (1=1", "2004-02-01", "="}, "Invalid column name 'd) OR (1=1'", false},
        {"rawqoted", {"1col", "x", "="}, "Invalid column name '1col'", false},
        {"rawqoted", {"\"a\"\"b", "x", "="}, "Invalid column name '\"a\"\"b'", false},
        {"day", {"d", "2004-02-01"}, "Too few arguments for the macro 'day'", false},
        {"day", {"d", "2004-02-01", "=", ":p2"}, "Too few arguments for the macro 'day'", false},
        // short of the operator, with the names the query model hands over
        {"raw", {"CHANNEL", "'Laden'", ":p2", ":p3", ":p4"}, "Too few arguments for the macro 'raw'", false},
        {"rawqoted",
         {"CHANNEL", "Laden", ":p2", ":p3", ":p4"},
         "Too few arguments for the macro 'rawqoted'",
         false},
        {"date",
         {"SALE_DATE", "2024-01-02", ":p2", ":p3", ":p4"},
         "Too few arguments for the macro 'date'",
         false},
        {"raw", {"Region", "x", "="}, "The macro 'raw' takes no value read from the data", true},
        {"day", {"d", "31.12.2004", "="}, nullptr, false},
        {"DateString", {"2002", "2", "29"}, nullptr, false},
        {"DateString", {"70000", "1", "1"}, nullptr, false},
    };
    for (const Case& c : cases) {
        // RetCode is global and keeps the 500 of the case before; without the reset the check for
        // 0 after a conversion error would fail.
        RetCode = 0;
        const vcl::Variant outside("x");
        try {
            expand(c.name, c.args, nullptr, c.outside ? &outside : nullptr);
            ADD_FAILURE() << c.name << " raised nothing";
        } catch (const vcl::EConvertError&) {
            // This handler comes before the general one, which would otherwise take conversion
            // errors as well. A null message marks the cases that belong here.
            EXPECT_EQ(c.message, nullptr) << c.name;
            EXPECT_EQ(RetCode, 0);
        } catch (const vcl::Exception& e) {
            // Leaves the test before a null message could be compared as text.
            ASSERT_NE(c.message, nullptr) << c.name << ": " << e.Message();
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(RetCode, 500) << c.name;
        }
    }
}

TEST(Macros, InvalidPeriodOperatorHasHandedOverItsValues) {
    std::vector<MacroValue> values;
    // The operator is checked after both dates have been appended, so they remain in the list
    // although the call throws. This pins that order.
    EXPECT_THROW(expand("day", {"d", "2004-02-01", "<", ":a", ":b", ":c"}, &values), vcl::Exception);
    EXPECT_EQ(texts(values), "2004-02-01|2004-02-02");
}

TEST(Macros, ColumnNames) {
    for (const char* ok : {"a", "_a1", "t.col", "s.t.c$", "\"Order Date\"", "\"a\"\"b\"", "[x y]", "`q`",
                           "t.\"c d\"", "\"s\".[t].u"})
        EXPECT_TRUE(isValidColumnName(ok)) << ok;
    // Several of these fail on the token count alone: a."b"c and "a. b" have four tokens, and
    // "a--" is a word and a comment. "a b" has three, but the middle one is a blank and not a dot.
    for (const char* bad :
         {"", "1a", "a b", "a;", "a)", "\"open", "[]", "a.\"b\"c", "é", "a-b", "a#", "a/**/", "a--", "a. b"})
        EXPECT_FALSE(isValidColumnName(bad)) << bad;
    // read as each database reads names
    EXPECT_TRUE(isValidColumnName("\"a\".b", vcl::TSqlDialect::PostgreSQL));
    // The default dialect accepts these same two names in the list above, so the dialect argument
    // alone turns the answer.
    EXPECT_FALSE(isValidColumnName("[x y]", vcl::TSqlDialect::PostgreSQL));
    EXPECT_FALSE(isValidColumnName("`q`", vcl::TSqlDialect::PostgreSQL));
}

} // namespace
