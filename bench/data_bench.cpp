// Dataset fetch benchmark: 1M rows of 4 text and 3 double columns from a
// SQLite file into an ADO query, reading every field of every row, through
// SQLite's library (the connection string names the SQLite3 driver alone)
// and through the SQLite3 ODBC driver (a driver option sends it there),
// next to the sqlite3 command-line tool exporting the same table to
// /dev/null, timed in the same rounds. The rows are checked against the
// values they were made from, so that a fast wrong read fails.
//
//   data_bench [--rows N] [--repeat R] [--no-check]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/data/ado.h"
#include "platform/os/child_process_test_util.h"

namespace {

// Builds a scratch SQLite table by one recursive INSERT, then reads it back in rounds and keeps
// the lowest time for each reader. The same row formula exists twice, as SQL in main and as C++ in
// expected, and the two have to change together. Both the expected values and the fetched fields
// are folded into a Checksum, one text at a time in row order, so matching totals stand for
// matching rows without keeping any of them. Table creation and the computing of expected values
// happen before the rounds and are not part of the reported times.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Running digest of a whole read. The hash depends on the order of the texts, so both sides must
// feed T1 to T4 row by row. The doubles go into a plain sum, which can be compared with a
// tolerance.
struct Checksum {
    uint64_t hash = 1469598103934665603ull;
    double sum = 0;
    void text(const std::string& s) {
        for (unsigned char c : s) hash = (hash ^ c) * 1099511628211ull;
        // Ends each text with a byte that UTF-8 never contains, so that "ab","c" and "a","bc" hash
        // differently.
        hash = (hash ^ 0xFFu) * 1099511628211ull;
    }
};

std::string pad16(int64_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%016lld", static_cast<long long>(i));
    return buf;
}

// What the table holds, computed the way SQLite computes it.
Checksum expected(int64_t rows) {
    // Mirrors the INSERT in main. Row 27, for example, gives name27, region10, 0000000000000027
    // and B, then 6.75, 9.0 and -40.5.
    Checksum c;
    for (int64_t i = 1; i <= rows; ++i) {
        c.text("name" + std::to_string(i % 1000));
        c.text("region" + std::to_string(i % 17));
        c.text(pad16(i));
        c.text(std::string(1, static_cast<char>('A' + i % 26)));
        c.sum += static_cast<double>(i) * 0.25;
        c.sum += static_cast<double>(i % 100) / 3.0;
        c.sum += static_cast<double>(i) * -1.5;
    }
    return c;
}

// Times opening, fetching and closing, but not creating the query object. Folding the fields into
// the checksum is inside the timed part, in every round and for both backends alike.
double time_dataset(const std::string& connection, Checksum& got, int64_t& rows) {
    vcl::TOwned<vcl::TADOQuery> q(vcl::Create<vcl::TADOQuery>(nullptr));
    q->SetConnectionString(connection);
    // The explicit order matters because the text hash is order-dependent.
    q->SQL()->SetText("SELECT T1, T2, T3, T4, D1, D2, D3 FROM BENCH ORDER BY ROWID");
    const double start = now();
    q->Open();
    vcl::TField* f[7];
    // Looks the fields up once after Open, so the loop pays only for reading their values.
    for (int i = 0; i < 7; ++i) f[i] = q->Fields()->Fields(i);
    got = Checksum{};
    rows = 0;
    for (; !q->Eof(); q->Next()) {
        ++rows;
        for (int i = 0; i < 4; ++i) got.text(f[i]->AsString());
        for (int i = 4; i < 7; ++i) got.sum += f[i]->AsFloat();
    }
    q->Close();
    return now() - start;
}

// The time covers process start and exit as well as the export. A nonzero exit or death by a
// signal gives -1, which main leaves out of the best time.
double time_cli(const std::string& db) {
    const double start = now();
    const vcl_test::Command command =
        vcl_test::CommandOf({"sqlite3", "-batch", "-csv", db, "SELECT * FROM BENCH ORDER BY ROWID"});
    const pid_t pid = vcl_test::ForkChild([&] {
        // Runs in the child, so only its standard output is redirected and the benchmark's own
        // stays intact.
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) _exit(127);
        vcl_test::ExecOrExit(command);
    });
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

} // namespace

int main(int argc, char** argv) {
    int64_t rows = 1000000;
    int repeat = 3;
    bool check = true;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
            rows = std::strtoll(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            // At least one round runs: atoi turns "0" or a non-number into 0, which is raised to
            // 1.
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--no-check")) {
            check = false;
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--repeat R] [--no-check]\n", argv[0]);
            return 2;
        }
    }
    std::string dir_template = (std::filesystem::temp_directory_path() / "data_bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string.
    const std::string dir = mkdtemp(dir_template.data());
    const std::string db = dir + "/bench.db";
    int rc = 0;
    try {
        vcl::TOwned<vcl::TADOConnection> conn(vcl::Create<vcl::TADOConnection>(nullptr));
        conn->SetConnectionString("Driver=SQLite3;Database=" + db);
        conn->Execute("CREATE TABLE BENCH (T1 varchar(16), T2 varchar(16), T3 varchar(32), T4 varchar(8), "
                      "D1 double, D2 double, D3 double)");
        conn->Execute(
            "WITH RECURSIVE S(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM S WHERE I < " +
            std::to_string(rows) +
            ") INSERT INTO BENCH SELECT 'name' || (I % 1000), 'region' || (I % 17), printf('%016d', I), "
            "char(65 + I % 26), I * 0.25, (I % 100) / 3.0, I * -1.5 FROM S");
        const std::string backends[] = {"Driver=SQLite3;Database=" + db, "Driver=SQLite3;Database=" + db + ";StepAPI=0"};
        const char* const names[] = {"SQLite's library", "SQLite3 ODBC driver"};
        // 1e300 means "no time yet"; best_cli still holding it after the rounds tells the report
        // that the tool never succeeded.
        double best[2] = {1e300, 1e300}, best_cli = 1e300;
        const Checksum want = check ? expected(rows) : Checksum{};
        for (int r = 0; r < repeat && rc == 0; ++r) {
            for (int k = 0; k < 2 && rc == 0; ++k) {
                Checksum got;
                int64_t n = 0;
                best[k] = std::min(best[k], time_dataset(backends[k], got, n));
                // Only the first round is compared; later ones just add timings.
                if (!check || r != 0) continue;
                // The driver rounds reals to 15 digits: the sums agree closely, not exactly.
                const bool sums_ok = std::fabs(got.sum - want.sum) <= 1e-9 * std::fabs(want.sum);
                if (n != rows || got.hash != want.hash || !sums_ok) {
                    std::fprintf(stderr,
                                 "data_bench: wrong rows through %s: %lld read, text hash %s, sum %.17g (want "
                                 "%.17g)\n",
                                 names[k], static_cast<long long>(n), got.hash == want.hash ? "ok" : "differs",
                                 got.sum, want.sum);
                    rc = 1;
                }
            }
            const double cli = time_cli(db);
            if (cli >= 0) best_cli = std::min(best_cli, cli);
        }
        if (rc == 0) {
            std::printf("data_bench: %lld rows of 4 text and 3 double columns from SQLite, best of %d\n",
                        static_cast<long long>(rows), repeat);
            for (int k = 0; k < 2; ++k)
                std::printf("  dataset through %-20s %7.3f s  %10.0f rows/s\n", names[k], best[k], rows / best[k]);
            if (best_cli < 1e300) {
                std::printf("  sqlite3 -csv to /dev/null:           %7.3f s  %10.0f rows/s\n", best_cli,
                            rows / best_cli);
                // Rows per second are inverse to time, so the CLI's time goes on top: 0.5 s
                // against the library's 1.0 s prints 0.50, and above 1 the dataset is faster.
                std::printf("  SQLite's library / sqlite3 rows per second: %.2f\n", best_cli / best[0]);
            } else {
                std::printf("  sqlite3 command-line tool not available\n");
            }
        }
    } catch (const vcl::Exception& e) {
        std::fprintf(stderr, "data_bench: %s: %s\n", e.ClassName().c_str(), e.Message().c_str());
        rc = 1;
    }
    std::error_code ec;
    // Reached after an exception too. The error_code overload keeps a failed removal from throwing
    // or changing the exit code.
    std::filesystem::remove_all(dir, ec);
    return rc;
}
