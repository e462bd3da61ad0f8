// Namespace-qualified record type names (a::b::T, optionally rooted "::T").
//
// The encoded form holds every component preceded by a marker byte: 0x02
// before a namespace component, 0x01 before the final name. Names compare by
// their encoded form alone, as unsigned bytes (the rooted bit plays no part).
// Parsing never throws: a text that is no name gives the empty name
// (name_pos 0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace osk {

class qualified_name {
public:
    // Bits of flags.
    enum : uint32_t {
        rooted = 0x1,         // the text began with "::"
        qualified = 0x2,      // the first component is a namespace component
        has_final_name = 0x4, // the name has a final name
    };
    // Flags of parse.
    enum : uint32_t {
        accept_namespace = 0x1, // a trailing "::" makes the name a namespace name
        namespace_name = 0x2,   // every component is a namespace component
        encoded_form = 0x4,     // the text is an encoded form
        strict = 0x8,           // a component that is not wholly an identifier empties the name
    };
    static constexpr char namespace_marker = 0x02;
    static constexpr char name_marker = 0x01;
    static constexpr int32_t all = 2147483647;

    qualified_name() = default;
    explicit qualified_name(std::string_view text, uint32_t parse_flags = 0) { parse(text, parse_flags); }

    // Length of the identifier ([A-Za-z_][A-Za-z0-9_]*, ASCII only) at the
    // start of text, at most length; 0 when there is none.
    static int32_t scan_identifier(const char* text, int64_t length) noexcept;

    // Replaces this name by the one in text.
    void parse(std::string_view text, uint32_t parse_flags);
    void parse_encoded(std::string_view encoded_text);

    // Components i up to, not including, j, joined by "::"; "::" first when
    // i is 0 and the name is rooted.
    std::string str(int32_t i = 0, int32_t j = all) const;
    // The namespace components, as encoded form (0x02-marked) or as text.
    std::string namespace_part(bool encoded_result) const;
    // Replaces the final name of this name by the whole of other.
    void qualify(const qualified_name& other);

    bool empty() const noexcept { return name_pos == 0; }
    int32_t component_count() const noexcept { return static_cast<int32_t>(lengths.size()); }

    friend bool operator==(const qualified_name& a, const qualified_name& b) {
        return a.encoded == b.encoded;
    }
    friend bool operator<(const qualified_name& a, const qualified_name& b) { return a.encoded < b.encoded; }

    std::string encoded;  // markers and components
    std::string lengths;  // per stored component: its length + 1, as a byte
    int32_t name_pos = 0; // offset of the final name's first character
    uint32_t flags = 0;

private:
    void clear() noexcept;
};

} // namespace osk
