/*
 * Checks the reader of template descriptions and the builder that turns a design into a cube.
 * Parsing is tried on the example description from the source tree and on short faulty texts whose
 * full error messages are compared. Building runs the whole path: text to design, then a cube over
 * a two-record in-memory dataset, whose slices and filter are inspected.
 */
#include "tools/cubetemplate/template_design.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "components/cube/quorvel_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"
#include "platform/data/memdataset.h"

using namespace cube_template;
using namespace Quorvelenums;

namespace {

TemplateDesign read(const std::string& text) {
    std::istringstream in(text);
    return ReadTemplateDesign(in);
}

TEST(TemplateDesign, TheExampleDescription) {
    const char* root = std::getenv("TESSAFORM_SOURCE_DIR");
    // Stops here when the variable is unset, since making a std::string from a null pointer is
    // undefined.
    ASSERT_NE(root, nullptr);
    std::ifstream in(std::string(root) + "/examples/sales-template.txt");
    ASSERT_TRUE(in);
    const TemplateDesign d = ReadTemplateDesign(in);
    // The sizes are asserted, not just expected, so that the indexing after them cannot run past
    // the end.
    ASSERT_EQ(d.dims.size(), 4u);
    EXPECT_EQ(d.dims[3], std::make_pair(std::string("SALE_DATE"), oft_Date));
    ASSERT_EQ(d.facts.size(), 2u);
    EXPECT_EQ(d.facts[1].source, "AMOUNT");
    ASSERT_EQ(d.slices.size(), 1u);
    EXPECT_EQ(d.slices[0].dims.size(), 3u);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(d.sample.rfind("SELECT REGION, PRODUCT", 0), 0u);
}

TEST(TemplateDesign, ErrorsNameTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"dimension A\nmeasure X", "line 2: unknown statement 'measure'"},
        {"dimension A text", "line 1: unknown word 'text'"},
        {"dimension A\ndimension A", "line 2: 'A' is named twice"},
        {"dimension A\nbasefact V avg", "line 2: unknown word 'avg'"},
        {"dimension A\nfact F V sum", "line 2: no base fact 'V'"},
        {"dimension A\nrows A", "line 2: 'rows' outside a slice"},
        {"dimension A\nslice S\n  rows B", "line 3: no dimension 'B'"},
        {"dimension A\nslice S\n  hide A", "line 3: missing value"},
        {"dimension", "line 1: missing field"},
        {"# nothing\n", "line 1: no dimension"},
        {"dimension A\nslice S\nslice T\n  rows A", "line 3: slice 'S' has no dimension"},
        {"dimension A\n\nslice \xC3\x9C" "bersicht\n  rows A",
         "line 3: '\xC3\x9C" "bersicht' is no slice name: it may hold only ASCII letters, digits and '_', and "
         "starts with a letter or '_'"},
        {"dimension A\nslice Orders-2025", "line 2: 'Orders-2025' is no slice name: it may hold only ASCII "
                                          "letters, digits and '_', and starts with a letter or '_'"},
    };
    for (const auto& [text, message] : cases) {
        try {
            read(text);
            // Reached only when the text was accepted; it records the failure and the remaining
            // cases still run.
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

TEST(TemplateDesign, BuildsAnActiveCubeWithItsSlices) {
    const TemplateDesign d =
        read("dimension REGION # comment\nbasefact AMOUNT sum\nfact Amount AMOUNT sum\n"
             "slice Main\n  rows REGION\n  hide REGION South\nslice Other\n  columns REGION\n");
    // Owns the dataset, the data source and the cube, and so must outlive every use of them below.
    vcl::TOwned<vcl::TComponent> owner(vcl::Create<vcl::TComponent>(nullptr));
    auto* data = vcl::Create<vcl::TMemDataSet>(owner.get());
    // The field names must equal those in the description, as the cube looks for its dimension and
    // base fact there.
    data->FieldDefs()->Add("REGION", vcl::ftString, 20);
    data->FieldDefs()->Add("AMOUNT", vcl::ftFloat);
    data->CreateDataSet();
    data->AppendRecord({vcl::Variant("North"), vcl::Variant(1.0)});
    data->AppendRecord({vcl::Variant("South"), vcl::Variant(2.0)});
    auto* source = vcl::Create<vcl::TDataSource>(owner.get());
    source->SetDataSet(data);

    Quorvelcube::TQuorvelCube* cube = BuildTemplate(owner.get(), d, source);
    ASSERT_TRUE(cube->get_active());
    // Both records count: hiding South filters the slice and takes nothing out of the cube.
    EXPECT_EQ(cube->get_datapoint_count(), 2);
    std::vector<Quorvelcube::TQuorvelSlice*> slices;
    for (Quorvelcube::TNodeComponent* node : cube->get_children())
        slices.push_back(dynamic_cast<Quorvelcube::TQuorvelSlice*>(node));
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0]->Name(), "Main");
    EXPECT_TRUE(slices[0]->get_active());
    std::vector<std::string> hidden;
    // Asks for the filtered-out values only, so North must not turn up in the list.
    slices[0]->GetDimensionsFilter()->FetchValues(
        cube->Dims()->Find("REGION", true),
        [&](Quorvelcube::TCubeDim*, const vcl::Variant& v, TFilterState, bool&) {
            hidden.push_back(vcl::VarToStr(v));
        },
        TFilterStates{fs_FilteredOut});
    EXPECT_EQ(hidden, std::vector<std::string>{"South"});
}

} // namespace
