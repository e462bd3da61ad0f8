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

#include <cstdint>

inline constexpr int kRegMaxRanges = 32; // range 0 and groups 1..31

struct regexp {
    const char* must; // text every match contains (points into program), or null
    int must_len;
    char start; // first character of every match; 0 = any
    uint8_t anchored;
    unsigned char* program; // heap block, owned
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
int regexec(const regexp* re, const char* subject, int n, reg_range* ranges);
