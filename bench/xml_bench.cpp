// XML dataset read benchmark (BENCH=xml_bench scripts/bench): a dataset XML
// file of 1M rows with the engine benchmark's columns (text dimensions d1..d4
// as String fields, facts m1..m3 as Float fields), as the package's writer
// lays it out, read through TQuorvelXMLDataSet with every field of every row
// read, in MB/s and rows/s, next to libxml2's `xmllint --stream` and expat's
// `xmlwf` parsing the same file in the same run. The rows read are checked
// against the generator (a hash of the texts, the exact sums of the facts),
// so a fast wrong read fails.
//
//   xml_bench [--rows N] [--seed S] [--repeat R] [--no-check]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/cube_rows.h"
#include "platform/core/exceptions.h"
#include "platform/core/units.h"
#include "platform/os/child_process_test_util.h"
#include "xmldataset/package.h"
#include "xmldataset/xml_dataset.h"

namespace {

using bench::rows::dims;
using bench::rows::facts;

// What one pass over the rows yields. write_file fills one from the generator and time_dataset
// fills another from the fields it reads; main compares the two. Both must feed texts and facts
// row by row in the same order, because the hash depends on order and so can the rounding of the
// sums.
struct Checksum {
    uint64_t hash = 1469598103934665603ull;
    double sum[facts] = {};
    void text(const char* s, size_t n) {
        for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(s[i])) * 1099511628211ull;
        // Ends each text with a byte that valid UTF-8 never contains, so "ab","c" and "a","bc"
        // hash differently and an empty text still changes the hash.
        hash = (hash ^ 0xFFu) * 1099511628211ull;
    }
    // The sums are compared exactly, without a tolerance, so each fact must read back as the very
    // double that write_file added.
    bool operator==(const Checksum& o) const { return hash == o.hash && std::equal(sum, sum + facts, o.sum); }
};

// Writes the file; returns what reading it must give.
Checksum write_file(const std::string& path, uint32_t rows, uint64_t seed) {
    std::vector<std::string> texts[dims];
    for (int d = 0; d < dims; ++d) texts[d] = bench::rows::make_texts(d, seed);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) throw std::runtime_error("cannot write " + path);
    // The 1 MiB buffer has to be set before the first output to the stream.
    std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
    std::fputs("<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n<QuorvelDataset>\r\n"
               "    <Table>\r\n",
               out);
    // The declaration order matters: time_dataset finds fields by position, the texts first and
    // the facts after them.
    for (int d = 0; d < dims; ++d)
        std::fprintf(out, "        <Field name = \"d%d\" length = \"16\" />\r\n", d + 1);
    for (int f = 0; f < facts; ++f)
        std::fprintf(out, "        <Field name = \"m%d\" type = \"Float\" />\r\n", f + 1);
    std::fputs("    </Table>\r\n    <Data>\r\n", out);
    Checksum want;
    bench::rows::RowGenerator gen(seed);
    bench::rows::RowData row;
    for (uint32_t i = 0; i < rows; ++i) {
        gen.next(row);
        std::fputs("        <row>", out);
        for (int d = 0; d < dims; ++d) {
            const std::string& t = texts[d][row.index[d]];
            // Texts are written unescaped, so they must not contain '<' or '&'. They must not
            // contain a NUL either, since the output would stop there while the hash covers the
            // full size.
            std::fprintf(out, "<d%d>%s</d%d>", d + 1, t.c_str(), d + 1);
            want.text(t.data(), t.size());
        }
        for (int f = 0; f < facts; ++f) {
            std::fprintf(out, "<m%d>%.3f</m%d>", f + 1, row.m[f], f + 1);
            // Adds the unrounded value although the file gets three decimals, so the generator's
            // facts must survive that rounding unchanged.
            want.sum[f] += row.m[f];
        }
        std::fputs("</row>\r\n", out);
    }
    std::fputs("    </Data>\r\n</QuorvelDataset>\r\n", out);
    // Closing flushes what is still buffered, so a failure here can mean a truncated file and must
    // not pass as success.
    if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + path);
    return want;
}

// Reads the whole file once and returns the seconds taken. The time includes creating, opening and
// closing the dataset as well as the hashing and summing, so the reported rate is that of the
// whole pass.
double time_dataset(const std::string& path, Checksum& got, uint32_t& rows) {
    const double start = bench::now();
    vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    ds->set_file_name(path);
    ds->Open();
    // Fields are looked up once, before the loop, to keep the lookup out of the per-row cost. With
    // four texts and three facts, m2 is at position 4 + 1 = 5.
    vcl::TField* f[dims + facts];
    for (int i = 0; i < dims + facts; ++i) f[i] = ds->Fields()->Fields(i);
    got = Checksum{};
    rows = 0;
    for (; !ds->Eof(); ds->Next()) {
        ++rows;
        for (int d = 0; d < dims; ++d) {
            const std::string s = f[d]->AsString();
            got.text(s.data(), s.size());
        }
        for (int m = 0; m < facts; ++m) got.sum[m] += f[dims + m]->AsFloat();
    }
    ds->Close();
    return bench::now() - start;
}

// Seconds for the tool to parse the file with its output discarded; -1 when
// it cannot run or fails.
double time_tool(const std::vector<std::string>& args) {
    // The clock starts before the fork, so the tool's process start counts in its time.
    const double start = bench::now();
    // Built before the fork, which leaves the child only to redirect its output and exec.
    const vcl_test::Command command = vcl_test::CommandOf(args);
    const pid_t pid = vcl_test::ForkChild([&] {
        const int null = open("/dev/null", O_WRONLY);
        // Status 127 makes a failed redirection come back as -1, like any other failure of the
        // tool.
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
        vcl_test::ExecOrExit(command);
    });
    int status = 0;
    waitpid(pid, &status, 0);
    const double elapsed = bench::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t rows = 1000000;
    uint64_t seed = 42;
    int repeat = 3;
    bool check = true;
    for (int i = 1; i < argc; ++i) {
        // An option that lacks its value as the last argument fails this test and ends in the
        // usage message.
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) {
            rows = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            // Zero, a negative number or text that is no number becomes 1, so at least one round
            // is timed.
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--no-check")) {
            check = false;
        } else {
            std::fprintf(stderr, "usage: %s [--rows N] [--seed S] [--repeat R] [--no-check]\n", argv[0]);
            return 2;
        }
    }
    // Declared outside the try block, so it outlives every dataset the rounds open.
    vcl::TUnitsGuard units(Fenwyx::Units());
    std::string dir_template = (std::filesystem::temp_directory_path() / "xml_bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, which is why the template is a modifiable string.
    const std::string dir = mkdtemp(dir_template.data());
    const std::string path = dir + "/bench.xml";
    int rc = 0;
    try {
        const Checksum want = write_file(path, rows, seed);
        const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
        // 1e300 means no successful run yet; a tool that still has it at the end is printed as not
        // available.
        double best_ds = 1e300, best_xmllint = 1e300, best_xmlwf = 1e300;
        for (int r = 0; r < repeat; ++r) {
            Checksum got;
            uint32_t n = 0;
            best_ds = std::min(best_ds, time_dataset(path, got, n));
            // Checked in every round. A wrong read stops the benchmark before the tools run, and
            // rc keeps any timings from being printed.
            if (check && (n != rows || !(got == want))) {
                std::fprintf(stderr, "xml_bench: wrong rows: %u read, text hash %s, sums %.17g %.17g %.17g\n",
                             n, got.hash == want.hash ? "ok" : "differs", got.sum[0], got.sum[1], got.sum[2]);
                rc = 1;
                break;
            }
            // A tool that is missing or fails is left out of the minimum and does not change the
            // exit status.
            const double xmllint = time_tool({"xmllint", "--stream", "--noout", path});
            if (xmllint >= 0) best_xmllint = std::min(best_xmllint, xmllint);
            const double xmlwf = time_tool({"xmlwf", path});
            if (xmlwf >= 0) best_xmlwf = std::min(best_xmlwf, xmlwf);
        }
        if (rc == 0) {
            std::printf("xml_bench: %u rows (4 text, 3 float fields), %.1f MB, best of %d\n", rows, mb,
                        repeat);
            std::printf("  XML dataset, every field read: %7.3f s  %7.1f MB/s  %10.0f rows/s  peak %ld MiB\n",
                        best_ds, mb / best_ds, rows / best_ds, bench::peak_rss_mib());
            // Prints a tool's line from its best time: 1,000,000 rows in 2 s give 500,000 rows/s.
            auto peer = [&](const char* name, double t) {
                if (t < 1e300)
                    std::printf("  %-29s %7.3f s  %7.1f MB/s  %10.0f rows/s\n", name, t, mb / t, rows / t);
                else
                    std::printf("  %-29s not available\n", name);
            };
            peer("xmllint --stream --noout:", best_xmllint);
            peer("xmlwf:", best_xmlwf);
        }
    } catch (const vcl::Exception& e) {
        std::fprintf(stderr, "xml_bench: %s: %s\n", e.ClassName().c_str(), e.Message().c_str());
        rc = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "xml_bench: %s\n", e.what());
        rc = 1;
    }
    // Runs after a caught failure too; an error while removing the folder neither throws nor
    // changes the exit status.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return rc;
}
