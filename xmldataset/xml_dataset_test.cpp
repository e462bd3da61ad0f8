/*
 * Exercises the read-only XML dataset end to end. Each test writes small XML documents into a
 * temporary directory, points a dataset at them, opens it and compares fields, rows or the raised
 * error with exact expectations. The tests cover type conversion, strict and lenient attribute
 * checking, failed opens, forward-only movement, filtering, fields created beforehand, wildcard
 * series and streaming as a form component. Properties that are locked on an open dataset are set
 * before Open. Values are converted only when a field is read, so a bad value shows up at the read
 * and a bad document at Open or a later Next.
 */
#include "xmldataset/xml_dataset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "platform/data/dbconsts.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/datetime.h"
#include "platform/textform/textform.h"
#include "xmldataset/test_support.h"

namespace {

using xmltest::dump;
using xmltest::field_names;
using Rows = std::vector<std::vector<std::string>>;

// Base of the tests below. The datasets it hands out have no owner component; the TOwned holder
// alone keeps them alive, so a test must keep that holder for as long as it uses the dataset or
// its fields.
class XmlDataSet : public xmltest::PackageTest {
protected:
    // The name and the checking flag must both be set before Open, since an open dataset refuses
    // to change them. When Open raises, the exception passes to the caller and the holder frees
    // the dataset on the way out.
    vcl::TOwned<TQuorvelXMLDataSet> open(const std::string& fileName, bool doCheck = false) {
        vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
        ds->set_file_name(fileName);
        ds->set_do_check(doCheck);
        ds->Open();
        return ds;
    }
    // The same file name is used on each call, so a second call within a test replaces the earlier
    // document. Tests that need several files side by side write them under names of their own.
    vcl::TOwned<TQuorvelXMLDataSet> open_text(const std::string& doc, bool doCheck = false) {
        return open(dir.write("data.xml", doc), doCheck);
    }

    // As a fixture member it outlives the datasets that test bodies hold as locals.
    xmltest::TempDir dir;
};

// The pieces are joined without escaping, so callers pass text that is already valid XML, or
// broken on purpose. No line breaks are added, which keeps error columns countable: the rows start
// after 37 characters plus the length of the field text.
std::string table(const std::string& fields, const std::string& rows) {
    return "<QuorvelDataset><Table>" + fields + "</Table><Data>" + rows + "</Data></QuorvelDataset>";
}

// Row values are given here as child elements, while most other tests use attributes; both forms
// have to give the same kind of fields. The second row leaves most columns out, to show that an
// absent value is null rather than an error.
TEST_F(XmlDataSet, TypedValues) {
    auto ds = open_text(table(
        "<Field name='S' length='5' caption='Short'/><Field name='I' type='Integer'/>"
        "<Field name='W' type='Word'/><Field name='SI' type='Smallint'/>"
        "<Field name='F' type='Float' decimalpoint=','/><Field name='C' type='Currency' decimalpoint=','/>"
        "<Field name='D' type='DateTime' format='dd.MM.yyyy HH:mm:ss'/><Field name='T' type='DateTime'/>"
        "<Field name='B'/><Field name='Y' type='DateTime' format='yyyy-MM-dd'/>",
        "<row><S>abcdefgh</S><I>-7</I><W>65535</W><SI>-32768</SI><F>3,5</F><C>1234,5678</C>"
        "<D>31.12.2004 23:59:59</D><T>12:30:05</T><B>True</B><Y>2024-06-30</Y></row>"
        "<row><S>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82</S><T>01.02.2003</T>"
        "<Y>2003-02-01 08:30</Y></row>"));
    EXPECT_EQ(field_names(ds.get()),
              (std::vector<std::string>{"S", "I", "W", "SI", "F", "C", "D", "T", "B", "Y"}));
    EXPECT_EQ(ds->FieldByName("S")->Size(), 5);
    EXPECT_EQ(ds->FieldByName("S")->DisplayLabel(), "Short");
    // Neither a type nor a length is given for B, so it falls back to a string of 255 characters.
    EXPECT_EQ(ds->FieldByName("B")->Size(), 255);
    EXPECT_EQ(ds->FieldByName("I")->DataType(), vcl::ftInteger);
    EXPECT_EQ(ds->FieldByName("I")->AsInteger(), -7);
    // 65535 is the top of the Word range and the -32768 checked next is the bottom of Smallint, so
    // both limits themselves must be accepted.
    EXPECT_EQ(ds->FieldByName("W")->AsInteger(), 65535);
    EXPECT_EQ(ds->FieldByName("SI")->AsInteger(), -32768);
    // The document holds 3,5 and the field declares a comma as its decimal point, so the number
    // must not depend on the machine's locale.
    EXPECT_EQ(ds->FieldByName("F")->AsFloat(), 3.5);
    EXPECT_EQ(ds->FieldByName("C")->AsFloat(), 1234.5678);
    EXPECT_EQ(ds->FieldByName("D")->AsDateTime(), vcl::EncodeDateTime(2004, 12, 31, 23, 59, 59, 0));
    // A text with only a time lands on day zero of the library's date count, so it equals a bare
    // EncodeTime and is dumped as 1899-12-30 12:30:05. The same column reads 01.02.2003 in the
    // second row, day first, as 1 February.
    EXPECT_EQ(ds->FieldByName("T")->AsDateTime(), vcl::EncodeTime(12, 30, 5, 0));
    // A format of a date alone reads dates, and dates with a time.
    EXPECT_EQ(ds->FieldByName("Y")->AsDateTime(), vcl::EncodeDate(2024, 6, 30));
    const Rows expected = {
        {"abcde", "-7", "65535", "-32768", "3.5", "1234.5678", "2004-12-31 23:59:59", "1899-12-30 12:30:05",
         "True", "2024-06-30"},
        // A String field's length counts characters, not bytes; absent values
        // are null.
        {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5", "<null>", "<null>", "<null>", "<null>", "<null>",
         "<null>", "2003-02-01", "<null>", "2003-02-01 08:30:00"},
    };
    // The Cyrillic word has six characters in twelve bytes. With length 5 it keeps five
    // characters, which are ten bytes; a cut by bytes would split the third character.
    EXPECT_EQ(dump(ds.get()), expected);
}

TEST_F(XmlDataSet, StringFieldsCutTextsBeyondTheirCharactersOnly) {
    // Around a size of three characters, in one-byte and two-byte
    // characters: what fits in bytes or in characters is whole.
    const std::string e = "\xC3\xA9";
    // Each pair is the text in the file and the text expected back. For example, a two-byte
    // character followed by abcd is five characters in six bytes and keeps three characters, four
    // bytes. An a, the two-byte character and a b take four bytes but are only three characters,
    // so nothing is cut.
    const std::pair<std::string, std::string> cases[] = {
        {"ab", "ab"},          {"abc", "abc"},          {"abcd", "abc"},       {e, e},
        {"a" + e, "a" + e},    {"a" + e + "b", "a" + e + "b"},                 {e + e + e, e + e + e},
        {e + e + e + e, e + e + e},                     {"abc" + e, "abc"},    {e + "abcd", e + "ab"},
    };
    std::string rows;
    // One row per case in the order of the table, so that the expected rows built below line up by
    // position.
    for (const auto& c : cases) rows += "<row S='" + c.first + "'/>";
    auto ds = open_text(table("<Field name='S' length='3'/>", rows));
    Rows expected;
    for (const auto& c : cases) expected.push_back({c.second});
    EXPECT_EQ(dump(ds.get()), expected);
}

// Checks the whole message, because its hints depend on both the value and the field's attributes.
// A hint about the decimal point appears only when the other decimal point would read the value:
// 12,50 gets one, 12x does not.
TEST_F(XmlDataSet, ValuesTheirTypeRejects) {
    struct Case {
        const char* field;
        const char* value;
        const char* message;
    };
    // An attribute that is present but empty is an invalid Integer, unlike an absent one, which is
    // null. 40000 is a well-formed number but lies above Smallint's limit of 32767. In 1,250 the
    // comma is never taken as a thousands separator, so the hint offers 1.25.
    const Case cases[] = {
        {"<Field name='X' type='Smallint'/>", "40000",
         "Invalid value '40000' for field 'X' of type 'ftSmallint'."},
        {"<Field name='X' type='Word'/>", "-1", "Invalid value '-1' for field 'X' of type 'ftWord'."},
        {"<Field name='X' type='Integer'/>", "", "Invalid value '' for field 'X' of type 'ftInteger'."},
        {"<Field name='X' type='Integer'/>", "12x", "Invalid value '12x' for field 'X' of type 'ftInteger'."},
        {"<Field name='X' type='Integer'/>", "12,5",
         "Invalid value '12,5' for field 'X' of type 'ftInteger'."},
        {"<Field name='X' type='Float'/>", "12x", "Invalid value '12x' for field 'X' of type 'ftFloat'."},
        // A value that the other decimal point reads names the attribute.
        {"<Field name='X' type='Float' decimalpoint=','/>", "1.5",
         "Invalid value '1.5' for field 'X' of type 'ftFloat'. The field reads ',' as its decimal point "
         "(decimalpoint=\",\"); without that attribute it reads 1.5 as 1.5."},
        {"<Field name='X' type='Float'/>", "12,50",
         "Invalid value '12,50' for field 'X' of type 'ftFloat'. The field reads '.' as its decimal point; "
         "decimalpoint=\",\" on its Field element reads 12,50 as 12.5."},
        {"<Field name='X' type='Currency' decimalpoint='.'/>", "1,250",
         "Invalid value '1,250' for field 'X' of type 'ftCurrency'. The field reads '.' as its decimal "
         "point; "
         "decimalpoint=\",\" on its Field element reads 1,250 as 1.25."},
        // A date-time says which forms it reads, and why: a format that was
        // passed over says so.
        {"<Field name='X' type='DateTime'/>", "2004-12-31",
         "Invalid value '2004-12-31' for field 'X' of type 'ftDateTime'. The field reads a date as "
         "31.12.2024, "
         "with a time as 31.12.2024 23:59:59; a format attribute on its Field element "
         "(format=\"yyyy-MM-dd HH:mm:ss\") sets another form."},
        {"<Field name='X' type='DateTime' format='yy-MM'/>", "12/31/2004",
         "Invalid value '12/31/2004' for field 'X' of type 'ftDateTime'. Its format \"yy-MM\" was not used "
         "(format string is too short), so the field reads a date as 31.12.2024, with a time as 31.12.2024 "
         "23:59:59."},
        {"<Field name='X' type='DateTime' format='yyyy-MM-dd'/>", "31.12.2004",
         "Invalid value '31.12.2004' for field 'X' of type 'ftDateTime'. The field reads a date as "
         "2024-12-31, with a time as 2024-12-31 23:59:59, as its format \"yyyy-MM-dd\" says."},
        {"<Field name='X' type='DateTime' format='YYYY-MM-DD HH:mm'/>", "2004-12-31",
         "Invalid value '2004-12-31' for field 'X' of type 'ftDateTime'. Its format \"YYYY-MM-DD HH:mm\" was "
         "not "
         "used (date format starts with unexpected symbols), so the field reads a date as 31.12.2024, with a "
         "time as 31.12.2024 23:59:59."},
        {"<Field name='X' type='DateTime' format='MM/dd/yy hh:mm'/>", "2004-12-31",
         "Invalid value '2004-12-31' for field 'X' of type 'ftDateTime'. The field reads a date as 12/31/24, "
         "with a time as 12/31/24 23:59:59, as its format \"MM/dd/yy hh:mm\" says."},
    };
    for (const Case& c : cases) {
        // Opening stays outside the try block: a bad value must not stop the dataset from opening.
        // Strict checking is off, so an unusable format is passed over here and is mentioned only
        // in the message of the failed read.
        auto ds = open_text(table(c.field, std::string("<row X='") + c.value + "'/>"));
        try {
            // Reading the field is what triggers the conversion, and so the error.
            ds->Fields()->Fields(0)->AsString();
            ADD_FAILURE() << c.value;
        } catch (const EXMLDataSetError& e) {
            EXPECT_EQ(e.Code, 64);
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// Runs each faulty attribute twice, first with strict checking, where opening must raise, and then
// without it, where the same document must open.
TEST_F(XmlDataSet, StrictAttributeChecking) {
    struct Case {
        const char* attributes;
        int32_t code;
        const char* message;
        bool parse_error; // EXMLDataSetParseError
    };
    // The sound field A stands beside the faulty X so that the lenient run can show the rest of
    // the row is still readable. The exception class differs by fault: bad length, precision and
    // decimal point values are parse errors, an unknown type or a bad format is not.
    const Case cases[] = {
        {"type='integer'", 65, "Unexpected field type name 'integer'.", false},
        {"length='x'", 24, "Unexpected value 'x' for length attribute.", true},
        {"precision='p'", 23, "Unexpected value 'p' for precision attribute.", true},
        {"type='Float' decimalpoint=';'", 22, "Unexpected symbols ';' in decimalpoint attribute value.",
         true},
        {"type='DateTime' format='dd.MM-yyyy HH:mm'", 46,
         "Format value is invalid. Reason: first and second separator in date part differs.", false},
    };
    for (const Case& c : cases) {
        const std::string doc = table(std::string("<Field name='A'/><Field name='X' ") + c.attributes + "/>",
                                      "<row A='1' X='2'/>");
        try {
            open_text(doc, true);
            // Reached only if the strict open succeeded, which is itself the failure.
            ADD_FAILURE() << c.attributes;
        } catch (const EXMLDataSetError& e) {
            EXPECT_EQ(e.Code, c.code) << c.attributes;
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.Is<EXMLDataSetParseError>(), c.parse_error) << c.attributes;
            if (c.code == 46) EXPECT_TRUE(e.Is<EXMLDateTimeFmtError>());
        }
        // Without checking the dataset opens: an unknown type gives no
        // field, a bad length leaves 255, a bad format the defaults.
        auto ds = open_text(doc, false);
        EXPECT_EQ(ds->FieldByName("A")->AsString(), "1") << c.attributes;
        // X disappears along with its unknown type, which leaves A as the only field.
        if (c.code == 65) EXPECT_EQ(ds->FieldCount(), 1);
        if (c.code == 24) EXPECT_EQ(ds->FieldByName("X")->Size(), 255);
    }
}

TEST_F(XmlDataSet, InputsThatCannotOpen) {
    struct Case {
        std::string doc;
        std::string message;
        int line;
        int column;
    };
    // Missing definitions belong to no place in the text, hence line and column -1. An empty Data
    // element does not help, as there is no first row to take fields from. In the third case the
    // closing Table tag starts after 26 characters and the error points at its name, two further
    // on: column 28, counted from zero.
    const Case cases[] = {
        {"<r/>", "XML parsing error at line -1 column -1: 'XML-source has no field definitions at all.'.", -1,
         -1},
        {"<r><Data></Data></r>",
         "XML parsing error at line -1 column -1: 'XML-source has no field definitions at all.'.", -1, -1},
        {"<r><Table><Field name='A'></Table></r>", "XML parsing error at line 1 column 28: 'mismatched tag'.",
         1, 28},
    };
    for (const Case& c : cases) {
        vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
        ds->set_file_name(dir.write("bad.xml", c.doc));
        try {
            ds->Open();
            ADD_FAILURE() << c.doc;
        } catch (const EXMLDataSetParseError& e) {
            EXPECT_EQ(e.Code, 21);
            EXPECT_EQ(e.Message(), c.message);
            EXPECT_EQ(e.Line, c.line);
            EXPECT_EQ(e.Column, c.column);
        }
        // A failed Open must not leave the dataset half open.
        EXPECT_FALSE(ds->Active());
    }
    // With no file name and no stream lent by a descendant there is nothing to read, and Open
    // reports that as an error of its own.
    vcl::TOwned<TQuorvelXMLDataSet> none(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    try {
        none->Open();
        ADD_FAILURE();
    } catch (const EXMLDataSetError& e) {
        EXPECT_EQ(e.Message(), "Error getting input stream.");
    }
}

// Without a Table element the first row's attributes become the fields, all as strings of 255
// characters. EXTRA appears only in the second row, too late to become a field, and its value is
// dropped without an error.
TEST_F(XmlDataSet, FieldsFromTheFirstRowWithoutTable) {
    auto ds = open_text("<x><Data><row ID='1' NAME='a'/><row ID='2' NAME='b' EXTRA='e'/></Data></x>");
    EXPECT_EQ(field_names(ds.get()), (std::vector<std::string>{"ID", "NAME"}));
    EXPECT_EQ(ds->FieldByName("ID")->DataType(), vcl::ftString);
    EXPECT_EQ(ds->FieldByName("ID")->Size(), 255);
    EXPECT_EQ(dump(ds.get()), (Rows{{"1", "a"}, {"2", "b"}}));
}

TEST_F(XmlDataSet, ForwardOnlyNavigation) {
    auto ds = open_text(table("<Field name='A'/>", "<row A='1'/><row A='2'/><row A='3'/>"));
    // Prior on the first row is harmless: it reports the beginning of the data and leaves the row
    // as it was, without raising the error for unidirectional datasets.
    ds->Prior();
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->Fields()->Fields(0)->AsString(), "1");
    ds->Next();
    EXPECT_EQ(ds->Fields()->Fields(0)->AsString(), "2");
    ds->First(); // reopens and reads again from the start
    EXPECT_EQ(dump(ds.get()), (Rows{{"1"}, {"2"}, {"3"}}));
    EXPECT_TRUE(ds->Eof());

    ds->Close();
    ds->Open();
    EXPECT_EQ(ds->Fields()->Fields(0)->AsString(), "1");
    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // so without it the braced list would have no common element type to loop over.
    for (auto op : {+[](vcl::TDataSet* d) { d->Delete(); }, +[](vcl::TDataSet* d) { d->Last(); }}) {
        try {
            op(ds.get());
            ADD_FAILURE();
        } catch (const EXMLDataSetError& e) {
            EXPECT_EQ(e.Code, 2);
            EXPECT_TRUE(e.Message() == "Illegal operation 'Last' on unidirectional Dataset." ||
                        e.Message() == "Illegal operation 'Delete' on unidirectional Dataset.")
                << e.Message();
        }
    }
    // GetCanModify returns false, so the dataset cannot enter the edit state.
    EXPECT_THROW(ds->Edit(), vcl::EDatabaseError); // read-only
    // FileName and DoCheck only change while closed; setting FileName again
    // on a closed dataset is allowed.
    EXPECT_THROW(ds->set_file_name(ds->FileName()), vcl::EDatabaseError);
    EXPECT_THROW(ds->set_do_check(true), vcl::EDatabaseError);
    ds->Close();
    // These two calls need no expectation macro, since an exception escaping here fails the test.
    ds->set_file_name(ds->FileName());
    ds->set_do_check(true);
}

// The handler reads the candidate row through the ordinary fields while the dataset is in its
// filter state, and its answer decides whether the row is shown.
TEST_F(XmlDataSet, FilterRecordDecidesRowByRow) {
    const std::string file =
        dir.write("f.xml", table("<Field name='A' type='Integer'/>",
                                 "<row A='1'/><row A='2'/><row A='3'/><row A='4'/><row A='5'/>"));
    vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    ds->set_file_name(file);
    std::vector<int> seen;
    vcl::TDataSetState stateSeen = vcl::dsInactive;
    ds->SetOnFilterRecord([&](vcl::TDataSet* d, bool& accept) {
        stateSeen = d->State();
        const int a = d->FieldByName("A")->AsInteger();
        seen.push_back(a);
        accept = a % 2 == 1;
    });
    ds->SetFiltered(true);
    ds->Open();
    EXPECT_EQ(dump(ds.get()), (Rows{{"1"}, {"3"}, {"5"}}));
    // Each row was offered exactly once and in file order, including the rejected 2 and 4.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(stateSeen, vcl::dsFilter);

    ds->Close();
    ds->SetOnFilterRecord([](vcl::TDataSet*, bool& accept) { accept = false; });
    ds->Open();
    // With all rows rejected, the search for a first row runs through the whole file during Open
    // and ends at Eof.
    EXPECT_TRUE(ds->Eof());

    // A handler that raises leaves the dataset in its own state.
    ds->Close();
    // The handler leaves accept alone, so the test relies on it being true beforehand. Otherwise
    // Open would pass over row 1, reach row 2 and raise there instead of in Next.
    ds->SetOnFilterRecord([](vcl::TDataSet* d, bool&) {
        if (d->FieldByName("A")->AsInteger() == 2) throw std::runtime_error("filter");
    });
    ds->Open();
    EXPECT_THROW(ds->Next(), std::runtime_error);
    // The state was switched to dsFilter for the handler, so it has to be restored on the
    // exception path too.
    EXPECT_EQ(ds->State(), vcl::dsBrowse);
}

// Fields created before Open take the place of those built from the file. They are found by name,
// while the decimal point and date format still come from the file's Field elements.
TEST_F(XmlDataSet, PersistentFieldsBindByName) {
    const std::string file = dir.write(
        "p.xml", table("<Field name='A'/><Field name='F' type='Float' decimalpoint=','/>"
                       "<Field name='D' type='DateTime' format='yyyy-MM-dd HH:mm'/><Field name='Z'/>",
                       "<row A='a' F='1,5' D='2004-12-31 10:30' Z='z'/><row A='b'/>"));
    vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    // Another order than the file's, a subset of its columns, and a type
    // the conversion does not handle.
    auto* d = vcl::Create<vcl::TDateTimeField>(ds.get());
    d->SetFieldName("D");
    d->SetDataSet(ds.get());
    auto* f = vcl::Create<vcl::TFloatField>(ds.get());
    f->SetFieldName("F");
    f->SetDataSet(ds.get());
    auto* z = vcl::Create<vcl::TBooleanField>(ds.get());
    z->SetFieldName("Z");
    z->SetDataSet(ds.get());
    ds->set_file_name(file);
    ds->Open();
    // The order is that in which the fields were attached, and column A, which has no field
    // object, is not added.
    EXPECT_EQ(field_names(ds.get()), (std::vector<std::string>{"D", "F", "Z"}));
    // Z has the text z in the first row but reads as null through a Boolean field. In the second
    // row all three columns are absent from the file.
    EXPECT_EQ(dump(ds.get()),
              (Rows{{"2004-12-31 10:30:00", "1.5", "<null>"}, {"<null>", "<null>", "<null>"}}));
}

// Reads a series in which one file is broken, first with a handler that skips it and then with
// none. S3.XML matches the lower-case pattern, so names are compared without regard to case.
TEST_F(XmlDataSet, WildcardSeriesWithAMalformedFile) {
    dir.write("s1.xml", table("<Field name='A'/><Field name='B'/>", "<row A='1' B='x'/><row A='2' B='y'/>"));
    dir.write("s2.xml", table("<Field name='A'/>", "<row A='9'/><row A='9'>"));
    // Another column order and a column of its own, matched by name.
    dir.write("S3.XML",
              table("<Field name='B'/><Field name='C'/><Field name='A'/>", "<row B='z' C='c' A='3'/>"));
    dir.write("other.txt", "not a match");
    ::mkdir(dir.file("dir.xml").c_str(), 0700);

    std::vector<std::string> reported;
    vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    ds->set_file_name(dir.file("s*.xml"));
    // Setting skip makes the dataset go on with the next file; the recorded text shows which file
    // was reported, and how often.
    ds->OnFileParseError = [&](const std::string& name, const std::string& text, int line, int column,
                               bool& skip) {
        reported.push_back(name + ": " + text + " " + std::to_string(line) + ":" + std::to_string(column));
        skip = true;
    };
    ds->Open();
    std::vector<std::string> values;
    // The malformed file has no column B, which therefore reads as an empty string, so its rows
    // show up as a plain 9 and can be removed below.
    for (; !ds->Eof(); ds->Next())
        values.push_back(ds->FieldByName("A")->AsString() + ds->FieldByName("B")->AsString());
    // Sorting keeps the comparison independent of the order in which the files were read.
    std::sort(values.begin(), values.end());
    // The malformed file's rows may or may not have come before its error.
    values.erase(std::remove(values.begin(), values.end(), "9"), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"1x", "2y", "3z"}));
    // In s2.xml 77 characters come before the closing Data tag, and its name starts two later:
    // column 79, counted from zero. The single entry shows that the handler is asked once for the
    // file.
    EXPECT_EQ(reported, (std::vector<std::string>{dir.file("s2.xml") + ": mismatched tag 1:79"}));

    // Without a handler the series stops at the malformed file, which the
    // error names.
    ds->Close();
    ds->OnFileParseError = nullptr;
    // Both Open and the loop are inside the try block, because the error may come only after rows
    // have already been delivered.
    try {
        ds->Open();
        for (; !ds->Eof(); ds->Next()) {
        }
        ADD_FAILURE();
    } catch (const EXMLDataSetParseError& e) {
        EXPECT_EQ(e.Message(),
                  "XML parsing error at line 1 column 79: 'mismatched tag'. (file \"" + dir.file("s2.xml") + "\")");
        EXPECT_EQ(e.Line, 1);
    }

    // A pattern without matches opens an empty dataset without fields.
    ds->Close();
    ds->set_file_name(dir.file("nothing*.xml"));
    ds->Open();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->FieldCount(), 0);
}

// Takes the component from form text to binary, into a live dataset, and back again to text.
TEST_F(XmlDataSet, ReadFromAFormDescription) {
    // As the batch program's form holds its datasets.
    const std::string text = "object XMLDataSet: TQuorvelXMLDataSet\r\n"
                             "  FileName = '" +
                             dir.write("f.xml", table("<Field name='A'/>", "<row A='1'/>")) +
                             "'\r\n  DoCheck = True\r\n  Filtered = True\r\nend\r\n";
    vcl::TOwned<vcl::TStringStream> in(vcl::Create<vcl::TStringStream>(text));
    vcl::TOwned<vcl::TMemoryStream> binary(vcl::Create<vcl::TMemoryStream>());
    vcl::ObjectTextToBinary(in.get(), binary.get());
    // Writing leaves the stream at its end, so it must be rewound before the component is read;
    // the output stream below needs the same.
    binary->SetPosition(0);
    vcl::TOwned<TQuorvelXMLDataSet> ds(vcl::Create<TQuorvelXMLDataSet>(nullptr));
    binary->ReadComponent(ds.get());
    EXPECT_EQ(ds->Name(), "XMLDataSet");
    EXPECT_EQ(ds->FileName(), dir.file("f.xml"));
    EXPECT_TRUE(ds->DoCheck());
    EXPECT_TRUE(ds->Filtered());

    vcl::TOwned<vcl::TMemoryStream> out(vcl::Create<vcl::TMemoryStream>());
    out->WriteComponent(ds.get());
    out->SetPosition(0);
    vcl::TOwned<vcl::TStringStream> back(vcl::Create<vcl::TStringStream>());
    vcl::ObjectBinaryToText(out.get(), back.get());
    // Exact equality means the properties are written in this order, and that no others are added,
    // such as ones still at their defaults.
    EXPECT_EQ(back->DataString(), text);

    // Filtered is on but no OnFilterRecord handler is set, and the row must still be delivered.
    ds->Open();
    EXPECT_EQ(ds->FieldByName("A")->AsString(), "1");
}

} // namespace
