/*
 * Throws engine errors through EngineCall and compares what comes out: the exception's class,
 * message id and text, and the engine code where there is one. translate does this for a single
 * error and returns a Translated, and the large table runs it over the mapped codes and over
 * samples that have no mapping. The smaller tests cover the engine text kept by a context error
 * and the exceptions and results that must pass through unchanged.
 */
#include "components/foundation/engine_exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "components/foundation/foundation_test_util.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/core/olap_error.h"
#include "engine/formula/calc_error.h"
#include "engine/storage/storage_error.h"

namespace Quorvelcube {
namespace {

using testing::raised;
using testing::Raised;

// What an engine call that throws the given error raises through EngineCall,
// with the engine code of an EOLAPEngine (or 0).
struct Translated {
    // Has no default worth relying on: translate fills it from raised, while engine_code keeps its
    // 0 unless an EOLAPEngine was caught.
    Raised r;
    int32_t engine_code = 0;
};

// A template because "throw error" throws a copy of the static type. Through a std::exception
// reference the derived type would be lost, and the dynamic_casts in the translation would find
// nothing. The inner handler notes the engine code and rethrows the same exception, so that raised
// still sees it.
template <class E> Translated translate(const E& error) {
    Translated t;
    t.r = raised([&] {
        try {
            EngineCall([&] { throw error; });
        } catch (const EOLAPEngine& e) {
            t.engine_code = e.EngineCode();
            throw;
        }
    });
    return t;
}

TEST(TranslateEngineException, EveryEngineErrorBecomesAComponentException) {
    using PXOLAP::olap_error;
    // The format of message 1 as it stands, with its %s; the last check of this test holds it
    // against the program's own text, so that the helper below cannot drift from it.
    const std::string internal = "Internal error: '%s'\nPlease report to component's support.";
    // Builds the finished message 1. The engine text put into it is the type's name, a colon and
    // what(): a runtime error with the text "csv" gives "PXOLAP::olap_error<std::runtime_error>:
    // csv".
    auto internal_text = [](const std::string& engine_text) {
        return "Internal error: '" + engine_text + "'\nPlease report to component's support.";
    };
    // Each row wraps its throw in a function, since the errors have different types and must not
    // be thrown before the loop runs them. An engine_code of 0 marks results that carry none, and
    // -1 marks standard exceptions from outside the engine. For context error 52 the expected code
    // is 0x400004, because the 52 is its number and not its code. bad_header and
    // storage_zlib_error are thrown as their own types to show that they are handled as storage
    // errors.
    const struct {
        const char* what;
        std::function<Translated()> run;
        Raised expected;
        int32_t engine_code;
    } cases[] = {
        {"context 51",
         [] { return translate(PXOLAP::context_error(51, "duplicate object 'rate'")); },
         {"EOLAPCalcContextError", 314, "Attemt to add a duplicate name into a calc context."},
         0},
        {"context 54",
         [] { return translate(PXOLAP::context_error(54, "f")); },
         {"EOLAPCalcContextError", 315, "Expression 'f' doesn't specify a user-defined function."},
         0},
        {"context 52",
         [] { return translate(PXOLAP::context_error(52, "Attempt to create a cyclic namespace")); },
         {"EOLAPEngineError", 1,
          internal_text("PXOLAP::context_error: Attempt to create a cyclic namespace")},
         0x400004},
        {"storage 0x80001",
         [] { return translate(PXOLAP::storage_error(0x80001)); },
         {"EOLAPCubeRead", 162, "The stream is not a valid microcube storage"},
         0},
        {"storage 0x80002",
         [] { return translate(PXOLAP::storage_error(0x80002)); },
         {"EOLAPCubeRead", 163, "The microcube storage doesn't contain a valid microcube"},
         0},
        {"bad header",
         [] { return translate(PXOLAP::bad_header("dimension count 0")); },
         {"EOLAPCubeRead", 164, "The microcube description is corrupt"},
         0},
        {"storage 0x80004",
         [] { return translate(PXOLAP::storage_error(0x80004)); },
         {"EOLAPCubeRead", 165, "I/O error reading microcube storage"},
         0},
        {"storage 0x80006",
         [] { return translate(PXOLAP::storage_error(0x80006)); },
         {"EOLAPCubeRead", 166, "Unexpected end-of-file reading microcube storage"},
         0},
        {"storage 0x80007",
         [] { return translate(PXOLAP::storage_error(0x80007)); },
         {"EOLAPCubeRead", 167, "The microcube data is corrupt"},
         0},
        {"storage 0x80008",
         [] { return translate(PXOLAP::storage_error(0x80008, "meta")); },
         {"EOLAPCubeRead", 168, "Error reading microcube metadata"},
         0},
        {"storage 0x80005",
         [] { return translate(PXOLAP::storage_error(0x80005)); },
         {"EOLAPCubeWrite", 169, "I/O error writing microcube storage"},
         0},
        {"storage 0x80009",
         [] { return translate(PXOLAP::storage_error(0x80009, "meta")); },
         {"EOLAPCubeWrite", 170, "Error writing microcube metadata"},
         0},
        {"storage 0x8000A",
         [] { return translate(PXOLAP::storage_error(0x8000A, "other")); },
         {"EOLAPCubeStorage", 161, "General error handling microcube storage"},
         0},
        {"zlib",
         [] { return translate(PXOLAP::storage_zlib_error(-3)); },
         {"EOLAPCubeStorage", 161, "General error handling microcube storage"},
         0},
        {"CSV 0x800008",
         [] { return translate(olap_error<std::runtime_error>(0x800008, "out")); },
         {"EOLAPRuntimeError", 115, "Error in output stream while exporting cube data into CSV format"},
         0},
        {"CSV 0x800009",
         [] { return translate(olap_error<std::runtime_error>(0x800009, "fmt")); },
         {"EOLAPRuntimeError", 117, "Bad CSV format or CSV fields don't match the record structure"},
         0},
        {"CSV 0x80000A",
         [] { return translate(olap_error<std::runtime_error>(0x80000A, "big")); },
         {"EOLAPRuntimeError", 116, "Cube record is too big to be exported into CSV format"},
         0},
        {"runtime 0x800001",
         [] { return translate(olap_error<std::runtime_error>(0x800001, "csv")); },
         {"EOLAPEngineError", 1, internal_text("PXOLAP::olap_error<std::runtime_error>: csv")},
         0x800001},
        {"field 0x20009",
         [] { return translate(PXOLAP::field_error(0x20009, "Amount", "Amount")); },
         {"EOLAPFieldError", 99, "Several base cube fields are based on the same source field 'Amount'."},
         0},
        {"field 0x2000A",
         [] { return translate(PXOLAP::field_error(0x2000A, "Qty", "Qty")); },
         {"EOLAPFieldError", 99, "Several base cube fields are based on the same source field 'Qty'."},
         0},
        {"field 0x20005",
         [] { return translate(PXOLAP::field_error(0x20005, "no field", "x")); },
         {"EOLAPEngineError", 1, internal_text("PXOLAP::field_error: no field")},
         0x20005},
        {"domain",
         [] { return translate(olap_error<std::domain_error>(0x20002, "bad value")); },
         {"EOLAPEngineError", 1, internal_text("PXOLAP::olap_error<std::domain_error>: bad value")},
         0x20002},
        {"bad_alloc",
         [] { return translate(std::bad_alloc()); },
         {"EOLAPEngineError", 1, internal_text("std::bad_alloc: std::bad_alloc")},
         -1},
        {"std::out_of_range",
         [] { return translate(std::out_of_range("index")); },
         {"EOLAPEngineError", 1, internal_text("std::out_of_range: index")},
         -1},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, which would otherwise point at the same two
        // lines for the whole table.
        SCOPED_TRACE(c.what);
        const Translated t = c.run();
        EXPECT_EQ(t.r, c.expected);
        EXPECT_EQ(t.engine_code, c.engine_code);
    }
    EXPECT_EQ(OLAPException::GetMessageFormat(1), internal);
}

TEST(TranslateEngineException, TheContextErrorKeepsTheEngineText) {
    // Message 314 has no placeholder, so its wording says nothing about the name 'rate'. Text() is
    // where the engine's own description can still be read.
    const auto e = testing::catch_exception<EOLAPCalcContextError>(
        [] { EngineCall([] { throw PXOLAP::context_error(51, "duplicate object 'rate'"); }); });
    EXPECT_EQ(e.Text(), "duplicate object 'rate'");
}

TEST(EngineCall, ComponentExceptionsPassUntranslated) {
    // A component exception is no std::exception, so the handler in EngineCall does not match it
    // and it keeps its class and its id 94.
    EXPECT_EQ(raised([] { EngineCall([] { throw EOLAPStateError(94); }); }),
              (Raised{"EOLAPStateError", 94, "Cannot perform operation on inactive cube."}));
    EXPECT_THROW(EngineCall([] { throw vcl::EConvertError("x"); }), vcl::EConvertError);
    // With nothing thrown, the call's own result comes back.
    EXPECT_EQ(EngineCall([] { return 42; }), 42);
}

} // namespace
} // namespace Quorvelcube
