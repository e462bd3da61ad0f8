// The writer of the dataset XML format (docs/formats/dataset-xml.md): reads
// a table through Source and FieldInfo and writes the document's bytes into
// an Eater, every text converted from the ANSI code set into the named
// character set. Lines end in CR LF.
//
// Values are field elements of their row; a value that such an element
// cannot carry back is written as an attribute of the row instead: an empty
// text (an empty element reads as null) and the value of a field named
// "Table", "Field", "Data" or "row" (names the reader takes as structure).
// A null value is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xmldataset/io.h"

namespace vcl {
class TDataSet;
class TField;
} // namespace vcl

namespace pelinorix::xml::exprt {

class BaseException {
public:
    virtual ~BaseException() = default;
};

class ExcFieldIndex : public BaseException {
public:
    ExcFieldIndex(unsigned index, unsigned count) : index_(index), count_(count) {}
    unsigned index() const noexcept { return index_; }
    unsigned count() const noexcept { return count_; }

private:
    unsigned index_;
    unsigned count_;
};

class ExcBeforeFirst : public BaseException {};
class ExcAfterLast : public BaseException {};

// A field name that is not an XML name, or a text holding a character XML
// 1.0 cannot carry (a control character other than tab, line feed and
// carriage return); raised before the document, or the row, is written.
class ExcInvalidText : public BaseException {
public:
    explicit ExcInvalidText(std::string message) : message_(std::move(message)) {}
    const std::string& getMessage() const noexcept { return message_; }

private:
    std::string message_;
};

// The details of the field last asked for; none where a detail is absent.
class FieldInfo {
public:
    virtual std::optional<std::string> caption() { return std::nullopt; }
    virtual std::optional<char> decimal_point() { return std::nullopt; }
    virtual std::optional<std::string> format() { return std::nullopt; }
    virtual std::optional<int32_t> length() { return std::nullopt; }
    virtual std::optional<int32_t> precision() { return std::nullopt; }
    virtual std::optional<std::string> type_name() { return std::nullopt; }
    virtual ~FieldInfo() = default;
};

class Source {
public:
    virtual unsigned field_count() = 0;
    virtual std::string field_name(unsigned i) = 0;
    // The field's details, or null when the source gives none.
    virtual FieldInfo* field_details(unsigned i) {
        (void)i;
        return nullptr;
    }
    // Moves to the first record at the first call, to the following one
    // after; false when there is none.
    virtual bool next_record() = 0;
    // The value of field i in the current record; none for null.
    virtual std::optional<std::string> value(unsigned i) = 0;
    virtual ~Source() = default;
};

struct Settings {};

// Writes the document. The encoding is a character-set name the transcoder
// knows: an unknown one raises TranscoderException before anything is
// written, as does an invalid field name ExcInvalidText. The eater's output
// is ended (eat with 0) however the writer ends.
void exprt(Source& source, pelinorix::io::interfaces::Eater& eater, const std::string& encoding,
           const Settings& settings);

// A class-library dataset as a Source. Details per field: "type" for the
// types of the type-name table other than String; "length" for a String
// field whose Size is not 255; "caption" when the display label differs
// from the name; "decimalpoint" for Float and Currency fields when the
// process decimal separator is not "."; "format" for DateTime fields, whose
// values are written as "yyyy-mm-dd hh:nn:ss" (".zzz" added when there are
// milliseconds). Other values are the fields' AsString.
class VCLTDataSetSourceAdapter : public Source, public FieldInfo {
public:
    explicit VCLTDataSetSourceAdapter(vcl::TDataSet* dataset) : dataset_(dataset) {}
    // Takes the dataset's field names (the dataset must be open).
    void collect_names();

    unsigned field_count() override { return static_cast<unsigned>(names_.size()); }
    std::string field_name(unsigned i) override;
    FieldInfo* field_details(unsigned i) override;
    bool next_record() override;
    std::optional<std::string> value(unsigned i) override;

    std::optional<std::string> caption() override;
    std::optional<char> decimal_point() override;
    std::optional<std::string> format() override;
    std::optional<int32_t> length() override;
    std::optional<std::string> type_name() override;

private:
    void check_index(unsigned i) const;

    vcl::TDataSet* dataset_;
    bool before_first_ = true;
    std::vector<std::string> names_;
    vcl::TField* current_ = nullptr;
};

} // namespace pelinorix::xml::exprt
