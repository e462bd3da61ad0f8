/*
 * Checks the fixed texts of the error codes, the exception classes, the unsupported-operation
 * message and the library record. Texts are compared pair by pair, while the exceptions are
 * provoked and then caught through a base class, as a caller would do it.
 */
#include "recordtypes/osk_error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "recordtypes/test_values.h"

namespace osk {
namespace {

TEST(OskError, CodeTexts) {
    // Several pairs straddle the end of a group: 0x10C still has an empty text, 0x10D is already
    // unknown. A code with an empty text is thus told apart from one outside the table.
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {0x000, "Common error"},
        {0x002, ""},
        {0x006, ""},
        {0x007, "<unknown error>"},
        {0x10A, "Duplicate field name"},
        {0x10C, ""},
        {0x10D, "<unknown error>"},
        {0x208, "Duplicate fields"},
        {0x20B, "<unknown error>"},
        {0x308, "Cannot create new type - the typespace is full"},
        {0x309, ""},
        {0x30A, "<unknown error>"},
        {0x406, "Unsupported operation"},
        {0x409, "<unknown error>"},
        {0x500, "<unknown error>"},
        {-1, "<unknown error>"},
    };
    for (const auto& c : cases) EXPECT_STREQ(error_text(c.code), c.text) << std::hex << c.code;
}

TEST(OskError, ClassesCarryTheCodeAndAreLogicErrors) {
    try {
        throw incompatible_error("m", 0x404);
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "m");
        const auto* o = dynamic_cast<const osk_error*>(&e);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->code(), 0x404);
    }
    EXPECT_TRUE((std::is_base_of_v<osk_error, registration_error>));
}

TEST(OskError, UnsupportedReadingOfStringPtr) {
    std::istringstream in("x");
    const char* p = nullptr;
    try {
        testing::desc(st_string_ptr).read(in, &p, 1);
        FAIL();
    } catch (const osk_error& e) {
        EXPECT_EQ(e.code(), 0x406);
        EXPECT_STREQ(e.what(), "Reading from input stream is not supported for fields of type <string_ptr>");
    }
    try {
        // Id 18 has no type name, so the message falls back to <illegal> and the call still
        // throws.
        raise_unsupported_operation("Conversion from string", 18);
    } catch (const osk_error& e) {
        EXPECT_STREQ(e.what(), "Conversion from string is not supported for fields of type <illegal>");
    }
}

TEST(OskError, LibraryRecord) {
    const auto& r = library_info();
    EXPECT_STREQ(r.short_name, "osk");
    // The version packs one part per byte: 0x02 is 2, 0x06 is 6, 0x1A is 26 and 0x00 is 0.
    EXPECT_EQ(r.version, 0x02061A00u);
    EXPECT_STREQ(r.version_text, "2.6.26");
}

} // namespace
} // namespace osk
