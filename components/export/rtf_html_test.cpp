/*
 * Runs whole RTF and HTML texts through the converters and compares the complete result, so a
 * stray or missing tag fails a test too. Most cases sit in tables of input and expected output,
 * with the input printed on failure. Conversion errors arrive as exceptions and are compared by
 * their message text.
 */
#include "components/export/rtf_html.h"

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"

namespace Quorvelcube {
namespace {

// The message of the exception that the conversion raises. A conversion that succeeds gives the
// fixed text, so a missing error shows up in the comparison.
std::string rtf_error(std::string_view rtf) {
    try {
        RtfToHtml(rtf);
    } catch (const vcl::Exception& e) {
        return e.Message();
    }
    return "(no error)";
}

// Some results rest on details. \fs8 is 4 points, outside classes 1 to 5, and so gives SIZE 6. The
// name Arial keeps the blank after \fswiss, while a group stands before Times and leaves no blank.
// In the list case \pntext stands in the outermost group, so the skip runs to the last brace and
// takes the \par with it.
TEST(RtfToHtml, ConvertsTheSubsetItReads) {
    struct Case {
        const char* rtf;
        const char* html;
    } cases[] = {
        {"", ""},
        {"{\\rtf1 a}", "a"},
        {"{\\rtf1 \\'e9}", "\u00e9"},
        {"{\\rtf1 x\\'zzy}", "xy"},
        {"{\\rtf1 \\'3cb\\'3e}", "&lt;b&gt;"},
        {"{\\rtf1 <a href=\"x\">&}", "&lt;a href=\"x\"&gt;&amp;"},
        {"{\\rtf1 a\\\\b\\{c\\}}", "a\\b{c}"},
        {"{\\rtf1 a\\tab b}", "a&#9;b"},
        {"{\\rtf1 \\b x\\plain y}", "<B>x</B>y"},
        {"{\\rtf1 \\i\\ul x}", "<I><U>x"},
        {"{\\rtf1\\pard x}", "\r\n<P style=\"margin: 0\">x"},
        {"{\\rtf1\\pard\\pard x}", "\r\n<P style=\"margin: 0\">\r\n<P style=\"margin: 0\">x"},
        {"{\\rtf1\\pard\\qc x}", "\r\n<P ALIGN=CENTER style=\"margin: 0\">x"},
        {"{\\rtf1\\pard\\qr x}", "\r\n<P ALIGN=RIGHT style=\"margin: 0\">x"},
        {"{\\rtf1 a\\line b}", "a<BR>\r\n&nbsp; &nbsp; &nbsp;b"},
        {"{\\rtf1 a{\\*\\generator Writer;}b}", "ab"},
        {"{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\info{\\author x}}a}", "a"},
        {"{\\rtf1 \\fs8 a}", "<FONT SIZE=\"6\">a"},
        {"{\\rtf1 \\fs16 a}", "<FONT SIZE=\"1\">a"},
        {"{\\rtf1 \\fs20 a}", "<FONT SIZE=\"2\">a"},
        {"{\\rtf1 \\fs24 a}", "a"},
        {"{\\rtf1 \\fs28 a}", "<FONT SIZE=\"4\">a"},
        {"{\\rtf1 \\fs32 a}", "<FONT SIZE=\"5\">a"},
        {"{\\rtf1 \\fs a}", "<FONT SIZE=\"6\">a"},
        {"{\\rtf1 \\fs99999999999999999999 a}", "<FONT SIZE=\"6\">a"},
        {"{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman{\\*\\panose 0202}Times;}}\\f1 a\\f0 b}",
         "<FONT FACE=\"Times\" SIZE=\"3\">a<FONT FACE=\" Arial\" SIZE=\"3\">b"},
        {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 a\\cf0 b}",
         "<FONT COLOR=\"#FF0000\" SIZE=\"3\">a<FONT SIZE=\"3\">b"},
        {"{\\rtf1{\\colortbl;\\red4096\\green4096\\blue4096;}\\cf1 a}", "<FONT COLOR=\"#100010001\" SIZE=\"3\">a"},
        // The list item's rest of group is skipped, so no item text follows.
        {"{\\rtf1\\fi\\pntext x\\par}", "\r\n<UL>"},
    };
    for (const auto& c : cases) EXPECT_EQ(RtfToHtml(c.rtf), c.html) << c.rtf;
}

TEST(RtfToHtml, ListsAndAlignedParagraphs) {
    // A bulleted list of two items, then a centred paragraph: a list item
    // that follows \\par opens the next item at once (the browser closes
    // the one before), the last \\par closes its item.
    const char* rtf = "{\\rtf1\\pard\\fi{\\pntext *}a\\par{\\pntext *}b\\par\\pard\\qc c\\par}";
    // The \par after "b" leaves the item's end pending, and \pard replaces it by the end of the
    // list before anything is written; hence no closing LI tag here.
    EXPECT_EQ(RtfToHtml(rtf), "\r\n<UL>\r\n<LI>a\r\n<LI>b\r\n</UL><BR>"
                              "\r\n<P ALIGN=CENTER style=\"margin: 0\">c");
    // With no \pntext after the \par, the next text brings out the pending end of the item.
    EXPECT_EQ(RtfToHtml("{\\rtf1\\fi{\\pntext *}a\\par b}"), "\r\n<UL>\r\n<LI>a</LI>b");
}

// Escaped characters come out as characters of the process's code set
// (UTF-8 here, as the test never calls setlocale).
TEST(RtfToHtml, EscapedCharactersInTheDocumentsCodePageAndUnicode) {
    struct Case {
        const char* rtf;
        const char* html;
    } cases[] = {
        {"{\\rtf1 caf\\'e9 \\'80}", "caf\u00e9 \u20ac"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'cc\\'ee\\'f1\\'ea\\'e2\\'e0}",
         "\u041c\u043e\u0441\u043a\u0432\u0430"},
        {"{\\rtf1\\ansicpg932 \\'82\\'a0\\'82\\'a2}", "\u3042\u3044"},
        {"{\\rtf1\\ansicpg99999 \\'e9}", "\u00e9"},
        {"{\\rtf1 \\u1052?\\u1086?}", "\u041c\u043e"},
        {"{\\rtf1 \\u1052 ?x}", "\u041cx"},
        {"{\\rtf1 \\u233e}", "\u00e9"},
        {"{\\rtf1 \\u8364\\'80x}", "\u20acx"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", "\U0001F600"},
        {"{\\rtf1 \\u-10179?x}", "?x"},
        {"{\\rtf1 \\u-10179?{\\u-8704?}}", "??"},
        {"{\\rtf1\\uc2 \\u1052\\'3f\\'3fx}", "\u041cx"},
        {"{\\rtf1\\uc0 \\u1052 x}", "\u041cx"},
        {"{\\rtf1 {\\uc0 \\u1052}\\u1052?}", "\u041c\u041c"},
        {"{\\rtf1 \\u1052{?}}", "\u041c?"},
        {"{\\rtf1 \\u1052\\par x}", "\u041cx"},
        {"{\\rtf1 \\u60?b\\u38?}", "&lt;b&amp;"},
        {"{\\rtf1 \\u65536?\\u-70000?\\u0?}", "\ufffd\ufffd"},
        {"{\\rtf1 \\b\\'e9\\plain\\'e8}", "<B>\u00e9</B>\u00e8"},
        {"{\\rtf1 caf\xE9 \xC3\xA9}", "caf\ufffd \u00e9"},
    };
    for (const auto& c : cases) EXPECT_EQ(RtfToHtml(c.rtf), c.html) << c.rtf;
    // The line break survives the way back to plain text because the converter writes CR LF after
    // the BR tag, outside the markup that is stripped.
    EXPECT_EQ(html2plaintext(RtfToHtml("{\\rtf1 a\\line caf\\'e9 \\u1052?}")),
              "a\r\n\u00a0 \u00a0 \u00a0caf\u00e9 \u041c");
}

// In "}{" the depth would be back at 0 by the end; the error comes from the test at the start of
// the second turn of the loop.
TEST(RtfToHtml, BraceErrors) {
    EXPECT_EQ(rtf_error("{\\rtf1 a}}"), "Error processing rtf: StackUnderflow");
    EXPECT_EQ(rtf_error("}{"), "Error processing rtf: StackUnderflow");
    EXPECT_EQ(rtf_error("{\\rtf1 a"), "Error processing rtf: UnmatchedBrace");
}

// Texts cut anywhere end every construct at the end of the input (run under
// the address sanitizer).
TEST(RtfToHtml, TruncatedInputEndsEveryConstruct) {
    // Cases with an open group report the brace and not the cut construct, as the constructs
    // themselves accept the end of the text. "\'e" outside a group reads the absent second digit
    // as 0 and gives the byte E0.
    struct Case {
        const char* rtf;
        const char* result;
    } cases[] = {
        {"{\\rtf1 \\'", "Error processing rtf: UnmatchedBrace"},
        {"{\\rtf1 \\'e", "Error processing rtf: UnmatchedBrace"},
        {"\\'e", "\u00e0"},
        {"\\'", ""},
        {"{\\*", "Error processing rtf: UnmatchedBrace"},
        {"{\\pntext", "Error processing rtf: UnmatchedBrace"},
        {"{\\fonttbl{\\f0 Arial", "Error processing rtf: UnmatchedBrace"},
        {"{\\fonttbl{\\f0\\fnil{\\*\\panose", "Error processing rtf: UnmatchedBrace"},
        {"a\\", "a"},
        {"a\\b", "a"},
        {"a\\f12", "a"},
        {"{\\colortbl;\\red", "Error processing rtf: UnmatchedBrace"},
    };
    for (const auto& c : cases) {
        std::string got;
        try {
            got = RtfToHtml(c.rtf);
        } catch (const vcl::Exception& e) {
            got = e.Message();
        }
        EXPECT_EQ(got, c.result) << c.rtf;
    }
}

TEST(RtfToHtml, FontNamesCannotAddMarkup) {
    const std::string html =
        RtfToHtml("{\\rtf1{\\fonttbl{\\f1 a\"><script>alert(1)</script>&;}}\\f1 x}");
    EXPECT_EQ(html, "<FONT FACE=\" a&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;\" SIZE=\"3\">x");
    // A name keeps at most 63 characters.
    const std::string long_name(100, 'n');
    // The group before the name ends the control words without a blank, so the 63 characters are
    // letters alone.
    EXPECT_EQ(RtfToHtml("{\\rtf1{\\fonttbl{\\f1\\fnil{\\*\\x}" + long_name + ";}}\\f1 x}"),
              "<FONT FACE=\"" + long_name.substr(0, 63) + "\" SIZE=\"3\">x");
}

// The digits of a reference are checked one by one: the 'x' in "&#6x5;" makes the whole reference
// vanish. 55296 is a surrogate and the long number is capped beyond Unicode, so both become
// U+FFFD.
TEST(Html2PlainText, StripsTagsAndDecodesEntities) {
    struct Case {
        const char* html;
        const char* text;
    } cases[] = {
        {"<B>a</B>&amp;b&#65;", "a&bA"},
        {"x&unknown;y", "xy"},
        {"x&amp", "x"},
        {"&#10;", "\n"},
        {"&#0;a&#256;", "a\u0100"},
        {"&#;a", "a"},
        {"&#6x5;a", "a"},
        {"&lt;&gt;&quot;&nbsp;", "<>\"\u00a0"},
        {"caf&#233; &#1052;&#128512;", "caf\u00e9 \u041c\U0001F600"},
        {"&#55296;&#99999999999;", "\ufffd\ufffd"},
        {"&AMP;", ""},
        {"<P style=\"margin: 0\">a<BR>b", "ab"},
        {"a<b", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(html2plaintext(c.html), c.text) << c.html;
    // Both blanks after \plain belong to the control word, so none stands before the '&'; the
    // escaping of '&' and '<' is undone on the way back.
    EXPECT_EQ(html2plaintext(RtfToHtml("{\\rtf1 \\b Sales\\plain  & <costs>}")), "Sales& <costs>");
}

} // namespace
} // namespace Quorvelcube
