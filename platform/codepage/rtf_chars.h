// The characters that rich text (RTF) writes as escapes, for every reader of
// rich text: "\'hh" bytes in the document's code page ("\ansicpg", 1252 when
// it names none or one this system lacks) and "\uN" UTF-16 units, whose
// next N fallback characters ("\ucN", 1 unless the group or one around it
// says otherwise) are dropped.
//
// A reader tokenizes the text itself and hands the decoder the escapes, the
// braces and, for the fallback, every other character and control it reads.
// Escaped characters wait in the decoder until the reader takes them, so
// that the bytes of one character of a multi-byte code page and the two
// halves of a surrogate pair decode together; a reader takes them before it
// handles anything else (text, a control word, a brace).
//
// The text is outside input: every number saturates, and the decoder keeps
// one entry per open group that set "\uc" and the escapes not yet taken.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vcl {

class TRtfCharDecoder {
public:
    // The code page of \' bytes that no \ansicpg changed.
    static constexpr uint32_t kDefaultCodePage = 1252;

    // "{" and "}": a \uc holds up to the end of its group, and a brace ends
    // the fallback of a \u. A closing brace without its group only ends the
    // fallback.
    void OpenGroup();
    void CloseGroup();

    // "\ansicpg": later \' bytes are in that code page; a number this
    // system has no code page for changes nothing.
    void SetCodePage(int64_t number);
    uint32_t CodePage() const noexcept { return code_page_; }
    // "\ucN": the fallback of later \u in this group has N characters (0 to 16).
    void SetFallbackCount(int64_t count);

    // "\'hh".
    void AddByte(uint8_t byte);
    // "\uN", N as written: 1 to 65535 is that unit, -65535 to -1 the unit
    // N + 65536, 0 adds nothing, anything else U+FFFD. The fallback begins.
    void AddUnicode(int64_t n);

    // To be asked for every character, escape, control word or control
    // symbol the reader meets outside the escapes above (\u included): true
    // when it is one of the fallback characters of the last \u, which the
    // reader then drops (this counts it off).
    bool SkipFallback() noexcept;

    // True when no escaped character waits.
    bool Empty() const noexcept { return bytes_.empty() && units_.empty(); }
    // The waiting characters in the process's code set (a character it
    // lacks, or half a surrogate pair, becomes '?'); none wait afterwards.
    std::string Take();

private:
    void decode_bytes();

    uint32_t code_page_ = kDefaultCodePage;
    std::string bytes_;
    std::u16string units_;
    // \uc counts by the depth of the group that set them, innermost last.
    std::vector<std::pair<int64_t, int32_t>> fallback_counts_;
    int64_t depth_ = 0;
    int32_t skip_ = 0;
};

} // namespace vcl
