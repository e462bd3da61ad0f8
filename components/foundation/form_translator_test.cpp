/*
 * Turns form text into binary, sends it through the translator and compares bytes, text or
 * recorded hook calls. A derived translator notes each text with its full property path and can
 * replace it through a function. The later tests feed in unnamed, too deeply nested and cut-off
 * objects and check the error that comes out.
 */
#include "components/foundation/form_translator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "components/foundation/foundation_test_util.h"
#include "platform/textform/textform.h"

namespace Quorvelutils {
namespace {

using Quorvelcube::testing::raised;
using Quorvelcube::testing::Raised;

// Lets the tests state their input as readable form text; the binary begins with the signature
// that the translator expects.
std::string to_binary(const std::string& text) {
    vcl::TStringStream in(text), out;
    vcl::ObjectTextToBinary(&in, &out);
    return out.DataString();
}

std::string to_text(const std::string& binary) {
    vcl::TStringStream in(binary), out;
    vcl::ObjectBinaryToText(&in, &out);
    return out.DataString();
}

// Hands every text to a function and records where it was.
class recording_translator : public translator_t {
public:
    using hook_t = std::function<std::string(const std::string&)>;
    recording_translator(vcl::TStream* in, vcl::TStream* out, hook_t hook = {})
        : translator_t(in, out), hook_(std::move(hook)) {}
    // Records the path at the moment of the call, as it changes with the next property. Without a
    // function the text goes back as it came, so unlike the base hook it leaves line breaks alone.
    std::string translate_text(const std::string& text) override {
        seen.emplace_back(prop_path(), text);
        return hook_ ? hook_(text) : text;
    }
    std::vector<std::pair<std::string, std::string>> seen;

private:
    hook_t hook_;
};

// Runs one full translation in memory. The recorded calls are copied out because the translator
// ends with this function.
std::string translated(const std::string& binary, recording_translator::hook_t hook = {},
                       std::vector<std::pair<std::string, std::string>>* seen = nullptr) {
    vcl::TStringStream in(binary), out;
    recording_translator t(&in, &out, std::move(hook));
    t.translate();
    if (seen) *seen = t.seen;
    return out.DataString();
}

// Holds one example of each way through the translator: plain strings, a string with a line break,
// a dotted property name, a list, a collection, and values that are only copied, such as a set, an
// identifier, a float and binary data.
const char* const kForm = "object frmMain: TForm\r\n"
                          "  Caption = 'Main'\r\n"
                          "  ClientWidth = 320\r\n"
                          "  BorderIcons = [biSystemMenu]\r\n"
                          "  object pnlTop: TPanel\r\n"
                          "    Align = alTop\r\n"
                          "    Caption = 'Top'\r\n"
                          "    object btnOK: TButton\r\n"
                          "      Caption = 'OK'\r\n"
                          "      Hint = 'Press'#13#10'here'\r\n"
                          "      OnClick = btnOKClick\r\n"
                          "    end\r\n"
                          "  end\r\n"
                          "  object lblNote: TLabel\r\n"
                          "    Caption = 'Note'\r\n"
                          "    Font.Name = 'Sans'\r\n"
                          "    Tag = 3.5\r\n"
                          "  end\r\n"
                          "  object lstItems: TListBox\r\n"
                          "    Items.Strings = (\r\n"
                          "      'one'\r\n"
                          "      'two')\r\n"
                          "  end\r\n"
                          "  object grdFacts: TDrawGrid\r\n"
                          "    Columns = <\r\n"
                          "      item\r\n"
                          "        Title = 'First'\r\n"
                          "        Width = 40\r\n"
                          "      end\r\n"
                          "      item\r\n"
                          "        Title = 'Second'\r\n"
                          "      end>\r\n"
                          "    Data = {0102FF}\r\n"
                          "  end\r\n"
                          "end\r\n";

TEST(FormTranslator, AnUnchangedCopyHasTheSameBytesAndTheHookSeesEveryTextUnderItsPath) {
    const std::string binary = to_binary(kForm);
    std::vector<std::pair<std::string, std::string>> seen;
    // Comparing the bytes also covers the copied values and end marks that the hook never sees.
    EXPECT_EQ(translated(binary, {}, &seen), binary);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"frmMain.Caption", "Main"},
        {"frmMain.pnlTop.Caption", "Top"},
        {"frmMain.pnlTop.btnOK.Caption", "OK"},
        {"frmMain.pnlTop.btnOK.Hint", "Press\r\nhere"},
        // Back under the form once the panel has ended.
        {"frmMain.lblNote.Caption", "Note"},
        {"frmMain.lblNote.Font.Name", "Sans"},
        {"frmMain.lstItems.Items.Strings", "one\r\ntwo\r\n"},
        // Collection items under their owner, without the collection's name.
        {"frmMain.grdFacts.Title", "First"},
        {"frmMain.grdFacts.Title", "Second"},
    };
    EXPECT_EQ(seen, expected);

    // Without an output only the hook sees the texts.
    vcl::TStringStream in(binary);
    // The null output must not change what the hook receives, so the same expectation is used
    // again.
    recording_translator discard(&in, nullptr);
    discard.translate();
    EXPECT_EQ(discard.seen, expected);
}

// The base class is used directly here, as the recording hook would not adjust line breaks.
TEST(FormTranslator, TheBaseWritesEveryStringAsACodeSetStringWithCrLfLineBreaks) {
    // A wide string (the #233) and a line feed alone.
    const std::string binary = to_binary("object frmMain: TForm\r\n"
                                         "  Caption = 'Caf'#233\r\n"
                                         "  Hint = 'a'#10'b'\r\n"
                                         "end\r\n");
    // Makes sure the input really holds a wide string; otherwise the conversion would go untested.
    ASSERT_NE(binary.find(char(vcl::vaWString)), std::string::npos);
    vcl::TStringStream in(binary), out;
    translator_t::translate(&in, &out);
    // The accented letter leaves as two UTF-8 bytes, and the single line feed has become a CR LF
    // pair.
    EXPECT_EQ(to_text(out.DataString()), "object frmMain: TForm\r\n"
                                         "  Caption = 'Caf\xC3\xA9'\r\n"
                                         "  Hint = 'a'#13#10'b'\r\n"
                                         "end\r\n");
}

// The hook appends a line, so a changed list shows that it was called. Five items arrive as one
// text ending in CR LF, "six" is added, and six items come back. The mixed lists have the number
// at the second and at the first place, and neither may grow.
TEST(FormTranslator, AListOfStringsIsOneTextAndAListWithAnythingElseIsCopiedUntouched) {
    const auto form = [](const std::string& items) {
        return to_binary("object frmMain: TForm\r\n  Lines.Strings = (\r\n" + items + ")\r\nend\r\n");
    };
    const auto add_line = [](const std::string& text) { return text + "six\r\n"; };
    struct Case {
        std::string items;
        std::string expected_items;
        size_t hook_calls;
    };
    const Case cases[] = {
        {"'1'\r\n'2'\r\n'3'\r\n'4'\r\n'5'", "'1'\r\n'2'\r\n'3'\r\n'4'\r\n'5'\r\n'six'", 1},
        {"'1'\r\n7\r\n'3'", "'1'\r\n7\r\n'3'", 0},
        {"7\r\n'2'", "7\r\n'2'", 0},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> seen;
        // Both sides pass through the same text conversion, so only the content of the lists is
        // compared.
        EXPECT_EQ(to_text(translated(form(c.items), add_line, &seen)),
                  to_text(form(c.expected_items)))
            << c.items;
        EXPECT_EQ(seen.size(), c.hook_calls) << c.items;
    }
}

// The button has a class but no name. The error arises before the path is extended, so it shows
// the panel's path followed by Caption, the last property read before the button.
TEST(FormTranslator, AnObjectWithoutANameIsRefusedAndThePathRestored) {
    const std::string binary = to_binary("object frmMain: TForm\r\n"
                                         "  Caption = 'Main'\r\n"
                                         "  object pnlTop: TPanel\r\n"
                                         "    Caption = 'Top'\r\n"
                                         "    object TButton\r\n"
                                         "    end\r\n"
                                         "  end\r\n"
                                         "end\r\n");
    vcl::TStringStream in(binary), out;
    recording_translator t(&in, &out);
    EXPECT_EQ(raised([&] { t.translate(); }),
              (Raised{"Exception", 0, "Empty object name not possible. Current path (frmMain.pnlTop.Caption)."}));
    // The guards of both open objects and of translate() have run while the error passed, so the
    // path is empty again.
    EXPECT_EQ(t.path(), "");
}

TEST(FormTranslator, NestingBeyondTheReadersLimitIsAReadError) {
    vcl::TStringStream binary;
    {
        // The writer lives in its own block because its destructor flushes the rest into the
        // stream, which is read right after.
        vcl::TWriter w(&binary);
        w.WriteSignature();
        // One object more than the limit: 257 nested objects against 256 levels.
        const int depth = vcl::MaxNestingDepth + 1;
        for (int i = 0; i < depth; ++i) {
            w.WriteStr("TPanel");
            w.WriteStr("p" + std::to_string(i));
            // Ends the empty property list. The child list stays open, so the next object is
            // written inside this one.
            w.WriteListEnd();
        }
        // Closes the child lists, one end mark per object, so the input is well formed apart from
        // its depth.
        for (int i = 0; i < depth; ++i) w.WriteListEnd();
    }
    vcl::TStringStream in(binary.DataString()), out;
    EXPECT_EQ(raised([&] { translator_t::translate(&in, &out); }),
              (Raised{"EReadError", 0, "Nesting deeper than 256 levels"}));
}

TEST(FormTranslator, TruncatedInputIsAReadError) {
    const std::string binary = to_binary(kForm);
    // The cuts leave nothing, part of the four-byte signature, a class name without its last
    // letter, half of the form, and everything except the final end mark.
    for (size_t cut : {size_t(0), size_t(3), size_t(9), binary.size() / 2, binary.size() - 1}) {
        vcl::TStringStream in(binary.substr(0, cut)), out;
        // Only the error class is compared, since the message may differ with the place of the
        // cut.
        EXPECT_EQ(raised([&] { translator_t::translate(&in, &out); }).cls, "EReadError") << cut;
    }
}

} // namespace
} // namespace Quorvelutils
