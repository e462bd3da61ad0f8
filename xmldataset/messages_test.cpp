#include "xmldataset/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(Messages, TextsByNumber) {
    EXPECT_EQ(load_message(2, {"Last"}), "Illegal operation 'Last' on unidirectional Dataset.");
    EXPECT_EQ(load_message(2),
              "Illegal operation '%s' on unidirectional Dataset."); // no arguments: as stored
    EXPECT_EQ(load_message(3), "Dataset has no records. ");
    EXPECT_EQ(load_message(999, {"x"}), "code = 999. (Resource string for this message not found).");
    EXPECT_EQ(load_message(0), "code = 0. (Resource string for this message not found).");

    const EXMLDateTimeFmtError format(47);
    EXPECT_EQ(format.Code, 47);
    EXPECT_EQ(format.Message(),
              "Format value is invalid. Reason: date format starts with unexpected symbols.");
    const EXMLDataSetParseError parse("mismatched tag", 3, 7);
    EXPECT_EQ(parse.Code, 21);
    EXPECT_EQ(parse.Message(), "XML parsing error at line 3 column 7: 'mismatched tag'.");
    EXPECT_EQ(parse.Line, 3);
    EXPECT_EQ(parse.Column, 7);
    EXPECT_TRUE(parse.Is<vcl::EDatabaseError>());
}

} // namespace
