// The examples of docs/rule-file.md run as they stand: every complete rule
// file of the page is written to the file its command names and run with
// that command line, in a folder prepared as the page says, and must build
// its cubes. The PostgreSQL example runs against the test server, in a
// database of its own, with the server's address and the password put in
// place of the page's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "platform/data/ado.h"
#include "platform/data/bde.h"
#include "tests/acceptance/acceptance_support.h"

namespace fs = std::filesystem;
using namespace acceptance;

namespace {

struct Block {
    std::string lang, text;
};

// The fenced blocks of a Markdown text, in order.
std::vector<Block> fenced_blocks(const std::string& markdown) {
    std::vector<Block> blocks;
    std::istringstream in(markdown);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            if (!inside) blocks.push_back({line.substr(3), ""});
            inside = !inside;
        } else if (inside) {
            blocks.back().text += line + "\n";
        }
    }
    return blocks;
}

// A command line split as the shell splits it: blanks between words, quotes
// kept together and taken off.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool any = false;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            any = true;
        } else if (c == ' ' || c == '\t') {
            if (any || !word.empty()) out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.empty()) out.push_back(word);
    return out;
}

struct Command {
    std::map<std::string, std::string> env; // NAME=value words before the program
    std::vector<std::string> args;          // after "tessaform"
};

// The tessaform commands of a shell block.
std::vector<Command> commands(const std::string& shell) {
    static const std::regex assignment("^([A-Za-z_][A-Za-z0-9_]*)=(.*)$");
    std::vector<Command> out;
    std::istringstream in(shell);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words(line);
        Command c;
        size_t k = 0;
        std::smatch m;
        for (; k < w.size() && std::regex_match(w[k], m, assignment); ++k) c.env[m[1]] = m[2];
        if (k >= w.size() || w[k] != "tessaform") continue;
        c.args.assign(w.begin() + long(k) + 1, w.end());
        out.push_back(c);
    }
    return out;
}

struct Example {
    std::string rules;
    std::vector<Command> commands;
};

struct SaleRow {
    std::string region, product, channel, date, quantity, amount;
};

std::vector<SaleRow> sale_rows(const std::string& database) {
    auto q = vcl::MakeOwned<vcl::TQuery>();
    q->SetDatabaseName("Driver=SQLite3;Database=" + database);
    q->SQL()->SetText("SELECT REGION, PRODUCT, CHANNEL, SALE_DATE || '' AS D, QUANTITY || '' AS Q, "
                      "printf('%.17g', AMOUNT) AS A FROM SALES");
    q->Open();
    std::vector<SaleRow> rows;
    auto text = [&](const char* field) { return q->FieldByName(field)->AsString(); };
    for (; !q->Eof(); q->Next())
        rows.push_back({text("REGION"), text("PRODUCT"), text("CHANNEL"), text("D"), text("Q"), text("A")});
    return rows;
}

// The files the XML example reads: the sales of each year, and the regions.
void write_dataset_files(const std::string& folder, const std::vector<SaleRow>& rows) {
    for (const char* year : {"2024", "2025"}) {
        std::string xml =
            "<QuorvelDataset>\n<Table>\n<Field name=\"REGION\" length=\"20\"/>"
            "<Field name=\"PRODUCT\" length=\"20\"/><Field name=\"CHANNEL\" length=\"20\"/>\n"
            "<Field name=\"SALE_DATE\" type=\"DateTime\" format=\"yyyy-MM-dd HH:mm\"/>"
            "<Field name=\"QUANTITY\" type=\"Integer\"/><Field name=\"AMOUNT\" type=\"Float\"/>\n"
            "</Table>\n<Data>\n";
        for (const SaleRow& r : rows)
            if (r.date.rfind(year, 0) == 0)
                xml += "<row REGION=\"" + r.region + "\" PRODUCT=\"" + r.product + "\" CHANNEL=\"" +
                       r.channel + "\" SALE_DATE=\"" + r.date + "\" QUANTITY=\"" + r.quantity +
                       "\" AMOUNT=\"" + r.amount + "\"/>\n";
        write_file(folder + "/sales-" + year + ".xml", xml + "</Data>\n</QuorvelDataset>\n");
    }
    std::string regions = "<QuorvelDataset>\n<Table><Field name=\"REGION\" length=\"20\"/>"
                          "<Field name=\"REGION_NAME\" length=\"40\"/></Table>\n<Data>\n";
    for (const char* r : {"North", "South", "East", "West", "Central"})
        regions += std::string("<row REGION=\"") + r + "\" REGION_NAME=\"" + r + " region\"/>\n";
    write_file(folder + "/regions.xml", regions + "</Data>\n</QuorvelDataset>\n");
}

// A database of the test server holding the example's tables; dropped
// with the object.
class ShopDatabase {
public:
    ShopDatabase(const vcl_test::PgServer& server, const std::vector<SaleRow>& rows)
        : server_(server), name_("rule_doc_" + std::to_string(getpid())) {
        execute("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        execute("postgres", "CREATE DATABASE " + name_);
        std::string insert;
        for (const SaleRow& r : rows)
            insert += std::string(insert.empty() ? "" : ",") + "(" + quoted(r.region) + "," +
                      quoted(r.product) + "," + quoted(r.channel) + ",DATE " + quoted(r.date) + "," +
                      r.quantity + "," + r.amount + ")";
        execute(name_, "CREATE TABLE SALES (REGION varchar(20), PRODUCT varchar(20), CHANNEL varchar(20), "
                       "SALE_DATE date, QUANTITY integer, AMOUNT double precision)");
        execute(name_, "INSERT INTO SALES VALUES " + insert);
        execute(name_, "CREATE TABLE REGIONS (REGION varchar(20), REGION_NAME varchar(40))");
        execute(name_, "INSERT INTO REGIONS VALUES ('North','Northern region'),('South','Southern region'),"
                       "('East','Eastern region'),('West','Western region'),('Central','Central region')");
    }
    ~ShopDatabase() {
        try {
            execute("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (...) {
        }
    }
    const std::string& name() const { return name_; }

private:
    void execute(const std::string& database, const std::string& sql) const {
        vcl_test::PgServer s = server_;
        s.database = database;
        vcl::TOwned<vcl::TADOConnection> c(vcl::Create<vcl::TADOConnection>(nullptr));
        c->SetConnectionString(vcl_test::pg_connection_string(s, s.password));
        c->SetLoginPrompt(false);
        c->Execute(sql);
    }

    vcl_test::PgServer server_;
    std::string name_;
};

TEST(RuleFileDocument, EveryExampleBuildsItsCubes) {
    const char* root = std::getenv("TESSAFORM_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    const std::string page = read_file(std::string(root) + "/docs/rule-file.md");
    ASSERT_FALSE(page.empty());

    // The rule files with the commands that follow them; the other shell
    // blocks prepare the folder.
    std::vector<Example> examples;
    std::vector<std::string> setup;
    const std::vector<Block> blocks = fenced_blocks(page);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].lang == "xml" && blocks[i].text.find("<MicroCubeScript") != std::string::npos) {
            ASSERT_TRUE(i + 1 < blocks.size() && blocks[i + 1].lang == "sh") << blocks[i].text;
            examples.push_back({blocks[i].text, commands(blocks[i + 1].text)});
            ASSERT_FALSE(examples.back().commands.empty()) << blocks[i + 1].text;
            ++i;
        } else if (blocks[i].lang == "sh") {
            setup.push_back(blocks[i].text);
        }
    }
    // One example of every kind of source, with parameters and masters.
    for (const char* kind : {"Driver=SQLite3;", "Driver=PostgreSQL Unicode;", "<Type>xml</Type>",
                             "<Path>data/sales-*.xml</Path>", "<Type>localtable</Type>", "<Parameters>",
                             "<Period>", "<MasterField>"})
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(), [&](const Example& e) {
            return e.rules.find(kind) != std::string::npos;
        })) << kind;

    // The folder: the demo's database and template, then the page's own
    // preparation (its "cd" aside), and the XML example's files.
    vcl_test::TempDir dir;
    ASSERT_EQ(std::system(("bash '" + std::string(root) + "/examples/make_sales_db' '" + dir.path() +
                           "/sales.db' 2000 >/dev/null")
                              .c_str()),
              0);
    WriteTemplate(dir.path() + "/sales-template.cube");
    for (const std::string& block : setup) {
        std::istringstream in(block);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line.rfind("cd ", 0) == 0) continue;
            ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + line).c_str()), 0) << line;
        }
    }
    const std::vector<SaleRow> rows = sale_rows(dir.path() + "/sales.db");
    ASSERT_FALSE(rows.empty());
    write_dataset_files(dir.path() + "/data", rows);

    std::unique_ptr<ShopDatabase> shop;
    for (const Example& example : examples) {
        std::string rules = example.rules;
        const bool postgres = rules.find("Driver=PostgreSQL") != std::string::npos;
        const vcl_test::PgServer server = vcl_test::pg_server();
        if (postgres) {
            if (!server.ok) {
                ADD_FAILURE() << vcl_test::kNoPgServer;
                continue;
            }
            if (!shop) shop = std::make_unique<ShopDatabase>(server, rows);
            rules = std::regex_replace(rules, std::regex("Server=[^;<]*"), "Server=" + server.host);
            rules = std::regex_replace(rules, std::regex("Port=[^;<]*"), "Port=" + server.port);
            rules = std::regex_replace(rules, std::regex("Database=[^;<]*"), "Database=" + shop->name());
            rules = std::regex_replace(rules, std::regex("Uid=[^;<]*"), "Uid=" + server.user);
        }
        for (const Command& command : example.commands) {
            const std::string shown = [&] {
                std::string s = "tessaform";
                for (const std::string& a : command.args) s += " " + a;
                return s;
            }();
            SCOPED_TRACE(shown);
            ASSERT_GE(command.args.size(), 3u);
            ASSERT_EQ(command.args[0], "-l");
            const std::string logFile = dir.path() + "/" + command.args[1];
            write_file(dir.path() + "/" + command.args.back(), rules);
            fs::remove(logFile);
            for (const auto& [name, value] : command.env)
                setenv(name.c_str(), name == "PGPASSWORD" ? server.password.c_str() : value.c_str(), 1);
            const RunResult r = app_test::run_program(kExe, command.args, dir.path());
            for (const auto& [name, value] : command.env) unsetenv(name.c_str());
            const std::string log = read_file(logFile);
            EXPECT_EQ(r.exit, 0) << log << r.err;
            EXPECT_EQ(count_of(log, "Error"), 0u) << log;
            std::vector<std::string> saved;
            for (const std::string& m : log_messages(log))
                if (m.rfind("\t\tSaving cube ", 0) == 0) saved.push_back(m.substr(14, m.size() - 17));
            EXPECT_FALSE(saved.empty()) << log;
            for (const std::string& file : saved) {
                SCOPED_TRACE(file);
                ASSERT_TRUE(fs::exists(dir.path() + "/" + file));
                EXPECT_GT(ReadCubeTotals(dir.path() + "/" + file).records, 0);
            }
        }
    }
}

} // namespace
