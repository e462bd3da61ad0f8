// Grid report benchmark: the text table of a grid over a cube whose row
// dimension has N shops (60,000 by default), named in German, Russian and
// Japanese in turn (CJK characters take two columns of the table), with
// eight products P0..P7 on the columns and the facts Sales (sum) and Top
// (max) of Amount = shop % 1000 + 0.25. The report is written to memory R
// times; the best and the mean time are printed with the report's size.
//
// The report is checked: every line has the same display width, and every
// shop heads one line whose totals column shows its amount; a difference
// makes the program exit with status 1.
//
// Usage: report_bench [--rows N] [--repeat R]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/grid_cube.h"
#include "components/export/text_report.h"
#include "components/views/quorvel_builtin_styles.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/strutils.h"
#include "recordtypes/type_engine.h"

namespace {

using namespace Quorvelcube;
using namespace Quorvelenums;

std::string shop(uint32_t i) {
    static const char* const names[] = {"M\xC3\xBCller-S\xC3\xB6hne", "\xD0\x9C\xD0\xB0\xD0\xB3\xD0\xB0\xD0\xB7\xD0"
                                                                     "\xB8\xD0\xBD",
                                        "\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE\xE3\x81\x95\xE3\x81\x8F"
                                        "\xE3\x82\x89"};
    char number[16];
    std::snprintf(number, sizeof number, "-%06u", i);
    return names[i % 3] + std::string(number);
}

struct Options {
    uint32_t rows = 60000;
    int repeat = 5;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--rows") && i + 1 < argc)
            o.rows = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            o.repeat = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: report_bench [--rows N] [--repeat R]\n");
            return false;
        }
    }
    return o.rows > 0 && o.repeat > 0;
}

// Every line as wide as the first, and each shop's line ending with its
// amount twice (the totals' Sales and Top).
bool check(const std::string& report, uint32_t shops) {
    const std::string format = TQuorvelBuiltinStyles::Self()["GlobalDefault"]->get_format()->get_value();
    std::unordered_map<std::string, uint32_t> expected;
    for (uint32_t i = 0; i < shops; ++i) expected.emplace(shop(i), i);
    int64_t width = -1;
    size_t lines = 0;
    uint32_t seen = 0;
    bool ok = true;
    for (size_t from = 0; from < report.size();) {
        const size_t end = report.find("\r\n", from);
        if (end == std::string::npos) {
            std::fprintf(stderr, "the report does not end with a line break\n");
            return false;
        }
        const std::string line = report.substr(from, end - from);
        from = end + 2;
        ++lines;
        const int64_t w = vcl::AnsiDisplayWidth(line);
        if (width < 0) width = w;
        if (w != width) {
            std::fprintf(stderr, "line %zu is %lld columns wide, the first %lld\n", lines, (long long)w,
                         (long long)width);
            ok = false;
        }
        const size_t name_end = line.find(' ', 1);
        const auto found = expected.find(line.substr(1, name_end == std::string::npos ? 0 : name_end - 1));
        if (found == expected.end()) continue;
        const std::string value = vcl::FormatFloat(format, bench::grid_amount(found->second));
        std::vector<std::string> words;
        for (size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
            const size_t stop = line.find(' ', at);
            words.push_back(line.substr(at, stop - at));
            at = stop;
        }
        if (words.size() < 3 || words[words.size() - 1] != value || words[words.size() - 2] != value) {
            std::fprintf(stderr, "line %zu: '%s' does not end with %s twice\n", lines, line.c_str(), value.c_str());
            ok = false;
        }
        ++seen;
        expected.erase(found);
    }
    if (seen != shops) {
        std::fprintf(stderr, "%u of %u shops head a line\n", seen, shops);
        ok = false;
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    osk::require_type_engine();

    bench::GridCube sales("Shop", 40, o.rows, shop);
    sales.cube->set_active(true);
    TQuorvelGrid* grid = sales.grid();

    TQuorvelTextReport writer;
    auto* stream = vcl::Create<vcl::TMemoryStream>();
    writer.set_stream(stream);
    double best = 1e300, total = 0;
    for (int i = 0; i < o.repeat; ++i) {
        const double start = bench::now();
        if (!grid->Report(&writer)) {
            std::fprintf(stderr, "report_bench: the report was not written\n");
            return 1;
        }
        const double took = bench::now() - start;
        best = std::min(best, took);
        total += took;
    }
    const std::string report(static_cast<const char*>(stream->Memory()), size_t(stream->Size()));
    const bool ok = check(report, o.rows);

    std::printf("%u shops, 8 products, 2 facts: text report of %.1f MB\n", o.rows, double(report.size()) / 1e6);
    std::printf("text report  best %8.3f s   mean %8.3f s   (%d runs)\n", best, total / o.repeat, o.repeat);
    std::printf("peak memory  %9ld MiB\n", bench::peak_rss_mib());
    if (!ok) {
        std::fprintf(stderr, "report_bench: wrong results\n");
        return 1;
    }
    return 0;
}
