/*
 * Converts component streams between binary and text, with one class per direction, and guesses
 * which of the two a stream holds. BinaryToText walks the binary form through a TReader and
 * collects text in a buffer that it empties in large pieces. TextToBinary is a recursive descent
 * parser that takes tokens from a TParser and passes values to a TWriter as it meets them. Both
 * recurse through object, property and value, and both limit how deep that goes. The public
 * functions set '.' as the decimal separator for the length of one conversion.
 */
#include "platform/textform/textform.h"

#include <cmath>
#include <cstring>

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exceptions.h"
#include "platform/streaming/extended.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/sysutils/strutils.h"
#include "platform/textform/parser.h"

namespace vcl {

namespace {

// Counted in characters of the value, not of the output: #233 counts as one.
constexpr int LineLength = 64;
// Also the size of the buffer through which binary() copies its data.
constexpr int BytesPerLine = 32;

// Each method reads one construct from reader_ and appends its text to buf_. Methods that go one
// level deeper raise level_ before calling newline() and lower it again before the closing line.
class BinaryToText {
public:
    BinaryToText(TStream* in, TStream* out) : reader_(in, FilerBufferSize), out_(out) {}

    void run() {
        reader_.ReadSignature();
        object();
        // Whatever has been collected since the last flush in end_line is still in buf_ and would
        // be lost without this call.
        flush();
    }

private:
    void put(std::string_view s) { buf_.append(s); }
    void put(char c) { buf_ += c; }
    void indent() { buf_.append(static_cast<size_t>(level_) * 2, ' '); }
    void end_line() {
        buf_ += "\r\n";
        // Keeps memory bounded for large inputs. Output may therefore be partly written by the
        // time a later error is raised.
        if (buf_.size() > 65536) flush();
    }
    // Indents by the current level_, so a change of level has to come before the call.
    void newline() {
        end_line();
        indent();
    }
    void flush() {
        out_->WriteBuffer(buf_.data(), static_cast<int64_t>(buf_.size()));
        buf_.clear();
    }

    // The binary form holds flags, class, name, a list of properties and a list of children, each
    // list with its own end mark. The text puts the name before the class, so both are read before
    // either is written.
    void object() {
        TReader::TNestingLevel nesting(reader_);
        TFilerFlags flags;
        int pos = 0;
        reader_.ReadPrefix(flags, pos);
        const std::string cls = reader_.ReadStr();
        const std::string name = reader_.ReadStr();
        indent();
        // With both flags set, "inherited" wins.
        put(flags.Contains(ffInherited) ? "inherited " : flags.Contains(ffInline) ? "inline " : "object ");
        if (!name.empty()) {
            put(name);
            put(": ");
        }
        put(cls);
        if (flags.Contains(ffChildPos)) put(" [" + std::to_string(pos) + "]");
        end_line();
        ++level_;
        while (!reader_.EndOfList()) property();
        reader_.ReadListEnd();
        while (!reader_.EndOfList()) object();
        reader_.ReadListEnd();
        --level_;
        indent();
        put("end");
        end_line();
    }

    void property() {
        indent();
        // Remembered so that float_text can name the property in its error. Inside a collection it
        // is the innermost property begun last.
        prop_ = reader_.ReadStr();
        put(prop_);
        put(" = ");
        value();
        end_line();
    }

    // Singles and dates through their double value; extended values whole,
    // so that every finite one has a text.
    std::string float_text(long double v) {
        if (!std::isfinite(v))
            throw EWriteError(vorn::format_to_string("Property %s: %s cannot be written as text", prop_.c_str(),
                                                     ExtendedToStr(v).c_str()));
        return ExtendedToStr(v);
    }

    // Decodes the stored bytes directly instead of going through double, which could not hold the
    // ends of the extended range.
    long double read_extended() {
        reader_.ReadValue();
        uint8_t b[ExtendedSize];
        reader_.Read(b, ExtendedSize);
        return DecodeLongDouble(b);
    }

    // NextValue tells the kind without consuming it, so each branch still has the tag ahead of it
    // and reads the value whole, tag included. The caller has written the indentation and ends the
    // line.
    void value() {
        switch (reader_.NextValue()) {
        case vaList: {
            TReader::TNestingLevel nesting(reader_);
            reader_.ReadValue();
            put('(');
            ++level_;
            while (!reader_.EndOfList()) {
                // The line break comes before each item and not after it, so ')' follows the last
                // item directly and an empty list is "()".
                newline();
                value();
            }
            reader_.ReadListEnd();
            --level_;
            put(')');
            break;
        }
        case vaInt8:
        case vaInt16:
        case vaInt32: put(std::to_string(reader_.ReadInteger())); break;
        case vaInt64: put(std::to_string(reader_.ReadInt64())); break;
        case vaExtended: put(float_text(read_extended())); break;
        case vaSingle: put(float_text(reader_.ReadSingle()) + "s"); break;
        case vaDate: put(float_text(reader_.ReadDate()) + "d"); break;
        case vaCurrency: put(std::to_string(reader_.ReadCurrency().Scaled) + "c"); break;
        case vaString:
        case vaLString: string_value(reader_.ReadString(), false); break;
        case vaWString:
        // Both kinds print alike, so the text does not show which of the two tags the value had.
        case vaUTF8String: {
            const WideString w = reader_.ReadWideString();
            wide_value(w);
            break;
        }
        case vaIdent:
        case vaFalse:
        case vaTrue:
        case vaNil:
        case vaNull: put(reader_.ReadIdent()); break;
        case vaBinary: binary(); break;
        case vaSet: {
            reader_.ReadValue();
            put('[');
            bool first = true;
            for (;;) {
                const std::string s = reader_.ReadStr();
                // An empty name ends the set in the binary form; an empty set has just that and
                // prints as "[]".
                if (s.empty()) break;
                if (!first) put(", ");
                put(s);
                first = false;
            }
            put(']');
            break;
        }
        case vaCollection: {
            TReader::TNestingLevel nesting(reader_);
            reader_.ReadValue();
            put('<');
            ++level_;
            while (!reader_.EndOfList()) {
                newline();
                put("item");
                const TValueType t = reader_.NextValue();
                // An item may carry its order index as an integer ahead of its property list;
                // without one the list start comes next.
                if (t == vaInt8 || t == vaInt16 || t == vaInt32) put(" [" + std::to_string(reader_.ReadInteger()) + "]");
                end_line();
                reader_.ReadListBegin();
                // Second rise within a collection: items sit one level below the property, their
                // own properties two.
                ++level_;
                while (!reader_.EndOfList()) property();
                reader_.ReadListEnd();
                --level_;
                indent();
                put("end");
            }
            reader_.ReadListEnd();
            --level_;
            put('>');
            break;
        }
        default: reader_.PropValueError();
        }
    }

    // Characters as (code, printable-in-quotes) pairs, cut into lines.
    template <class Str, class Quotable>
    void quoted(const Str& s, Quotable quotable) {
        if (s.empty()) {
            put("''");
            return;
        }
        ++level_;
        const size_t len = s.size();
        // A value of 64 characters stays on the property's line; one of 65 starts on a new line.
        if (len > LineLength) newline();
        // line_start is the index in s at which the current output line began, so i - line_start
        // is the number of characters on that line. For 70 letters the first run stops at i = 64
        // and gets " +", line_start becomes 64, and the remaining 6 form the second piece.
        size_t i = 0, line_start = 0;
        while (i < len) {
            bool line_break = false;
            if (quotable(s[i])) {
                const size_t j = i;
                do {
                    ++i;
                } while (i < len && quotable(s[i]) && i - line_start < LineLength);
                if (i - line_start >= LineLength) line_break = true;
                put('\'');
                for (size_t k = j; k < i; ++k) put_char(s[k]);
                put('\'');
            } else {
                put('#');
                // Made unsigned first, so that the byte 0xE9 prints as 233 and not as a negative
                // number.
                put(std::to_string(static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename Str::value_type>>(s[i]))));
                ++i;
                if (i - line_start >= LineLength) line_break = true;
            }
            // A line that fills up exactly at the end of the value gets no " +", since the parser
            // would then expect another string.
            if (line_break && i < len) {
                put(" +");
                newline();
                line_start = i;
            }
        }
        --level_;
    }

    void put_char(char c) { put(c); }
    void put_char(char16_t c) {
        // Only characters up to 127 are quoted in a wide string.
        put(static_cast<char>(c));
    }

    // Bytes from 0x80 up stay inside the quotes as they are. Control characters and the apostrophe
    // end the quoted run and come out as codes: It's gives 'It'#39's'.
    void string_value(const std::string& s, bool) {
        quoted(s, [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '\''; });
    }

    // Writing everything above 127 as #n is what makes the parser see a wide string when the text
    // is read back.
    void wide_value(const WideString& w) {
        quoted(w, [](char16_t c) { return c >= 0x20 && c <= 127 && c != u'\''; });
    }

    // The binary form is the tag, a 4-byte count and the bytes. The count only steers the loop:
    // data passes through chunk in pieces of at most 32 bytes, so 100 bytes give lines of 32, 32,
    // 32 and 4.
    void binary() {
        reader_.ReadValue();
        uint8_t len[4];
        reader_.Read(len, 4);
        uint32_t count;
        std::memcpy(&count, len, 4);
        put('{');
        ++level_;
        // Decided once from the full count. Testing the remainder instead would put a short last
        // piece on the line before it.
        const bool multi = count >= BytesPerLine;
        static const char hex[] = "0123456789ABCDEF";
        uint8_t chunk[BytesPerLine];
        while (count > 0) {
            if (multi) newline();
            const uint32_t n = std::min<uint32_t>(count, BytesPerLine);
            reader_.Read(chunk, n);
            for (uint32_t k = 0; k < n; ++k) {
                put(hex[chunk[k] >> 4]);
                put(hex[chunk[k] & 15]);
            }
            count -= n;
        }
        --level_;
        put('}');
    }

    TReader reader_;
    TStream* out_;
    std::string buf_;
    std::string prop_;
    int level_ = 0;
};

// On entry to object, header, property and value the current token is the first of that construct;
// on return it is the first one after it. Keep to this when adding a construct, since the callers
// test the current token without advancing. position() and currency() only convert the current
// token and do not move.
class TextToBinary {
public:
    TextToBinary(TStream* in, TStream* out) : parser_(in), writer_(out, FilerBufferSize) {}

    void run() {
        writer_.WriteSignature();
        object();
        // The writer holds data back in its buffer, so the output is complete only after this.
        writer_.FlushBuffer();
    }

private:
    // Counts one open object, list or collection for as long as it lives, also when an exception
    // unwinds the parse.
    class Nesting {
    public:
        explicit Nesting(TextToBinary& t) : t_(t) {
            // Throws before the count goes up; the destructor does not run for a failed
            // constructor, so the count stays balanced. With depth_ already at the limit, one more
            // level is refused.
            if (t_.depth_ >= MaxNestingDepth)
                t_.parser_.Error(vorn::format_to_string(SNestingTooDeep, MaxNestingDepth));
            ++t_.depth_;
        }
        ~Nesting() { --t_.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        TextToBinary& t_;
    };

    void object() {
        Nesting nesting(*this);
        bool inherited = false, is_inline = false;
        if (parser_.TokenSymbolIs("inherited"))
            inherited = true;
        else if (parser_.TokenSymbolIs("inline"))
            is_inline = true;
        else
            parser_.CheckTokenSymbol("object");
        parser_.NextToken();
        header(inherited, is_inline);
        // Properties come first; the first of these four keywords ends them. At the end of the
        // text none matches, and property() raises the error for a missing identifier.
        while (!parser_.TokenSymbolIs("end") && !parser_.TokenSymbolIs("object") &&
               !parser_.TokenSymbolIs("inherited") && !parser_.TokenSymbolIs("inline"))
            property();
        // Closes the property list, which is written even when empty; the one after the loop
        // closes the children.
        writer_.WriteListEnd();
        while (!parser_.TokenSymbolIs("end")) object();
        writer_.WriteListEnd();
        parser_.NextToken();
    }

    // The first symbol is the name if ':' follows, otherwise the class. The writer needs the flags
    // and position ahead of both, so the whole header is parsed before anything is written.
    void header(bool inherited, bool is_inline) {
        parser_.CheckToken(toSymbol);
        std::string cls = parser_.TokenString(), name;
        if (parser_.NextToken() == ':') {
            parser_.NextToken();
            parser_.CheckToken(toSymbol);
            name = cls;
            cls = parser_.TokenString();
            parser_.NextToken();
        }
        TFilerFlags flags;
        if (inherited) flags << ffInherited;
        if (is_inline) flags << ffInline;
        int pos = 0;
        if (parser_.Token() == '[') {
            parser_.NextToken();
            parser_.CheckToken(toInteger);
            pos = position();
            parser_.NextToken();
            parser_.CheckToken(']');
            parser_.NextToken();
            flags << ffChildPos;
        }
        writer_.WritePrefix(flags, pos);
        write_name(cls);
        write_name(name);
    }

    // Child positions and item order indexes are 32-bit integers.
    int32_t position() {
        // Checked at 64 bits before narrowing: 4294967296 is refused, where a plain cast would
        // turn it into 0.
        const int64_t v = parser_.TokenInt();
        if (v < INT32_MIN || v > INT32_MAX) parser_.Error("Invalid numeric value");
        return static_cast<int32_t>(v);
    }

    // A short string: at most 255 bytes.
    void write_name(const std::string& name) {
        if (name.size() > 255) parser_.Error("Identifier too long");
        writer_.WriteStr(name);
    }

    void property() {
        parser_.CheckToken(toSymbol);
        std::string name = parser_.TokenString();
        parser_.NextToken();
        while (parser_.Token() == '.') {
            parser_.NextToken();
            parser_.CheckToken(toSymbol);
            name += "." + parser_.TokenString();
            parser_.NextToken();
        }
        // The limit applies to the joined name, dots included.
        if (name.size() > 255) parser_.Error("Property name too long");
        writer_.WriteStr(name);
        parser_.CheckToken('=');
        parser_.NextToken();
        value();
    }

    void value() {
        switch (parser_.Token()) {
        case toString:
        case toWString: {
            bool wide = false;
            WideString w;
            std::string s;
            for (;;) {
                // Pieces joined by '+' form one value, and a wide piece may come last, so both
                // forms are collected until the chain ends.
                wide = wide || parser_.Token() == toWString;
                w += parser_.TokenWideString();
                s += parser_.TokenString();
                if (parser_.NextToken() != '+') break;
                parser_.NextToken();
                // CheckToken(toString) would refuse a wide string, so it is called just to raise
                // the error.
                if (parser_.Token() != toString && parser_.Token() != toWString) parser_.CheckToken(toString);
            }
            if (wide)
                writer_.WriteWideString(w);
            else
                writer_.WriteString(s);
            break;
        }
        case toSymbol: {
            const std::string ident = parser_.TokenComponentIdent();
            if (ident.size() > 255) parser_.Error("Identifier too long");
            writer_.WriteIdent(ident);
            // TokenComponentIdent stops on the last symbol of the chain, not behind it.
            parser_.NextToken();
            break;
        }
        case toInteger:
            writer_.WriteInteger(parser_.TokenInt());
            parser_.NextToken();
            break;
        case toFloat: {
            const char type = parser_.FloatType();
            // Handled before TokenFloat, so that a 64-bit integer is not forced through floating
            // point.
            if (type == 'c' || type == 'C') {
                writer_.WriteCurrency(currency());
            } else {
                // Extended, as the float tag holds it: the largest doubles'
                // texts lie beyond the double range.
                const long double v = parser_.TokenFloat();
                if (type == 's' || type == 'S') {
                    const float f = static_cast<float>(v);
                    // A text beyond the float range, such as 1E39s, becomes infinite in the cast
                    // and is refused here.
                    if (std::isinf(f)) parser_.Error("Invalid numeric value");
                    writer_.WriteSingle(f);
                } else if (type == 'd' || type == 'D') {
                    // The 15-digit text of the largest double, 1.79769313486232E308, lies above
                    // that double, and a plain cast would make it infinite.
                    const double d = ExtendedToDouble(v);
                    if (std::isinf(d)) parser_.Error("Invalid numeric value");
                    writer_.WriteDate(d);
                } else {
                    uint8_t b[ExtendedSize];
                    EncodeLongDouble(v, b);
                    writer_.WriteValue(vaExtended);
                    writer_.Write(b, ExtendedSize);
                }
            }
            parser_.NextToken();
            break;
        }
        case '[': {
            parser_.NextToken();
            writer_.WriteValue(vaSet);
            if (parser_.Token() != ']') {
                for (;;) {
                    // Elements of integer sets are numbers, written in
                    // decimal as the writer writes them.
                    if (parser_.Token() == toInteger) {
                        // Going through the number unifies spellings: $05 is stored as 5 and 017
                        // as 17.
                        writer_.WriteStr(std::to_string(parser_.TokenInt()));
                    } else {
                        parser_.CheckToken(toSymbol);
                        write_name(parser_.TokenString());
                    }
                    if (parser_.NextToken() == ']') break;
                    parser_.CheckToken(',');
                    parser_.NextToken();
                }
            }
            // The empty name is the end mark that the reading side looks for.
            writer_.WriteStr("");
            parser_.NextToken();
            break;
        }
        case '(': {
            Nesting nesting(*this);
            parser_.NextToken();
            writer_.WriteListBegin();
            while (parser_.Token() != ')') {
                // Without this test the end of the text would reach value() and be reported as an
                // invalid value instead of a missing ')'.
                if (parser_.Token() == toEOF) parser_.CheckToken(')');
                value();
            }
            parser_.NextToken();
            writer_.WriteListEnd();
            break;
        }
        case '{': {
            // The count precedes the bytes in the binary form, so the data has to be gathered
            // first. HexToBinary already moves on to the token after '}'.
            TMemoryStream data;
            parser_.HexToBinary(&data);
            writer_.WriteValue(vaBinary);
            const uint32_t size = static_cast<uint32_t>(data.Size());
            uint8_t len[4];
            std::memcpy(len, &size, 4);
            writer_.Write(len, 4);
            writer_.Write(data.Memory(), data.Size());
            break;
        }
        case '<': {
            Nesting nesting(*this);
            parser_.NextToken();
            writer_.WriteValue(vaCollection);
            while (parser_.Token() != '>') {
                // Also ends the loop when '>' is missing: whatever stands there instead, the end
                // of the text included, is not "item".
                parser_.CheckTokenSymbol("item");
                parser_.NextToken();
                if (parser_.Token() == '[') {
                    parser_.NextToken();
                    parser_.CheckToken(toInteger);
                    writer_.WriteInteger(position());
                    parser_.NextToken();
                    parser_.CheckToken(']');
                    parser_.NextToken();
                }
                writer_.WriteListBegin();
                while (!parser_.TokenSymbolIs("end")) property();
                writer_.WriteListEnd();
                parser_.NextToken();
            }
            writer_.WriteListEnd();
            parser_.NextToken();
            break;
        }
        default: parser_.Error("Invalid property value");
        }
    }

    // A currency is written as its scaled integer; read it exactly when it
    // is one.
    Currency currency() {
        const std::string t = parser_.TokenString();
        int64_t scaled;
        // Takes 12345c as the scaled value 12345 and covers the full 64-bit range without
        // rounding.
        if (TryStrToInt64(t, scaled)) return Currency::FromScaled(scaled);
        const long double v = parser_.TokenFloat();
        // The constant is 2^63, the first value too large for int64_t. Below it the number is
        // rounded to a whole scaled unit, halves away from zero: 1.5c gives 2 and 1.5E3c gives
        // 1500.
        if (!std::isfinite(v) || std::fabs(v) >= 9223372036854775808.0L) parser_.Error("Invalid numeric value");
        return Currency::FromScaled(std::llround(v));
    }

    TParser parser_;
    TWriter writer_;
    // One count for objects, lists and collections together, changed by Nesting alone.
    int depth_ = 0;
};

// The conversions write numbers with '.', whatever the settings say.
class DotSeparator {
public:
    // guard_ is constructed before this body runs, so it holds the caller's settings and puts them
    // back when the object goes away.
    DotSeparator() { FormatSettings().DecimalSeparator = '.'; }

private:
    TFormatSettingsGuard guard_;
};

}  // namespace

TStreamOriginalFormat TestStreamFormat(TStream* stream) {
    const int64_t pos = stream->Position();
    char sig[4] = {0, 0, 0, 0};
    const int64_t n = stream->Read(sig, 4);
    // Restored before the decision, so every return leaves the stream where it was.
    stream->SetPosition(pos);
    if (n >= 1 && static_cast<uint8_t>(sig[0]) == 0xFF) return sofBinary;
    // A stream shorter than four bytes cannot match the signature, though its first byte can still
    // decide below.
    if (n == 4 && std::memcmp(sig, FilerSignature, 4) == 0) return sofBinary;
    // strchr also finds the terminating zero of its string, so a zero byte has to be excluded
    // separately.
    if (n >= 1 && std::strchr("oOiI \r\x0B\t", sig[0]) && sig[0] != '\0') return sofText;
    return sofUnknown;
}

void ObjectBinaryToText(TStream* input, TStream* output) {
    // Declared before the converter runs, so it also restores the setting when the conversion
    // throws.
    DotSeparator dot;
    BinaryToText(input, output).run();
}

void ObjectTextToBinary(TStream* input, TStream* output) {
    DotSeparator dot;
    TextToBinary(input, output).run();
}

}  // namespace vcl
