/*
 * Pins the parsed form of qualified names byte by byte, then the operations built on it. Expected
 * results are given as complete shapes, because a wrong length, offset or flag could go unseen in
 * the printed text alone.
 */
#include "recordtypes/qualified_name.h"

#include <gtest/gtest.h>

namespace osk {
namespace {

struct shape {
    std::string encoded;
    std::string lengths;
    int32_t name_pos;
    uint32_t flags;
    std::string text;
};

// The what text names the failing case, as the cases of a table share one call.
void expect_shape(const qualified_name& n, const shape& s, const std::string& what) {
    EXPECT_EQ(n.encoded, s.encoded) << what;
    EXPECT_EQ(n.lengths, s.lengths) << what;
    EXPECT_EQ(n.name_pos, s.name_pos) << what;
    EXPECT_EQ(n.flags, s.flags) << what;
    EXPECT_EQ(n.str(), s.text) << what;
}

// Rejected input has to match this in each part, with no flag or length left behind: "::" gives
// flags 0, not the rooted bit 0x1.
const shape empty_name{"", "", 0, 0, ""};

TEST(QualifiedName, ParseEdgeCases) {
    using namespace std::string_literals;
    // The literals are split after \x02 because a hexadecimal escape takes in the hex digits that
    // follow: "\x02a" would be the single character 0x2A. In the expected flags, 0x6 is qualified
    // plus has_final_name, and 0x5 is rooted plus has_final_name.
    const struct {
        std::string text;
        uint32_t flags;
        shape expected;
    } cases[] = {
        {"a::b::T",
         0,
         {"\x02"
          "a\x02"
          "b\x01T",
          "\x02\x02\x02", 5, 0x6, "a::b::T"}},
        {"::T", 0, {"\x01T", "\x02", 1, 0x5, "::T"}},
        {"T", 0, {"\x01T", "\x02", 1, 0x4, "T"}},
        {"a::", 0, empty_name},
        {"a::",
         0x1,
         {"\x02"
          "a\x01",
          "\x02", 3, 0x2, "a"}},
        {"a",
         0x3,
         {"\x02"
          "a\x01",
          "\x02", 3, 0x2, "a"}},
        {"", 0x3, empty_name},
        {"", 0, empty_name},
        {"::", 0, empty_name},
        {"1x", 0, empty_name},
        {"a b",
         0,
         {"\x01"
          "a",
          "\x02", 1, 0x4, "a"}},
        {"a b", 0x8, empty_name},
        {"a::b c",
         0,
         {"\x02"
          "a\x01"
          "b",
          "\x02\x02", 3, 0x6, "a::b"}},
        {"a::b c", 0x8, empty_name},
        {"a:b",
         0,
         {"\x01"
          "a",
          "\x02", 1, 0x4, "a"}},
        {"a::::b", 0, empty_name},
        {"a::::b",
         0x1,
         {"\x02"
          "a\x01",
          "\x02", 3, 0x2, "a"}},
        {"x1::_y", 0, {"\x02x1\x01_y", "\x03\x03", 4, 0x6, "x1::_y"}},
        {"T\xC3\xA4", 0x8, empty_name},
        {"T", 0x4, empty_name}, // flag 0x4: the text must start with a marker byte
        {std::string(254, 'n'), 0, {"\x01"s + std::string(254, 'n'), "\xFF", 1, 0x4, std::string(254, 'n')}},
        // a component longer than its length byte can describe is no name
        {std::string(255, 'n'), 0, empty_name},
    };
    for (const auto& c : cases) expect_shape(qualified_name(c.text, c.flags), c.expected, c.text);
}

TEST(QualifiedName, RootedNamesEqualUnrooted) {
    qualified_name rooted("::shop::Sale"), plain("shop::Sale");
    EXPECT_EQ(rooted, plain);
    EXPECT_EQ(rooted.str(), "::shop::Sale");
    EXPECT_EQ(rooted.str(1, 2), "Sale");
    EXPECT_FALSE(plain < rooted || rooted < plain);
    // Order is that of the encoded bytes: namespace components (0x02) sort after final names (0x01).
    EXPECT_LT(qualified_name("zeta"), qualified_name("a::b"));
}

TEST(QualifiedName, ComponentRanges) {
    qualified_name n("a::b::T");
    EXPECT_EQ(n.str(1, 2), "b");
    EXPECT_EQ(n.str(0, 0), "");
    // Both bounds are clamped to 3, the component count, which makes the range empty.
    EXPECT_EQ(n.str(5, 9), "");
    EXPECT_EQ(n.str(1), "b::T");
    // The leading "::" belongs to a range starting at 0, even when the final name is left out.
    EXPECT_EQ(qualified_name("::a::T").str(0, 1), "::a");
}

TEST(QualifiedName, NamespacePartAndReadingBack) {
    qualified_name n("a::b::T");
    EXPECT_EQ(n.namespace_part(true), "\x02"
                                      "a\x02"
                                      "b");
    EXPECT_EQ(n.namespace_part(false), "a::b");
    EXPECT_EQ(qualified_name("T").namespace_part(true), "");
    EXPECT_EQ(qualified_name("T").namespace_part(false), "");
    EXPECT_EQ(qualified_name("::a::T").namespace_part(false), "::a");

    qualified_name back(n.namespace_part(true), qualified_name::encoded_form);
    // name_pos is 4, the size of the encoded text, since no final name follows.
    expect_shape(back,
                 {"\x02"
                  "a\x02"
                  "b",
                  "\x02\x02", 4, 0x2, "a::b"},
                 "read back");
    qualified_name whole;
    // The encoding holds no rooted bit, so the full round trip is checked on an unrooted name.
    whole.parse_encoded(n.encoded);
    expect_shape(whole, {n.encoded, n.lengths, 5, 0x6, "a::b::T"}, "whole");

    // In order: an unknown marker, a component starting with a digit, an empty namespace
    // component, an empty final name, a marker inside the final name, and an empty final name
    // after a namespace.
    for (const char* bad : {"\x03x",
                            "\x02"
                            "1a",
                            "\x02\x01T", "\x01", "\x01T\x02x",
                            "\x02"
                            "a\x01"}) {
        qualified_name q;
        q.parse_encoded(bad);
        EXPECT_TRUE(q.empty()) << bad;
        EXPECT_EQ(q.lengths, "");
    }
}

TEST(QualifiedName, Qualify) {
    qualified_name a("a::T");
    // The final name T gives way to both components of the other name, so the lengths go from two
    // entries to three.
    a.qualify(qualified_name("b::U"));
    expect_shape(a,
                 {"\x02"
                  "a\x02"
                  "b\x01U",
                  "\x02\x02\x02", 5, 0x6, "a::b::U"},
                 "a::T by b::U");
    qualified_name t("T");
    // Neither side has a namespace: the cut is at 0 and the whole encoded form is replaced.
    t.qualify(qualified_name("U"));
    expect_shape(t, {"\x01U", "\x02", 1, 0x4, "U"}, "T by U");
    qualified_name ns("ns::T");
    ns.qualify(qualified_name("U"));
    EXPECT_EQ(ns.str(), "ns::U");
    EXPECT_EQ(ns, qualified_name("ns::U"));
    qualified_name unchanged("a::T");
    // An empty name has nothing to put in place of T, so the call changes nothing.
    unchanged.qualify(qualified_name());
    EXPECT_EQ(unchanged.str(), "a::T");
}

} // namespace
} // namespace osk
