/*
 * Checks which names the design descriptors offer for the different field items, and how they
 * refuse. The fixture links a dataset, a cube, a slice and a view; the helper `values` then runs
 * the static GetValues on a list that already holds an entry, so a result shows both the
 * candidates and whether the list was cleared. One test walks a table of items and properties. The
 * other covers an item of another class, null arguments, an unbound item, and a dataset without
 * field objects or without a link to the cube.
 */
#include "components/cube/field_design.h"

#include <gtest/gtest.h>

#include "components/cube/dim_aggrs.h"
#include "components/views/views_test_util.h"
#include "platform/classes/strings.h"
#include "platform/data/memdataset.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using Names = std::vector<std::string>;

// Keeps the order of the list, so the comparisons below check the order of the candidates as well
// as their names.
Names names_of(const vcl::TStrings& list) {
    Names out;
    for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
    return out;
}

// A cube over a dataset of Region (string), Qty (integer) and Price
// (float): dimensions Region, Day and the derived YEAR_Day; base facts Qty
// and Cost (over Price); facts Total (sum of Qty), Avg (average of Total)
// and Calc (a formula); a slice over it with a view.
class FieldDesign : public ::testing::Test {
protected:
    // The build order follows the references: the data source takes the dataset, the cube takes
    // the source, the slice takes the cube and its dimensions, and the view takes the slice.
    void SetUp() override {
        holder.reset(vcl::Create<testing::TTreeHolder>());
        dataset = vcl::Create<vcl::TMemDataSet>(holder.get());
        dataset->FieldDefs()->Add("Region", vcl::ftString, 10);
        dataset->FieldDefs()->Add("Qty", vcl::ftInteger);
        dataset->FieldDefs()->Add("Price", vcl::ftFloat);
        dataset->CreateDataSet();
        source = vcl::Create<vcl::TDataSource>(holder.get());
        source->SetDataSet(dataset);

        cube = vcl::Create<TQuorvelCube>(holder.get());
        cube->set_datasource(source);
        cube->Dims()->Add("Region", oft_String);
        cube->Dims()->Add("Day", oft_DateTime);
        cube->Dims()->Add("YEAR_Day", oft_Smallint, mt_y_split, "Day");
        cube->BaseFacts()->Add("Qty", dsa_SUM);
        // Name and source differ here, so a case can tell a candidate taken from the base fact
        // names (Cost) from one taken from the dataset fields (Price).
        cube->BaseFacts()->Add("Cost", dsa_SUM)->set_sourcename("Price");
        total = cube->Facts()->add("Total", "Qty", fa_SUM);
        avg = cube->Facts()->add("Avg", "Total", fa_SUM);
        // The modifier is what makes this fact choose among the other facts; without it the
        // candidates would be base facts, as for Total.
        avg->set_modifier(fam_AVG);
        calc = cube->Facts()->add("Calc", "", fa_SUM);
        // With no aggregator and no modifier the fact has no kind of source to choose from, which
        // gives the empty row in the table.
        calc->set_aggregator(fa_NONE);
        total->DimAggrs()->Add("Region", fa_MAX);

        slice = testing::make_slice(cube, {"Region"}, {"Day"});
        view = vcl::Create<TQuorvelView>(holder.get());
        view->set_slice(slice);
        view->get_facts()->Add("Total", "Total");
    }

    // The entry "stale" separates two outcomes: {"stale"} means that GetValues left the list
    // alone, an empty result means that it cleared the list and found nothing to offer.
    Names values(const std::string& property, TOLAPFieldItem* item, bool unique) {
        vcl::TStringList list;
        list.Add("stale");
        TOLAPFieldsDesignDescriptor::GetValues(property, item, unique, &list);
        return names_of(list);
    }

    // Owns the dataset, the source, the cube and the view, which are created with it as owner; the
    // raw pointers below must not be freed by a test.
    vcl::TOwned<testing::TTreeHolder> holder;
    vcl::TMemDataSet* dataset = nullptr;
    vcl::TDataSource* source = nullptr;
    TQuorvelCube* cube = nullptr;
    TCubeFact *total = nullptr, *avg = nullptr, *calc = nullptr;
    TQuorvelSlice* slice = nullptr;
    TQuorvelView* view = nullptr;
};

TEST_F(FieldDesign, CandidatesByItemKind) {
    struct Case {
        const char* what;
        TOLAPFieldItem* item;
        const char* property;
        bool unique;
        Names expected;
    };
    // With unique, the item's own name counts as used. For field names the base facts use Qty and
    // Cost, so of the dataset fields Qty and Price only Price is left. For sources, Qty and Price
    // both serve a base fact already, so nothing is left.
    const Case cases[] = {
        {"base fact: numeric dataset fields",
         cube->BaseFacts()->Items(0),
         "SrcName",
         false,
         {"Qty", "Price"}},
        {"base fact, unique: no source in use", cube->BaseFacts()->Items(0), "SrcName", true, {}},
        {"base fact field names", cube->BaseFacts()->Items(1), "FieldName", false, {"Qty", "Price"}},
        {"base fact field names, unique", cube->BaseFacts()->Items(1), "FieldName", true, {"Price"}},
        {"modified fact: the other facts", avg, "SrcName", false, {"Total", "Calc"}},
        {"aggregated fact: the base facts", total, "SrcName", false, {"Qty", "Cost"}},
        {"neither: nothing", calc, "SrcName", false, {}},
        {"cube fact field names: nothing", total, "FieldName", false, {}},
        {"base dimension source: nothing", cube->Dims()->Items(0), "SrcName", false, {}},
        {"derived dimension: the base dimensions",
         cube->Dims()->Items(2),
         "SrcName",
         false,
         {"Region", "Day"}},
        {"dimension field names: dataset fields",
         cube->Dims()->Items(0),
         "FieldName",
         false,
         {"Region", "Qty", "Price"}},
        {"dimension field names, unique", cube->Dims()->Items(0), "FieldName", true, {"Qty", "Price"}},
        {"slice dimension source", slice->Dims()->Items(0), "SrcName", false, {"Region", "Day", "YEAR_Day"}},
        {"slice dimension name", slice->Dims()->Items(0), "FieldName", false, {"Region", "Day", "YEAR_Day"}},
        {"view fact: the cube's facts",
         view->get_facts()->Items(0),
         "FieldName",
         false,
         {"Total", "Avg", "Calc"}},
        {"view fact, unique", view->get_facts()->Items(0), "FieldName", true, {"Avg", "Calc"}},
        {"dimension aggregator: the dimensions",
         total->DimAggrs()->Items(0),
         "FieldName",
         false,
         {"Region", "Day", "YEAR_Day"}},
        {"dimension aggregator has no source", total->DimAggrs()->Items(0), "SrcName", false, {}},
        {"another property", cube->BaseFacts()->Items(0), "Caption", false, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(values(c.property, c.item, c.unique), c.expected) << c.what;
}

TEST_F(FieldDesign, RefusalsAndUnknownItems) {
    // Another class, or null: the list stays as it was.
    TOLAPFields others(nullptr, TOLAPFieldItem::StaticClass(), "", nullptr);
    EXPECT_EQ(values("FieldName", others.add("X"), false), Names{"stale"});
    EXPECT_EQ(values("FieldName", nullptr, false), Names{"stale"});

    // The item is a valid base fact of the cube, so the null list is the only reason for the
    // error.
    EXPECT_EQ(testing::raised([&] {
                  TOLAPFieldsDesignDescriptor::GetValues("SrcName", cube->BaseFacts()->Items(0), false,
                                                         nullptr);
              }).code,
              21);
    // A base fact outside a cube has no site: 40, after the list was cleared.
    TCubeBaseFacts loose(nullptr, nullptr);
    vcl::TStringList list;
    list.Add("stale");
    EXPECT_EQ(testing::raised([&] {
                  TOLAPFieldsDesignDescriptor::GetValues("SrcName", loose.Add("Qty", dsa_SUM), false, &list);
              }),
              (testing::Raised{"EOLAPFieldError", 40, "The field or collection is not bound to any site."}));
    // The count would still be 1 if the site were checked before the list is cleared.
    EXPECT_EQ(list.Count(), 0);

    // Without field objects the definitions answer; without a source nothing.
    dataset->Close();
    dataset->Fields()->Clear();
    EXPECT_EQ(values("SrcName", cube->BaseFacts()->Items(0), false), (Names{"Qty", "Price"}));
    // A missing source is no error: the list is cleared and stays empty.
    cube->set_datasource(nullptr);
    EXPECT_EQ(values("SrcName", cube->BaseFacts()->Items(0), false), Names{});
}

} // namespace
} // namespace Quorvelcube
