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
// escaped \\ \{ \}, \ansicpg, \u and \uc. Other control words are ignored.
//
// The fragment is text of the process's code set: \' escapes are bytes in
// the document's code page (\ansicpg, 1252 when it names none or one this
// system lacks), \uN is the UTF-16 unit N whose next \ucN fallback
// characters (1 unless a \uc of the group or one around it says otherwise)
// are dropped; characters that the code set lacks become '?'. The filler
// after a \line is "&nbsp; &nbsp; &nbsp;". Bytes of 0x80 and above in the
// text itself are taken as the process's code set, sequences invalid there
// replaced (AnsiValidText).
std::string RtfToHtml(std::string_view rtf);

// & < > " ' as character references: a text for an attribute value between
// double quotes or for the title element.
std::string html_attribute_escape(std::string_view text);

// The text of an HTML fragment: tags dropped; the entities amp, lt, gt, quot
// and nbsp (U+00A0) and decimal references "&#n;" decoded into characters of
// the process's code set ('?' for one it lacks, U+FFFD for a number that is
// no character; a reference giving 0 or without digits adds nothing), other
// entities dropped, an entity still open at the end dropped. Other bytes
// pass unchanged. Never fails.
std::string html2plaintext(std::string_view html);

} // namespace Quorvelcube
