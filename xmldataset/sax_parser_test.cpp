/*
 * Feeds literal documents to the expat wrapper and compares what comes out: the event lines a
 * Recorder collects, or the message, line and column of a ParseException. Input goes in through
 * eat, whole or in pieces, and is closed with eat(nullptr, 0), since some errors show only then.
 * The parser keeps a bare pointer to its handler, so the recorder is declared before the parser
 * and outlives it.
 */
#include "xmldataset/sax_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace pelinorix::xml::sax;

// Records every event as a line; character data pieces are joined so that
// the record does not depend on how expat split them.
class Recorder : public ContentHandlerWithoutNSWithoutDTD {
public:
    std::vector<std::string> events;
    std::string text;

    void startDocument() override { events.push_back("start-document"); }
    void endDocument() override {
        flush();
        events.push_back("end-document");
    }
    void startElement(const std::string& name, const std::vector<AttrWithoutDTD>& attributes) override {
        flush();
        std::string e = "<" + name;
        for (const auto& a : attributes) e += " " + a.name + "=" + a.value;
        events.push_back(e + ">");
    }
    void endElement(const std::string& name) override {
        flush();
        events.push_back("</" + name + ">");
    }
    void characters(const char* t, int length) override { text.append(t, static_cast<size_t>(length)); }
    void processingInstruction(const std::string& target, const std::string& data) override {
        flush();
        events.push_back("?" + target + " " + data);
    }

private:
    // Turns the text gathered so far into one quoted line. The later non-text events call it
    // before recording themselves, so text that came as "1" and "2" is written as '12' in its
    // proper place; empty text leaves no line.
    void flush() {
        if (!text.empty()) events.push_back("'" + text + "'");
        text.clear();
    }
};

// `chunk` must be above 0, or the loop would not advance. The last piece may be shorter: 10 bytes
// by 4 go in as 4, 4 and 2.
std::vector<std::string> parse_in_chunks(const std::string& doc, size_t chunk) {
    Recorder r;
    XMLParserImpl parser(&r);
    for (size_t i = 0; i < doc.size(); i += chunk)
        parser.eat(doc.data() + i, static_cast<int>(std::min(chunk, doc.size() - i)));
    parser.eat(nullptr, 0);
    return r.events;
}

TEST(SaxParser, EveryChunkSizeGivesTheSameEvents) {
    // Multi-byte UTF-8, CR LF line ends, entities and a processing
    // instruction, split at every possible place.
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root a=\"1 &amp; 2\">\r\n"
        "<?pi some data?><x>\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC &lt;&#x1F600;</x>\r\n<y/></root>";
    const std::vector<std::string> whole = parse_in_chunks(doc, doc.size());
    // The CR LF after the XML declaration lies outside the root and gives no event; those inside
    // arrive as a lone \n. The empty element <y/> gives both a start and an end.
    const std::vector<std::string> expected = {
        "start-document",
        "<root a=1 & 2>",
        "'\n'",
        "?pi some data",
        "<x>",
        "'\xD0\x9F\xD1\x80\xD0\xB8 \xE2\x82\xAC <\xF0\x9F\x98\x80'",
        "</x>",
        "'\n'",
        "<y>",
        "</y>",
        "</root>",
        "end-document",
    };
    EXPECT_EQ(whole, expected);
    // Small sizes cut UTF-8 sequences, entities and CR LF pairs in the middle. The full size is
    // left out because `whole` is that run.
    for (size_t chunk = 1; chunk < doc.size(); ++chunk)
        ASSERT_EQ(parse_in_chunks(doc, chunk), whole) << chunk;
}

TEST(SaxParser, SingleByteCharsetsThroughTheTranscoder) {
    // "Привет" in windows-1251 reaches the handler in the ANSI code set
    // (UTF-8 here).
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?><r n=\"\xCF\">\xF0\xE8\xE2\xE5\xF2</r>";
    Recorder r;
    XMLParserImpl parser(&r);
    parser.eat(doc.data(), static_cast<int>(doc.size()));
    parser.eat(nullptr, 0);
    // Index 0 is start-document. Byte CF is one character in windows-1251 but two bytes, D0 9F, in
    // UTF-8; the five text bytes likewise become ten.
    EXPECT_EQ(r.events[1], "<r n=\xD0\x9F>");
    EXPECT_EQ(r.events[2], "'\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82'");

    // Charsets whose bytes do not stand alone for characters, and names
    // the table lacks, cannot be read.
    for (const char* charset : {"shift_jis", "x-no-such-charset"}) {
        const std::string bad =
            std::string("<?xml version=\"1.0\" encoding=\"") + charset + "\"?><r>\x82\xA0</r>";
        XMLParserImpl p(nullptr);
        EXPECT_THROW(
            {
                p.eat(bad.data(), static_cast<int>(bad.size()));
                p.eat(nullptr, 0);
            },
            ParseException)
            << charset;
    }
}

TEST(SaxParser, ErrorsCarryExpatsTextAndPosition) {
    struct Case {
        std::string doc;
        std::string message;
        int line;
        int column;
    };
    // Columns count from 0: in "  <b></a>" column 7 is the `a` after "</", and in the third
    // document column 9 is the second x. The first and last documents break no rule until the
    // input ends.
    const Case cases[] = {
        {"", "no element found", 1, 0},
        {"<a>\n  <b></a>", "mismatched tag", 2, 7},
        {"<a x='1' x='2'/>", "duplicate attribute", 1, 9},
        {"<a>\n", "no element found", 2, 0},
    };
    for (const Case& c : cases) {
        XMLParserImpl parser(nullptr); // errors are reported without a handler too
        // Tells which call threw. Still false after the catch means that the first eat failed and
        // the parser is open, so the final call is made below.
        bool final = false;
        try {
            // A count of 0 would end the input, so the empty document skips this call.
            if (!c.doc.empty()) parser.eat(c.doc.data(), static_cast<int>(c.doc.size()));
            final = true;
            parser.eat(nullptr, 0);
            ADD_FAILURE() << c.doc;
        } catch (const ParseException& e) {
            EXPECT_EQ(e.getMessage(), c.message) << c.doc;
            EXPECT_EQ(e.getLine(), c.line) << c.doc;
            EXPECT_EQ(e.getColumn(), c.column) << c.doc;
        }
        // Open until the final call, closed by it even when it fails.
        if (!final) EXPECT_THROW(parser.eat(nullptr, 0), ParseException) << c.doc;
        EXPECT_THROW(parser.eat("<a/>", 4), pelinorix::io::EatAfterCloseException);
    }
}

TEST(SaxParser, HandlerExceptionsPassOutOfEatAndStopTheParse) {
    struct Thrower : Recorder {
        void startElement(const std::string& name, const std::vector<AttrWithoutDTD>& a) override {
            // Thrown from inside an expat callback, after the base class has recorded <a>.
            if (name == "bad") throw std::runtime_error("handler");
            Recorder::startElement(name, a);
        }
    } h;
    XMLParserImpl parser(&h);
    const std::string doc = "<a><bad/><c/></a>";
    EXPECT_THROW(parser.eat(doc.data(), static_cast<int>(doc.size())), std::runtime_error);
    EXPECT_EQ(h.events.back(), "<a>"); // nothing after the failing event
    // expat stays stopped, so closing reports a parse error and does not repeat the handler's
    // exception.
    EXPECT_THROW(parser.eat(nullptr, 0), ParseException);
    EXPECT_EQ(h.events.back(), "<a>"); // and no end of document
}

} // namespace
