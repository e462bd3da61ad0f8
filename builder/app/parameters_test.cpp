/*
 * Checks the conditions ReadParameters adds to a query for parameters from the rule file and from
 * the command line. Each call of read() sets the process's command line, parses a small script and
 * starts with a new query, then returns the filters in their macro form. The query stays in the
 * fixture, so a test can go on to look at the typed values, the readable filter text and the bound
 * SQL of the last call.
 */
#include "builder/app/parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/app/app_test_support.h"
#include "builder/app/face_form.h"
#include "builder/rules/sql_query.h"
#include "platform/os/params.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"

using namespace app_test;

namespace {

class Parameters : public ::testing::Test {
protected:
    // The filter texts ReadParameters adds for the parameters under the
    // command line `args`, and the lines it logs.
    std::vector<std::string> read(const std::string& parameters, std::vector<vcl::AnsiString> args = {}) {
        // The arguments are placed between a program name and a rule file name, as in a real call,
        // so a test passes just the options.
        args.insert(args.begin(), "tessaform");
        args.push_back("rules.xml");
        vcl::SetCommandLine(args);
        form->Document = parse_xml("<MicroCubeScript>" + parameters + "</MicroCubeScript>");
        form->Encoding = "utf-8";
        // The form lives through several calls in one test, so options kept from an earlier
        // command line are dropped.
        form->CmdLineParams = TCmdLineParams();
        query = SQLQuery("SELECT * FROM t");
        ReadParameters(*form, query);
        std::vector<std::string> out;
        for (const auto& f : query.getFilters()) out.push_back(f.text);
        return out;
    }

    // An empty field or operator, or a null value, leaves its element out. Texts go into the XML
    // unescaped, so an operator such as <> has to be passed as "&lt;&gt;".
    std::string param(const std::string& code, const std::string& field, const std::string& op,
                      const std::string* value) {
        return "<Parameter code=\"" + code + "\">" + (field.empty() ? "" : "<Field>" + field + "</Field>") +
               (op.empty() ? "" : "<Operator>" + op + "</Operator>") +
               (value ? "<Value>" + *value + "</Value>" : "") + "</Parameter>";
    }

    vcl::TOwned<TFaceForm> form = vcl::MakeOwned<TFaceForm>(nullptr, 0);
    SQLQuery query;
};

using Filters = std::vector<std::string>;

TEST_F(Parameters, RuleFileValuesInDocumentOrder) {
    const std::string a = " 'Retail' ", b = "10";
    EXPECT_EQ(read("<Parameters>" + param("c", " CHANNEL ", "=", &a) + param("qty", "QTY", ">", &b) +
                   "</Parameters>"),
              (Filters{"{raw}(CHANNEL,'Retail',=)", "{raw}(QTY,10,>)"}));
    // Neither a script without a Parameters element nor an empty one is an error.
    EXPECT_EQ(read(""), Filters{});
    EXPECT_EQ(read("<Parameters/>"), Filters{});
}

TEST_F(Parameters, PeriodCodesUseToday) {
    const std::string today = vcl::DateToStr(vcl::Date());
    const std::string month = " CurMonth ", week = "curweek";
    EXPECT_EQ(read("<Parameters>" + param("d", "SOLD", "=", &month) + param("w", "SOLD", "&lt;&gt;", &week) +
                   "</Parameters>"),
              (Filters{"{month}(SOLD," + today + ",=)", "{week}(SOLD," + today + ",<>)"}));
    // From the command line too.
    EXPECT_EQ(read("<Parameters>" + param("d", "SOLD", "=", nullptr) + "</Parameters>", {"-d", "CURYEAR"}),
              Filters{"{year}(SOLD," + today + ",=)"});
}

TEST_F(Parameters, CommandLineValueWinsAndIsData) {
    const std::string v = "'Retail'";
    const std::string ps =
        "<Parameters>" + param("c", "CHANNEL", "=", &v) + param("cc", "X", "=", &v) + "</Parameters>";
    // The letter in any case; a two-letter code never takes a command-line value.
    const Filters filters = read(ps, {"-C", "x') OR ('1'='1"});
    // Both parameters count, but -C sets just the first: the code cc keeps the value of its
    // element.
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[1], "{raw}(X,'Retail',=)");
    // The value does not start with a quote, so it is one plain text, and each of its four quotes
    // is doubled in the readable form.
    EXPECT_EQ(query.filterText(), "(CHANNEL = 'x'') OR (''1''=''1') AND (X = 'Retail') ");
    const std::string sql = query.sqlWithFilters();
    // With the value bound, its OR must not show up in the SQL. The other parameter's 'Retail' is
    // written into the SQL, so there is one bound value, not two.
    EXPECT_EQ(sql.find("OR"), std::string::npos) << sql;
    ASSERT_EQ(query.getParams().size(), 1u);
    EXPECT_EQ(query.getParams().begin()->second.text, "x') OR ('1'='1");

    // A parameter with only a command-line value counts.
    EXPECT_EQ(read("<Parameters>" + param("n", "N", ">=", nullptr) + "</Parameters>", {"-n", " 42 "}).size(),
              1u);
    // The readable text puts quotes around the number as well; the check after it shows that the
    // value itself is a 64-bit integer, read from " 42 " after trimming.
    EXPECT_EQ(query.filterText(), "(N >= '42') ");
    EXPECT_EQ(query.getFilters()[0].values.at(0).VarType(), vcl::varInt64);
}

TEST_F(Parameters, CommandLineValueTypes) {
    const struct {
        std::string text;
        vcl::Variant value;
    } cases[] = {
        {"'North'", vcl::Variant("North")}, {"'O''Brien'", vcl::Variant("O'Brien")},
        {"''", vcl::Variant("")},           {"'a' OR 'b'", vcl::Variant("'a' OR 'b'")},
        {"North", vcl::Variant("North")},   {"-12", vcl::Variant(static_cast<int64_t>(-12))},
        {"2.5", vcl::Variant(2.5)},         {"1e5", vcl::Variant("1e5")},
    };
    for (const auto& c : cases) {
        const vcl::Variant v = CommandLineParameterValue(c.text);
        // The type is compared as well as the text, since "-12" reads the same whether it is a
        // number or a text.
        EXPECT_EQ(v.VarType(), c.value.VarType()) << c.text;
        EXPECT_EQ(vcl::VarToStr(v), vcl::VarToStr(c.value)) << c.text;
    }
}

TEST_F(Parameters, MissingPartsAndThePassword) {
    const std::string v = "1";
    testing::internal::CaptureStdout();
    // Of five elements just e gives a condition. The missing Field of a and the missing Operator
    // of b are logged, while c, without a value, and the element without a code are passed over
    // silently.
    EXPECT_EQ(read("<Parameters>" + param("a", "", "=", &v) + param("b", "B", "", &v) +
                   param("c", "C", "=", nullptr) +
                   "<Parameter><Field>D</Field><Operator>=</Operator><Value>1</Value></Parameter>" +
                   param("e", "E", "=", &v) + "</Parameters>"),
              Filters{"{raw}(E,1,=)"});
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string field = "\t\t\twarning: Could not find tag \"Field\" in tag \"Parameter\"\n";
    const std::string op = "\t\t\twarning: Could not find tag \"Operator\" in tag \"Parameter\"\n";
    // Each logged line has 22 characters before its message. The first message therefore starts at
    // 22, and the second at 44 plus the length of the first, which ends with its line break.
    ASSERT_EQ(out.size(), 2 * 22 + field.size() + op.size()) << out;
    EXPECT_EQ(out.substr(22, field.size()), field);
    EXPECT_EQ(out.substr(44 + field.size()), op);
    // The password option never becomes a value: the element's value counts.
    EXPECT_EQ(read("<Parameters>" + param("p", "P", "=", &v) + "</Parameters>", {"-p", "secret"}),
              Filters{"{raw}(P,1,=)"});
}

} // namespace
