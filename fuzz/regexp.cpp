// Regular expressions and wildcards over arbitrary bytes: bit 0 of the first
// byte is the wildcard negation flag, the rest is a pattern and a subject
// separated by the first NUL (or, when there is none, the first newline).
// The pattern is compiled and matched as an expression and as a wildcard;
// every error is one the engine documents, every range lies inside the
// subject and inside the whole match, and a wildcard without '(', ')' and '|'
// gives the same answer as the expression it becomes matched the general way.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/regex/pregexp.h"

namespace {

using vorn::regexp_error;

void check(bool holds) {
    if (!holds) std::abort();
}

void check_compile_error(const regexp_error& e, const std::string& pattern) {
    switch (e.code()) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 1000:
        break;
    default:
        std::abort();
    }
    check(e.pattern() == pattern && e.position() <= pattern.size());
}

// A budget that keeps runaway matches cheap, so the fuzzer spends its time on
// other inputs; the error is the same whatever the budget.
constexpr uint64_t kSteps = 200'000;

// Matches and checks the ranges; 1 on a match (its range in *whole), 0
// without one, -1 when the match ran out of steps.
int match(const PRegexp& re, const std::string& subject, reg_range* whole = nullptr) {
    constexpr int n = kRegMaxRanges + 2;
    reg_range r[n];
    for (reg_range& range : r) range = {-2, -2};
    int found;
    try {
        found = regexec(re.pattern(), subject.c_str(), n, r, kSteps);
    } catch (const regexp_error& e) {
        check(e.code() == kRegErrorTooComplex && e.pattern().empty() && e.position() == regexp_error::npos);
        check(r[0].start == -2);
        return -1;
    }
    if (!found) return 0;
    check(found == 1);
    const int32_t length = static_cast<int32_t>(std::strlen(subject.c_str()));
    check(0 <= r[0].start && r[0].start <= r[0].end && r[0].end <= length);
    for (int i = 1; i < n; ++i) {
        if (r[i].start == -1 && r[i].end == -1) continue;
        check(i < kRegMaxRanges);
        check(r[0].start <= r[i].start && r[i].start <= r[i].end && r[i].end <= r[0].end);
    }
    if (whole) *whole = r[0];
    return 1;
}

} // namespace

TESSAFORM_FUZZ_TARGET(regexp) {
    if (size == 0) return 0;
    const bool negation = data[0] & 1;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t cut = rest.find('\0');
    if (cut == std::string::npos) cut = rest.find('\n');
    const std::string pattern = rest.substr(0, cut);
    const std::string subject = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    try {
        match(vorn::reg_pattern::compile(pattern.c_str()), subject);
    } catch (const regexp_error& e) {
        check_compile_error(e, pattern);
    }

    const std::string expression = PWildcardMatch::translate(pattern.c_str(), negation);
    int wildcard;
    reg_range whole;
    try {
        wildcard = match(PWildcardMatch(pattern.c_str(), negation), subject, &whole);
    } catch (const regexp_error& e) {
        check_compile_error(e, expression);
        return 0;
    }
    if (pattern.find_first_of("()|") != std::string::npos) return 0;
    // Matched without backtracking, and always the whole subject.
    check(wildcard >= 0);
    if (wildcard) check(whole.start == 0 && whole.end == static_cast<int32_t>(std::strlen(subject.c_str())));
    // The same expression inside a group takes the general way.
    const std::string grouped = "^(" + expression.substr(1, expression.size() - 2) + ")$";
    PRegexp general_re;
    try {
        general_re = vorn::reg_pattern::compile(grouped.c_str());
    } catch (const regexp_error& e) {
        check(e.code() == 2); // the group's few bytes more can make it too big
        return 0;
    }
    const int general = match(general_re, subject);
    check(general < 0 || general == wildcard);
    return 0;
}
