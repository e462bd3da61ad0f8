/*
 * Puts the regex engine behind handles that own their compiled program. Compiling fills a counted
 * pattern and wraps it in a heap cell: moving a handle passes the cell on, share() makes a second
 * cell on the same pattern, and reg_free runs when the pattern is destroyed. Wildcards are first
 * rewritten as an anchored expression and then compiled the same way.
 */
#include "common/regex/pregexp.h"

#include <cstring>
#include <utility>

namespace vorn {

void reg_throw_error(int code, const char* message, const char* pattern, const char* position) {
    size_t offset = pattern && position ? static_cast<size_t>(position - pattern) : regexp_error::npos;
    throw regexp_error(message ? message : "<unknown> ", static_cast<uint16_t>(code), pattern ? pattern : "",
                       offset);
}

reg_pattern::~reg_pattern() {
    reg_free(&expr);
}

PRegexp reg_pattern::compile(const char* pattern) {
    PTDirectSmartPtr<reg_pattern> shared(new reg_pattern);
    // On failure reg_compile resets expr before its callback throws, so unwinding destroys an
    // empty pattern and the result needs no check.
    reg_compile(&shared->expr, pattern, reg_throw_error);
    return PRegexp(new PRegexp::Cell(std::move(shared)));
}

} // namespace vorn

PRegexp& PRegexp::operator=(PRegexp&& other) noexcept {
    // Without this test a self-move would delete the cell and lose the pattern.
    if (this != &other) {
        release();
        cell_ = other.cell_;
        other.cell_ = nullptr;
    }
    return *this;
}

PRegexp::~PRegexp() {
    release();
}

void PRegexp::release() noexcept {
    delete cell_;
    cell_ = nullptr;
}

PRegexp PRegexp::share() const {
    if (!cell_) return PRegexp();
    return PRegexp(new Cell(*cell_));
}

regexp* PRegexp::pattern() const noexcept {
    return cell_ ? &(*cell_)->expr : nullptr;
}

reg_range* PRegexp::match(const char* subject, reg_range* ranges, int n) const {
    if (!ranges || n <= 0 || !cell_) return ranges;
    if (!regexec(pattern(), subject, n, ranges)) return ranges;
    // Only trailing unused entries go: "(a)|(b)" on "b" with n = 4 returns ranges + 3, and the
    // unused group 1 stays in between as -1, -1.
    reg_range* end = ranges + n;
    while (end > ranges && end[-1].start < 0) --end;
    return end;
}

// With negation set, "a.[!bc]?" becomes "^a\.[^bc].$". '(', ')' and '|' are copied unescaped and
// so act as operators.
std::string PWildcardMatch::translate(const char* wildcard, bool negation) {
    std::string out = "^";
    const char* p = wildcard;
    while (*p) {
        char c = *p;
        switch (c) {
        case '*':
            out += ".*";
            while (p[1] == '*' || p[1] == '?') ++p;
            ++p;
            break;
        case '?':
            out += '.';
            ++p;
            break;
        case '$':
        case '+':
        case '.':
        case '\\':
        case ']':
        case '^':
            out += '\\';
            out += c;
            ++p;
            break;
        case '[': {
            const char* first = p + 1;
            bool negated = *first == (negation ? '!' : '^');
            if (negated) ++first;
            const char* close = std::strchr(first, ']');
            if (!close || close - first == 1) {
                // No set: a literal bracket, and the text after it as usual.
                out += "\\[";
                ++p;
                break;
            }
            out += '[';
            if (negated) out += '^';
            for (const char* q = first; q <= close; ++q) {
                // The engine has no escapes inside a set, so the doubled backslash merely lists
                // the same character twice.
                if (*q == '\\') out += '\\';
                out += *q;
            }
            p = close + 1;
            break;
        }
        default:
            out += c;
            ++p;
            break;
        }
    }
    out += '$';
    return out;
}

namespace {

PRegexp compile_wildcard(const char* wildcard, bool negation) {
    // translate dereferences its argument; a null goes straight to the compiler, which reports it
    // as error 1.
    if (!wildcard) return vorn::reg_pattern::compile(nullptr);
    // The pattern and offset in an error refer to the translated text, not to the wildcard.
    return vorn::reg_pattern::compile(PWildcardMatch::translate(wildcard, negation).c_str());
}

} // namespace

PWildcardMatch::PWildcardMatch(const char* wildcard, bool negation)
    : PRegexp(compile_wildcard(wildcard, negation)) {}
