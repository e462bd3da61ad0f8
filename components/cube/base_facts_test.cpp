/*
 * Tests base facts both in a collection without a cube and inside an active cube. The first tests
 * record each change callback as a pair of kind and before-flag, and clear the log after setup so
 * that just the step under test is compared. The last test loads an engine cube and expects edits
 * to be refused.
 */
#include "components/cube/base_facts.h"

#include <gtest/gtest.h>

#include <vector>

#include "components/cube/cube_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;
using testing::Raised;

// log is declared before facts, so it exists before the collection can call back and is destroyed
// after it.
struct Facts {
    Facts()
        : facts(vcl::Create<TCubeBaseFacts>(nullptr, [this](vcl::TObject*, uint32_t kind, bool before) {
              log.emplace_back(kind, before);
          })) {}
    std::vector<std::pair<uint32_t, bool>> log;
    vcl::TOwned<TCubeBaseFacts> facts;
};

TEST(BaseFacts, OneCountingBaseFact) {
    Facts f;
    TCubeBaseFact* qty = f.facts->Add("Qty", dsa_COUNT);
    TCubeBaseFact* rows = f.facts->Add("Rows", dsa_SUM);
    EXPECT_EQ(f.facts->get_count_fact(), qty);
    f.log.clear();
    rows->set_source_aggregator(dsa_COUNT);
    EXPECT_EQ(qty->SourceAggregator(), dsa_SUM);
    EXPECT_EQ(f.facts->get_count_fact(), rows);
    // One pair of calls for two changed facts: the demotion of qty leaves no entry of its own.
    EXPECT_EQ(f.log, (std::vector<std::pair<uint32_t, bool>>{{0x10, true}, {0x10, false}}));
    EXPECT_EQ(f.facts->Items(0)->FieldName(), "Qty");
}

TEST(BaseFacts, SourceNames) {
    Facts f;
    TCubeBaseFact* qty = f.facts->Add("Qty", dsa_SUM);
    EXPECT_EQ(qty->get_sourcename(), "Qty");
    EXPECT_FALSE(qty->store_srcname());
    qty->set_sourcename(" Quantity ");
    EXPECT_EQ(qty->SrcName(), "Quantity");
    EXPECT_TRUE(qty->store_srcname());
    qty->set_sourcename("Qty");
    // The name is now set, yet equal to the field name, so there is nothing worth storing.
    EXPECT_FALSE(qty->store_srcname());
    // Not held to the field-name rules: it names a column of the source.
    EXPECT_NO_THROW(qty->set_sourcename("t.qty"));
}

TEST(BaseFacts, BadAggregatorLeavesNoFact) {
    Facts f;
    f.facts->Add("A", dsa_SUM);
    f.log.clear();
    // 7 lies outside dsa_SUM..dsa_COUNT. The range check raises after the fact was added, so this
    // covers the cleanup in Add.
    EXPECT_EQ(raised([&] { f.facts->Add("B", TDatasetAggrID(7)); }),
              (Raised{"EOLAPOutOfRange", 24, "The enum value in the parameter is out of range."}));
    EXPECT_EQ(f.facts->Count(), 1);
    EXPECT_EQ(f.facts->Find("B"), nullptr);
    // The log opens with a before-call of kind 0x53, so the collection had been told of a change
    // before the aggregator was refused.
    EXPECT_EQ(f.log.front(), std::make_pair(uint32_t(0x53), true));
}

TEST(BaseFacts, Moving) {
    Facts f;
    TCubeBaseFact* a = f.facts->Add("A", dsa_SUM);
    f.facts->Add("B", dsa_SUM);
    f.log.clear();
    // a already stands at index 0, so SetIndex returns before it announces anything.
    a->SetIndex(0);
    EXPECT_TRUE(f.log.empty());
    a->SetIndex(1);
    EXPECT_EQ(f.log, (std::vector<std::pair<uint32_t, bool>>{{0x18, true}}));
    EXPECT_EQ(a->Index(), 1);
}

// The design of an active cube changes only by removal, which closes it.
TEST(BaseFacts, ActiveCubeRules) {
    auto cube = testing::new_cube();
    cube->Dims()->Add("Region", oft_String);
    cube->BaseFacts()->Add("Amount", dsa_SUM);
    const osk::SType type = testing::make_type(
        {testing::Item(osk::st_char, 8, 0, "Region"), testing::Item(osk::st_double, 0, 0, "Amount")});
    std::vector<testing::Row> rows;
    rows.emplace_back(type);
    rows.back().text("Region", "North").set("Amount", 2.0);
    TQuorvelCube::CubePtr engine = testing::engine_cube(type, rows, {"Amount"});
    // With check set to true, the design is compared with the cube's columns: Region and Amount
    // must both be found.
    cube->set_datacube(engine, true);
    ASSERT_TRUE(cube->get_active());
    EXPECT_EQ(cube->BaseFacts()->Items(0)->no(), 0);

    EXPECT_EQ(raised([&] { cube->BaseFacts()->Add("Count", dsa_COUNT); }).code, 95);
    EXPECT_EQ(raised([&] { cube->BaseFacts()->Items(0)->set_sourcename("Other"); }).code, 95);
    EXPECT_EQ(cube->BaseFacts()->Count(), 1);
    EXPECT_TRUE(cube->get_active());
    // Freeing the fact closes the cube while the fact is being destroyed, the case for which
    // unnumber tests each item's type.
    cube->BaseFacts()->Items(0)->Free();
    EXPECT_FALSE(cube->get_active());
}

} // namespace
} // namespace Quorvelcube
