/*
 * Drives the metadata writer and reader end to end: objects are written to text, read back into
 * components of a local owner, and compared by property or by writing them a second time. Streams
 * that the writer would not produce are put together by hand from header() and cube_text(), so
 * that unknown types, refused properties, old versions and damaged input reach the reader.
 * Failures are compared through raised(), mostly as exception class, code and message together. A
 * test that reads a TTestGrid has to call register_test_meta_types() first.
 */
#include "components/storage/meta_stream.h"

#include <gtest/gtest.h>

#include "components/cube/cube_test_util.h"
#include "components/formula/quorvel_calc.h"
#include "components/storage/meta_types.h"
#include "components/storage/storage_test_util.h"

namespace Quorvelutils {
namespace {

using namespace testing;
using namespace Quorvelenums;
using Quorvelcube::TQuorvelAttributes;
using Quorvelcube::TQuorvelCube;

// A test grid's meta type: stores its caption and title settings.
class TMetaTestGrid : public TMetaComponent<TTestGrid> {
public:
    // The action is ignored, so the same two names serve for reading, writing and copying. The
    // list is a function static, which keeps the returned pointer valid after the call.
    const TStoredNames* GetStoredPropNames(PropAction) override {
        static const TStoredNames names{"Caption", "TitleSettings"};
        return &names;
    }
};

// The key given to RegisterMetaObject is the type name as it stands in an object line, here
// "object G: TTestGrid".
void register_test_meta_types() {
    register_test_classes();
    TQuorvelMetaObject::RegisterMetaObject("TTestGrid", &MetaFactory<TMetaTestGrid>);
}

// The metadata stream of an object, in text form (cube-file mode).
std::string write_meta(vcl::TObject* object, bool with_cube_data = true) {
    TQuorvelMetaWriter writer(with_cube_data);
    // WriteObject takes in the tree first; DumpInto then puts the finished text into the string
    // stream.
    writer.WriteObject(object);
    vcl::TStringStream out;
    writer.DumpInto(&out);
    return out.DataString();
}

// Reads a metadata stream (text or binary) into components owned by owner;
// returns the tree's first object.
vcl::TObject* read_meta(const std::string& data, vcl::TComponent* owner, vcl::TObject* root = nullptr,
                        bool ignore_unknown = false) {
    vcl::TStringStream in(data);
    TQuorvelMetaReader reader(&in, owner);
    reader.ignore_unknown_properties = ignore_unknown;
    // With a null root the reader creates the first object itself; a given root is filled in
    // place. Stream and reader are local and end with this call.
    return reader.ReadObject(root);
}

// Opens the outer object and leaves it open: the caller appends the children and the closing
// "end". The lines end in CRLF like the writer's, so the text also serves as an exact prefix to
// compare with.
std::string header() {
    return "object TMetaDataObject\r\n  Version = '2.0.0.03'\r\n";
}

// Both arguments are whole lines, each with its own CRLF. Children go after the properties, and
// the two "end" lines close the cube and the outer object.
std::string cube_text(const std::string& properties, const std::string& children = "") {
    return header() + "  object Cube1: TQuorvelCube\r\n" + properties + children + "  end\r\nend\r\n";
}

// The data path is set although it is not one of the cube's stored names, so that the round trip
// can show that it is left out.
vcl::TOwned<TQuorvelCube> sample_cube() {
    auto cube = Quorvelcube::testing::new_cube();
    cube->SetName("Cube1");
    cube->set_caption("Sales");
    cube->set_data_path("/srv/sales.cube");
    cube->set_pregrouping(false);
    cube->Dims()->Add("Region", oft_String);
    cube->BaseFacts()->Add("Amount", dsa_SUM);
    cube->Facts()->add("Total", "Amount", fa_SUM);
    cube->Facts()->AddFormula("Double", "Total * 2");
    cube->CalcContext()->Constants()->Add("Rate", 1.5);
    TQuorvelAttributes& attributes = cube->custom_attributes();
    // The apostrophe makes the quoting of the text form part of the test.
    attributes.setattr(TQuorvelAttributes::InternAttrName("owner"), std::string("it's me"));
    // An integer next to the string shows that an attribute also keeps its type on the way through
    // text.
    attributes.setattr(TQuorvelAttributes::InternAttrName("rank"), 3);
    return cube;
}

TEST(MetaStream, CubeTreeRoundTripsThroughTheTextForm) {
    auto cube = sample_cube();
    const std::string text = write_meta(cube.get());
    // rfind with start position 0 can match at the very beginning or not at all, so this is a
    // "starts with" test.
    ASSERT_EQ(text.rfind(header() + "  object Cube1: TQuorvelCube\r\n    Caption = 'Sales'\r\n", 0), 0u)
        << text;
    EXPECT_EQ(text.find("DataPath"), std::string::npos);
    EXPECT_NE(text.find("    object CustomAttributes: TQuorvelCustomAttributes\r\n"), std::string::npos);

    vcl::TComponent owner;
    auto* copy = dynamic_cast<TQuorvelCube*>(read_meta(text, &owner));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Owner(), &owner);
    EXPECT_EQ(copy->Name(), "Cube1");
    EXPECT_EQ(copy->DataPath(), "");
    EXPECT_FALSE(copy->PreGrouping());
    // "Total" was added from Amount with fa_SUM; it comes back as this formula text.
    EXPECT_EQ(copy->Facts()->Items(0)->Formula(), "SUM($self, Amount)");
    EXPECT_EQ(copy->CalcContext()->Constants()->Count(), 1);
    std::string owner_text;
    copy->custom_attributes().getattr(TQuorvelAttributes::InternAttrName("owner"), &owner_text);
    EXPECT_EQ(owner_text, "it's me");
    int rank = 0;
    copy->custom_attributes().getattr(TQuorvelAttributes::InternAttrName("rank"), &rank);
    EXPECT_EQ(rank, 3);
    // No state flag set during the read may remain once it is over.
    EXPECT_TRUE(copy->object_state().Empty());
    EXPECT_EQ(copy->resource_version(), 0x02000003u);

    // Written again, the copy gives the same stream.
    cube->set_data_path({});
    EXPECT_EQ(write_meta(copy), write_meta(cube.get()));
}

// The binary form and an LF-only form of one text must both give the same cube, which is judged by
// writing the copy and comparing it with the CRLF original.
TEST(MetaStream, BinaryAndTextInputAndBadStreams) {
    auto cube = sample_cube();
    const std::string text = write_meta(cube.get());
    const std::string binary = text_to_binary(text);
    // TPF0 is the signature at the start of a binary component stream.
    ASSERT_EQ(binary.rfind("TPF0", 0), 0u);
    std::string lf_text = text;
    // Erasing one character at the match removes the CR and leaves the LF. The loop ends when no
    // CRLF pair is found.
    for (size_t p; (p = lf_text.find("\r\n")) != std::string::npos;) lf_text.erase(p, 1);
    for (const std::string& input : {binary, lf_text}) {
        vcl::TComponent owner;
        auto* copy = dynamic_cast<TQuorvelCube*>(read_meta(input, &owner));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(write_meta(copy), text);
    }

    vcl::TComponent owner;
    // The inputs fail at different depths: a format that is not recognised, a string left open
    // inside recognised text, and a well-formed tree whose outer object is not TMetaDataObject.
    const struct {
        std::string input;
        Raised error;
    } cases[] = {
        {"<xml/>", {"EOLAPCubeRead", 192, "Bad stream format."}},
        {"object TMetaDataObject\r\n  Version = 'x\r\nend\r\n",
         {"EOLAPCubeRead", 199, "Bad text stream format."}},
        {"object X: TQuorvelCube\r\nend\r\n",
         {"EOLAPCubeRead", 213, "Invalid object 'TQuorvelCube' for meta object 'TMetaDataObject'."}},
    };
    for (const auto& c : cases) EXPECT_EQ(raised([&] { read_meta(c.input, &owner); }), c.error) << c.input;
    // The cases share one owner, so a component left behind by any of them would be counted here.
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(MetaStream, UnknownObjectsAreSkippedWithTheirSubtree) {
    // The unknown object holds a list value that runs over two lines and a nested object of a
    // known type. Both must be consumed together with it, or the reader would lose its place in
    // the text.
    const std::string unknown = "    object Ghost: TNoSuchThing\r\n      Anything = (\r\n        1)\r\n"
                                "      object Inner: TQuorvelCube\r\n      end\r\n    end\r\n";
    const std::string text = cube_text("    Caption = 'C'\r\n", unknown);
    vcl::TComponent owner;
    auto* cube = dynamic_cast<TQuorvelCube*>(read_meta(text, &owner));
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->get_caption(), "C");
    // Inner has a known type but stands below a skipped object, so Cube1 is the one component
    // created.
    EXPECT_EQ(owner.ComponentCount(), 1);

    // The reader is set up by hand because read_meta() has no parameter for this option.
    vcl::TStringStream in(text);
    TQuorvelMetaReader reader(&in, &owner);
    reader.skip_unknown_objects = false;
    EXPECT_EQ(raised([&] { reader.ReadObject(nullptr); }),
              (Raised{"EOLAPCubeRead", 197, "Error get object of type 'TNoSuchThing'"}));
}

TEST(MetaStream, PropertiesOutsideTheStoredListAreRefused) {
    // PreGrouping is one of the cube's stored names and DataPath is not, which decides between
    // them. CVer is missing from that list too and is read all the same.
    const struct {
        const char* line;
        const char* message; // null: read
    } cases[] = {
        {"    DataPath = '/etc/passwd'\r\n", "Property 'DataPath' does not exist in 'TQuorvelCube'."},
        {"    Active = True\r\n", "Property 'Active' does not exist in 'TQuorvelCube'."},
        {"    Version = '9'\r\n", "Property 'Version' does not exist in 'TQuorvelCube'."},
        {"    NoSuch.Thing = 1\r\n", "Property 'NoSuch.Thing' does not exist in 'TQuorvelCube'."},
        {"    PreGrouping = False\r\n", nullptr},
        {"    CVer = '2.0.1.00'\r\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The Caption behind the tested line shows whether reading went on correctly past it.
        const std::string text = cube_text(std::string(c.line) + "    Caption = 'after'\r\n");
        vcl::TComponent owner;
        if (c.message) {
            EXPECT_EQ(raised([&] { read_meta(text, &owner); }), (Raised{"EReadError", 0, c.message}));
            // The same text is read again with unknown properties ignored: the read reaches the
            // Caption, and the refused value must not have changed the cube.
            auto* cube = dynamic_cast<TQuorvelCube*>(read_meta(text, &owner, nullptr, true));
            ASSERT_NE(cube, nullptr);
            EXPECT_EQ(cube->get_caption(), "after");
            EXPECT_EQ(cube->DataPath(), "");
            EXPECT_FALSE(cube->get_active());
        } else {
            auto* cube = dynamic_cast<TQuorvelCube*>(read_meta(text, &owner));
            ASSERT_NE(cube, nullptr);
            EXPECT_EQ(cube->get_caption(), "after");
        }
    }
}

// Different names lead into one title object. The dotted path TitleSettings.Font.Size sets the
// size of its font, while TitleFont.Color and Title set that font's colour and the title's text.
TEST(MetaStream, DottedPathsRenamesAndNestedObjectsOfAStoredObject) {
    register_test_meta_types();
    const std::string text = header() + "  object G: TTestGrid\r\n"
                                        "    TitleSettings.Font.Size = 14\r\n"
                                        "    TitleFont.Color = clHotLight\r\n"
                                        "    Title = 'T'\r\n"
                                        "    DataFont = (\r\n      'x')\r\n"
                                        "  end\r\nend\r\n";
    vcl::TComponent owner;
    auto* grid = dynamic_cast<TTestGrid*>(read_meta(text, &owner));
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->FTitle->FFont->FSize, 14);
    // The colour name is read as 0x1E, decimal 30; the text written below holds the number and not
    // the name.
    EXPECT_EQ(grid->FTitle->FFont->FColor, 0x1E);
    EXPECT_EQ(grid->FTitle->FText, "T");

    grid->FCaption = "Cap";
    const std::string written = write_meta(grid);
    // What was read as Title and TitleFont is written under TitleSettings, the name in the stored
    // list.
    EXPECT_NE(written.find("    TitleSettings.Text = 'T'\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("    TitleSettings.Font.Color = 30\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("    TitleSettings.Font.Size = 14\r\n"), std::string::npos) << written;
}

TEST(MetaStream, CollectionsAreReadIntoClearedCollections) {
    const std::string text =
        cube_text("    Dims = <\r\n      item\r\n        FieldName = 'A'\r\n      end\r\n"
                  "      item [5]\r\n        FieldName = 'B'\r\n      end>\r\n");
    vcl::TComponent owner;
    auto cube = Quorvelcube::testing::new_cube();
    // This dimension is there before the read. A count of 2 afterwards shows that the collection
    // is emptied first, not appended to.
    cube->Dims()->Add("Old", oft_String);
    read_meta(text, &owner, cube.get());
    ASSERT_EQ(cube->Dims()->Count(), 2);
    EXPECT_EQ(cube->Dims()->Items(0)->FieldName(), "A");
    // The item marked [5] comes directly after the first one: the number in brackets does not
    // become its index.
    EXPECT_EQ(cube->Dims()->Items(1)->FieldName(), "B");
    // A given root keeps its own name and owner.
    EXPECT_EQ(cube->Owner(), nullptr);
    EXPECT_EQ(owner.ComponentCount(), 0);
}

// The stream has no BaseFacts, yet one base fact is expected after reading. Both formulas name X,
// and the new fact's aggregator dsa_COUNT matches PreGroupType = fpg_COUNT. Hierarchical = False
// on the second fact comes back as a count level.
TEST(MetaStream, OldCubesAreFixedAfterReading) {
    const std::string text =
        cube_text("    Facts = <\r\n"
                  "      item\r\n        FieldName = 'A'\r\n        Formula = 'SUM($self, X)'\r\n"
                  "        PreGroupType = fpg_COUNT\r\n      end\r\n"
                  "      item\r\n        FieldName = 'C'\r\n        Formula = 'AVG(X)'\r\n"
                  "        Hierarchical = False\r\n      end>\r\n"
                  "    RVer = '2.0.0.00'\r\n");
    vcl::TComponent owner;
    auto* cube = dynamic_cast<TQuorvelCube*>(read_meta(text, &owner));
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->BaseFacts()->Count(), 1);
    EXPECT_EQ(cube->BaseFacts()->Items(0)->SourceAggregator(), dsa_COUNT);
    EXPECT_EQ(cube->Facts()->Items(1)->CountLevel(), fcnt_LEAFCOUNT);
}

TEST(MetaStream, PendingFactsTravelOnlyInMetadataStreams) {
    const std::string facts =
        "    Facts = <>\r\n    Facts.PendingFacts.Strings = (\r\n      'Gone'\r\n      'Old')\r\n";
    vcl::TComponent owner;
    auto* cube = dynamic_cast<TQuorvelCube*>(read_meta(cube_text(facts), &owner));
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->Facts()->pending().size(), 2u);
    // A pending name taken from a stream has -1 as the second field of its entry.
    EXPECT_EQ(cube->Facts()->pending()[1], (Quorvelcube::TCubeFacts::TPendingFact{"Old", -1}));

    auto plain = Quorvelcube::testing::new_cube();
    const std::string class_library_stream =
        "object Cube1: TQuorvelCube\r\n  Facts.PendingFacts.Strings = (\r\n    'Gone')\r\nend\r\n";
    // The same property in an ordinary component stream is refused, because there it goes through
    // read_binary and not through the metadata reader.
    EXPECT_EQ(raised([&] { read_binary(text_to_binary(class_library_stream), plain.get()); }).message,
              "Property Facts.PendingFacts.Strings does not exist");
}

TEST(MetaStream, WriterNamesReferencesAndRefusesBadEnumerations) {
    vcl::TMemoryStream out;
    // Null arguments are refused with the same code by WriteObject and DumpInto.
    EXPECT_EQ(raised([] { TQuorvelMetaWriter(true).WriteObject(nullptr); }).code, 21);
    EXPECT_EQ(raised([] { TQuorvelMetaWriter(true).DumpInto(nullptr); }).code, 21);

    auto cube = Quorvelcube::testing::new_cube();
    // An unnamed cube is named as it is written.
    const std::string text = write_meta(cube.get(), false);
    EXPECT_FALSE(cube->Name().empty());
    EXPECT_NE(text.find("  object " + cube->Name() + ": TQuorvelCube\r\n"), std::string::npos);

    auto* dim = cube->Dims()->Add("D", oft_String);
    // SetOrdProp stores the plain number through the property information, which lets in a value
    // that no enumerator has.
    vcl::SetOrdProp(dim, vcl::GetPropInfo(dim, "MappingType"), 200);
    // The bad value comes to light on writing. The message gives the path from the cube down to
    // the property, with Items[] standing for the collection item.
    EXPECT_EQ(raised([&] { write_meta(cube.get()); }),
              (Raised{"EOLAPCubeWrite", 203,
                      "Enum value 200 of property 'Dims.Items[].MappingType' is out of range."}));

    // Objects without a meta type are not written.
    TTestCondition loose(nullptr);
    // Nothing is raised: the result is an outer object with its version and no children.
    EXPECT_EQ(write_meta(&loose), header() + "end\r\n");
}

} // namespace
} // namespace Quorvelutils
