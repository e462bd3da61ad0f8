/*
 * Runs ReadMasterFields on rule files put together as strings, against a SQLite database that
 * SetUp fills anew for each test. The tests build MasterField elements with master() and hand them
 * to read(), which parses the script and reads the masters at once; then they look at the form's
 * MasterFieldList and at the conditions in its DetailQuery. RetCode outlives a test and the form
 * outlives a call of read(), so a test with several calls resets what it checks.
 */
#include "builder/app/master_fields.h"

#include <gtest/gtest.h>

#include "builder/app/app_test_support.h"
#include "builder/app/face_form.h"
#include "builder/rules/retcode.h"
#include "builder/rules/tf_exception.h"
#include "platform/data/ado.h"

using namespace app_test;

namespace {

class Masters : public ::testing::Test {
protected:
    void SetUp() override {
        // An earlier test in the same process may have left its code here.
        RetCode = 0;
        form->Encoding = "utf-8";
        vcl::TOwned<vcl::TADOConnection> c(vcl::Create<vcl::TADOConnection>(nullptr));
        c->SetConnectionString("Driver=SQLite3;Database=" + db());
        c->Execute("CREATE TABLE M (K varchar(10), T varchar(20), N integer, D date)");
        // The order of the rows matters, as the queries have no ORDER BY: ' 7' comes before '7 ',
        // so the key 7 ends with the title b, and 20 January comes before 5 January, so the first
        // row of that month is not its earliest day.
        for (const char* row :
             {"'2', 'North', 2, '2004-01-20'", "'1', 'South', 1, '2004-01-05'",
              "'10', 'East', 10, '2004-02-03'", "' 7', 'a', 7, '2004-01-07'", "'7 ', 'b', 7, '2004-02-28'"})
            c->Execute(std::string("INSERT INTO M VALUES (") + row + ")");
    }

    std::string db() const { return dir.path() + "/m.db"; }

    // An exception from ReadMasterFields passes through to the caller. The source x serves the
    // case that must be refused for its type; the fixture writes no m.xml.
    void read(const std::string& masters) {
        form->Document =
            parse_xml("<MicroCubeScript><DataSource code=\"db\"><Type>ado</Type><ConnectionString>"
                      "Driver=SQLite3;Database=" +
                      db() +
                      "</ConnectionString></DataSource><DataSource code=\"x\"><Type>xml</Type>"
                      "<Path>m.xml</Path></DataSource><MasterFields>" +
                      masters + "</MasterFields></MicroCubeScript>");
        ReadMasterFields(*form);
    }

    // The sql argument is a whole element, and an empty one leaves the tag out. The spaces around
    // the source's name make each use check that the name is trimmed.
    static std::string master(const std::string& sql, const std::string& more,
                              const std::string& source = "db") {
        return "<MasterField><Query><DataSource> " + source + " </DataSource>" + sql + "</Query>" + more +
               "</MasterField>";
    }

    vcl_test::TempDir dir;
    // Declared after dir, so the form is destroyed before the directory that holds the database
    // file.
    vcl::TOwned<TFaceForm> form = vcl::MakeOwned<TFaceForm>(nullptr, 0);
};

TEST_F(Masters, DistinctTrimmedKeysInByteOrderWithTheLastTitle) {
    // an XML source's parameter, still pending
    form->DetailQuery.addFilter("raw", {"A", "1", "="}, SQLQuery::Scope::Parameter);
    // The Mode element, the XML comment and the white space between the masters must not be taken
    // for masters: the list has to hold just two.
    read("<Mode>subquery</Mode>\n<!-- regions -->\n" +
         master("<SQL>SELECT K, T, N FROM M</SQL>",
                "<KeyField> K </KeyField><TitleField>T</TitleField><ForeignField>REGION</ForeignField>"
                "<Prefix> - </Prefix>") +
         " " +
         master("<SQL>SELECT N FROM M WHERE N &lt; 3</SQL>",
                "<KeyField>N</KeyField><ForeignField>ID</ForeignField>"));
    ASSERT_EQ(form->MasterFieldList.size(), 2u);
    const MasterRecord& first = form->MasterFieldList[0];
    std::vector<std::string> keys, titles, rowValues;
    for (const auto& [key, value] : first.Values) {
        keys.push_back(key);
        titles.push_back(value.Title);
        EXPECT_EQ(value.FileTag, key);
        std::string texts;
        for (const vcl::Variant& v : value.RowValues) texts += (texts.empty() ? "" : "|") + vcl::VarToStr(v);
        rowValues.push_back(texts);
    }
    // Keys compare as text, so 10 comes before 2, and the five rows give four keys because two of
    // them trim to 7.
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "2", "7"}));
    EXPECT_EQ(titles, (std::vector<std::string>{"South", "East", "North", "b"}));
    // The condition of a key compares with each text its rows held.
    EXPECT_EQ(rowValues, (std::vector<std::string>{"1", "10", "2", " 7|7 "}));
    EXPECT_EQ(first.Prefix, " - ");
    EXPECT_EQ(first.FilterIndex, 1);

    // Without a title field the titles are the key texts; a number keeps its
    // type for the condition.
    const MasterRecord& second = form->MasterFieldList[1];
    ASSERT_EQ(second.Values.size(), 2u);
    EXPECT_EQ(second.Values.at("2").Title, "2");
    // SQLite integers are 64-bit.
    ASSERT_EQ(second.Values.at("2").RowValues.size(), 1u);
    EXPECT_EQ(second.Values.at("2").RowValues[0].VarType(), vcl::Variant(int64_t(2)).VarType());
    // Second in the list yet index 2, because the pending parameter's condition holds index 0.
    EXPECT_EQ(second.FilterIndex, 2);
    EXPECT_EQ(form->DetailQuery.joinFilters(), "{raw}(A,1,=) AND {rawqoted}(REGION,defval,=) AND "
                                               "{rawqoted}(ID,defval,=) ");
}

TEST_F(Masters, PeriodKeepsTheFirstRowOfEachPeriod) {
    read(master("<SQL>SELECT D, T FROM M</SQL>",
                "<KeyField>D</KeyField><TitleField>T</TitleField><ForeignField>SALE_DATE</ForeignField>"
                "<Period> Month\n</Period>"));
    ASSERT_EQ(form->MasterFieldList.size(), 1u);
    const auto& values = form->MasterFieldList[0].Values;
    ASSERT_EQ(values.size(), 2u);
    auto jan = values.begin(), feb = std::next(jan);
    EXPECT_EQ(jan->second.FileTag, "m_01-2004");
    // January's rows are of the 20th, the 5th and the 7th in that order, so the title is that of
    // the 20th: the first row met counts, not the earliest date.
    EXPECT_EQ(jan->second.Title, "North");
    EXPECT_EQ(feb->second.FileTag, "m_02-2004");
    EXPECT_EQ(feb->second.Title, "East");
    EXPECT_EQ(form->DetailQuery.joinFilters(), "{month}(SALE_DATE,defval,=) ");
}

TEST_F(Masters, Failures) {
    const std::string keys = "<KeyField>K</KeyField><ForeignField>F</ForeignField>";
    const std::string sql = "<SQL>SELECT K FROM M</SQL>";
    const struct {
        const char* name;
        std::string masters;
        int code;
        std::string message;
    } cases[] = {
        {"no query", "<MasterField/>", 300, "Tag \"Query\" not found in MasterField"},
        {"no source", "<MasterField><Query/></MasterField>", 300, "Tag \"DataSource\" not found"},
        {"no SQL", master("", keys), 300, "Tag \"SQL\" not found in MasterField"},
        {"SQL for XML", master(sql, keys, "x"), 300,
         "Tag \"SQL\" in MasterField can't be applied for data source type \"XML\""},
        {"no key", master(sql, "<ForeignField>F</ForeignField>"), 300,
         "Tag \"KeyField\" not found in MasterField"},
        {"no foreign", master(sql, "<KeyField>K</KeyField>"), 300,
         "Tag \"ForeignField\" not found in MasterField"},
        {"empty", master("<SQL>SELECT K FROM M WHERE 0</SQL>", keys), 200,
         "MasterField query 'SELECT K FROM M WHERE 0' returned empty dataset"},
        {"bad period",
         master("<SQL>SELECT D FROM M</SQL>",
                "<KeyField>D</KeyField><ForeignField>F</ForeignField><Period>decade</Period>"),
         300, "Unknown Date period"},
        {"bad SQL", master("<SQL>SELECT nope FROM M</SQL>", keys), 500, "\nSQL Text: SELECT nope FROM M"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RetCode = 0;
        // The form lives through all the cases, so masters left by an earlier one are dropped
        // before the next.
        form->MasterFieldList.clear();
        try {
            read(c.masters);
            ADD_FAILURE() << "nothing raised";
        } catch (vcl::Exception& e) {
            std::string text = e.Message();
            // Text added to an exception may sit in its details, so these are joined on with line
            // breaks. That also lets the line break expected before "SQL Text" match at the start
            // of a detail line.
            for (const std::string& line : e.Details()) text += "\n" + line;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
            // Of the cases with code 300, the bad period alone raises another class than
            // TFException; the cases with 200 and 500 must not raise TFException either.
            EXPECT_EQ(c.code == 300 && std::string(c.name) != "bad period",
                      e.InheritsFrom(TFException::StaticClass()))
                << e.ClassName();
        }
        EXPECT_EQ(RetCode, c.code);
    }
}

} // namespace
