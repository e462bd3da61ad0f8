/*
 * Writes an export table as nested HTML tables and its styles as CSS rules, one class per style
 * index. export_data first fills the CSS stream, then calls DoStartHTML, writes the rows and calls
 * DoEndHTML, so a document form can copy the finished style sheet into its head. Tags, texts and
 * rules go through write_tag, which keeps the indentation in Depth and the line state in
 * AtLineStart. Both streams share these two fields, so they are reset when output moves from one
 * stream to the other.
 */
#include "components/export/html_report.h"

#include <cctype>

#include "common/format.h"
#include "platform/codepage/codepage.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;

// Works byte by byte, so each byte of a UTF-8 character passes through html_attribute_escape alone
// and has to come back unchanged.
std::string html_escape(std::string_view text) {
    std::string r;
    r.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\t')
            r += "&#9;";
        else if (c == '\n')
            r += "&#10;";
        else if (c == '\r')
            r += "&#13;";
        else if (c == ' ' && (i == 0 || i + 1 == text.size()))
            r += "&nbsp;";
        else
            r += html_attribute_escape(text.substr(i, 1));
    }
    return r.empty() ? "&nbsp;" : r;
}

// The name is put in lower case first because the comparisons below expect it: "CP1252" becomes
// "cp1252", and dropping its first two letters gives "windows-1252".
std::string html_charset() {
    std::string name = vcl::AnsiCodeSet();
    // tolower is undefined for negative values, which a plain char above 0x7F can be.
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    // glibc's names for the Windows code pages.
    if (name.rfind("cp125", 0) == 0) return "windows-" + name.substr(2);
    // glibc reports plain ASCII, the code set of the C locale, under this name.
    if (name == "ansi_x3.4-1968") return "us-ascii";
    return name;
}

TQuorvelHTMLReport::~TQuorvelHTMLReport() {
    if (owns_css_) delete css_stream_;
}

// Passing the stream already set changes only its ownership; without the comparison an owned
// stream would be deleted and then stored again.
void TQuorvelHTMLReport::set_css_stream(vcl::TStream* stream, bool owned) {
    if (stream != css_stream_ && owns_css_) delete css_stream_;
    css_stream_ = stream;
    owns_css_ = owned;
}

void TQuorvelHTMLReport::write_tag(vcl::TStream* stream, std::string_view tag,
                                   std::optional<std::string_view> attributes, uint32_t flags) {
    // Text without a tag must not count as opening or closing a block, or it would shift Depth.
    if (tag.empty()) flags &= ~(wt_open | wt_close);
    const bool closing = (flags & wt_close) != 0;
    std::string out;
    if ((flags & (wt_open | wt_close)) != 0 && (flags & wt_inline) == 0) {
        // A closing tag steps back before it indents, so it lines up with its opening tag: TR
        // opened at depth 1 gets one tab and leaves 2, and its close returns to 1. Depth is
        // unsigned, so it must not go below 0.
        if (closing && Depth > 0) --Depth;
        out.append(Depth, '\t');
        if (!closing) ++Depth;
    } else if (AtLineStart) {
        out.append(Depth, '\t');
    }
    AtLineStart = false;
    if (!tag.empty()) {
        out += closing ? "</" : "<";
        out += tag;
    }
    if (attributes) {
        // The blank depends on attributes being present, not on their having text: an empty string
        // gives "<html >", nullopt gives "<head>".
        if (!tag.empty()) out += ' ';
        out += *attributes;
    }
    if (!tag.empty()) out += '>';
    if ((flags & (wt_inline | wt_no_eol)) == 0 || closing) {
        out += "\r\n";
        AtLineStart = true;
    }
    // Texts from cube files may hold bytes that are no characters of the
    // code set the document declares, and control characters that HTML
    // does not allow (ESC, NEL, ...): those show as the run log shows them.
    out = vcl::AnsiVisibleText(vcl::AnsiValidText(out), {vcl::vfKeepTab, vcl::vfKeepLineBreaks});
    stream->WriteBuffer(out.data(), int64_t(out.size()));
}

// Callers pass an empty text to end the line after an inline opening tag; at a line start that
// would add a blank line, so nothing is written.
void TQuorvelHTMLReport::write_line(vcl::TStream* stream, std::string_view text) {
    if (text.empty() && AtLineStart) return;
    write_tag(stream, {}, text, 0);
}

std::string TQuorvelHTMLReport::get_html_tag_params(html_tag_t tag) {
    return tag == ht_body ? vorn::format_to_string("class=\"%s%d\"", "pxqs", 0) : std::string();
}

// Has to match the class name write_style gives the same index, or the cell finds no rule.
std::string TQuorvelHTMLReport::get_style_name(int32_t index, TOLAPFieldType) {
    return vorn::format_to_string("pxqs%d", index);
}

std::string TQuorvelHTMLReport::get_cell_contents(const cell_data_t& data) {
    return html_escape(data.cell.GetText(data.grid, data.styles));
}

// Each part but NOWRAP ends in a blank so that more can be appended directly; write_cell trims the
// result.
std::string TQuorvelHTMLReport::get_cell_descriptor(const cell_data_t& data) {
    const cell_desc_t& cell = data.cell;
    std::string attributes;
    if (cell.colspan > 1) attributes += vorn::format_to_string("COLSPAN=%d ", cell.colspan);
    if (cell.rowspan > 1) attributes += vorn::format_to_string("ROWSPAN=%d ", cell.rowspan);
    attributes += "class=\"" + get_style_name(cell.style, cell.data_type) + "\" ";
    if (cell.kind == ck_container || cell.kind == ck_empty) attributes += "NOWRAP";
    return attributes;
}

std::pair<std::string, std::string> TQuorvelHTMLReport::get_cell_data(const cell_data_t& data) {
    std::string attributes = get_cell_descriptor(data);
    const cell_desc_t& cell = data.cell;
    // A container has no text of its own; export_data fills it with a nested table.
    if (cell.kind == ck_container) return {attributes, {}};
    std::string contents;
    if (cell.kind == ck_header || cell.kind == ck_footer) {
        const std::string text = cell.GetText(data.grid, data.styles);
        contents = is_rtf_text(text) ? RtfToHtml(text) : html_escape(text);
    } else {
        contents = get_cell_contents(data);
    }
    // Looks for a blank or a hyphen in the finished HTML, since a browser may break the line
    // there: "-3" gets NOWRAP, "abcdef" does not.
    if (vcl::Trim(contents).find_first_of(" -") != std::string::npos) attributes += "NOWRAP";
    return {attributes, contents};
}

void TQuorvelHTMLReport::write_cell(const cell_data_t& data) {
    auto [attributes, contents] = get_cell_data(data);
    const bool container = data.cell.kind == ck_container;
    // A container cell is opened as a block and left open, one level deeper, until close_nested in
    // export_data closes it. Other cells are opened, filled and closed on one line.
    write_tag(Stream(), "TD", vcl::Trim(attributes), wt_open | (container ? 0u : uint32_t(wt_inline)));
    if (!contents.empty()) write_tag(Stream(), {}, contents, wt_no_eol);
    if (!container) write_tag(Stream(), "TD", std::nullopt, wt_close | wt_inline);
}

void TQuorvelHTMLReport::write_meta_data(vcl::TStream* stream) {
    write_line(stream, "<META content=\"text/html; charset=" + html_attribute_escape(html_charset()) +
                           "\" http-equiv=Content-Type>");
}

namespace {

// ColorToRGB comes first because a TColor can stand for a system colour, which has no red, green
// and blue parts of its own.
std::string rgb_text(vcl::TColor colour) {
    const vcl::TColor rgb = vcl::ColorToRGB(colour);
    return vorn::format_to_string("%02X%02X%02X", vcl::GetRValue(rgb), vcl::GetGValue(rgb), vcl::GetBValue(rgb));
}

} // namespace

void TQuorvelHTMLReport::write_style(vcl::TStream* stream, const std::string& name, const style_item_t& style,
                                     int32_t index) {
    vcl::TColor background = style.bk_color;
    vcl::TColor text = style.font_color;
    if (Monochrome && index != 1) {
        background = vcl::clWhite;
        text = vcl::clBlack;
    }
    // Puts an empty line before the block even at a line start, where write_line would write
    // nothing.
    write_tag(CssStream(), {}, std::nullopt, 0);
    const char* n = name.c_str();
    write_line(stream, vorn::format_to_string("/* %s - %s */", n, style.name.c_str()));
    write_line(stream, vorn::format_to_string(".%s { background: #%s; }", n, rgb_text(background).c_str()));
    write_line(stream, vorn::format_to_string(".%s { color: #%s; }", n, rgb_text(text).c_str()));
    write_line(stream, vorn::format_to_string(".%s { font: normal; }", n));
    // Values other than 0 and 1 are centred.
    const char* align = style.alignment == 0 ? "left" : style.alignment == 1 ? "right" : "center";
    write_line(stream, vorn::format_to_string(".%s { text-align: %s; }", n, align));
    write_line(stream, vorn::format_to_string(".%s { vertical-align: top; }", n));
    if (style.font_style.Contains(vcl::fsBold)) write_line(stream, vorn::format_to_string(".%s { font-weight: bold; }", n));
    write_line(stream, vorn::format_to_string(".%s { font-size: %d; }", n, style.font_size * 2));
}

void TQuorvelHTMLReport::write_style(int32_t index, const style_item_t& style) {
    write_style(CssStream(), vorn::format_to_string("%s%d", "pxqs", index), style, index);
}

void TQuorvelHTMLReport::write_css(const style_list_t& styles) {
    for (int32_t i = 0; i < styles.count(); ++i) write_style(i, styles[i]);
    // Does nothing after a style block, which has ended its line; with no styles it writes a
    // single line end.
    write_line(CssStream(), "");
}

void TQuorvelHTMLReport::write_html_header(vcl::TStream* stream, vcl::TStream* css) {
    // This document type puts browsers in quirks mode, which reads the unitless font sizes of
    // write_style as pixels; in standards mode they would be ignored.
    write_line(stream, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">");
    // Opened inline, so the contents are not indented; the tag stays open for DoEndHTML to close.
    write_tag(stream, "html", get_html_tag_params(ht_html), wt_open | wt_inline);
    write_line(stream, "");
    write_tag(stream, "head", std::nullopt, wt_open | wt_inline);
    write_line(stream, "");
    write_tag(stream, "title", std::nullopt, wt_open | wt_inline);
    if (!Title.empty()) write_tag(stream, {}, html_attribute_escape(Title), wt_no_eol);
    write_tag(stream, "title", std::nullopt, wt_close | wt_inline);
    write_meta_data(stream);
    if (css && css->Size() > 0) {
        write_tag(stream, "STYLE", "type=\"text/css\"", wt_open | wt_inline);
        write_line(stream, "");
        write_line(stream, "<!--");
        // A count of 0 copies the whole source from its beginning, wherever writing the rules left
        // its position.
        stream->CopyFrom(css, 0);
        write_line(stream, "-->");
        write_tag(stream, "STYLE", std::nullopt, wt_close | wt_inline);
    } else if (!StyleLink.empty()) {
        write_line(stream, "<link rel=stylesheet type=text/css href=\"" + html_attribute_escape(StyleLink) + "\">");
    }
    write_tag(stream, "head", std::nullopt, wt_close | wt_inline);
}

bool TQuorvelHTMLReport::export_data(const exp_data_t& data) {
    if (!css_stream_) set_css_stream(vcl::Create<vcl::TMemoryStream>(), true);
    vcl::TStream* out = Stream();
    AtLineStart = false;
    Depth = 0;
    // Comes before DoStartHTML, because write_html_header decides by the size of the CSS stream
    // whether to embed it.
    write_css(*data.styles);
    AtLineStart = false;
    Depth = 0;
    DoStartHTML(out, CssStream());
    write_tag(out, "TABLE", "border=1 CELLPADDING=2 CELLSPACING=0", wt_open);
    // Closes one container in the reverse order of its opening: the inner row, the inner table,
    // then the cell around them.
    auto close_nested = [&] {
        write_tag(out, "TR", std::nullopt, wt_close);
        write_tag(out, "TABLE", std::nullopt, wt_close);
        write_tag(out, "TD", std::nullopt, wt_close);
    };
    const exp_table_t& table = *data.table;
    for (int32_t r = 0; r < table.count(); ++r) {
        const exp_row_t& row = table.item(r);
        if (row.count() == 0) continue;
        write_tag(out, "TR", std::nullopt, wt_open);
        int32_t nested = 0;
        for (int32_t i = 0; i < row.count(); ++i) {
            const cell_desc_t& cell = row.item(i);
            // nested counts the open containers. After a container at level 0 it is 1, so cells of
            // level 1 stay inside, and the next cell of level 0 closes the inner table first.
            if (nested > cell.level) {
                close_nested();
                --nested;
            }
            write_cell(cell_data_t{cell, data.grid, *data.styles});
            if (cell.kind == ck_container) {
                write_tag(out, "TABLE", "border=1 FRAME=\"rhs\" CELLPADDING=0 CELLSPACING=0", wt_open);
                write_tag(out, "TR", std::nullopt, wt_open);
                ++nested;
            }
        }
        // Containers that reach the end of the row are closed here, before the outer row's own
        // closing tag.
        for (; nested > 0; --nested) close_nested();
        write_tag(out, "TR", std::nullopt, wt_close);
    }
    write_tag(out, "TABLE", std::nullopt, wt_close);
    DoEndHTML(out);
    return true;
}

} // namespace Quorvelcube
