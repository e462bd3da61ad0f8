/*
 * Exercises the calculation context end to end: its constants and functions, its generation
 * counter and valid flag, the checks of single formulas, the status codes held in results, and the
 * text forms it saves and loads. A standalone context is changed through Constants() and
 * Functions(), and Check then decides whether the whole is usable. Check(false) answers with a
 * bool where Check(true) raises; raised captures that exception so that class, code and message
 * can be compared. The text cases save a context, load the text into a fresh one and compare the
 * two.
 */
#include "components/formula/quorvel_calc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "components/cube/cube_test_util.h"
#include "components/foundation/quorvel_utils.h"
#include "engine/formula/calc_code.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/formatsettings.h"

namespace Quorvelcube {
namespace {

using testing::raised;
using testing::Raised;

// Owns a context made with two null arguments, so no cube stands behind it. The test that needs
// field names takes its context from a cube instead.
struct Context {
    Context() : context(vcl::Create<TCalcContext>(nullptr, nullptr)) {}
    vcl::TOwned<TCalcContext> context;
};

TEST(CalcContext, GenerationWord) {
    Context c;
    TCalcContext* ctx = c.context.get();
    EXPECT_EQ(ctx->generation(), 0);
    EXPECT_TRUE(ctx->valid());
    EXPECT_TRUE(ctx->Check(true));
    EXPECT_FALSE(ctx->calc().has_context());

    // The change raises the generation from 0 to 1 and clears valid. Check(false) sets valid again
    // but leaves the generation at 1, so the counter follows changes, not checks.
    TCalcConstant* k = ctx->Constants()->Add("k", 2);
    EXPECT_EQ(ctx->generation(), 1);
    EXPECT_FALSE(ctx->valid());
    EXPECT_TRUE(ctx->Check(false));
    EXPECT_TRUE(ctx->valid());
    EXPECT_EQ(ctx->generation(), 1);

    // Setting the value it already has counts as no change, so the context stays valid; only the
    // step from 2 to 3 moves the generation to 2.
    k->set_value(2);
    EXPECT_TRUE(ctx->valid());
    k->set_value(3);
    EXPECT_EQ(ctx->generation(), 2);
    EXPECT_FALSE(ctx->valid());
}

TEST(CalcContext, CompilationFailures) {
    Context c;
    TCalcContext* ctx = c.context.get();
    // The text is accepted here although it has no function head; the fault shows only when Check
    // compiles it.
    TCalcFunction* f = ctx->Functions()->add("x + 1");
    EXPECT_FALSE(ctx->Check(false));
    EXPECT_FALSE(ctx->valid());
    EXPECT_FALSE(ctx->calc().has_context());
    EXPECT_EQ(
        raised([&] { ctx->Check(true); }),
        (Raised{"EOLAPFormulaMode", 315, "Expression 'x + 1' doesn't specify a user-defined function."}));

    // The name is the whole definition text, so renaming repairs the same function object and the
    // context passes again.
    f->set_name("Twice(x) = x * 2");
    EXPECT_TRUE(ctx->Check(true));
    // A different parameter and body do not make a different function: the clash is on the name
    // Twice alone.
    ctx->Functions()->add("Twice(y) = y + y");
    const Raised duplicate = raised([&] { ctx->Check(true); });
    EXPECT_EQ(duplicate.cls, "EOLAPCalcContextError");
    EXPECT_EQ(duplicate.code, 314);
    // The second Twice goes first, so that the next clash is between a function and a constant. It
    // gives 314 as well, which shows that both kinds share one set of names.
    ctx->Functions()->Items(1)->Free();
    ctx->Constants()->Add("Twice", 1);
    EXPECT_EQ(raised([&] { ctx->Check(true); }).code, 314);

    // These texts are refused by the add call itself, without waiting for Check. The count of 1
    // afterwards is the constant Twice, so the refused "a.b" left no entry behind.
    EXPECT_EQ(raised([&] { ctx->Constants()->Add("a.b", 1); }).code, 32);
    EXPECT_EQ(raised([&] { ctx->Functions()->add("  "); }).code, 33);
    EXPECT_EQ(ctx->Constants()->Count(), 1);
}

TEST(CalcContext, ExpressionChecksByLevel) {
    auto cube = testing::new_cube();
    cube->Dims()->Add("Region", Quorvelenums::oft_String);
    cube->Facts()->add("Sales", "Amount", Quorvelenums::fa_SUM);
    TCalcContext* ctx = cube->CalcContext();
    // The same formula passes at fclSyntax and fails at fclFields, because only the higher level
    // looks up Nowhere among the cube's fields.
    EXPECT_TRUE(ctx->CheckFormula("Nowhere * 2", fclSyntax, true));
    EXPECT_FALSE(ctx->CheckFormula("Nowhere * 2", fclFields, false));
    EXPECT_EQ(
        raised([&] { ctx->CheckFormula("Nowhere * 2", fclFields, true); }),
        (Raised{"EOLAPFormulaError", 313, "Field 'Nowhere' referenced in a formula not found in the cube."}));
    EXPECT_TRUE(ctx->CheckFormula("Sales * 2", fclCode, true));
    EXPECT_TRUE(ctx->CheckFunction("f(x) = x * Nowhere2", fclFields, false) == false);
    EXPECT_TRUE(ctx->CheckFunction("f(x) = x * 2", fclFields, true));
    // The two entry points are strict about the kind of text: an expression without a head is no
    // function (315), and a definition with a head is no formula (316). The unclosed parenthesis
    // is a plain syntax error (312).
    EXPECT_EQ(raised([&] { ctx->CheckFunction("x * 2", fclSyntax, true); }).code, 315);
    EXPECT_EQ(raised([&] { ctx->CheckFormula("f(x) = x", fclSyntax, true); }).code, 316);
    EXPECT_EQ(raised([&] { ctx->CheckFormula("Sales * (", fclSyntax, true); }).code, 312);
}

TEST(CalcStatus, ResultsAndTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each row pairs a stored double with the status it must yield. Codes 1 to 1999999999 come
    // back unchanged, while the rows above that probe both sides of the known codes: 2000000004 is
    // cscInvalidDim, 2000000005 falls back to cscGeneralErr. Code 0 gives cscGeneralErr, not
    // cscOK, and a NaN that carries no code means cscNoDataPoint.
    const struct {
        double value;
        TCalcStatusCode status;
    } rows[] = {
        {1.0, cscOK},
        {0.0, cscOK},
        {inf, cscInfPositive},
        {-inf, cscInfNegative},
        {std::nan(""), cscNoDataPoint},
        {PXOLAP::make_calc_error_value(0), cscGeneralErr},
        {PXOLAP::make_calc_error_value(1), 1},
        {PXOLAP::make_calc_error_value(1999999999), 1999999999},
        {PXOLAP::make_calc_error_value(2000000000), cscGeneralErr},
        {PXOLAP::make_calc_error_value(2000000001), cscNodeNdxRange},
        {PXOLAP::make_calc_error_value(2000000002), cscDimNdxRange},
        {PXOLAP::make_calc_error_value(2000000003), cscInvalidFact},
        {PXOLAP::make_calc_error_value(2000000004), cscInvalidDim},
        {PXOLAP::make_calc_error_value(2000000005), cscGeneralErr},
        {PXOLAP::make_calc_error_value(2000000100), cscGeneralErr},
        {PXOLAP::make_calc_error_value(2000000101), cscFPValRange},
        {PXOLAP::make_calc_error_value(2000000102), cscFPDomain},
        {PXOLAP::make_calc_error_value(2000000103), cscFPError},
        {PXOLAP::make_calc_error_value(2000000200), cscFPError},
        {PXOLAP::make_calc_error_value(2000000201), cscGeneralErr},
        {PXOLAP::make_calc_error_value(0x7FFFFFFE), cscGeneralErr},
        {PXOLAP::make_calc_error_value(0x7FFFFFFF), cscNotAvailable},
    };
    for (const auto& r : rows) EXPECT_EQ(TCalcResult{r.value}.get_status(), r.status) << r.status;

    EXPECT_EQ(StatusCodeToString(cscNotAvailable), "cscNotAvailable");
    EXPECT_EQ(StatusCodeToString(cscGeneralErr), "cscGeneralErr");
    EXPECT_EQ(StatusCodeToString(5), "5");
    EXPECT_EQ(StatusCodeToString(0), "cscOK");
    // The values just outside the accepted range: -13 is one below cscInvalidDim (-12) and
    // 2000000001 one above cscGeneralErr (2000000000).
    for (int32_t bad : {-13, 2000000001})
        EXPECT_EQ(
            raised([&] { StatusCodeToString(bad); }),
            (Raised{"EOLAPOutOfRange", 317, "Abort status is out of range (" + std::to_string(bad) + ")."}));
    // Names match in any case; other text is read as a number, with $ for hexadecimal, so "$10" is
    // 16. Text that is neither gives 0, the code of cscOK.
    EXPECT_EQ(StringToStatusCode("CSCOK"), 0);
    EXPECT_EQ(StringToStatusCode("cscInvalidDim"), -12);
    EXPECT_EQ(StringToStatusCode("cscGeneralErr"), 2000000000);
    EXPECT_EQ(StringToStatusCode("17"), 17);
    EXPECT_EQ(StringToStatusCode("$10"), 16);
    EXPECT_EQ(StringToStatusCode("abc"), 0);
}

std::string text_of(const TCalcContext* ctx) {
    vcl::TStringStream stream;
    ctx->Save(&stream);
    return stream.DataString();
}

TEST(CalcContextText, RoundTripUnderADecimalComma) {
    vcl::TFormatSettingsGuard guard;
    // With a comma set here, the point in "rate = 0.5" below proves that the saved text does not
    // follow the user's settings.
    vcl::FormatSettings().DecimalSeparator = ',';
    Context c;
    TCalcContext* ctx = c.context.get();
    EXPECT_EQ(text_of(ctx), "");
    ctx->Constants()->Add("rate", 0.5);
    ctx->Constants()->Add("my rate", -1.25e-7);
    // The line break inside the definition is saved as a backslash and CR LF, and must come back
    // as a single LF.
    ctx->Functions()->add("f(x) =\nx*2");
    ctx->Functions()->add("g(y) = y + #rate");
    const std::string text = text_of(ctx);
    EXPECT_EQ(text,
              "# -*- mode: ccfl -*-\r\n\r\n#\r\n# Constants\r\n#\r\nrate = 0.5\r\n{my rate} = -1.25E-7\r\n"
              "\r\n#\r\n# Functions\r\n#\r\nf(x) =\\\r\nx*2\r\n\r\ng(y) = y + #rate\r\n\r\n");

    Context back;
    vcl::TStringStream in(text);
    back.context->Load(&in);
    EXPECT_EQ(back.context->Constants()->Find("my rate", true)->Value(), -1.25e-7);
    EXPECT_EQ(back.context->Functions()->Items(0)->FieldName(), "f(x) =\nx*2");
    EXPECT_EQ(text_of(back.context.get()), text);
    EXPECT_TRUE(back.context->Check(true));

    // Through a component stream, as the cube stores it.
    vcl::TMemoryStream stream;
    {
        // The block ends the writer before the stream is rewound, since a writer buffers its
        // output and flushes it when destroyed.
        vcl::TWriter writer(&stream);
        ctx->Save(&writer);
    }
    stream.SetPosition(0);
    Context read;
    {
        vcl::TReader reader(&stream);
        read.context->Load(&reader);
    }
    EXPECT_EQ(text_of(read.context.get()), text);

    // 15 digits of the largest double round past it, and still read back.
    Context extreme, extreme_back;
    extreme.context->Constants()->Add("top", std::numeric_limits<double>::max());
    // The smallest positive double, the other end of the range.
    extreme.context->Constants()->Add("tiny", 4.9e-324);
    vcl::TStringStream extreme_text(text_of(extreme.context.get()));
    extreme_back.context->Load(&extreme_text);
    EXPECT_EQ(extreme_back.context->Constants()->Find("top", true)->Value(),
              std::numeric_limits<double>::max());
    EXPECT_EQ(extreme_back.context->Constants()->Find("tiny", true)->Value(), 4.9e-324);
}

TEST(CalcContextText, LinesThatAreNotConstants) {
    Context c;
    vcl::TStringList lines;
    // Comment lines and blank lines are dropped. "x = 1 # note" is kept as a function, because
    // text after the number stops it from being a constant; "{a b} = 2" is the only constant, and
    // the trailing backslash joins the last two lines.
    for (const char* line :
         {"# -*- mode: ccfl -*-", "  # note", "x = 1 # note", "   ", "{a b} = 2", "h(x) = \\", "x"})
        lines.Add(line);
    c.context->load_contemporary(&lines);
    EXPECT_EQ(c.context->Constants()->Count(), 1);
    ASSERT_EQ(c.context->Functions()->Count(), 2);
    EXPECT_EQ(c.context->Functions()->Items(0)->FieldName(), "x = 1 # note");
    EXPECT_EQ(c.context->Functions()->Items(1)->FieldName(), "h(x) = \nx");
    EXPECT_FALSE(c.context->Check(false));

    vcl::TStringList bad;
    bad.Add("k = 1,5");
    EXPECT_THROW(c.context->load_contemporary(&bad), vcl::EConvertError);

    // load_contemporary read the lines above without a mode line, but Load has to recognise the
    // format first and refuses text that lacks it.
    vcl::TStringStream not_ccfl("k = 1\r\n");
    EXPECT_EQ(raised([&] { c.context->Load(&not_ccfl); }),
              (Raised{"EOLAPCubeRead", 178, "Error loading calc context: invalid file format"}));
    // The cast selects the stream overload, since a bare nullptr would fit the reader overload
    // too.
    EXPECT_EQ(raised([&] { c.context->Load(static_cast<vcl::TStream*>(nullptr)); }).code, 21);
}

TEST(CalcContextText, OlderForm) {
    // The constant "old" is there before the load, so the count of 2 below (k and pi) shows that
    // loading replaces the contents.
    auto load = [](std::initializer_list<const char*> text) {
        Context c;
        c.context->Constants()->Add("old", 9);
        vcl::TStringList lines;
        for (const char* line : text) lines.Add(line);
        c.context->load_obsolete(&lines);
        return c;
    };
    // Section names match in any case and with blanks around them.
    Context ok =
        load({" [general] ", "version=1.0", "[Constants]", "k=2.5", "pi=3", "[FUNCTIONS]", "f(x)=x*#k"});
    EXPECT_EQ(ok.context->Constants()->Count(), 2);
    EXPECT_EQ(ok.context->Constants()->Find("k", true)->Value(), 2.5);
    EXPECT_EQ(ok.context->Functions()->Items(0)->FieldName(), "f(x)=x*#k");
    EXPECT_TRUE(ok.context->Check(true));

    EXPECT_EQ(raised([&] { load({"[CONSTANTS]", "k=1"}); }).code, 178);
    EXPECT_EQ(
        raised([&] {
            // Keys, unlike section names, are matched by case: "Version" is not found, so the
            // message quotes an empty version.
            load({"[GENERAL]", "Version=1.0"});
        }),
        (Raised{"EOLAPCubeRead", 179, "Error loading calc context: incorrect or unspecified version ''"}));
    EXPECT_EQ(raised([&] {
                  load({"[GENERAL]", "version=2.0"});
              }).message,
              "Error loading calc context: incorrect or unspecified version '2.0'");
    // An empty line in the constants section is not skipped but fails as a number.
    EXPECT_THROW(load({"[GENERAL]", "version=1.0", "[CONSTANTS]", ""}), vcl::EConvertError);

    // A reader holding the older form.
    vcl::TStringList lines;
    for (const char* line : {"[GENERAL]", "version=1.0", "[CONSTANTS]", "r=4"}) lines.Add(line);
    vcl::TMemoryStream stream;
    {
        vcl::TWriter writer(&stream);
        write_strings(&writer, &lines);
    }
    stream.SetPosition(0);
    Context c;
    vcl::TReader reader(&stream);
    // Load is not told which form the reader holds; it finds out from the lines.
    c.context->Load(&reader);
    EXPECT_EQ(c.context->Constants()->Find("r", true)->Value(), 4);
}

} // namespace
} // namespace Quorvelcube
