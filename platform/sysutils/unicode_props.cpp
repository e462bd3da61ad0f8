/*
 * Answers case and width questions by binary search in tables of code point ranges, after a
 * shortcut for ASCII. upper_bound finds the first range that starts beyond the code point, so only
 * the one before it can hold it. This needs tables sorted by first, without overlaps.
 */
#include "platform/sysutils/unicode_props.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vcl {

namespace {

// Every stride-th code point from first to last maps to itself + delta.
struct CaseRun {
    char32_t first;
    char32_t last;
    int32_t delta;
    int32_t stride;
};

struct CodeRange {
    char32_t first;
    char32_t last;
};

#include "platform/sysutils/unicode_props_data.inc"

template <size_t N> char32_t map_case(const CaseRun (&runs)[N], char32_t cp) noexcept {
    const auto it = std::upper_bound(std::begin(runs), std::end(runs), cp,
                                     [](char32_t c, const CaseRun& r) { return c < r.first; });
    if (it == std::begin(runs)) return cp;
    const CaseRun& r = *std::prev(it);
    // In a run from 0x100 with stride 2, 0x101 leaves remainder 1 and so maps to itself.
    if (cp > r.last || (cp - r.first) % char32_t(r.stride) != 0) return cp;
    return char32_t(int32_t(cp) + r.delta);
}

template <size_t N> bool in_ranges(const CodeRange (&ranges)[N], char32_t cp) noexcept {
    const auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                     [](char32_t c, const CodeRange& r) { return c < r.first; });
    return it != std::begin(ranges) && cp <= std::prev(it)->last;
}

} // namespace

char32_t UnicodeToLower(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= U'A' && cp <= U'Z' ? cp + 32 : cp;
    return map_case(kToLower, cp);
}

char32_t UnicodeToUpper(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= U'a' && cp <= U'z' ? cp - 32 : cp;
    return map_case(kToUpper, cp);
}

int UnicodeWidth(char32_t cp) noexcept {
    if (cp >= 0x20 && cp < 0x7F) return 1;
    // Asked first, so zero width would win for a code point that is in both tables.
    if (in_ranges(kZeroWidth, cp)) return 0;
    return in_ranges(kDoubleWidth, cp) ? 2 : 1;
}

} // namespace vcl
