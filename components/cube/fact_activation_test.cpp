/*
 * Tests how facts are ordered, registered, replaced and rolled back, on a small sales cube opened
 * anew for each test. The expected numbers come from that data: Amount adds up to 100 and Qty to
 * 10 over four records. A fact's number serves as the sign of its state, with -1 for a fact that
 * is not active. Errors are checked by code, and in places by message too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/cube/cube_facts.h"
#include "components/cube/cube_test_util.h"
#include "components/formula/quorvel_calc.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;

class FactActivation : public ::testing::Test {
protected:
    void SetUp() override {
        cube = testing::new_cube();
        testing::open_sales(cube.get());
        facts = cube->Facts();
    }
    TCubeFact* fact(const char* name) { return facts->Find(name, true); }
    // Gives the order as names and activates nothing, so it can be asked before and after an
    // activation.
    std::vector<std::string> order_of(TCubeFact* target = nullptr) {
        std::vector<std::string> names;
        for (int32_t i : facts->eval_activation_order(target)) names.push_back(facts->Items(i)->FieldName());
        return names;
    }
    // The defaults read the grand total; {0} with level 0 reads one group of the first dimension.
    double value(const char* name, std::vector<int32_t> grouping = {}, int32_t level = -1,
                 int32_t group = 0) {
        return testing::fact_value(cube.get(), fact(name)->no(), grouping, level, group);
    }

    vcl::TOwned<TQuorvelCube> cube;
    // Belongs to the cube, so it is valid only as long as the cube is.
    TCubeFacts* facts = nullptr;
};

TEST_F(FactActivation, OrderFollowsDependencies) {
    facts->AddFormula("A", "B + 1");
    facts->add("B", "Amount", fa_SUM);
    EXPECT_EQ(order_of(), (std::vector<std::string>{"B", "A"}));

    facts->Clear();
    facts->AddFormula("A", "C * 2");
    facts->AddFormula("B", "C * 3");
    facts->add("C", "Amount", fa_SUM);
    // Both formulas need C first. B before A, though A was added first, fixes the order among
    // facts that are equally ready.
    EXPECT_EQ(order_of(), (std::vector<std::string>{"C", "B", "A"}));

    facts->Clear();
    for (const char* name : {"F0", "F1", "F2", "F3", "F4"}) facts->add(name, "Amount", fa_SUM);
    EXPECT_EQ(order_of(fact("F3")), (std::vector<std::string>{"F0", "F1", "F2", "F3"}));
    facts->activate(fact("F3"));
    EXPECT_GE(fact("F3")->no(), 0);
    EXPECT_GE(fact("F0")->no(), 0);
    // F4 sorts after the target, so it stays out until the next activation, whose order holds it
    // alone.
    EXPECT_EQ(fact("F4")->no(), -1);
    EXPECT_EQ(order_of(), std::vector<std::string>{"F4"});
}

TEST_F(FactActivation, CyclesOnlyMatterInTheRequestedPrefix) {
    facts->add("Plain", "Amount", fa_SUM);
    facts->AddFormula("Self", "Self + 1");
    facts->AddFormula("Ping", "Pong");
    facts->AddFormula("Pong", "Ping");
    // Of the three facts in cycles, Self has the lowest index and is the one named.
    const testing::Raised cycle = raised([&] { facts->activate(); });
    EXPECT_EQ(cycle.code, 104);
    EXPECT_EQ(cycle.message, "Fact 'Self' has cyclic dependency.");
    EXPECT_FALSE(facts->get_active());
    // The error comes from the ordering, before a registry exists, so even the sound fact has no
    // number.
    EXPECT_EQ(fact("Plain")->no(), -1);

    // Plain is sorted before the cycles matter, so it can be activated alone.
    fact("Plain")->activate();
    EXPECT_GE(fact("Plain")->no(), 0);
    EXPECT_DOUBLE_EQ(value("Plain"), 100);
    EXPECT_EQ(raised([&] { fact("Pong")->activate(); }).code, 104);
    // The registry existed before the failed call, so the rollback leaves Plain as it was.
    EXPECT_GE(fact("Plain")->no(), 0);
}

TEST_F(FactActivation, ValuesOfEachSortOfFact) {
    facts->add("Total", "Amount", fa_SUM);
    facts->add("Most", "Qty", fa_MAX);
    facts->AddFormula("Margin", "Total - Most * 10");
    facts->AddFormula("Cnt", "COUNT($leaf)");
    facts->AddFormula("PerRecord", "AVG(Total, $record)");
    facts->AddFormula("Share", "PercentsToGrandtotal(Total)");
    facts->activate();
    EXPECT_TRUE(facts->get_active());
    EXPECT_DOUBLE_EQ(value("Total"), 100);
    EXPECT_DOUBLE_EQ(value("Most"), 4);
    // 100 - 4 * 10 = 60.
    EXPECT_DOUBLE_EQ(value("Margin"), 60);
    EXPECT_DOUBLE_EQ(value("PerRecord"), 25);
    // By region (East, North, South).
    EXPECT_DOUBLE_EQ(value("Total", {0}, 0, 1), 30);
    EXPECT_DOUBLE_EQ(value("Most", {0}, 0, 1), 2);
    // The second region has an Amount of 30 in two records, so 15 each.
    EXPECT_DOUBLE_EQ(value("PerRecord", {0}, 0, 1), 15);
    // The first region holds 40 of the total of 100.
    EXPECT_DOUBLE_EQ(value("Share", {0}, 0, 0), 40);
    EXPECT_DOUBLE_EQ(value("Cnt", {0, 1}), 4);

    cube->set_active(false);
    for (int i = 0; i < facts->Count(); ++i) EXPECT_EQ(facts->Items(i)->no(), -1);
    EXPECT_FALSE(facts->get_active());
}

TEST_F(FactActivation, AveragesPerRecord) {
    facts->add("Total", "Amount", fa_SUM);
    facts->AddFormula("Mean", "AVG(Total, $record)");
    facts->AddFormula("Rows", "COUNT($record)");
    facts->activate();
    // The sales data has no base fact that counts records, so both formulas work on the cube's
    // leaves.
    EXPECT_EQ(facts->get_reccount_factnum(), -2);
    EXPECT_DOUBLE_EQ(value("Mean", {0}, 0, 1), 15);
    EXPECT_DOUBLE_EQ(value("Rows", {0}, 0, 1), 2);

    // With a base fact that counts records the average goes through it.
    cube->set_active(false);
    cube->BaseFacts()->Add("Records", dsa_COUNT);
    testing::open_sales(cube.get());
    facts->activate();
    EXPECT_GE(facts->get_reccount_factnum(), 0);
    EXPECT_DOUBLE_EQ(value("Mean", {0}, 0, 1), 15);
    EXPECT_DOUBLE_EQ(value("Mean"), 25);
    EXPECT_DOUBLE_EQ(value("Rows"), 4);

    facts->AddFormula("Peak", "MAX(Total, $record)");
    const testing::Raised refused = raised([&] { facts->activate(); });
    EXPECT_EQ(refused.code, 107);
    EXPECT_EQ(refused.message, "Only COUNT and AVG facts may use $reccount.");
    // Only Peak is undone, as the other facts were active before this call.
    EXPECT_GE(fact("Mean")->no(), 0);
    EXPECT_EQ(fact("Peak")->no(), -1);
}

// After a deleted fact stays pending, a new fact still gets activated.
TEST_F(FactActivation, NewFactAfterADeletedUsedOne) {
    facts->add("A", "Amount", fa_SUM);
    facts->AddFormula("B", "A + 1");
    facts->activate();
    fact("A")->Free();
    // B still reads A, so the engine keeps A's fact and its name becomes pending.
    ASSERT_EQ(facts->pending().size(), 1u);
    EXPECT_EQ(facts->pending()[0].first, "A");
    EXPECT_GE(fact("B")->no(), 0);

    facts->add("C", "Qty", fa_SUM);
    // The facts already count as active here, so C is reached only because activate also looks for
    // facts without a number.
    facts->activate();
    ASSERT_GE(fact("C")->no(), 0);
    EXPECT_DOUBLE_EQ(value("C"), 10);
}

TEST_F(FactActivation, ChangesReplaceTheEngineFactInPlace) {
    facts->add("A", "Amount", fa_SUM);
    facts->AddFormula("B", "A * 2");
    facts->activate();
    const int32_t a = fact("A")->no();
    EXPECT_DOUBLE_EQ(value("B"), 200);

    fact("A")->set_sourcename("Qty");
    // The number stays the same, which is why B follows without being touched: Qty adds up to 10,
    // and 10 * 2 = 20.
    EXPECT_EQ(fact("A")->no(), a);
    EXPECT_GE(fact("B")->no(), 0);
    EXPECT_DOUBLE_EQ(value("B"), 20);

    // A change the engine refuses leaves the old definition and fact.
    EXPECT_EQ(raised([&] { fact("A")->set_sourcename("Missing"); }).code, 38);
    EXPECT_EQ(fact("A")->SrcName(), "Qty");
    EXPECT_EQ(fact("A")->Formula(), "SUM($self, Qty)");
    EXPECT_EQ(fact("A")->no(), a);
    EXPECT_DOUBLE_EQ(value("B"), 20);
}

TEST_F(FactActivation, FailuresLeaveNothingHalfActive) {
    facts->add("Good", "Amount", fa_SUM);
    facts->AddFormula("Bad", "Good + Nowhere");
    // Nowhere is neither a dimension nor a fact, so the lookup fails while the dependencies are
    // gathered and Good is not registered.
    EXPECT_EQ(raised([&] { facts->activate(); }).code, 38);
    EXPECT_FALSE(facts->get_active());
    EXPECT_EQ(fact("Good")->no(), -1);

    facts->AddFormula("Empty", "");
    fact("Bad")->set_formula("Good * 2");
    // An empty formula gives no syntax tree and so raises a compile error, a different code from
    // that of a missing name.
    EXPECT_EQ(raised([&] { facts->activate(); }).code, 106);
    fact("Empty")->Free();
    facts->activate();
    EXPECT_DOUBLE_EQ(value("Bad"), 200);
}

// Changes of the calculation context reach the facts through Check.
TEST_F(FactActivation, ContextConstantsAndFunctions) {
    TCalcContext* context = cube->CalcContext();
    context->Constants()->Add("rate", 0.5);
    context->Functions()->add("Half(x) = x * #rate");
    facts->add("Total", "Amount", fa_SUM);
    facts->AddFormula("Part", "Half(Total)");
    facts->activate();
    // Half(100) = 100 * 0.5.
    EXPECT_DOUBLE_EQ(value("Part"), 50);
    // Part reaches the constant through Half, so renaming it would break an active formula; the
    // change is refused and the old name comes back.
    EXPECT_EQ(raised([&] { context->Constants()->Items(0)->set_name("factor"); }).code, 103);
    EXPECT_EQ(context->Constants()->Items(0)->FieldName(), "rate");
    context->Constants()->Items(0)->set_value(0.25);
    fact("Part")->set_formula("Half(Total) + 0");
    // 100 * 0.25 + 0 = 25, so the formula set after the change reads the constant's new value.
    EXPECT_DOUBLE_EQ(value("Part"), 25);
}

} // namespace
} // namespace Quorvelcube
