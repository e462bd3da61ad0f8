// The grid as an HTML 4.0 Transitional table whose cells use one CSS class
// per report style ("pxqs<index>"). The plain writer writes the table to its
// stream and the style sheet to CssStream; the file form wraps both in a
// document (head with title, character set and style sheet, body, and an
// optional picture under the table). Lines end with CR LF; block tags are
// indented with tabs by their depth.
//
// Every text from the grid is escaped: cell texts, the title, the picture
// and style-sheet links. Rich-text headers and footers are converted to
// HTML by RtfToHtml, which writes only its own tags. Everything written is
// valid in the code set the META names: sequences that are not become
// U+FFFD, or '?' in other code sets (vcl::AnsiValidText).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "components/export/export_model.h"
#include "components/export/rtf_html.h"

namespace Quorvelcube {

enum html_tag_t : uint8_t { ht_html = 0, ht_body = 1 };

// write_tag flags.
enum : uint32_t { wt_inline = 1, wt_open = 2, wt_close = 4, wt_no_eol = 8 };

// The context of every per-cell call.
struct cell_data_t {
    const cell_desc_t& cell;
    TQuorvelGrid* grid;
    const style_list_t& styles;
};

// & < > " ' tab LF CR as references, a blank at either end as &nbsp;; an
// empty text gives "&nbsp;".
std::string html_escape(std::string_view text);

// The character set of the process's texts by its IANA name ("utf-8").
std::string html_charset();

class TQuorvelHTMLReport : public TQuorvelStreamReport {
public:
    ~TQuorvelHTMLReport() override;

    // Writes the style sheet to CssStream (one in memory of its own when
    // none is set) and the table to the stream; true.
    bool export_data(const exp_data_t& data) override;
    // Around the table: nothing here.
    virtual void DoStartHTML(vcl::TStream* /*stream*/, vcl::TStream* /*css*/) {}
    virtual void DoEndHTML(vcl::TStream* /*stream*/) {}
    // The body's class (style 0); nothing for the html element.
    virtual std::string get_html_tag_params(html_tag_t tag);
    // "COLSPAN=n ", "ROWSPAN=n ", the class, NOWRAP for containers and
    // empty cells.
    virtual std::string get_cell_descriptor(const cell_data_t& data);
    virtual std::string get_cell_contents(const cell_data_t& data);
    virtual std::string get_style_name(int32_t index, Quorvelenums::TOLAPFieldType type);
    virtual void write_meta_data(vcl::TStream* stream);
    virtual void write_cell(const cell_data_t& data);
    // One CSS block for a class.
    virtual void write_style(vcl::TStream* stream, const std::string& name, const style_item_t& style,
                             int32_t index);
    virtual void write_css(const style_list_t& styles);

    // The block of style index, class "pxqs<index>", into CssStream.
    void write_style(int32_t index, const style_item_t& style);
    void write_html_header(vcl::TStream* stream, vcl::TStream* css);
    // The only way output is made: an optional tag (open or close, inline
    // or a block that indents and changes the depth), an optional attribute
    // text, and an end of line unless the tag is inline or wt_no_eol is
    // set (a closing tag always ends its line); invalid sequences replaced.
    void write_tag(vcl::TStream* stream, std::string_view tag, std::optional<std::string_view> attributes,
                   uint32_t flags);
    // A line of text; an empty one ends the current line when it is not at
    // its start.
    void write_line(vcl::TStream* stream, std::string_view text);

    vcl::TStream* CssStream() const noexcept { return css_stream_; }
    // Replaces the style-sheet stream, deleting the previous one when it was
    // owned; the new one is owned when the writer owns its streams (or as
    // told).
    void set_css_stream(vcl::TStream* stream) { set_css_stream(stream, OwnsStream()); }
    void set_css_stream(vcl::TStream* stream, bool owned);

    // Linked only when no style sheet was written.
    std::string StyleLink;
    // Every style but 1 black on white.
    bool Monochrome = false;
    uint32_t Depth = 0;
    bool AtLineStart = false;

protected:
    // The cell's attributes and contents.
    std::pair<std::string, std::string> get_cell_data(const cell_data_t& data);

private:
    vcl::TStream* css_stream_ = nullptr;
    bool owns_css_ = false;
};

// The file form of an HTML writer: a whole document in a file.
template <class R> class TFileHTMLReport : public TQuorvelFileReport<R> {
public:
    using TQuorvelFileReport<R>::TQuorvelFileReport;

    // A fresh style sheet in memory (the writer's own), then the file export.
    bool export_data(const exp_data_t& data) override {
        this->set_css_stream(vcl::Create<vcl::TMemoryStream>(), true);
        return TQuorvelFileReport<R>::export_data(data);
    }
    void DoStartHTML(vcl::TStream* stream, vcl::TStream* css) override {
        this->write_html_header(stream, css);
        this->write_tag(stream, "body", this->get_html_tag_params(ht_body), wt_open);
    }
    void DoEndHTML(vcl::TStream* stream) override {
        if (!Picture.empty()) {
            this->write_line(stream, "<br><br>");
            this->write_tag(stream, "img", "SRC=\"" + html_attribute_escape(Picture) + "\"", wt_open | wt_inline);
            this->write_line(stream, "");
        }
        this->write_tag(stream, "body", std::nullopt, wt_close);
        this->write_tag(stream, "html", std::nullopt, wt_close | wt_inline);
    }

    // The address of an image placed under the table.
    std::string Picture;
};

using TQuorvelHTMLFileReport = TFileHTMLReport<TQuorvelHTMLReport>;

} // namespace Quorvelcube
