// End-to-end benchmark: the example's sales table with 1M rows in SQLite,
// tessaform writing one cube file of it (no master fields), next to the
// sqlite3 command-line tool scanning the same table to /dev/null and running
// the GROUP BY over the four dimensions, in the same run. Prints the best
// wall time and the peak memory (max RSS) of each process, and the ratio of
// tessaform to the scan. The cube file is loaded back and its totals
// compared with the database, so that a fast wrong cube fails.
//
// A child's max RSS counts what it held before it replaced itself with the
// program, a copy of this process: the benchmark's own resident size,
// printed as the floor of those figures, is that much at most.
//
//   end_to_end_bench [--rows N] [--repeat R] [--keep]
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
#include <string>
#include <vector>

#include "builder/app/micro_cube_store.h"
#include "components/cube/quorvel_cube.h"
#include "platform/data/bde.h"

namespace {

namespace fs = std::filesystem;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timed {
    int status = -1;
    double seconds = 0;
    long max_rss_kib = 0;
};

// Runs a program in `cwd` with its standard output to `out` (or /dev/null).
Timed run(const std::vector<std::string>& argv, const std::string& cwd,
          const std::string& out = "/dev/null") {
    std::fflush(stdout);
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout)) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    Timed t;
    int status = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        t.max_rss_kib = usage.ru_maxrss;
    }
    t.seconds = now() - start;
    return t;
}

struct Best {
    const char* name;
    double seconds = 1e300;
    long max_rss_kib = 0;
    void add(const Timed& t) {
        seconds = std::min(seconds, t.seconds);
        max_rss_kib = std::max(max_rss_kib, t.max_rss_kib);
    }
};

struct Totals {
    double records = 0, quantity = 0, amount = 0;
};

Totals database_totals(const std::string& db) {
    auto q = vcl::MakeOwned<vcl::TQuery>();
    q->SetDatabaseName("Driver=SQLite3;Database=" + db);
    // The cube holds one record per combination of dimension values.
    q->SQL()->SetText(
        "SELECT COUNT(DISTINCT REGION || '|' || PRODUCT || '|' || CHANNEL || '|' || SALE_DATE) AS N, "
        "SUM(QUANTITY) AS Q, SUM(AMOUNT) AS A FROM SALES");
    q->Open();
    return {q->FieldByName("N")->AsFloat(), q->FieldByName("Q")->AsFloat(), q->FieldByName("A")->AsFloat()};
}

double fact_sum(Quorvelcube::TQuorvelCube* cube, const std::string& baseFact) {
    PXOLAP::HyperCube* engine = cube->cube_ptr().cube();
    const double* column =
        engine->fact_matrix.column(uint32_t(cube->BaseFacts()->Find(baseFact, true)->no()));
    double sum = 0;
    for (uint32_t r = 0; r < engine->record_count(); ++r) sum += column[r];
    return sum;
}

const char* const kRules = R"(<?xml version="1.0" encoding="UTF-8"?>
<MicroCubeScript encoding="utf-8">
  <SourceMicrocube>template.cube</SourceMicrocube>
  <DataSource code="db"><Type>ado</Type><ConnectionString>Driver=SQLite3;Database=sales.db</ConnectionString></DataSource>
  <Query><DataSource>db</DataSource>
    <SQL>SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, QUANTITY, AMOUNT FROM SALES</SQL></Query>
  <DestMicrocube>out/sales.cube</DestMicrocube>
</MicroCubeScript>
)";

} // namespace

int main(int argc, char** argv) {
    long rows = 1000000;
    int repeat = 3;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
            rows = std::strtol(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--keep")) {
            keep = true;
        } else {
            std::fprintf(stderr, "usage: end_to_end_bench [--rows N] [--repeat R] [--keep]\n");
            return 2;
        }
    }
    const std::string source = TESSAFORM_SOURCE_DIR;
    std::string templ = (fs::temp_directory_path() / "tessaform-e2e-XXXXXX").string();
    const std::string dir = mkdtemp(templ.data());
    fs::create_directory(dir + "/out");
    const std::string db = dir + "/sales.db";
    std::printf("end-to-end: %ld sales rows in %s\n", rows, dir.c_str());

    const double made = now();
    if (run({"bash", source + "/examples/make_sales_db", db, std::to_string(rows)}, dir).status != 0) {
        std::fprintf(stderr, "could not make the database\n");
        return 1;
    }
    std::printf("  database made in %.2f s (%.1f MiB)\n", now() - made,
                double(fs::file_size(db)) / (1 << 20));

    Best scan{"sqlite3 scan to /dev/null"}, group{"sqlite3 GROUP BY 4 dimensions"},
        program{"tessaform, one cube"};
    const std::vector<std::string> scanArgs{"sqlite3", "-batch", db, "SELECT * FROM SALES"};
    const std::vector<std::string> groupArgs{
        "sqlite3", "-batch", db,
        "SELECT REGION, PRODUCT, CHANNEL, SALE_DATE, COUNT(*), SUM(QUANTITY), SUM(AMOUNT) FROM SALES "
        "GROUP BY REGION, PRODUCT, CHANNEL, SALE_DATE"};

    std::unique_ptr<TCubeFileStore> store = MakeMicroCubeStore();
    std::ofstream(dir + "/rules.xml") << kRules;
    const Timed made_template =
        run({TESSAFORM_CUBETEMPLATE_EXE, source + "/examples/sales-template.txt", db, dir + "/template.cube"},
            dir);
    if (made_template.status != 0) {
        std::fprintf(stderr, "cubetemplate failed with %d\n", made_template.status);
        return 1;
    }

    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    for (int r = 0; r < repeat; ++r) {
        scan.add(run(scanArgs, dir));
        group.add(run(groupArgs, dir));
        const Timed t = run({TESSAFORM_EXE, "-l", "run.log", "rules.xml"}, dir);
        if (t.status != 0) {
            std::fprintf(stderr, "tessaform ended with %d; its log is %s/run.log\n", t.status, dir.c_str());
            return 1;
        }
        program.add(t);
    }

    int failed = 0;
    {
        vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
        Quorvelcube::TQuorvelCube* cube = store->LoadTemplate(owner.get(), dir + "/out/sales.cube");
        if (!cube->get_active()) cube->set_active(true);
        const Totals want = database_totals(db);
        const Totals got{double(cube->get_datapoint_count()), fact_sum(cube, "QUANTITY"),
                         fact_sum(cube, "AMOUNT")};
        if (got.records != want.records || got.quantity != want.quantity ||
            std::fabs(got.amount - want.amount) > 1e-9 * std::fabs(want.amount)) {
            std::fprintf(stderr,
                         "WRONG: the cube holds %.0f records, quantity %.0f, amount %.2f; the table %.0f, "
                         "%.0f, %.2f\n",
                         got.records, got.quantity, got.amount, want.records, want.quantity, want.amount);
            failed = 1;
        }
    }

    std::printf("  best of %d (max RSS floor: this process's %.1f MiB):\n", repeat,
                double(self.ru_maxrss) / 1024);
    for (const Best* b : {&scan, &group, &program}) {
        std::printf("  %-32s %7.3f s  %9.0f rows/s  max RSS %6.1f MiB\n", b->name, b->seconds,
                    double(rows) / b->seconds, double(b->max_rss_kib) / 1024);
    }
    std::printf("  tessaform / sqlite3 scan: %.2f (target at most 1.5)\n", program.seconds / scan.seconds);
    if (!keep) fs::remove_all(dir);
    return failed;
}
