#include "platform/data/params.h"

#include <gtest/gtest.h>

#include "platform/sysutils/datetime.h"

using namespace vcl;

TEST(ParamsTest, MarkersOutsideQuotesAndCommentsBecomePlaceholders) {
    struct Case {
        const char* sql;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"select * from t where a = :A and b = :b2", "select * from t where a = ? and b = ?", {"A", "b2"}},
        {"select ':no', \":no\" from t where x = :p_sqlquery_param_1",
         "select ':no', \":no\" from t where x = ?",
         {"p_sqlquery_param_1"}},
        {"select 'it''s :no' -- :no\n, x::int /* :no */ from t where y=:y",
         "select 'it''s :no' -- :no\n, x::int /* :no */ from t where y=?",
         {"y"}},
        {"select :a + :a, ':' || : from t", "select ? + ?, ':' || : from t", {"a", "a"}},
        {"select 'unterminated :x", "select 'unterminated :x", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(ParseSqlParams(c.sql, names), c.text) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

// Literals, quoted names and comments as each database reads them: no
// marker inside one, nothing of one changed. The same text may read
// differently in the other dialect.
TEST(ParamsTest, EachDialectReadsItsOwnQuotesAndComments) {
    constexpr TSqlDialect D = TSqlDialect::Default, P = TSqlDialect::PostgreSQL;
    struct Case {
        TSqlDialect dialect;
        const char* sql;
        const char* text;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {D,
         "select [a:b], `c:d`, `e``:f` from t where x = :x",
         "select [a:b], `c:d`, `e``:f` from t where x = ?",
         {"x"}},
        {D, "select a[']'] from t where b = :y", "select a[']'] from t where b = :y", {}},
        {P, "select a[']'] from t where b = :y", "select a[']'] from t where b = ?", {"y"}},
        {P, "select E'it\\'s :x', e'\\\\', :y", "select E'it\\'s :x', e'\\\\', ?", {"y"}},
        {D, "select E'it\\'s :x', :y", "select E'it\\'s ?', :y", {"x"}},
        {P, "select 'a\\', :y, NAME'x :z'", "select 'a\\', ?, NAME'x :z'", {"y"}},
        {P,
         "select $$it's :x$$, $q$ $$ :x $q$, $Q_1$:x$Q_1$ || :y",
         "select $$it's :x$$, $q$ $$ :x $q$, $Q_1$:x$Q_1$ || ?",
         {"y"}},
        {P, "select a$q$ :x $q$ :y", "select a$q$ ? $q$ :y", {"x"}},
        {P, "select $q$ a $q$b$$ :x", "select $q$ a $q$b$$ ?", {"x"}},
        {P, "select 5 #$$3 :x$$, 5$$:x$$, $1$$:x$$, $$a$$$$:x$$ || :y",
         "select 5 #$$3 :x$$, 5$$:x$$, $1$$:x$$, $$a$$$$:x$$ || ?",
         {"y"}},
        {P, "select 5 #E'3 :x', 5E'\\' :x', x5E'\\' :y", "select 5 #E'3 :x', 5E'\\' :x', x5E'\\' ?", {"y"}},
        {P, "select 1 -- :x\r+ :y -- :x\n", "select 1 -- :x\r+ ? -- :x\n", {"y"}},
        {D, "select 1 -- :x\r+ :y\n+ :z", "select 1 -- :x\r+ :y\n+ ?", {"z"}},
        {P, "select $1, :y, $q$ :x", "select $1, ?, $q$ :x", {"y"}},
        {P, "select 1 /* a /* b */ :x */ + :y", "select 1 /* a /* b */ :x */ + ?", {"y"}},
        {D, "select 1 /* a /* b */ :x */ + :y", "select 1 /* a /* b */ ? */ + ?", {"x", "y"}},
        {P, "select 1 /* /* :x */", "select 1 /* /* :x */", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        EXPECT_EQ(ParseSqlParams(c.sql, names, c.dialect), c.text) << c.sql;
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

TEST(ParamsTest, RebuildingFromTheSqlKeepsTheValuesOfTheSameNames) {
    TOwned<TParams> params(Create<TParams>(nullptr));
    params->CreateParam(ftDateTime, "p1", ptInput)->SetAsDateTime(EncodeDate(2024, 1, 1));
    params->CreateParam(ftString, "old", ptInput)->SetAsString("x");
    params->ParseSQL("select * from t where d >= :P1 and e = :other and f = :p1", true);
    ASSERT_EQ(params->Count(), 2);
    EXPECT_EQ(params->Items(0)->DataType(), ftDateTime);
    EXPECT_DOUBLE_EQ(params->ParamByName("p1")->AsDateTime(), EncodeDate(2024, 1, 1));
    EXPECT_TRUE(params->ParamByName("OTHER")->Value().IsEmpty());
    EXPECT_EQ(params->FindParam("old"), nullptr);
    EXPECT_THROW(params->ParamByName("old"), EDatabaseError);

    TOwned<TParameters> ado(Create<TParameters>(nullptr));
    TParameter* p = ado->AddParameter();
    p->SetName("Region");
    p->SetValue(Variant("North"));
    EXPECT_EQ(p->DataType(), ftString) << "an unknown type follows the value";
    EXPECT_EQ(ado->FindParam(u"REGION"), p);
    ado->ParseSQL("select * from t where r = :region and s = :s", true);
    ASSERT_EQ(ado->Count(), 2);
    EXPECT_EQ(ado->ParamByName("region")->Value().AsString(), "North");
    EXPECT_EQ(ado->Items(1)->Direction(), pdInput);
}
