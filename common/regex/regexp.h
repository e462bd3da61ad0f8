// The system's regular-expression engine: a pattern is compiled once into a
// byte program and matched by backtracking.
//
// Syntax: alternatives '|', groups '(' ')' (at most 31), repetitions '*',
// '+' and '?' after an atom, '.', sets '[...]' and '[^...]' with ranges, and
// '\' quoting the next character. '^' and '$' mean the start and the end of
// the subject text wherever they stand.
//
// A compiled expression is read-only; regexec keeps its working state on the
// calling thread, so one expression may be matched by several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

inline constexpr int kRegMaxRanges = 32; // range 0 and groups 1..31

// Error codes and texts.
//   Compiling (through the error callback):
//     1 "NULL argument"            2 "regexp too big"       3 "out of space"
//     4 "too many ()"              5 "unmatched ()"         6 "unmatched []"
//     7 "invalid [] range"         9 "trailing \"
//     8 "nested *?+", "*+ operand could be empty", "?+* follows nothing"
//     1000 "junk on end" and the internal errors
//   Matching (thrown by regexec):
//     kRegErrorTooComplex "match too complex": the match took more than its
//     step budget (reg_step_budget unless the caller sets one), so whether
//     the text matches stays unknown
inline constexpr int kRegErrorTooComplex = 10;
inline constexpr const char* kRegErrorTooComplexText = "match too complex";

// One step is one program node tried, one alternative passed over, or one
// character taken or given back by a repetition. The budget of a match grows
// with its subject and its program: kRegMaxSteps, plus kRegStepsPerByte steps
// per program byte for every character of the subject (and its end). Between
// two characters taken, a match that runs in linear time tries each node of
// the program at most a few times, so it always runs to its end, however long
// the subject; nested repetitions that backtrack exponentially exhaust the
// budget within a time linear in the subject. The backtracking stack never
// holds more entries than steps taken.
inline constexpr uint64_t kRegMaxSteps = 10'000'000;
inline constexpr uint64_t kRegStepsPerByte = 2;
// The max_steps of regexec that asks for the budget of reg_step_budget.
inline constexpr uint64_t kRegScaledSteps = 0;

namespace vorn {

// A compile error, or the match error: what() is the message; position is the
// offset in the pattern where parsing stood, or npos when there is none (as
// for every match error, which carries no pattern either).
class regexp_error : public std::invalid_argument {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    regexp_error(const std::string& message, uint16_t code, std::string pattern, size_t position)
        : std::invalid_argument(message), code_(code), pattern_(std::move(pattern)), position_(position) {}

    uint16_t code() const noexcept { return code_; }
    const std::string& pattern() const noexcept { return pattern_; }
    size_t position() const noexcept { return position_; }

private:
    uint16_t code_;
    std::string pattern_;
    size_t position_;
};

} // namespace vorn

struct regexp {
    const char* must; // text every match contains (points into program), or null
    int must_len;
    char start; // first character of every match; 0 = any
    uint8_t anchored;
    unsigned char* program; // heap block, owned
    uint32_t program_size;  // bytes of program
};

// One match range: offsets into the subject; (-1, -1) for a group that took
// no part in the match.
struct reg_range {
    int32_t start;
    int32_t end;
};

// Compile errors: code, message, the pattern and where parsing stood in it
// (pattern and position may be null).
using reg_error_callback = void (*)(int code, const char* message, const char* pattern, const char* position);

// Compiles pattern into *re, which must hold no program. On an error the
// callback runs (it may throw) and, if it returns, the result is false; *re is
// then left without a program.
bool reg_compile(regexp* re, const char* pattern, reg_error_callback on_error);
// Frees the program and clears the record.
void reg_free(regexp* re);

// 1 when the expression matches somewhere in subject, else 0. On a match,
// ranges[0..n-1] (when ranges is given) receive range 0 = the whole match and
// range i = group i; entries past 31 and groups that took no part are
// (-1, -1). re and subject must not be null and re must hold a program.
// Throws vorn::regexp_error with kRegErrorTooComplex after max_steps steps
// (kRegScaledSteps: reg_step_budget of the subject's length); ranges are then
// left as they were.
int regexec(const regexp* re, const char* subject, int n, reg_range* ranges,
            uint64_t max_steps = kRegScaledSteps);

// kRegMaxSteps + kRegStepsPerByte x program bytes x (subject_length + 1),
// saturating at UINT64_MAX.
uint64_t reg_step_budget(const regexp* re, size_t subject_length) noexcept;
