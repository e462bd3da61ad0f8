// The acceptance cases' world: a small sales database in SQLite or
// PostgreSQL (the same rows in both), its rows as XML dataset files, rule
// files, runs of the program and the run log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "builder/app/app_test_support.h"
#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "platform/data/sql_test_support.h"
#include "tests/acceptance/cube_files.h"

namespace acceptance {

using app_test::read_file;
using app_test::RunResult;
using app_test::write_file;

inline const std::string kExe = TESSAFORM_EXE;

struct Sale {
    std::string region, product, channel, date;
    int quantity;
    double amount;
};

inline const char* const kRegions[] = {"North", "South", "East"};
inline const char* const kChannels[] = {"Retail", "Wholesale"};

// 120 sales: region i % 3, channel (i / 3) % 2, product (i / 6) % 4, a day
// of the first quarter of 2024 by (7 i) % 91.
inline std::vector<Sale> sales() {
    static const double prices[] = {1.25, 2.5, 4.75, 10.0};
    static const int month_days[] = {31, 29, 31};
    std::vector<Sale> out;
    for (int i = 0; i < 120; ++i) {
        int day = (7 * i) % 91, month = 0;
        while (day >= month_days[month]) day -= month_days[month++];
        char date[32];
        std::snprintf(date, sizeof date, "2024-%02d-%02d", month + 1, day + 1);
        const int product = (i / 6) % 4, quantity = 1 + i % 5;
        out.push_back(Sale{kRegions[i % 3], std::string("Product ") + char('A' + product),
                           kChannels[(i / 3) % 2], date, quantity, quantity * prices[product]});
    }
    return out;
}

// A database with SALES, REGIONS (REGION, REGION_NAME) and CHANNELS
// (CHANNEL) under names that end in a per-process suffix, so that runs side
// by side on one PostgreSQL server do not meet.
class SalesDatabase {
public:
    // SQLite in `folder`, or the test server when `postgres`.
    SalesDatabase(bool postgres, const std::string& folder) : suffix_("_" + std::to_string(getpid())) {
        if (postgres) {
            pg_ = vcl_test::pg_server();
            connection_ = "Driver=PostgreSQL Unicode;Server=" + pg_.host + ";Port=" + pg_.port +
                          ";Database=" + pg_.database + ";Uid=" + pg_.user;
        } else {
            connection_ = "Driver=SQLite3;Database=" + folder + "/sales.db";
        }
        for (const char* t : kTables)
            execute("DROP TABLE IF EXISTS " + table(t));
        execute("CREATE TABLE " + table("SALES") +
                " (REGION varchar(40), PRODUCT varchar(20), CHANNEL varchar(20), SALE_DATE date, QUANTITY "
                "integer, AMOUNT double precision)");
        std::string insert;
        for (const Sale& s : sales()) {
            insert += std::string(insert.empty() ? "" : ",") + "('" + s.region + "','" + s.product + "','" +
                      s.channel + "','" + s.date + "'," + std::to_string(s.quantity) + "," +
                      std::to_string(s.amount) + ")";
        }
        execute("INSERT INTO " + table("SALES") + " VALUES " + insert);
        execute("CREATE TABLE " + table("REGIONS") + " (REGION varchar(40), REGION_NAME varchar(40))");
        execute("INSERT INTO " + table("REGIONS") +
                " VALUES ('North','Northern region'),('South','Southern region'),('East','Eastern region')");
        execute("CREATE TABLE " + table("CHANNELS") + " (CHANNEL varchar(20))");
        execute("INSERT INTO " + table("CHANNELS") + " VALUES ('Retail'),('Wholesale')");
    }
    ~SalesDatabase() {
        try {
            for (const char* t : kTables)
                execute("DROP TABLE IF EXISTS " + table(t));
        } catch (...) {
        }
    }

    std::string table(const std::string& stem) const { return stem + suffix_; }
    // The tables a case may make besides its own; dropped with the object.
    static constexpr const char* kTables[] = {"SALES", "REGIONS", "CHANNELS", "NAMES", "DAYS", "STAMPS"};
    // Without the password: the rule file's text.
    const std::string& connection() const { return connection_; }
    // The password the program must be given with -p (empty for SQLite).
    const std::string& password() const { return pg_.password; }

    void execute(const std::string& sql) const {
        vcl::TOwned<vcl::TADOConnection> c(vcl::Create<vcl::TADOConnection>(nullptr));
        c->SetConnectionString(with_password());
        c->SetLoginPrompt(false);
        c->Execute(sql);
    }

    // COUNT(*), SUM(QUANTITY) and SUM(AMOUNT) of SALES under a condition.
    CubeTotals group(const std::string& where) const {
        auto q = vcl::MakeOwned<vcl::TQuery>();
        q->SetDatabaseName(with_password());
        q->SQL()->SetText("SELECT COUNT(*) AS N, SUM(QUANTITY) AS Q, SUM(AMOUNT) AS A FROM " +
                          table("SALES") + (where.empty() ? "" : " WHERE " + where));
        q->Open();
        CubeTotals t;
        t.records = q->FieldByName("N")->AsInteger();
        t.quantity = q->FieldByName("Q")->AsFloat();
        t.amount = q->FieldByName("A")->AsFloat();
        return t;
    }

private:
    std::string with_password() const {
        return pg_.ok ? connection_ + ";Pwd=" + vcl::QuoteOdbcValue(pg_.password) : connection_;
    }

    std::string suffix_;
    vcl_test::PgServer pg_;
    std::string connection_;
};

// The sales as a file of the XML dataset format; `pick` chooses the rows.
template <class Pick> void write_sales_xml(const std::string& path, Pick pick) {
    std::string xml = "<QuorvelDataset><Table><Field name=\"REGION\" length=\"40\"/>"
                      "<Field name=\"PRODUCT\" length=\"20\"/><Field name=\"CHANNEL\" length=\"20\"/>"
                      "<Field name=\"SALE_DATE\" type=\"DateTime\" format=\"yyyy-MM-dd HH:mm:ss\"/><Field "
                      "name=\"QUANTITY\" type=\"Integer\"/>"
                      "<Field name=\"AMOUNT\" type=\"Float\"/></Table><Data>";
    int i = 0;
    for (const Sale& s : sales())
        if (pick(i++, s))
            xml += "<row><REGION>" + s.region + "</REGION><PRODUCT>" + s.product + "</PRODUCT><CHANNEL>" +
                   s.channel + "</CHANNEL><SALE_DATE>" + s.date + " 00:00:00</SALE_DATE><QUANTITY>" +
                   std::to_string(s.quantity) + "</QUANTITY><AMOUNT>" + std::to_string(s.amount) +
                   "</AMOUNT></row>";
    write_file(path, xml + "</Data></QuorvelDataset>");
}

inline const std::string kSelect = "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM ";

// A text as an SQL literal.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The parts of a rule file.
struct Rules {
    std::string sources;    // the DataSource definitions
    std::string query;      // the detail Query element
    std::string parameters; // a Parameters element, or ""
    std::string masters;    // the inside of MasterFields, or "" for none
    std::string templ = "template.cube";
    std::string dest = "out/sales.cube";

    std::string text() const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MicroCubeScript encoding=\"utf-8\">\n"
               "<SourceMicrocube>" +
               templ + "</SourceMicrocube>\n" + sources + "\n" + query + "\n" + parameters + "\n" +
               (masters.empty() ? "" : "<MasterFields>" + masters + "</MasterFields>\n") + "<DestMicrocube>" +
               dest + "</DestMicrocube>\n</MicroCubeScript>\n";
    }
};

inline std::string sql_source(const std::string& connection, const std::string& code = "db") {
    return "<DataSource code=\"" + code + "\"><Type>ado</Type><ConnectionString>" + connection +
           "</ConnectionString></DataSource>";
}

inline std::string sql_query(const std::string& sql, const std::string& code = "db") {
    return "<Query><DataSource>" + code + "</DataSource><SQL>" + sql + "</SQL></Query>";
}

inline std::string master(const std::string& sql, const std::string& key, const std::string& foreign,
                          const std::string& more = "", const std::string& code = "db") {
    return "<MasterField>" + sql_query(sql, code) + "<KeyField>" + key + "</KeyField><ForeignField>" +
           foreign + "</ForeignField>" + more + "</MasterField>";
}

// The run log's messages, time stamps taken off; a continuation line of a
// message stays as it is.
inline std::vector<std::string> log_messages(const std::string& text) {
    static const std::regex stamped(R"(^\[\d\d-\d\d-\d{4} \d\d:\d\d:\d\d\] (.*)$)");
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        out.push_back(std::regex_match(line, m, stamped) ? std::string(m[1]) : line);
    }
    return out;
}

inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The files of a folder, by name.
inline std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace acceptance
