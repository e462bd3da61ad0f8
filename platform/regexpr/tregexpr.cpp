/*
 * Runs one PCRE2 pattern over a stored input string and keeps the byte ranges of the latest match.
 * The pattern is compiled on the first search and kept until the expression or the case option
 * changes. Exec and ExecPos start a search, ExecNext continues from the last match, and the Match
 * functions read its groups. sub_count_ ties them together: -1 means no current match, and
 * otherwise it is the highest group index that may be read from groups_.
 */
#include "platform/regexpr/tregexpr.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "common/format.h"
#include "platform/codepage/codepage.h"

namespace vcl {

struct TRegExpr::Compiled {
    pcre2_code* code = nullptr;
    pcre2_match_data* match = nullptr;
    const uint8_t* tables = nullptr; // must outlive code
    bool utf = false;

    // PCRE2 code refers to custom tables without copying them, so the tables go last. This also
    // runs for a half-built object when Compile throws.
    ~Compiled() {
        pcre2_match_data_free(match);
        pcre2_code_free(code);
        if (tables) pcre2_maketables_free(nullptr, tables);
    }
};

namespace {

std::string pcre_message(int code) {
    PCRE2_UCHAR buf[256];
    const int n = pcre2_get_error_message(code, buf, sizeof buf);
    // A negative length means that PCRE2 has no text for the code or that the text did not fit
    // buf.
    return n < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(buf));
}

} // namespace

TRegExpr::TRegExpr() = default;
TRegExpr::~TRegExpr() = default;

void TRegExpr::SetExpression(const AnsiString& expression) {
    expression_ = expression;
    compiled_.reset();
    sub_count_ = -1;
}

void TRegExpr::SetModifierI(bool value) {
    if (value == modifier_i_) return;
    modifier_i_ = value;
    compiled_.reset();
    sub_count_ = -1;
}

// The compiled pattern stays, but the old groups index the former text, so ExecNext returns false
// until Exec or ExecPos matches.
void TRegExpr::SetInputString(const AnsiString& input) {
    input_ = input;
    sub_count_ = -1;
}

void TRegExpr::Compile() {
    auto c = std::make_unique<Compiled>();
    uint32_t options = modifier_i_ ? PCRE2_CASELESS : 0;
    pcre2_compile_context* ctx = nullptr;
    c->utf = AnsiIsUtf8();
    if (c->utf) {
        // Input with malformed UTF-8 is then still searched instead of making the match fail.
        options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    } else {
        // Character classes and case follow the C locale in force at this moment, until the next
        // compile.
        c->tables = pcre2_maketables(nullptr);
        ctx = pcre2_compile_context_create(nullptr);
        if (ctx && c->tables) pcre2_set_character_tables(ctx, c->tables);
    }
    int error = 0;
    PCRE2_SIZE offset = 0;
    c->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression_.data()), expression_.size(), options,
                            &error, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (!c->code) {
        // PCRE2 counts from 0: for "(a" it stops at offset 2, reported as position 3.
        const int pos = static_cast<int>(offset) + 1;
        throw ERegExpr(vorn::format_to_string("Invalid regular expression \"%s\": %s at position %d",
                                              expression_.c_str(), pcre_message(error).c_str(), pos),
                       error, pos);
    }
    c->match = pcre2_match_data_create_from_pattern(c->code, nullptr);
    if (!c->match) throw ERegExpr("Out of memory for a regular expression match", PCRE2_ERROR_NOMEMORY, 0);
    // Stored only when complete, so after a throw the next search compiles again.
    compiled_ = std::move(c);
}

bool TRegExpr::search(size_t start) {
    if (!compiled_) Compile();
    sub_count_ = -1;
    groups_.clear();
    // A start equal to the size is allowed, since an empty match can lie at the end.
    if (start > input_.size()) return false;
    const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(input_.data()), input_.size(),
                               start, 0, compiled_->match, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw ERegExpr("Regular expression match failed: " + pcre_message(rc), rc, 0);
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(compiled_->match);
    const uint32_t pairs = pcre2_get_ovector_count(compiled_->match);
    // For (a)|(b)|(c) on "b", rc is 3: group 1 is stored as npos, group 2 is set, and group 3 lies
    // beyond sub_count_.
    const uint32_t used = rc == 0 ? pairs : static_cast<uint32_t>(rc);
    for (uint32_t i = 0; i < used; ++i) {
        if (ov[2 * i] == PCRE2_UNSET)
            groups_.emplace_back(std::string::npos, std::string::npos);
        else
            groups_.emplace_back(ov[2 * i], ov[2 * i + 1]);
    }
    sub_count_ = static_cast<int>(used) - 1;
    return true;
}

bool TRegExpr::Exec(const AnsiString& input) {
    input_ = input;
    return search(0);
}

bool TRegExpr::ExecPos(int offset) {
    if (offset < 1) {
        sub_count_ = -1;
        groups_.clear();
        return false;
    }
    return search(static_cast<size_t>(offset) - 1);
}

bool TRegExpr::ExecNext() {
    if (sub_count_ < 0) return false;
    size_t start = groups_[0].second;
    // An empty match would be found again at the same place, so step one character, in UTF-8 past
    // its continuation bytes too. At the end of the input, start exceeds the size and search
    // returns false.
    if (groups_[0].first == groups_[0].second) {
        ++start;
        if (compiled_->utf)
            while (start < input_.size() && (static_cast<unsigned char>(input_[start]) & 0xC0) == 0x80)
                ++start;
    }
    return search(start);
}

// Positions are bytes counted from 1, as ExecPos takes them; -1 marks a group that took no part.
int TRegExpr::MatchPos(int index) const {
    if (index < 0 || index > sub_count_ || groups_[index].first == std::string::npos) return -1;
    return static_cast<int>(groups_[index].first) + 1;
}

int TRegExpr::MatchLen(int index) const {
    if (index < 0 || index > sub_count_ || groups_[index].first == std::string::npos) return -1;
    return static_cast<int>(groups_[index].second - groups_[index].first);
}

AnsiString TRegExpr::Match(int index) const {
    if (index < 0 || index > sub_count_ || groups_[index].first == std::string::npos) return {};
    return input_.substr(groups_[index].first, groups_[index].second - groups_[index].first);
}

} // namespace vcl
