// The examples of docs/rule-file.md run as they stand: every complete rule
// file of the page is written to the file its command names and run with
// that command line, in a folder prepared as the page says, and must build
// its cubes. The PostgreSQL example runs against the test server, in a
// database of its own that the page's commands load, with the server's
// address and the password put in place of the page's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "platform/data/ado.h"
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

// Runs the lines of a shell block of the page in folder, as one script of
// sh -e; lines starting with one of `skip` are left out.
void run_block(const std::string& folder, const std::string& block, const std::vector<std::string>& skip) {
    std::string script;
    std::istringstream in(block);
    for (std::string line; std::getline(in, line);) {
        if (std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return line.rfind(s, 0) == 0; }))
            continue;
        script += line + "\n";
    }
    write_file(folder + "/.block.sh", script);
    ASSERT_EQ(std::system(("cd '" + folder + "' && sh -e .block.sh").c_str()), 0) << script;
}

// The database of the test server that the page's commands load in place
// of its "shop" (the server it starts is the test's own); dropped with the
// object.
class ShopDatabase {
public:
    ShopDatabase(const vcl_test::PgServer& server, const std::string& folder, const std::string& block)
        : server_(server), name_("rule_doc_" + std::to_string(getpid())) {
        execute("postgres", "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        run_block(folder, std::regex_replace(block, std::regex("\\bshop\\b"), name_),
                  {"bash scripts/pg ", ". build/pg/env", "cd "});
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
    // blocks prepare the folder, the one that starts a server loads it.
    std::vector<Example> examples;
    std::vector<std::string> setup;
    std::string load_server;
    const std::vector<Block> blocks = fenced_blocks(page);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].lang == "xml" && blocks[i].text.find("<MicroCubeScript") != std::string::npos) {
            ASSERT_TRUE(i + 1 < blocks.size() && blocks[i + 1].lang == "sh") << blocks[i].text;
            examples.push_back({blocks[i].text, commands(blocks[i + 1].text)});
            ASSERT_FALSE(examples.back().commands.empty()) << blocks[i + 1].text;
            ++i;
        } else if (blocks[i].lang == "sh" && blocks[i].text.find("scripts/pg start") != std::string::npos) {
            load_server = blocks[i].text;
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
    // preparation (its "cd" aside), which writes the files of the CSV and
    // XML examples.
    vcl_test::TempDir dir;
    ASSERT_EQ(std::system(("bash '" + std::string(root) + "/examples/make_sales_db' '" + dir.path() +
                           "/sales.db' 2000 >/dev/null")
                              .c_str()),
              0);
    WriteTemplate(dir.path() + "/sales-template.cube");
    for (const std::string& block : setup) run_block(dir.path(), block, {"cd "});
    ASSERT_FALSE(load_server.empty());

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
            if (!shop) shop = std::make_unique<ShopDatabase>(server, dir.path(), load_server);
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

// The operators the page lists for a parameter's Value are those that
// select, through the program, the rows sqlite3 selects with the same
// condition: `IN` and `NOT IN` over a list with commas among them.
TEST(RuleFileDocument, TheOperatorsOfAParametersValueAreThoseThePageLists) {
    const char* root = std::getenv("TESSAFORM_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::string row;
    std::istringstream page(read_file(std::string(root) + "/docs/rule-file.md"));
    for (std::string line; std::getline(page, line);)
        if (line.rfind("| `Operator` | child of `Parameter` |", 0) == 0) row = line;
    ASSERT_FALSE(row.empty());

    vcl_test::TempDir dir;
    const std::string db = dir.path() + "/ops.db";
    const auto sqlite = [&](const std::string& sql) {
        const RunResult r = app_test::run_program("/usr/bin/sqlite3", {db, sql}, dir.path());
        EXPECT_EQ(r.exit, 0) << sql << "\n" << r.err;
        return r.out;
    };
    sqlite("CREATE TABLE sales (REGION text, PRODUCT text, CHANNEL text, SALE_DATE date, QUANTITY integer, "
           "AMOUNT real); INSERT INTO sales VALUES ('North', 'A', 'Retail', '2024-01-05', 1, 1), "
           "('North', 'A', 'Online', '2024-01-05', 2, 2), ('South', 'B', 'Wholesale', '2024-01-06', 4, 4), "
           "('South', 'B', 'Retail', '2024-01-06', 8, 8)");
    WriteTemplate(dir.path() + "/template.cube");
    fs::create_directory(dir.path() + "/out");
    const std::pair<const char*, const char*> cases[] = {
        {"=", "'Retail'"},
        {"<>", "'Retail'"},
        {"!=", "'Retail'"},
        {"<", "'Retail'"},
        {">", "'Online'"},
        {"<=", "'Retail'"},
        {">=", "'Retail'"},
        {"LIKE", "'%line'"},
        {"IN", "('Retail', 'Online')"},
        {"NOT IN", "('Retail', 'Online')"},
    };
    for (const auto& [op, value] : cases) {
        SCOPED_TRACE(op);
        EXPECT_NE(row.find("`" + std::string(op) + "`"), std::string::npos) << row;
        Rules r;
        r.sources = sql_source("Driver=SQLite3;Database=" + db);
        r.query = sql_query(kSelect + "sales");
        r.parameters =
            "<Parameters><Parameter code=\"C\"><Field>CHANNEL</Field><Operator>" +
            std::regex_replace(std::regex_replace(op, std::regex("<"), "&lt;"), std::regex(">"), "&gt;") +
            "</Operator><Value>" + value + "</Value></Parameter></Parameters>";
        write_file(dir.path() + "/rules.xml", r.text());
        fs::remove(dir.path() + "/out/sales.cube");
        const RunResult run =
            app_test::run_program(kExe, {"-l", dir.path() + "/run.log", "rules.xml"}, dir.path());
        ASSERT_EQ(run.exit, 0) << read_file(dir.path() + "/run.log");
        EXPECT_EQ(ReadCubeTotals(dir.path() + "/out/sales.cube").amount,
                  std::stod(sqlite("SELECT SUM(AMOUNT) FROM sales WHERE CHANNEL " + std::string(op) + " " +
                                   value)));
    }
}

} // namespace
