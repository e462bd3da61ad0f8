// The "ccfl" text of a calculation context and the older INI-like form.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/c_locale.h"
#include "components/formula/quorvel_calc.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_utils.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

namespace {

// The leading '#' is how the Load methods recognise this form; load_contemporary then skips the
// line as a comment.
constexpr const char* FirstLine = "# -*- mode: ccfl -*-";

// Tells save whether a constant's name can stand bare. Letters are ASCII only, so "Unit price" or
// an accented name goes into braces.
bool is_identifier(const std::string& name) {
    if (name.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(name[0])) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

bool is_comment(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    return i < line.size() && line[i] == '#';
}

// A constant line: ' '* (identifier | '{' [^{}]+ '}') ' '* '=' ' '* [^# \t]+ ' '*.
bool parse_constant_line(const std::string& line, std::string& name, std::string& value) {
    // False sends the line to the functions, so the whole line has to match: "{Unit price} = 2.5"
    // gives "Unit price" and "2.5", while "a = b + c" stops at '+' and is refused.
    size_t i = 0, n = line.size();
    while (i < n && line[i] == ' ') ++i;
    if (i < n && line[i] == '{') {
        const size_t start = ++i;
        while (i < n && line[i] != '{' && line[i] != '}') ++i;
        if (i == n || line[i] != '}' || i == start) return false;
        name = line.substr(start, i - start);
        ++i;
    } else {
        const size_t start = i;
        while (i < n && ((line[i] >= 'A' && line[i] <= 'Z') || (line[i] >= 'a' && line[i] <= 'z') ||
                         line[i] == '_' || (i > start && line[i] >= '0' && line[i] <= '9')))
            ++i;
        if (i == start) return false;
        name = line.substr(start, i - start);
    }
    while (i < n && line[i] == ' ') ++i;
    if (i == n || line[i] != '=') return false;
    ++i;
    while (i < n && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < n && line[i] != '#' && line[i] != ' ' && line[i] != '\t') ++i;
    if (i == start) return false;
    value = line.substr(start, i - start);
    while (i < n && line[i] == ' ') ++i;
    return i == n;
}

// The class library's float syntax with '.' as the decimal separator,
// read in the C locale; EConvertError for anything else.
double parse_number(const std::string& text) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    const std::string body = text.substr(i, n - i);
    // The syntax is checked by hand because strtod alone also takes "inf", "nan" and hexadecimal
    // numbers. ".5", "5." and "1e3" pass; ".", "1e" and an empty text do not.
    size_t k = 0, digits = 0;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++digits;
    if (k < body.size() && body[k] == '.') {
        ++k;
        while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++digits;
    }
    bool ok = digits > 0;
    if (ok && k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
        size_t exponent = 0;
        while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k, ++exponent;
        ok = exponent > 0;
    }
    double value = 0.0;
    if (ok && k == body.size()) {
        // strtod sets errno on a range error but does not clear it, so an old ERANGE could pass
        // for an overflow.
        errno = 0;
        char* end = nullptr;
        value = strtod_l(body.c_str(), &end, vorn::c_locale());
        ok = end == body.c_str() + body.size();
        // Magnitudes above the largest double but no greater than 1.79769313486232E308 become the
        // largest double with their sign; 1E400 is refused. An underflow is not infinite, so it
        // keeps the tiny value or zero that strtod returned.
        if (ok && errno == ERANGE && std::isinf(value)) {
            // The largest double is written with 15 digits, rounded up past it.
            const long double wide = strtold_l(body.c_str(), nullptr, vorn::c_locale());
            ok = std::fabs(wide) <= 1.79769313486232E308L;
            value = std::copysign(std::numeric_limits<double>::max(), value);
        }
    } else {
        ok = false;
    }
    if (!ok) throw vcl::EConvertError("'" + text + "' is not a valid floating point value");
    return value;
}

std::string number_text(double value) {
    return vcl::detail::float_general(value, 15, 0, '.');
}

// Splits at LF so that each list item is one line: "\n#\n# Constants\n#" becomes an empty line,
// "#", "# Constants" and "#". An empty text still adds one empty line.
void add_lines(vcl::TStrings* lines, const std::string& text) {
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        lines->Add(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos) return;
        start = lf + 1;
    }
}

} // namespace

void TCalcContext::save(vcl::TStrings* lines) const {
    lines->Clear();
    // An empty context gives an empty list, without even the first line; the Load methods accept
    // that.
    if (empty()) return;
    lines->Add(FirstLine);
    if (FConstants->Count() > 0) {
        add_lines(lines, "\n#\n# Constants\n#");
        for (int i = 0; i < FConstants->Count(); ++i) {
            const TCalcConstant* constant = FConstants->Items(i);
            const std::string& name = constant->FieldName();
            lines->Add((is_identifier(name) ? name : "{" + name + "}") + " = " +
                       number_text(constant->Value()));
        }
    }
    if (FFunctions->Count() > 0) {
        add_lines(lines, "\n#\n# Functions\n#");
        for (int i = 0; i < FFunctions->Count(); ++i) {
            std::string text = FFunctions->Items(i)->FieldName();
            // A line feed inside a function is written as backslash and line feed, which
            // load_contemporary joins again. The search resumes two characters on, past the
            // inserted pair; one character on, it would find the same line feed for ever.
            for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 2))
                text.replace(lf, 1, "\\\n");
            add_lines(lines, text);
            lines->Add(std::string());
        }
    }
}

void TCalcContext::Save(vcl::TWriter* writer) const {
    vcl::TStringList lines;
    save(&lines);
    write_strings(writer, &lines);
}

void TCalcContext::Save(vcl::TStream* stream) const {
    if (!stream) NullArgument();
    vcl::TStringList lines;
    save(&lines);
    lines.SaveToStream(stream);
}

void TCalcContext::Save(const std::string& file_name) const {
    vcl::TFileStream stream(file_name, vcl::fmCreate);
    Save(&stream);
}

void TCalcContext::Load(vcl::TReader* reader) {
    vcl::TStringList lines;
    read_strings(reader, &lines);
    // The lines are read in full before the old contents go, so an exception while reading leaves
    // the context as it was.
    reset();
    if (lines.Count() == 0) return;
    const std::string first = lines.Strings(0);
    // The first character picks the form: without a '#' there, even if the line is empty, the text
    // goes to the INI-like reader.
    if (!first.empty() && first[0] == '#')
        load_contemporary(&lines);
    else
        load_obsolete(&lines);
}

void TCalcContext::Load(vcl::TStream* stream) {
    if (!stream) NullArgument();
    vcl::TStringList lines;
    lines.LoadFromStream(stream);
    if (lines.Count() == 0) return;
    const std::string first = lines.Strings(0);
    // The INI-like form is accepted from a TReader, not from a stream.
    if (first.empty() || first[0] != '#') throw EOLAPCubeRead(ERR_MICRO_CALCCONTEXT);
    load_contemporary(&lines);
}

void TCalcContext::Load(const std::string& file_name) {
    vcl::TFileStream stream(file_name, vcl::fmOpenRead | vcl::fmShareDenyWrite);
    Load(&stream);
}

void TCalcContext::load_contemporary(const vcl::TStrings* lines) {
    const int count = lines->Count();
    for (int i = 0; i < count; ++i) {
        std::string line = lines->Strings(i);
        // This test sees just the first line of an entry; continuation lines are taken in below
        // without it, so a '#' line inside a function survives.
        if (is_comment(line) || vcl::Trim(line).empty()) continue;
        std::string name, value;
        if (parse_constant_line(line, name, value)) {
            const double number = parse_number(value);
            FConstants->Add(name, number);
            continue;
        }
        // The backslash becomes the line feed it stood for, and the appended line's own ending is
        // tested in turn. Advancing i keeps the outer loop from reading these lines again.
        while (!line.empty() && line.back() == '\\') {
            line.back() = '\n';
            if (i + 1 >= count) break;
            line += lines->Strings(++i);
        }
        FFunctions->add(line);
    }
}

void TCalcContext::load_obsolete(const vcl::TStrings* source) {
    vcl::TStringList lines;
    for (int i = 0; i < source->Count(); ++i) {
        std::string line = vcl::Trim(source->Strings(i));
        // Section headers are put in upper case for the lookups below; names and formulas keep
        // their case.
        if (!line.empty() && line[0] == '[') line = vcl::UpperCase(line);
        lines.Add(line);
    }
    const int general = lines.IndexOf("[GENERAL]");
    if (general < 0) throw EOLAPCubeRead(ERR_MICRO_CALCCONTEXT);
    std::string version;
    for (int i = general + 1; i < lines.Count(); ++i) {
        const std::string line = lines.Strings(i);
        if (line.substr(0, line.find('=')) == "version" && line.find('=') != std::string::npos) {
            version = value_from_index(&lines, i);
            break;
        }
    }
    // A missing version leaves the text empty and fails here too. Both checks come before the
    // Clear calls, so a refused text leaves the context untouched.
    if (version != "1.0") throw EOLAPCubeRead(ERR_MICRO_CONTEXTVER, {version});

    TOLAPFields::Updating bracket(FFunctions.get(), 0);
    FConstants->Clear();
    FFunctions->Clear();
    // Hands each line after the header to take, up to the next line starting with '[' or the end.
    // A missing section is skipped, so both are optional.
    auto section = [&](const char* header, const auto& take) {
        const int at = lines.IndexOf(header);
        if (at < 0) return;
        for (int i = at + 1; i < lines.Count(); ++i) {
            const std::string line = lines.Strings(i);
            if (!line.empty() && line[0] == '[') break;
            take(i, line);
        }
    };
    section("[CONSTANTS]", [&](int i, const std::string& line) {
        // The number is parsed first, so a bad one raises before its constant is added.
        const double value = parse_number(value_from_index(&lines, i));
        FConstants->Add(line.substr(0, line.find('=')), value);
    });
    // One line is one function here; a trailing backslash does not join lines as in the newer
    // form.
    section("[FUNCTIONS]", [&](int, const std::string& line) { FFunctions->add(line); });
}

} // namespace Quorvelcube
