/*
 * Tests compilation by level and kind of text, the mapping of field names to engine numbers, and
 * the fact use counters. The first two tests work on the calculation context of a real cube, since
 * names are looked up in its facts and dimensions; the counters need no cube and use an
 * InternalCalc of their own.
 */
#include "components/cube/internal_calc.h"

#include <gtest/gtest.h>

#include <vector>

#include "components/cube/cube_test_util.h"
#include "components/formula/quorvel_calc.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;

TEST(InternalCalc, CompileLevelsAndModes) {
    auto cube = testing::new_cube();
    cube->Dims()->Add("Region", oft_String);
    cube->Facts()->add("Sales", "Amount", fa_SUM);
    InternalCalc& calc = cube->CalcContext()->calc();
    // The unknown name passes at fclSyntax and fails at fclFields, where names are first looked
    // up. In the function with Nowhere the parser itself must refuse, because CompileFormula skips
    // the field check for definitions. The definition at fclCode fails for its kind, as cfFunction
    // is not set, before any code is generated.
    const struct {
        const char* text;
        int32_t level;
        uint32_t flags;
        bool ok;
        bool compiled;
    } rows[] = {
        {"Nowhere + 1", fclSyntax, 0, true, false},
        {"Nowhere + 1", fclFields, 0, false, false},
        {"Sales * 2", fclFields, 0, true, false},
        {"Sales * 2", fclCode, 0, true, true},
        {"f(x) = x + Nowhere", fclFields, cfFunction, false, false}, // the body may use only parameters
        {"f(x) = x + 1", fclFields, cfFunction, true, false},
        {"f(x) = x + 1", fclCode, 0, false, false},
        {"Sales +", fclSyntax, 0, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        // A fresh result for each row: levels below fclCode leave the formula alone, so a shared
        // one would still show that of an earlier row.
        TCompileResult result;
        EXPECT_EQ(CompileFormula(calc, result, r.text, cube.get(), r.level, r.flags), r.ok);
        EXPECT_EQ(static_cast<bool>(result.formula), r.compiled);
    }
    TCompileResult result;
    const testing::Raised error =
        raised([&] { CompileFormula(calc, result, "Sales +", cube.get(), fclCode, cfRaise); });
    EXPECT_EQ(error.cls, "EOLAPFormulaError");
    EXPECT_EQ(error.code, 312);
    EXPECT_EQ(raised([&] { CheckFormulaFields(nullptr, cube.get(), true); }).code, 21);
}

TEST(InternalCalc, FieldMaps) {
    auto cube = testing::new_cube();
    testing::open_sales(cube.get());
    for (const char* name : {"F0", "F1", "F2"}) cube->Facts()->add(name, "Amount", fa_SUM);
    cube->Facts()->add("Late", "Qty", fa_SUM);
    // Late gets no engine number from this call; that happens only with the activate() without
    // argument further down.
    cube->Facts()->activate(cube->Facts()->Find("F2"));
    InternalCalc& calc = cube->CalcContext()->calc();

    auto map_of = [&](const char* text) {
        TCompileResult compiled;
        CompileFormula(calc, compiled, text, cube.get(), fclCode, cfRaise);
        return MapFormulaFields(compiled.formula.get(), cube.get());
    };
    const TFormulaFieldMap map = map_of("IsActive(Day) + F2");
    // Day is dimension 1 and appears as ~1, that is -2; the fact appears with its plain number.
    // The entries follow the formula's own order of names.
    EXPECT_EQ(*map, (std::vector<int32_t>{~1, cube->Facts()->Find("F2")->no()}));
    // Compares pointers, so only the shared map passes, not just any empty one.
    EXPECT_EQ(map_of("Late * 2"), EmptyFormulaFieldMap());
    cube->Facts()->activate();
    EXPECT_EQ(*map_of("Late * 2"), std::vector<int32_t>{cube->Facts()->Find("Late")->no()});

    // A dimension the engine cube lacks never reads as fact 0.
    EXPECT_EQ(raised([&] { cube->Dims()->Add("Year", oft_Smallint, mt_y_split, "Region"); }).code, 1);
    ASSERT_EQ(cube->Dims()->Find("Year", true)->no(), -1);
    EXPECT_EQ(raised([&] { map_of("IsActive(Year) + F0"); }).code, 313);

    cube->set_active(false);
    TCompileResult compiled;
    // Compiling needs only names and works on an inactive cube; mapping needs engine numbers and
    // does not.
    CompileFormula(calc, compiled, "F0", cube.get(), fclCode, cfRaise);
    EXPECT_EQ(raised([&] { MapFormulaFields(compiled.formula.get(), cube.get()); }).code, 94);
    // The cube is still inactive here, so 21 shows that the arguments are checked before the
    // state.
    EXPECT_EQ(raised([&] { MapFormulaFields(nullptr, cube.get()); }).code, 21);
}

TEST(InternalCalc, FactUseCounters) {
    InternalCalc calc;
    EXPECT_FALSE(IsFactUsed(calc, 5));
    // The count runs 0, 1, 2, 1, 0 and then stays at 0; true comes only with the first and the
    // fourth step.
    EXPECT_TRUE(UpdateFactUseCount(calc, 5, true));
    EXPECT_FALSE(UpdateFactUseCount(calc, 5, true));
    EXPECT_FALSE(UpdateFactUseCount(calc, 5, false));
    EXPECT_TRUE(IsFactUsed(calc, 5));
    EXPECT_TRUE(UpdateFactUseCount(calc, 5, false));
    EXPECT_FALSE(UpdateFactUseCount(calc, 5, false));
    EXPECT_EQ(calc.use_count(5), 0);
    // -1 and 255 lie just outside the slots; 254 below is the last valid one.
    for (int32_t outside : {-1, 255, 100000}) {
        EXPECT_FALSE(UpdateFactUseCount(calc, outside, true));
        EXPECT_FALSE(IsFactUsed(calc, outside));
    }
    EXPECT_TRUE(UpdateFactUseCount(calc, 254, true));
    EXPECT_EQ(&GetMacroParser(), &GetMacroParser());
}

} // namespace
} // namespace Quorvelcube
