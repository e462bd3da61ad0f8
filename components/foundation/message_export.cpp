/*
 * Writes a message catalogue out as a text template for translators: fixed header lines, then one
 * line for each record whose section bit is in the caller's mask. ExportTextMessages walks the
 * catalogue under its mutex, section_of classes each record, escaped prepares its text for a
 * quoted value, and TemplateWriter converts each finished line to Latin-1. Records come out in
 * catalogue order; nothing is sorted beforehand.
 */
#include <cstdio>
#include <string>

#include "components/foundation/text_messages.h"
#include "components/foundation/text_messages_internal.h"
#include "platform/codepage/codepage.h"

namespace Quorvelcube {

namespace {

constexpr const char* organisation = "Tessaform";

enum : uint32_t { secTerms = 1, secContext = 2, secEnumerated = 4, secErrors = 8 };

// The order of the tests decides: a term is a term whatever its id, and a name starting with ERR_
// counts only when the id is positive. The 0 for mkNoTemplate matches no mask, so such records are
// never written.
uint32_t section_of(const TQuorvelMessageData& r) {
    if (r.kind & mkNoTemplate) return 0;
    if (r.kind & mkTerm) return secTerms;
    if (r.id <= 0) return secContext;
    if (std::string(r.name).rfind("ERR_", 0) == 0) return secErrors;
    return secEnumerated;
}

const char* section_name(uint32_t section) {
    switch (section) {
    case secTerms:
        return "Terms";
    case secContext:
        return "Context-specified messages";
    case secEnumerated:
        return "Enumerated messages";
    default:
        return "Error messages";
    }
}

// Bytes without a short escape become unpadded hex, so 0x0B gives \xB. Tab and carriage return
// stay raw.
std::string escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case 0x07:
            out += "\\a";
            break;
        case 0x08:
            out += "\\b";
            break;
        case 0x0A:
            out += "\\n";
            break;
        case 0x0C:
            out += "\\f";
            break;
        case 0x5C:
            out += "\\\\";
            break;
        default:
            if ((c >= 0x01 && c <= 0x19 && c != 0x09 && c != 0x0D) || c == 0x7F)
                out += QuorvelFormatString("\\x%X", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out;
}

class TemplateWriter {
public:
    explicit TemplateWriter(std::FILE* f) : f_(f) {}
    // Characters that Latin-1 lacks are lost here; Cyrillic letters, for example, come out as
    // question marks.
    void line(const std::string& text) {
        const std::string latin1 = vcl::ConvertCharset(text, vcl::AnsiCodeSet(), "ISO-8859-1");
        std::fwrite(latin1.data(), 1, latin1.size(), f_);
        std::fputc('\n', f_);
    }

private:
    std::FILE* f_;
};

} // namespace

int ExportTextMessages(const std::string& name, uint32_t sections, const std::string& file_name) {
    std::FILE* f = file_name.empty() ? stdout : std::fopen(file_name.c_str(), "wb");
    // A file that cannot be opened gives the same 0 as an export without records.
    if (!f) return 0;
    TemplateWriter out(f);
    out.line("# -*- coding: latin-1 -*-");
    out.line("# Translation of messages for " + name + " project.");
    out.line(std::string("# Copyright (C) 2004 ") + organisation +
             ". Translate the quoted texts; keep every format specifier in its place.");
    out.line("#");
    out.line("");
    out.line("PROJECT.DIRECTORY = \"" + name + "\"");
    out.line(std::string("PROJECT.ORGANIZATION = \"") + organisation + "\"");
    out.line("PROJECT.LANGUAGE = \"" + GetLangName(static_cast<uint32_t>(detail::effective_language_id())) +
             "\"");
    out.line("");

    int count = 0;
    // Held until the return, because r points into the catalogue while the loop runs.
    std::lock_guard<std::recursive_mutex> lock(detail::catalogue_mutex());
    if (const TQuorvelMessageData* r = name.empty() ? nullptr : GetTextMessages(name.c_str())) {
        uint32_t previous = 0;
        for (; r->name; ++r) {
            const uint32_t section = section_of(*r);
            if (!(section & sections)) continue;
            // Sections are not grouped: a section that resumes after another gets a second
            // heading. Skipped records leave previous alone, so they never split a section.
            if (section != previous) {
                out.line("");
                out.line("#");
                out.line(std::string("# ") + section_name(section));
                out.line("#");
                previous = section;
            }
            // The current text wins; without one a term stands for itself and other records use
            // their built-in text.
            const char* value = r->current ? r->current : (r->kind & mkTerm) ? r->name : r->text;
            const std::string v = "\"" + escaped(value ? value : "") + "\"";
            if (section == secTerms)
                out.line("TERM[\"" + escaped(r->name) + "\"]=" + v);
            else if (section == secContext)
                out.line(std::string("CONTEXT[\"") + r->name + "\"]=" + v);
            else
                out.line(std::string("ID.") + r->name + "=" + v);
            ++count;
        }
    }
    // The process's standard output must stay open for later writers, so it is only flushed.
    if (f == stdout)
        std::fflush(f);
    else
        std::fclose(f);
    return count;
}

} // namespace Quorvelcube
