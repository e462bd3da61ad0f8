/*
 * Runs whole documents through SAXReader with the real expat parser and compares names, attributes
 * and rows with literal results. TextSource lends the text in fixed pieces, which lets the tests
 * place a chunk boundary exactly and measure how much was read. read_all drives the reader in the
 * order it needs: definitions first, then fill whenever rows are needed, front, and pop_front. The
 * later tests stop between these steps to bind other names or to look at the end of the input.
 */
#include "xmldataset/sax_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace pelinorix::xml::db;
using pelinorix::xml::sax::ParseException;

// Lends a text in pieces of a fixed size and counts what it lent.
class TextSource : public pelinorix::io::interfaces::CopylessSource {
public:
    TextSource(std::string text, size_t chunk) : text_(std::move(text)), chunk_(chunk) {}
    // Lends a pointer into text_ without copying. Once the text is used up it returns 0 and leaves
    // `data` alone, which the reader takes as the end of the input.
    int read(const char*& data) override {
        const size_t n = std::min(chunk_, text_.size() - pos_);
        if (n) data = text_.data() + pos_;
        pos_ += n;
        return static_cast<int>(n);
    }
    size_t delivered() const { return pos_; }

private:
    std::string text_;
    size_t chunk_;
    size_t pos_ = 0;
};

using Row = std::map<std::string, std::string>; // field name -> value; absent = null

struct Result {
    std::vector<std::string> names;                    // by number
    std::map<std::string, name2value_type> attributes; // by field name
    std::vector<Row> rows;
    // Compares names, attributes and rows together, so one EXPECT_EQ covers the complete outcome.
    bool operator==(const Result&) const = default;
};

std::vector<std::string> names_by_number(const name2index_type& names) {
    std::vector<std::string> out(names.size());
    // at() throws when a number falls outside 0 to size - 1, so a gap in the numbering fails the
    // test instead of writing out of bounds.
    for (const auto& [name, number] : names) out.at(static_cast<size_t>(number)) = name;
    return out;
}

Row to_row(const row_type& r, const std::vector<std::string>& names) {
    Row row;
    // Fields without an entry are never visited, so null shows as a missing key and empty text as
    // a key with "".
    r.for_each([&](int32_t k, const std::string& v) { row[names.at(static_cast<size_t>(k))] = v; });
    return row;
}

// Reads the definitions, then every row, the way the dataset does.
Result read_all(SAXReader& reader) {
    // Must come first: the names copied below are used to label rows read later, and they are
    // complete only after this call.
    reader.fill(SAXReader::definitions);
    Result result;
    result.names = names_by_number(reader.state().names);
    for (const auto& [k, attrs] : reader.state().attributes)
        result.attributes[result.names.at(size_t(k))] = attrs;
    for (;;) {
        // Skipped while rows are still queued. After the end of the input fill leaves the queue
        // empty, front gives null and the loop ends.
        if (reader.rows_needed()) reader.fill(SAXReader::rows);
        const row_type* r = reader.front();
        if (!r) break;
        // The row is copied before pop_front, which takes it off the queue and makes `r` unusable.
        result.rows.push_back(to_row(*r, result.names));
        reader.pop_front();
    }
    return result;
}

Result read_all(const std::string& doc, size_t chunk = 128) {
    // Declared before the reader, which only borrows it, so it is destroyed after the reader.
    TextSource source(doc, chunk);
    SAXReader reader(&pelinorix::xml::sax::create_parser, &source);
    return read_all(reader);
}

TEST(SaxReader, WhatTheReaderAccepts) {
    struct Case {
        const char* what;
        std::string doc;
        Result expected;
    };
    // Expected values follow from depth and order. In the first case the attribute A='2' is stored
    // first and the element text "3" appended, giving "23". In the third, <Table>t</Table> inside
    // a row is not taken as a field, and its text does not leak into A. In the last, Data is
    // skipped because the Table around it is still open, so there are definitions but no rows.
    const Case cases[] = {
        {"any root name; values as elements or attributes, both joined",
         "<Other><Table><Field name='A' type='Integer'/><Field name='B'/></Table>"
         "<Data><row A='1'><B>x</B></row><row A='2'><A>3</A></row></Data></Other>",
         {{"A", "B"}, {{"A", {{"type", "Integer"}}}, {"B", {}}}, {{{"A", "1"}, {"B", "x"}}, {{"A", "23"}}}}},
        {"empty element is null, empty attribute is empty text, blanks kept",
         "<r><Table><Field name='A'/><Field name='B'/></Table>"
         "<Data><row B=''><A/></row><row><A></A><B> 12 </B></row><row/></Data></r>",
         {{"A", "B"}, {{"A", {}}, {"B", {}}}, {{{"B", ""}}, {{"B", " 12 "}}, {}}}},
        {"structural names are never field elements, but are attributes; deeper text does not count",
         "<r><Table><Field name='row'/><Field name='A'/></Table>"
         "<Data><row row='a'><row>x</row><A>1<i>2</i>3</A><Table>t</Table><Data>d</Data></row></Data></r>",
         {{"row", "A"}, {{"row", {}}, {"A", {}}}, {{{"row", "a"}, {"A", "13"}}}}},
        {"a repeated Field merges its attributes; a Field without name and unknown names are ignored",
         "<r><Table><Field name='A' type='String' length='5'/><Field type='Integer'/>"
         "<Field name='A' type='Float'/></Table><Data><row A='1' Z='9'><Z>8</Z></row></Data></r>",
         {{"A"}, {{"A", {{"type", "Float"}, {"length", "5"}}}}, {{{"A", "1"}}}}},
        {"without Table the first row defines the fields: attributes, then elements",
         "<r><Data><row ID='1' NAME='n'><X>x</X></row><row ID='2' EXTRA='e'><Y>y</Y></row></Data>"
         "<Table><Field name='T'/></Table></r>",
         {{"ID", "NAME", "X"}, {}, {{{"ID", "1"}, {"NAME", "n"}, {"X", "x"}}, {{"ID", "2"}}}}},
        {"only the first Data counts; a Table after it is ignored",
         "<r><Data><row A='1'/></Data><Table><Field name='B'/></Table><Data><row A='2'/></Data></r>",
         {{"A"}, {}, {{{"A", "1"}}}}},
        {"Data inside the open Table is not taken",
         "<r><Table><Field name='A'/><Data><row A='1'/></Data></Table></r>",
         {{"A"}, {{"A", {}}}, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_all(c.doc), c.expected) << c.what;
}

TEST(SaxReader, EveryChunkSizeGivesTheSameResult) {
    // windows-1251 text, values split across many chunks and CR LF lines.
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<QuorvelDataset>\r\n    <Table>\r\n"
        "        <Field name = \"\xC8\xEC\xFF\" caption = \"\xCF\xF0\xE8\" />\r\n"
        "        <Field name = \"N\" type = \"Integer\" />\r\n    </Table>\r\n    <Data>\r\n"
        "        <row><\xC8\xEC\xFF>\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0</\xC8\xEC\xFF><N>1</N></row>\r\n"
        "        <row N=\"2\"><\xC8\xEC\xFF/></row>\r\n        <row><N>3</N></row>\r\n    </Data>\r\n"
        "</QuorvelDataset>\r\n";
    const std::string name = "\xD0\x98\xD0\xBC\xD1\x8F"; // "Имя" in UTF-8
    const Result expected{
        {name, "N"},
        {{name, {{"caption", "\xD0\x9F\xD1\x80\xD0\xB8"}}}, {"N", {{"type", "Integer"}}}},
        {{{name, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80"}, {"N", "1"}},
         {{"N", "2"}},
         {{"N", "3"}}}};
    // Size 1 splits tags, names and line ends everywhere; the larger sizes move the boundaries
    // through the document.
    for (size_t chunk = 1; chunk <= 128; ++chunk) ASSERT_EQ(read_all(doc, chunk), expected) << chunk;
}

TEST(SaxReader, ReadsOnlyWhatItsCallerNeeds) {
    const std::string table = "<r><Table><Field name='A'/></Table>";
    const std::string rows = "<Data><row A='1'/><row A='2'/></Data></r>";
    // The table part is 35 bytes and the rows part 41, so the second chunk holds both rows and the
    // start of </Data>.
    TextSource source(table + rows, table.size()); // the Table ends at the first chunk's end
    SAXReader reader(&pelinorix::xml::sax::create_parser, &source);
    reader.fill(SAXReader::definitions);
    EXPECT_EQ(source.delivered(), table.size());
    // The first chunk ended with the Table, so nothing is queued yet.
    EXPECT_TRUE(reader.rows_needed());
    reader.fill(SAXReader::rows);
    EXPECT_EQ(source.delivered(), 2 * table.size()); // one more chunk completes a row
    ASSERT_NE(reader.front(), nullptr);

    // Without Table, the definitions are complete when the first row ends.
    const std::string first = "<r><Data><row A='1'/>";
    // The first chunk ends with the closed first row, which moves the mode from 2 to 3 and so ends
    // the definition loop.
    TextSource s2(first + "<row A='2'/></Data></r>", first.size());
    SAXReader r2(&pelinorix::xml::sax::create_parser, &s2);
    r2.fill(SAXReader::definitions);
    EXPECT_EQ(s2.delivered(), first.size());
    EXPECT_FALSE(r2.rows_needed()); // the row is already queued
}

TEST(SaxReader, ErrorsAtTheEndSurfaceWhenTheInputEnds) {
    // The first document fits in one chunk, and its row is delivered before the missing end tags
    // are noticed by the next fill. The empty one fails already while reading definitions.
    for (const std::string doc : {"<r><Table><Field name='A'/></Table><Data><row A='1'/>", ""}) {
        TextSource source(doc, 128);
        SAXReader reader(&pelinorix::xml::sax::create_parser, &source);
        try {
            read_all(reader);
            ADD_FAILURE() << doc;
        } catch (const ParseException& e) {
            EXPECT_EQ(e.getMessage(), "no element found");
        }
        // The parser was moved out of the reader before the final call, so it is gone even though
        // that call threw.
        EXPECT_FALSE(reader.parser_exists());
    }
}

TEST(SaxReader, BindingNamesFromOutside) {
    const std::string doc = "<r><Table><Field name='A'/><Field name='B'/></Table>"
                            "<Data><row A='1' B='2' C='3'/></Data></r>";
    // Before anything is read: the file's own Table is ignored and its rows
    // are keyed by the bound names.
    {
        TextSource source(doc, 128);
        SAXReader reader(&pelinorix::xml::sax::create_parser, &source);
        // Binding sets mode 1 before any input, so the definition fill inside read_all reads
        // nothing and the Table is passed over when the rows are read.
        reader.bind_names({{"C", 0}, {"A", 1}});
        EXPECT_FALSE(reader.definitions_pending());
        const Result r = read_all(reader);
        EXPECT_EQ(r.names, (std::vector<std::string>{"C", "A"}));
        EXPECT_TRUE(r.attributes.empty());
        // C takes number 0 and A number 1; B is not in the bound table, so its value is never
        // stored.
        EXPECT_EQ(r.rows, (std::vector<Row>{{{"C", "3"}, {"A", "1"}}}));
    }
    // After rows of a file without Table were queued, and while one is half
    // read: both are re-keyed, values under names the table lacks dropped.
    {
        const std::string part = "<r><Data><row X='1' Y='2'/><row Y='3' X='4'>";
        // The first piece stops inside the second row, after its attributes were stored but before
        // its end tag.
        TextSource source(part + "<Z>5</Z></row></Data></r>", part.size());
        SAXReader reader(&pelinorix::xml::sax::create_parser, &source);
        reader.fill(SAXReader::definitions);
        // The first row had defined X=0 and Y=1, so the map is {-1, 0}: X is dropped and Y becomes
        // 0, in the queued row and in the open one. Z arrives afterwards and is unknown, so it is
        // ignored.
        reader.bind_names({{"Y", 0}, {"Q", 1}});
        const Result r = read_all(reader);
        EXPECT_EQ(r.rows, (std::vector<Row>{{{"Y", "2"}}, {{"Y", "3"}}}));
    }
    // With the definitions complete, a row started in the same piece is
    // re-keyed as well.
    {
        const std::string head =
            "<r><Table><Field name='A'/><Field name='B'/></Table><Data><row A='1' B='2'>";
        // The first piece ends right after the row's start tag, so A='1' and B='2' are stored
        // under the old numbers 0 and 1.
        TextSource source(head + "<A>3</A></row></Data></r>", head.size());
        SAXReader reader(&pelinorix::xml::sax::create_parser, &source);
        reader.fill(SAXReader::definitions);
        reader.bind_names({{"B", 0}, {"A", 1}});
        const Result r = read_all(reader);
        // The swap turns the stored "1" into field 1, and the element text "3" that follows is
        // looked up by the new names and appended to it, giving "13".
        EXPECT_EQ(r.rows, (std::vector<Row>{{{"B", "2"}, {"A", "13"}}}));
    }
}

} // namespace
