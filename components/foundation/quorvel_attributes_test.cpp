/*
 * Checks the attribute set from the outside: which names are accepted, how a text is typed, that
 * values come back from their stored text, and which error a failing call raises. Expected stored
 * texts are written out in full, so a change of a text form fails here. Plain string literals
 * serve as names; the set takes them as it takes interned ones.
 */
#include "components/foundation/quorvel_attributes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "platform/classes/strings.h"
#include "platform/sysutils/datetime.h"

namespace Quorvelcube {
namespace {

using A = TQuorvelAttributes;
using testing::raised;
using testing::Raised;

TEST(QuorvelAttributes, NameRule) {
    A attrs;
    for (const char* ok : {"a", "_x.y2", "cube.dim_1.level", "A_B"}) {
        EXPECT_NO_THROW(attrs.setattr(ok, 1)) << ok;
        // Two calls with equal text must return the same object, so the pointers are compared.
        EXPECT_EQ(A::InternAttrName(ok), A::InternAttrName(ok));
    }
    for (const char* bad : {"", "1a", "a..b", "a.", ".a", "a-b", "a b"}) {
        EXPECT_EQ(raised([&] { attrs.setattr(bad, 1); }),
                  (Raised{"EOLAPFieldError", 51, std::string("Attribute name '") + bad + "' is invalid."}))
            << bad;
        // Reads check the name too: a malformed one raises and is not reported as absent.
        EXPECT_EQ(raised([&] { attrs.HasAttr(bad); }).code, 51);
    }
    EXPECT_EQ(raised([] { A::InternAttrName(nullptr); }).code, 21);
}

TEST(QuorvelAttributes, TextsAreTypedByTheirForm) {
    struct Case {
        const char* text;
        A::AttrType type;
        std::string stored;
    };
    // Some near misses end as strings: "FALSE" because only the first letter may vary in case,
    // "1e5" because a double needs a point, and "5." because digits must follow it. "0" gains its
    // sign in the stored form, and ".5" after the seconds becomes 500 milliseconds.
    const Case cases[] = {
        {"True", A::atBoolean, "true"},
        {"false", A::atBoolean, "false"},
        {"FALSE", A::atString, "'FALSE"},
        {"-12", A::atInteger, "-12"},
        {"+7", A::atInteger, "+7"},
        {"0", A::atInteger, "+0"},
        {"1.5E3", A::atDouble, "+1.5000000000000000000e+03"},
        {".5", A::atDouble, "+5.0000000000000000000e-01"},
        {"-0.25e+1", A::atDouble, "-2.5000000000000000000e+00"},
        {"1e5", A::atString, "'1e5"},
        {"5.", A::atString, "'5."},
        {"2004-01-31-12.30.45", A::atDateTime, "2004-01-31-12.30.45.000000"},
        {"2004-01-31-12.30.45.123000", A::atDateTime, "2004-01-31-12.30.45.123000"},
        {"2004-01-31-12.30.45.5", A::atDateTime, "2004-01-31-12.30.45.500000"},
        {"'true", A::atString, "'true"},
        {"''quoted", A::atString, "''quoted"},
        {"abc", A::atString, "'abc"},
        {"", A::atString, "'"},
    };
    for (const Case& c : cases) {
        // A fresh set for each row, so a value left from the row before cannot pass for the
        // result.
        A attrs;
        attrs.setattr_from_text("x", c.text);
        EXPECT_EQ(attrs.HasAttr("x"), c.type) << c.text;
        EXPECT_EQ(std::string(attrs.internal_repr("x")), c.stored) << c.text;
    }
    A attrs;
    EXPECT_EQ(raised([&] { attrs.setattr_from_text("x", nullptr); }).code, 21);
    EXPECT_EQ(raised([&] { attrs.setattr_from_text(nullptr, "1"); }).code, 21);
    // Month 13 fits the digit pattern and is therefore taken as a date-time, then refused on
    // encoding instead of being kept as a string.
    EXPECT_THROW(attrs.setattr_from_text("x", "2004-13-01-00.00.00"), vcl::EConvertError);
}

// Integers hold 32 bits: a text beyond them is refused whole, never wrapped,
// and a stored text beyond them cannot be read as an int.
TEST(QuorvelAttributes, IntegersBeyond32BitsAreRefused) {
    // The rows sit on both sides of the limits. "+4294967297" is 2^32 + 1 and would wrap to 1; the
    // last text overflows 64 bits as well, so it exercises the errno check and not the comparison.
    const struct {
        const char* text;
        int value; // 0: refused
    } cases[] = {
        {"+2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"+2147483648", 0}, {"-2147483649", 0},
        {"+4294967297", 0},          {"+99999999999999999999999", 0},
    };
    for (const auto& c : cases) {
        A attrs;
        // The 5 shows afterwards whether a refused text disturbed the old value.
        attrs.setattr("x", 5);
        if (c.value) {
            attrs.setattr_from_text("x", c.text);
            int v = 0;
            EXPECT_EQ(*attrs.getattr("x", &v), c.value) << c.text;
            continue;
        }
        EXPECT_EQ(raised([&] { attrs.setattr_from_text("x", c.text); }),
                  (Raised{"EOLAPOutOfRange", 23,
                          std::string("Value '") + c.text +
                              "' of parameter 'text' in method setattr_from_text() is out of range."}));
        int v = 0;
        EXPECT_EQ(*attrs.getattr("x", &v), 5) << "changed by a refused text";
        // setattribute stores the text unparsed, which puts an oversized integer in place for the
        // read to refuse.
        attrs.setattribute("x", c.text);
        EXPECT_EQ(raised([&] { attrs.getattr("x", &v); }).code, 23) << c.text;
    }
}

// Every typed value comes back through its stored text with its type and value.
TEST(QuorvelAttributes, StoredTextsRoundTrip) {
    A source;
    source.setattr("s.plain", std::string("Sales 2004"));
    // The const char* overload makes this a string; without it the literal would convert to bool
    // in preference to std::string.
    source.setattr("s.number_like", "12");
    source.setattr("s.quoted", "'x");
    source.setattr("i.two", 2);
    source.setattr("i.minus_one", -1);
    // Written as a difference because 2147483648 by itself does not fit an int.
    source.setattr("i.large", -2147483647 - 1);
    source.setattr("d.fraction", -1234.5678);
    source.setattr("d.tiny", 1e-300);
    source.setattr("d.third", 1.0 / 3);
    source.setattr("b.no", false);
    const vcl::TDateTime when = vcl::EncodeDateTime(2004, 2, 29, 23, 59, 58, 987);
    source.setattr_datetime("t.when", when);

    A copy;
    vcl::TOwned<vcl::TStringList> names(source.Dir());
    ASSERT_TRUE(names);
    // Three strings, three integers, three doubles, one boolean and one date-time.
    EXPECT_EQ(names->Count(), 11);
    for (int i = 0; i < names->Count(); ++i) {
        const std::string name = names->Get(i);
        copy.setattr_from_text(name.c_str(), source.internal_repr(name.c_str()));
        EXPECT_EQ(copy.HasAttr(name.c_str()), source.HasAttr(name.c_str())) << name;
    }
    std::string s;
    EXPECT_EQ(*copy.getattr("s.plain", &s), "Sales 2004");
    EXPECT_EQ(*copy.getattr("s.number_like", &s), "12");
    EXPECT_EQ(*copy.getattr("s.quoted", &s), "'x");
    int i = 0;
    EXPECT_EQ(*copy.getattr("i.two", &i), 2);
    EXPECT_EQ(*copy.getattr("i.minus_one", &i), -1);
    EXPECT_EQ(*copy.getattr("i.large", &i), -2147483647 - 1);
    double d = 0;
    for (const char* n : {"d.fraction", "d.tiny", "d.third"})
        EXPECT_EQ(*copy.getattr(n, &d), *source.getattr(n, &d)) << n;
    // Starts as true so that a read which sets nothing would fail the check.
    bool b = true;
    EXPECT_FALSE(*copy.getattr("b.no", &b));
    vcl::TDateTime t = 0;
    EXPECT_EQ(*copy.getattr_datetime("t.when", &t), when);
    EXPECT_EQ(std::string(copy.internal_repr("t.when")), "2004-02-29-23.59.58.987000");
}

TEST(QuorvelAttributes, StoredForms) {
    A attrs;
    attrs.setattr("zero", 0.0);
    attrs.setattr("nan", std::numeric_limits<double>::quiet_NaN());
    attrs.setattr("one_and_half", 1.5);
    attrs.setattr("two", 2);
    attrs.setattr("five", -5);
    attrs.setattr("yes", true);
    EXPECT_STREQ(attrs.internal_repr("zero"), "+0.0");
    // The zero keeps its point, so it is still a double and not the integer "+0".
    EXPECT_EQ(attrs.HasAttr("zero"), A::atDouble);
    EXPECT_STREQ(attrs.internal_repr("nan"), "+0.0");
    EXPECT_STREQ(attrs.internal_repr("one_and_half"), "+1.5000000000000000000e+00");
    EXPECT_STREQ(attrs.internal_repr("two"), "+2");
    EXPECT_STREQ(attrs.internal_repr("five"), "-5");
    EXPECT_STREQ(attrs.internal_repr("yes"), "true");
    EXPECT_EQ(attrs.internal_repr("absent"), nullptr);
}

TEST(QuorvelAttributes, TypedReadsCheckTypeAndPresence) {
    A attrs;
    attrs.setattr("n", 2);
    double d = 9.5;
    // The stored "+2" is an integer, and a read as double does not widen it.
    EXPECT_EQ(raised([&] { attrs.getattr("n", &d); }),
              (Raised{"EOLAPFieldError", 52, "The type of attribute 'n' does not match requested type."}));
    EXPECT_EQ(raised([&] { attrs.getattr("absent", &d); }),
              (Raised{"EOLAPFieldError", 53, "Attribute 'absent' not found."}));
    EXPECT_EQ(*attrs.getattr("absent", &d, false), 9.5);
    EXPECT_EQ(attrs.ensure_attr("absent", A::atDouble, false), nullptr);

    attrs.DelAttr("n", true);
    EXPECT_EQ(attrs.HasAttr("n"), A::atNone);
    EXPECT_EQ(raised([&] { attrs.DelAttr("n", true); }).code, 53);
    EXPECT_NO_THROW(attrs.DelAttr("n", false));
    EXPECT_EQ(attrs.GetCount(), 0);
}

TEST(QuorvelAttributes, NewSetsShareOneEmptyHashUntilTheirFirstWrite) {
    A first, second;
    EXPECT_EQ(first.GetCount(), 0);
    EXPECT_EQ(first.HasAttr("anything.at_all"), A::atNone);
    EXPECT_EQ(first.Dir(), nullptr);
    // Removing from a set that has never been written to must leave the shared hash alone.
    first.DelAttr("a", false);
    first.setattr("a", 1);
    EXPECT_EQ(first.GetCount(), 1);
    // This would be 1 if the write had gone into the shared hash.
    EXPECT_EQ(second.GetCount(), 0);
    // A set made after that write would also see "a" if the shared hash had been touched.
    A third;
    EXPECT_EQ(third.HasAttr("a"), A::atNone);
    first.DelAttr("a", true);
    // The set has its own hash by now; emptied, it still lists as null.
    EXPECT_EQ(first.Dir(), nullptr);
}

} // namespace
} // namespace Quorvelcube
