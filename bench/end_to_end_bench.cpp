// End-to-end benchmark: the example's sales table (N rows) in SQLite, or in
// a PostgreSQL server of its own (--source postgresql, started with
// scripts/pg in the scratch folder and stopped at the end), and tessaform
// writing one cube file of it (no master fields), next to the database's own
// command-line tool reading the same query's rows to /dev/null and running
// the GROUP BY over the dimensions, in the same rounds (sqlite3, or psql
// with \copy (...) to /dev/null). Prints the best wall time, the best
// processor time (user and system) and the peak memory (max RSS) of each
// process, and the ratio of tessaform to the tool's read.
//
// --shape texts reads a table of the same rows with eight text dimensions
// instead of the sales table's three texts and a date: the region, product
// and channel, a customer, a city, a street and a sales representative
// (varchar columns of up to a few thousand values each, the
// representative's without a length) and a note (a text column: a long
// text to the database). --shape long reads four text dimensions of 40 to
// 300 bytes (two varchar(300), two text), a fifth of their values longer
// than the 254 characters a cube keeps of them: the cube holds their first
// 254, and the check groups the source by those.
//
// --route driver reads the SQLite file through the SQLite3 ODBC driver
// (StepAPI=0) instead of SQLite's library; --source localtables reads the
// shape's table as a CSV file of a local-table folder (written by sqlite3
// from the SQLite file), and checks the cube against the SQLite file.
//
// --untyped times, in the same rounds, the program on the query with its
// first dimension an expression that SQLite declares no type for
// (`REGION || '' AS REGION`), whose type its first value gives, next to the
// plain query; both are ordered by the amount, so that the first row is
// there only once every row is. It prints the ratio of the medians of their
// processor times (the expression's over the plain column's) and checks
// both cubes.
//
// --compound reads the shape's rows through a compound query, its even and
// its odd rows in two arms of a UNION ALL (SQLite and local tables): what
// the typing of a compound's columns by all its arms costs.
//
// --instructions runs the program once more under valgrind's callgrind
// (with --compare the other build too) and prints the instructions each
// executed and their ratio: a figure that the machine's load does not move,
// for changes too small for processor times to show.
//
// --compare <tessaform> times another build of the program in the same
// rounds, one run of each, the two taking turns to go first, and prints
// both processor times and the ratio of their medians over the rounds (this
// build's over the other's): how a change moved the cost of a run, with the
// machine's load spread over both. The best of a few runs of a program with
// two busy threads moves by several per cent between runs of one binary;
// the median moves less.
//
// The cube file is then loaded back and every record compared with the
// source's GROUP BY over the dimensions (the dimension values and both
// facts), so that a fast wrong cube fails: the program then exits with 1.
//
// A child's max RSS counts what it held before it replaced itself with the
// program, a copy of this process: the benchmark's own resident size,
// printed as the floor of those figures, is that much at most.
//
//   end_to_end_bench [--rows N] [--repeat R]
//                    [--source sqlite|postgresql|localtables] [--route native|driver]
//                    [--shape sales|texts|long] [--untyped] [--compound] [--instructions]
//                    [--compare <tessaform>] [--keep]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/cube_groups.h"
#include "builder/app/micro_cube_store.h"
#include "components/cube/quorvel_cube.h"
#include "platform/data/bde.h"
#include "platform/data/connstring.h"
#include "platform/os/child_process_test_util.h"

namespace {

namespace fs = std::filesystem;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timed {
    int status = -1;
    double seconds = 0;
    // User and system time of the child.
    double cpu = 0;
    long max_rss_kib = 0;
};

// Runs a program in `cwd` with its standard output to `out` (or /dev/null).
Timed run(const std::vector<std::string>& argv, const std::string& cwd,
          const std::string& out = "/dev/null") {
    std::fflush(stdout);
    const double start = now();
    const vcl_test::Command command = vcl_test::CommandOf(argv);
    const pid_t pid = vcl_test::ForkChild([&] {
        if (chdir(cwd.c_str()) != 0) _exit(126);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        vcl_test::ExecOrExit(command);
    });
    Timed t;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        t.max_rss_kib = usage.ru_maxrss;
        t.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    t.seconds = now() - start;
    return t;
}

// The instructions a program executed, counted by callgrind; 0 when it
// failed or valgrind is missing.
unsigned long long instructions(const std::vector<std::string>& argv, const std::string& cwd) {
    std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                     "--log-file=" + cwd + "/callgrind.txt"};
    args.insert(args.end(), argv.begin(), argv.end());
    if (run(args, cwd).status != 0) return 0;
    std::ifstream in(cwd + "/callgrind.txt");
    for (std::string line; std::getline(in, line);)
        if (const size_t at = line.find("Collected : "); at != std::string::npos)
            return std::stoull(line.substr(at + 12));
    return 0;
}

struct Best {
    std::string name;
    double seconds = 1e300;
    double cpu = 1e300;
    long max_rss_kib = 0;
    std::vector<double> cpus{};
    void add(const Timed& t) {
        seconds = std::min(seconds, t.seconds);
        cpu = std::min(cpu, t.cpu);
        max_rss_kib = std::max(max_rss_kib, t.max_rss_kib);
        cpus.push_back(t.cpu);
    }
    double median_cpu() const {
        std::vector<double> v = cpus;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

// What a run reads: a table, its dimensions and its two facts.
struct Shape {
    std::string table;
    std::vector<std::string> dims;
    // The PostgreSQL table's column definitions.
    std::string pg_columns;
    // The characters of a dimension's text that the cube keeps (0: all).
    int kept = 0;
    std::string select() const { return "SELECT " + join(dims) + ", QUANTITY, AMOUNT FROM " + table; }
    std::string group_by() const {
        std::vector<std::string> keys, positions;
        for (const std::string& d : dims) {
            keys.push_back(kept ? "substr(" + d + ", 1, " + std::to_string(kept) + ") AS " + d : d);
            positions.push_back(std::to_string(positions.size() + 1));
        }
        return "SELECT " + join(keys) + ", COUNT(*) AS N, SUM(QUANTITY) AS SUM_QUANTITY, " +
               "SUM(AMOUNT) AS SUM_AMOUNT FROM " + table + " GROUP BY " + join(positions);
    }
    static std::string join(const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
        return out;
    }
};

const Shape kSales{"SALES",
                   {"REGION", "PRODUCT", "CHANNEL", "SALE_DATE"},
                   "REGION varchar(20), PRODUCT varchar(20), CHANNEL varchar(20), SALE_DATE date, QUANTITY "
                   "integer, AMOUNT double precision"};
const Shape kTexts{"SALES_TEXTS",
                   {"REGION", "PRODUCT", "CHANNEL", "CUSTOMER", "CITY", "STREET", "REP", "NOTE"},
                   "REGION varchar(20), PRODUCT varchar(20), CHANNEL varchar(20), CUSTOMER varchar(40), CITY "
                   "varchar(40), STREET varchar(60), REP varchar, NOTE text, QUANTITY integer, AMOUNT double "
                   "precision"};

const Shape kLong{"LONG_TEXTS",
                  {"A", "B", "C", "D"},
                  "A varchar(300), B varchar(300), C text, D text, QUANTITY integer, AMOUNT double precision",
                  254};

// The texts shape's table, filled from the sales rows in the SQLite file,
// and its template design.
const char* const kTextsTable =
    "CREATE TABLE SALES_TEXTS (REGION varchar(20), PRODUCT varchar(20), CHANNEL varchar(20), CUSTOMER "
    "varchar(40), CITY varchar(40), STREET varchar(60), REP varchar, NOTE text, QUANTITY integer, AMOUNT "
    "double);"
    "INSERT INTO SALES_TEXTS SELECT REGION, PRODUCT, CHANNEL, 'Customer ' || (SALE_ID * 7919 % 5003), "
    "'City ' || (SALE_ID * 31 % 401), ((SALE_ID * 13) % 2999) || ' Main Street', 'Representative ' || "
    "(SALE_ID % 61), 'Note ' || (SALE_ID % 47), QUANTITY, AMOUNT FROM SALES ORDER BY SALE_ID;";
const char* const kTextsDesign =
    "dimension REGION string\ndimension PRODUCT string\ndimension CHANNEL string\n"
    "dimension CUSTOMER string\ndimension CITY string\ndimension STREET string\n"
    "dimension REP string\ndimension NOTE string\n"
    "basefact QUANTITY sum\nbasefact AMOUNT sum\n"
    "fact Quantity QUANTITY sum\nfact Amount AMOUNT sum\n"
    "slice Sales\n  rows REGION\n  columns PRODUCT\n  outside CHANNEL\n"
    "sample SELECT REGION, PRODUCT, CHANNEL, CUSTOMER, CITY, STREET, REP, NOTE, "
    "QUANTITY, AMOUNT FROM SALES_TEXTS LIMIT 1000\n";

// The long shape's: a value is its number in its column's cycle (of 1009,
// 997, 211 and 101 values), a blank and the column's letter up to a length
// of 40 to 300 bytes that the number decides.
const char* const kLongTable =
    "CREATE TABLE LONG_TEXTS (A varchar(300), B varchar(300), C text, D text, QUANTITY integer, "
    "AMOUNT double);"
    "INSERT INTO LONG_TEXTS SELECT substr(a || ' ' || printf('%.300c', 'a'), 1, 40 + a * 37 % 261), "
    "substr(b || ' ' || printf('%.300c', 'b'), 1, 40 + b * 53 % 261), "
    "substr(c || ' ' || printf('%.300c', 'c'), 1, 40 + c * 71 % 261), "
    "substr(d || ' ' || printf('%.300c', 'd'), 1, 40 + d * 89 % 261), QUANTITY, AMOUNT FROM (SELECT SALE_ID "
    "* 7919 % 1009 AS a, SALE_ID * 104729 % 997 AS b, SALE_ID * 31 % 211 AS c, SALE_ID * 13 % 101 AS d, "
    "QUANTITY, AMOUNT, SALE_ID FROM SALES) ORDER BY SALE_ID;";
const char* const kLongDesign =
    "dimension A string\ndimension B string\ndimension C string\ndimension D string\n"
    "basefact QUANTITY sum\nbasefact AMOUNT sum\n"
    "fact Quantity QUANTITY sum\nfact Amount AMOUNT sum\n"
    "slice Sales\n  rows A\n  columns B\n  outside C\n"
    "sample SELECT A, B, C, D, QUANTITY, AMOUNT FROM LONG_TEXTS LIMIT 1000\n";

// The source's GROUP BY over the shape's dimensions: per group, both sums.
bench::Groups source_groups(const std::string& connection, const Shape& shape) {
    auto q = vcl::MakeOwned<vcl::TQuery>();
    q->SetDatabaseName(connection);
    q->SQL()->SetText(shape.group_by());
    q->Open();
    std::vector<vcl::TField*> key;
    for (const std::string& d : shape.dims) key.push_back(q->FieldByName(d));
    vcl::TField* quantity = q->FieldByName("SUM_QUANTITY");
    vcl::TField* amount = q->FieldByName("SUM_AMOUNT");
    bench::Groups groups;
    std::string text;
    for (; !q->Eof(); q->Next()) {
        text.clear();
        for (vcl::TField* f : key) text += f->AsString() + '\t';
        const double sums[] = {quantity->AsFloat(), amount->AsFloat()};
        bench::add_to_group(groups, text, sums, 2);
    }
    return groups;
}

// The cube file's records, grouped the same way.
bench::Groups cube_groups(TCubeFileStore& store, const std::string& file, const Shape& shape,
                          uint32_t& records) {
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    Quorvelcube::TQuorvelCube* cube = store.LoadTemplate(owner.get(), file);
    if (!cube->get_active()) cube->set_active(true);
    PXOLAP::HyperCube* engine = cube->cube_ptr().cube();
    records = engine->record_count();
    std::vector<uint32_t> dims;
    std::map<uint32_t, Quorvelcube::TCubeDim*> by_number;
    for (const std::string& name : shape.dims) {
        Quorvelcube::TCubeDim* dim = nullptr;
        for (int d = 0; d < cube->Dims()->Count(); ++d)
            if (cube->Dims()->Items(d)->FieldName() == name) dim = cube->Dims()->Items(d);
        if (!dim) throw std::runtime_error("the cube has no dimension " + name);
        dims.push_back(uint32_t(dim->no()));
        by_number[uint32_t(dim->no())] = dim;
    }
    const std::vector<uint32_t> facts = {uint32_t(cube->BaseFacts()->Find("QUANTITY", true)->no()),
                                         uint32_t(cube->BaseFacts()->Find("AMOUNT", true)->no())};
    return bench::group_records(*engine, dims, facts, [&](uint32_t d, int32_t v) {
        return vcl::VarToStr(by_number[d]->get_values(v));
    });
}

// `folder` names a local-table folder to read instead of the connection.
std::string rules(const std::string& connection, const std::string& folder, const std::string& query,
                  const std::string& cube) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MicroCubeScript encoding=\"utf-8\">\n"
           "  <SourceMicrocube>template.cube</SourceMicrocube>\n"
           "  <DataSource code=\"db\">" +
           (folder.empty() ? "<Type>ado</Type><ConnectionString>" + connection + "</ConnectionString>"
                           : "<Type>localtable</Type><Path>" + folder + "</Path>") +
           "</DataSource>\n"
           "  <Query><DataSource>db</DataSource><SQL>" +
           query +
           "</SQL></Query>\n"
           "  <DestMicrocube>" +
           cube + "</DestMicrocube>\n</MicroCubeScript>\n";
}

// The assignments of scripts/pg's env file.
std::map<std::string, std::string> read_env(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("export ", 0) == 0) line.erase(0, 7);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

struct PgServer {
    std::string source, dir;
    bool started = false;
    void stop() {
        if (started) run({"bash", source + "/scripts/pg", "stop", dir}, "/");
        started = false;
    }
    ~PgServer() { stop(); }
};

} // namespace

int main(int argc, char** argv) {
    long rows = 1000000;
    int repeat = 3;
    bool keep = false, postgres = false, local = false, driver = false, untyped = false, compound = false,
         counted = false;
    const Shape* shape = &kSales;
    std::string other;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
            rows = std::strtol(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--source") && i + 1 < argc &&
                   (!std::strcmp(argv[i + 1], "sqlite") || !std::strcmp(argv[i + 1], "postgresql") ||
                    !std::strcmp(argv[i + 1], "localtables"))) {
            postgres = !std::strcmp(argv[++i], "postgresql");
            local = !std::strcmp(argv[i], "localtables");
        } else if (!std::strcmp(argv[i], "--route") && i + 1 < argc &&
                   (!std::strcmp(argv[i + 1], "native") || !std::strcmp(argv[i + 1], "driver"))) {
            driver = !std::strcmp(argv[++i], "driver");
        } else if (!std::strcmp(argv[i], "--shape") && i + 1 < argc &&
                   (!std::strcmp(argv[i + 1], "sales") || !std::strcmp(argv[i + 1], "texts") ||
                    !std::strcmp(argv[i + 1], "long"))) {
            ++i;
            shape = !std::strcmp(argv[i], "texts")  ? &kTexts
                    : !std::strcmp(argv[i], "long") ? &kLong
                                                    : &kSales;
        } else if (!std::strcmp(argv[i], "--compare") && i + 1 < argc) {
            other = fs::absolute(argv[++i]).string();
        } else if (!std::strcmp(argv[i], "--keep")) {
            keep = true;
        } else if (!std::strcmp(argv[i], "--untyped")) {
            untyped = true;
        } else if (!std::strcmp(argv[i], "--compound")) {
            compound = true;
        } else if (!std::strcmp(argv[i], "--instructions")) {
            counted = true;
        } else {
            std::fprintf(stderr, "usage: end_to_end_bench [--rows N] [--repeat R] [--source "
                                 "sqlite|postgresql|localtables] [--route native|driver] [--shape "
                                 "sales|texts|long] [--untyped] [--compound] [--instructions] [--compare "
                                 "<tessaform>] [--keep]\n");
            return 2;
        }
    }
    if (untyped && shape == &kLong) {
        std::fprintf(stderr, "end_to_end_bench: --untyped needs a shape with REGION\n");
        return 2;
    }
    if (compound && postgres) {
        std::fprintf(stderr, "end_to_end_bench: --compound splits SQLite's rows by their rowid\n");
        return 2;
    }
    if (driver && (postgres || local)) {
        std::fprintf(stderr, "end_to_end_bench: --route driver reads SQLite only\n");
        return 2;
    }
    const std::string source = TESSAFORM_SOURCE_DIR;
    std::string templ = (fs::temp_directory_path() / "tessaform-e2e-XXXXXX").string();
    const std::string dir = mkdtemp(templ.data());
    fs::create_directory(dir + "/out");
    const std::string db = dir + "/sales.db";
    std::printf("end-to-end: %ld sales rows of %s in %s, in %s\n", rows, shape->table.c_str(),
                postgres ? "PostgreSQL"
                : local  ? "a local-table CSV file"
                : driver ? "SQLite through its ODBC driver"
                         : "SQLite",
                dir.c_str());

    const double made = now();
    if (run({"bash", source + "/examples/make_sales_db", db, std::to_string(rows)}, dir).status != 0) {
        std::fprintf(stderr, "could not make the database\n");
        return 1;
    }
    std::string design = source + "/examples/sales-template.txt";
    if (shape != &kSales) {
        if (run({"sqlite3", "-batch", db, shape == &kTexts ? kTextsTable : kLongTable}, dir).status != 0) {
            std::fprintf(stderr, "could not make the table of texts\n");
            return 1;
        }
        design = dir + "/texts-template.txt";
        std::ofstream(design) << (shape == &kTexts ? kTextsDesign : kLongDesign);
    }
    if (local) {
        fs::create_directory(dir + "/csv");
        const std::string csv = dir + "/csv/" + shape->table + ".csv";
        if (run({"sqlite3", "-batch", "-csv", "-header", db, shape->select()}, dir, csv).status != 0) {
            std::fprintf(stderr, "could not write the CSV file\n");
            return 1;
        }
    }
    std::printf("  SQLite database made in %.2f s (%.1f MiB)\n", now() - made,
                double(fs::file_size(db)) / (1 << 20));

    // The template is filled from the SQLite file whichever source is timed.
    const Timed made_template = run({TESSAFORM_CUBETEMPLATE_EXE, design, db, dir + "/template.cube"}, dir);
    if (made_template.status != 0) {
        std::fprintf(stderr, "cubetemplate failed with %d\n", made_template.status);
        return 1;
    }

    std::string connection = "Driver=SQLite3;Database=" + db + (driver ? ";StepAPI=0" : "");
    Best scan, group, program{"tessaform, one cube"}, compared{"--compare tessaform, one cube"},
        expression{"tessaform, REGION || '' AS REGION"};
    std::vector<std::string> scan_args, group_args;
    PgServer server{source, dir + "/pg"};
    if (postgres) {
        const Timed started =
            run({"bash", source + "/scripts/pg", "start", server.dir}, dir, dir + "/pg-start.txt");
        if (started.status != 0) {
            std::fprintf(stderr, "scripts/pg could not start a server\n");
            return 1;
        }
        server.started = true;
        auto env = read_env(server.dir + "/env");
        setenv("PGHOST", env["TESSAFORM_PG_HOST"].c_str(), 1);
        setenv("PGPORT", env["TESSAFORM_PG_PORT"].c_str(), 1);
        setenv("PGUSER", env["TESSAFORM_PG_USER"].c_str(), 1);
        setenv("PGPASSWORD", env["TESSAFORM_PG_PASSWORD"].c_str(), 1);
        setenv("PGDATABASE", env["TESSAFORM_PG_DATABASE"].c_str(), 1);
        setenv("PGOPTIONS", "-c client_min_messages=warning", 1);
        connection = "Driver=PostgreSQL Unicode;Server=" + env["TESSAFORM_PG_HOST"] +
                     ";Port=" + env["TESSAFORM_PG_PORT"] + ";Database=" + env["TESSAFORM_PG_DATABASE"] +
                     ";Uid=" + env["TESSAFORM_PG_USER"] +
                     ";Pwd=" + vcl::QuoteOdbcValue(env["TESSAFORM_PG_PASSWORD"]);
        const double loaded = now();
        const std::string load =
            "set -euo pipefail; psql -X -q -v ON_ERROR_STOP=1 -c 'DROP TABLE IF EXISTS " + shape->table +
            "' -c 'CREATE TABLE " + shape->table + " (" + shape->pg_columns + ")'; sqlite3 -batch -csv '" +
            db + "' '" + shape->select() + "' | psql -X -q -v ON_ERROR_STOP=1 -c '\\copy " + shape->table +
            " FROM STDIN WITH (FORMAT csv)'; psql -X -q -c 'VACUUM ANALYZE " + shape->table + "'";
        if (run({"bash", "-c", load}, dir).status != 0) {
            std::fprintf(stderr, "could not load the rows into PostgreSQL\n");
            return 1;
        }
        std::printf("  PostgreSQL table loaded in %.2f s\n", now() - loaded);
        scan = {"psql \\copy (query) to /dev/null"};
        group = {"psql \\copy (GROUP BY) to /dev/null"};
        scan_args = {"psql", "-X", "-q", "-c", "\\copy (" + shape->select() + ") to /dev/null"};
        group_args = {"psql", "-X", "-q", "-c", "\\copy (" + shape->group_by() + ") to /dev/null"};
    } else {
        scan = {"sqlite3 query to /dev/null"};
        group = {"sqlite3 GROUP BY " + std::to_string(shape->dims.size()) + " dimensions"};
        scan_args = {"sqlite3", "-batch", db, shape->select()};
        group_args = {"sqlite3", "-batch", db, shape->group_by()};
    }
    const std::string folder = local ? dir + "/csv" : "";
    std::string query = shape->select();
    if (compound)
        query =
            shape->select() + " WHERE rowid % 2 = 0 UNION ALL " + shape->select() + " WHERE rowid % 2 = 1";
    std::string untyped_query;
    if (untyped) {
        query += " ORDER BY AMOUNT";
        untyped_query = query;
        untyped_query.replace(untyped_query.find("REGION"), 6, "REGION || '' AS REGION");
    }
    std::ofstream(dir + "/rules.xml") << rules(connection, folder, query, "out/sales.cube");
    // The other build writes a cube of its own: this build's is the one checked.
    if (!other.empty())
        std::ofstream(dir + "/compared.xml") << rules(connection, folder, query, "out/compared.cube");
    if (untyped)
        std::ofstream(dir + "/untyped.xml") << rules(connection, folder, untyped_query, "out/untyped.cube");

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    for (int r = 0; r < repeat; ++r) {
        for (Best* b : {&scan, &group}) {
            const Timed t = run(b == &scan ? scan_args : group_args, dir);
            if (t.status != 0) {
                std::fprintf(stderr, "%s ended with %d\n", b->name.c_str(), t.status);
                return 1;
            }
            b->add(t);
        }
        const auto run_other = [&] {
            const Timed t = run({other, "-l", "compared.log", "compared.xml"}, dir);
            if (t.status != 0) {
                std::fprintf(stderr, "%s ended with %d; its log is %s/compared.log\n", other.c_str(),
                             t.status, dir.c_str());
                return false;
            }
            compared.add(t);
            return true;
        };
        if (!other.empty() && r % 2 == 0 && !run_other()) return 1;
        const Timed t = run({TESSAFORM_EXE, "-l", "run.log", "rules.xml"}, dir);
        if (t.status != 0) {
            std::fprintf(stderr, "tessaform ended with %d; its log is %s/run.log\n", t.status, dir.c_str());
            return 1;
        }
        program.add(t);
        if (untyped) {
            const Timed e = run({TESSAFORM_EXE, "-l", "untyped.log", "untyped.xml"}, dir);
            if (e.status != 0) {
                std::fprintf(stderr, "tessaform ended with %d; its log is %s/untyped.log\n", e.status,
                             dir.c_str());
                return 1;
            }
            expression.add(e);
        }
        if (!other.empty() && r % 2 == 1 && !run_other()) return 1;
    }

    unsigned long long counts[2] = {0, 0};
    if (counted) {
        counts[0] = instructions({TESSAFORM_EXE, "-l", "run.log", "rules.xml"}, dir);
        if (!other.empty()) counts[1] = instructions({other, "-l", "compared.log", "compared.xml"}, dir);
        if (!counts[0] || (!other.empty() && !counts[1])) {
            std::fprintf(stderr, "callgrind counted no instructions; its log is %s/callgrind.txt\n",
                         dir.c_str());
            return 1;
        }
    }

    int failed = 0;
    try {
        std::unique_ptr<TCubeFileStore> store = MakeMicroCubeStore();
        const bench::Groups want = source_groups(connection, *shape);
        for (const char* file : {"sales.cube", "untyped.cube"}) {
            if (!untyped && std::strcmp(file, "untyped.cube") == 0) continue;
            uint32_t records = 0;
            const bench::Groups got = cube_groups(*store, dir + "/out/" + file, *shape, records);
            if (!bench::same_groups("cube against the source's GROUP BY", got, want, 1e-12, false) ||
                records != got.size()) {
                if (records != got.size())
                    std::fprintf(stderr, "WRONG: %u records for %zu combinations in %s\n", records,
                                 got.size(), file);
                failed = 1;
            } else {
                std::printf("  every one of the %u records of %s matches the source's GROUP BY\n", records,
                            file);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "checking the cube: %s\n", e.what());
        failed = 1;
    } catch (const vcl::Exception& e) {
        std::fprintf(stderr, "checking the cube: %s\n", e.Message().c_str());
        failed = 1;
    }

    std::printf("  best of %d (max RSS floor: this process's %.1f MiB):\n", repeat,
                double(self.ru_maxrss) / 1024);
    for (const Best* b : {&scan, &group, &program, &compared, &expression}) {
        if ((b == &compared && other.empty()) || (b == &expression && !untyped)) continue;
        std::printf("  %-36s %7.3f s  cpu %7.3f s  %9.0f rows/s  max RSS %6.1f MiB\n", b->name.c_str(),
                    b->seconds, b->cpu, double(rows) / b->seconds, double(b->max_rss_kib) / 1024);
    }
    if (!other.empty())
        std::printf("  processor time, median of %d rounds, this build %.3f s / %s %.3f s: %.3f\n", repeat,
                    program.median_cpu(), other.c_str(), compared.median_cpu(),
                    program.median_cpu() / compared.median_cpu());
    if (counted) {
        std::printf("  instructions (callgrind), this build: %llu\n", counts[0]);
        if (!other.empty())
            std::printf("  instructions (callgrind), %s: %llu; this build / it: %.4f\n", other.c_str(),
                        counts[1], double(counts[0]) / double(counts[1]));
    }
    if (untyped)
        std::printf(
            "  REGION || '' / REGION, processor time, median of %d rounds: %.3f (target at most 1.05)\n",
            repeat, expression.median_cpu() / program.median_cpu());
    std::printf("  tessaform / %s: %.2f%s\n", scan.name.c_str(), program.seconds / scan.seconds,
                postgres ? "" : " (target at most 1.5)");
    std::printf("  tessaform / %s: %.2f\n", group.name.c_str(), program.seconds / group.seconds);
    server.stop();
    if (!keep) fs::remove_all(dir);
    return failed;
}
