// Shared compiled regular expressions (PRegexp) and shell-style wildcards
// compiled into anchored expressions (PWildcardMatch). Their errors,
// vorn::regexp_error, are declared with the engine in regexp.h.
#pragma once

#include "common/refcount.h"
#include "common/regex/regexp.h"
#include "common/smart_ptr.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

class PRegexp;

namespace vorn {

// The library's compile error callback: throws regexp_error.
[[noreturn]] void reg_throw_error(int code, const char* message, const char* pattern, const char* position);

// One compiled expression, counted and shared between PRegexp handles.
class reg_pattern : public PTRefCountImp<PInterlockedCounter> {
public:
    reg_pattern() noexcept : expr{nullptr, 0, 0, 0, nullptr, 0} {}
    reg_pattern(const reg_pattern&) = delete;
    reg_pattern& operator=(const reg_pattern&) = delete;
    ~reg_pattern() override;

    // Compiles pattern into a new handle holding the only reference.
    // Throws regexp_error.
    static PRegexp compile(const char* pattern);

    regexp expr;
};

} // namespace vorn

// Handle on a shared compiled expression; empty when default-constructed or
// moved from. Copies are explicit (share).
class PRegexp {
public:
    PRegexp() noexcept : cell_(nullptr) {}
    PRegexp(PRegexp&& other) noexcept : cell_(other.cell_) { other.cell_ = nullptr; }
    PRegexp& operator=(PRegexp&& other) noexcept;
    PRegexp(const PRegexp&) = delete;
    PRegexp& operator=(const PRegexp&) = delete;
    // Releases the reference; the pattern goes with its last handle.
    ~PRegexp();

    explicit operator bool() const noexcept { return cell_ != nullptr; }

    // Another handle on the same pattern; empty for an empty handle.
    PRegexp share() const;
    // The compiled expression, or null for an empty handle.
    regexp* pattern() const noexcept;

    // Matches subject and fills up to n ranges. Returns the end of the filled
    // ranges after dropping trailing entries that took no part; the start of
    // ranges when ranges is null, n is 0, the handle is empty or there is no
    // match. Throws vorn::regexp_error (kRegErrorTooComplex) when regexec
    // does.
    reg_range* match(const char* subject, reg_range* ranges, int n) const;

private:
    friend class vorn::reg_pattern;
    using Cell = vorn::PTDirectSmartPtr<vorn::reg_pattern>;
    explicit PRegexp(Cell* cell) noexcept : cell_(cell) {}
    void release() noexcept;

    Cell* cell_;
};

// A wildcard ('*' any text, '?' one character, '[...]' a set) compiled into
// an anchored expression. With negation set, "[!" negates a set; otherwise
// "[^" does. Throws vorn::regexp_error when the result does not compile.
class PWildcardMatch : public PRegexp {
public:
    PWildcardMatch(const char* wildcard, bool negation);

    // The regular expression that a wildcard becomes.
    static std::string translate(const char* wildcard, bool negation);
};
