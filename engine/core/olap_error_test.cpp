/*
 * Checks that engine exceptions can be caught as the standard exception classes and as the
 * engine's own bases, with code, text and name intact. The tests throw objects directly or through
 * helper functions, catch them by reference to a base, and read the members back. The type in a
 * catch clause is part of what is tested: if a base class changes, the exception escapes its
 * handler and the test fails.
 */
#include "engine/core/olap_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace PXOLAP;

TEST(OlapError, OutOfRangeIsCaughtByEveryBaseWithTheSameText) {
    const std::string text = "The number of cube facts is out of range";
    // The same throw is repeated below because a try block enters only the first handler that
    // matches, so each base needs its own block.
    auto thrower = [&] { throw olap_error<std::out_of_range>(0x40002, text); };

    try {
        thrower();
    } catch (const olap_exception& e) {
        EXPECT_EQ(e.code, 0x40002u);
        // text is a std::string, so this compares characters, not addresses as two char pointers
        // would.
        EXPECT_EQ(e.what(), text);
    }
    try {
        thrower();
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(e.what(), text);
    }
    try {
        thrower();
    } catch (const std::logic_error& e) {
        EXPECT_EQ(e.what(), text);
    }
    // std::exception must be an unambiguous base: were it inherited twice without virtual
    // inheritance, this handler would not match.
    try {
        thrower();
    } catch (const std::exception& e) {
        EXPECT_EQ(e.what(), text);
    }
    EXPECT_THROW(thrower(), PXOLAP::out_of_range);
}

TEST(OlapError, FieldErrorIsADomainErrorThatKeepsItsName) {
    try {
        throw field_error(0x20009, "Duplicate fact name: 'sales'", "sales");
    } catch (const olap_error<std::domain_error>& e) {
        EXPECT_EQ(e.code, 0x20009u);
        EXPECT_STREQ(e.what(), "Duplicate fact name: 'sales'");
        // The handler names only a base, so the cast shows that the object is still a whole
        // field_error. ASSERT_NE leaves the test before a null pointer is read.
        auto* fe = dynamic_cast<const field_error*>(&e);
        ASSERT_NE(fe, nullptr);
        EXPECT_EQ(fe->name, "sales");
    }
}

TEST(OlapError, DerivedClassesMeetTheirStandardCategory) {
    EXPECT_THROW(throw limits_error(0x1000001, "x"), PXOLAP::out_of_range);
    EXPECT_THROW(throw limits_error(0x1000001, "x"), std::out_of_range);
    EXPECT_THROW(throw algorithm_error(0x400001, "x"), olap_error<std::runtime_error>);
    EXPECT_THROW(throw algorithm_error(0x400001, "x"), std::runtime_error);
    EXPECT_THROW(throw internal_error(0x100001, "x"), PXOLAP::logic_error);
    EXPECT_THROW(throw olap_error<std::invalid_argument>(0x10003, "x"), std::logic_error);
}

TEST(OlapError, CopiesKeepCodeMessageAndName) {
    field_error original(0x2000a, "Duplicate field name: '$reccount'", "$reccount");
    field_error copy(original);
    EXPECT_EQ(copy.code, original.code);
    EXPECT_STREQ(copy.what(), original.what());
    EXPECT_EQ(copy.name, "$reccount");

    internal_error a(0x100002, "first"), b(0x100003, "second");
    // Assignment must replace both parts: b starts as 0x100003 with "second" and ends as 0x100002
    // with "first".
    b = a;
    EXPECT_EQ(b.code, 0x100002u);
    EXPECT_STREQ(b.what(), "first");
}

TEST(OlapError, ClassNamesAreTheFullEngineNames) {
    struct Case {
        std::function<void()> thrower;
        const char* name;
    };
    const Case cases[] = {
        {[] { throw olap_error<std::invalid_argument>(1, "m"); },
         "PXOLAP::olap_error<std::invalid_argument>"},
        {[] { throw olap_error<std::domain_error>(1, "m"); }, "PXOLAP::olap_error<std::domain_error>"},
        {[] { throw olap_error<std::out_of_range>(1, "m"); }, "PXOLAP::olap_error<std::out_of_range>"},
        {[] { throw olap_error<std::runtime_error>(1, "m"); }, "PXOLAP::olap_error<std::runtime_error>"},
        {[] { throw olap_error<std::logic_error>(1, "m"); }, "PXOLAP::olap_error<std::logic_error>"},
        {[] { throw field_error(1, "m", "f"); }, "PXOLAP::field_error"},
        {[] { throw limits_error(1, "m"); }, "PXOLAP::limits_error"},
        {[] { throw algorithm_error(1, "m"); }, "PXOLAP::algorithm_error"},
        {[] { throw internal_error(1, "m"); }, "PXOLAP::internal_error"},
    };
    for (const auto& c : cases) {
        try {
            c.thrower();
            ADD_FAILURE() << "nothing thrown for " << c.name;
        } catch (const olap_exception& e) {
            // Called through the base reference, class_name must answer for the thrown type: a
            // field_error reports its own name, not that of its olap_error base.
            EXPECT_STREQ(e.class_name(), c.name);
            EXPECT_STREQ(e.what(), "m");
        }
    }
}

TEST(OlapError, ThrowOutOfRangeFillsTheFormat) {
    struct Case {
        uint32_t code;
        const char* format;
        int value;
        const char* message;
    };
    const Case cases[] = {
        {0x40005, "The number of dimension '%d' is out of range for the cube", 130,
         "The number of dimension '130' is out of range for the cube"},
        {0x40003, "The number of dimensions in the permutation is out of range", 200,
         "The number of dimensions in the permutation is out of range"},
        {0x40004, "The number of fact '%d' is out of range for the cube", -1,
         "The number of fact '-1' is out of range for the cube"},
    };
    for (const auto& c : cases) {
        try {
            // In the first case 130 replaces %d; the second format has no placeholder, so 200 must
            // leave the text unchanged; -1 must keep its sign.
            throw_out_of_range(c.code, c.format, c.value);
        } catch (const PXOLAP::out_of_range& e) {
            EXPECT_EQ(e.code, c.code);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    try {
        // This helper takes just the number and supplies the code and the format itself.
        throw_dimension_number_out_of_range(7);
    } catch (const PXOLAP::out_of_range& e) {
        EXPECT_EQ(e.code, 0x40005u);
        EXPECT_STREQ(e.what(), "The number of dimension '7' is out of range for the cube");
    }
}

} // namespace
