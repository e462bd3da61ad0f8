// Wildcard patterns over the characters of the process code set (see
// strutils.h): '*' stands for any run of characters, '?' for exactly one,
// and "[...]" for one character of a set, "[!...]" for one outside it. A set
// lists characters and ranges ("a-z", by code point; '-' first or last is
// itself) and ends at the first ']' after its first member, so "[]x]" holds
// ']' and 'x'. A '[' that no ']' closes, or that closes on one character
// (as in "[x]"), stands for itself, as does every other character. The whole
// text must match; case counts (lower-case both sides to ignore it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TWildcardPattern {
public:
    // std::invalid_argument for a set whose range ends before it starts.
    explicit TWildcardPattern(std::string_view pattern);

    bool Matches(std::string_view text) const;

private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    // One element of the pattern: a character, '?' (no ranges, not
    // negated), a set, or '*'.
    struct Element {
        enum Kind : uint8_t { kChar, kSet, kStar };
        explicit Element(Kind k, bool negate = false, char32_t c = 0) : kind(k), negated(negate), ch(c) {}
        Kind kind;
        bool negated;
        char32_t ch;
        std::vector<Range> ranges;
    };
    bool accepts(const Element& e, char32_t cp) const;

    std::vector<Element> elements_;
};

} // namespace vcl
