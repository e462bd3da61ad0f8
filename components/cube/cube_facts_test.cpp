/*
 * Checks that a fact's formula text and its aggregator, modifier, count level and source name stay
 * in step in both directions. The cases parse macros into properties, drive the setters and read
 * back the rewritten text, log the change reports of one add, and send a collection through a
 * stream, where the formula has to bring the other properties back. No test calls activate, so
 * they cover definitions and not computed values.
 */
#include "components/cube/cube_facts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/cube/cube_test_util.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using testing::raised;

// Each row gives the text set, the formula read back and the properties expected. A first argument
// of $self selects an aggregator, otherwise the name is tried as a modifier. Names are matched by
// case, so "sum($self, Amount)" stays a plain formula. An omitted level is written back as $child,
// and an alias is replaced, as $reccount by $record; an unknown level such as $nonsense raises
// nothing and leaves a formula fact.
TEST(CubeFacts, MacrosSetTheFactsProperties) {
    auto cube = testing::new_cube();
    TCubeFacts* facts = cube->Facts();
    const struct {
        const char* text;
        const char* formula;
        TFactAggrID aggregator;
        TFactAggrModifier modifier;
        TFactCountLevel level;
        const char* source;
    } rows[] = {
        {"  SUM($self, Amount) ", "SUM($self, Amount)", fa_SUM, fam_NONE, fcnt_CHILDCOUNT, "Amount"},
        {"MAX($self)", "MAX($self)", fa_MAX, fam_NONE, fcnt_CHILDCOUNT, ""},
        {"LAST($self, {Unit Price})", "LAST($self, {Unit Price})", fa_LAST, fam_NONE, fcnt_CHILDCOUNT,
         "Unit Price"},
        {"sum($self, Amount)", "sum($self, Amount)", fa_NONE, fam_NONE, fcnt_CHILDCOUNT, ""},
        {"AVG(Amount)", "AVG(Amount, $child)", fa_NONE, fam_AVG, fcnt_CHILDCOUNT, "Amount"},
        {"AVG(Amount, $reccount)", "AVG(Amount, $record)", fa_NONE, fam_AVG, fcnt_RECCOUNT, "Amount"},
        {"STDDEVP(Amount, $cubecount)", "STDDEVP(Amount, $cubeleaf)", fa_NONE, fam_STDDEVP, fcnt_CUBECOUNT,
         "Amount"},
        {"RANKDOWN(Amount)", "RANKDOWN(Amount)", fa_NONE, fam_RANKDOWN, fcnt_CHILDCOUNT, "Amount"},
        {"COUNT($leafcount)", "COUNT($leaf)", fa_NONE, fam_COUNT, fcnt_LEAFCOUNT, ""},
        {"AVG(Amount, $nonsense)", "AVG(Amount, $nonsense)", fa_NONE, fam_NONE, fcnt_CHILDCOUNT, ""},
        {"FOO(Amount)", "FOO(Amount)", fa_NONE, fam_NONE, fcnt_CHILDCOUNT, ""},
        {"Amount * 2", "Amount * 2", fa_NONE, fam_NONE, fcnt_CHILDCOUNT, ""},
    };
    // The counter gives every row its own field name, because a second fact of the same name is
    // refused.
    int n = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        TCubeFact* f = facts->AddFormula("F" + std::to_string(n++), r.text);
        EXPECT_EQ(f->Formula(), r.formula);
        EXPECT_EQ(f->Aggregator(), r.aggregator);
        EXPECT_EQ(f->Modifier(), r.modifier);
        EXPECT_EQ(f->CountLevel(), r.level);
        EXPECT_EQ(f->SrcName(), r.source);
        EXPECT_EQ(f->IsFormula(), r.aggregator == fa_NONE && r.modifier == fam_NONE);
    }
    // A count keeps the source name it had.
    TCubeFact* count = facts->add("Count", "Amount", fa_SUM);
    // COUNT names no source, so parsing it leaves "Amount" in place although the new text no
    // longer shows it. The COUNT row in the table ends with an empty source just because that fact
    // never had one.
    count->set_formula("COUNT($cubeleaf)");
    EXPECT_EQ(count->SrcName(), "Amount");
    EXPECT_EQ(count->Formula(), "COUNT($cubeleaf)");
}

TEST(CubeFacts, SettersRewriteTheMacro) {
    auto cube = testing::new_cube();
    TCubeFact* f = cube->Facts()->add("Sales", "Unit Price", fa_SUM);
    EXPECT_EQ(f->Formula(), "SUM($self, {Unit Price})");
    // Setting a modifier clears the aggregator. The source keeps its braces because of the space
    // in its name, and the level appears as $child, the default.
    f->set_modifier(fam_MAX);
    EXPECT_EQ(f->Aggregator(), fa_NONE);
    EXPECT_EQ(f->Formula(), "MAX({Unit Price}, $child)");
    f->set_count_level(fcnt_LEAFCOUNT);
    EXPECT_EQ(f->Formula(), "MAX({Unit Price}, $leaf)");
    // The way back clears the modifier, and the leaf level set before no longer shows, since the
    // aggregator form has no place for it.
    f->set_aggregator(fa_MIN);
    EXPECT_EQ(f->Modifier(), fam_NONE);
    EXPECT_EQ(f->Formula(), "MIN($self, {Unit Price})");

    TCubeFact* g = cube->Facts()->AddFormula("G", "Sales / 2");
    // On a formula fact the level is stored but the text must survive, as there is no macro to
    // rewrite.
    g->set_count_level(fcnt_RECCOUNT);
    EXPECT_EQ(g->CountLevel(), fcnt_RECCOUNT);
    EXPECT_EQ(g->Formula(), "Sales / 2");
    // The dot fails the name check with code 32, and the setter must leave the formula as it was.
    EXPECT_EQ(raised([&] { g->set_sourcename("a.b"); }).code, 32);
    EXPECT_EQ(g->Formula(), "Sales / 2");
    g->set_sourcename("Sales");
    EXPECT_EQ(g->Formula(), ""); // a formula fact without aggregator or modifier
    // Aggregator code 7 is refused with 24, and the half-made fact must not remain in the
    // collection.
    EXPECT_EQ(raised([&] { cube->Facts()->add("H", "", 7); }).code, 24);
    EXPECT_EQ(cube->Facts()->Find("H"), nullptr);
    EXPECT_EQ(raised([&] { cube->Facts()->AddFormula("G", "1"); }).code, 31);
}

TEST(CubeFacts, AddReportsOneDefinitionChange) {
    std::vector<std::pair<uint32_t, bool>> log;
    // A collection without a cube is enough here; the callback logs each report's kind and whether
    // it came before the change.
    vcl::TOwned<TCubeFacts> facts(vcl::Create<TCubeFacts>(
        nullptr, [&](vcl::TObject*, uint32_t kind, bool before) { log.emplace_back(kind, before); }));
    const int32_t generation = facts->generation();
    facts->add("A", "Amount", fa_SUM);
    // One add sets a name, a source and an aggregator, yet a single pair of reports may come out.
    EXPECT_EQ(log, (std::vector<std::pair<uint32_t, bool>>{{0x53, true}, {0x01, false}}));
    EXPECT_EQ(facts->generation(), generation + 1);
    log.clear();
    // The one join and the one leave make the generation grow by 2 in total.
    facts->Clear();
    EXPECT_EQ(facts->generation(), generation + 2);
}

// A stored fact is its name, caption, dimension aggregators and formula.
TEST(CubeFacts, StoredForm) {
    auto cube = testing::new_cube();
    TCubeFact* f = cube->Facts()->add("Sales", "Amount", fa_SUM);
    f->DimAggrs()->Add("Day", fa_LAST);
    f->set_caption("Turnover");
    // A negative code selects a modifier, so -fam_AVG makes an average of Sales.
    cube->Facts()->add("Avg", "Sales", -fam_AVG)->set_count_level(fcnt_RECCOUNT);

    vcl::TMemoryStream stream;
    {
        vcl::TWriter writer(&stream);
        writer.WriteCollection(cube->Facts());
    }
    const std::string bytes(static_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    // (The dimension aggregator stores its own Aggregator.)
    EXPECT_EQ(bytes.find("Aggregator"), bytes.rfind("Aggregator"));
    // These properties are derived from the formula, so their names must not reach the stream.
    for (const char* absent : {"Modifier", "CountLevel", "SrcName"})
        EXPECT_EQ(bytes.find(absent), std::string::npos) << absent;

    auto other = testing::new_cube();
    stream.SetPosition(0);
    {
        vcl::TReader reader(&stream);
        // Reads the value marker that WriteCollection put first; ReadCollection expects it to be
        // consumed already.
        reader.ReadValue();
        reader.ReadCollection(other->Facts());
    }
    // Aggregator and source were not stored as such: they return because reading "SUM($self,
    // Amount)" parses the macro again.
    TCubeFact* sales = other->Facts()->Find("Sales", true);
    EXPECT_EQ(sales->Aggregator(), fa_SUM);
    EXPECT_EQ(sales->SrcName(), "Amount");
    EXPECT_EQ(sales->get_caption(), "Turnover");
    ASSERT_EQ(sales->DimAggrs()->Count(), 1);
    EXPECT_EQ(sales->DimAggrs()->Items(0)->Aggregator(), fa_LAST);
    TCubeFact* avg = other->Facts()->Find("Avg", true);
    EXPECT_EQ(avg->Modifier(), fam_AVG);
    EXPECT_EQ(avg->CountLevel(), fcnt_RECCOUNT);
    EXPECT_EQ(avg->SrcName(), "Sales");

    // Assignment copies everything.
    auto third = testing::new_cube();
    // The target starts with another name and no source, so the checks below show that both are
    // overwritten.
    TCubeFact* copy = third->Facts()->add("Copy", "", fa_SUM);
    copy->Assign(f);
    EXPECT_EQ(copy->FieldName(), "Sales");
    EXPECT_EQ(copy->Formula(), "SUM($self, Amount)");
}

} // namespace
} // namespace Quorvelcube
