/*
 * Checks that a dataset exported to XML matches a golden file byte for byte, in UTF-8 and in
 * another charset, and reads back with equal values. The fixture fills a two-record in-memory
 * source with awkward data, export_text turns it into a string, and the tests compare that string
 * or write it to a temporary folder and open it again. Failure cases look at what is left in the
 * stream or on disk after the exception. The last test drives the exporter's dataset adapter
 * directly, without the fixture.
 */
#include "xmldataset/exporter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/codepage/transcoder.h"
#include "platform/codepage/codepage.h"
#include "platform/data/memdataset.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/formatsettings.h"
#include "xmldataset/test_support.h"
#include "xmldataset/xml_dataset.h"

namespace {

using xmltest::dump;

// The environment variable wins over the compiled-in path. Only the compiled-in path gets "/..",
// because adjacent literals are joined before the conditional is evaluated.
std::string golden() {
    const char* root = std::getenv("TESSAFORM_SOURCE_DIR");
    return xmltest::read_file(std::string(root ? root : XMLDATASET_SOURCE_DIR "/..") +
                              "/xmldataset/testdata/export_golden.xml");
}

class Export : public xmltest::PackageTest {
protected:
    void SetUp() override {
        // Numbers are written with the process separator, and say so.
        vcl::FormatSettings().DecimalSeparator = ',';
        source.reset(vcl::Create<vcl::TMemDataSet>(nullptr));
        auto* defs = source->FieldDefs();
        defs->Add("ID", vcl::ftInteger);
        defs->Add("NAME", vcl::ftString, 20);
        defs->Add("AMOUNT", vcl::ftFloat);
        defs->Add("NOTE", vcl::ftString, 255);
        defs->Add("WHEN", vcl::ftDateTime);
        defs->Add("FLAG", vcl::ftBoolean);
        source->CreateDataSet();
        // The label differs from the field name, so a reader that mixed up the two would fail the
        // DisplayLabel check after the read back.
        source->FieldByName("NAME")->SetDisplayLabel("Region");
        // The two records gather the hard cases: markup characters, quotes, a line break,
        // non-ASCII text, a negative fraction, and nulls as well as an empty string.
        source->AppendRecord({int32_t(1), "\xD0\xA1\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80 & <\xD1\x8E\xD0\xB3>",
                              12.5, vcl::Variant::Null(),
                              vcl::Variant::FromDate(vcl::EncodeDateTime(2004, 12, 31, 23, 59, 59, 0)),
                              true});
        source->AppendRecord({int32_t(2), "", -0.25, "a \"quote\"\nline", vcl::Variant::Null(), false});
    }

    std::string export_text(const std::string& encoding) {
        vcl::TOwned<vcl::TStringStream> out(vcl::Create<vcl::TStringStream>());
        TQuorvelXMLDataSet::ExportToStream(source.get(), out.get(), encoding);
        return out->DataString();
    }

    // Declared first, so it is constructed before SetUp changes the decimal separator and
    // destroyed after the dataset and the folder.
    vcl::TFormatSettingsGuard settings;
    vcl::TOwned<vcl::TMemDataSet> source;
    xmltest::TempDir dir;
};

TEST_F(Export, Utf8IsByteEqualToTheGoldenFileAndReadsBackEqual) {
    const std::string text = export_text("utf-8");
    EXPECT_EQ(text, golden());
    EXPECT_TRUE(source->Eof()); // left after the last record

    // The export ended at Eof, so the cursor goes back to the first record before the rows are
    // dumped for comparison.
    source->First();
    const auto expected = dump(source.get());
    vcl::TOwned<TQuorvelXMLDataSet> back(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    back->set_file_name(dir.write("back.xml", text));
    back->Open();
    EXPECT_EQ(back->FieldByName("NAME")->DisplayLabel(), "Region");
    EXPECT_EQ(back->FieldByName("WHEN")->DataType(), vcl::ftDateTime);
    EXPECT_EQ(dump(back.get()), expected);
}

TEST_F(Export, OtherCharsets) {
    const std::string text = export_text("windows-1251");
    std::string expected = golden();
    // Only the first "utf-8" is swapped, 5 characters for the longer name, and then the whole text
    // is converted. The export may thus differ from the golden file in just the charset name and
    // the byte encoding.
    expected.replace(expected.find("utf-8"), 5, "windows-1251");
    EXPECT_EQ(text, vcl::ConvertCharset(expected, "UTF-8", "CP1251"));

    source->First();
    const auto rows = dump(source.get());
    vcl::TOwned<TQuorvelXMLDataSet> back(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    back->set_file_name(dir.write("back.xml", text));
    back->Open();
    EXPECT_EQ(dump(back.get()), rows);

    // An unknown or empty name fails before anything is written.
    for (const char* name : {"x-unknown", ""}) {
        // A fresh stream for each name, so the emptiness check below covers this attempt alone.
        vcl::TOwned<vcl::TStringStream> out(vcl::Create<vcl::TStringStream>());
        EXPECT_THROW(TQuorvelXMLDataSet::ExportToStream(source.get(), out.get(), name), TranscoderException);
        EXPECT_EQ(out->DataString(), "");
    }
}

TEST_F(Export, ValuesThatElementsCannotCarry) {
    vcl::TOwned<vcl::TMemDataSet> ds(vcl::Create<vcl::TMemDataSet>(nullptr));
    // This field shares its name with the element written for each record, which must not confuse
    // the reader.
    ds->FieldDefs()->Add("row", vcl::ftString, 10);
    ds->FieldDefs()->Add("Data", vcl::ftString, 10);
    ds->FieldDefs()->Add("E", vcl::ftString, 10);
    ds->CreateDataSet();
    ds->AppendRecord({"r\r\n\t1", "d", ""});
    ds->AppendRecord({vcl::Variant::Null(), "", "e"});
    vcl::TOwned<vcl::TStringStream> out(vcl::Create<vcl::TStringStream>());
    TQuorvelXMLDataSet::ExportToStream(ds.get(), out.get(), "utf-8");
    // An XML parser turns a literal tab or line break in an attribute value into a space, so these
    // have to be written as character references to survive the reading.
    EXPECT_NE(out->DataString().find("<row row = \"r&#13;&#10;&#9;1\" Data = \"d\" E = \"\"></row>"),
              std::string::npos);

    vcl::TOwned<TQuorvelXMLDataSet> back(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    back->set_file_name(dir.write("back.xml", out->DataString()));
    back->Open();
    // The second record shows that null and the empty string stay apart: the null comes back as
    // "<null>", the empty Data value as an empty text.
    EXPECT_EQ(dump(back.get()),
              (std::vector<std::vector<std::string>>{{"r\r\n\t1", "d", ""}, {"<null>", "", "e"}}));

    // Names that are no XML names, and control characters, cannot be written.
    vcl::TOwned<vcl::TMemDataSet> bad(vcl::Create<vcl::TMemDataSet>(nullptr));
    // There are no records here, so the exception has to come from the field name, and before the
    // first byte is written.
    bad->FieldDefs()->Add("A B", vcl::ftString, 10);
    bad->CreateDataSet();
    vcl::TOwned<vcl::TStringStream> none(vcl::Create<vcl::TStringStream>());
    EXPECT_THROW(TQuorvelXMLDataSet::ExportToStream(bad.get(), none.get(), "utf-8"),
                 pelinorix::xml::exprt::ExcInvalidText);
    EXPECT_EQ(none->DataString(), "");
    // The field names are fine this time and two good records come first, so it is the value that
    // fails.
    ds->AppendRecord({"\x01"});
    vcl::TOwned<vcl::TStringStream> partial(vcl::Create<vcl::TStringStream>());
    EXPECT_THROW(TQuorvelXMLDataSet::ExportToStream(ds.get(), partial.get(), "utf-8"),
                 pelinorix::xml::exprt::ExcInvalidText);
}

TEST_F(Export, EmptyDatasetAndTheFileRule) {
    source->EmptyDataSet();
    const std::string path = dir.write("out.xml", "previous");
    // A failed export leaves the previous file and no temporary file.
    EXPECT_THROW(TQuorvelXMLDataSet::ExportToFile(source.get(), path, "x-unknown"), TranscoderException);
    EXPECT_EQ(xmltest::read_file(path), "previous");
    // One directory entry means that only out.xml is there.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        1);

    TQuorvelXMLDataSet::ExportToFile(source.get(), path, "utf-8");
    const std::string g = golden();
    // Cutting the golden file before its first row keeps everything ahead of the records; adding
    // the closing tags gives the file expected for zero records.
    const std::string expected = g.substr(0, g.find("        <row")) + "    </Data>\r\n</QuorvelDataset>\r\n";
    EXPECT_EQ(xmltest::read_file(path), expected);
}

// With one field and one record, each limit is one step away: value needs a successful next_record
// first, 0 is the only valid index, and the second next_record already reports the end.
TEST(ExportAdapter, MisuseIsReported) {
    vcl::TOwned<vcl::TMemDataSet> ds(vcl::Create<vcl::TMemDataSet>(nullptr));
    ds->FieldDefs()->Add("A", vcl::ftInteger);
    ds->CreateDataSet();
    ds->AppendRecord({int32_t(1)});
    pelinorix::xml::exprt::VCLTDataSetSourceAdapter adapter(ds.get());
    adapter.collect_names();
    EXPECT_THROW(adapter.value(0), pelinorix::xml::exprt::ExcBeforeFirst);
    try {
        adapter.field_name(1);
        // Reached only when field_name accepts the index.
        ADD_FAILURE();
    } catch (const pelinorix::xml::exprt::ExcFieldIndex& e) {
        EXPECT_EQ(e.index(), 1u);
        EXPECT_EQ(e.count(), 1u);
    }
    EXPECT_TRUE(adapter.next_record());
    EXPECT_EQ(adapter.value(0), "1");
    EXPECT_FALSE(adapter.next_record());
    EXPECT_THROW(adapter.value(0), pelinorix::xml::exprt::ExcAfterLast);
}

} // namespace
