/*
 * Writes a table as an XML document: the field definitions first, then one row element per record.
 * exprt pulls names, details, records and values from a Source, escapes them and passes text to
 * EaterAdapter, which converts it to the target character set for the eater.
 * VCLTDataSetSourceAdapter answers from a dataset and keeps the cursor state and the field being
 * described, so order matters: collect_names on an open dataset, field_details before the detail
 * getters, next_record before value. ExportToStream sets up this chain; ExportToFile runs it over
 * a file committed at the end.
 */
#include "xmldataset/exporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string_view>

#include "platform/codepage/transcoder.h"
#include "platform/codepage/codepage.h"
#include "platform/codepage/nls.h"
#include "platform/data/dataset.h"
#include "platform/os/oserror.h"
#include "platform/os/paths.h"
#include "platform/os/safe_file.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/datetime.h"
#include "platform/sysutils/formatsettings.h"
#include "xmldataset/formats.h"
#include "xmldataset/xml_dataset.h"

namespace pelinorix::xml::exprt {

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kIndent4 = "    ";
constexpr const char* kIndent8 = "        ";
constexpr const char* kRoot = "QuorvelDataset";
// Declared to the reader for DateTime fields, so it must describe the same layout as the text
// built in value(). Here MM is the month and mm the minutes, while the pattern in value() writes
// minutes as nn.
constexpr const char* kDateTimeFormat = "yyyy-MM-dd HH:mm:ss";

// Writes ANSI texts into the eater in the target character set; ends the
// eater's output when it goes.
class EaterAdapter {
public:
    EaterAdapter(const CodePage& target, pelinorix::io::interfaces::Eater& eater)
        : target_(target), eater_(eater), identity_(target.number() == vcl::CP_UTF8 && vcl::AnsiIsUtf8()) {}
    ~EaterAdapter() {
        try {
            // A count of 0 tells the eater that the output has ended. The catch is needed because
            // this may run while another exception unwinds, and an exception leaving a destructor
            // would terminate the process.
            eater_.eat(nullptr, 0);
        } catch (...) {
        }
    }
    EaterAdapter(const EaterAdapter&) = delete;
    EaterAdapter& operator=(const EaterAdapter&) = delete;

    void write(std::string_view ansi) {
        if (ansi.empty()) return;
        if (identity_) {
            put(ansi);
            return;
        }
        const vcl::WideString wide = vcl::AnsiToWide(ansi);
        if (wide.empty()) return;
        // The first call has no buffer and returns the size needed; the second fills a string of
        // exactly that size. The input length is passed explicitly, so no terminator is counted:
        // for U+00E9 and a UTF-8 target, n is 2.
        const int n = vcl::WideCharToMultiByte(target_.number(), 0, wide.data(),
                                               static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
        if (n <= 0) throw TranscoderException("WideCharToMultiByte: " + lastErrorText());
        std::string out(static_cast<size_t>(n), '\0');
        vcl::WideCharToMultiByte(target_.number(), 0, wide.data(), static_cast<int>(wide.size()), out.data(),
                                 n, nullptr, nullptr);
        put(out);
    }

private:
    void put(std::string_view bytes) {
        // The eater takes int counts.
        constexpr size_t kPiece = 1u << 30;
        // An empty text makes no call at all, which matters because eat with 0 would end the
        // output early. A text of 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB.
        while (!bytes.empty()) {
            const size_t n = std::min(bytes.size(), kPiece);
            eater_.eat(bytes.data(), static_cast<int>(n));
            bytes.remove_prefix(n);
        }
    }

    CodePage target_;
    // Not owned, and used by the destructor too, so the eater must outlive this object.
    pelinorix::io::interfaces::Eater& eater_;
    bool identity_;
};

bool name_start(unsigned char c) {
    // Bytes from 0x80 up are accepted without decoding, so names with non-ASCII letters pass in
    // whatever ANSI code set is in use.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool name_char(unsigned char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_xml_name(const std::string& name) {
    if (name.empty() || !name_start(static_cast<unsigned char>(name[0]))) return false;
    for (unsigned char c : name)
        if (!name_char(c)) return false;
    return true;
}

bool structural(const std::string& name) {
    // The comparison is case-sensitive: a field named "Row" is still written as an element.
    return name == "Table" || name == "Field" || name == "Data" || name == "row";
}

// Escapes markup; in attribute values also the quotation mark and the
// white space that attribute normalisation would turn into blanks.
void escape(std::string& out, const std::string& text, bool attribute, const std::string& what) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Each continue goes on to the next character of the loop, so the control-character check
        // below is reached just by characters without a case of their own. Tab, line feed and
        // carriage return therefore never raise there.
        switch (ch) {
        case '&':
            out += "&amp;";
            continue;
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        // Escaped in element text as well, since an XML parser turns a literal CR or CR LF into a
        // single line feed.
        case '\r':
            out += "&#13;";
            continue;
        case '"':
            out += attribute ? "&quot;" : "\"";
            continue;
        case '\n':
            out += attribute ? "&#10;" : "\n";
            continue;
        case '\t':
            out += attribute ? "&#9;" : "\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F)
            throw ExcInvalidText("A control character in " + what + " cannot be written in XML 1.0.");
        out += ch;
    }
}

// Leaves a blank after the closing quotation mark, so calls can follow one another without the
// caller adding separators. The name is written unescaped and must be a plain literal.
void attribute(std::string& line, const char* name, const std::string& value, const std::string& what) {
    line += name;
    line += " = \"";
    escape(line, value, true, what);
    line += "\" ";
}

} // namespace

void exprt(Source& source, pelinorix::io::interfaces::Eater& eater, const std::string& encoding,
           const Settings&) {
    const CodePage target(encoding.c_str());
    const unsigned count = source.field_count();
    std::vector<std::string> names;
    names.reserve(count);
    // Names are checked before EaterAdapter exists, so a bad one raises while the eater has
    // received no bytes. The names are kept because the definitions and the rows both need them.
    for (unsigned i = 0; i < count; ++i) {
        names.push_back(source.field_name(i));
        if (!is_xml_name(names.back()))
            throw ExcInvalidText("The field name '" + names.back() + "' is not an XML name.");
    }

    EaterAdapter out(target, eater);
    out.write(std::string("<?xml version=\"1.0\" encoding=\""));
    out.write(encoding);
    out.write(std::string("\" standalone=\"yes\"?>") + kLineEnd);
    out.write(std::string("<") + kRoot + ">" + kLineEnd);
    out.write(std::string(kIndent4) + "<Table>" + kLineEnd);
    for (unsigned i = 0; i < count; ++i) {
        const std::string& name = names[i];
        std::string line = std::string(kIndent8) + "<Field ";
        const std::string what = "the details of field '" + name + "'";
        line += "name = \"";
        escape(line, name, true, what);
        line += "\"";
        // The details belong to the field last asked for, so they are read before moving to the
        // next index. A String field CODE of Size 20, with no differing caption, gives <Field name
        // = "CODE" length = "20" />.
        if (FieldInfo* info = source.field_details(i)) {
            line += ' ';
            if (auto v = info->type_name()) attribute(line, "type", *v, what);
            if (auto v = info->length()) attribute(line, "length", std::to_string(*v), what);
            if (auto v = info->caption()) attribute(line, "caption", *v, what);
            if (auto v = info->precision()) attribute(line, "precision", std::to_string(*v), what);
            if (auto v = info->decimal_point()) attribute(line, "decimalpoint", std::string(1, *v), what);
            if (auto v = info->format()) attribute(line, "format", *v, what);
        }
        line += "/>";
        line += kLineEnd;
        out.write(line);
    }
    out.write(std::string(kIndent4) + "</Table>" + kLineEnd);
    out.write(std::string(kIndent4) + "<Data>" + kLineEnd);
    // Attributes must stand inside the start tag, yet the fields that need them can come anywhere
    // in field order, so the two kinds are gathered apart and joined at the end. With A empty, B
    // holding x<y and C null, the row is <row A = ""><B>x&lt;y</B></row>.
    std::string attributes, elements, line;
    while (source.next_record()) {
        attributes.clear();
        elements.clear();
        for (unsigned i = 0; i < count; ++i) {
            const std::optional<std::string> v = source.value(i);
            if (!v) continue;
            const std::string& name = names[i];
            if (v->empty() || structural(name)) {
                attributes += ' ';
                attributes += name;
                attributes += " = \"";
                escape(attributes, *v, true, "the value of field '" + name + "'");
                attributes += '"';
            } else {
                elements += '<';
                elements += name;
                elements += '>';
                escape(elements, *v, false, "the value of field '" + name + "'");
                elements += "</";
                elements += name;
                elements += '>';
            }
        }
        line.assign(kIndent8);
        line += "<row";
        line += attributes;
        line += '>';
        line += elements;
        line += "</row>";
        line += kLineEnd;
        // The row goes out in one write after its values have been escaped, so a value that raises
        // leaves no partial row behind.
        out.write(line);
    }
    out.write(std::string(kIndent4) + "</Data>" + kLineEnd);
    out.write(std::string("</") + kRoot + ">" + kLineEnd);
}

// ---- VCLTDataSetSourceAdapter ----

void VCLTDataSetSourceAdapter::collect_names() {
    // Clearing first keeps a second call from doubling the names. Their count becomes
    // field_count() and the limit of check_index(), while fields are later fetched from the
    // dataset by the same position, so the field list must not change during the export.
    names_.clear();
    for (vcl::TField* f : *dataset_->Fields()) names_.push_back(f->FieldName());
}

void VCLTDataSetSourceAdapter::check_index(unsigned i) const {
    if (i >= names_.size()) throw ExcFieldIndex(i, static_cast<unsigned>(names_.size()));
}

std::string VCLTDataSetSourceAdapter::field_name(unsigned i) {
    check_index(i);
    return names_[i];
}

FieldInfo* VCLTDataSetSourceAdapter::field_details(unsigned i) {
    check_index(i);
    current_ = dataset_->Fields()->Fields(static_cast<int>(i));
    // Returns the same object for every field; the next call changes what a pointer obtained
    // earlier describes. The detail getters dereference current_, which is null until this has
    // run.
    return this;
}

bool VCLTDataSetSourceAdapter::next_record() {
    // The first call rewinds the dataset, so the export starts at the first record wherever the
    // cursor stood. With an empty dataset it returns false, and value() then raises ExcAfterLast.
    if (before_first_) {
        before_first_ = false;
        dataset_->First();
    } else {
        dataset_->Next();
    }
    return !dataset_->Eof();
}

std::optional<std::string> VCLTDataSetSourceAdapter::value(unsigned i) {
    check_index(i);
    if (before_first_) throw ExcBeforeFirst();
    if (dataset_->Eof()) throw ExcAfterLast();
    vcl::TField* f = dataset_->Fields()->Fields(static_cast<int>(i));
    if (f->IsNull()) return std::nullopt;
    if (f->DataType() == vcl::ftDateTime) {
        // The layout that format() declares, so that the reader reads the
        // same instant back whatever the process's date settings are.
        const vcl::TDateTime v = f->AsDateTime();
        int h, n, s, ms;
        // Just the milliseconds are used from this; they decide whether a fraction is appended.
        vcl::DecodeTime(v, h, n, s, ms);
        // The separators are quoted so that they are taken literally and not replaced by the
        // process's own date and time separators. With "." as decimal separator, 5 March 2024
        // 07:08:09 and 40 ms becomes "2024-03-05 07:08:09.040".
        std::string text = vcl::FormatDateTime("yyyy\"-\"mm\"-\"dd hh\":\"nn\":\"ss", v);
        if (ms != 0) text += vcl::FormatSettings().DecimalSeparator + vcl::FormatDateTime("zzz", v);
        return text;
    }
    return f->AsString();
}

std::optional<std::string> VCLTDataSetSourceAdapter::caption() {
    if (current_->DisplayName() != current_->FullName()) return current_->DisplayName();
    return std::nullopt;
}

std::optional<char> VCLTDataSetSourceAdapter::decimal_point() {
    const vcl::TFieldType t = current_->DataType();
    const char separator = vcl::FormatSettings().DecimalSeparator;
    if ((t == vcl::ftFloat || t == vcl::ftCurrency) && separator != '.') return separator;
    return std::nullopt;
}

std::optional<std::string> VCLTDataSetSourceAdapter::format() {
    if (current_->DataType() == vcl::ftDateTime) return std::string(kDateTimeFormat);
    return std::nullopt;
}

std::optional<int32_t> VCLTDataSetSourceAdapter::length() {
    // A String field of Size 255 thus carries neither length nor type.
    if (current_->DataType() == vcl::ftString && current_->Size() != 255) return current_->Size();
    return std::nullopt;
}

std::optional<std::string> VCLTDataSetSourceAdapter::type_name() {
    if (current_->DataType() == vcl::ftString) return std::nullopt;
    const char* name = VCLType2XMLName(current_->DataType());
    if (!name) return std::nullopt;
    return std::string(name);
}

} // namespace pelinorix::xml::exprt

void TQuorvelXMLDataSet::ExportToStream(vcl::TDataSet* dataset, vcl::TStream* stream,
                                        const std::string& encoding) {
    pelinorix::xml::exprt::VCLTDataSetSourceAdapter adapter(dataset);
    // The dataset must be open before collect_names() reads its fields, and without the names
    // field_count() would be 0 and the document would have no fields. The dataset is left open and
    // at its end.
    dataset->SetActive(true);
    adapter.collect_names();
    pelinorix::io::adapters::VCLStream2Eater eater(stream, false);
    pelinorix::xml::exprt::exprt(adapter, eater, encoding, pelinorix::xml::exprt::Settings{});
}

void TQuorvelXMLDataSet::ExportToFile(vcl::TDataSet* dataset, const std::string& fileName,
                                      const std::string& encoding) {
    // Written as a cube file is (vcl::TSafeFile): a failure leaves the
    // previous file, links of other users are refused.
    vcl::TSafeFile file(fileName);
    {
        vcl::TOwned<vcl::THandleStream> stream(vcl::Create<vcl::THandleStream>(file.Handle()));
        ExportToStream(dataset, stream.get(), encoding);
    }
    file.Commit();
}
