/*
 * Checks the binary component stream format from both sides: the bytes a writer produces and the
 * values, positions and errors a reader gives back. The tests build on each other, from the
 * 10-byte float codec through single tagged values to whole component trees. Small helpers turn
 * byte lists into strings, run a writer over a memory stream and hand-build malformed or deeply
 * nested input that a writer would not produce. Class registration is shared by the whole process,
 * so tests that create components by their stored class name register the sample classes first.
 * Where a test appends data after the value in question, it does so to show that the reader
 * stopped or resumed at the right byte.
 */
#include "platform/streaming/filer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/streaming/extended.h"
#include "platform/streaming/test_components.h"

using namespace vcl;
using namespace vcl_test;

namespace {

// Appends one char per integer, so zero bytes are kept, whereas a string built from a plain
// literal would end at its first zero. Each integer is cut to its low byte, so entries should stay
// within 0 to 255.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

// Comparing hex text makes a mismatch readable. The loop variable is unsigned because a negative
// char would be widened with its sign and print as more than two digits.
std::string hex(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += vorn::format_to_string("%02X ", c);
    return out;
}

std::string ext_bytes(double v) {
    uint8_t b[ExtendedSize];
    EncodeExtended(v, b);
    return std::string(reinterpret_cast<char*>(b), ExtendedSize);
}

// Needs at least ExtendedSize bytes in the string, since only the pointer is passed on and no
// length is checked here.
double ext_value(const std::string& b) {
    return DecodeExtended(reinterpret_cast<const uint8_t*>(b.data()));
}

// Returns all bytes the callback wrote. The 64-byte buffer is small enough that the 300-character
// text below overflows it, so writing past a full buffer is exercised too. The explicit flush lets
// a failed write surface as an error, which the destructor cannot report.
std::string write_with(const std::function<void(TWriter&)>& f) {
    TMemoryStream ms;
    {
        TWriter w(&ms, 64);
        f(w);
        w.FlushBuffer();
    }
    return StreamBytes(ms);
}

}  // namespace

// The layout is a 64-bit mantissa with an explicit integer bit, low byte first, then a 16-bit word
// of sign and exponent with bias 0x3FFF. For example, 0.75 is 1.5 * 2^-1, so the mantissa is
// 0xC000000000000000 and the exponent word 0x3FFE. The smallest double denormal, 2^-1074, is
// normal in this wider range: its exponent word is 0x3FFF - 1074 = 0x3BCD and its integer bit is
// set.
TEST(ExtendedCodec, MatchesHandMadePatterns) {
    struct Case {
        double value;
        std::string bytes;
    };
    const Case cases[] = {
        {0.0, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00})},
        {-0.0, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80})},
        {1.0, bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F})},
        {-2.0, bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0})},
        {0.75, bytes({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFE, 0x3F})},
        {std::numeric_limits<double>::infinity(), bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F})},
        {-std::numeric_limits<double>::infinity(), bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF})},
        {std::numeric_limits<double>::quiet_NaN(), bytes({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F})},
        {std::numeric_limits<double>::max(), bytes({0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x43})},
        {std::numeric_limits<double>::min(), bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x3C})},
        {std::numeric_limits<double>::denorm_min(), bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xCD, 0x3B})},
        {std::bit_cast<double>(uint64_t(0x000FFFFFFFFFFFFF)),
         bytes({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x3C})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vorn::format_to_string("%a", c.value));
        EXPECT_EQ(hex(ext_bytes(c.value)), hex(c.bytes));
        // Compares bit patterns, because == would accept 0.0 for -0.0 and would reject a NaN even
        // when it came back correctly.
        EXPECT_EQ(std::bit_cast<uint64_t>(ext_value(c.bytes)), std::bit_cast<uint64_t>(c.value));
    }
}

// The fixed seed gives the same patterns on each run, so a failure can be repeated.
TEST(ExtendedCodec, RoundTripsDoublesBitForBit) {
    std::mt19937_64 rng(42);
    // These are pinned because random patterns are unlikely to hit them: a signalling NaN, a
    // negative NaN with a payload, the negative denormal nearest zero and the double just above 1.
    // NaN payloads have to survive as well, so the codec must work on bits and not on arithmetic.
    std::vector<uint64_t> patterns = {0x7FF0000000000001ull, 0xFFF8000000000123ull, 0x8000000000000001ull,
                                      0x3FF0000000000001ull};
    for (int i = 0; i < 20000; ++i) patterns.push_back(rng());
    for (uint64_t p : patterns) {
        const double d = std::bit_cast<double>(p);
        ASSERT_EQ(std::bit_cast<uint64_t>(ext_value(ext_bytes(d))), p) << std::hex << p;
    }
}

// A double keeps 53 of the 64 mantissa bits, so the low 11 bits decide the rounding. One double
// step is 0x800 here: 0x400 is exactly half a step and falls back to the even neighbour, while
// 0xC00 is one and a half steps and goes up to two, which is 2 * 2^-52 = 2^-51.
TEST(ExtendedCodec, DecodingRoundsToNearestEvenAndSaturates) {
    // Builds the 10 bytes from a mantissa and a sign-and-exponent word. The memcpy calls keep the
    // host's byte order, so this matches the format only on a little-endian machine.
    auto ext = [](uint64_t mant, uint16_t se) {
        std::string b(10, '\0');
        std::memcpy(b.data(), &mant, 8);
        std::memcpy(b.data() + 8, &se, 2);
        return b;
    };
    // 1 + 2^-53 is a tie between 1 and the next double: even wins.
    EXPECT_EQ(ext_value(ext(0x8000000000000400ull, 0x3FFF)), 1.0);
    // 1 + 3 * 2^-53 rounds up to 1 + 2^-51.
    EXPECT_EQ(ext_value(ext(0x8000000000000C00ull, 0x3FFF)), 1.0 + std::ldexp(1.0, -51));
    // All ones rounds up into the next binade.
    EXPECT_EQ(ext_value(ext(0xFFFFFFFFFFFFFFFFull, 0x3FFF)), 2.0);
    // Beyond the double range: infinity; far below: zero with the sign kept.
    EXPECT_TRUE(std::isinf(ext_value(ext(0x8000000000000000ull, 0x3FFF + 1025))));
    // The bits are compared because -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(ext_value(ext(0x8000000000000000ull, 0x8001))), 0x8000000000000000ull);
    // Half the smallest denormal is a tie and rounds to zero; a bit more rounds up.
    EXPECT_EQ(ext_value(ext(0x8000000000000000ull, 0x3FFF - 1075)), 0.0);
    EXPECT_EQ(ext_value(ext(0x8000000000000001ull, 0x3FFF - 1075)), std::numeric_limits<double>::denorm_min());
    // An unnormal (integer bit clear) is read by its value.
    EXPECT_EQ(ext_value(ext(0x4000000000000000ull, 0x3FFF)), 0.5);
    // The text of the largest double lies above it, where rounding gives an
    // infinity: up to that text the largest double comes back.
    EXPECT_EQ(ExtendedToDouble(-1.79769313486232E308L), -DBL_MAX);
    // One more in the sixteenth digit is already past the accepted text, so the value overflows to
    // infinity. The two calls pin the border from both sides.
    EXPECT_EQ(ExtendedToDouble(1.797693134862321E308L), HUGE_VAL);
    // The same border again through stored bytes. The encoder keeps the long double exactly, so it
    // is the decoder that has to turn the value into DBL_MAX or infinity.
    uint8_t b[ExtendedSize];
    EncodeLongDouble(1.79769313486232E308L, b);
    EXPECT_EQ(DecodeExtended(b), DBL_MAX);
    EncodeLongDouble(1.797693134862321E308L, b);
    EXPECT_EQ(DecodeExtended(b), HUGE_VAL);
}

// Holds only where long double is the x87 80-bit type. The limits from <cfloat> then map straight
// onto the field limits of the stored format.
TEST(ExtendedCodec, LongDoublesAreTheFormatItself) {
    struct Case {
        long double value;
        std::string bytes;
    };
    // Below LDBL_MIN the exponent field is zero and the integer bit is clear, so LDBL_TRUE_MIN is
    // just a mantissa of 1. Double denormals never end up there, since they are large enough to be
    // normalised in this format.
    const Case cases[] = {
        {-0.0L, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80})},
        {0.1L, bytes({0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xFB, 0x3F})},
        {LDBL_MAX, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F})},
        {-LDBL_MIN, bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0x01, 0x80})},
        {LDBL_TRUE_MIN, bytes({1, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00})},
        {LDBL_MIN - LDBL_TRUE_MIN, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00})},
        {-HUGE_VALL, bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vorn::format_to_string("%La", c.value));
        uint8_t b[ExtendedSize];
        EncodeLongDouble(c.value, b);
        EXPECT_EQ(hex(std::string(reinterpret_cast<char*>(b), ExtendedSize)), hex(c.bytes));
        const long double back = DecodeLongDouble(reinterpret_cast<const uint8_t*>(c.bytes.data()));
        EXPECT_EQ(back, c.value);
        // Equality alone would let -0.0L come back as 0.0L.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    }
    EXPECT_TRUE(std::isnan(DecodeLongDouble(reinterpret_cast<const uint8_t*>(
        bytes({0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x7F}).data()))));
    // Every double's extended form is the same either way.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        const double d = std::bit_cast<double>(rng());
        // A NaN is unequal even to itself, so the last check of the loop would fail on it.
        if (std::isnan(d)) continue;
        uint8_t b[ExtendedSize];
        // The double widens to long double without loss, so both encoders are given the same
        // number and must agree on each byte.
        EncodeLongDouble(d, b);
        ASSERT_EQ(hex(std::string(reinterpret_cast<char*>(b), ExtendedSize)), hex(ext_bytes(d))) << d;
        ASSERT_EQ(DecodeLongDouble(b), static_cast<long double>(d));
    }
}

// Runs one case for each value tag: the writer's bytes are compared with a literal, then a reader
// must accept the same bytes and stop right behind them.
TEST(BinaryValues, EveryTagWritesGoldenBytesAndReadsBack) {
    struct Case {
        const char* name;
        std::function<void(TWriter&)> write;
        std::string expected;
        std::function<void(TReader&)> check;
    };
    // 300 characters do not fit a one-byte length, so the writer has to choose vaLString. The
    // length 300 is 0x012C, stored as 2C 01 00 00. The lambdas hold this string by reference, so
    // it must stay declared before the table.
    const std::string long_text(300, 'x');
    // The integers sit at the borders where the writer changes tag: -128 still fits vaInt8, -129
    // needs vaInt16 (0xFF7F, low byte first), 32768 is one too large for vaInt16, and 2^32 needs
    // vaInt64. The set 0b101 has bits 0 and 2, which are stored by name and not as a number.
    const Case cases[] = {
        {"null", [](TWriter& w) { w.WriteListEnd(); }, bytes({0}), [](TReader& r) { r.ReadListEnd(); }},
        {"list", [](TWriter& w) { w.WriteListBegin(); w.WriteInteger(1); w.WriteListEnd(); },
         bytes({1, 2, 1, 0}),
         [](TReader& r) {
             r.ReadListBegin();
             EXPECT_EQ(r.ReadInteger(), 1);
             r.ReadListEnd();
         }},
        {"int8", [](TWriter& w) { w.WriteInteger(-128); }, bytes({2, 0x80}),
         [](TReader& r) { EXPECT_EQ(r.ReadInteger(), -128); }},
        {"int16", [](TWriter& w) { w.WriteInteger(-129); }, bytes({3, 0x7F, 0xFF}),
         [](TReader& r) { EXPECT_EQ(r.ReadInteger(), -129); }},
        {"int32", [](TWriter& w) { w.WriteInteger(32768); }, bytes({4, 0x00, 0x80, 0, 0}),
         [](TReader& r) { EXPECT_EQ(r.ReadInteger(), 32768); }},
        {"extended", [](TWriter& w) { w.WriteFloat(1.0); }, bytes({5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}),
         [](TReader& r) { EXPECT_EQ(r.ReadFloat(), 1.0); }},
        {"string", [](TWriter& w) { w.WriteString("ab"); }, bytes({6, 2, 'a', 'b'}),
         [](TReader& r) { EXPECT_EQ(r.ReadString(), "ab"); }},
        {"ident", [](TWriter& w) { w.WriteIdent("clRed"); }, bytes({7, 5, 'c', 'l', 'R', 'e', 'd'}),
         [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "clRed"); }},
        {"false", [](TWriter& w) { w.WriteIdent("FALSE"); }, bytes({8}),
         [](TReader& r) { EXPECT_FALSE(r.ReadBoolean()); }},
        {"true", [](TWriter& w) { w.WriteBoolean(true); }, bytes({9}),
         [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "True"); }},
        {"binary", [](TWriter& w) {
             // The payload is written by hand: four bytes of size (2) and then the two data bytes,
             // which makes the count of 6 below.
             w.WriteValue(vaBinary);
             const uint8_t b[] = {2, 0, 0, 0, 0xAB, 0xCD};
             w.Write(b, 6);
         },
         bytes({10, 2, 0, 0, 0, 0xAB, 0xCD}), [](TReader& r) { r.SkipValue(); }},
        {"set", [](TWriter& w) { w.WriteSet(TypeInfo<TShades>(), 0b101); },
         bytes({11, 7, 's', 'h', 'L', 'i', 'g', 'h', 't', 6, 's', 'h', 'D', 'a', 'r', 'k', 0}),
         [](TReader& r) { EXPECT_EQ(r.ReadSet(TypeInfo<TShades>()), 0b101); }},
        {"lstring", [&](TWriter& w) { w.WriteString(long_text); },
         bytes({12, 0x2C, 0x01, 0, 0}) + long_text, [&](TReader& r) { EXPECT_EQ(r.ReadString(), long_text); }},
        {"nil", [](TWriter& w) { w.WriteIdent("nil"); }, bytes({13}),
         [](TReader& r) { EXPECT_EQ(r.ReadIdent(), "nil"); }},
        {"collection", [](TWriter& w) {
             // WriteListBegin opens one item, and the first WriteListEnd closes that item's
             // properties while the second closes the collection. The property name goes through
             // WriteStr because names carry a length but no value tag.
             w.WriteValue(vaCollection);
             w.WriteListBegin();
             w.WriteStr("W");
             w.WriteInteger(1);
             w.WriteListEnd();
             w.WriteListEnd();
         },
         bytes({14, 1, 1, 'W', 2, 1, 0, 0}), [](TReader& r) { r.SkipValue(); }},
        {"single", [](TWriter& w) { w.WriteSingle(1.5f); }, bytes({15, 0, 0, 0xC0, 0x3F}),
         [](TReader& r) { EXPECT_EQ(r.ReadSingle(), 1.5f); }},
        {"currency", [](TWriter& w) { w.WriteCurrency(Currency::FromScaled(12345)); },
         bytes({16, 0x39, 0x30, 0, 0, 0, 0, 0, 0}),
         [](TReader& r) { EXPECT_EQ(r.ReadCurrency(), Currency::FromScaled(12345)); }},
        {"date", [](TWriter& w) { w.WriteDate(2.5); }, bytes({17, 0, 0, 0, 0, 0, 0, 0x04, 0x40}),
         [](TReader& r) { EXPECT_EQ(r.ReadDate(), 2.5); }},
        {"wstring", [](TWriter& w) { w.WriteWideString(u"A\u00e9"); }, bytes({18, 2, 0, 0, 0, 'A', 0, 0xE9, 0}),
         [](TReader& r) { EXPECT_EQ(r.ReadWideString(), u"A\u00e9"); }},
        {"int64", [](TWriter& w) { w.WriteInteger(int64_t(1) << 32); }, bytes({19, 0, 0, 0, 0, 1, 0, 0, 0}),
         [](TReader& r) { EXPECT_EQ(r.ReadInt64(), int64_t(1) << 32); }},
        {"utf8", [](TWriter& w) { w.WriteUTF8Str("\xC3\xA9"); }, bytes({20, 2, 0, 0, 0, 0xC3, 0xA9}),
         [](TReader& r) { EXPECT_EQ(r.ReadWideString(), u"\u00e9"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = write_with(c.write);
        EXPECT_EQ(hex(written), hex(c.expected));
        // The extra byte gives a reader that takes too much something to read, so the mistake
        // shows up in the position check and not as an end-of-stream error. The 16-byte buffer
        // forces refills inside the longer values.
        TStringStream in(written + "\x7F");
        TReader r(&in, 16);
        c.check(r);
        EXPECT_EQ(r.Position(), static_cast<int64_t>(c.expected.size()));
    }
}

// A value of the wrong kind is refused on its tag alone, so the caller can still read it in
// another way or skip it. That is why the position must be 0 after the failure and the following
// ReadString succeeds.
TEST(BinaryValues, WrongKindIsAReadErrorAndLeavesTheValue) {
    TStringStream in(bytes({6, 1, 'x'}));
    TReader r(&in);
    EXPECT_THROW(r.ReadInteger(), EReadError);
    EXPECT_EQ(r.Position(), 0);
    EXPECT_EQ(r.ReadString(), "x");
    // The end of the stream inside a value.
    TStringStream cut(bytes({4, 1, 2}));
    // The tag promises four payload bytes and only two follow.
    TReader r2(&cut);
    EXPECT_THROW(r2.ReadInteger(), EReadError);
    // A short string holds at most 255 bytes.
    TMemoryStream ms;
    TWriter w(&ms);
    // 256 is the first length that a one-byte length cannot hold.
    EXPECT_THROW(w.WriteStr(std::string(256, 'n')), EWriteError);
}

TEST(BinaryValues, UnrepresentableCharactersBecomeQuestionMarks) {
    ASSERT_TRUE(AnsiIsUtf8());  // the test process runs in the C locale
    // The wide text holds the single unit 0xD800, a high surrogate with no partner. In the UTF-8
    // text 0xC3 announces a two-byte sequence, but 0x28 is not a continuation byte, so only the
    // 0xC3 is replaced and the "(" is kept.
    TStringStream in(bytes({18, 1, 0, 0, 0, 0x00, 0xD8, 20, 2, 0, 0, 0, 0xC3, 0x28}));
    TReader r(&in);
    EXPECT_EQ(r.ReadString(), "?");   // a lone surrogate
    EXPECT_EQ(r.ReadString(), "?(");  // an invalid UTF-8 sequence
}

// The offsets follow from the encodings: 1000 takes a tag and two bytes, so the string starts at
// 3, and "abc" takes a tag, a length and three bytes, so it ends at 8.
TEST(TReaderBuffer, DestroyedReaderLeavesStreamAfterLastValue) {
    TMemoryStream ms;
    {
        TWriter w(&ms);
        w.WriteInteger(1000);
        w.WriteString("abc");
        // Makes the stream longer than the reader's buffer, so the first fill can take a full 4096
        // bytes and the last read has to span several fills.
        w.WriteString(std::string(9000, 'z'));
        w.FlushBuffer();
    }
    ms.SetPosition(0);
    {
        TReader r(&ms, 4096);
        EXPECT_EQ(r.ReadInteger(), 1000);
        EXPECT_EQ(r.Position(), 3);
        EXPECT_EQ(ms.Position(), 4096);  // read ahead
        EXPECT_EQ(r.ReadString(), "abc");
    }
    // The destructor gave back the 4088 bytes that were buffered but not consumed. Code that goes
    // on using the stream after a reader relies on this.
    EXPECT_EQ(ms.Position(), 8);
    // Moving the reader drops its buffer.
    TReader r(&ms, 4096);
    // The stream stands at 8 here, so this moves backwards to the start of "abc".
    r.SetPosition(3);
    EXPECT_EQ(r.ReadString(), "abc");
    EXPECT_EQ(r.ReadString().size(), 9000u);
}

TEST(ComponentStream, SmallComponentMatchesGoldenBytes) {
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    c->SetName("S");
    c->FCount = 1;
    c->FCaption = "x";
    c->FHidden = "never stored";
    TMemoryStream ms;
    ms.WriteComponent(c.get());
    // The literals are split after each length because a hex escape takes as many hex digits as
    // follow: "\x05Count" would swallow the C. Properties left at their defaults are absent, while
    // the empty set and the empty collection still appear with just their terminators. The last
    // two zero bytes end the property list and the child list.
    const std::string expected = std::string("TPF0") + "\x10" "TSampleComponent" "\x01S" +
                                 "\x05" "Count" + bytes({2, 1}) +
                                 "\x06" "Shades" + bytes({11, 0}) +
                                 "\x07" "Caption" + bytes({6, 1}) + "x" +
                                 "\x09" "Font.Name" + bytes({6, 5}) + "Arial" +
                                 "\x05" "Items" + bytes({14, 0}) +
                                 bytes({0, 0});
    EXPECT_EQ(hex(StreamBytes(ms)), hex(expected));
}

namespace {

// A root with every kind of property set and two children, the first of
// which refers to the second (a forward reference).
TSampleComponent* make_full_root() {
    // The caller owns the returned root. The two children are created with the root as owner and
    // go with it.
    auto* root = Create<TSampleComponent>();
    root->SetName("Root");
    root->FCount = -70000;
    root->FLimit = 300;
    root->FShade = shDark;
    root->FShades = TShades{shLight, shDark};
    root->FCaption = std::string(70, 'c') + "'q'";
    root->FRatio = 0.1;
    root->FExact = -1234.5;
    root->FSingle = 0.25f;
    root->FPrice = Currency::FromScaled(-15000);
    root->FWhen = 45000.75;
    root->FBig = int64_t(1) << 40;
    root->FAny = Variant(std::string("v"));
    root->FActive = true;
    root->FLetter = 'Z';
    root->FWide = u"w\u20ac";
    root->FColor = clRed;
    root->FFont->FName = "Mono";
    root->FFont->FSize = 12;
    root->FFont->FColor = 0x123456;
    root->FFont->FCharset = RUSSIAN_CHARSET;
    auto* i1 = static_cast<TSampleItem*>(root->FItems->Add());
    i1->FCaption = "first";
    auto* i2 = static_cast<TSampleItem*>(root->FItems->Add());
    i2->FWidth = 7;
    root->FLines->SetText("one\r\ntwo\r\n");
    // The length is passed explicitly because the blob starts with a zero byte, at which a plain C
    // string would end.
    root->FBlob = std::string("\x00\x01\xFF", 3);
    root->FExtra = 99;
    root->FOnChange = TNotifyEvent::Bind(root, &TSampleComponent::Changed, "Changed");
    root->SetDesignInfo(0x00200010);
    auto* a = Create<TSampleComponent>(root);
    a->SetName("A");
    auto* b = Create<TSampleComponent>(root);
    b->SetName("B");
    b->FCount = 2;
    a->SetBuddy(b);
    // This is a forward reference too: an object's properties precede its children in the stream,
    // so A does not exist yet when the root's Buddy is read.
    root->SetBuddy(a);
    return root;
}

}  // namespace

TEST(ComponentStream, FullComponentRoundTrips) {
    // With no component passed in, the reader creates the root by its stored class name, and it
    // does the same for the children, so the class must be registered.
    RegisterSampleClasses();
    TOwned<TSampleComponent> root(make_full_root());
    TMemoryStream ms;
    ms.WriteComponent(root.get());
    const std::string first = StreamBytes(ms);

    ms.SetPosition(0);
    TOwned<TSampleComponent> copy(static_cast<TSampleComponent*>(ms.ReadComponent(nullptr)));
    // The reader fetches ahead in blocks, so this also shows that it returned whatever it did not
    // consume and that both terminators were read.
    EXPECT_EQ(ms.Position(), ms.Size());
    EXPECT_EQ(copy->Name(), "Root");
    EXPECT_EQ(copy->FCount, -70000);
    EXPECT_EQ(copy->FLimit, 300);
    EXPECT_EQ(copy->FShade, shDark);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(copy->FShades, (TShades{shLight, shDark}));
    EXPECT_EQ(copy->FCaption, root->FCaption);
    EXPECT_EQ(copy->FRatio, 0.1);
    EXPECT_EQ(copy->FExact, -1234.5);
    EXPECT_EQ(copy->FSingle, 0.25f);
    EXPECT_EQ(copy->FPrice, Currency::FromScaled(-15000));
    EXPECT_EQ(copy->FWhen, 45000.75);
    EXPECT_EQ(copy->FBig, int64_t(1) << 40);
    EXPECT_EQ(copy->FAny.VarType(), varString);
    EXPECT_EQ(copy->FAny.AsString(), "v");
    EXPECT_TRUE(copy->FActive);
    EXPECT_EQ(copy->FLetter, 'Z');
    EXPECT_EQ(copy->FWide, u"w\u20ac");
    EXPECT_EQ(copy->FColor, clRed);
    EXPECT_EQ(copy->FFont->FName, "Mono");
    EXPECT_EQ(copy->FFont->FSize, 12);
    EXPECT_EQ(copy->FFont->FColor, 0x123456);
    EXPECT_EQ(copy->FFont->FCharset, RUSSIAN_CHARSET);
    ASSERT_EQ(copy->FItems->Count(), 2);
    EXPECT_EQ(static_cast<TSampleItem*>(copy->FItems->Items(0))->FCaption, "first");
    EXPECT_EQ(static_cast<TSampleItem*>(copy->FItems->Items(1))->FWidth, 7);
    EXPECT_EQ(copy->FLines->Text(), "one\r\ntwo\r\n");
    EXPECT_EQ(copy->FBlob, root->FBlob);
    EXPECT_EQ(copy->FExtra, 99);
    EXPECT_EQ(copy->FOnChange.MethodName(), "Changed");
    EXPECT_TRUE(static_cast<bool>(copy->FOnChange));
    EXPECT_EQ(copy->DesignInfo(), 0x00200010);
    ASSERT_EQ(copy->ComponentCount(), 2);
    auto* a = static_cast<TSampleComponent*>(copy->FindComponent("A"));
    auto* b = static_cast<TSampleComponent*>(copy->FindComponent("B"));
    ASSERT_TRUE(a && b);
    // The children were looked up in the copy, so this shows that references lead into the new
    // tree and not back to the original one.
    EXPECT_EQ(copy->FBuddy, a);
    EXPECT_EQ(a->FBuddy, b);
    EXPECT_EQ(b->FCount, 2);
    // References are fixed up after the whole read and before Loaded, which
    // runs once per component and clears the loading flag.
    EXPECT_TRUE(a->FBuddyAtLoaded);
    EXPECT_TRUE(copy->FBuddyAtLoaded);
    EXPECT_EQ(a->FLoadedCalls, 1);
    EXPECT_EQ(copy->FLoadedCalls, 1);
    EXPECT_FALSE(a->ComponentState().Contains(csLoading));

    // The copy streams to the same bytes.
    TMemoryStream again;
    // Catches a property that was lost or changed without having a check of its own above.
    again.WriteComponent(copy.get());
    EXPECT_EQ(hex(StreamBytes(again)), hex(first));
}

TEST(ComponentStream, ReadIntoExistingRootAndUnknownClass) {
    TOwned<TSampleComponent> root(make_full_root());
    TMemoryStream ms;
    ms.WriteComponent(root.get());
    // Children name a class that is not registered (other tests of this
    // process may have registered it).
    UnRegisterClass(TSampleComponent::StaticClass());
    ms.SetPosition(0);
    TOwned<TSampleComponent> target(Create<TSampleComponent>());
    try {
        ms.ReadComponent(target.get());
        // Without this the test would pass silently if the lookup found a class after all.
        FAIL() << "class lookup should fail";
    } catch (const EClassNotFound& e) {
        EXPECT_EQ(e.Message(), "Class TSampleComponent not found");
    }
    // The failed read must leave no half-read child behind in the caller's component.
    EXPECT_EQ(target->ComponentCount(), 0);
    // The registry is shared by the process, so the class has to be put back both for the second
    // read and for later tests.
    RegisterSampleClasses();
    ms.SetPosition(0);
    ms.ReadComponent(target.get());
    EXPECT_EQ(target->Name(), "Root");
    EXPECT_EQ(target->ComponentCount(), 2);
    // Exactly one call over both reads: the failed read must not have reported the component as
    // loaded.
    EXPECT_EQ(target->FLoadedCalls, 1);
}

namespace {
// Wraps raw property bytes in an object named S. The two trailing zeros end its properties and its
// empty child list, so props must hold complete name and value pairs without a terminator.
std::string property_stream(const std::string& props) {
    return std::string("TPF0") + "\x10" "TSampleComponent" "\x01S" + props + bytes({0, 0});
}
}  // namespace

namespace {

// `n` levels of nested lists, of nested collections (each item holding the
// next as its property Q) and of nested objects.
std::string nested_lists(int n) {
    // All opening tags come first and then as many terminators, so n = 2 gives 01 01 00 00.
    return std::string(static_cast<size_t>(n), '\x01') + std::string(static_cast<size_t>(n), '\0');
}
std::string nested_collections(int n) {
    std::string s;
    // Each outer level opens a collection, opens an item and names the property Q, whose value is
    // the next level. The innermost collection is empty, and each outer level then needs two
    // zeros, one for the item and one for the collection. The item's own list is not a nesting
    // level, so n collections count as n.
    for (int i = 1; i < n; ++i) s += bytes({14, 1, 1, 'Q'});
    s += bytes({14, 0});
    for (int i = 1; i < n; ++i) s += bytes({0, 0});
    return s;
}
std::string nested_objects(int n) {
    std::string s;
    // Each object has an empty name and an empty property list, and the next object then begins
    // where its children are expected. The zeros appended afterwards close one child list per
    // object. There is no signature, so a root read has to put it in front.
    for (int i = 0; i < n; ++i) s += std::string("\x10" "TSampleComponent") + bytes({0, 0});
    return s + std::string(static_cast<size_t>(n), '\0');
}

}  // namespace

// Each route that recurses over input must accept the limit itself and refuse one level more with
// the same error. A new recursive route in the reader belongs in this table.
TEST(ComponentStream, NestingPastTheLimitIsAReadErrorOnEveryPath) {
    RegisterSampleClasses();
    struct Case {
        const char* name;
        std::function<std::string(int)> bytes;  // stream of the given depth
        std::function<void(TReader&)> read;
    };
    // Accepts each error it is offered, so an error that still gets out was never offered to the
    // hook.
    auto swallow_all = [](TReader* , const std::string&, bool& handled) { handled = true; };
    const Case cases[] = {
        {"read component", [](int d) { return "TPF0" + nested_objects(d); },
         [](TReader& r) { TOwned<TComponent> c(r.ReadRootComponent(nullptr)); }},
        {"skip component", nested_objects, [](TReader& r) { r.SkipComponent(true); }},
        {"skip lists", nested_lists, [](TReader& r) { r.SkipValue(); }},
        {"skip collections", nested_collections, [](TReader& r) { r.SkipValue(); }},
        {"copy lists", nested_lists,
         [](TReader& r) {
             // The copied bytes are not examined, as only the depth check matters here. The stream
             // is declared before the writer because the writer's destructor still flushes into
             // it.
             TMemoryStream out;
             TWriter w(&out);
             r.CopyValue(&w);
         }},
        {"copy collections", nested_collections,
         [](TReader& r) {
             TMemoryStream out;
             TWriter w(&out);
             r.CopyValue(&w);
         }},
        // An unknown property is skipped when the hook swallows its error,
        // but the nesting error ends the read all the same.
        {"unknown property",
         [](int d) { return property_stream("\x05" "Bogus" + nested_lists(d - 1) + "\x05" "Count" + bytes({2, 9})); },
         [&](TReader& r) {
             TOwned<TSampleComponent> c(Create<TSampleComponent>());
             r.OnError = swallow_all;
             r.ReadRootComponent(c.get());
             // Reached only when the depth is accepted, and shows that the whole nested value was
             // skipped and Count behind it was read. The case builds its lists with d - 1 levels
             // because the root object already counts as level 1.
             EXPECT_EQ(c->FCount, 9);
         }},
    };
    const std::string too_deep = vorn::format_to_string(SNestingTooDeep, MaxNestingDepth);
    for (const Case& c : cases) {
        // Tries the last accepted depth, the first refused one and one far beyond, which has to be
        // stopped by the limit and not by running out of stack.
        for (int depth : {MaxNestingDepth, MaxNestingDepth + 1, 20000}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(depth));
            TStringStream in(c.bytes(depth));
            TReader r(&in);
            try {
                c.read(r);
                // Reached only if nothing was thrown, so it fails when a depth past the limit was
                // accepted. The check in the catch block covers the opposite mistake.
                EXPECT_LE(depth, MaxNestingDepth);
                EXPECT_EQ(r.Position(), in.Size());
            } catch (const EReadError& e) {
                EXPECT_GT(depth, MaxNestingDepth);
                EXPECT_EQ(e.Message(), too_deep);
            }
        }
    }
}

TEST(ComponentStream, UnknownPropertyFailsUnlessTheErrorHookSwallowsIt) {
    // The unknown property holds a list with one integer in it, so skipping it means stepping over
    // the inner tag, its payload and the terminator. Any other end point would make the reader
    // take the wrong bytes for the name Count.
    const std::string s =
        property_stream(std::string("\x05" "Bogus") + bytes({1, 2, 5, 0}) + "\x05" "Count" + bytes({2, 9}));
    {
        TStringStream in(s);
        TOwned<TSampleComponent> c(Create<TSampleComponent>());
        try {
            in.ReadComponent(c.get());
            FAIL();
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), "Property Bogus does not exist");
        }
    }
    TStringStream in(s);
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    TReader r(&in);
    std::vector<std::string> seen;
    // Setting handled keeps the error from being thrown, and the read goes on with the next
    // property.
    r.OnError = [&](TReader*, const std::string& m, bool& handled) {
        seen.push_back(m);
        handled = true;
    };
    r.ReadRootComponent(c.get());
    EXPECT_EQ(seen, std::vector<std::string>{"Property Bogus does not exist"});
    EXPECT_EQ(c->FCount, 9);
}

// The cases fail at different stages: unknown names for an enumeration, a colour and a set
// element, values of the wrong kind, and a dotted path that leads through a plain integer.
TEST(ComponentStream, BadValuesAreReadErrorsThatTheHookCanSkip) {
    struct Case {
        std::string props;
        std::string message;
    };
    const Case cases[] = {
        {std::string("\x05" "Shade") + bytes({7, 3}) + "sh?", "Invalid property value"},
        {std::string("\x05" "Color") + bytes({7, 5}) + "clFoo", "Invalid property value"},
        {std::string("\x06" "Shades") + bytes({11, 3}) + "shX" + bytes({0}), "Invalid property value"},
        {std::string("\x05" "Count") + bytes({6, 1}) + "x", "Invalid property value"},
        {std::string("\x07" "Caption") + bytes({2, 1}), "Invalid property value"},
        {std::string("\x09" "Count.Sub") + bytes({2, 1}), "Invalid property path"},
    };
    for (const Case& c : cases) {
        // Skips the length byte, so the trace starts with the property name.
        SCOPED_TRACE(c.message + " " + c.props.substr(1, 6));
        // A good property follows each bad one. Limit becomes 9 only if the reader drops exactly
        // the rest of the bad value, wherever in it the error arose.
        const std::string s = property_stream(c.props + "\x05" "Limit" + bytes({2, 9}));
        TStringStream in(s);
        TOwned<TSampleComponent> comp(Create<TSampleComponent>());
        TReader r(&in);
        std::string seen;
        r.OnError = [&](TReader*, const std::string& m, bool& handled) {
            seen = m;
            handled = true;
        };
        r.ReadRootComponent(comp.get());
        EXPECT_EQ(seen, c.message);
        EXPECT_EQ(comp->FLimit, 9);
    }
}

namespace {
// Both properties are declared with a member to read and no way to set them, which makes them
// read-only. The holder creates Sub itself and owns it, so a reader can fill the existing object
// without assigning the property. SetSubComponent is what lets the writer store Sub's own
// properties under a dotted path.
class TReadOnlyHolder : public TComponent {
    VCL_CLASS(TReadOnlyHolder, TComponent)
public:
    explicit TReadOnlyHolder(TComponent* owner = nullptr) : TComponent(owner), FSub(Create<TSampleComponent>(this)) {
        FSub->SetName("Sub");
        FSub->SetSubComponent(true);
    }
    int32_t FVersion = 3;
    TSampleComponent* FSub;
    static void DeclareProperties(TPropertyBuilder<TReadOnlyHolder>& b) {
        b.property("Version", &TReadOnlyHolder::FVersion);
        b.object("Sub", &TReadOnlyHolder::FSub);
    }
};
}  // namespace

TEST(ComponentStream, ReadOnlyPropertiesExceptSubComponents) {
    TOwned<TReadOnlyHolder> h(Create<TReadOnlyHolder>());
    h->FSub->FCount = 4;
    TMemoryStream ms;
    ms.WriteComponent(h.get());
    const std::string s = StreamBytes(ms);
    // The read-only ordinal is not written; the sub-component's properties are.
    EXPECT_EQ(s.find("Version"), std::string::npos);
    // The path form shows that Sub is stored as part of its holder and not as a separate child
    // object.
    EXPECT_NE(s.find("Sub.Count"), std::string::npos);
    ms.SetPosition(0);
    TOwned<TReadOnlyHolder> copy(Create<TReadOnlyHolder>());
    ms.ReadComponent(copy.get());
    // The copy made its own Sub in its constructor, so the 4 can only have come from the stream.
    EXPECT_EQ(copy->FSub->FCount, 4);

    // Built by hand, because the writer leaves Version out. Reading a value for it must fail and
    // not be ignored.
    TStringStream in(std::string("TPF0") + "\x0F" "TReadOnlyHolder" + bytes({0}) + "\x07" "Version" +
                     bytes({2, 1, 0, 0}));
    try {
        in.ReadComponent(copy.get());
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "Property is read-only");
    }
}

TEST(ComponentStream, CollectionReadingClearsOnlyWhenItemsFollow) {
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    static_cast<TSampleItem*>(c->FItems->Add())->FCaption = "kept";
    {
        TStringStream in(property_stream(std::string("\x05" "Items") + bytes({14, 0})));
        // The value holds only the collection's terminator, so the existing item has to stay.
        in.ReadComponent(c.get());
        ASSERT_EQ(c->FItems->Count(), 1);
    }
    // An order index before an item is read and ignored.
    TStringStream in(property_stream(std::string("\x05" "Items") + bytes({14, 2, 5, 1}) + "\x05" "Width" +
                                     bytes({2, 3, 0, 0})));
    // The integer 5 in front of the item is the order index, and it is far past the end of a
    // one-item collection. The count of 1 afterwards shows that the old item was removed and the
    // new one not merely added to it.
    in.ReadComponent(c.get());
    ASSERT_EQ(c->FItems->Count(), 1);
    EXPECT_EQ(static_cast<TSampleItem*>(c->FItems->Items(0))->FWidth, 3);
}

namespace {
// Records the component state seen by WriteData and writes nothing itself.
class TRecordingWriter : public TWriter {
public:
    using TWriter::TWriter;
    // Samples the state during the call, since the csWriting mark is gone again once
    // WriteComponent returns.
    void WriteData(TComponent* instance) override {
        writing = instance->ComponentState().Contains(csWriting);
        ++calls;
    }
    bool writing = false;
    int calls = 0;
};
}  // namespace

TEST(ComponentStream, WriteComponentMarksWritingAroundWriteData) {
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    TMemoryStream ms;
    TRecordingWriter w(&ms, 1000);
    w.WriteComponent(c.get());
    w.FlushBuffer();
    EXPECT_EQ(w.calls, 1);
    EXPECT_TRUE(w.writing);
    EXPECT_FALSE(c->ComponentState().Contains(csWriting));
    // With WriteData replaced, nothing reaches the stream, so WriteComponent adds no bytes of its
    // own.
    EXPECT_EQ(ms.Size(), 0);
}

TEST(ComponentStream, DefinedPropertiesUsePathAndClearTheName) {
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    TMemoryStream ms;
    {
        TWriter w(&ms);
        // The path is put in front of the name as it stands, so it must bring its own dot:
        // "Outer." and "Extra" make the 11-character name expected below.
        w.SetPropPath("Outer.");
        c->FExtra = 5;
        c->DefineProperties(&w);
        w.FlushBuffer();
    }
    EXPECT_EQ(hex(StreamBytes(ms)), hex(std::string("\x0B" "Outer.Extra") + bytes({2, 5})));
    ms.SetPosition(0);
    TReader r(&ms);
    // Consumes the stored name so that the reader stands at the value, as it would in a normal
    // read before defined properties are offered.
    r.ReadStr();
    // The upper-case spelling checks that names match without regard to case. Clearing the field
    // next ensures that the 5 comes from the stream.
    r.SetPropName("EXTRA");
    c->FExtra = 0;
    c->DefineProperties(&r);
    EXPECT_EQ(c->FExtra, 5);
    // The cleared name is the sign that some defined property took the value.
    EXPECT_EQ(r.PropName(), "");
}

TEST(ComponentStream, ResourceHeaderIsSkipped) {
    TOwned<TSampleComponent> c(Create<TSampleComponent>());
    c->FCount = 3;
    TMemoryStream body;
    body.WriteComponent(c.get());
    TMemoryStream res;
    const std::string header = bytes({0xFF, 10, 0}) + "TFORM" + bytes({0, 0x30, 0x10, 0, 0, 0, 0});
    // The length comes from the string because the header contains zero bytes.
    res.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    // A count of 0 copies the whole source from its start, so body needs no rewinding after the
    // write.
    res.CopyFrom(&body, 0);
    res.SetPosition(0);
    // Has to leave the stream exactly at the signature, where ReadComponent starts.
    res.ReadResHeader();
    TOwned<TSampleComponent> copy(Create<TSampleComponent>());
    res.ReadComponent(copy.get());
    EXPECT_EQ(copy->FCount, 3);
    // A bare component stream does not begin with the 0xFF marker byte, so it must be refused as a
    // resource.
    TStringStream bad("TPF0");
    EXPECT_THROW(bad.ReadResHeader(), EInvalidImage);
}
