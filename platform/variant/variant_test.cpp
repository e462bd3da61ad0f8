/*
 * Checks Variant mostly with tables of cases: type codes, conversions, conversion errors and
 * comparison each have a list of rows that one loop runs through. Single checks after a loop cover
 * what does not fit its columns, such as dates and AsType. The last test covers TVarRec, whose
 * elements must keep their values after the sources are gone. The tests share no state, so a new
 * row affects only its own loop.
 */
#include "platform/variant/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "platform/core/exceptions.h"
#include "platform/sysutils/datetime.h"
#include "platform/variant/varrec.h"

using namespace vcl;

// The expected codes are written as numbers, not as enumerators, because callers test them by
// number; renumbering the enum would fail here.
TEST(VariantTest, TypeCodes) {
    struct Case {
        Variant v;
        uint16_t type;
    };
    // The casts choose the constructor and with it the code: a plain 1 is an int32_t and gives 3,
    // int16_t(1) gives 2, and 1.5f gives 4 where 1.5 gives 5.
    const Case cases[] = {
        {Variant(), 0},
        {Variant::Null(), 1},
        {Variant(int16_t(1)), 2},
        {Variant(1), 3},
        {Variant(1.5f), 4},
        {Variant(1.5), 5},
        {Variant(Currency::FromScaled(1)), 6},
        {Variant::FromDate(2.0), 7},
        {Variant(u"w"), 8},
        {Variant(true), 11},
        {Variant(int8_t(1)), 16},
        {Variant(uint8_t(1)), 17},
        {Variant(uint16_t(1)), 18},
        {Variant(uint32_t(1)), 19},
        {Variant(int64_t(1)), 20},
        {Variant("s"), 0x100},
    };
    for (const Case& c : cases) EXPECT_EQ(VarType(c.v), c.type) << VarTypeName(c.type);
}

TEST(VariantTest, Conversions) {
    // Each row: a value and its string, integer (or the error), double and boolean.
    struct Case {
        Variant v;
        const char* str;
        // Not compared in the "TRUE" row, where AsInt64 must throw.
        int64_t integer;
        // Not compared in the "TRUE" and " $1F " rows, whose 0 is only a filler.
        double dbl;
        bool boolean;
    };
    // Rounding to integer goes half to even, so 2.5 gives 2 and 3.5 gives 4. Currency is scaled by
    // 10000: 125000 is 12.5 and rounds to 12, while -5 is -0.0005 and rounds to 0. The float 0.1f
    // shows its widened double value, cut to 15 significant digits in the text. True converts to
    // -1 although its raw slot holds 1.
    const Case cases[] = {
        {Variant(), "", 0, 0, false},
        {Variant(int16_t(-5)), "-5", -5, -5, true},
        {Variant(2.5), "2.5", 2, 2.5, true},           // half to even
        {Variant(3.5), "3.5", 4, 3.5, true},
        {Variant(0.1f), "0.100000001490116", 0, 0.10000000149011612, true},
        {Variant(Currency::FromScaled(125000)), "12.5", 12, 12.5, true},
        {Variant(Currency::FromScaled(-5)), "-0.0005", 0, -0.0005, true},
        {Variant(true), "True", -1, -1, true},
        {Variant(false), "False", 0, 0, false},
        {Variant("42"), "42", 42, 42, true},
        {Variant(" $1F "), " $1F ", 31, 0, true},
        {Variant("2.5"), "2.5", 2, 2.5, true},
        {Variant("TRUE"), "TRUE", 0, 0, true},
        {Variant(u"7"), "7", 7, 7, true},
        {Variant(int64_t(1) << 40), "1099511627776", int64_t(1) << 40, 1099511627776.0, true},
    };
    for (const Case& c : cases) {
        // Adds the row's text to a failure message, since all rows fail at the same source lines.
        SCOPED_TRACE(c.str);
        EXPECT_EQ(c.v.AsString(), c.str);
        // The std::string makes == compare characters; two const char* would compare addresses.
        // "TRUE" reads as a Boolean but not as a number.
        if (std::string(c.str) == "TRUE") {
            EXPECT_THROW(c.v.AsInt64(), EVariantTypeCastError);
        } else {
            EXPECT_EQ(c.v.AsInt64(), c.integer);
        }
        if (std::string(c.str) != "TRUE" && std::string(c.str) != " $1F ") {
            EXPECT_EQ(c.v.AsDouble(), c.dbl);
        }
        EXPECT_EQ(c.v.AsBoolean(), c.boolean);
    }
    // Half a day is noon. The next check has no fraction, and there the text leaves the time out.
    EXPECT_EQ(Variant::FromDate(EncodeDate(2024, 2, 29) + 0.5).AsString(), "2024-02-29 12:00:00");
    EXPECT_EQ(Variant::FromDate(EncodeDate(2024, 2, 29)).AsString(), "2024-02-29");
    EXPECT_EQ(Variant("2024-02-29").AsDate(), EncodeDate(2024, 2, 29));
    EXPECT_EQ(Variant(1.5).AsCurrency(), Currency::FromScaled(15000));
}

TEST(VariantTest, ConversionFailures) {
    struct Case {
        // Wrapped in a function so that the exception is raised inside the try block below and not
        // while the table is built.
        std::function<void()> call;
        std::string message;
        // True when EVariantOverflowError is expected; false for the other conversion errors.
        bool overflow;
    };
    // The message names the source type first, then the target the called method asked for. A
    // value of the right kind that does not fit is an overflow: 1 << 40 exceeds 32 bits and 300
    // exceeds the 255 of a Byte. NaN to Int64 counts as an overflow too, not as a cast error.
    const Case cases[] = {
        {[] { Variant::Null().AsInteger(); }, "Could not convert variant of type (Null) into type (Integer)", false},
        {[] { Variant::Null().AsString(); }, "Could not convert variant of type (Null) into type (String)", false},
        {[] { Variant("abc").AsDouble(); }, "Could not convert variant of type (String) into type (Double)", false},
        {[] { Variant("maybe").AsBoolean(); }, "Could not convert variant of type (String) into type (Boolean)", false},
        {[] { Variant(int64_t(1) << 40).AsInteger(); }, "Overflow while converting variant of type (Int64) into type (Integer)", true},
        {[] { Variant(300).AsType(varByte); }, "Overflow while converting variant of type (Integer) into type (Byte)", true},
        {[] { Variant(1e300).AsInt64(); }, "Overflow while converting variant of type (Double) into type (Int64)", true},
        {[] { Variant(std::nan("")).AsInt64(); }, "Overflow while converting variant of type (Double) into type (Int64)", true},
        {[] { Variant(1e300).AsCurrency(); }, "Overflow while converting variant of type (Double) into type (Currency)", true},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the call returned normally. ADD_FAILURE does not leave the test,
            // so the remaining rows still run.
            ADD_FAILURE() << c.message;
        } catch (const EVariantError& e) {
            EXPECT_EQ(e.Message(), c.message);
            // The handler catches the base class, so the exact kind of error has to be checked
            // separately.
            EXPECT_EQ(e.Is<EVariantOverflowError>(), c.overflow) << c.message;
        }
    }
    EXPECT_EQ(VarToStr(Variant::Null()), "");
    // varDispatch has an enumerator, yet AsType must refuse it as a target.
    EXPECT_THROW(Variant(1).AsType(varDispatch), EVariantError);
    EXPECT_EQ(Variant("12").AsType(varSmallint).VarType(), varSmallint);
}

TEST(VariantTest, EqualityAndOrdering) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row: a, b and the sign of Compare(a, b).
    struct Case {
        Variant a, b;
        // Only the sign counts; Compare does not promise -1 or 1.
        int sign;
    };
    // True sorts before False because they compare as -1 and 0. Among the dates, -2.75 is
    // 1899-12-28 18:00 and so earlier than -1.25, while -0.25 and 0.25 both mean 06:00 on day 0
    // and are equal. The text "1899-12-29" becomes the date -1.0, midnight, six hours before
    // -1.25. "B" precedes "a" since its byte is 0x42 against 0x61.
    const Case cases[] = {
        {Variant(), Variant(), 0},
        {Variant::Null(), Variant::Null(), 0},
        {Variant(), Variant::Null(), -1},
        {Variant::Null(), Variant(0), -1},
        {Variant(), Variant(""), -1},
        {Variant(1), Variant(int64_t(1)), 0},
        {Variant(int16_t(2)), Variant(1.5), 1},
        {Variant(true), Variant(-1), 0},
        {Variant(true), Variant(false), -1},
        {Variant(Currency::FromScaled(5)), Variant(Currency::FromScaled(6)), -1},
        {Variant(Currency::FromScaled(5000)), Variant(0.5), 0},
        {Variant::FromDate(1.0), Variant(1), 0},
        // Dates compare as instants: before 1899-12-30 the fraction is a
        // time of day counting forwards (-1.25 is 1899-12-29 06:00).
        {Variant::FromDate(-1.25), Variant::FromDate(-1.0), 1},
        {Variant::FromDate(-1.25), Variant::FromDate(-2.75), 1},
        {Variant::FromDate(-1.25), Variant::FromDate(-0.25), -1},
        {Variant::FromDate(-0.25), Variant::FromDate(0.25), 0},
        {Variant::FromDate(-1.25), Variant("1899-12-29"), 1},
        {Variant("b"), Variant("a"), 1},
        {Variant("B"), Variant("a"), -1},  // bytes, not case-folded
        {Variant("ab"), Variant("abc"), -1},
        {Variant(u"x"), Variant("x"), 0},
        {Variant("10"), Variant(9), 1},    // the string becomes a number
        {Variant(9), Variant("10"), -1},
        {Variant(nan), Variant(nan), 0},
        {Variant(nan), Variant(1e308), 1},
    };
    for (const Case& c : cases) {
        const int r = Variant::Compare(c.a, c.b);
        // Reduces the result to -1, 0 or 1 so that it can be compared with the sign column.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << VarTypeName(c.a.VarType()) << " vs " << VarTypeName(c.b.VarType());
        EXPECT_EQ(c.a == c.b, c.sign == 0);
        EXPECT_EQ(c.a < c.b, c.sign < 0);
    }
    // "x" cannot become a number, so the comparison throws instead of answering unequal. The cast
    // to void discards the unused result.
    EXPECT_THROW((void)(Variant("x") == Variant(1)), EVariantTypeCastError);
}

TEST(VarRecTest, HoldsCopies) {
    // Declared outside the inner block so that the elements outlive s.
    std::vector<TVarRec> args;
    {
        std::string s = "temp";
        args = {TVarRec(1), TVarRec(2.5), TVarRec(s), TVarRec("p"), TVarRec(Currency::FromScaled(1)),
                TVarRec(int64_t(5)), TVarRec('c'), TVarRec(true)};
    }
    EXPECT_EQ(args[0].VType, vtInteger);
    EXPECT_EQ(args[1].VType, vtExtended);
    EXPECT_EQ(args[2].VType, vtAnsiString);
    // s has been destroyed by now; the text can only come from the element's own copy.
    EXPECT_EQ(args[2].AsText(), "temp");
    // A literal is tagged vtPChar and a std::string vtAnsiString, though both are stored as
    // std::string.
    EXPECT_EQ(args[3].VType, vtPChar);
    EXPECT_EQ(args[4].VType, vtCurrency);
    EXPECT_EQ(args[5].VType, vtInt64);
    EXPECT_EQ(args[6].VType, vtChar);
    EXPECT_EQ(args[7].VType, vtBoolean);
}
