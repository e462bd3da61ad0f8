/*
 * Checks the life of a formula against a real sales cube: how its text is trimmed and compiled,
 * when evaluation has to wait for facts, how use counts rise and fall, and what is left once the
 * context is destroyed. The fixture adds two facts but leaves their activation to the tests, since
 * the waiting case depends on one being inactive. Points come from root(), which needs the facts
 * active beforehand to include them.
 */
#include "components/formula/calc_formula.h"

#include <gtest/gtest.h>

#include <vector>

#include "components/cube/cube_test_util.h"
#include "engine/core/fact_set.h"
#include "engine/query/permutation.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;

// A sales cube with the facts Total (Amount) and Count (Qty), and a
// permutation by region over which formulas are evaluated.
class ComponentFormula : public ::testing::Test {
protected:
    void SetUp() override {
        cube = testing::new_cube();
        testing::open_sales(cube.get());
        cube->Facts()->add("Total", "Amount", fa_SUM);
        cube->Facts()->add("Pieces", "Qty", fa_SUM);
        context = cube->CalcContext();
    }
    // The root of a permutation by region, once the facts are active.
    PXOLAP::DPoint root() {
        PXOLAP::FactsRegistry* registry = cube->cube_ptr().registry();
        set = vorn::PTDirectSmartPtr<PXOLAP::FactSet>(new PXOLAP::FactSet(registry));
        // A negative number marks a fact without an engine number; such facts are left out of the
        // set.
        for (int i = 0; i < cube->Facts()->Count(); ++i)
            if (cube->Facts()->Items(i)->no() >= 0) set->activate(cube->Facts()->Items(i)->no(), true);
        const std::vector<int32_t> grouping{0}, all{0, 1};
        // Held in fixture members so that the set and permutation outlive this call; the next call
        // replaces both.
        permutation = vorn::PTDirectSmartPtr<PXOLAP::Permutation>(
            new PXOLAP::Permutation(set.get(), grouping, all, 127));
        return PXOLAP::DPoint(permutation.get(), -1, 0);
    }
    int32_t uses(const char* fact) {
        return context->calc().use_count(cube->Facts()->Find(fact, true)->no());
    }

    vcl::TOwned<TQuorvelCube> cube;
    // Belongs to the cube, so it is valid only as long as the cube is.
    TCalcContext* context = nullptr;
    vorn::PTDirectSmartPtr<PXOLAP::FactSet> set;
    vorn::PTDirectSmartPtr<PXOLAP::Permutation> permutation;
};

TEST_F(ComponentFormula, Texts) {
    // Two spaces trim to nothing, so no Data is made and Check has no text to compile.
    TCalcFormula f(context, "  ");
    EXPECT_EQ(f.get_text(), "");
    EXPECT_FALSE(f.Check(fclCode, false));
    EXPECT_EQ(raised([&] { f.Check(fclCode, true); }),
              (testing::Raised{"EOLAPStateError", 311, "The formula is empty or not specified."}));
    f.set_text(" Total * 2 ");
    EXPECT_EQ(f.get_text(), "Total * 2");
    EXPECT_TRUE(f.Check(fclCode, true));
    const int32_t generation = f.compile_generation();
    f.set_text("Total * 2");
    EXPECT_TRUE(f.Check(fclCode, true));
    EXPECT_EQ(f.compile_generation(), generation);
    EXPECT_EQ(raised([] { TCalcFormula(nullptr, "1"); }).code, 21);

    TCalcFormula copy;
    copy.Assign(&f);
    EXPECT_EQ(copy.get_text(), "Total * 2");
    EXPECT_EQ(copy.get_calc_context(), context);
    EXPECT_EQ(raised([&] { copy.Assign(nullptr); }).code, 21);
}

TEST_F(ComponentFormula, EvaluationWaitsForItsFacts) {
    TCalcFormula f(context, "Total / Pieces");
    cube->Facts()->activate(cube->Facts()->Find("Total"));
    const PXOLAP::DPoint point = root();
    EXPECT_EQ(f.Eval(point, -1).get_status(), cscNotAvailable);
    EXPECT_FALSE(f.has_calculator());
    // No new attempt while the facts stay the same.
    cube->Facts()->Find("Pieces")->activate();
    EXPECT_EQ(f.Eval(point, -1).get_status(), cscNotAvailable);

    // Adding any fact moves the generation of the facts, which permits a new mapping. Total is 100
    // and Pieces 10 at the root, hence 10.0.
    cube->Facts()->AddFormula("Other", "1");
    const TCalcResult r = f.Eval(root(), -1);
    EXPECT_EQ(r.get_status(), cscOK);
    EXPECT_DOUBLE_EQ(r.value, 10.0);
    EXPECT_EQ(TCalcFormula(context, "$self").Eval(root(), -1).get_status(), cscInvalidFact);

    cube->set_active(false);
    TCalcFormula g(context, "Pieces + 1");
    EXPECT_EQ(raised([&] { g.Eval(point, -1); }).code, 94);
}

// Changing the context drops the calculator; the use counts it took are
// given back all the same.
TEST_F(ComponentFormula, UseCountsSurviveContextChanges) {
    cube->Facts()->activate();
    EXPECT_EQ(uses("Total"), 0);
    {
        // The constant may follow the formula because construction only stores the text; #rate is
        // looked up at the first Eval.
        TCalcFormula f(context, "Total * #rate");
        context->Constants()->Add("rate", 2);
        EXPECT_DOUBLE_EQ(f.Eval(root(), -1).value, 200);
        EXPECT_EQ(uses("Total"), 1);
        EXPECT_TRUE(IsFactUsed(context->calc(), cube->Facts()->Find("Total")->no()));

        // The new value invalidates the context. The next Eval returns the old use before counting
        // a new one, so the count stays 1, not 2.
        context->Constants()->Items(0)->set_value(3);
        EXPECT_DOUBLE_EQ(f.Eval(root(), -1).value, 300);
        EXPECT_EQ(uses("Total"), 1);

        context->Constants()->Items(0)->set_value(4);
        // Check alone recompiles and drops the old calculator without building another, so the
        // count falls to 0 until Eval runs.
        f.Check(fclCode, true);
        EXPECT_EQ(uses("Total"), 0);
        EXPECT_DOUBLE_EQ(f.Eval(root(), -1).value, 400);
        EXPECT_EQ(uses("Total"), 1);

        TCalcFormula g(context, "Total + Pieces");
        g.Eval(root(), -1);
        EXPECT_EQ(uses("Total"), 2);
        EXPECT_EQ(uses("Pieces"), 1);
    }
    EXPECT_EQ(uses("Total"), 0);
    EXPECT_EQ(uses("Pieces"), 0);
}

TEST_F(ComponentFormula, AGoneContext) {
    auto other = testing::new_cube();
    TCalcFormula f(other->CalcContext(), "1 + 1");
    other.reset();
    EXPECT_EQ(f.get_text(), "1 + 1");
    EXPECT_THROW(f.Check(fclCode, true), EDeletedObject);
    // The empty point is not read, as Check raises first.
    EXPECT_THROW(f.Eval(PXOLAP::DPoint(), -1), EDeletedObject);
    f.set_text("2");
    EXPECT_EQ(f.get_text(), "2");
}

} // namespace
} // namespace Quorvelcube
