#include "platform/textform/textform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/format.h"
#include "platform/streaming/filer.h"
#include "platform/streaming/test_components.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/textform/parser.h"

using namespace vcl;
using namespace vcl_test;

namespace {

using Builder = std::function<void(TWriter&)>;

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

std::string hex(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += vorn::format_to_string("%02X ", c);
    return out;
}

void header(TWriter& w, const char* cls, const char* name, TFilerFlags flags = {}, int pos = 0) {
    w.WritePrefix(flags, pos);
    w.WriteStr(cls);
    w.WriteStr(name);
}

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
    w.WriteStr("Huge"), w.WriteInteger(int64_t(1) << 40);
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
    w.WriteStr("Shades"), w.WriteSet(TypeInfo<TShades>(), 0b101);
    w.WriteStr("NoShades"), w.WriteSet(TypeInfo<TShades>(), 0);
    w.WriteStr("Lines.Strings"), w.WriteListBegin(), w.WriteString("one"), w.WriteString("two"), w.WriteListEnd();
    w.WriteStr("NoList"), w.WriteListBegin(), w.WriteListEnd();
    w.WriteStr("Items"), w.WriteValue(vaCollection);
    w.WriteListBegin(), w.WriteStr("Caption"), w.WriteString("a"), w.WriteListEnd();
    w.WriteInteger(3), w.WriteListBegin(), w.WriteStr("Width"), w.WriteInteger(7), w.WriteListEnd();
    w.WriteListEnd();
    w.WriteStr("NoItems"), w.WriteValue(vaCollection), w.WriteListEnd();
    w.WriteStr("Data"), binary_value(w, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A");
    std::string big;
    for (int i = 0; i < 100; ++i) big += static_cast<char>(i);
    w.WriteStr("Big"), binary_value(w, big);
    w.WriteStr("Wide"), w.WriteWideString(u"w\u20ac\u00e9");
    w.WriteStr("Long"), w.WriteString(std::string(70, 'x'));
    w.WriteListEnd();
    header(w, "TSample", "Child", TFilerFlags{ffChildPos}, 2);
    w.WriteStr("Count"), w.WriteInteger(2);
    w.WriteListEnd();
    header(w, "TSample", "");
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
    std::ifstream f(std::string(root ? root : ".") + "/platform/textform/testdata/" + name, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// An object holding one property.
Builder one(const char* prop, const Builder& value) {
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
    EXPECT_EQ(to_text(bin), golden);
    EXPECT_EQ(hex(to_binary(golden)), hex(bin));
}

TEST(TextForm, BinaryTextBinaryKeepsTheBytes) {
    auto text_of = [](int n) {
        std::string s;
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
             w.WriteListBegin(), w.WriteInteger(1), w.WriteString(text_of(80)), w.WriteListBegin();
             w.WriteIdent("x"), w.WriteListEnd(), w.WriteListEnd();
         })},
        {"collection in collection",
         one("C", [](TWriter& w) {
             w.WriteValue(vaCollection), w.WriteInteger(-70000), w.WriteListBegin();
             w.WriteStr("Inner"), w.WriteValue(vaCollection), w.WriteListBegin(), w.WriteListEnd(), w.WriteListEnd();
             w.WriteListEnd(), w.WriteListEnd();
         })},
        {"floats",
         one("F", [](TWriter& w) {
             w.WriteListBegin();
             for (double d : {0.1, -2.5e-20, 1.25e20, 123456.789, 1e-5}) w.WriteFloat(d);
             for (float f : {0.1f, -3.0f, 1e30f}) w.WriteSingle(f);
             for (double d : {0.0, -1.5, 2958465.999}) w.WriteDate(d);
             for (int64_t c : {int64_t(0), int64_t(-1), INT64_MAX, INT64_MIN}) w.WriteCurrency(Currency::FromScaled(c));
             w.WriteListEnd();
         })},
        {"integers",
         one("I", [](TWriter& w) {
             w.WriteListBegin();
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
    EXPECT_NE(text.find("V = (\r\n    2\r\n    #233\r\n    'abc')"), std::string::npos) << text;
    TStringStream back(to_binary(text));
    TReader r(&back);
    r.ReadSignature();
    TFilerFlags flags;
    int pos;
    r.ReadPrefix(flags, pos), r.ReadStr(), r.ReadStr(), r.ReadStr();
    r.ReadListBegin();
    EXPECT_EQ(r.NextValue(), vaInt8);
    EXPECT_EQ(r.ReadFloat(), 2.0);
    EXPECT_EQ(r.NextValue(), vaWString);
    EXPECT_EQ(r.ReadString(), "\xC3\xA9");
    EXPECT_EQ(r.ReadString(), "abc");
}

TEST(TextForm, NanCannotBeWritten) {
    const std::string bin = binary(one("Ratio", [](TWriter& w) { w.WriteFloat(std::nan("")); }));
    try {
        to_text(bin);
        FAIL();
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "Property Ratio: NAN cannot be written as text");
    }
}

TEST(TextForm, ConversionsIgnoreTheDecimalSeparatorSetting) {
    TFormatSettingsGuard guard;
    FormatSettings().DecimalSeparator = ',';
    const std::string bin = binary(one("R", [](TWriter& w) { w.WriteFloat(1.5); }));
    const std::string text = to_text(bin);
    EXPECT_NE(text.find("R = 1.5\r\n"), std::string::npos);
    EXPECT_EQ(to_binary(text), bin);
    EXPECT_EQ(FormatSettings().DecimalSeparator, ',');
}

TEST(TextForm, ReaderAcceptsLineFeedsCaseAndContinuations) {
    const std::string text =
        "OBJECT x: TSample\n  P = $1F\n  Q = 'ab' +\n\n 'c'#39'd'\n  R.S.T = Form1.Button1\n  U = 1.5E2\nEnd\n";
    const std::string expected = binary([](TWriter& w) {
        header(w, "TSample", "x");
        w.WriteStr("P"), w.WriteInteger(31);
        w.WriteStr("Q"), w.WriteString("abc'd");
        w.WriteStr("R.S.T"), w.WriteIdent("Form1.Button1");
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
    };
    for (const Case& c : cases) {
        try {
            to_binary(c.text);
            ADD_FAILURE() << c.text;
        } catch (const EParserError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(TextForm, BadBinaryInputIsAReadError) {
    const std::string bin = binary(golden_object);
    EXPECT_THROW(to_text(bin.substr(0, bin.size() / 2)), EReadError);
    EXPECT_THROW(to_text("TPF1"), EReadError);
    std::string bad = binary(one("X", [](TWriter& w) { w.WriteValue(static_cast<TValueType>(42)); }));
    EXPECT_THROW(to_text(bad), EReadError);
}

TEST(TextForm, ComponentThroughTextAndBack) {
    RegisterSampleClasses();
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    c->SetName("C");
    c->FCaption = std::string(100, 'q');
    c->FRatio = 0.5;
    c->FColor = clNone;
    c->FLines->SetText("a\r\nb");
    TMemoryStream bin, text, back;
    bin.WriteComponent(c.get());
    bin.SetPosition(0);
    ObjectBinaryToText(&bin, &text);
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

TEST(TextForm, StreamFormatTest) {
    struct Case {
        std::string head;
        TStreamOriginalFormat format;
    };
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
        TStringStream s("ab" + c.head);
        s.SetPosition(2);
        EXPECT_EQ(TestStreamFormat(&s), c.format) << c.head;
        EXPECT_EQ(s.Position(), 2);
    }
}

TEST(ParserTest, Tokens) {
    TStringStream s("Name 12 -3 $ff 1.5 2e3 7s 100c 3.5d 'a''b'#65 #8364 , =");
    TParser p(&s);
    EXPECT_TRUE(p.TokenSymbolIs("NAME"));
    EXPECT_EQ(p.NextToken(), toInteger);
    EXPECT_EQ(p.TokenInt(), 12);
    p.NextToken();
    EXPECT_EQ(p.TokenInt(), -3);
    p.NextToken();
    EXPECT_EQ(p.TokenInt(), 255);
    EXPECT_EQ(p.NextToken(), toFloat);
    EXPECT_EQ(p.TokenFloat(), 1.5);
    EXPECT_EQ(p.FloatType(), 0);
    EXPECT_EQ(p.NextToken(), toFloat);
    EXPECT_EQ(p.TokenFloat(), 2000);
    EXPECT_EQ(p.NextToken(), toFloat);
    EXPECT_EQ(p.FloatType(), 's');
    EXPECT_EQ(p.TokenFloat(), 7);
    p.NextToken();
    EXPECT_EQ(p.FloatType(), 'c');
    p.NextToken();
    EXPECT_EQ(p.FloatType(), 'd');
    EXPECT_EQ(p.NextToken(), toString);
    EXPECT_EQ(p.TokenString(), "a'bA");
    EXPECT_EQ(p.NextToken(), toWString);
    EXPECT_EQ(p.TokenWideString(), u"\u20ac");
    EXPECT_EQ(p.NextToken(), ',');
    EXPECT_EQ(p.NextToken(), '=');
    EXPECT_EQ(p.NextToken(), toEOF);
}
