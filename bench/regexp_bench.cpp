// Times the regular-expression engine on long subjects and on runaway
// backtracking: loops over subjects of up to a hundred million characters
// must match (characters per second, peak memory), expressions that
// backtrack exponentially must end with the budget's error within a second
// (a second per million characters of a longer subject), and the
// wildcard of many stars must answer at once. Every result is checked: a
// wrong answer, a missing error or a runaway case slower than a second makes
// the program exit with status 1.
//
// Usage: regexp_bench [--repeat R]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regex/pregexp.h"

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

std::string repeated(const std::string& unit, size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (size_t i = 0; i < times; ++i) s += unit;
    return s;
}

bool failed = false;

void fail(const std::string& what) {
    std::printf("FAILED: %s\n", what.c_str());
    failed = true;
}

// One match, timed: -1 for the budget's error, else the end of the whole
// match (or -2 without one).
int32_t timed(const PRegexp& re, const std::string& subject, double* seconds) {
    reg_range r[1];
    double start = now();
    int32_t end;
    try {
        end = re.match(subject.c_str(), r, 1) != r ? r[0].end : -2;
    } catch (const vorn::regexp_error& e) {
        if (e.code() != kRegErrorTooComplex) fail(std::string("unexpected error ") + e.what());
        end = -1;
    }
    *seconds = now() - start;
    return end;
}

void run(const char* pattern, bool wildcard, const std::string& subject, int32_t want, int repeat) {
    PRegexp re = wildcard ? PWildcardMatch(pattern, true) : vorn::reg_pattern::compile(pattern);
    double worst = 0, total = 0;
    int32_t got = 0;
    for (int i = 0; i < repeat; ++i) {
        double seconds;
        got = timed(re, subject, &seconds);
        worst = std::max(worst, seconds);
        total += seconds;
    }
    const char* outcome = got == -1 ? "too complex" : got == -2 ? "no match" : "match";
    std::printf("%-34s %-8s %9zu chars  %-11s  %8.4f s  %9.1f Mchars/s  peak %ld MiB\n", pattern,
                wildcard ? "wildcard" : "regexp", subject.size(), outcome, total / repeat,
                subject.size() / (total / repeat) / 1e6, peak_rss_mib());
    if (got != want) fail(std::string(pattern) + ": wrong outcome");
    // A runaway match may take a second per million characters of its subject.
    const double allowed = std::max(1.0, double(subject.size()) / 1e6);
    if (want == -1 && worst > allowed) fail(std::string(pattern) + ": the error took too long");
}

} // namespace

int main(int argc, char** argv) {
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: regexp_bench [--repeat R]\n");
            return 2;
        }
    }
    const std::string ab = repeated("ab", 13000);
    const std::string million = repeated("ab", 500000);
    const std::string name = "x" + std::string(200, 'a') + "x";

    run("(a|b)*c", false, ab + "c", 26001, repeat);
    run("(a|b)*c", false, million + "c", 1000001, repeat);
    run("^(a|b)*$", false, million, 1000000, repeat);
    run("x((a|b)+)y", false, "x" + million + "y", 1000002, repeat);
    run("a.*b", false, "a" + std::string(1000000, 'x') + "b", 1000002, repeat);
    run("(b*([a]*c?(ab?))+(c*ac)+)+b^b", false, repeated("acab", 12), -1, repeat);
    run("(.+)*c", false, "c" + std::string(24, 'a'), -1, repeat);
    run("(a|aa)+$", false, std::string(60, 'a') + "b", -1, repeat);
    run("(*a*a*a*a*b)", true, name, -1, repeat);
    run("*a*a*a*a*b", true, name, -2, repeat);
    run("*a*a*a*a*b", true, std::string(1000000, 'a') + "b", 1000001, repeat);
    // Linear matches past the fixed part of the budget run to their end; a
    // runaway one on a long subject still stops, in time linear in it.
    const std::string many(100000000, 'a');
    run("a*", false, many, int32_t(many.size()), repeat);
    run("^(a|b)*$", false, repeated("ab", 5000000), 10000000, repeat);
    run("(a|aa)+$", false, std::string(1000000, 'a') + "b", -1, repeat);
    std::printf("budget: %llu steps + %llu per program byte and subject character\n",
                static_cast<unsigned long long>(kRegMaxSteps),
                static_cast<unsigned long long>(kRegStepsPerByte));
    return failed ? 1 : 0;
}
