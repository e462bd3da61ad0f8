/*
 * Turns the text of a qualified name into its marked, encoded form and back. Both parsers begin by
 * clearing the object and leave it empty when the text is rejected. The parallel lengths string
 * lets the text and namespace extraction walk the components without searching for markers, so
 * encoded, lengths, name_pos and flags have to change together.
 */
#include "recordtypes/qualified_name.h"

#include <algorithm>

namespace osk {

namespace {

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A component's length is kept in one byte as length + 1.
constexpr size_t max_component = 254;

// The scan stops at the first foreign character, so a full-length result proves that the whole
// component is an identifier.
bool whole_identifier(std::string_view s) {
    return !s.empty() && s.size() <= max_component &&
           qualified_name::scan_identifier(s.data(), static_cast<int64_t>(s.size())) ==
               static_cast<int32_t>(s.size());
}

} // namespace

int32_t qualified_name::scan_identifier(const char* text, int64_t length) noexcept {
    if (length <= 0 || !is_letter(text[0])) return 0;
    int64_t n = 1;
    while (n < length && (is_letter(text[n]) || is_digit(text[n]))) ++n;
    return static_cast<int32_t>(std::min<int64_t>(n, 2147483647));
}

void qualified_name::clear() noexcept {
    encoded.clear();
    lengths.clear();
    name_pos = 0;
    flags = 0;
}

void qualified_name::parse(std::string_view text, uint32_t parse_flags) {
    clear();
    if (text.empty()) return;
    if (parse_flags & encoded_form) {
        parse_encoded(text);
        return;
    }
    uint32_t f = 0;
    size_t pos = 0;
    if (text.substr(0, 2) == "::") {
        f |= rooted;
        pos = 2;
    }
    bool is_namespace = (parse_flags & namespace_name) != 0;
    bool after_separator = false;
    for (;;) {
        const size_t sep = text.find("::", pos);
        const size_t end = sep == std::string_view::npos ? text.size() : sep;
        const size_t segment = end - pos;
        const size_t n =
            static_cast<size_t>(scan_identifier(text.data() + pos, static_cast<int64_t>(segment)));
        // A leftover after the identifier matters under strict alone; without it "a b" yields "a".
        // An overlong component empties the name in either case, as 255 + 1 would not fit its
        // length byte.
        if ((n < segment && (parse_flags & strict)) || n > max_component) {
            encoded.clear();
            lengths.clear();
            break;
        }
        // An empty component after a separator makes "a::" a namespace name under accept_namespace
        // and no name otherwise. At the start of the text nothing is stored yet, so the name stays
        // empty.
        if (n == 0) {
            if (after_separator) {
                if (parse_flags & accept_namespace) {
                    is_namespace = true;
                } else {
                    encoded.clear();
                    lengths.clear();
                }
            }
            break;
        }
        // Which component is last is not known here, so each is first marked as a namespace; the
        // final name's marker is corrected after the loop.
        encoded += namespace_marker;
        encoded.append(text.substr(pos, n));
        lengths += static_cast<char>(n + 1);
        if (n < segment || sep == std::string_view::npos) break;
        pos = sep + 2;
        after_separator = true;
    }
    // Has to come before the code below, which reads lengths.back() and encoded[0].
    if (encoded.empty()) {
        clear();
        return;
    }
    if (!is_namespace) {
        // The last length byte counts the marker too: for "a::b::T" the encoded size is 6, so the
        // marker is at 6 - 2 = 4 and name_pos becomes 5.
        const size_t marker = encoded.size() - static_cast<unsigned char>(lengths.back());
        encoded[marker] = name_marker;
        f |= has_final_name;
        name_pos = static_cast<int32_t>(marker + 1);
    } else {
        // A namespace name ends in a bare name marker without a length entry: "a::" is stored in
        // three bytes, with one length and name_pos 3.
        encoded += name_marker;
        name_pos = static_cast<int32_t>(encoded.size());
    }
    if (encoded[0] == namespace_marker) f |= qualified;
    flags = f;
}

void qualified_name::parse_encoded(std::string_view text) {
    clear();
    if (text.empty() || (text[0] != namespace_marker && text[0] != name_marker)) return;
    size_t pos = 0;
    uint32_t f = 0;
    std::string lens;
    if (text[0] == namespace_marker) {
        while (pos < text.size() && text[pos] == namespace_marker) {
            const size_t start = pos + 1;
            size_t end = text.find_first_of(std::string_view("\x01\x02", 2), start);
            if (end == std::string_view::npos) end = text.size();
            if (!whole_identifier(text.substr(start, end - start))) return;
            lens += static_cast<char>(end - start + 1);
            pos = end;
        }
        f |= qualified;
        if (pos == text.size()) {
            encoded.assign(text);
            lengths = std::move(lens);
            name_pos = static_cast<int32_t>(text.size());
            flags = f;
            return;
        }
    }
    const size_t start = pos + 1;
    if (!whole_identifier(text.substr(start))) return;
    lens += static_cast<char>(text.size() - start + 1);
    encoded.assign(text);
    lengths = std::move(lens);
    name_pos = static_cast<int32_t>(start);
    flags = f | has_final_name;
}

std::string qualified_name::str(int32_t i, int32_t j) const {
    const int32_t k = component_count();
    i = std::clamp(i, 0, k);
    j = std::clamp(j, 0, k);
    if (i >= j) return std::string();
    std::string result = (i == 0 && (flags & rooted)) ? "::" : "";
    size_t offset = 0;
    for (int32_t c = 0; c < j; ++c) {
        const size_t len = static_cast<unsigned char>(lengths[c]) - 1u;
        if (c >= i) {
            if (c > i) result += "::";
            result.append(encoded, offset + 1, len);
        }
        offset += len + 1;
    }
    return result;
}

std::string qualified_name::namespace_part(bool encoded_result) const {
    if (empty()) return encoded;
    const int32_t n = component_count() - ((flags & has_final_name) ? 1 : 0);
    if (!encoded_result) return str(0, n);
    size_t bytes = 0;
    // The length bytes include the markers, so they add up to the encoded size of the namespace: 2
    // + 2 = 4 bytes for "a::b::T". A name marker that closes a namespace name is left out.
    for (int32_t c = 0; c < n; ++c) bytes += static_cast<unsigned char>(lengths[c]);
    return encoded.substr(0, bytes);
}

// An empty name on either side leaves this one unchanged. Otherwise "a::T" qualified by "b::U" is
// cut to 2 bytes and name_pos becomes 2 + 3 = 5, giving "a::b::U".
void qualified_name::qualify(const qualified_name& other) {
    if (empty() || other.empty()) return;
    // A namespace name ends in a name marker after parse but not after parse_encoded; the marker
    // must go before more components follow.
    size_t cut;
    if (flags & has_final_name)
        cut = static_cast<size_t>(name_pos) - 1;
    else
        cut = !encoded.empty() && encoded.back() == name_marker ? encoded.size() - 1 : encoded.size();
    encoded.resize(cut);
    encoded += other.encoded;
    if (flags & has_final_name) lengths.pop_back();
    lengths += other.lengths;
    name_pos = static_cast<int32_t>(cut) + other.name_pos;
    flags = (flags & ~has_final_name) | (other.flags & (has_final_name | qualified));
}

} // namespace osk
