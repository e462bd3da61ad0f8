// Compilation runs twice over the pattern: the first pass only measures the
// program, the second emits it into a buffer of exactly that size. Syntax
// errors are therefore found before anything is allocated.
//
// Program layout: the magic byte, then nodes of opcode (1 byte), offset to
// the next node (2 bytes, high byte first; 0 = none; BACK points backwards)
// and an operand (a NUL-terminated text, or the node a repetition applies to).
#include "common/regex/regexp.h"

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum : unsigned char {
    END = 0,
    BOL = 1,
    EOL = 2,
    ANY = 3,
    ANYOF = 4,
    ANYBUT = 5,
    BRANCH = 6,
    BACK = 7,
    EXACTLY = 8,
    NOTHING = 9,
    STAR = 10,
    PLUS = 11,
    OPEN = 20,
    CLOSE = 52,
};

constexpr unsigned char kMagic = 0234;
constexpr int kMaxGroup = kRegMaxRanges - 1;
constexpr size_t kMaxProgram = 32767;
constexpr size_t kNone = static_cast<size_t>(-1);

// What the compiler knows about a piece it built.
constexpr int kHasWidth = 1; // never matches the empty text
constexpr int kSimple = 2;   // exactly one character wide: STAR/PLUS can count it
constexpr int kSpStart = 4;  // starts with a repetition

const char kMeta[] = "^$.[()|?+*\\";

bool is_repeat(char c) {
    return c == '*' || c == '+' || c == '?';
}

struct CompileError {
    int code;
    const char* message;
    const char* position;
};

class Compiler {
public:
    Compiler(const char* pattern, unsigned char* code) : parse_(pattern), code_(code) {}

    size_t size() const { return pos_; }
    const char* position() const { return parse_; }

    void emit(unsigned char b) {
        if (code_) code_[pos_] = b;
        pos_++;
    }

    size_t reg(bool paren, int* flagp) {
        *flagp = kHasWidth;
        size_t ret = kNone;
        int parno = 0;
        if (paren) {
            if (npar_ > kMaxGroup) fail(4, "too many ()");
            parno = npar_++;
            ret = node(static_cast<unsigned char>(OPEN + parno));
        }
        int flags;
        size_t br = branch(&flags);
        if (paren)
            tail(ret, br);
        else
            ret = br;
        merge(flagp, flags);
        while (*parse_ == '|') {
            parse_++;
            br = branch(&flags);
            tail(ret, br);
            merge(flagp, flags);
        }
        size_t ender = node(static_cast<unsigned char>(paren ? CLOSE + parno : END));
        tail(ret, ender);
        // Every alternative continues at the end node.
        for (br = ret; br != kNone; br = next_of(br)) op_tail(br, ender);
        if (paren) {
            if (*parse_ != ')') fail(5, "unmatched ()");
            parse_++;
        } else if (*parse_ != '\0') {
            if (*parse_ == ')') fail(5, "unmatched ()");
            fail(1000, "junk on end");
        }
        return ret;
    }

private:
    [[noreturn]] void fail(int code, const char* message) { throw CompileError{code, message, parse_}; }

    static void merge(int* flagp, int flags) {
        if (!(flags & kHasWidth)) *flagp &= ~kHasWidth;
        *flagp |= flags & kSpStart;
    }

    size_t node(unsigned char op) {
        size_t at = pos_;
        emit(op);
        emit(0);
        emit(0);
        return at;
    }

    // Puts a node in front of the operand that starts at opnd (the last thing
    // emitted, so nothing after it is referenced yet).
    void insert_op(unsigned char op, size_t opnd) {
        if (code_) {
            std::memmove(code_ + opnd + 3, code_ + opnd, pos_ - opnd);
            code_[opnd] = op;
            code_[opnd + 1] = 0;
            code_[opnd + 2] = 0;
        }
        pos_ += 3;
    }

    size_t next_of(size_t p) const {
        if (!code_) return kNone;
        size_t offset = static_cast<size_t>(code_[p + 1]) << 8 | code_[p + 2];
        if (offset == 0) return kNone;
        return code_[p] == BACK ? p - offset : p + offset;
    }

    // Links the last node of the chain starting at p to val.
    void tail(size_t p, size_t val) {
        if (!code_) return;
        size_t scan = p;
        for (size_t next; (next = next_of(scan)) != kNone;) scan = next;
        size_t offset = code_[scan] == BACK ? scan - val : val - scan;
        code_[scan + 1] = static_cast<unsigned char>(offset >> 8);
        code_[scan + 2] = static_cast<unsigned char>(offset);
    }

    // tail on the operand of a BRANCH; nothing for other nodes.
    void op_tail(size_t p, size_t val) {
        if (!code_ || code_[p] != BRANCH) return;
        tail(p + 3, val);
    }

    size_t branch(int* flagp) {
        *flagp = 0;
        size_t ret = node(BRANCH);
        size_t chain = kNone;
        while (*parse_ != '\0' && *parse_ != '|' && *parse_ != ')') {
            int flags;
            size_t latest = piece(&flags);
            *flagp |= flags & kHasWidth;
            if (chain == kNone)
                *flagp |= flags & kSpStart;
            else
                tail(chain, latest);
            chain = latest;
        }
        if (chain == kNone) node(NOTHING);
        return ret;
    }

    size_t piece(int* flagp) {
        int flags;
        size_t ret = atom(&flags);
        char op = *parse_;
        if (!is_repeat(op)) {
            *flagp = flags;
            return ret;
        }
        if (!(flags & kHasWidth) && op != '?') fail(8, "*+ operand could be empty");
        *flagp = op != '+' ? kSpStart : kHasWidth;
        if (op == '*' && (flags & kSimple)) {
            insert_op(STAR, ret);
        } else if (op == '*') {
            // x* as (x BACK-to-start | empty)
            insert_op(BRANCH, ret);
            op_tail(ret, node(BACK));
            op_tail(ret, ret);
            tail(ret, node(BRANCH));
            tail(ret, node(NOTHING));
        } else if (op == '+' && (flags & kSimple)) {
            insert_op(PLUS, ret);
        } else if (op == '+') {
            // x+ as x (BACK-to-x | empty)
            size_t next = node(BRANCH);
            tail(ret, next);
            tail(node(BACK), ret);
            tail(next, node(BRANCH));
            tail(ret, node(NOTHING));
        } else {
            // x? as (x | empty)
            insert_op(BRANCH, ret);
            tail(ret, node(BRANCH));
            size_t next = node(NOTHING);
            tail(ret, next);
            op_tail(ret, next);
        }
        parse_++;
        if (is_repeat(*parse_)) fail(8, "nested *?+");
        return ret;
    }

    size_t atom(int* flagp) {
        *flagp = 0;
        size_t ret;
        switch (*parse_++) {
        case '^':
            ret = node(BOL);
            break;
        case '$':
            ret = node(EOL);
            break;
        case '.':
            ret = node(ANY);
            *flagp |= kHasWidth | kSimple;
            break;
        case '[':
            ret = set();
            *flagp |= kHasWidth | kSimple;
            break;
        case '(': {
            int flags;
            ret = reg(true, &flags);
            *flagp |= flags & (kHasWidth | kSpStart);
            break;
        }
        case '\0':
        case '|':
        case ')':
            parse_--;
            fail(1000, "internal urp"); // the branch loop stops at these
        case '?':
        case '+':
        case '*':
            parse_--;
            fail(8, "?+* follows nothing");
        case '\\':
            if (*parse_ == '\0') fail(9, "trailing \\");
            ret = node(EXACTLY);
            emit(static_cast<unsigned char>(*parse_++));
            emit(0);
            *flagp |= kHasWidth | kSimple;
            break;
        default: {
            parse_--;
            size_t len = std::strcspn(parse_, kMeta);
            if (len == 0) fail(1000, "internal disaster");
            // A repetition applies to the last character only.
            if (len > 1 && is_repeat(parse_[len])) len--;
            *flagp |= kHasWidth;
            if (len == 1) *flagp |= kSimple;
            ret = node(EXACTLY);
            while (len--) emit(static_cast<unsigned char>(*parse_++));
            emit(0);
            break;
        }
        }
        return ret;
    }

    size_t set() {
        size_t ret;
        if (*parse_ == '^') {
            ret = node(ANYBUT);
            parse_++;
        } else {
            ret = node(ANYOF);
        }
        if (*parse_ == ']' || *parse_ == '-') emit(static_cast<unsigned char>(*parse_++));
        while (*parse_ != '\0' && *parse_ != ']') {
            if (*parse_ != '-') {
                emit(static_cast<unsigned char>(*parse_++));
                continue;
            }
            parse_++;
            if (*parse_ == ']' || *parse_ == '\0') {
                emit('-');
                continue;
            }
            // The range's first character is already in the set.
            int from = static_cast<unsigned char>(parse_[-2]);
            int to = static_cast<unsigned char>(*parse_);
            if (from > to + 1) fail(7, "invalid [] range");
            for (int c = from + 1; c <= to; ++c) emit(static_cast<unsigned char>(c));
            parse_++;
        }
        emit(0);
        if (*parse_ != ']') fail(6, "unmatched []");
        parse_++;
        return ret;
    }

    const char* parse_;
    unsigned char* code_; // null while measuring
    size_t pos_ = 0;
    int npar_ = 1;
};

const unsigned char* next_node(const unsigned char* p) {
    int offset = p[1] << 8 | p[2];
    if (offset == 0) return nullptr;
    return p[0] == BACK ? p - offset : p + offset;
}

const char* operand(const unsigned char* p) {
    return reinterpret_cast<const char*>(p + 3);
}

bool in_set(const char* set, char c) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

void optimise(regexp* re) {
    const unsigned char* scan = re->program + 1; // the first BRANCH
    if (next_node(scan)[0] != END) return;       // more than one top-level alternative
    scan += 3;
    if (scan[0] == EXACTLY)
        re->start = *operand(scan);
    else if (scan[0] == BOL)
        re->anchored = 1;
    // Every EXACTLY on the top-level chain has to appear in a match; the
    // longest one makes the cheapest pre-test.
    const char* longest = nullptr;
    size_t len = 0;
    for (; scan; scan = next_node(scan)) {
        if (scan[0] == EXACTLY && std::strlen(operand(scan)) >= len) {
            longest = operand(scan);
            len = std::strlen(longest);
        }
    }
    re->must = longest;
    re->must_len = static_cast<int>(len);
}

// Whether the piece starting at node p can begin at `at`: only the nodes that
// test one character can tell beforehand.
bool may_start(const unsigned char* p, const char* at) {
    switch (p[0]) {
    case EXACTLY:
        return *operand(p) == *at;
    case ANY:
        return *at != '\0';
    case ANYOF:
        return *at != '\0' && in_set(operand(p), *at);
    case ANYBUT:
        return *at != '\0' && !in_set(operand(p), *at);
    default:
        return true;
    }
}

[[noreturn]] void too_complex() {
    throw vorn::regexp_error(kRegErrorTooComplexText, kRegErrorTooComplex, "", vorn::regexp_error::npos);
}

// The working state of one regexec call. Backtracking runs on an explicit
// stack, so the depth of the C++ stack does not depend on the subject or on
// how often a loop repeats.
class Matcher {
public:
    Matcher(const unsigned char* program, const char* subject, uint64_t max_steps)
        : program_(program), bol_(subject), max_steps_(max_steps) {}

    bool try_at(const char* at) {
        input_ = at;
        for (int i = 0; i < kRegMaxRanges; ++i) start_[i] = end_[i] = nullptr;
        depth_ = 0;
        if (!run(program_ + 1)) return false;
        start_[0] = at;
        end_[0] = input_;
        return true;
    }

    reg_range range(int i) const {
        if (i >= kRegMaxRanges || !start_[i] || !end_[i]) return {-1, -1};
        return {static_cast<int32_t>(start_[i] - bol_), static_cast<int32_t>(end_[i] - bol_)};
    }

private:
    // Branch: the alternatives from node `at` on are left to try at pos.
    // Star: the repetition at node `at` now ends at pos; the StarStart entry
    // below it holds where it began. GroupStart, GroupEnd: the boundary of
    // group `at` before it was recorded again, restored when backtracking
    // passes back over it. Recording every pass and undoing the abandoned
    // ones leaves each group at its latest pass on the matching path, which is
    // what recording only once the rest of the program has matched gives.
    enum class Kind : uint8_t { Branch, Star, StarStart, GroupStart, GroupEnd };
    struct Frame {
        const char* pos;
        uint16_t at;
        Kind kind;
    };
    static_assert(kMaxProgram <= UINT16_MAX);

    void charge(uint64_t steps) {
        steps_ += steps;
        if (steps_ > max_steps_) too_complex();
    }

    void push(const Frame& f) {
        if (depth_ == capacity_) grow();
        frames_[depth_++] = f;
    }

    void grow() {
        storage_.resize(capacity_ ? 2 * capacity_ : 64);
        frames_ = storage_.data();
        capacity_ = storage_.size();
    }

    uint16_t offset(const unsigned char* node) const { return static_cast<uint16_t>(node - program_); }

    bool run(const unsigned char* scan) {
        for (;;) {
            charge(1);
            const unsigned char* next = next_node(scan);
            bool ok = true;
            switch (scan[0]) {
            case BOL:
                ok = input_ == bol_;
                break;
            case EOL:
                ok = *input_ == '\0';
                break;
            case ANY:
                ok = *input_ != '\0';
                if (ok) input_++;
                break;
            case EXACTLY: {
                const char* text = operand(scan);
                size_t len = std::strlen(text);
                ok = *text == *input_ && (len == 1 || std::strncmp(text, input_, len) == 0);
                if (ok) input_ += len;
                break;
            }
            case ANYOF:
                ok = *input_ != '\0' && in_set(operand(scan), *input_);
                if (ok) input_++;
                break;
            case ANYBUT:
                ok = *input_ != '\0' && !in_set(operand(scan), *input_);
                if (ok) input_++;
                break;
            case NOTHING:
            case BACK:
                break;
            case BRANCH:
                if (!next || next[0] != BRANCH) {
                    next = scan + 3; // a single alternative: no choice to remember
                    break;
                }
                next = choose(scan);
                ok = next != nullptr;
                break;
            case STAR:
            case PLUS:
                ok = repeat_then(scan);
                break;
            case END:
                return true;
            default: {
                int op = scan[0];
                if (op > OPEN && op <= OPEN + kMaxGroup) {
                    push({start_[op - OPEN], static_cast<uint16_t>(op - OPEN), Kind::GroupStart});
                    start_[op - OPEN] = input_;
                } else if (op > CLOSE && op <= CLOSE + kMaxGroup) {
                    push({end_[op - CLOSE], static_cast<uint16_t>(op - CLOSE), Kind::GroupEnd});
                    end_[op - CLOSE] = input_;
                } else {
                    ok = false; // not a node this compiler makes
                }
                break;
            }
            }
            scan = ok ? next : nullptr;
            if (!scan) scan = backtrack();
            if (!scan) return false;
        }
    }

    // The operand of the first alternative from BRANCH node b on that can
    // start at the input, after remembering the next one that can; null when
    // none can.
    const unsigned char* choose(const unsigned char* b) {
        b = viable(b);
        if (!b) return nullptr;
        if (const unsigned char* rest = viable(next_node(b))) push({input_, offset(rest), Kind::Branch});
        return b + 3;
    }

    const unsigned char* viable(const unsigned char* b) {
        for (; b && b[0] == BRANCH; b = next_node(b)) {
            if (may_start(b + 3, input_)) return b;
            charge(1);
        }
        return nullptr;
    }

    // STAR or PLUS at node s: takes as many characters as possible, then
    // gives back until the node after it can start.
    bool repeat_then(const unsigned char* s) {
        const char* from = input_;
        ptrdiff_t count = repeat(s + 3);
        if (!settle(s, from, count)) return false;
        charge(1); // the second entry, so that the stack never outgrows the steps
        push({from, 0, Kind::StarStart});
        push({from + count, offset(s), Kind::Star});
        input_ = from + count;
        return true;
    }

    // The largest count, from count down to the repetition's minimum, at which
    // the node after it may start.
    bool settle(const unsigned char* s, const char* from, ptrdiff_t& count) {
        const unsigned char* next = next_node(s);
        if (!next) return false;
        ptrdiff_t min = s[0] == STAR ? 0 : 1;
        for (; count >= min; --count) {
            if (may_start(next, from + count)) return true;
            charge(1);
        }
        return false;
    }

    // Undoes the stack down to the latest choice and resumes there: the node
    // to go on with, or null when no choice is left.
    const unsigned char* backtrack() {
        while (depth_ > 0) {
            Frame& f = frames_[depth_ - 1];
            switch (f.kind) {
            case Kind::GroupStart:
                start_[f.at] = f.pos;
                depth_--;
                break;
            case Kind::GroupEnd:
                end_[f.at] = f.pos;
                depth_--;
                break;
            case Kind::Branch: {
                const unsigned char* b = program_ + f.at;
                input_ = f.pos;
                depth_--;
                charge(1);
                if (const unsigned char* resume = choose(b)) return resume;
                break;
            }
            case Kind::Star: {
                const unsigned char* s = program_ + f.at;
                const char* from = frames_[depth_ - 2].pos;
                ptrdiff_t count = f.pos - from - 1;
                charge(1);
                if (settle(s, from, count)) {
                    f.pos = from + count;
                    input_ = f.pos;
                    return next_node(s);
                }
                depth_ -= 2;
                break;
            }
            case Kind::StarStart:
                depth_--; // only ever below its Star entry
                break;
            }
        }
        return nullptr;
    }

    ptrdiff_t repeat(const unsigned char* p) {
        const char* scan = input_;
        const char* set = operand(p);
        switch (p[0]) {
        case ANY:
            scan += std::strlen(scan);
            break;
        case EXACTLY:
            while (*scan != '\0' && *scan == *set) scan++;
            break;
        case ANYOF:
            while (*scan != '\0' && in_set(set, *scan)) scan++;
            break;
        case ANYBUT:
            while (*scan != '\0' && !in_set(set, *scan)) scan++;
            break;
        default:
            return 0;
        }
        ptrdiff_t count = scan - input_;
        charge(static_cast<uint64_t>(count));
        input_ = scan;
        return count;
    }

    const unsigned char* program_;
    const char* bol_;
    const char* input_ = nullptr;
    const char* start_[kRegMaxRanges];
    const char* end_[kRegMaxRanges];
    std::vector<Frame> storage_;
    Frame* frames_ = nullptr; // storage_.data(): cheaper to reach in unoptimised builds
    size_t depth_ = 0;
    size_t capacity_ = 0;
    const uint64_t max_steps_;
    uint64_t steps_ = 0;
};

// One piece of an expression that reads like a wildcard: a character, a
// one-character test, or ".*" (op STAR).
struct GlobPiece {
    unsigned char op;
    const char* arg; // the character for EXACTLY, the set for ANYOF and ANYBUT
};

// Splits a program of the form ^ ... $ whose pieces are texts, one-character
// tests and ".*" (what every wildcard without '(' and '|' becomes) into its
// pieces; false for every other program.
bool glob_pieces(const unsigned char* program, std::vector<GlobPiece>& pieces) {
    const unsigned char* p = program + 1;
    const unsigned char* end = next_node(p);
    if (p[0] != BRANCH || !end || end[0] != END || p[3] != BOL) return false;
    for (p = next_node(p + 3); p; p = next_node(p)) {
        switch (p[0]) {
        case EXACTLY:
            for (const char* c = operand(p); *c; ++c) pieces.push_back({EXACTLY, c});
            break;
        case ANY:
        case ANYOF:
        case ANYBUT:
            pieces.push_back({p[0], operand(p)});
            break;
        case STAR:
            if (p[3] != ANY) return false;
            pieces.push_back({STAR, nullptr});
            break;
        case EOL:
            end = next_node(p);
            return end && end[0] == END;
        default:
            return false;
        }
    }
    return false;
}

bool glob_accepts(const GlobPiece& piece, char c) {
    switch (piece.op) {
    case EXACTLY:
        return *piece.arg == c;
    case ANY:
        return true;
    case ANYOF:
        return in_set(piece.arg, c);
    default:
        return !in_set(piece.arg, c);
    }
}

// Whole-subject match of glob pieces: on a mismatch only the latest ".*"
// takes one character more, which finds a match whenever the pieces allow
// one, with no stack and in time bounded by pieces times subject length.
bool glob_match(const std::vector<GlobPiece>& pieces, const char* subject) {
    const size_t none = pieces.size();
    size_t p = 0;
    size_t star = none;
    const char* s = subject;
    const char* star_s = nullptr;
    while (*s != '\0') {
        if (p < pieces.size() && pieces[p].op == STAR) {
            star = p++;
            star_s = s;
        } else if (p < pieces.size() && glob_accepts(pieces[p], *s)) {
            ++p;
            ++s;
        } else if (star != none) {
            p = star + 1;
            s = ++star_s;
        } else {
            return false;
        }
    }
    while (p < pieces.size() && pieces[p].op == STAR) ++p;
    return p == pieces.size();
}

} // namespace

bool reg_compile(regexp* re, const char* pattern, reg_error_callback on_error) {
    *re = regexp{nullptr, 0, 0, 0, nullptr, 0};
    if (!pattern) {
        if (on_error) on_error(1, "NULL argument", nullptr, nullptr);
        return false;
    }
    CompileError error{};
    try {
        Compiler measure(pattern, nullptr);
        measure.emit(kMagic);
        int flags;
        measure.reg(false, &flags);
        if (measure.size() >= kMaxProgram) throw CompileError{2, "regexp too big", measure.position()};
        re->program = static_cast<unsigned char*>(std::malloc(measure.size()));
        if (!re->program) throw CompileError{3, "out of space", measure.position()};
        Compiler emit(pattern, re->program);
        emit.emit(kMagic);
        emit.reg(false, &flags);
        if (emit.size() != measure.size()) throw CompileError{1000, "internal error", emit.position()};
        re->program_size = static_cast<uint32_t>(measure.size());
        optimise(re);
        return true;
    } catch (const CompileError& e) {
        error = e;
    }
    reg_free(re);
    if (on_error) on_error(error.code, error.message, pattern, error.position);
    return false;
}

void reg_free(regexp* re) {
    std::free(re->program);
    *re = regexp{nullptr, 0, 0, 0, nullptr, 0};
}

uint64_t reg_step_budget(const regexp* re, size_t subject_length) noexcept {
    const uint64_t per_char = kRegStepsPerByte * (re ? re->program_size : 0);
    const uint64_t chars = uint64_t(subject_length) == UINT64_MAX ? UINT64_MAX : uint64_t(subject_length) + 1;
    if (per_char != 0 && chars > (UINT64_MAX - kRegMaxSteps) / per_char) return UINT64_MAX;
    return kRegMaxSteps + per_char * chars;
}

int regexec(const regexp* re, const char* subject, int n, reg_range* ranges, uint64_t max_steps) {
    assert(re && subject && re->program && re->program[0] == kMagic);
    if (!re || !subject || !re->program || re->program[0] != kMagic) return 0;
    if (re->must && !std::strstr(subject, re->must)) return 0;

    if (re->anchored) {
        std::vector<GlobPiece> pieces;
        if (glob_pieces(re->program, pieces)) {
            if (!glob_match(pieces, subject)) return 0;
            for (int i = 0; ranges && i < n; ++i)
                ranges[i] =
                    i == 0 ? reg_range{0, static_cast<int32_t>(std::strlen(subject))} : reg_range{-1, -1};
            return 1;
        }
    }

    if (max_steps == kRegScaledSteps) max_steps = reg_step_budget(re, std::strlen(subject));
    Matcher m(re->program, subject, max_steps);
    bool found = false;
    if (re->anchored) {
        found = m.try_at(subject);
    } else if (re->start != '\0') {
        for (const char* s = subject; (s = std::strchr(s, re->start)) != nullptr; ++s) {
            if (m.try_at(s)) {
                found = true;
                break;
            }
        }
    } else {
        const char* s = subject;
        do {
            if (m.try_at(s)) {
                found = true;
                break;
            }
        } while (*s++ != '\0');
    }
    if (!found) return 0;
    for (int i = 0; ranges && i < n; ++i) ranges[i] = m.range(i);
    return 1;
}
