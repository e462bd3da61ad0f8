/*
 * Checks the built-in meta types on cubes with slices, filters and attributes. SampleTree supplies
 * one filtered and one unfiltered slice, so each test that uses it sees filter data present on one
 * side and absent on the other. Trees are written and read back through the metadata stream, or
 * copied directly with TQuorvelMetaObject::Assign. Handwritten streams cover what the writer would
 * not give: repeated attribute names and objects below a parent of the wrong kind.
 */
#include "components/storage/meta_types.h"

#include <gtest/gtest.h>

#include "components/storage/meta_stream.h"
#include "components/storage/storage_test_util.h"
#include "components/views/views_test_util.h"

namespace Quorvelutils {
namespace {

using namespace testing;
using namespace Quorvelenums;
using Quorvelcube::TQuorvelAttributes;
using Quorvelcube::TQuorvelCube;
using Quorvelcube::TQuorvelSlice;

std::string write_meta(vcl::TObject* object) {
    TQuorvelMetaWriter writer(true);
    writer.WriteObject(object);
    vcl::TStringStream out;
    writer.DumpInto(&out);
    return out.DataString();
}

vcl::TObject* read_meta(const std::string& data, vcl::TComponent* owner) {
    vcl::TStringStream in(data);
    TQuorvelMetaReader reader(&in, owner);
    return reader.ReadObject(nullptr);
}

// The value starts out empty and is returned as getattr leaves it.
std::string attribute(Quorvelcube::TNodeComponent* node, const char* name) {
    std::string value;
    node->custom_attributes().getattr(TQuorvelAttributes::InternAttrName(name), &value, false);
    return value;
}

// A cube with two slices: the first filtered to North, the second with a
// caption and an attribute.
struct SampleTree {
    // Must stay the first member: members are initialised in order of declaration, and the cube
    // takes this owner's address. The owner also frees the components when the tree goes out of
    // scope.
    vcl::TComponent owner;
    TQuorvelCube* cube = vcl::Create<TQuorvelCube>(&owner);
    TQuorvelSlice* first;
    TQuorvelSlice* second;
    SampleTree() {
        cube->SetName("Cube");
        Quorvelcube::testing::open_grid(cube);
        first = Quorvelcube::testing::make_slice(cube, {"Region"}, {"Product"});
        first->SetName("Slice");
        // Gives the first slice filter data, which the tests look for as OldFilterData in the text
        // and as raw data in a copy.
        first->GetDimensionsFilter()->FilterValue(cube->Dims()->Find("Region", true), "North", true)->Apply();
        // This slice is given no name and no filter: the round trip checks that writing names it,
        // and the copy test that it yields no filter data.
        second = Quorvelcube::testing::make_slice(cube, {"Month"}, {});
        second->set_caption("By month");
        second->custom_attributes().setattr(TQuorvelAttributes::InternAttrName("note"), std::string("x"));
    }
};

TEST(MetaTypes, CubeAndSlicesRoundTripIntoAFreshOwner) {
    SampleTree tree;
    const std::string text = write_meta(tree.cube);
    EXPECT_NE(text.find("      OldFilterData = {"), std::string::npos) << text;
    // The cube is not written as a property of the slice; get_cube() below shows that nesting
    // alone restores the link.
    EXPECT_EQ(text.find("Cube = "), std::string::npos);
    // The unnamed slice is named as it is written.
    EXPECT_FALSE(tree.second->Name().empty());

    vcl::TComponent owner;
    auto* cube = dynamic_cast<TQuorvelCube*>(read_meta(text, &owner));
    ASSERT_NE(cube, nullptr);
    // The children come back in the order in which they were written, so index 0 is the filtered
    // slice.
    ASSERT_EQ(cube->get_children().size(), 2u);
    auto* first = dynamic_cast<TQuorvelSlice*>(cube->get_children()[0]);
    auto* second = dynamic_cast<TQuorvelSlice*>(cube->get_children()[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->Name(), "Slice");
    EXPECT_EQ(first->get_cube(), cube);
    EXPECT_EQ(first->Dims()->Find("Region", true)->FieldName(), "Region");
    // The filter read from the stream is held as raw data at this point.
    EXPECT_TRUE(TQuorvelSlice::filter_impl(first)->has_raw_data());
    EXPECT_EQ(second->get_caption(), "By month");
    EXPECT_EQ(attribute(second, "note"), "x");
    // Comparing the whole text also covers the filter: the raw data held by the copy must be
    // written just as the live filter of the original was.
    EXPECT_EQ(write_meta(cube), text);
}

// Two holders with the same stored name go into one owner. They must end up with different names,
// and each one's attributes must reach its own parent.
TEST(MetaTypes, CustomAttributeHoldersGetTheirOwnNamesAndNodes) {
    // #39 is the character code of an apostrophe, so the stored text is first with an apostrophe
    // in front, which reads back as the plain string. The text +2 reads back as the integer 2.
    const std::string text =
        "object TMetaDataObject\r\n  Version = '2.0.0.03'\r\n"
        "  object Cube: TQuorvelCube\r\n"
        "    object S1: TQuorvelSlice\r\n"
        "      object CustomAttributes: TQuorvelCustomAttributes\r\n"
        "        Attributes = <\r\n"
        "          item\r\n            Name = 'tag'\r\n            Value = #39'first'\r\n          end\r\n"
        "          item\r\n            Name = 'tag'\r\n            Value = #39'second'\r\n          end>\r\n"
        "      end\r\n"
        "    end\r\n"
        "    object CustomAttributes: TQuorvelCustomAttributes\r\n"
        "      Attributes = <\r\n"
        "        item\r\n          Name = 'level'\r\n          Value = '+2'\r\n        end>\r\n"
        "    end\r\n"
        "  end\r\nend\r\n";
    vcl::TComponent owner;
    auto* cube = dynamic_cast<TQuorvelCube*>(read_meta(text, &owner));
    ASSERT_NE(cube, nullptr);
    auto* slice = dynamic_cast<TQuorvelSlice*>(cube->get_children().at(0));
    EXPECT_EQ(attribute(slice, "tag"), "first");
    int level = 0;
    cube->custom_attributes().getattr(TQuorvelAttributes::InternAttrName("level"), &level);
    EXPECT_EQ(level, 2);
    // The slice has one attribute although the holder had two items: the second "tag" neither
    // replaced the first nor was added beside it.
    EXPECT_EQ(slice->custom_attributes().GetCount(), 1);
    // The holders remain in the owner after handing over their attributes, which is why their
    // names can be collected here.
    std::vector<std::string> holders;
    for (int i = 0; i < owner.ComponentCount(); ++i)
        if (owner.Components(i)->Is<TQuorvelCustomAttributes>())
            holders.push_back(owner.Components(i)->Name());
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_NE(holders[0], holders[1]);
    EXPECT_EQ(holders[0].rfind("CustomAttributes", 0), 0u);
}

TEST(MetaTypes, ParentsOfTheWrongKindAreRefused) {
    const std::string head = "object TMetaDataObject\r\n  Version = '2.0.0.03'\r\n";
    // In the first tree the holder stands at the top and has no parent, shown as 'nil'. In the
    // second the slice stands below a holder, which is not a node. The slice is the one reported,
    // although the holder is at the top here too.
    const struct {
        std::string tree;
        const char* message;
    } cases[] = {
        {"  object A: TQuorvelCustomAttributes\r\n  end\r\n",
         "Invalid parent 'nil' for meta object 'TQuorvelCustomAttributes'."},
        {"  object A: TQuorvelCustomAttributes\r\n    object S: TQuorvelSlice\r\n    end\r\n  end\r\n",
         "Invalid parent 'TQuorvelCustomAttributes' for meta object 'TQuorvelSlice'."},
    };
    for (const auto& c : cases) {
        // A new owner for each case keeps what a failed read may leave behind away from the next
        // one.
        vcl::TComponent owner;
        EXPECT_EQ(raised([&] { read_meta(head + c.tree + "end\r\n", &owner); }).message, c.message) << c.tree;
    }
}

TEST(MetaTypes, SliceCopyTakesTheFilterData) {
    SampleTree tree;
    // The copy gets its cube at creation, because the cube is not among the slice's stored names.
    auto* copy = vcl::Create<TQuorvelSlice>(&tree.owner, tree.cube);
    TQuorvelMetaObject::Assign(copy, tree.first);
    EXPECT_EQ(copy->Dims()->Count(), tree.first->Dims()->Count());
    // The filter arrives as raw data, since assign() passes it on through a memory stream.
    EXPECT_TRUE(TQuorvelSlice::filter_impl(copy)->has_raw_data());

    auto* plain = vcl::Create<TQuorvelSlice>(&tree.owner, tree.cube);
    TQuorvelMetaObject::Assign(plain, tree.second);
    // The second slice was never filtered, so assign() returns before it writes any data, while
    // the caption is still copied.
    EXPECT_FALSE(TQuorvelSlice::filter_impl(plain)->has_raw_data());
    EXPECT_EQ(plain->get_caption(), "By month");
}

} // namespace
} // namespace Quorvelutils
