// Qualified names over arbitrary bytes: the first byte holds the parse flags
// of two names (low and high four bits), the rest their texts separated by
// the first '/'. Every name parsed, read from its encoded form or made by
// qualify keeps the shape its header describes, and its text parses back to
// the same name.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "recordtypes/qualified_name.h"

namespace {

using osk::qualified_name;

void check(bool holds) {
    if (!holds) std::abort();
}

bool identifier(std::string_view s) {
    return !s.empty() && qualified_name::scan_identifier(s.data(), int64_t(s.size())) == int32_t(s.size());
}

// Every length byte covers one marked identifier; only the final name has
// the 0x01 marker, and a namespace name may end in a lone 0x01.
void check_shape(const qualified_name& n) {
    if (n.name_pos == 0) {
        check(n.encoded.empty() && n.lengths.empty() && n.flags == 0);
        return;
    }
    const bool final_name = n.flags & qualified_name::has_final_name;
    size_t offset = 0, last = 0;
    for (size_t c = 0; c < n.lengths.size(); ++c) {
        const size_t length = static_cast<unsigned char>(n.lengths[c]);
        check(length >= 2 && offset + length <= n.encoded.size());
        const bool is_final = final_name && c + 1 == n.lengths.size();
        check(n.encoded[offset] ==
              (is_final ? qualified_name::name_marker : qualified_name::namespace_marker));
        check(identifier(std::string_view(n.encoded).substr(offset + 1, length - 1)));
        last = offset;
        offset += length;
    }
    const std::string_view rest = std::string_view(n.encoded).substr(offset);
    if (final_name) {
        check(rest.empty() && n.name_pos == int32_t(last + 1));
    } else {
        check(rest.empty() || rest == std::string_view(&qualified_name::name_marker, 1));
        check(n.name_pos == int32_t(n.encoded.size()));
    }
    check(((n.flags & qualified_name::qualified) != 0) == (n.encoded[0] == qualified_name::namespace_marker));
}

std::string without_root(const std::string& text) {
    return text.rfind("::", 0) == 0 ? text.substr(2) : text;
}

void check_round_trips(const qualified_name& n) {
    check_shape(n);
    if (n.empty()) return;
    const bool final_name = n.flags & qualified_name::has_final_name;
    const std::string text = n.str();

    // The text form reads back to the same name, strictly too.
    const uint32_t as_text = final_name ? 0u : uint32_t(qualified_name::namespace_name);
    for (uint32_t strict : {0u, uint32_t(qualified_name::strict)}) {
        const qualified_name back(text, as_text | strict);
        if (!final_name && n.encoded.back() != qualified_name::name_marker) {
            // A namespace part read from its encoded form has no closing marker.
            check(back.encoded == n.encoded + qualified_name::name_marker);
        } else {
            check(back == n && back.lengths == n.lengths && back.name_pos == n.name_pos);
        }
        check(back.flags == n.flags);
    }
    if (final_name) {
        const qualified_name encoded(n.encoded, qualified_name::encoded_form);
        check(encoded == n && encoded.lengths == n.lengths && encoded.name_pos == n.name_pos);
        check(encoded.flags == (n.flags & ~uint32_t(qualified_name::rooted)));
    }

    // The namespace part in both forms names the same components.
    const std::string part = n.namespace_part(true);
    if (!part.empty()) {
        const qualified_name ns(part, qualified_name::encoded_form);
        check_shape(ns);
        check(ns.encoded == part && ns.str() == without_root(n.namespace_part(false)));
    }
    const int32_t k = n.component_count();
    for (int32_t i = -1; i <= k + 1; ++i) check(n.str(i, i + 1).size() <= text.size());
}

} // namespace

TESSAFORM_FUZZ_TARGET(qualified_name) {
    if (size == 0) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t slash = all.find('/');
    const std::string_view first_text = all.substr(0, slash);
    const std::string_view second_text =
        slash == std::string_view::npos ? std::string_view() : all.substr(slash + 1);

    qualified_name first(first_text, data[0] & 0xF);
    const qualified_name second(second_text, data[0] >> 4);
    check_round_trips(first);
    check_round_trips(second);
    check((first < second) != (second < first) || first == second);

    first.qualify(second);
    check_round_trips(first);
    return 0;
}
