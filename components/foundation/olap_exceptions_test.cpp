/*
 * Pins down the codes and texts of the OLAP exception classes: how a message template is filled,
 * what the raise helpers throw, which base classes catch which errors, and what survives copying.
 * The tables compare whole messages, so a changed template or message id fails here. raised() runs
 * a callable and hands back class name, code and message as one value to compare.
 */
#include "components/foundation/olap_exceptions.h"

#include <gtest/gtest.h>

#include <exception>
#include <type_traits>

#include "common/DOH/dohpp.h"
#include "components/foundation/foundation_test_util.h"
#include "components/foundation/message_ids.h"
#include "engine/formula/formula_scanner.h"

namespace Quorvelcube {
namespace {

using testing::raised;
using testing::Raised;

static_assert(std::is_base_of_v<vcl::Exception, OLAPException>);
// A handler for std::exception does not catch these errors; code that must stop both kinds needs a
// second handler for vcl::Exception.
static_assert(!std::is_base_of_v<std::exception, OLAPException>);

TEST(OLAPException, MessagesOfNumberedExceptions) {
    // The rows cover the fallbacks as well as the normal case. With no arguments the template
    // stays raw, "%s" included. With arguments that don't fit, one value for three "%s" or the
    // text "x" for a "%d", the result is the quoted template behind its error number. A plain text
    // gets code -1.
    const struct {
        OLAPException e;
        int32_t code;
        const char* message;
    } cases[] = {
        {OLAPException(ERR_ARG_NULL), 21, "NULL argument passed to a method."},
        {OLAPException("plain text"), -1, "plain text"},
        {OLAPException(TXT_CALC_STATUS_CODES - 1), 2529, "Error 2529"},
        {OLAPException(ERR_ARG_INVALID, {"7"}), 22,
         "Error 22: 'Invalid value '%s' of parameter '%s' in method %s.'"},
        {OLAPException(ERR_ARG_INVALID), 22, "Invalid value '%s' of parameter '%s' in method %s."},
        {OLAPException(ERR_ARG_INVALID, {"7", "Axis", "SetAxis"}), 22,
         "Invalid value '7' of parameter 'Axis' in method SetAxis."},
        {OLAPException(ERR_DPOINT_NDX_RANGE, {"x"}), 72, "Error 72: 'Datapoint index is out of range (%d).'"},
        {OLAPException(9999), 9999, "Message ID: 9999"},
        {OLAPException(5, "%s=%d", {"n", 3}), 5, "n=3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.Code(), c.code);
        EXPECT_EQ(c.e.Message(), c.message);
    }
}

TEST(OLAPException, RaiseHelpers) {
    // ActiveStateError picks between its two ids by the flag: true gives the first (94), false the
    // second (259).
    const struct {
        std::function<void()> raise;
        Raised expected;
    } cases[] = {
        {[] { NullArgument(); }, {"EOLAPValueError", 21, "NULL argument passed to a method."}},
        {[] { InvalidArgument("SetAxis", "Axis", "7"); },
         {"EOLAPValueError", 22, "Invalid value '7' of parameter 'Axis' in method SetAxis."}},
        {[] { NonGeometricalAxis(3); },
         {"EOLAPValueError", 26, "Only horizontal or vertical axes are allowed."}},
        {[] { BadArgument("'x' for Level"); }, {"EOLAPValueError", 27, "Bad argument 'x' for Level."}},
        {[] { ActiveStateError(true, 94, 95); },
         {"EOLAPStateError", 94, "Cannot perform operation on inactive cube."}},
        {[] { ActiveStateError(false, 256, 259); },
         {"EOLAPStateError", 259, "Cannot perform operation on active slice."}},
        {[] { CheckRange(5, 0, 4, 257); },
         {"EOLAPOutOfRange", 257, "The position of a dimension on the axis is out of range (5)."}},
        {[] { CheckRange(-1, 0, 4, 72); }, {"EOLAPOutOfRange", 72, "Datapoint index is out of range (-1)."}},
    };
    for (const auto& c : cases) EXPECT_EQ(raised(c.raise), c.expected);
    // Both bounds belong to the range: 4 and 0 pass for 0 to 4, while 5 and -1 in the rows above
    // raise.
    EXPECT_NO_THROW(CheckRange(4, 0, 4, 257));
    EXPECT_NO_THROW(CheckRange(0, 0, 4, 257));
}

TEST(OLAPException, IllegalAreaNamesTheKinds) {
    EXPECT_EQ(
        EOLAPIllegalArea(0, 0x11).Message(),
        "Attempt to get an attribute, which is valid only for areas of kinds 'FactsList, DataCell', for the "
        "area of kind 'None'.");
    EXPECT_EQ(EOLAPIllegalArea(0, 0x11).Code(), 297);
    // The expected texts fit bit 0 as DataCell and bit 4 as FactsList, listed from the high bit
    // down: 0x11 gives both names, and 0x21 gives only DataCell because bit 5 has no name.
    EXPECT_EQ(EOLAPIllegalArea::area_kind_text(0x21), "DataCell");
    EXPECT_EQ(EOLAPIllegalArea::area_kind_text(0x1F), "FactsList, FactTitle, DimTitle, DimCell, DataCell");
    EXPECT_EQ(EOLAPIllegalArea::area_kind_text(0x6), "DimTitle, DimCell");
    EXPECT_EQ(EOLAPIllegalArea::area_kind_text(0x41), "DataCell");
}

TEST(OLAPException, FamiliesCatchTheirMembers) {
    // EXPECT_THROW passes when the thrown object can be caught as the named class, so naming a
    // base here proves the inheritance.
    EXPECT_THROW(throw EOLAPCubeRead(ERR_MICRO_NOSTORAGE), EOLAPMicrocube);
    EXPECT_THROW(throw EOLAPFormulaMode("x", true), EOLAPFieldError);
    EXPECT_THROW(throw EOLAPEngineError(std::bad_alloc()), EOLAPEngine);
    EXPECT_THROW(throw EOLAPLoadingFailed(ERR_DOWNLOAD_FAILED), EOLAPRuntimeError);
    EXPECT_THROW(throw EOLAPFilterError(ERR_S_FILTER_MULTIPLE), vcl::Exception);
    EXPECT_EQ(EOLAPCubeWrite(ERR_MICRO_METAWRITE).ClassName(), "EOLAPCubeWrite");
    EXPECT_TRUE(EOLAPUnsupportedType().InheritsFrom(EOLAPValueError::StaticClass()));
}

TEST(OLAPException, FormulaErrors) {
    PXOLAP::calccomp_error_t error;
    // This code stays out of the exception, whose own Code() is 312.
    error.code = 3;
    error.location = {2, 7, 2, 9};
    error.message = DOHPP::DOHStringObject("%s", "syntax error");
    error.text = DOHPP::DOHStringObject("%s", "+*");
    const EOLAPFormulaError e("a +* b", error);
    EXPECT_EQ(e.Code(), 312);
    // Only the start of the location, its first two numbers, reaches the message; Location() keeps
    // all four.
    EXPECT_EQ(e.Message(), "Error compiling formula 'a +* b': 'syntax error' at line 2, pos 7.");
    EXPECT_EQ(e.Text(), "syntax error");
    EXPECT_EQ(e.Detail1(), "+*");
    EXPECT_EQ(e.Location(), (TFormulaLocation{2, 7, 2, 9}));
    EXPECT_EQ(e.Formula(), "a +* b");

    EXPECT_EQ(EOLAPFormulaMode("f(x)=x", false).Message(),
              "User-defined function 'f(x)=x' cannot be used as a plain expression.");
    EXPECT_EQ(EOLAPFormulaMode("x+1", true).Code(), 315);
}

TEST(OLAPException, CloneKeepsClassAndFields) {
    PXOLAP::calccomp_error_t error;
    error.location = {1, 4, 1, 6};
    const EOLAPFormulaError original("a + ", error);
    vcl::TOwned<OLAPException> copy(original.Clone());
    // ASSERT rather than EXPECT, because the static_cast below is valid only if the class is
    // right.
    ASSERT_EQ(copy->ClassType(), EOLAPFormulaError::StaticClass());
    const auto& f = static_cast<const EOLAPFormulaError&>(*copy);
    EXPECT_EQ(f.Message(), original.Message());
    EXPECT_EQ(f.Code(), 312);
    EXPECT_EQ(f.Text(), original.Text());
    EXPECT_EQ(f.Location(), (TFormulaLocation{1, 4, 1, 6}));
    EXPECT_EQ(f.Formula(), "a + ");

    const EOLAPEngineError engine{std::runtime_error("boom")};
    vcl::TOwned<OLAPException> engine_copy(engine.Clone());
    ASSERT_EQ(engine_copy->ClassType(), EOLAPEngineError::StaticClass());
    EXPECT_EQ(static_cast<const EOLAPEngine&>(*engine_copy).EngineCode(), -1);
    // The type name of the wrapped exception is put before its what() text.
    EXPECT_EQ(static_cast<const EOLAPEngine&>(*engine_copy).EngineText(), "std::runtime_error: boom");
    EXPECT_EQ(engine_copy->Message(), engine.Message());

    // clone() alone gives an empty object of the same class.
    vcl::TOwned<OLAPException> empty(EOLAPCalcContextError(ERR_CALC_CTX_DUPNAME, "dup").clone());
    EXPECT_EQ(empty->ClassName(), "EOLAPCalcContextError");
    EXPECT_EQ(empty->Message(), "");
    // The empty object has code 0, unlike the -1 of an exception built from plain text.
    EXPECT_EQ(empty->Code(), 0);
}

} // namespace
} // namespace Quorvelcube
