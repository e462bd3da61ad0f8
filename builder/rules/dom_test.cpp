/*
 * Checks the document model by parsing small rule-like XML texts held in memory and comparing the
 * resulting trees, texts, attributes and error messages with exact values. Parsed inputs go
 * through one helper that turns a string into a stream and hands back an owning document; tests
 * then walk from the root element, whose nodes live only as long as that document. The append test
 * builds its tree by hand instead, and so also exercises the passing of ownership between caller,
 * element and document. The entity expansion test reruns the program as a child process and reads
 * its verdict from the exit status.
 */
#include "builder/rules/dom.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/codepage/transcoder.h"
#include "platform/os/child_role_test_util.h"

using namespace DOMImpl;

namespace {

std::unique_ptr<Document> parse(const std::string& bytes) {
    // fmemopen wants a writable pointer, hence the copy, and a zero-sized buffer is not portable,
    // hence /dev/null for empty input. The Document constructor reads the stream to its end, so
    // both the stream and the copy can go once it returns.
    std::string copy = bytes;
    FILE* f = copy.empty() ? std::fopen("/dev/null", "rb") : fmemopen(copy.data(), copy.size(), "rb");
    auto doc = std::make_unique<Document>(f);
    std::fclose(f);
    return doc;
}

Element* child(Node* n, const char* name) {
    // The cast gives null both when no child has the name and when the first match is not an
    // element, as with "#text".
    return dynamic_cast<Element*>(n->getChildNodeByName(name));
}

TEST(Dom, CyrillicRuleFileReadsBackByteExact) {
    // "Сумма", "Продажи" and "Север" in windows-1251.
    const std::string sql =
        "SELECT \xD1\xF3\xEC\xEC\xE0 FROM \xCF\xF0\xEE\xE4\xE0\xE6\xE8 WHERE r = '\xD1\xE5\xE2\xE5\xF0'";
    auto doc = parse("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                     "<Rules charset=\"windows-1251\">\n  <Query>\n    <SQL>" +
                     sql + "</SQL>\n  </Query>\n</Rules>\n");
    ASSERT_NE(doc->getDocumentElement(), nullptr) << doc->parseError;
    Element* root = doc->getDocumentElement();
    const std::string charset = root->getAttribute("charset");
    const std::string utf8 = child(child(root, "Query"), "SQL")->getElementCharData();
    // The model holds UTF-8, so Cyrillic text must differ from its windows-1251 bytes; the next
    // check converts it back using the charset attribute, which is ordinary data to the parser,
    // unlike the encoding in the XML declaration.
    EXPECT_NE(utf8, sql);
    EXPECT_EQ(transcode(CodePage("utf-8"), CodePage(charset.c_str()), utf8), sql);
}

TEST(Dom, ParseFailures) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "no element found at line 1\n"},
        {"<a>\n  <b>\n  </c>\n</a>\n", "mismatched tag at line 3\n"},
        {"<a>\n<b>text</b>", "no element found at line 2\n"},
        {"<a x='1' x='2'/>", "duplicate attribute at line 1\n"},
        {"<?xml version='1.0' encoding='x-nothing'?><a/>", "unknown encoding at line 1\n"},
        {"<!DOCTYPE a [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>\n<a>&e;</a>",
         "error in processing external entity reference at line 2\n"},
    };
    for (const Case& c : cases) {
        auto doc = parse(c.text);
        EXPECT_EQ(doc->getDocumentElement(), nullptr) << c.text;
        EXPECT_EQ(doc->parseError, c.error) << c.text;
    }
}

TEST(Dom, BlockSizedFileParses) {
    std::string text = "<a>";
    // 3 bytes of start tag, 1016 of text, 4 of end tag and a newline make 1024, exactly two
    // 512-byte blocks. The last block is therefore full, and the end of input cannot be recognised
    // by a short read.
    text += std::string(1024 - 8, 'x');
    text += "</a>\n";
    ASSERT_EQ(text.size(), 1024u);
    auto doc = parse(text);
    ASSERT_NE(doc->getDocumentElement(), nullptr) << doc->parseError;
    EXPECT_EQ(doc->getDocumentElement()->getElementCharData(), std::string(1024 - 8, 'x'));
}

TEST(Dom, DeepNestingIsReleasedWithoutRecursion) {
    // Releasing one level per nested call would need 100000 stack frames, so a recursive release
    // is likely to overflow the stack here, at the reset.
    const int depth = 100000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    auto doc = parse(text);
    ASSERT_NE(doc->getDocumentElement(), nullptr) << doc->parseError;
    doc.reset();
    // Dropping the last four characters removes the root's end tag, so the parse fails at full
    // depth, after 99999 elements have been closed.
    EXPECT_EQ(parse(text.substr(0, text.size() - 4))->parseError, "no element found at line 1\n");
}

TEST(Dom, TextNodesAndCharData) {
    auto doc =
        parse("<!DOCTYPE r [<!ENTITY who 'world'>]>\n"
              "<r><a>x&amp;y</a><Query>\n  <SQL>s</SQL>\n</Query><b>hello &who;<![CDATA[<c>]]></b></r>");
    Element* root = doc->getDocumentElement();
    ASSERT_NE(root, nullptr) << doc->parseError;

    // A run of text, references included, is one node.
    Element* a = child(root, "a");
    // expat may deliver "x", "&" and "y" in separate callbacks; they have to end up in a single
    // node.
    ASSERT_EQ(a->getChildNodes().size(), 1u);
    Node* n = a->getFirstChild();
    EXPECT_EQ(n->getNodeType(), Node::TEXT_NODE);
    EXPECT_EQ(n->getNodeName(), "#text");
    EXPECT_EQ(n->getNodeValue(), "");
    EXPECT_EQ(dynamic_cast<Text*>(n)->getData(), "x&y");
    EXPECT_EQ(a->getElementCharData(), "x&y");

    Element* query = child(root, "Query");
    // "\n  " before <SQL> and "\n" after it are two text nodes, joined here without the "s"
    // between them. The first of them is also why the search by type below has to skip a child.
    EXPECT_EQ(query->getElementCharData(), "\n  \n");
    EXPECT_EQ(child(query, "SQL")->getElementCharData(), "s");
    EXPECT_EQ(dynamic_cast<Element*>(query->findFirstTypeNode(Node::ELEMENT_NODE)), child(query, "SQL"));
    EXPECT_EQ(query->getChildNodeByName("#text"), query->getFirstChild());

    // Internal entities are expanded into the text, CDATA kept.
    EXPECT_EQ(child(root, "b")->getElementCharData(), "hello world<c>");
}

// The bytes of a file of nested entities that would expand 1 KB a
// million-fold.
std::string entity_bomb(const std::string& dtd) {
    // &e8; stands for 10^8 characters, so <a> would hold 600 million and the attribute another 10
    // million.
    return dtd + "<r><a>&e8;&e8;&e8;&e8;&e8;&e8;</a><b v='&e7;'/></r>\n";
}

std::string nested_entities() {
    std::string dtd = "<!DOCTYPE r [\n<!ENTITY e0 'x'>\n";
    for (int i = 1; i <= 8; ++i) {
        dtd += "<!ENTITY e" + std::to_string(i) + " '";
        // Each entity refers ten times to the one before, so e1 is 10 characters, e2 is 100 and e8
        // is 10^8. References inside an entity value are not expanded when it is declared, so the
        // declarations stay short.
        for (int k = 0; k < 10; ++k) dtd += "&e" + std::to_string(i - 1) + ";";
        dtd += "'>\n";
    }
    return dtd + "]>\n";
}

// Parses the bomb in a process of its own, whose peak it measures: 0 where
// it is refused with the amplification error within 64 MiB, 1 where it is
// not refused so, 2 where it costs more.
int parse_bomb(const std::vector<std::string>&) {
    // ru_maxrss is the high-water mark of the process, in kilobytes on Linux, and does not fall
    // when memory is freed. Only growth beyond an earlier peak shows in the difference.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto doc = parse(entity_bomb(nested_entities()));
    getrusage(RUSAGE_SELF, &after);
    // The refusal is judged before the memory, so 2 means that the error was right but the cost
    // too high.
    if (doc->getDocumentElement() || doc->parseError.find("amplification") == std::string::npos) return 1;
    return after.ru_maxrss - before.ru_maxrss < 64 * 1024 ? 0 : 2;
}

const vcl_test::ChildRole kBombParser("bomb-parser", parse_bomb);

// Nested entities that would expand a 1 KB file a million-fold: expansion
// stops with expat's amplification error, the file costs a few megabytes at
// most (measured in a process of its own), and one that expands modestly
// still reads, in one text node.
TEST(Dom, EntityExpansionIsBounded) {
    const std::string dtd = nested_entities();
    // The declarations take 483 bytes and the body 52, 535 in all, so the size that the expansion
    // is measured against stays small.
    ASSERT_LT(entity_bomb(dtd).size(), 1024u);

    // Built before the fork, which leaves the child only the exec to do.
    const vcl_test::Command parser = kBombParser.CommandFor({});
    const pid_t child = vcl_test::ForkChild([&] { vcl_test::ExecOrExit(parser); });
    ASSERT_GE(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code means something only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "the bomb was not refused with the amplification error";
    EXPECT_NE(WEXITSTATUS(status), 2) << "the bomb cost more than 64 MiB";
    // Catches any other exit code, which the two messages above do not cover.
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Each &e2; gives 100 characters, so the text is 201 long, far below the megabyte at which the
    // limit starts to matter.
    const std::string modest = dtd + "<r>&e2;-&e2;</r>\n";
    auto doc = parse(modest);
    ASSERT_NE(doc->getDocumentElement(), nullptr) << doc->parseError;
    EXPECT_EQ(doc->getDocumentElement()->getChildNodes().size(), 1u);
    EXPECT_EQ(doc->getDocumentElement()->getElementCharData(),
              std::string(100, 'x') + "-" + std::string(100, 'x'));
}

TEST(Dom, LookupsAreDirectAndCaseSensitive) {
    auto doc = parse("<r><Query><SQL>s</SQL></Query><Query/><query/></r>");
    Element* root = doc->getDocumentElement();
    ASSERT_NE(root, nullptr);
    // SQL is a grandchild of the root, and neither lookup descends.
    EXPECT_EQ(root->getChildNodeByName("SQL"), nullptr);
    EXPECT_TRUE(root->getElementsByTagName("SQL")->empty());
    EXPECT_EQ(root->getElementsByTagName("Query")->size(), 2u);
    EXPECT_EQ(root->getElementsByTagName("query")->size(), 1u);
    EXPECT_EQ(root->getChildNodeByName("QUERY"), nullptr);
    Node* last = root->getLastChild();
    EXPECT_EQ(last->getNodeName(), "query");
    EXPECT_FALSE(last->hasChildNodes());
    EXPECT_EQ(last->getFirstChild(), nullptr);
    EXPECT_EQ(last->getParentNode(), root);
    // The root knows its document as owner, not as parent, so a walk up through parents ends at
    // the root.
    EXPECT_EQ(root->getParentNode(), nullptr);
    EXPECT_EQ(root->getOwnerDocument(), doc.get());
    // A document parsed from a stream keeps the default node type and name; one constructed from a
    // name has DOCUMENT_NODE.
    EXPECT_EQ(doc->getNodeType(), -100);
    EXPECT_EQ(doc->getNodeName(), "un-named");
}

TEST(Dom, Attributes) {
    auto doc = parse("<r b='2' a='1' e='' ns:x='n' xmlns:ns='urn:x'/>");
    Element* root = doc->getDocumentElement();
    ASSERT_NE(root, nullptr);
    std::string names;
    for (const auto& [name, attr] : root->getAttributes()) names += name + "=" + attr->getNodeValue() + ";";
    // The order is that of the map, not of the file, and prefixed names and xmlns declarations are
    // kept as plain attributes under their full names.
    EXPECT_EQ(names, "a=1;b=2;e=;ns:x=n;xmlns:ns=urn:x;");
    // Written in the file, yet not specified, because the flag follows from the value being
    // non-empty.
    EXPECT_FALSE(root->getAttributeNode("e")->getSpecified());
    EXPECT_TRUE(root->getAttributeNode("a")->getSpecified());
    EXPECT_EQ(root->getAttribute("missing"), "");
    EXPECT_EQ(root->getAttributeNode("missing"), nullptr);

    root->setAttribute("e", "now");
    EXPECT_TRUE(root->getAttributeNode("e")->getSpecified());
    root->removeAttribute("missing");
    root->removeAttribute("b");
    EXPECT_EQ(root->getAttributeNode("b"), nullptr);

    std::unique_ptr<Attr> fresh(doc->createAttribute("a"));
    // From here the element owns the new node, so fresh must release it on the next line or it
    // would be freed twice. The old node "1" passes to replaced.
    std::unique_ptr<Attr> replaced(root->setAttributeNode(fresh.get()));
    Attr* stored = fresh.release();
    EXPECT_EQ(replaced->getNodeValue(), "1");
    EXPECT_EQ(root->getAttributeNode("a"), stored);
    EXPECT_EQ(root->setAttributeNode(stored), nullptr);

    // A node another element holds stays where it is.
    std::unique_ptr<Element> other(doc->createElement("o"));
    try {
        other->setAttributeNode(stored);
        ADD_FAILURE();
    } catch (const DOMException& e) {
        EXPECT_EQ(e.getCode(), DOMException::INUSE_ATTRIBUTE_ERR);
    }

    std::unique_ptr<Attr> removed(root->removeAttributeNode(stored));
    EXPECT_EQ(removed.get(), stored);
    try {
        // The removal goes by name, and no "a" is left after the first one.
        root->removeAttributeNode(removed.get());
        ADD_FAILURE();
    } catch (const DOMException& e) {
        EXPECT_EQ(e.getCode(), DOMException::NOT_FOUND_ERR);
        EXPECT_EQ(e.getMsg(), "Element::removeAttributeNode");
    }
}

TEST(Dom, AppendChild) {
    Document doc("d");
    EXPECT_EQ(doc.getNodeType(), Node::DOCUMENT_NODE);
    Element* root = doc.createElement("root");
    // A new document has no root, so this deletes null; for a document with a root it would free
    // the previous one.
    delete doc.setDocumentElement(root);
    Element* a = doc.createElement("a");
    Element* b = doc.createElement("b");
    root->appendChild(a);
    a->appendChild(b);

    // Turns the outcome into a number, 0 for success or the exception's code, and checks the
    // message on each refusal.
    auto code_of = [](Node* parent, Node* child) -> int {
        try {
            parent->appendChild(child);
        } catch (const DOMException& e) {
            EXPECT_EQ(e.getMsg(), "Node::appendChild");
            return e.getCode();
        }
        return 0;
    };
    EXPECT_EQ(code_of(b, root), DOMException::HIERARCHY_REQUEST_ERR);
    EXPECT_EQ(code_of(b, b), DOMException::HIERARCHY_REQUEST_ERR);
    Document other("other");
    // Declared after its document, so it is destroyed before it.
    std::unique_ptr<Element> foreign(other.createElement("f"));
    EXPECT_EQ(code_of(root, foreign.get()), DOMException::WRONG_DOCUMENT_ERR);
    Document third("third");
    // Refused for being a document, whatever its place in the tree.
    EXPECT_EQ(code_of(root, &third), DOMException::WRONG_DOCUMENT_ERR);
    EXPECT_EQ(b->getChildNodes().size(), 0u);

    // A node without owner document is taken; a node appended again moves.
    auto* loose = new Element("loose");
    EXPECT_EQ(code_of(root, loose), 0);
    // The move takes the node out of the root's list, leaving only a there, while a now holds b
    // and loose.
    EXPECT_EQ(code_of(a, loose), 0);
    EXPECT_EQ(root->getChildNodes().size(), 1u);
    EXPECT_EQ(a->getChildNodes().size(), 2u);
    EXPECT_EQ(loose->getParentNode(), a);
    // Appending to the same parent removes the old entry first, so the count stays 2 and the node
    // is last.
    EXPECT_EQ(code_of(a, loose), 0);
    EXPECT_EQ(a->getChildNodes().size(), 2u);
    EXPECT_EQ(a->getLastChild(), loose);
}

TEST(Dom, Print) {
    auto doc = parse("<r k='v'>t</r>");
    Element* root = doc->getDocumentElement();
    std::ostringstream out;
    root->print(out);
    root->getFirstChild()->print(out);
    root->getAttributeNode("k")->print(out);
    Node().print(out);
    // An empty node value prints as NULL, so the text node shows NULL although it holds "t".
    EXPECT_EQ(out.str(), " nodeType: \tELEMENT_NODE\n nodeName: \tr\n nodeValue: \tNULL\n"
                         " nodeType: \tTEXT_NODE\n nodeName: \t#text\n nodeValue: \tNULL\n"
                         " nodeType: \tATTRIBUTE_NODE\n nodeName: \tk\n nodeValue: \tv\n"
                         " nodeType: \tUNKNOWN_NODE\n nodeName: \tun-named\n nodeValue: \tNULL\n");
    // 13 is the first value past the named range and 12 the last within it.
    EXPECT_STREQ(nodeTypeName(Node::CHARACTER_DATA_NODE), "UNKNOWN_NODE");
    EXPECT_STREQ(nodeTypeName(Node::NOTATION_NODE), "NOTATION_NODE");
}

} // namespace
