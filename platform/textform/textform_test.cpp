/*
 * Checks both conversions, the format detection and the tokenizer. Most cases build a binary
 * stream by hand with a TWriter, turn it into text, and compare that with an expected text or
 * convert it back and compare bytes. A stored file fixes the exact layout of the text. Other tests
 * cover inputs that must be refused, the extremes of the number types, the nesting limit, and
 * whole components that go through text and are compared property by property.
 */
#include "platform/textform/textform.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/format.h"
#include "platform/streaming/extended.h"
#include "platform/streaming/filer.h"
#include "platform/streaming/test_components.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/textform/parser.h"

using namespace vcl;
using namespace vcl_test;

namespace {

using Builder = std::function<void(TWriter&)>;

// Runs the builder between the signature and the flush. Without the flush the tail of the data
// would still sit in the writer's buffer when the bytes are taken.
std::string binary(const Builder& b) {
    TMemoryStream ms;
    TWriter w(&ms, 256);
    w.WriteSignature();
    b(w);
    w.FlushBuffer();
    return StreamBytes(ms);
}

std::string to_text(const std::string& bin) {
    TStringStream in(bin), out;
    ObjectBinaryToText(&in, &out);
    return out.DataString();
}

std::string to_binary(const std::string& text) {
    TStringStream in(text), out;
    ObjectTextToBinary(&in, &out);
    return out.DataString();
}

// Bytes are compared in this form so that a failed expectation prints readably.
std::string hex(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += vorn::format_to_string("%02X ", c);
    return out;
}

// Writes the class before the name, as the binary form has it, and leaves the property list open.
// The caller owes two WriteListEnd calls, one for the properties and one for the children.
void header(TWriter& w, const char* cls, const char* name, TFilerFlags flags = {}, int pos = 0) {
    w.WritePrefix(flags, pos);
    w.WriteStr(cls);
    w.WriteStr(name);
}

// Same layout that TextToBinary produces for "{...}": tag, 4-byte count, raw bytes.
void binary_value(TWriter& w, const std::string& data) {
    w.WriteValue(vaBinary);
    const uint32_t n = static_cast<uint32_t>(data.size());
    w.Write(&n, 4);
    w.Write(data.data(), n);
}

// The object of testdata/golden_object.txt.
void golden_object(TWriter& w) {
    header(w, "TSample", "Obj");
    w.WriteStr("Count"), w.WriteInteger(1);
    w.WriteStr("Limit"), w.WriteInteger(-300);
    // Needs more than 32 bits, so it goes through the 64-bit branch.
    w.WriteStr("Huge"), w.WriteInteger(int64_t(1) << 40);
    // Holds an apostrophe and a line end, which cannot stand inside a quoted run of the output.
    w.WriteStr("Caption"), w.WriteString("It's\r\nok");
    w.WriteStr("Empty"), w.WriteString("");
    w.WriteStr("Ratio"), w.WriteFloat(1.5);
    w.WriteStr("Tiny"), w.WriteSingle(0.25f);
    w.WriteStr("Price"), w.WriteCurrency(Currency::FromScaled(12345));
    w.WriteStr("When"), w.WriteDate(45000.5);
    w.WriteStr("Color"), w.WriteIdent("clRed");
    w.WriteStr("Active"), w.WriteBoolean(true);
    w.WriteStr("Off"), w.WriteBoolean(false);
    w.WriteStr("Ref"), w.WriteValue(vaNil);
    w.WriteStr("Missing"), w.WriteValue(vaNull);
    // The bits 0b101 select the elements with ordinals 0 and 2; the next line covers the empty
    // set.
    w.WriteStr("Shades"), w.WriteSet(TypeInfo<TShades>(), 0b101);
    w.WriteStr("NoShades"), w.WriteSet(TypeInfo<TShades>(), 0);
    w.WriteStr("Lines.Strings"), w.WriteListBegin(), w.WriteString("one"), w.WriteString("two"), w.WriteListEnd();
    w.WriteStr("NoList"), w.WriteListBegin(), w.WriteListEnd();
    w.WriteStr("Items"), w.WriteValue(vaCollection);
    // The first item has no order index and the second has 3, so both forms of "item" appear.
    w.WriteListBegin(), w.WriteStr("Caption"), w.WriteString("a"), w.WriteListEnd();
    w.WriteInteger(3), w.WriteListBegin(), w.WriteStr("Width"), w.WriteInteger(7), w.WriteListEnd();
    w.WriteListEnd();
    w.WriteStr("NoItems"), w.WriteValue(vaCollection), w.WriteListEnd();
    // Ten bytes stay inline, whereas the 100 bytes of Big fill lines of 32, 32, 32 and 4.
    w.WriteStr("Data"), binary_value(w, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A");
    std::string big;
    // The bytes start with 0, so they are appended one at a time; a string literal would end at
    // the zero.
    for (int i = 0; i < 100; ++i) big += static_cast<char>(i);
    w.WriteStr("Big"), binary_value(w, big);
    w.WriteStr("Wide"), w.WriteWideString(u"w\u20ac\u00e9");
    // Six characters over the line length, so the text has a piece of 64, a " +" and a piece of 6.
    w.WriteStr("Long"), w.WriteString(std::string(70, 'x'));
    // Ends the properties of Obj. Its children follow, and its child list is closed by the last
    // call of this function.
    w.WriteListEnd();
    header(w, "TSample", "Child", TFilerFlags{ffChildPos}, 2);
    w.WriteStr("Count"), w.WriteInteger(2);
    w.WriteListEnd();
    header(w, "TSample", "");
    // Closes both lists of the unnamed object; the next line closes the child list of Child, its
    // parent.
    w.WriteListEnd(), w.WriteListEnd();
    w.WriteListEnd();
    header(w, "TSample", "Base", TFilerFlags{ffInherited});
    w.WriteListEnd(), w.WriteListEnd();
    header(w, "TFrame", "Frame", TFilerFlags{ffInline});
    w.WriteListEnd(), w.WriteListEnd();
    w.WriteListEnd();
}

std::string read_file(const std::string& name) {
    const char* root = std::getenv("TESSAFORM_SOURCE_DIR");
    // Binary mode keeps the CR LF pairs, which the comparison needs. A file that cannot be opened
    // gives an empty string, which the golden test checks for first.
    std::ifstream f(std::string(root ? root : ".") + "/platform/textform/testdata/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// An object holding one property.
Builder one(const char* prop, const Builder& value) {
    // Captures by copy, because the returned builder outlives the parameters.
    return [=](TWriter& w) {
        header(w, "TSample", "S");
        w.WriteStr(prop);
        value(w);
        w.WriteListEnd();
        w.WriteListEnd();
    };
}

}  // namespace

TEST(TextForm, GoldenObjectByteForByte) {
    const std::string bin = binary(golden_object);
    const std::string golden = read_file("golden_object.txt");
    ASSERT_FALSE(golden.empty());
    // The two directions are checked separately against the same file, so a mistake made alike in
    // both cannot cancel out.
    EXPECT_EQ(to_text(bin), golden);
    EXPECT_EQ(hex(to_binary(golden)), hex(bin));
}

TEST(TextForm, BinaryTextBinaryKeepsTheBytes) {
    auto text_of = [](int n) {
        std::string s;
        // Mixes letters with apostrophes and line feeds, so quoted runs and codes alternate around
        // the cut after 64 characters. The text begins abcd'fg and then a line feed. The lengths
        // 63, 64 and 65 lie on either side of the point where a value moves to its own line.
        for (int i = 0; s.size() < static_cast<size_t>(n); ++i) s += i % 9 == 4 ? '\'' : i % 13 == 7 ? '\n' : char('a' + i % 26);
        return s;
    };
    struct Case {
        const char* name;
        Builder build;
    };
    const Case cases[] = {
        {"every value", golden_object},
        {"string 63", one("S", [&](TWriter& w) { w.WriteString(text_of(63)); })},
        {"string 64", one("S", [&](TWriter& w) { w.WriteString(text_of(64)); })},
        {"string 65", one("S", [&](TWriter& w) { w.WriteString(text_of(65)); })},
        {"string 300", one("S", [&](TWriter& w) { w.WriteString(text_of(300)); })},
        {"controls and high bytes", one("S", [](TWriter& w) { w.WriteString(std::string("\t\x01\x7F\xC3\xA9''", 7)); })},
        {"wide 70", one("W", [](TWriter& w) { w.WriteWideString(std::u16string(70, u'\u20ac')); })},
        {"binary 32", one("B", [](TWriter& w) { binary_value(w, std::string(32, '\xAB')); })},
        {"binary empty", one("B", [](TWriter& w) { binary_value(w, ""); })},
        {"nested lists",
         one("L", [&](TWriter& w) {
             // The string of 80 characters is cut inside a list, so its pieces are indented below
             // the item; the inner list then has to return to the right level.
             w.WriteListBegin(), w.WriteInteger(1), w.WriteString(text_of(80)), w.WriteListBegin();
             w.WriteIdent("x"), w.WriteListEnd(), w.WriteListEnd();
         })},
        {"collection in collection",
         one("C", [](TWriter& w) {
             // An index of -70000 does not fit 16 bits, so the 32-bit tag is met in front of an
             // item.
             w.WriteValue(vaCollection), w.WriteInteger(-70000), w.WriteListBegin();
             // From left to right the three list ends close the empty inner item, the inner
             // collection and, last, the properties of the outer item. The two on the next line
             // close the outer collection and the surrounding list of properties...
             w.WriteStr("Inner"), w.WriteValue(vaCollection), w.WriteListBegin(), w.WriteListEnd(), w.WriteListEnd();
             w.WriteListEnd(), w.WriteListEnd();
         })},
        {"floats",
         one("F", [](TWriter& w) {
             w.WriteListBegin();
             // These have short decimal texts that are exact in binary. The value 1.25e20 is
             // integral, but its text has an exponent and is therefore read back as a float.
             for (double d : {0.375, 1.25e20, -1048576.5, 6.103515625e-05}) w.WriteFloat(d);
             // The suffix preserves the type even for -3.0f, whose text would otherwise be an
             // integer.
             for (float f : {0.1f, -3.0f, 1e30f}) w.WriteSingle(f);
             for (double d : {0.0, -1.5, 2958465.999}) w.WriteDate(d);
             // The two extremes have to take the exact integer path in currency(); as floats they
             // would be refused for reaching 2^63.
             for (int64_t c : {int64_t(0), int64_t(-1), INT64_MAX, INT64_MIN}) w.WriteCurrency(Currency::FromScaled(c));
             w.WriteListEnd();
         })},
        {"integers",
         one("I", [](TWriter& w) {
             w.WriteListBegin();
             // Values at the edges of the integer tags: -128 and 127 still fit 8 bits, while
             // -32769 is just too small for 16.
             for (int64_t v : {int64_t(0), int64_t(-128), int64_t(127), int64_t(-32769), int64_t(INT32_MIN),
                               int64_t(INT64_MIN), int64_t(INT64_MAX)})
                 w.WriteInteger(v);
             w.WriteListEnd();
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bin = binary(c.build);
        const std::string text = to_text(bin);
        EXPECT_EQ(hex(to_binary(text)), hex(bin)) << text;
    }
}

TEST(TextForm, EquivalentValuesWhereTheTagCannotSurvive) {
    // An integral extended comes back as an integer; UTF-8 and plain wide
    // strings come back as strings of the same text.
    const std::string text = to_text(binary(one("V", [](TWriter& w) {
        w.WriteListBegin(), w.WriteFloat(2.0), w.WriteUTF8Str("\xC3\xA9"), w.WriteWideString(u"abc"), w.WriteListEnd();
    })));
    // The float 2.0 has no point in its text, the two UTF-8 bytes become the single code 233, and
    // the wide string holds plain characters only.
    EXPECT_NE(text.find("V = (\r\n    2\r\n    #233\r\n    'abc')"), std::string::npos) << text;
    TStringStream back(to_binary(text));
    TReader r(&back);
    r.ReadSignature();
    TFilerFlags flags;
    int pos;
    // Steps over the object's prefix, then its class, its name and the name of the property.
    r.ReadPrefix(flags, pos), r.ReadStr(), r.ReadStr(), r.ReadStr();
    r.ReadListBegin();
    EXPECT_EQ(r.NextValue(), vaInt8);
    EXPECT_EQ(r.ReadFloat(), 2.0);
    // The code 233 is above 127, so the former UTF-8 string returns with the wide tag.
    EXPECT_EQ(r.NextValue(), vaWString);
    EXPECT_EQ(r.ReadString(), "\xC3\xA9");
    EXPECT_EQ(r.ReadString(), "abc");
}

TEST(TextForm, NanCannotBeWritten) {
    const std::string bin = binary(one("Ratio", [](TWriter& w) { w.WriteFloat(std::nan("")); }));
    try {
        to_text(bin);
        // Reached only when no exception came, which is a failure here.
        FAIL();
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Property Ratio: NAN cannot be written as text");
    }
}

TEST(TextForm, ConversionsIgnoreTheDecimalSeparatorSetting) {
    TFormatSettingsGuard guard;
    // A comma would show up in the text, or break reading it, if a conversion used the caller's
    // setting.
    FormatSettings().DecimalSeparator = ',';
    const std::string bin = binary(one("R", [](TWriter& w) { w.WriteFloat(1.5); }));
    const std::string text = to_text(bin);
    EXPECT_NE(text.find("R = 1.5\r\n"), std::string::npos);
    EXPECT_EQ(to_binary(text), bin);
    // The conversions change the setting while they run, so it must be back afterwards.
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
}

TEST(TextForm, ReaderAcceptsLineFeedsCaseAndContinuations) {
    // Covers keywords in other cases, bare LF line ends, a hexadecimal number, a '+' followed by
    // an empty line, adjacent string pieces and dotted names on both sides of '='.
    const std::string text =
        "OBJECT x: TSample\n  P = $1F\n  Q = 'ab' +\n\n 'c'#39'd'\n  R.S.T = Form1.Button1\n  U = 1.5E2\nEnd\n";
    const std::string expected = binary([](TWriter& w) {
        header(w, "TSample", "x");
        w.WriteStr("P"), w.WriteInteger(31);
        w.WriteStr("Q"), w.WriteString("abc'd");
        w.WriteStr("R.S.T"), w.WriteIdent("Form1.Button1");
        // The text 1.5E2 is a whole number but has a point and an exponent, so it is expected as a
        // float and not as an integer.
        w.WriteStr("U"), w.WriteFloat(150);
        w.WriteListEnd(), w.WriteListEnd();
    });
    try {
        EXPECT_EQ(hex(to_binary(text)), hex(expected));
    } catch (const Exception& e) {
        FAIL() << e.Message();
    }
}

TEST(TextForm, SyntaxErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"thing X\nend\n", "object expected on line 1"},
        {"object X: T\n  A = 1\n  B 2\nend\n", "'=' expected on line 3"},
        {"object X: T\n  A = 'open\nend\n", "Invalid string constant on line 2"},
        {"object X: T\r\n\r\n  A = {0G}\r\nend\r\n", "Invalid binary value on line 3"},
        {"object X: T\n  A = [a b]\nend\n", "',' expected on line 2"},
        {"object X: T\n  A = <\n  B = 1\n", "item expected on line 3"},
        {"object X: T\n  A = )\nend\n", "Invalid property value on line 2"},
        {"object X: T\n  A = (1\n", "')' expected on line 3"},
        {"object X: T\n  A = 'x' + 1\n", "String expected on line 2"},
        {"object X: T\n  A = 99999999999999999999\n", "Invalid numeric value on line 2"},
        {"object X: T [4294967296]\nend\n", "Invalid numeric value on line 1"},
        {"object X: T\n  A = <\n    item [-2147483649]\n", "Invalid numeric value on line 3"},
        {"object X: T\n  A = 1E5000\n", "Invalid numeric value on line 2"},
        {"object X: T\n  A = 1E39s\n", "Invalid numeric value on line 2"},
        {"object X: T\n  A = -1E309d\n", "Invalid numeric value on line 2"},
    };
    for (const Case& c : cases) {
        try {
            to_binary(c.text);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const EParserError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(TextForm, BadBinaryInputIsAReadError) {
    const std::string bin = binary(golden_object);
    // Input cut in the middle, a wrong signature and an unknown value tag are three separate ways
    // to fail; the last one ends in the default branch of value().
    EXPECT_THROW(to_text(bin.substr(0, bin.size() / 2)), EReadError);
    EXPECT_THROW(to_text("TPF1"), EReadError);
    std::string bad = binary(one("X", [](TWriter& w) { w.WriteValue(static_cast<TValueType>(42)); }));
    EXPECT_THROW(to_text(bad), EReadError);
}

TEST(TextForm, ComponentThroughTextAndBack) {
    RegisterSampleClasses();
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    c->SetName("C");
    // Longer than 64 characters, so the caption has to survive being cut into two pieces.
    c->FCaption = std::string(100, 'q');
    c->FRatio = 0.5;
    c->FColor = clNone;
    c->FLines->SetText("a\r\nb");
    TMemoryStream bin, text, back;
    bin.WriteComponent(c.get());
    // Writing leaves the position at the end, and the conversions start from the current position.
    bin.SetPosition(0);
    ObjectBinaryToText(&bin, &text);
    // The conversion must use up the input to its end.
    EXPECT_EQ(bin.Position(), bin.Size());
    text.SetPosition(0);
    ObjectTextToBinary(&text, &back);
    back.SetPosition(0);
    TOwned<TSampleComponent> copy(static_cast<TSampleComponent*>(back.ReadComponent(nullptr)));
    EXPECT_EQ(copy->FCaption, c->FCaption);
    EXPECT_EQ(copy->FRatio, 0.5);
    EXPECT_EQ(copy->FColor, clNone);
    EXPECT_EQ(copy->FLines->Count(), 2);
}

namespace {

// Writes the tag and the encoded bytes directly, the way TextToBinary stores a number without a
// suffix.
void write_extended(TWriter& w, long double v) {
    uint8_t b[ExtendedSize];
    EncodeLongDouble(v, b);
    w.WriteValue(vaExtended);
    w.Write(b, ExtendedSize);
}

}  // namespace

TEST(TextForm, FloatTextsReadBackAsExtendedValues) {
    // Each value's text, read back, holds the extended value nearest to that
    // text (beyond the double range at the ends) and is written the same.
    struct Case {
        long double value;
        const char* text;
    };
    // Texts carry 15 significant digits, so that of DBL_MAX is rounded up beyond the double range.
    // The pairs 0.1 and 0.1L differ as extended values yet share one text.
    const Case cases[] = {
        {DBL_MAX, "1.79769313486232E308"},
        {-DBL_MAX, "-1.79769313486232E308"},
        {DBL_TRUE_MIN, "4.94065645841247E-324"},
        {LDBL_MAX, "1.18973149535723E4932"},
        {-LDBL_MAX, "-1.18973149535723E4932"},
        {LDBL_MIN, "3.36210314311209E-4932"},
        {LDBL_TRUE_MIN, "3.64519953188247E-4951"},
        {0.1, "0.1"},
        {-2.5e-20, "-2.5E-20"},
        {123456.789, "123456.789"},
        {1e-5, "1E-5"},
        {1e15L, "1E15"},
        {0.1L, "0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = to_text(binary(one("F", [&](TWriter& w) { write_extended(w, c.value); })));
        EXPECT_EQ(text, std::string("object S: TSample\r\n  F = ") + c.text + "\r\nend\r\n");
        try {
            const std::string back = to_binary(text);
            // Expected bytes come from the text and not from c.value, because 15 digits do not
            // hold the full extended value.
            const long double nearest = std::strtold(c.text, nullptr);
            EXPECT_EQ(hex(back), hex(binary(one("F", [&](TWriter& w) { write_extended(w, nearest); }))));
            // The text must be stable: a second pass may not change it again.
            EXPECT_EQ(to_text(back), text);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message();
        }
    }
}

TEST(TextForm, ExtremeFloatPropertiesSurviveTheirText) {
    RegisterSampleClasses();
    struct Case {
        double ratio;
        float single;
        double when;
    };
    // Each row sends one value through each of the three float forms: no suffix, 's' and 'd'.
    // Reading DBL_MAX back has to give DBL_MAX, although its text is slightly larger.
    const Case cases[] = {
        {DBL_MAX, FLT_MAX, DBL_MAX},
        {-DBL_MAX, -FLT_MAX, -DBL_MAX},
        {DBL_TRUE_MIN, FLT_TRUE_MIN, -DBL_TRUE_MIN},
        {0.1, 0.1f, 45000.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        TOwned<TSampleComponent> comp(Create<TSampleComponent>());
        comp->SetName("C");
        comp->FRatio = c.ratio;
        comp->FSingle = c.single;
        comp->FWhen = c.when;
        TMemoryStream bin;
        bin.WriteComponent(comp.get());
        try {
            TStringStream back(to_binary(to_text(StreamBytes(bin))));
            TOwned<TSampleComponent> copy(static_cast<TSampleComponent*>(back.ReadComponent(nullptr)));
            EXPECT_EQ(copy->FRatio, c.ratio);
            EXPECT_EQ(copy->FSingle, c.single);
            EXPECT_EQ(copy->FWhen, c.when);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message();
        }
    }
}

TEST(TextForm, IntegerSetsReadBackAsTheWriterWroteThem) {
    RegisterSampleClasses();
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    c->SetName("C");
    c->FSlots = TSlots{TSlot(5), TSlot(17)};
    TMemoryStream bin;
    bin.WriteComponent(c.get());
    const std::string text = to_text(StreamBytes(bin));
    // An assertion that stops the test, because the replacement below relies on finding the set in
    // the text.
    ASSERT_NE(text.find("\r\n  Slots = [5, 17]\r\n"), std::string::npos) << text;
    // Other spellings of the same numbers give the bytes the writer wrote.
    std::string respelled = text;
    // Replaces the 7 characters of "[5, 17]" with a hexadecimal number, a line end and a leading
    // zero; the stored elements must still be 5 and 17.
    respelled.replace(respelled.find("[5, 17]"), 7, "[$05,\r\n 017]");
    for (const std::string& t : {text, respelled}) {
        try {
            const std::string back = to_binary(t);
            EXPECT_EQ(hex(back), hex(StreamBytes(bin)));
            TStringStream in(back);
            TOwned<TSampleComponent> copy(static_cast<TSampleComponent*>(in.ReadComponent(nullptr)));
            EXPECT_EQ(copy->FSlots, c->FSlots);
        } catch (const Exception& e) {
            ADD_FAILURE() << e.Message();
        }
    }
}

namespace {

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Nesting of a given depth (the object is level 1), as text and as the
// binary form of that text.
struct Nested {
    // For the same depth, text and binary have to describe the same object, since the test
    // compares the conversion of one with the other.
    const char* name;
    std::function<std::string(int)> text;
    std::function<void(TWriter&, int)> binary;
};

const Nested nested_kinds[] = {
    {"lists", [](int d) { return "object A: TX\n  P = " + repeat("(", d - 1) + repeat(")", d - 1) + "\nend\n"; },
     [](TWriter& w, int d) {
         header(w, "TX", "A");
         w.WriteStr("P");
         // The object itself is level 1, so d - 1 lists are opened: depth 3 gives "(())" in the
         // text.
         for (int i = 1; i < d; ++i) w.WriteListBegin();
         for (int i = 1; i < d; ++i) w.WriteListEnd();
         w.WriteListEnd(), w.WriteListEnd();
     }},
    {"objects", [](int d) { return repeat("object A: TX\n", d) + repeat("end\n", d); },
     [](TWriter& w, int d) {
         // Each object ends its property list at once and leaves its child list open for the next;
         // the second loop closes those child lists from the inside out.
         for (int i = 0; i < d; ++i) header(w, "TX", "A"), w.WriteListEnd();
         for (int i = 0; i < d; ++i) w.WriteListEnd();
     }},
    {"collections",
     [](int d) { return "object A: TX\n  P = " + repeat("<item Q = ", d - 2) + "<>" + repeat(" end>", d - 2) + "\nend\n"; },
     [](TWriter& w, int d) {
         header(w, "TX", "A");
         w.WriteStr("P");
         // Levels are the object, d - 2 collections with one item, and the empty innermost one,
         // which add up to d. Depth 3 gives "<item Q = <> end>". Depths below 2 are not covered by
         // this form.
         for (int i = 2; i < d; ++i) w.WriteValue(vaCollection), w.WriteListBegin(), w.WriteStr("Q");
         w.WriteValue(vaCollection), w.WriteListEnd();
         // Two ends per level, for the item's properties and for the collection.
         for (int i = 2; i < d; ++i) w.WriteListEnd(), w.WriteListEnd();
         w.WriteListEnd(), w.WriteListEnd();
     }},
};

}  // namespace

TEST(TextForm, NestingStopsAtTheLimitInBothDirections) {
    const std::string too_deep = vorn::format_to_string(SNestingTooDeep, MaxNestingDepth);
    for (const Nested& kind : nested_kinds) {
        // The limit itself must still work and one more must be refused. The large depths check
        // that the refusal comes before the recursion can exhaust the stack.
        for (int depth : {MaxNestingDepth, MaxNestingDepth + 1, 10001, 20000}) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(depth));
            const std::string text = kind.text(depth);
            const std::string bin = binary([&](TWriter& w) { kind.binary(w, depth); });
            if (depth <= MaxNestingDepth) {
                EXPECT_EQ(to_binary(text), bin);
                EXPECT_EQ(to_binary(to_text(bin)), bin);
                continue;
            }
            try {
                to_binary(text);
                ADD_FAILURE() << "text read";
            } catch (const EParserError& e) {
                // Compares just the start of the message, because the line number depends on the
                // kind and depth of nesting.
                EXPECT_EQ(e.Message().rfind(too_deep + " on line ", 0), 0u) << e.Message();
            }
            try {
                to_text(bin);
                ADD_FAILURE() << "binary read";
            } catch (const EReadError& e) {
                // The binary side has no lines, so its message is the bare text.
                EXPECT_EQ(e.Message(), too_deep);
            }
        }
    }
}

TEST(TextForm, StreamFormatTest) {
    struct Case {
        std::string head;
        TStreamOriginalFormat format;
    };
    // The 0xFF case holds just two bytes, since the literal ends at its zero, and so shows that
    // the first byte is enough. A leading line feed is unknown although CR counts as text.
    const Case cases[] = {
        {"TPF0rest", sofBinary},
        {"\xFF\x0A\x00", sofBinary},
        {"object X", sofText},
        {"Inherited", sofText},
        {" \r\n", sofText},
        {"\tobject", sofText},
        {"\x0Bx", sofText},
        {"\nobject", sofUnknown},
        {"TPF1", sofUnknown},
        {"{}", sofUnknown},
        {"", sofUnknown},
    };
    for (const Case& c : cases) {
        // The two extra bytes in front show that detection looks at the current position, not at
        // the start, and returns to it.
        TStringStream s("ab" + c.head);
        s.SetPosition(2);
        EXPECT_EQ(TestStreamFormat(&s), c.format) << c.head;
        EXPECT_EQ(s.Position(), 2);
    }
}

TEST(ParserTest, Tokens) {
    TStringStream s("Name 12 -3 $ff 1.5 2e3 7s 100c 3.5d 'a''b'#65 #8364 , =");
    TParser p(&s);
    // No NextToken call is needed before this, as the constructor has already scanned Name. The
    // comparison ignores case.
    EXPECT_TRUE(p.TokenSymbolIs("NAME"));
    EXPECT_EQ(p.NextToken(), toInteger);
    EXPECT_EQ(p.TokenInt(), 12);
    p.NextToken();
    EXPECT_EQ(p.TokenInt(), -3);
    p.NextToken();
    EXPECT_EQ(p.TokenInt(), 255);
    EXPECT_EQ(p.NextToken(), toFloat);
    EXPECT_EQ(p.TokenFloat(), 1.5);
    // Zero means that no suffix was written.
    EXPECT_EQ(p.FloatType(), 0);
    EXPECT_EQ(p.NextToken(), toFloat);
    EXPECT_EQ(p.TokenFloat(), 2000);
    EXPECT_EQ(p.NextToken(), toFloat);
    EXPECT_EQ(p.FloatType(), 's');
    // The suffix is not part of the number's text, so the value converts normally.
    EXPECT_EQ(p.TokenFloat(), 7);
    p.NextToken();
    EXPECT_EQ(p.FloatType(), 'c');
    p.NextToken();
    EXPECT_EQ(p.FloatType(), 'd');
    EXPECT_EQ(p.NextToken(), toString);
    // The doubled quote stands for one and #65 adds an A. The code is not above 127, so the token
    // remains a plain string.
    EXPECT_EQ(p.TokenString(), "a'bA");
    // The blank after #65 ended the previous string; without it both codes would belong to one
    // wide token.
    EXPECT_EQ(p.NextToken(), toWString);
    EXPECT_EQ(p.TokenWideString(), u"\u20ac");
    EXPECT_EQ(p.NextToken(), ',');
    EXPECT_EQ(p.NextToken(), '=');
    EXPECT_EQ(p.NextToken(), toEOF);
}
