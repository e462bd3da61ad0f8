// Regular expressions in the TRegExpr shape: set Expression (and
// ModifierI), Exec a text, then read the match and its groups by number.
// The syntax is PCRE2's (Perl-compatible: \s, [^...], (...), alternation,
// quantifiers). Positions count from 1 in bytes of the text; group 0 is the
// whole match. Under a UTF-8 ANSI code set the text is taken as UTF-8 (a
// byte sequence that is no character matches nothing but never fails), and
// case-insensitive matching folds letters of every script; otherwise the
// locale's single-byte letters fold.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/object.h"

namespace vcl {

// An expression that does not compile, or a match that hits the engine's
// limits. CompilerErrorPos is the 1-based position of a compile error, 0
// for a match failure; ErrorCode is the engine's code.
class ERegExpr : public Exception {
    VCL_CLASS(ERegExpr, Exception)
public:
    ERegExpr() = default;
    ERegExpr(std::string message, int errorCode, int compilerErrorPos)
        : Exception(std::move(message)), ErrorCode(errorCode), CompilerErrorPos(compilerErrorPos) {}
    int ErrorCode = 0;
    int CompilerErrorPos = 0;
};

class TRegExpr : public TObject {
    VCL_CLASS(TRegExpr, TObject)
public:
    TRegExpr();
    ~TRegExpr() override;
    TRegExpr(const TRegExpr&) = delete;
    TRegExpr& operator=(const TRegExpr&) = delete;

    const AnsiString& Expression() const noexcept { return expression_; }
    // Takes effect at the next Compile or Exec.
    void SetExpression(const AnsiString& expression);
    bool ModifierI() const noexcept { return modifier_i_; }
    void SetModifierI(bool value);

    // Compiles now; ERegExpr when the expression is invalid.
    void Compile();

    // Searches the text from its start (compiling first when needed).
    bool Exec(const AnsiString& input);
    // Searches InputString from the 1-based position; false beyond its end + 1.
    bool ExecPos(int offset = 1);
    // Searches on after the last match (one character further when that match
    // was empty); false when the last search found nothing.
    bool ExecNext();

    const AnsiString& InputString() const noexcept { return input_; }
    void SetInputString(const AnsiString& input);

    // The highest group number that took part in the last match, 0 for a
    // match without groups, -1 when the last search found nothing.
    int SubExprMatchCount() const noexcept { return sub_count_; }
    // Of group `index` in the last match: its 1-based position and byte
    // length, -1 for both when it took no part (or there is no such group).
    int MatchPos(int index) const;
    int MatchLen(int index) const;
    // The group's text; "" when it took no part.
    AnsiString Match(int index) const;

private:
    struct Compiled;

    bool search(size_t start);

    AnsiString expression_;
    bool modifier_i_ = false;
    AnsiString input_;
    std::unique_ptr<Compiled> compiled_;
    int sub_count_ = -1;
    std::vector<std::pair<size_t, size_t>> groups_; // begin, end; npos when unset
};

} // namespace vcl
