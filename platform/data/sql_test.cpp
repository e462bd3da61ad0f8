// SQL datasets against real databases: a SQLite file, and the PostgreSQL
// server of scripts/test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/doa.h"
#include "platform/data/sql_test_support.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"

using namespace vcl;
using namespace vcl_test;

// The PostgreSQL driver keeps a few bytes of every connection to the end of
// the process; they are not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this function by its fixed name and drops the leaks whose stack passes
    // through a library matching the pattern; leaks from other stacks are still reported.
    return "leak:psqlodbcw.so\n";
}

namespace {

// Runs each test against one back end, on a connection of its own. owner_ holds the connection and
// the queries; as it is declared after dir_, it is destroyed before it, so the components are gone
// before the directory object of the SQLite file is.
class SqlTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (GetParam() == Backend::PostgreSQL) {
            pg_ = pg_server();
            // Returns before conn_ is made, and the test body is then skipped. TearDown still
            // runs, so it has to check conn_.
            if (!pg_.ok) FAIL() << kNoPgServer;
            conn_str_ = pg_connection_string(pg_, pg_.password);
        } else {
            conn_str_ = "Driver=SQLite3;Database=" + dir_.path() + "/test.db";
        }
        conn_ = Create<TADOConnection>(owner_.get());
        conn_->SetConnectionString(conn_str_);
        conn_->SetLoginPrompt(false);
    }

    void TearDown() override {
        if (!conn_) return;
        // A test may have stopped before it created a table, so a failed DROP is passed over and
        // the next table is tried.
        for (const std::string& t : tables_) {
            try {
                conn_->Execute("DROP TABLE " + t);
            } catch (const Exception&) {
            }
        }
    }

    bool pg() const { return GetParam() == Backend::PostgreSQL; }

    // Notes the name before the table exists, so that TearDown tries to drop it however the test
    // ends, and drops a leftover of that name; a DROP that finds no table is ignored. The test
    // creates the table itself.
    std::string table(const std::string& stem) {
        tables_.push_back(unique_table(stem));
        try {
            conn_->Execute("DROP TABLE " + tables_.back());
        } catch (const Exception&) {
        }
        return tables_.back();
    }

    TADOQuery* query(const std::string& sql) {
        TADOQuery* q = Create<TADOQuery>(owner_.get());
        q->SetConnection(conn_);
        q->SQL()->SetText(sql);
        return q;
    }

    TempDir dir_;
    PgServer pg_;
    std::string conn_str_;
    TOwned<TComponent> owner_{Create<TComponent>()};
    TADOConnection* conn_ = nullptr;
    std::vector<std::string> tables_;
};

struct Outcome {
    std::string cls;
    int64_t code = 0;
    std::string message;
    std::string state;
};

// The first matching handler wins, so the general Exception stands last. It gives the code 0 and
// an empty state; the others give the state of their first diagnostic, if there is one, and a BDE
// error without entries has the code -1. When nothing is raised, the class is "none".
Outcome outcome_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const EOleException& e) {
        return {e.ClassName(), e.ErrorCode(), e.Message(),
                e.Diagnostics().empty() ? "" : e.Diagnostics()[0].State};
    } catch (const EDBEngineError& e) {
        return {e.ClassName(), e.ErrorCount() ? e.Errors(0).ErrorCode : -1, e.Message(),
                e.ErrorCount() ? e.Errors(0).SqlState : ""};
    } catch (const EOracleError& e) {
        return {e.ClassName(), e.ErrorCode(), e.Message(),
                e.Diagnostics().empty() ? "" : e.Diagnostics()[0].State};
    } catch (const Exception& e) {
        return {e.ClassName(), 0, e.Message(), ""};
    }
    return {"none", 0, "", ""};
}

} // namespace

TEST_P(SqlTest, RoundTripsEveryColumnTypeWithNulls) {
    const std::string t = table("round_trip");
    conn_->Execute("CREATE TABLE " + t + " (S varchar(40), C char(5), I integer, SI smallint, BI bigint, F " +
                   (pg() ? "double precision" : "double") +
                   ", N numeric(10,2), D date, T time, TS timestamp, M text, B boolean)");
    const std::string hostile = "it's \"quoted\"; -- not a comment";
    // 3004 bytes in 3003 characters: the two-byte character near the end shows whether a long text
    // comes back whole.
    const std::string memo = std::string(3000, 'x') + "\xc3\xa9nd";
    const TDateTime ts = EncodeDateTime(1999, 12, 31, 23, 59, 59, 123);
    TADOQuery* ins =
        query("INSERT INTO " + t + " VALUES (:S, :C, :I, :SI, :BI, :F, :N, :D, :T, :TS, :M, :B)");
    // In the order of the twelve columns and parameters. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold: on a way through one it would come back as 9007199254740992.
    Variant values[] = {Variant(hostile),
                        Variant("ab"),
                        Variant(int32_t{INT32_MIN}),
                        Variant(int32_t{-32768}),
                        Variant(int64_t{9007199254740993}),
                        Variant(0.1),
                        Variant(12345678.91),
                        Variant::FromDate(EncodeDate(2024, 2, 29)),
                        Variant("23:59:58"),
                        Variant::FromDate(ts),
                        Variant(memo),
                        pg() ? Variant("true") : Variant(int32_t{1})};
    ASSERT_EQ(ins->Parameters()->Count(), 12);
    for (int i = 0; i < 12; ++i) ins->Parameters()->Items(i)->SetValue(values[i]);
    ins->ExecSQL();
    EXPECT_EQ(ins->RowsAffected(), 1);
    // The second run binds null to every parameter, so none of the first run's values may linger;
    // its row is checked at the end.
    for (int i = 0; i < 12; ++i) ins->Parameters()->Items(i)->SetValue(Variant::Null());
    ins->ExecSQL();

    TADOQuery* q = query("SELECT * FROM " + t + " ORDER BY COALESCE(I, 0)");
    q->Open();
    struct Expect {
        const char* name;
        TFieldType type;
        std::string text;
    };
    // SQLite enforces no declared size: its texts are memos and its
    // integers 64 bits wide.
    const std::vector<Expect> expected = {
        {"S", pg() ? ftString : ftMemo, hostile},
        {"C", pg() ? ftString : ftMemo, "ab"},
        {"I", pg() ? ftInteger : ftLargeint, "-2147483648"},
        {"SI", pg() ? ftSmallint : ftLargeint, "-32768"},
        {"BI", ftLargeint, "9007199254740993"},
        {"F", ftFloat, "0.1"},
        {"N", pg() ? ftBCD : ftFloat, "12345678.91"},
        {"D", ftDate, "2024-02-29"},
        {"T", ftTime, "23:59:58"},
        {"TS", ftDateTime, "1999-12-31 23:59:59"},
        {"M", ftMemo, memo},
        // The PostgreSQL driver hands booleans over as texts unless told
        // otherwise (BoolsAsChar=0).
        {"B", pg() ? ftString : ftBoolean, pg() ? "1" : "True"},
    };
    ASSERT_FALSE(q->Eof());
    // C is declared char(5), yet "ab" is expected without the blanks that PostgreSQL pads it with:
    // SetFieldTypeOfSqlType marks such a column and StoreNative trims it.
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name);
        TField* f = q->FieldByName(e.name);
        EXPECT_EQ(FieldTypeName(f->DataType()), FieldTypeName(e.type));
        EXPECT_EQ(f->AsString(), e.text);
    }
    // The text of TS above stops at the second, so the 123 milliseconds are checked on the value.
    EXPECT_DOUBLE_EQ(q->FieldByName("TS")->AsDateTime(), ts) << "milliseconds kept";
    EXPECT_EQ(q->FieldByName("F")->AsFloat(), 0.1);
    if (pg()) {
        EXPECT_EQ(q->FieldByName("S")->Size(), 160) << "room for 40 characters in bytes";
    }
    q->Next();
    ASSERT_FALSE(q->Eof());
    for (const Expect& e : expected) EXPECT_TRUE(q->FieldByName(e.name)->IsNull()) << e.name;
    q->Next();
    EXPECT_TRUE(q->Eof());
}

TEST_P(SqlTest, ValuesReachTheDatabaseOnlyAsParameters) {
    const std::string t = table("params");
    conn_->Execute("CREATE TABLE " + t + " (ID integer, NAME varchar(60), DAY date)");
    // The names carry what SQL or ODBC would read as syntax: a closing quote, a second statement,
    // a comment mark, the braces of an ODBC escape.
    const std::vector<std::string> names = {"O'Neil", "x'); DROP TABLE " + t + "; --", "a;b", "--",
                                            "{braced}"};
    TADOQuery* ins = query("INSERT INTO " + t + " (ID, NAME, DAY) VALUES (:ID, :NAME, :DAY)");
    for (size_t i = 0; i < names.size(); ++i) {
        ins->Parameters()->ParamByName("ID")->SetValue(Variant(static_cast<int32_t>(i)));
        ins->Parameters()->ParamByName("NAME")->SetValue(Variant(names[i]));
        // One week apart: 1, 8, 15, 22 and 29 January for the IDs 0 to 4. The range query below
        // rests on that.
        ins->Parameters()->ParamByName("DAY")->SetValue(
            Variant::FromDate(EncodeDate(2024, 1, 1 + int(i) * 7)));
        ins->ExecSQL();
    }
    // The macros' form: dates as date-time parameters of a BDE query.
    TDatabase* db = Create<TDatabase>(owner_.get());
    db->SetDatabaseName("DB");
    db->SetAliasName(conn_str_);
    TQuery* q = Create<TQuery>(owner_.get());
    q->SetDatabaseName("DB");
    // The range from 8 January up to but not including the 15th holds only row 1, so each run
    // finds the wanted name and names[1]; when the two are the same, the set has one entry.
    q->SQL()->SetText("SELECT ID, NAME FROM " + t +
                      " WHERE NAME = :N OR (DAY >= :P1 AND DAY < :P2) ORDER BY ID");
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        q->Close();
        q->ParamByName("N")->SetAsString(n);
        q->ParamByName("P1")->SetAsDateTime(EncodeDate(2024, 1, 8));
        q->ParamByName("P2")->SetAsDateTime(EncodeDate(2024, 1, 15));
        q->Open();
        std::set<std::string> got;
        for (; !q->Eof(); q->Next()) got.insert(q->FieldByName("NAME")->AsString());
        EXPECT_EQ(got, (std::set<std::string>{n, names[1]}));
    }
    TADOQuery* count = query("SELECT COUNT(*) AS N FROM " + t);
    count->Open();
    // All five rows are there, so the DROP TABLE within names[1] was stored and not run.
    EXPECT_EQ(count->FieldByName("N")->AsInteger(), 5);

    // Values bound before the lines are replaced stay bound.
    for (TSqlDataSet* ds : std::initializer_list<TSqlDataSet*>{q, query("")}) {
        ds->Close();
        if (auto* bq = dynamic_cast<TQuery*>(ds))
            bq->Params()->CreateParam(ftInteger, "WANTED", ptInput)->SetAsInteger(3);
        else
            static_cast<TADOQuery*>(ds)->Parameters()->CreateParameter("WANTED", ftInteger, pdInput, 0, 3);
        // WANTED is bound while no text names it. Clear and Add change the text in two steps, and
        // the value 3 has to outlast both; the name in row 3 is "--".
        ds->SQL()->Clear();
        ds->SQL()->Add("SELECT NAME FROM " + t + " WHERE ID = :WANTED");
        ds->Open();
        EXPECT_EQ(ds->FieldByName("NAME")->AsString(), names[3]);
    }

    // The Oracle-pack dataset binds its declared variables by name, in any case.
    TOracleSession* session = Create<TOracleSession>(owner_.get());
    session->SetLogonDatabase(conn_str_);
    TOracleDataSet* ods = Create<TOracleDataSet>(owner_.get());
    ods->SetSession(session);
    ods->SQL()->SetText("SELECT ID FROM " + t + " WHERE NAME = :name AND DAY >= :p1 ORDER BY ID");
    ods->DeclareVariable("NAME", otString);
    ods->SetVariable("name", Variant(names[4]));
    // 1008 is Oracle's code for a variable that is not bound: :p1 stands in the text but is not
    // declared yet. The dataset has to open after this failure, once P1 is declared and set.
    EXPECT_EQ(outcome_of([&] { ods->Open(); }).code, 1008) << "an undeclared variable";
    ods->DeclareVariable("P1", otDate);
    ods->SetVariable("P1", Variant("2024-01-01"));
    ods->Open();
    EXPECT_EQ(ods->FieldByName("ID")->AsInteger(), 4);
}

TEST_P(SqlTest, FetchesAMillionRows) {
    const std::string t = table("big");
    conn_->Execute("CREATE TABLE " + t + " (ID integer, NAME varchar(20), AMOUNT " +
                   (pg() ? "double precision" : "double") + ", DAY date)");
    // Row i has the name 'n' with i % 1000, the amount i / 2 or, for the multiples of 1000, null,
    // and a date only when i is even. The counts below follow from that: 1000 nulls and 500000
    // dates.
    const std::string values =
        std::string("SELECT i, 'n' || (i % 1000), CASE WHEN i % 1000 = 0 THEN NULL ELSE i * 0.5 END, ") +
        "CASE WHEN i % 2 = 0 THEN " + (pg() ? "DATE '2024-01-01'" : "'2024-01-01'") + " END";
    // Both sources call their number i, as the shared SELECT list needs: generate_series on
    // PostgreSQL, a recursive query on SQLite.
    if (pg())
        conn_->Execute("INSERT INTO " + t + " " + values + " FROM generate_series(1, 1000000) AS g(i)");
    else
        conn_->Execute("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 1000000) "
                       "INSERT INTO " +
                       t + " " + values + " FROM s");
    TADOQuery* q = query("SELECT ID, NAME, AMOUNT, DAY FROM " + t + " ORDER BY ID");
    q->Open();
    TField* id = q->FieldByName("ID");
    TField* name = q->FieldByName("NAME");
    TField* amount = q->FieldByName("AMOUNT");
    TField* day = q->FieldByName("DAY");
    int64_t rows = 0, nulls = 0, dates = 0, bad_names = 0;
    // The total is 250000000000 and each addend is a multiple of 0.5, so the double sums without
    // rounding over all 999000 additions.
    double sum = 0;
    for (; !q->Eof(); q->Next()) {
        ++rows;
        const int32_t i = id->AsInteger();
        // Stops at the first row that is missing or out of order, after which the numbering no
        // longer matches. Mismatched names are counted instead of reported one by one.
        if (i != rows) break;
        if (name->AsString() != "n" + std::to_string(i % 1000)) ++bad_names;
        if (amount->IsNull())
            ++nulls;
        else
            sum += amount->AsFloat();
        if (!day->IsNull()) ++dates;
    }
    EXPECT_EQ(rows, 1000000);
    EXPECT_EQ(bad_names, 0);
    EXPECT_EQ(nulls, 1000);
    EXPECT_EQ(dates, 500000);
    // Sum of i/2 for i = 1..1e6 less the multiples of 1000.
    EXPECT_DOUBLE_EQ(sum, (1000000.0 * 1000001.0 / 2 - 1000.0 * 1000.0 * 1001.0 / 2) / 2);
}

TEST_P(SqlTest, LogOnFailuresAreToldApartFromOtherErrors) {
    const std::string wrong_password = "wr0ng;{pw}'\"";
    // SQLite has no password to refuse here; its log-on fails because the directory of the file
    // does not exist.
    const std::string refused = pg() ? pg_connection_string(pg_, wrong_password)
                                     : "Driver=SQLite3;Database=" + dir_.path() + "/missing/none.db";
    auto ado = [&](const std::string& cs, const std::string& sql) {
        return outcome_of([&] {
            TADOQuery* q = Create<TADOQuery>(owner_.get());
            q->SetConnectionString(cs);
            q->SQL()->SetText(sql);
            q->Open();
        });
    };
    auto bde = [&](const std::string& cs, const std::string& sql) {
        return outcome_of([&] {
            // Owned by this call, so the name "Probe" is free again for the next one; the query
            // belongs to owner_ and outlives its database.
            TOwned<TDatabase> db(Create<TDatabase>(nullptr));
            db->SetDatabaseName("Probe");
            db->SetAliasName(cs);
            TQuery* q = Create<TQuery>(owner_.get());
            q->SetDatabaseName("Probe");
            q->SQL()->SetText(sql);
            q->Open();
        });
    };
    auto doa = [&](const std::string& cs, const std::string& sql) {
        return outcome_of([&] {
            TOracleSession* s = Create<TOracleSession>(owner_.get());
            s->SetLogonDatabase(cs);
            TOracleDataSet* q = Create<TOracleDataSet>(owner_.get());
            q->SetSession(s);
            q->SQL()->SetText(sql);
            q->Open();
        });
    };
    struct Case {
        const char* what;
        Outcome got;
        const char* cls;
        bool logon;
    };
    const Case cases[] = {
        {"ADO log-on", ado(refused, "SELECT 1"), "EOleException", true},
        {"ADO syntax", ado(conn_str_, "SELEC 1"), "EOleException", false},
        {"BDE log-on", bde(refused, "SELECT 1"), "EDBEngineError", true},
        {"BDE syntax", bde(conn_str_, "SELEC 1"), "EDBEngineError", false},
        {"DOA log-on", doa(refused, "SELECT 1"), "EOracleError", true},
        {"DOA syntax", doa(conn_str_, "SELEC 1"), "EOracleError", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each code is checked both ways: a log-on failure must have its code and a syntax error
        // must not. 1017 and 1005 are Oracle's codes for a wrong and a missing password.
        EXPECT_EQ(c.got.cls, c.cls) << c.got.message;
        // The program's result code rests on these numbers.
        if (c.got.cls == "EOleException")
            EXPECT_EQ(c.got.code, c.logon ? DB_SEC_E_AUTH_FAILED : DB_E_ERRORSINCOMMAND);
        else if (c.got.cls == "EDBEngineError")
            EXPECT_EQ(c.got.code == DBIERR_SQLFAILED, !c.logon);
        else
            EXPECT_EQ(c.got.code == 1017 || c.got.code == 1005, c.logon);
        EXPECT_FALSE(c.got.message.empty());
        // Searches for the part of the password before its special characters, which is found even
        // if the rest is shown quoted or cut.
        EXPECT_EQ(c.got.message.find("wr0ng"), std::string::npos) << c.got.message;
        if (pg()) {
            EXPECT_EQ(c.got.message.find(pg_.password), std::string::npos);
        }
        if (pg()) {
            EXPECT_EQ(c.got.state, c.logon ? "08001" : "42601") << "the driver's SQLSTATE is kept";
        }
    }
}

TEST_P(SqlTest, FiltersRowsOnTheClientAndReadsForwardOnly) {
    const std::string t = table("filtered");
    conn_->Execute("CREATE TABLE " + t + " (ID integer, REGION varchar(10), DAY date)");
    conn_->Execute("INSERT INTO " + t +
                   " VALUES (1, 'North', '2024-01-05'), (2, 'South', '2024-01-31'), "
                   "(3, 'North', '2024-02-01'), (4, NULL, NULL)");
    TADOQuery* q = query("SELECT * FROM " + t + " ORDER BY ID");
    // AND binds closer than OR. Row 1 meets the first part; row 2 fails on the region and row 3 on
    // the date, as 1 February is outside the range; row 4 has only nulls to compare but comes in
    // through its ID.
    q->SetFilter("(REGION = 'North') AND ( (DAY>='2024-01-01') AND (DAY<'2024-02-01') ) OR ID = 4");
    q->SetFiltered(true);
    int opens = 0;
    q->AfterOpen = [&](TDataSet*) { ++opens; };
    q->Open();
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 1);
    q->Next();
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 4);
    EXPECT_EQ(outcome_of([&] { q->Prior(); }).message, "Operation not allowed on a unidirectional dataset");
    q->Next();
    EXPECT_TRUE(q->Eof());
    // A forward-only dataset cannot go back, so First starts over; AfterOpen fires a second time
    // and the filter applies again.
    q->First();
    EXPECT_EQ(opens, 2) << "First runs the query again";
    EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 1);
    // The number of rows is not known while they are only read forward, hence -1.
    EXPECT_EQ(q->RecordCount(), -1);
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlTest, ::testing::Values(Backend::SQLite, Backend::PostgreSQL),
                         [](const auto& info) { return backend_name(info.param); });

TEST(SqlDriverTest, FindsTheDebianDriversWithoutRegistration) {
    TempDir dir;
    const char* old = std::getenv("ODBCSYSINI");
    // Copied before setenv, which may make the pointer from getenv invalid.
    const std::string saved = old ? old : "";
    // unixODBC looks for its list of installed drivers in this directory, and a fresh temporary
    // one has no such list.
    setenv("ODBCSYSINI", dir.path().c_str(), 1);
    Outcome got = outcome_of([&] {
        // Lives within the lambda, so the connection is gone before the variable is put back. The
        // exception thrown below for a wrong back end ends up in got like any other failure.
        TSqlConnection c;
        // A driver option: the ODBC driver serves it.
        c.Connect("Driver=SQLite3;Database=" + dir.path() + "/x.db;StepAPI=0");
        c.ExecuteDirect("CREATE TABLE T (A integer)");
        if (c.Backend() != TSqlBackend::Odbc) throw Exception("not through the ODBC driver");
    });
    if (old)
        setenv("ODBCSYSINI", saved.c_str(), 1);
    else
        unsetenv("ODBCSYSINI");
    EXPECT_EQ(got.cls, "none") << got.message;
}

TEST(SqlPostgreSQLTest, ReadsThroughACursorUnlessTheConnectionStringSaysOtherwise) {
    const PgServer pg = pg_server();
    if (!pg.ok) FAIL() << kNoPgServer;
    struct Case {
        std::string options;
        bool cursor; // the rows come from a cursor on the server
    };
    // Without options the rows come from a cursor; UseDeclareFetch=0 turns that off, and Fetch=5
    // changes how many rows a fetch brings but not the use of a cursor.
    const Case cases[] = {{"", true}, {";UseDeclareFetch=0", false}, {";Fetch=5", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        TSqlConnection c;
        c.Connect(pg_connection_string(pg, pg.password) + k.options);
        auto rows = c.CreateStatement();
        rows->Execute("SELECT g FROM generate_series(1, 100000) AS g");
        // Only one row of 100000 has been read, so the cursor is still open when the count is
        // taken.
        ASSERT_TRUE(rows->Fetch());
        auto count = c.CreateStatement();
        // pg_cursors lists the cursors of the session that asks, so the count has to run on the
        // same connection.
        count->Execute("SELECT COUNT(*) FROM pg_cursors");
        ASSERT_TRUE(count->Fetch());
        int64_t n = -1;
        count->GetNative(0, &n, sizeof n);
        EXPECT_EQ(n > 0, k.cursor) << n << " cursors";
        int64_t read = 1;
        while (rows->Fetch()) ++read;
        EXPECT_EQ(read, 100000);
    }
}

TEST(SqlPostgreSQLTest, ReadsTextsDatesAndTimesAsTheServerHoldsThemOrRefusesThem) {
    // What the driver would hand over changed: a varchar without a length
    // cut at 255 bytes, a time without its fraction, 24:00:00 as midnight,
    // an infinite date as the day of the run, a time stamp before year 1 as
    // the same day after it.
    const PgServer pg = pg_server();
    if (!pg.ok) FAIL() << kNoPgServer;
    // 300 letters of two bytes each: 600 bytes, well over the 255 at which the driver would cut.
    const std::string cyrillic = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "\xD0\xAF";
        return s;
    }();
    struct Case {
        std::string literal;
        TFieldType type;
        std::string reads; // AsString (times to the millisecond), or the refusal's message
    };
    // The first text is a varchar without a length and so a memo; the second, 40 letters in 80
    // bytes, just fills varchar(40) and is a string. Messages say 'v' because PostgreSQL folds the
    // unquoted alias V to lower case.
    const Case cases[] = {
        {"CAST('" + cyrillic + "' AS varchar)", ftMemo, cyrillic},
        {"CAST('" + cyrillic.substr(0, 80) + "' AS varchar(40))", ftString, cyrillic.substr(0, 80)},
        {"CAST('12:34:56.789' AS time)", ftTime, "12:34:56.789"},
        {"CAST('2024-01-05 23:59:59.999' AS timestamp)", ftDateTime, "2024-01-05 23:59:59.999"},
        {"CAST('24:00:00' AS time)", ftTime, "Column 'v' holds 24:00:00, which is no time of day"},
        {"CAST('infinity' AS date)", ftDate, "Column 'v' holds 'infinity' or '-infinity', which is no date"},
        {"CAST('-infinity' AS date)", ftDate, "Column 'v' holds 'infinity' or '-infinity', which is no date"},
        {"CAST('0500-06-15 12:00 BC' AS timestamp)", ftDateTime,
         "Column 'v' holds '0500-06-15 12:00:00 BC', which is before year 1"},
    };
    // The driver's structure of a date or time stamp holds the day it reads
    // an infinite one, or its month and day for a year beyond 9999: a date
    // of today's month and day in another year reads as itself, and those
    // others are refused as their texts are.
    const std::string this_day = [] {
        const time_t now = std::time(nullptr);
        tm utc{};
        gmtime_r(&now, &utc);
        char text[16];
        std::snprintf(text, sizeof text, "2001-%02d-%02d", utc.tm_mon + 1, utc.tm_mday);
        return std::string(text);
    }();
    const Case structures[] = {
        {"CAST('" + this_day + "' AS date)", ftDate, this_day},
        {"CAST('" + this_day + " 10:11:12.5' AS timestamp)", ftDateTime, this_day + " 10:11:12.500"},
        {"CAST('infinity' AS timestamp)", ftDateTime, "9999-12-31 23:59:59.000"},
        {"CAST('-infinity' AS timestamp)", ftDateTime,
         "Column 'v' holds '9999-01-01 00:00:00 BC', which is before year 1"},
        {"CAST('12345-06-07' AS date)", ftDate, "Column 'v' holds '1234-00-00', which is no date"},
        {"CAST('12345-06-07 08:09:10' AS timestamp)", ftDateTime,
         "Column 'v' holds 'infinity' or '-infinity', which is no date"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(structures), std::end(structures));
    TOwned<TComponent> owner(Create<TComponent>());
    for (const Case& c : all) {
        SCOPED_TRACE(c.literal.substr(0, 60));
        TADOQuery* q = Create<TADOQuery>(owner.get());
        q->SetConnectionString(pg_connection_string(pg, pg.password));
        q->SQL()->SetText("SELECT " + c.literal + " AS V");
        // Outside the try block: the query has to open, and its field to have its type, even where
        // the value is refused. The refusal comes on reading the field.
        q->Open();
        TField* f = q->FieldByName("V");
        EXPECT_EQ(FieldTypeName(f->DataType()), FieldTypeName(c.type));
        std::string read;
        try {
            read = c.type == ftTime       ? FormatDateTime("hh:nn:ss.zzz", f->AsDateTime())
                   : c.type == ftDateTime ? FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", f->AsDateTime())
                                          : f->AsString();
        } catch (const EDatabaseError& e) {
            read = e.Message();
        }
        EXPECT_EQ(read, c.reads);
    }
}

TEST(SqlPostgreSQLTest, LongTextsOfEveryLengthReadWholeInRowsets) {
    // Long texts come in rowsets with their beginnings bound; a longer one
    // is read at its row. Nulls, empty texts, texts shorter and longer than
    // the part a rowset holds and than one read, over many rowsets, read
    // whole in any column order and more than once. In r a long text is
    // rare, one in 420 rows, each read rowsets after the one before. In w
    // every text is long, so the last row of a rowset and the first of the
    // next both read theirs.
    const PgServer pg = pg_server();
    if (!pg.ok) FAIL() << kNoPgServer;
    TSqlConnection c;
    c.Connect(pg_connection_string(pg, pg.password));
    auto rows = c.CreateStatement();
    // The length of t runs up and down: g = 1 gives 37 letters and "1", 75 bytes; g = 2027 gives
    // 4999 letters and four digits, 10002 bytes. v is empty, not null, at each multiple of 5.
    rows->Execute(
        "SELECT g, CASE WHEN g % 7 = 0 THEN NULL ELSE repeat(U&'\\00E9', (g * 37) % 5000) || g END AS t, "
        "CAST(repeat('a', g % 5) AS varchar) AS v, "
        "CAST(CASE WHEN g % 420 = 0 THEN repeat('b', 2000) ELSE '' END || g AS varchar) AS r, "
        "CAST(repeat('c', 1100) || g AS varchar) AS w "
        "FROM generate_series(1, 3000) AS g ORDER BY g");
    ASSERT_EQ(rows->Columns().size(), 5u);
    EXPECT_EQ(rows->Columns()[1].FieldType, ftMemo);
    EXPECT_EQ(rows->Columns()[2].FieldType, ftMemo);
    EXPECT_EQ(rows->Columns()[3].FieldType, ftMemo);
    int64_t g = 0;
    std::string text, again;
    while (rows->Fetch()) {
        ++g;
        SCOPED_TRACE(g);
        int64_t read = 0;
        // Columns are read out of order, 0, 2, 3, 4 and then 1, and the texts go into the same
        // string, which each read has to replace.
        ASSERT_TRUE(rows->GetNative(0, &read, sizeof read));
        ASSERT_EQ(read, g);
        ASSERT_TRUE(rows->GetText(2, text));
        EXPECT_EQ(text, std::string(size_t(g % 5), 'a'));
        ASSERT_TRUE(rows->GetText(3, text));
        EXPECT_TRUE(text == std::string(g % 420 == 0 ? 2000 : 0, 'b') + std::to_string(g)) << text.size();
        ASSERT_TRUE(rows->GetText(4, text));
        EXPECT_TRUE(text == std::string(1100, 'c') + std::to_string(g)) << text.size();
        if (g % 7 == 0) {
            // Without a buffer GetNative only tells whether there is a value: false for this null,
            // true further down for a text.
            EXPECT_FALSE(rows->GetNative(1, nullptr, 0));
            EXPECT_FALSE(rows->GetText(1, text));
            continue;
        }
        std::string want;
        for (int64_t i = (g * 37) % 5000; i > 0; --i) want += "\xC3\xA9";
        want += std::to_string(g);
        ASSERT_TRUE(rows->GetNative(1, nullptr, 0));
        ASSERT_TRUE(rows->GetText(1, text));
        EXPECT_EQ(text.size(), want.size());
        EXPECT_TRUE(text == want);
        // A second read of the same column must give the whole text again, not what is left after
        // the first.
        ASSERT_TRUE(rows->GetText(1, again));
        EXPECT_TRUE(again == want);
    }
    EXPECT_EQ(g, 3000);

    // A long text read at a row of one rowset, and the next at the same row
    // of a later one: the first is never taken for the second. The long
    // texts stand 257, 258, ... 512 rows apart, and a rowset holds at most
    // 512 rows: every row count of a rowset divides one of those distances
    // (doubled often enough, it lands among them). Row g is long where
    // g + 32895 is a triangular number, T(256) + 1 = 32897 the first.
    rows->Close();
    // A number n is triangular just when 8n + 1 is a square. For g = 1, 8 * 32896 + 1 = 263169 =
    // 513 * 513, so row 1 is long; the next are 258 and 516, and the last is 98433, where n is
    // T(512).
    rows->Execute(
        "SELECT g, CAST(CASE WHEN (floor(sqrt(8 * (g + 32895) + 1)) ^ 2)::bigint = 8 * (g + 32895) + 1 "
        "THEN repeat('b', 2000) ELSE '' END || g AS varchar) AS r FROM generate_series(1, 98433) AS g "
        "ORDER BY g");
    ASSERT_EQ(rows->Columns().size(), 2u);
    EXPECT_EQ(rows->Columns()[1].FieldType, ftMemo);
    g = 0;
    // apart is raised before it is added: from row 1 the steps are 257, 258 and so on up to 512.
    // At the last long row, 98433, next_long moves on by 513, which is checked at the end.
    int64_t next_long = 1, apart = 256, wrong = 0;
    while (rows->Fetch()) {
        ++g;
        const bool is_long = g == next_long;
        if (is_long) next_long += ++apart;
        ASSERT_TRUE(rows->GetText(1, text));
        // Counts every mismatch but reports only the first three.
        if (text != std::string(is_long ? 2000 : 0, 'b') + std::to_string(g) && ++wrong <= 3)
            ADD_FAILURE() << "row " << g << " reads " << text.size() << " bytes ending in "
                          << text.substr(text.size() > 8 ? text.size() - 8 : 0);
    }
    EXPECT_EQ(g, 98433);
    EXPECT_EQ(next_long, 98433 + 513);
    EXPECT_EQ(wrong, 0);
}

TEST(SqlSqliteDriverTest, LongValuesOfEveryLengthReadWholeRowByRow) {
    // The SQLite3 driver fetches a row at a time with the beginning of each
    // value bound, and reads a longer value at its row. Texts of every
    // length around the bound part and beyond one piece, frequent and rare
    // (one row in 293), and time stamps whose offset stands after blanks of
    // every length (read whole, the offset is taken off), read whole in any
    // column order and more than once, in both of the driver's modes.
    TempDir dir;
    const std::string db = dir.path() + "/long.db";
    {
        // The writing connection ends with this block, before the reading ones open the file.
        TSqlConnection w;
        w.Connect("Driver=SQLite3;Database=" + db);
        w.ExecuteDirect("CREATE TABLE L (K integer, T text, U text, X timestamp)");
        // hex(zeroblob(n)) is n times '00', and each pair becomes a letter of two bytes, so T has
        // G % 1200 bytes, 9000 more in each 500th row, with an 'a' to make up an odd length: G = 7
        // gives three letters and 'a'. G = 1200 gives an empty text, not a null.
        w.ExecuteDirect(
            "WITH RECURSIVE S(G) AS (SELECT 1 UNION ALL SELECT G + 1 FROM S WHERE G < 2400) INSERT INTO L SELECT G, "
            "CASE WHEN G % 13 = 0 THEN NULL ELSE replace(hex(zeroblob((G % 1200 + CASE WHEN G % 500 = 0 THEN 9000 "
            "ELSE 0 END) / 2)), '00', char(233)) || substr('a', 1, G % 2) END, "
            "CASE WHEN G % 293 = 0 THEN printf('%.*c', 60 + G / 293, 'u') ELSE 'u' || G END, "
            "printf('2024-06-30 10:%02d:00%*s+05:00', G % 60, G % 150 + CASE WHEN G % 397 = 0 THEN 9000 ELSE 0 END, "
            "'') FROM S");
    }
    for (const char* mode : {";StepAPI=0", ";StepAPI=1"}) {
        SCOPED_TRACE(mode);
        TSqlConnection c;
        c.Connect("Driver=SQLite3;Database=" + db + mode);
        // The driver's option makes the connection go through ODBC; without this check the test
        // could pass on the other back end.
        ASSERT_EQ(c.Backend(), TSqlBackend::Odbc);
        auto rows = c.CreateStatement();
        rows->Execute("SELECT K, T, U, X FROM L ORDER BY K");
        ASSERT_EQ(rows->Columns().size(), 4u);
        EXPECT_EQ(rows->Columns()[1].FieldType, ftMemo);
        EXPECT_EQ(rows->Columns()[2].FieldType, ftMemo);
        EXPECT_EQ(rows->Columns()[3].FieldType, ftDateTime);
        int64_t g = 0;
        std::string t, u, again;
        while (rows->Fetch()) {
            ++g;
            SCOPED_TRACE(g);
            const size_t bytes = size_t(g % 1200 + (g % 500 == 0 ? 9000 : 0));
            std::string want_t;
            for (size_t i = 0; i < bytes / 2; ++i) want_t += "\xC3\xA9";
            if (bytes % 2) want_t += 'a';
            // The long ones stand in rows 293, 586 and so on to 2344 and grow by a letter each
            // time, from 61 to 68.
            const std::string want_u = g % 293 ? "u" + std::to_string(g) : std::string(size_t(60 + g / 293), 'u');
            // 10:MM at +05:00 is 05:MM in UTC, so the hour expected is 5. The sum below is the
            // native form that StoreNative gives a date-time: day number times milliseconds per
            // day, plus the time.
            const TTimeStamp ts = DateTimeToTimeStamp(EncodeDateTime(2024, 6, 30, 5, int(g % 60), 0, 0));
            const double want_x = double(ts.Date) * MSecsPerDay + ts.Time;
            int64_t key = 0;
            double x = 0;
            bool t_read = false;
            // Odd rows read the columns from last to first, even rows from first to last. t_read
            // is kept for later, as false is right for the null rows.
            if (g % 2) {
                ASSERT_TRUE(rows->GetNative(3, &x, sizeof x));
                ASSERT_TRUE(rows->GetText(2, u));
                t_read = rows->GetText(1, t);
                ASSERT_TRUE(rows->GetNative(0, &key, sizeof key));
            } else {
                ASSERT_TRUE(rows->GetNative(0, &key, sizeof key));
                t_read = rows->GetText(1, t);
                ASSERT_TRUE(rows->GetText(2, u));
                ASSERT_TRUE(rows->GetNative(3, &x, sizeof x));
            }
            ASSERT_EQ(key, g);
            EXPECT_EQ(x, want_x);
            EXPECT_EQ(u, want_u);
            ASSERT_TRUE(rows->GetText(2, again));
            EXPECT_EQ(again, want_u);
            if (g % 13 == 0) {
                EXPECT_FALSE(t_read);
                EXPECT_FALSE(rows->GetNative(1, nullptr, 0));
                continue;
            }
            ASSERT_TRUE(t_read);
            EXPECT_EQ(t.size(), want_t.size());
            EXPECT_TRUE(t == want_t);
            ASSERT_TRUE(rows->GetText(1, again));
            EXPECT_TRUE(again == want_t);
        }
        EXPECT_EQ(g, 2400);
    }
}
