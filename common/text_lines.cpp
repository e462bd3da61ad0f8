/*
 * Recognises the line end at the start of a text, and turns a recognised one back into its
 * characters.
 */
#include "common/text_lines.h"

namespace vorn {

line_end line_end_at(std::string_view text) noexcept {
    if (text.empty()) return line_end::none;
    if (text[0] == '\n') return line_end::lf;
    if (text[0] != '\r') return line_end::none;
    if (text.size() > 1 && text[1] == '\n') return line_end::cr_lf;
    // Three characters are needed here: "\r\r" at the end of the input, or "\r\rx", is one lone
    // cr.
    if (text.size() > 2 && text[1] == '\r' && text[2] == '\n') return line_end::cr_cr_lf;
    return line_end::cr;
}

std::string_view line_end_text(line_end end) noexcept {
    switch (end) {
    case line_end::lf:
        return "\n";
    case line_end::cr_lf:
        return "\r\n";
    case line_end::cr_cr_lf:
        return "\r\r\n";
    case line_end::cr:
        return "\r";
    default:
        return {};
    }
}

} // namespace vorn
