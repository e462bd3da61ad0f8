#include "components/export/rtf_html.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "platform/codepage/codepage.h"
#include "platform/codepage/rtf_chars.h"
#include "platform/core/exceptions.h"

namespace Quorvelcube {

namespace {

// States of bold, italic and underline.
enum : uint8_t { fs_off = 0, fs_requested = 1, fs_open = 2, fs_closing = 3 };

// Paragraph states.
enum : int8_t {
    // No paragraph element is pending. flush() tests the state for >= 0 and \pard for > 0, so the
    // sign and order of these values matter.
    ps_none = -1,
    ps_paragraph = 0,
    ps_list_start = 1,
    ps_list_item = 2,
    ps_item_end = 3,
    ps_list_end = 4,
    ps_line_break = 5
};

// Alignments.
enum : uint8_t { al_left = 0, al_right = 1, al_centre = 2 };

constexpr size_t kMaxFontName = 63;
constexpr size_t kMaxColourText = 10;
// The fallback characters after \u when a \uc gives no number.
constexpr int32_t kDefaultUnicodeSkip = 1;

[[noreturn]] void rtf_error(const char* what) {
    throw vcl::Exception(std::string("Error processing rtf: ") + what);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

// Digits only: their value, saturated at the largest int32; anything else
// (nothing, letters) gives the default.
int32_t param_or(std::string_view p, int32_t fallback) {
    if (p.empty()) return fallback;
    int64_t v = 0;
    for (char c : p) {
        if (!is_digit(c)) return fallback;
        // The 64-bit product cannot overflow, as v is at most 2147483647 before it is multiplied.
        v = std::min<int64_t>(v * 10 + (c - '0'), std::numeric_limits<int32_t>::max());
    }
    return int32_t(v);
}

// At least two hexadecimal digits, more when the value needs them: 0 gives "00", 255 "FF", 4096
// "1000".
std::string hex2(int32_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    auto u = uint32_t(v);
    do {
        s.insert(s.begin(), digits[u & 0xF]);
        u >>= 4;
    } while (u != 0);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
}

class RtfConverter {
public:
    explicit RtfConverter(std::string_view in) : in_(in) {}

    // Dispatches on the byte at i; the helpers answer the next position, and a group they skip is
    // left at its closing brace, so that depth_ still balances here. The depth is tested at the
    // start of a turn and again after the loop, which also catches a surplus '}' as the last
    // character.
    std::string run() {
        const size_t n = in_.size();
        size_t i = 0;
        while (i < n) {
            if (depth_ < 0) rtf_error("StackUnderflow");
            const auto c = static_cast<unsigned char>(in_[i]);
            // Raw line breaks are no text in RTF. They do not drain the decoder, so a break
            // between the two escaped bytes of one character leaves them together.
            if (c < 0x20) {
                ++i;
            } else if (c == '{') {
                drain();
                ++depth_;
                chars_.OpenGroup();
                ++i;
            } else if (c == '}') {
                drain();
                --depth_;
                chars_.CloseGroup();
                // table_depth_ is the depth inside the table's group: with \fonttbl at depth 2,
                // the brace that brings depth_ to 1 ends the table, while those of entries at
                // depth 3 do not.
                if (depth_ < table_depth_) {
                    in_font_table_ = in_colour_table_ = false;
                    table_depth_ = 0;
                }
                ++i;
            } else if (c == '\\') {
                i = control(i);
            } else {
                if (!skipped()) emit(char(c));
                ++i;
            }
        }
        if (depth_ < 0) rtf_error("StackUnderflow");
        if (depth_ > 0) rtf_error("UnmatchedBrace");
        drain();
        // Bytes that the text held beyond RTF's 7 bits passed through.
        return vcl::AnsiValidText(out_);
    }

private:
    // The position of the brace that closes the group open at `from`
    // (nested groups and escaped characters passed over), or the end.
    size_t group_end(size_t from) const {
        const size_t n = in_.size();
        int64_t level = 0;
        for (size_t p = from; p < n; ++p) {
            const char c = in_[p];
            // Passing over the next character keeps \{ and \} out of the count. A backslash at the
            // very end moves p beyond n, which ends the loop.
            if (c == '\\') {
                ++p;
            } else if (c == '{') {
                ++level;
            } else if (c == '}') {
                if (level == 0) return p;
                --level;
            }
        }
        return n;
    }

    // The value of the digit at p, or 0 past the end and for a character that is no hexadecimal
    // digit. Thus \'e at the end of the text is read as E0.
    int hex_digit(size_t p) const {
        if (p >= in_.size()) return 0;
        const char c = in_[p];
        if (is_digit(c)) return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    }

    // A control sequence starting with the backslash at i; answers where the
    // main loop goes on (always past i).
    size_t control(size_t i) {
        const size_t n = in_.size();
        if (i + 1 >= n) return n;
        const char c = in_[i + 1];
        if (c == '\\' || c == '{' || c == '}') {
            if (!skipped()) emit(c);
            return i + 2;
        }
        if (c == '\'') {
            if (!skipped()) text_byte(uint8_t(hex_digit(i + 2) * 16 + hex_digit(i + 3)));
            return std::min(i + 4, n);
        }
        if (c == '*') return group_end(i + 2);
        if (c == 'u' && i + 2 < n && (is_digit(in_[i + 2]) || in_[i + 2] == '-')) return unicode(i + 2);

        size_t end_name = i + 1;
        while (end_name < n) {
            const char e = in_[end_name];
            if (e == ' ' || is_digit(e) || e == ';' || e == '\\' || e == '{' || e == '}') break;
            ++end_name;
        }
        // Two positions are kept: end_param, straight after the parameter, for font names and
        // skipped groups, and next, after the blanks and semicolons that follow, where other words
        // go on. "\plain  &" therefore continues at the '&'.
        size_t end_param = end_name;
        while (end_param < n && (is_digit(in_[end_param]) || is_lower(in_[end_param]))) ++end_param;
        size_t next = end_param;
        while (next < n && (in_[next] == ' ' || in_[next] == ';')) ++next;
        if (skipped()) return next;
        drain();
        return word(in_.substr(i, end_name - i), in_.substr(end_name, end_param - end_name), end_param, next);
    }

    // \uN from its number at p: the UTF-16 unit N (negative numbers count
    // from 65536), whose fallback characters are passed over. Answers where
    // the text goes on (one blank after the number is its delimiter).
    size_t unicode(size_t p) {
        const size_t n = in_.size();
        const bool negative = in_[p] == '-';
        if (negative) ++p;
        // Stops at 65536, just past the UTF-16 range, so a number that is too large stays
        // recognisable as such: 70000 becomes 65536.
        int64_t v = 0;
        while (p < n && is_digit(in_[p])) v = std::min<int64_t>(v * 10 + (in_[p++] - '0'), 0x10000);
        if (p < n && in_[p] == ' ') ++p;
        if (skipped()) return p;
        if (v != 0 && chars_.Empty()) flush();
        chars_.AddUnicode(negative ? -v : v);
        return p;
    }

    // A character of the fallback of \u: counted off and dropped.
    bool skipped() { return chars_.SkipFallback(); }

    // Applies one control word and answers where reading goes on: at next, or at a closing brace
    // for words that skip the rest of their group. Clearing para_written_ or font_tag_written_
    // makes the next flush() look at those tags again.
    size_t word(std::string_view name, std::string_view param, size_t end_param, size_t next) {
        if (name == "\\par") {
            // The item's end is merely pending here. A \pntext straight after replaces it by a new
            // item; other text makes flush() write the closing LI tag.
            if (para_state_ == ps_list_item) para_state_ = ps_item_end;
            para_written_ = false;
        } else if (name == "\\line") {
            para_state_ = ps_line_break;
            para_written_ = false;
        } else if (name == "\\f") {
            const int32_t number = param_or(param, 0);
            // Starts at end_param, because read_font_name() needs the blank that ends the control
            // words; from next it would take "Arial" for one of them.
            if (in_font_table_) return read_font_name(end_param, number);
            if (number != current_font_) {
                current_font_ = number;
                font_changed_ = true;
                font_tag_written_ = false;
            }
        } else if (name == "\\plain") {
            bool any = false;
            for (uint8_t* s : {&bold_, &italic_, &underline_}) {
                if (*s == fs_open) *s = fs_closing;
                any = any || *s == fs_closing;
            }
            if (any || colour_ != 0) {
                colour_ = 0;
                font_tag_written_ = false;
                flush();
            }
        } else if (name == "\\fs") {
            // \fs counts half points: 24 is 12 points and class 3, 16 is 8 points and class 1.
            // Sizes under 6 or over 16 points share class 6, as does a missing number, which reads
            // as 11 and so as 5 points.
            const int32_t points = param_or(param, 11) / 2;
            const int32_t cls = points >= 6 && points <= 8     ? 1
                                : points >= 9 && points <= 10  ? 2
                                : points >= 11 && points <= 12 ? 3
                                : points >= 13 && points <= 14 ? 4
                                : points >= 15 && points <= 16 ? 5
                                                               : 6;
            if (cls != size_class_) {
                font_tag_written_ = false;
                size_class_ = cls;
                font_changed_ = true;
            }
        } else if (name == "\\tab") {
            emit('\t');
        } else if (name == "\\b" || name == "\\i" || name == "\\ul") {
            font_tag_written_ = false;
            uint8_t& s = name == "\\b" ? bold_ : name == "\\i" ? italic_ : underline_;
            if (s == fs_off) s = fs_requested;
        } else if (name == "\\cf") {
            const int32_t colour = param_or(param, 0);
            if (colour != colour_) {
                font_tag_written_ = false;
                font_changed_ = true;
                colour_ = colour;
            }
        } else if (name == "\\qc" || name == "\\qr") {
            alignment_ = name == "\\qc" ? al_centre : al_right;
            para_written_ = false;
        } else if (name == "\\pntext") {
            para_written_ = false;
            para_state_ = ps_list_item;
            return group_end(end_param);
        } else if (name == "\\fi") {
            para_written_ = false;
            para_state_ = ps_list_start;
            // Written at once: a \pntext that follows sets its own state and would otherwise
            // replace the pending list start.
            flush();
        } else if (name == "\\pard") {
            // A list state stays set after its flush, which is how \pard finds a list still open
            // and closes it.
            if (para_state_ > 0) para_state_ = ps_list_end;
            para_written_ = false;
            flush();
            // flush() has just set this to true, but the new paragraph is still to be written. Two
            // \pard in a row therefore give two P tags.
            para_written_ = false;
            para_state_ = ps_paragraph;
        } else if (name == "\\red") {
            // An entry is built over three words: 255, 0 and 0 give "#FF", "#FF00" and "#FF0000",
            // which \blue then adds to the table. With 4096 three times the text is cut to
            // "#100010001".
            colour_text_ = "#" + hex2(param_or(param, 255));
            colour_text_.resize(std::min(colour_text_.size(), kMaxColourText));
        } else if (name == "\\green" || name == "\\blue") {
            colour_text_ += hex2(param_or(param, 255));
            colour_text_.resize(std::min(colour_text_.size(), kMaxColourText));
            if (name == "\\blue") colours_.push_back(colour_text_);
        } else if (name == "\\deff") {
            default_font_ = param_or(param, 0);
        } else if (name == "\\fonttbl") {
            in_font_table_ = true;
            table_depth_ = depth_;
        } else if (name == "\\colortbl") {
            in_colour_table_ = true;
            table_depth_ = depth_;
            // The ';' after \colortbl stands for an empty entry 0; it moves the first defined
            // colour to index 1, where \cf1 looks for it.
            if (next > end_param) colours_.emplace_back();
        } else if (name == "\\deflang") {
            reset();
        } else if (name == "\\ansicpg") {
            chars_.SetCodePage(param_or(param, 0));
        } else if (name == "\\uc") {
            chars_.SetFallbackCount(param_or(param, kDefaultUnicodeSkip));
        } else if (name == "\\stylesheet" || name == "\\info") {
            return group_end(end_param);
        }
        return next;
    }

    // A font table entry after its number: passes over the rest of its
    // control words and any complete groups, takes the name up to ';' (or
    // the end of the entry's group) and goes on at that group's closing
    // brace.
    size_t read_font_name(size_t p, int32_t number) {
        const size_t n = in_.size();
        while (p < n && in_[p] != ' ' && in_[p] != '{' && in_[p] != '}') {
            if (in_[p] == '\\') ++p;
            if (p < n) ++p;
        }
        while (p < n && in_[p] == '{') {
            p = group_end(p + 1);
            if (p < n) ++p;
        }
        // A blank that ended the last control word stays in the name: "\f0\fswiss Arial;" gives "
        // Arial".
        const size_t start = p;
        while (p < n && in_[p] != ';' && in_[p] != '}') ++p;
        fonts_[number] = std::string(in_.substr(start, std::min(p - start, kMaxFontName)));
        return group_end(p);
    }

    // Puts the formatting back to its start values, with the font that \deff named; a \deff has to
    // come before \deflang to take effect. The font and colour tables stay.
    void reset() {
        alignment_ = al_left;
        para_state_ = ps_none;
        para_written_ = false;
        current_font_ = default_font_;
        size_class_ = 3;
        colour_ = 0;
        bold_ = italic_ = underline_ = fs_off;
        font_tag_written_ = false;
        in_font_table_ = in_colour_table_ = false;
    }

    void emit(char c) {
        flush();
        put(c);
    }

    void put(char c) {
        switch (c) {
        case '\0': break;
        case '\t': out_ += "&#9;"; break;
        case '&': out_ += "&amp;"; break;
        case '<': out_ += "&lt;"; break;
        case '>': out_ += "&gt;"; break;
        default: out_ += c;
        }
    }

    // Escaped characters wait in the decoder until something else comes;
    // the output before them is flushed when the first one comes.
    void text_byte(uint8_t byte) {
        // Later bytes must not flush: that would drain the decoder between the two bytes of a
        // character such as \'82\'a0 in code page 932.
        if (chars_.Empty()) flush();
        chars_.AddByte(byte);
    }

    // Writes the waiting escaped characters.
    void drain() {
        for (char c : chars_.Take()) put(c);
    }

    // Writes the tag that the state of one style calls for and moves the state on: requested
    // becomes open, closing becomes off. With reopen, a style already open is written again, as
    // after a new FONT tag; without it, open and closing styles are left alone.
    void style_tag(uint8_t& s, char letter, bool reopen) {
        if (s == fs_requested || (reopen && s == fs_open)) {
            out_ += '<';
            out_ += letter;
            out_ += '>';
            s = fs_open;
        } else if (reopen && s == fs_closing) {
            out_ += "</";
            out_ += letter;
            out_ += '>';
            s = fs_off;
        }
    }

    // Writes what is pending in a fixed order: waiting characters, end tags of styles, the
    // paragraph element, then FONT and style tags. Both written flags are true afterwards, so a
    // second call without a change between adds nothing.
    void flush() {
        drain();
        // A paragraph element is due. Styles are closed before it so that inline tags do not reach
        // across it; a style merely requested has no tag yet and keeps its request.
        const bool closing = !para_written_ && para_state_ >= 0;
        if (closing) {
            for (auto [s, letter] : {std::pair{&bold_, 'B'}, {&italic_, 'I'}, {&underline_, 'U'}}) {
                if (*s == fs_open || *s == fs_closing) {
                    out_ += "</";
                    out_ += letter;
                    out_ += '>';
                    *s = fs_off;
                }
            }
        }
        if (!para_written_) {
            // A copy, because the switch changes para_state_ and the test after it needs the old
            // value.
            const int8_t state = para_state_;
            if ((state == ps_list_start || state == ps_list_item) && alignment_ != al_left)
                out_ += alignment_ == al_right ? "<DIV ALIGN=RIGHT>" : "<DIV ALIGN=CENTER>";
            switch (state) {
            case ps_paragraph:
                out_ += "\r\n<P ";
                if (alignment_ == al_right) out_ += "ALIGN=RIGHT ";
                if (alignment_ == al_centre) out_ += "ALIGN=CENTER ";
                out_ += "style=\"margin: 0\">";
                alignment_ = al_left;
                para_state_ = ps_none;
                break;
            case ps_list_start: out_ += "\r\n<UL>"; break;
            case ps_list_item: out_ += "\r\n<LI>"; break;
            case ps_item_end: out_ += "</LI>"; break;
            case ps_list_end:
                out_ += "\r\n</UL>";
                if (alignment_ == al_left) out_ += "<BR>";
                break;
            case ps_line_break: out_ += "<BR>\r\n&nbsp; &nbsp; &nbsp;"; break;
            default: break;
            }
            if (state == ps_list_end || state == ps_line_break) {
                para_state_ = ps_none;
                if (alignment_ != al_left) {
                    out_ += "</DIV>\r\n";
                    alignment_ = al_left;
                }
            }
            para_written_ = true;
        }
        if (closing) {
            style_tag(bold_, 'B', false);
            style_tag(italic_, 'I', false);
            style_tag(underline_, 'U', false);
        }
        if (!font_tag_written_) {
            if (font_changed_) {
                out_ += "<FONT ";
                if (auto f = fonts_.find(current_font_); f != fonts_.end())
                    out_ += "FACE=\"" + html_attribute_escape(f->second) + "\" ";
                // An empty entry, such as the one that \cf0 selects after "\colortbl;", gives no
                // COLOR, nor does a number beyond the table.
                if (colour_ >= 0 && size_t(colour_) < colours_.size() && !colours_[size_t(colour_)].empty())
                    out_ += "COLOR=\"" + colours_[size_t(colour_)] + "\" ";
                out_ += "SIZE=\"" + std::to_string(size_class_) + "\">";
                font_changed_ = false;
            }
            style_tag(bold_, 'B', true);
            style_tag(italic_, 'I', true);
            style_tag(underline_, 'U', true);
            font_tag_written_ = true;
        }
    }

    std::string_view in_;
    std::string out_;
    vcl::TRtfCharDecoder chars_;
    int64_t depth_ = 0;
    // The group depth at which \fonttbl or \colortbl stood; 0 outside a table.
    int64_t table_depth_ = 0;
    bool in_font_table_ = false;
    bool in_colour_table_ = false;
    std::map<int32_t, std::string> fonts_;
    std::vector<std::string> colours_;
    std::string colour_text_;
    int32_t default_font_ = 0;
    int32_t current_font_ = 0;
    int32_t size_class_ = 3;
    int32_t colour_ = 0;
    uint8_t bold_ = fs_off;
    uint8_t italic_ = fs_off;
    uint8_t underline_ = fs_off;
    uint8_t alignment_ = al_left;
    int8_t para_state_ = ps_none;
    bool para_written_ = false;
    // Font, size or colour has changed since the last FONT tag. A \b alone leaves this false and
    // so writes no FONT tag.
    bool font_changed_ = false;
    bool font_tag_written_ = false;
};

// A character in the process's code set; U+FFFD for a surrogate or a
// number beyond Unicode.
std::string code_set_char(uint32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    std::string utf8;
    vcl::AppendUtf8Char(utf8, code);
    return vcl::Utf8ToAnsi(utf8);
}

std::string decode_entity(std::string_view name) {
    if (!name.empty() && name[0] == '#') {
        if (name.size() == 1) return {};
        uint32_t code = 0;
        for (char c : name.substr(1)) {
            if (!is_digit(c)) return {};
            // The cap lies one past the last Unicode number, so a long run of digits stays invalid
            // instead of wrapping round, and code_set_char() makes it U+FFFD.
            code = std::min<uint32_t>(code * 10 + uint32_t(c - '0'), 0x110000);
        }
        return code == 0 ? std::string() : code_set_char(code);
    }
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "quot") return "\"";
    if (name == "nbsp") return code_set_char(0xA0);
    return {};
}

} // namespace

std::string html_attribute_escape(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        case '\'': r += "&#39;"; break;
        default: r += c;
        }
    }
    return r;
}

std::string RtfToHtml(std::string_view rtf) {
    return RtfConverter(rtf).run();
}

// One pass with two flags. An entity's characters gather in a buffer and reach the text at the
// ';', so what is still gathered at the end is dropped. A '<' is tested before the entity state: a
// tag inside an entity is skipped and the entity goes on after it.
std::string html2plaintext(std::string_view html) {
    std::string text;
    std::string entity;
    bool in_tag = false;
    bool in_entity = false;
    for (char c : html) {
        if (in_tag) {
            if (c == '>') in_tag = false;
        } else if (c == '<') {
            in_tag = true;
        } else if (in_entity) {
            if (c == ';') {
                text += decode_entity(entity);
                entity.clear();
                in_entity = false;
            } else {
                entity += c;
            }
        } else if (c == '&') {
            in_entity = true;
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace Quorvelcube
