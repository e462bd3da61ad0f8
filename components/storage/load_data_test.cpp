/*
 * Reads cubes from text, converted to binary first, and checks what the load leaves behind: base
 * facts rebuilt and count levels moved for old versions, both untouched for the first current one,
 * old property names accepted, and old fact settings refused outside a load. old_facts builds the
 * cube text that the fix-up cases share and vary.
 */
#include "components/storage/load_data.h"

#include <gtest/gtest.h>

#include "components/cube/cube_test_util.h"
#include "components/storage/storage_test_util.h"

namespace Quorvelutils {
namespace {

using namespace testing;
using namespace Quorvelenums;
using Quorvelcube::TQuorvelCube;

// Reads a cube from its text form.
void read_cube_text(TQuorvelCube* cube, const std::string& body) {
    read_binary(text_to_binary("object Cube1: TQuorvelCube\r\n" + body + "end\r\n"), cube);
}

// Facts A and B both draw on X, A through a formula and B through its source name, while C sums X
// without $self. The base fact 'Old' shows whether the list was rebuilt. The extras go in just
// before the end of their item.
std::string old_facts(const std::string& rver, const std::string& a_extra, const std::string& c_extra) {
    return "  BaseFacts = <\r\n    item\r\n      FieldName = 'Old'\r\n    end>\r\n"
           "  Facts = <\r\n"
           "    item\r\n      FieldName = 'A'\r\n      Formula = 'SUM($self, X)'\r\n" +
           a_extra +
           "    end\r\n"
           "    item\r\n      FieldName = 'B'\r\n      SrcName = 'X'\r\n    end\r\n"
           "    item\r\n      FieldName = 'C'\r\n      Formula = 'SUM(X)'\r\n" +
           c_extra + "    end>\r\n" + rver;
}

TEST(CubeFixUp, OldCubesGetTheirBaseFactsAndFactsFixed) {
    const struct {
        const char* rver;
        const char* c_extra;
        TFactCountLevel c_level;
    } cases[] = {
        {"", "", fcnt_LEAFCOUNT},
        {"  RVer = '2.0.0.00'\r\n", "      Hierarchical = True\r\n", fcnt_CHILDCOUNT},
        {"  RVer = '1.3.0.00'\r\n", "      Hierarchical = False\r\n", fcnt_LEAFCOUNT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rver);
        auto cube = Quorvelcube::testing::new_cube();
        read_cube_text(cube.get(), old_facts(c.rver, "      PreGroupType = FPG_MAX\r\n", c.c_extra));
        // 'Old' is gone, A and B share the single X, and C, having a modifier, adds none. X takes
        // fpg_MAX from A, which comes before B; B's own entry holds the default dsa_SUM.
        ASSERT_EQ(cube->BaseFacts()->Count(), 1);
        EXPECT_EQ(cube->BaseFacts()->Items(0)->FieldName(), "X");
        EXPECT_EQ(cube->BaseFacts()->Items(0)->SourceAggregator(), dsa_MAX);
        EXPECT_EQ(cube->Facts()->Items(1)->Aggregator(), fa_SUM);
        EXPECT_EQ(cube->Facts()->Items(1)->Formula(), "SUM($self, X)");
        const Quorvelcube::TCubeFact* fact_c = cube->Facts()->Items(2);
        EXPECT_EQ(fact_c->Modifier(), fam_SUM);
        EXPECT_EQ(fact_c->CountLevel(), c.c_level);
        EXPECT_EQ(cube->current_loading_data(), nullptr);
    }
}

TEST(CubeFixUp, CurrentCubesKeepTheirDesign) {
    auto cube = Quorvelcube::testing::new_cube();
    read_cube_text(cube.get(), old_facts("  RVer = '2.0.0.01'\r\n", "", "      Hierarchical = False\r\n"));
    ASSERT_EQ(cube->BaseFacts()->Count(), 1);
    EXPECT_EQ(cube->BaseFacts()->Items(0)->FieldName(), "Old");
    EXPECT_EQ(cube->Facts()->Items(1)->Aggregator(), fa_NONE);
    EXPECT_EQ(cube->Facts()->Items(2)->CountLevel(), fcnt_CHILDCOUNT);
}

// fpg_AVG is in the identifier map but its -1 is refused as out of range, whereas fpg_NONE is not
// in the map and fails as an invalid value.
TEST(CubeFixUp, OldPreGroupingIdentifiers) {
    const struct {
        const char* ident;
        TDatasetAggrID aggr; // dsa_SUM with a message: refused
        const char* message;
    } cases[] = {
        {"fpg_max", dsa_MAX, nullptr},
        {"FPG_MAX", dsa_MAX, nullptr},
        {"fpg_MIN", dsa_MIN, nullptr},
        {"fpg_Count", dsa_COUNT, nullptr},
        {"fpg_SUM", dsa_SUM, nullptr},
        {"fpg_AVG", dsa_SUM, "The enum value in the parameter is out of range."},
        {"fpg_NONE", dsa_SUM, "Invalid property value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident);
        auto cube = Quorvelcube::testing::new_cube();
        auto read = [&] {
            read_cube_text(cube.get(),
                           old_facts("", std::string("      PreGroupType = ") + c.ident + "\r\n", ""));
        };
        if (c.message) {
            EXPECT_EQ(raised(read).message, c.message);
            continue;
        }
        read();
        EXPECT_EQ(cube->BaseFacts()->Items(0)->SourceAggregator(), c.aggr);
    }
    // The way back fails for any number, here 2, yet still fills in the text.
    std::string ident;
    EXPECT_FALSE(vcl::FindIntToIdent(GetOldEnumValueType())(2, ident));
    EXPECT_EQ(ident, "Old value not converts to!!!");
}

TEST(CubeOldProperties, RenamedAndIgnoredNamesOfCubeFields) {
    auto cube = Quorvelcube::testing::new_cube();
    read_cube_text(
        cube.get(),
        "  Dims = <\r\n    item\r\n      FieldName = 'D'\r\n      OutFormat = 'yyyy'\r\n    end>\r\n"
        "  BaseFacts = <\r\n    item\r\n      FieldName = 'X'\r\n    end>\r\n"
        "  Facts = <\r\n    item\r\n      FieldName = 'F'\r\n      SrcName = 'X'\r\n"
        "      AggrID = fa_MAX\r\n      OutFormat = '0.00'\r\n      Format = (\r\n        'a')\r\n"
        "      DimAggrs = <\r\n        item\r\n          AggrID = fa_MIN\r\n        end>\r\n    end>\r\n"
        "  RVer = '2.0.0.03'\r\n");
    // OutFormat of a dimension ends up in Format. The fact's OutFormat and Format list need only
    // be read without an error.
    EXPECT_EQ(cube->Dims()->Items(0)->Format(), "yyyy");
    const Quorvelcube::TCubeFact* fact = cube->Facts()->Items(0);
    EXPECT_EQ(fact->Aggregator(), fa_MAX);
    EXPECT_EQ(fact->Formula(), "MAX($self, X)");
    ASSERT_EQ(fact->DimAggrs()->Count(), 1);
    EXPECT_EQ(fact->DimAggrs()->Items(0)->Aggregator(), fa_MIN);
}

TEST(CubeOldProperties, OldFactSettingsNeedACubeBeingLoaded) {
    vcl::TMemoryStream stream;
    stream.WriteBuffer("\x09\x09", 2);
    stream.SetPosition(0);
    Quorvelcube::TCubeFact loose(nullptr);
    {
        // Has its own scope so that it is gone before the second reader is made over the same
        // stream.
        vcl::TReader reader(&stream);
        reader.SetPropName("Hierarchical");
        // A fact without a collection fails with 40; one in a cube that is not loading fails with
        // 200 below, for want of loading data.
        EXPECT_EQ(raised([&] { loose.DefineProperties(&reader); }).code, 40);
    }

    auto cube = Quorvelcube::testing::new_cube();
    Quorvelcube::TCubeFact* fact = cube->Facts()->AddFormula("F", "1");
    vcl::TReader loaded_reader(&stream);
    loaded_reader.SetPropName("Hierarchical");
    EXPECT_EQ(raised([&] { fact->DefineProperties(&loaded_reader); }),
              (Raised{"EOLAPStateError", 200, "Error creating LoadingData for object 'TQuorvelCube'."}));
}

} // namespace
} // namespace Quorvelutils
