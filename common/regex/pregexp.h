// Shared compiled regular expressions (PRegexp), their compile errors, and
// shell-style wildcards compiled into anchored expressions (PWildcardMatch).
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

// A compile error: what() is the message; position is the offset in the
// pattern where parsing stood, or npos when there is none.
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

// The library's compile error callback: throws regexp_error.
[[noreturn]] void reg_throw_error(int code, const char* message, const char* pattern, const char* position);

// One compiled expression, counted and shared between PRegexp handles.
class reg_pattern : public PTRefCountImp<PInterlockedCounter> {
public:
    reg_pattern() noexcept : expr{nullptr, 0, 0, 0, nullptr} {}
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
    // match.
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
