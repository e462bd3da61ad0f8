// The tokenizer of the text form of component streams.
//
// Tokens: toSymbol (a letter or '_' followed by letters, digits and '_'),
// toInteger (decimal with an optional '-', or '$' hexadecimal), toFloat (digits
// with '.' or an exponent, or any number with a suffix s, c or d, kept in
// FloatType), toString (quoted pieces with '' for a quote and #n characters,
// juxtaposed), toWString (the same with a #n above 127), every other character
// as itself, and toEOF. Blanks, tabs and line ends (CR LF, LF, CR) separate
// tokens. Errors raise EParserError "<message> on line <n>".
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/types.h"
#include "platform/streams/stream.h"

namespace vcl {

inline constexpr char toEOF = 0;
inline constexpr char toSymbol = 1;
inline constexpr char toString = 2;
inline constexpr char toInteger = 3;
inline constexpr char toFloat = 4;
inline constexpr char toWString = 5;

class TParser : public TObject {
    VCL_CLASS(TParser, TObject)
public:
    // Reads the whole stream from its position.
    explicit TParser(TStream* stream);

    char Token() const noexcept { return token_; }
    char NextToken();
    int SourceLine() const noexcept { return token_line_; }

    // The token's text: a symbol, the digits of a number, or the string value
    // (for toWString, its ANSI form).
    std::string TokenString() const;
    WideString TokenWideString() const;
    int64_t TokenInt() const;
    // Extended, so that every float text the writer produces is in range.
    long double TokenFloat() const;
    // 's', 'c', 'd' (in the case written) or 0.
    char FloatType() const noexcept { return float_type_; }
    // A symbol followed by '.' and symbols, joined; advances over them.
    std::string TokenComponentIdent();
    bool TokenSymbolIs(const std::string& symbol) const;

    void CheckToken(char token);
    void CheckTokenSymbol(const std::string& symbol);
    // Reads hexadecimal digit pairs (blanks and line ends between them are
    // allowed) up to '}' into the stream; the current token must be '{'. The
    // next token is the one after '}'.
    void HexToBinary(TStream* stream);

    [[noreturn]] void Error(const std::string& message) const;

private:
    char peek(size_t ahead = 0) const noexcept;
    void skip_blanks();
    void read_string();

    std::string text_;
    size_t pos_ = 0;
    int line_ = 1;
    int token_line_ = 1;
    char token_ = toEOF;
    std::string token_text_;
    WideString token_wide_;
    char float_type_ = 0;
};

}  // namespace vcl
