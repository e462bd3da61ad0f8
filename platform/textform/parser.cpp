/*
 * Splits text into tokens, one at a time, for the text-to-binary conversion. The constructor loads
 * the rest of the stream into memory and scans the first token, so a new parser already has a
 * current token. NextToken moves pos_ past the next token and stores its kind, text and starting
 * line, and the accessors and checks work from that stored state. TokenComponentIdent and
 * HexToBinary are different: they scan on from pos_ themselves. Failures go through Error, which
 * throws with the stored line.
 */
#include "platform/textform/parser.h"

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/formatsettings.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {
const char* const SParseError = "%s on line %d";
const char* const SIdentifierExpected = "Identifier expected";
const char* const SStringExpected = "String expected";
const char* const SNumberExpected = "Number expected";
const char* const SCharExpected = "'%c' expected";
const char* const SSymbolExpected = "%s expected";
const char* const SInvalidBinary = "Invalid binary value";
const char* const SInvalidString = "Invalid string constant";
const char* const SInvalidNumber = "Invalid numeric value";

// ASCII only, so a byte from 0x80 up cannot start or continue an identifier.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// The -1 doubles as the end test: NextToken ends a '$' number at it, and HexToBinary reports it as
// an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

TParser::TParser(TStream* stream) {
    const int64_t size = stream->Size() - stream->Position();
    // A position beyond the stream's end would make the size negative; that counts as empty text.
    text_.resize(static_cast<size_t>(std::max<int64_t>(size, 0)));
    stream->ReadBuffer(text_.data(), static_cast<int64_t>(text_.size()));
    NextToken();
}

// Past the end this yields '\0', which is neither letter, digit nor hexadecimal digit, so the
// scanning loops stop there without a bounds check of their own.
char TParser::peek(size_t ahead) const noexcept {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
}

void TParser::skip_blanks() {
    while (pos_ < text_.size()) {
        const char c = text_[pos_];
        if (c == '\n') {
            ++line_;
        } else if (c == '\r') {
            // CR LF is counted once, at its LF; a CR on its own is counted here.
            if (peek(1) != '\n') ++line_;
        } else if (static_cast<unsigned char>(c) > ' ') {
            return;
        }
        ++pos_;
    }
}

// Reports the line on which the current token starts, not the one that scanning has reached.
void TParser::Error(const std::string& message) const {
    throw EParserError(vorn::format_to_string(SParseError, message.c_str(), token_line_));
}

// Joins adjacent quoted and #n pieces into one token: 'a''b'#65 gives a'bA. The byte form and the
// UTF-16 form grow side by side because a later #n above 127 can still turn the whole token into a
// wide string.
void TParser::read_string() {
    // Pieces are kept as UTF-16 units too, for strings with #n above 127.
    std::string bytes;
    std::string pending;  // quoted ANSI bytes not yet added to the wide form
    WideString wide;
    bool is_wide = false;
    for (;;) {
        const char c = peek();
        if (c == '\'') {
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size() || text_[pos_] == '\r' || text_[pos_] == '\n') Error(SInvalidString);
                const char q = text_[pos_++];
                if (q == '\'') {
                    if (peek() != '\'') break;
                    ++pos_;
                }
                bytes += q;
                pending += q;
            }
        } else if (c == '#') {
            ++pos_;
            if (!is_digit(peek())) Error(SInvalidString);
            uint32_t n = 0;
            while (is_digit(peek())) {
                n = n * 10 + static_cast<uint32_t>(text_[pos_++] - '0');
                // Tested after each digit, so n is at most 65535 when the next digit arrives and
                // the multiplication cannot overflow.
                if (n > 0xFFFF) Error(SInvalidString);
            }
            // The quoted bytes before this #n have to go in first to keep the order. They are
            // converted as one run, not byte by byte.
            wide += AnsiToWide(pending);
            pending.clear();
            wide += static_cast<char16_t>(n);
            if (n > 127) is_wide = true;
            bytes += static_cast<char>(n);
        } else {
            break;
        }
    }
    wide += AnsiToWide(pending);
    token_ = is_wide ? toWString : toString;
    token_text_ = is_wide ? WideToAnsi(wide) : bytes;
    token_wide_ = std::move(wide);
}

char TParser::NextToken() {
    skip_blanks();
    // Taken after the blanks are skipped, so that it is the line the token starts on.
    token_line_ = line_;
    token_text_.clear();
    token_wide_.clear();
    float_type_ = 0;
    const size_t start = pos_;
    const char c = peek();
    if (pos_ >= text_.size()) {
        token_ = toEOF;
    } else if (is_alpha(c)) {
        while (is_alpha(peek()) || is_digit(peek())) ++pos_;
        token_ = toSymbol;
        token_text_ = text_.substr(start, pos_ - start);
    } else if (c == '\'' || c == '#') {
        read_string();
    } else if (c == '$') {
        ++pos_;
        while (hex_value(peek()) >= 0) ++pos_;
        token_ = toInteger;
        // The '$' stays in the text so that TokenInt reads the digits as hexadecimal.
        token_text_ = text_.substr(start, pos_ - start);
    } else if (is_digit(c) || (c == '-' && is_digit(peek(1)))) {
        ++pos_;
        while (is_digit(peek())) ++pos_;
        token_ = toInteger;
        if (peek() == '.' && is_digit(peek(1))) {
            ++pos_;
            while (is_digit(peek())) ++pos_;
            token_ = toFloat;
        }
        if ((peek() == 'e' || peek() == 'E') &&
            (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
            // Steps over the 'e' and the sign or first digit after it, which the condition has
            // just confirmed.
            pos_ += 2;
            while (is_digit(peek())) ++pos_;
            token_ = toFloat;
        }
        token_text_ = text_.substr(start, pos_ - start);
        const char s = peek();
        if (s == 's' || s == 'S' || s == 'c' || s == 'C' || s == 'd' || s == 'D') {
            // The text was cut before the suffix: 7s is a toFloat with the text 7, which
            // TokenFloat can convert.
            float_type_ = s;
            ++pos_;
            token_ = toFloat;
        }
    } else {
        ++pos_;
        token_ = c;
        token_text_ = std::string(1, c);
    }
    return token_;
}

std::string TParser::TokenString() const {
    return token_text_;
}

WideString TParser::TokenWideString() const {
    return token_ == toWString || token_ == toString ? token_wide_ : AnsiToWide(token_text_);
}

int64_t TParser::TokenInt() const {
    int64_t v;
    if (!TryStrToInt64(token_text_, v)) Error(SInvalidNumber);
    return v;
}

long double TParser::TokenFloat() const {
    // The number is written with '.' whatever the settings say.
    std::string t = token_text_;
    TFormatSettingsGuard guard;
    FormatSettings().DecimalSeparator = '.';
    long double v;
    if (!TryStrToExtended(t, v)) Error(SInvalidNumber);
    return v;
}

bool TParser::TokenSymbolIs(const std::string& symbol) const {
    return token_ == toSymbol && SameText(token_text_, symbol);
}

// Leaves the last symbol of the chain as the current token, so the caller still has to call
// NextToken. For Form1.Button1 the loop runs once for the '.' and then stops at whatever follows
// Button1.
std::string TParser::TokenComponentIdent() {
    CheckToken(toSymbol);
    std::string ident = token_text_;
    // Look ahead for ".symbol" without losing the token when it is absent.
    for (;;) {
        size_t save_pos = pos_;
        const int save_line = line_;
        skip_blanks();
        if (peek() != '.') {
            // The line count goes back together with the position; otherwise NextToken would count
            // the skipped line ends a second time.
            pos_ = save_pos;
            line_ = save_line;
            break;
        }
        ++pos_;
        NextToken();
        CheckToken(toSymbol);
        ident += "." + token_text_;
    }
    return ident;
}

// Compares the kind exactly, so toWString does not pass for toString. Error does not return, which
// is why no case falls into the next.
void TParser::CheckToken(char token) {
    if (token_ == token) return;
    switch (token) {
    case toSymbol: Error(SIdentifierExpected);
    case toString:
    case toWString: Error(SStringExpected);
    case toInteger:
    case toFloat: Error(SNumberExpected);
    default: Error(vorn::format_to_string(SCharExpected, token));
    }
}

void TParser::CheckTokenSymbol(const std::string& symbol) {
    if (!TokenSymbolIs(symbol)) Error(vorn::format_to_string(SSymbolExpected, symbol.c_str()));
}

// Works on raw characters, since the tokenizer would split digits such as 0A1F into numbers and
// symbols. The two digits of a pair must be adjacent. Nothing reaches the stream until '}' has
// been found.
void TParser::HexToBinary(TStream* stream) {
    CheckToken('{');
    std::string data;
    for (;;) {
        skip_blanks();
        const char c = peek();
        if (c == '}') {
            ++pos_;
            break;
        }
        const int hi = hex_value(c), lo = hex_value(peek(1));
        if (hi < 0 || lo < 0) {
            // Moves the reported line from that of '{' to that of the bad pair. Text that ends
            // before '}' also lands here, as peek then returns '\0'.
            token_line_ = line_;
            Error(SInvalidBinary);
        }
        data += static_cast<char>(hi * 16 + lo);
        pos_ += 2;
    }
    stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    NextToken();
}

}  // namespace vcl
