// Rich header and footer texts over arbitrary bytes: the converter either
// raises one of its two brace errors or writes a fragment in which every tag
// is one of its own and every '&' starts one of its own entities, and which
// is valid text of the process's code set, whatever the text held; the
// plain-text converter takes any input and keeps valid text valid.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "components/export/rtf_html.h"
#include "platform/codepage/codepage.h"
#include "platform/core/exceptions.h"

namespace {

bool take(std::string_view s, size_t& i, std::string_view what) {
    if (s.substr(i, what.size()) != what) return false;
    i += what.size();
    return true;
}

// A quoted attribute value without quotes or angle brackets in it.
bool take_value(std::string_view s, size_t& i) {
    if (!take(s, i, "\"")) return false;
    while (i < s.size() && s[i] != '"') {
        if (s[i] == '<' || s[i] == '>') return false;
        ++i;
    }
    return take(s, i, "\"");
}

bool take_tag(std::string_view s, size_t& i) {
    for (std::string_view plain : {"<B>", "</B>", "<I>", "</I>", "<U>", "</U>", "<UL>", "</UL>", "<LI>",
                                   "</LI>", "<BR>", "</DIV>", "<DIV ALIGN=RIGHT>", "<DIV ALIGN=CENTER>"})
        if (take(s, i, plain)) return true;
    if (take(s, i, "<P ")) {
        if (!take(s, i, "ALIGN=RIGHT ")) take(s, i, "ALIGN=CENTER ");
        return take(s, i, "style=\"margin: 0\">");
    }
    if (take(s, i, "<FONT ")) {
        if (take(s, i, "FACE=") && !(take_value(s, i) && take(s, i, " "))) return false;
        if (take(s, i, "COLOR=") && !(take_value(s, i) && take(s, i, " "))) return false;
        return take(s, i, "SIZE=\"") && i < s.size() && s[i] >= '1' && s[i] <= '6' && take(s, ++i, "\">");
    }
    return false;
}

void check_fragment(std::string_view html) {
    size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '\0' || c == '>') std::abort();
        if (c == '<') {
            if (!take_tag(html, i)) std::abort();
        } else if (c == '&') {
            bool known = false;
            for (std::string_view e : {"&amp;", "&lt;", "&gt;", "&#9;", "&nbsp;"})
                known = known || take(html, i, e);
            if (!known) std::abort();
        } else {
            ++i;
        }
    }
}

} // namespace

TESSAFORM_FUZZ_TARGET(rtf_html) {
    using namespace Quorvelcube;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    html2plaintext(in);
    std::string html;
    try {
        html = RtfToHtml(in);
    } catch (const vcl::Exception& e) {
        if (e.Message() != "Error processing rtf: StackUnderflow" &&
            e.Message() != "Error processing rtf: UnmatchedBrace")
            std::abort();
        return 0;
    }
    check_fragment(html);
    if (vcl::AnsiValidText(html) != html) std::abort();
    const std::string text = html2plaintext(html);
    if (vcl::AnsiValidText(text) != text) std::abort();
    return 0;
}
