#include "platform/sysutils/wildcard.h"

#include <stdexcept>

#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

// A unit that starts no character stands for itself, above the last code
// point, so that it matches only itself and '?' takes it whole. It is keyed
// by all its bytes (at most three: the front of a four-byte sequence), not
// its first: E2 82 and E2 84 are different units.
constexpr char32_t kRawUnit = 0x110000;

char32_t next_char(const TAnsiCharReader& reader, std::string_view text, size_t& i) {
    const size_t start = i;
    char32_t cp;
    if (reader.Next(text, i, cp)) return cp;
    char32_t key = 0;
    for (size_t k = start; k < i && k < start + 3; ++k)
        key = (key << 8) | static_cast<unsigned char>(text[k]);
    // A unit's first byte is 0x80 or above, so units of different lengths
    // have keys in different ranges.
    return kRawUnit + key;
}

} // namespace

TWildcardPattern::TWildcardPattern(std::string_view pattern) {
    const TAnsiCharReader reader;
    size_t i = 0;
    while (i < pattern.size()) {
        const char32_t c = next_char(reader, pattern, i);
        if (c == U'*') {
            // "*?" and "**" match what "*" matches.
            while (i < pattern.size() && (pattern[i] == '*' || pattern[i] == '?')) ++i;
            elements_.emplace_back(Element::kStar);
        } else if (c == U'?') {
            elements_.emplace_back(Element::kSet, true);
        } else if (c == U'[') {
            size_t j = i;
            const bool negated = j < pattern.size() && pattern[j] == '!';
            if (negated) ++j;
            std::vector<char32_t> members;
            bool closed = false;
            while (j < pattern.size()) {
                const char32_t m = next_char(reader, pattern, j);
                if (m == U']' && !members.empty()) {
                    closed = true;
                    break;
                }
                members.push_back(m);
            }
            if (!closed || members.size() == 1) {
                elements_.emplace_back(Element::kChar, false, U'[');
                continue;
            }
            Element set(Element::kSet, negated);
            for (size_t k = 0; k < members.size();) {
                if (k + 2 < members.size() && members[k + 1] == U'-') {
                    if (members[k + 2] < members[k])
                        throw std::invalid_argument("a range of a set ends before it starts");
                    set.ranges.push_back({members[k], members[k + 2]});
                    k += 3;
                } else {
                    set.ranges.push_back({members[k], members[k]});
                    ++k;
                }
            }
            elements_.push_back(std::move(set));
            i = j;
        } else {
            elements_.emplace_back(Element::kChar, false, c);
        }
    }
}

bool TWildcardPattern::accepts(const Element& e, char32_t cp) const {
    if (e.kind == Element::kChar) return cp == e.ch;
    bool in = false;
    for (const Range& r : e.ranges)
        if (cp >= r.first && cp <= r.last) {
            in = true;
            break;
        }
    return in != e.negated;
}

bool TWildcardPattern::Matches(std::string_view text) const {
    const TAnsiCharReader reader;
    const size_t n = elements_.size();
    size_t t = 0, p = 0;
    // The last '*' passed and where its run would end if it took one more
    // character; every other element takes exactly one character, so going
    // back to the last '*' is enough.
    size_t star = n, retry = 0;
    while (t < text.size()) {
        if (p < n && elements_[p].kind == Element::kStar) {
            star = p++;
            retry = t;
            continue;
        }
        if (p < n) {
            size_t next = t;
            if (accepts(elements_[p], next_char(reader, text, next))) {
                t = next;
                ++p;
                continue;
            }
        }
        if (star == n) return false;
        next_char(reader, text, retry);
        t = retry;
        p = star + 1;
    }
    while (p < n && elements_[p].kind == Element::kStar) ++p;
    return p == n;
}

} // namespace vcl
