// Two small text converters for the grid's rich header and footer texts:
// RtfToHtml turns a subset of RTF into an HTML fragment (the HTML reports put
// it into the header or footer cell), html2plaintext strips an HTML fragment
// down to its text (for the plain-text and CSV reports).
//
// Header and footer texts come from cube files, so both read outside input:
// every construct ends at the end of the text, numeric parameters saturate,
// and nothing in the RTF can add markup beyond the fixed set of tags the
// converter writes itself (font names are escaped).
#pragma once

#include <string>
#include <string_view>

namespace Quorvelcube {

// The HTML fragment of an RTF text; "" for "". Raises the class library's
// general exception "Error processing rtf: StackUnderflow" for a closing
// brace without its opening one, "Error processing rtf: UnmatchedBrace" for
// a group left open at the end.
//
// Understood: \par \line \f \plain \fs \tab \b \i \ul \cf \qc \qr \pntext \fi
// \pard \red \green \blue \deff \fonttbl \colortbl \deflang, \stylesheet and
// \info (skipped), \* destinations (skipped), \' hexadecimal escapes and the
// escaped \\ \{ \}. Other control words are ignored; bytes of 0x80 and above
// pass unchanged.
std::string RtfToHtml(std::string_view rtf);

// & < > " ' as character references: a text for an attribute value between
// double quotes or for the title element.
std::string html_attribute_escape(std::string_view text);

// The text of an HTML fragment: tags dropped; the entities amp, lt, gt, quot
// and nbsp (a blank) and decimal references "&#n;" (the low byte of n; a
// reference giving 0 or without digits adds nothing) decoded, other
// entities dropped, an entity still open at the end dropped. Never fails.
std::string html2plaintext(std::string_view html);

} // namespace Quorvelcube
