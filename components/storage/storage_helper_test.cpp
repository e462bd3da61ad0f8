/*
 * Exercises TStorageHelper through real component streams: version stamps, typed properties, old
 * and renamed names, nested objects and collections. A test either writes a small component and
 * checks the bytes, or builds a stream by hand, reads it into a component and checks the fields.
 * The components call the helper from DefineProperties, which runs for both readers and writers,
 * so one definition covers both directions. Failing input goes through raised, which turns the
 * exception into a value that can be compared.
 */
#include "components/storage/storage_helper.h"

#include <gtest/gtest.h>

#include "components/storage/storage_test_util.h"

namespace Quorvelutils {
namespace {

using namespace testing;
using namespace std::string_literals;

TEST(StorageHelperVersions, PackAndPrint) {
    // Each dotted part fills one byte, the first part the highest. Missing parts become 0, so
    // "1.3" packs to 0x01030000, and a part that is not a number, as in "x.2", also counts as 0. A
    // part above 255 keeps its low byte (300 becomes 0x2C), and a fifth part is dropped.
    const struct {
        const char* text;
        uint32_t packed;
    } cases[] = {{"2.0.0.03", 0x02000003}, {"1.3.0.00", 0x01030000},
                 {"2.0.0.01", 0x02000001}, {"", 0},
                 {"1.3", 0x01030000},      {"300.1.2.3", 0x2C010203},
                 {"x.2", 0x00020000},      {"1.2.3.4.5", 0x01020304}};
    for (const auto& c : cases) EXPECT_EQ(TStorageHelper::convert(c.text), c.packed) << c.text;
    EXPECT_EQ(TStorageHelper::convert(0x02000003u), "2.0.0.03");
    EXPECT_EQ(TStorageHelper::convert(0x01030000u), "1.3.0.00");
    EXPECT_EQ(TStorageHelper::GetCurrentResourceVersion(), 0x02000003u);
}

TEST(StorageHelperVersions, StampsFollowTheReadAndWriteProtocol) {
    register_test_classes();
    TTestGrid grid(nullptr);
    EXPECT_EQ(grid.version(), "2.0.2.17");
    EXPECT_EQ(grid.resource_version(), 0x02000003u);

    // A stream without CVer and RVer counts as version 1.3.0.00. The stamps the grid held before
    // the read must not survive.
    read_binary(object_stream("TTestGrid", "G", prop("Caption", vstr("old"))), &grid);
    EXPECT_EQ(grid.version(), "1.3.0.00");
    EXPECT_EQ(grid.resource_version(), 0x01030000u);

    read_binary(
        object_stream("TTestGrid", "G", prop("CVer", vstr("2.0.1.00")) + prop("RVer", vstr("2.0.0.01"))),
        &grid);
    EXPECT_EQ(grid.version(), "2.0.1.00");
    EXPECT_EQ(grid.resource_version(), 0x02000001u);

    const std::string written = write_binary(&grid);
    EXPECT_NE(written.find(prop("CVer", vstr("2.0.2.17")) + prop("RVer", vstr("2.0.0.03"))),
              std::string::npos);
    EXPECT_EQ(grid.version(), "2.0.2.17");
    EXPECT_EQ(grid.resource_version(), 0x02000003u);
}

// Bound variables of every type, read from every string encoding.
class TBound : public vcl::TComponent {
    VCL_CLASS(TBound, vcl::TComponent)
public:
    using TComponent::TComponent;
    int32_t number = 0;
    std::string text;
    bool flag = false;
    // The helper gets the raw pointer and fills this list in place; ownership stays here.
    vcl::TOwned<vcl::TStringList> list{vcl::Create<vcl::TStringList>()};
    int32_t color = 0;
    std::vector<int> statuses;
    // The last argument of DefineProperty tells a writer whether there is a value to store.
    // ReadProperty has no such argument. The results are collected in call order, so a test can
    // compare a whole pass at once.
    void DefineProperties(vcl::TFiler* filer) override {
        TStorageHelper h;
        statuses.push_back(h.DefineProperty(filer, "Number", number, number != 0));
        statuses.push_back(h.DefineProperty(filer, "Text", text, !text.empty()));
        statuses.push_back(h.DefineProperty(filer, "Flag", flag, flag));
        statuses.push_back(h.DefineProperty(filer, "List", list.get(), list->Count() > 0));
        statuses.push_back(h.ReadProperty(filer, "Color", color, vcl::TypeInfoTColor()));
    }
};

TEST(StorageHelperProperties, TypedPropertiesRoundTripAndReadEveryStringKind) {
    vcl::RegisterClass(TBound::StaticClass());
    TBound out(nullptr);
    // -300 does not fit into a signed byte, so the round trip needs a wider integer encoding than
    // the one vint8 builds.
    out.number = -300;
    out.text = "abc";
    out.flag = true;
    out.list->Add("x");
    out.list->Add("y");
    const std::string bytes = write_binary(&out);
    // Each of the four DefineProperty calls reports 2 for a stored value, while ReadProperty
    // reports 0 because it is given a writer.
    EXPECT_EQ(out.statuses, (std::vector<int>{2, 2, 2, 2, 0}));

    TBound in(nullptr);
    // Reading must replace the old content of the list. If it appended, "stale" would show up in
    // the text checked below.
    in.list->Add("stale");
    read_binary(bytes, &in);
    EXPECT_EQ(in.number, -300);
    EXPECT_EQ(in.text, "abc");
    EXPECT_TRUE(in.flag);
    EXPECT_EQ(in.list->Text(), "x\r\ny\r\n");

    // UTF-8 and wide values (the C locale's code set is UTF-8), an extra
    // colour name and a colour of the class library's own map.
    TBound other(nullptr);
    // The list mixes a wide, a UTF-8 and a short string between its opening 0x01 and closing zero.
    // All end up as UTF-8: the wide unit 0x00E9 arrives as the bytes C3 A9.
    read_binary(
        object_stream("TBound", "B",
                      prop("Text", utf8_value("gr\xC3\xBC\xC3\x9F")) +
                          prop("List", "\x01" + wide_value(u"w\u00E9") + utf8_value("u") + vstr("s") + '\0') +
                          prop("Color", "\x07" + sstr("clmoneygreen"))),
        &other);
    EXPECT_EQ(other.text, "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(other.list->Text(), "w\xC3\xA9\r\nu\r\ns\r\n");
    EXPECT_EQ(other.color, 0x00C0DCC0);
    read_binary(object_stream("TBound", "B", prop("Color", "\x07" + sstr("clRed"))), &other);
    EXPECT_EQ(other.color, vcl::clRed);

    // An integer where a string is expected raises an error and is not converted to text.
    EXPECT_EQ(raised([&] { read_binary(object_stream("TBound", "B", prop("Text", vint8(1))), &other); }),
              (Raised{"EReadError", 0, "Invalid property value"}));
    EXPECT_EQ(raised([&] {
                  read_binary(object_stream("TBound", "B", prop("Color", "\x07" + sstr("clNoSuch"))), &other);
              }),
              (Raised{"EReadError", 0, "Invalid property value"}));
}

TEST(StorageHelperOldProperties, IgnoredValuesAreSkippedWhole) {
    register_test_classes();
    // The inner list closes before the outer one, so skipping has to follow the nesting. Stopping
    // at the first zero would leave the string "z" to be taken for the next property.
    const std::string list = "\x01" + vstr("a") + "\x01" + vint8(1) + '\0' + utf8_value("z") + '\0';
    // Two items: the first has an index value ahead of its 0x01 and holds the nested list, the
    // second is empty. The last zero closes the collection itself.
    const std::string collection = "\x0E" + vint8(0) + "\x01" + prop("X", list) + '\0' + "\x01" + '\0' + '\0';
    TTestGrid grid(nullptr);
    read_binary(object_stream("TTestGrid", "G",
                              prop("DataFont", list) + prop("DataList", collection) +
                                  prop("DataText", utf8_value("\xE2\x82\xAC")) +
                                  prop("Caption", vstr("after"))),
                &grid);
    // Caption comes last on purpose. If one of the values before it were skipped too short or too
    // far, the reader would be out of step and "after" would not arrive.
    EXPECT_EQ(grid.FCaption, "after");
}

TEST(StorageHelperOldProperties, RenamedPropertiesLandUnderTheirNewNames) {
    register_test_classes();
    TTestGrid grid(nullptr);
    // Renaming replaces the leading part of a dotted path and keeps the rest: "TitleFont.Color"
    // becomes "TitleSettings.Font.Color". The lower-case "titlefont.Size" shows that case does not
    // matter.
    read_binary(object_stream("TTestGrid", "G",
                              prop("Title", vstr("Sales")) + prop("TitleFont.Color", "\x07" + sstr("clRed")) +
                                  prop("titlefont.Size", vint8(12))),
                &grid);
    EXPECT_EQ(grid.FTitle->FText, "Sales");
    EXPECT_EQ(grid.FTitle->FFont->FColor, vcl::clRed);
    EXPECT_EQ(grid.FTitle->FFont->FSize, 12);

    // A name that only begins like an old one is not renamed.
    EXPECT_EQ(raised([&] {
                  read_binary(object_stream("TTestGrid", "G", prop("TitleFonts", vint8(1))), &grid);
              }).message,
              "Property TitleFonts does not exist");
    // The two bad targets fail differently. "TitleSettings" is an object that merely lacks
    // "Nothing", while in the "Broken" case the path tries to go on through Caption, which is a
    // string.
    EXPECT_EQ(raised([&] { read_binary(object_stream("TTestGrid", "G", prop("Lost", vint8(1))), &grid); }),
              (Raised{"Exception", 0, "Error renaming property 'Lost' to 'TitleSettings.Nothing'."}));
    EXPECT_EQ(raised([&] { read_binary(object_stream("TTestGrid", "G", prop("Broken", vint8(1))), &grid); }),
              (Raised{"EPropertyError", 0, "Invalid property path 'Caption.Nothing' at 'Caption'"}));
}

class THolder : public vcl::TComponent {
    VCL_CLASS(THolder, vcl::TComponent)
public:
    using TComponent::TComponent;
    vcl::TOwned<vcl::TStringList> pending{vcl::Create<vcl::TStringList>()};
    bool read = false;
    void DefineProperties(vcl::TFiler* filer) override {
        TStorageHelper::WriteObject(filer, pending.get(), "PendingFacts");
        // ReadObject stands left of the || so that it runs on every call. With read first, a value
        // of true would short-circuit and later properties would not be offered to it. The ||
        // keeps an earlier success.
        read = TStorageHelper::ReadObject(filer, pending.get(), "PendingFacts") || read;
    }
};

TEST(StorageHelperNestedObjects, WriteObjectAndReadObjectUseDottedNames) {
    THolder out(nullptr);
    out.pending->Add("F1");
    out.pending->Add("F2");
    const std::string bytes = write_binary(&out);
    // The list's own property "Strings" is written with the object name in front, as one dotted
    // property of the holder.
    EXPECT_NE(bytes.find(sstr("PendingFacts.Strings") + "\x01" + vstr("F1") + vstr("F2") + '\0'),
              std::string::npos);

    vcl::RegisterClass(THolder::StaticClass());
    THolder in(nullptr);
    read_binary(bytes, &in);
    EXPECT_TRUE(in.read);
    EXPECT_EQ(in.pending->Text(), "F1\r\nF2\r\n");

    // The bare name is skipped; an unknown sub-property is not taken.
    THolder bare(nullptr);
    read_binary(object_stream("THolder", "H", prop("PendingFacts", "\x01" + vstr("x") + '\0')), &bare);
    EXPECT_EQ(bare.pending->Count(), 0);
    EXPECT_EQ(raised([&] {
                  read_binary(object_stream("THolder", "H", prop("PendingFacts.Other", vint8(1))), &bare);
              }).message,
              "Error renaming property 'renamed_Other' to 'Other'.");
}

std::string condition_item(const std::string& cls, int8_t value) {
    // The item carries its class name as a marker value and then starts an object with the same
    // class and an empty name, without a "TPF0" signature. The declared Value precedes the stamps,
    // which come from DefineProperties. The closing zeros are built by count because a plain
    // "\0\0" literal would convert to an empty string.
    return "\x01" + sstr("__ItemData__") + vstr(cls) + sstr(cls) + '\0' + prop("Value", vint8(value)) +
           prop("CVer", vstr("2.0.2.17")) + prop("RVer", vstr("2.0.0.03")) + sstr("__ItemEnd__") + "\x02" +
           std::string(2, '\0');
}

TEST(StorageHelperComponentCollections, TwoConditionsHaveTheExactBytesAndSurviveTheTextForm) {
    register_test_classes();
    TTestSheet sheet(nullptr);
    sheet.SetName("Sheet");
    // The sheet is the owner, so the conditions vector can hold plain pointers.
    auto* c1 = vcl::Create<TTestCondition>(&sheet);
    c1->FValue = 5;
    auto* c2 = vcl::Create<TTestCondition>(&sheet);
    c2->FValue = 7;
    sheet.conditions = {c1, c2};

    const std::string bytes = write_binary(&sheet);
    const std::string expected_collection =
        "\x0E" + condition_item("TTestCondition", 5) + condition_item("TTestCondition", 7) + '\0';
    EXPECT_EQ(bytes, object_stream("TTestSheet", "Sheet",
                                   prop("CVer", vstr("2.0.2.17")) + prop("RVer", vstr("2.0.0.03")) +
                                       prop("Conditions", expected_collection)));
    // The writing state set on an item during the write must be gone afterwards.
    EXPECT_FALSE(c1->ComponentState().Contains(vcl::csWriting));

    // The class library's own text converter knows nothing of component collections, so the items
    // must also parse as ordinary collection items for the bytes to come back unchanged.
    const std::string text = binary_to_text(bytes);
    EXPECT_EQ(text_to_binary(text), bytes);

    TTestSheet copy(nullptr);
    read_binary(bytes, &copy);
    // The items come back as components owned by copy. Reading in TTestSheet does not add to
    // conditions, so the check goes through Components.
    ASSERT_EQ(copy.ComponentCount(), 2);
    EXPECT_EQ(dynamic_cast<TTestCondition*>(copy.Components(0))->FValue, 5);
    EXPECT_EQ(dynamic_cast<TTestCondition*>(copy.Components(1))->FValue, 7);
}

TEST(StorageHelperComponentCollections, ReadingRefusesBadItems) {
    register_test_classes();
    TTestSheet sheet(nullptr);
    const std::string other = "\x0E" + condition_item("TOtherCondition", 1) + '\0';
    const std::string plain = "\x0E" + condition_item("TTestCondition", 1) + '\0';

    // A subclass of the item class is accepted, another class is not.
    read_binary(object_stream("TTestSheet", "S", prop("Conditions", other)), &sheet);
    EXPECT_EQ(sheet.ComponentCount(), 1);
    // With the subclass now required, an item of the base class must be refused.
    sheet.item_class = TOtherCondition::StaticClass();
    EXPECT_EQ(
        raised([&] { read_binary(object_stream("TTestSheet", "S", prop("Conditions", plain)), &sheet); }),
        (Raised{"EReadError", 0,
                "Invalid component collection child, class 'TOtherCondition' expected but 'TTestCondition' "
                "found."}));

    std::string no_item_data = plain;
    // The new name is also 12 characters long, so the length byte before it stays right and only
    // the name is wrong. The item's class would be refused too, but the marker is checked first,
    // hence the different exception.
    no_item_data.replace(no_item_data.find("__ItemData__"), 12, "__ItemDatX__");
    EXPECT_EQ(raised([&] {
                  read_binary(object_stream("TTestSheet", "S", prop("Conditions", no_item_data)), &sheet);
              }).cls,
              "EOLAPCubeRead");
    EXPECT_EQ(raised([&] {
                  // A list instead of a collection. The s suffix keeps the zero byte, which a
                  // plain literal would lose.
                  read_binary(object_stream("TTestSheet", "S", prop("Conditions", "\x01\x00"s)), &sheet);
              }),
              (Raised{"EReadError", 0, "Invalid property value"}));
}

class TItem : public vcl::TCollectionItem {
    VCL_CLASS(TItem, vcl::TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    int32_t FWidth = 0;
    static void DeclareProperties(vcl::TPropertyBuilder<TItem>& b) {
        // With 0 as the default, an item whose width is 0 writes no property at all.
        b.property("Width", &TItem::FWidth, &TItem::FWidth).defaults(0);
    }
};

TEST(StorageHelperCollections, WriteCollectionWritesItemsAsLists) {
    vcl::TCollection items(TItem::StaticClass());
    dynamic_cast<TItem*>(items.Add())->FWidth = 3;
    items.Add();
    vcl::TMemoryStream stream;
    {
        // TWriter buffers its output, so the block destroys it before the stream's bytes are
        // examined.
        vcl::TWriter writer(&stream);
        // The path must not leak into the item properties, which are written as plain "Width", and
        // it must be restored after the call.
        writer.SetPropPath("Outer.");
        TStorageHelper::WriteCollection(&items, &writer);
        EXPECT_EQ(writer.PropPath(), "Outer.");
    }
    // The first item is 0x01, its property and a zero; the second is just 0x01 and a zero; the
    // last zero ends the collection.
    EXPECT_EQ(bytes_of(stream), "\x0E\x01" + prop("Width", vint8(3)) + "\x00\x01\x00\x00"s);
}

} // namespace
} // namespace Quorvelutils
