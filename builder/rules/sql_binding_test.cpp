// Query texts and bound values against real databases through the three
// data-access facades: a value from the data never changes the row set
// beyond its own comparison, and a period master selects exactly its rows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "builder/rules/sql_query.h"
#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/doa.h"
#include "platform/data/sql_test_support.h"
#include "platform/sysutils/datetime.h"

using namespace vcl;
using namespace vcl_test;

// The PostgreSQL driver keeps a few bytes of every connection to the end of
// the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its name and then leaves out leaks whose stack passes
    // through the named library.
    return "leak:psqlodbcw.so\n";
}

namespace {

enum class Facade { ADO, BDE, DOA };

class SqlBindingTest : public ::testing::TestWithParam<Backend> {
protected:
    // FAIL leaves SetUp before conn_ is set, and GoogleTest still runs TearDown, which is why that
    // one checks conn_ first.
    void SetUp() override {
        if (GetParam() == Backend::PostgreSQL) {
            const PgServer pg = pg_server();
            if (!pg.ok) FAIL() << kNoPgServer;
            conn_str_ = pg_connection_string(pg, pg.password);
        } else {
            conn_str_ = "Driver=SQLite3;Database=" + dir_.path() + "/test.db";
        }
        conn_ = Create<TADOConnection>(owner_.get());
        conn_->SetConnectionString(conn_str_);
        conn_->SetLoginPrompt(false);
        table_ = unique_table("sales");
        // A table that does not exist yet makes the DROP fail, so the error is swallowed; a
        // connection that does not work still shows at the CREATE TABLE below.
        try {
            conn_->Execute("DROP TABLE " + table_);
        } catch (const Exception&) {
        }
        conn_->Execute("CREATE TABLE " + table_ + " (id INTEGER, region VARCHAR(20), sold DATE)");
        // The dates stand on and just outside both ends of February 2004, a leap year. Row 4's
        // region, once its doubled quotes are read, is x') OR ('1'='1, which would change a
        // condition it was pasted into.
        const char* rows[] = {"1, 'North', '2004-01-31'", "2, 'North', '2004-02-01'",
                              "3, 'South', '2004-02-29'", "4, 'x'') OR (''1''=''1', '2004-02-15'",
                              "5, 'South', '2004-03-01'"};
        for (const char* r : rows) conn_->Execute("INSERT INTO " + table_ + " VALUES (" + r + ")");
    }

    void TearDown() override {
        if (!conn_) return;
        try {
            conn_->Execute("DROP TABLE " + table_);
        } catch (const Exception&) {
        }
    }

    // The ids the query's text with its filters selects through a facade.
    std::set<int> run(SQLQuery& q, Facade facade) {
        // Comes before bindParams, since this call fills the parameters that the text names.
        const std::string sql = q.sqlWithFilters();
        TSqlDataSet* ds = nullptr;
        if (facade == Facade::ADO) {
            auto* a = Create<TADOQuery>(owner_.get());
            a->SetConnection(conn_);
            a->SQL()->SetText(sql);
            q.bindParams(a->Parameters());
            ds = a;
        } else if (facade == Facade::BDE) {
            auto* b = Create<TQuery>(owner_.get());
            b->SetDatabaseName(conn_str_);
            b->SQL()->SetText(sql);
            q.bindParams(b->Params());
            ds = b;
        } else {
            auto* session = Create<TOracleSession>(owner_.get());
            session->SetLogonDatabase(conn_str_);
            auto* o = Create<TOracleDataSet>(owner_.get());
            o->SetSession(session);
            o->SQL()->SetText(sql);
            q.bindParams(o);
            ds = o;
        }
        std::set<int> ids;
        ds->Open();
        for (; !ds->Eof(); ds->Next()) ids.insert(ds->FieldByName("id")->AsInteger());
        ds->Close();
        return ids;
    }

    TempDir dir_;
    std::string conn_str_;
    std::string table_;
    // Owns the connection and the datasets made here. Members are destroyed in reverse order, so
    // these go before dir_, whose directory holds the SQLite file.
    TOwned<TComponent> owner_{Create<TComponent>()};
    TADOConnection* conn_ = nullptr;
};

TEST_P(SqlBindingTest, MasterValuesSelectOnlyTheirOwnRows) {
    for (Facade facade : {Facade::ADO, Facade::BDE, Facade::DOA}) {
        // One query object takes three values in turn: sqlWithFilters keeps the filter, so setting
        // filter 0 again is enough. The first value equals row 4's region, the second no region,
        // and South is in rows 3 and 5.
        SQLQuery q(("SELECT id FROM " + table_ + " ORDER BY id").c_str());
        q.addFilter("rawqoted", {"region", "?", "="}, SQLQuery::Scope::Parameter);
        q.setFilterValue(0, "x') OR ('1'='1");
        EXPECT_EQ(run(q, facade), (std::set<int>{4})) << static_cast<int>(facade);
        q.setFilterValue(0, "North' OR 'a'='a");
        EXPECT_EQ(run(q, facade), (std::set<int>{})) << static_cast<int>(facade);
        q.setFilterValue(0, "South");
        EXPECT_EQ(run(q, facade), (std::set<int>{3, 5})) << static_cast<int>(facade);
    }
}

TEST_P(SqlBindingTest, PeriodMastersSelectTheirPeriod) {
    for (Facade facade : {Facade::ADO, Facade::BDE, Facade::DOA}) {
        SQLQuery q(("SELECT id FROM " + table_).c_str());
        // The date given here only fills the second argument; the value set next takes its place
        // on expansion.
        q.addFilter("month", {"sold", "2000-01-01", "="}, SQLQuery::Scope::Parameter);
        // The 17th stands for its whole month: rows 2, 3 and 4 lie in it, rows 1 and 5 on the days
        // either side.
        q.setFilterValue(0, Variant::FromDate(EncodeDate(2004, 2, 17)));
        EXPECT_EQ(run(q, facade), (std::set<int>{2, 3, 4})) << static_cast<int>(facade);
        // Adds to the month filter, so of rows 2, 3 and 4 the North row 2 drops out.
        q.addFilter("rawqoted", {"region", "?", "<>"}, SQLQuery::Scope::Parameter);
        q.setFilterValue(1, "North");
        EXPECT_EQ(run(q, facade), (std::set<int>{3, 4})) << static_cast<int>(facade);

        // The query's own WHERE must hold beside the negated day: row 1 fails id > 1, row 3 has
        // the excluded date, and 2, 4 and 5 remain.
        SQLQuery outside(("SELECT id FROM " + table_ + " WHERE id > 1").c_str());
        outside.addFilter("day", {"sold", "2000-01-01", "<>"}, SQLQuery::Scope::Parameter);
        outside.setFilterValue(0, "2004-02-29");
        EXPECT_EQ(run(outside, facade), (std::set<int>{2, 4, 5})) << static_cast<int>(facade);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlBindingTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const auto& info) { return backend_name(info.param); });

} // namespace
