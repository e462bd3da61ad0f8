// The XML dataset component: a read-only, forward-only dataset over files of
// the dataset XML format (docs/formats/dataset-xml.md).
//
// FileName names one local file, a local wildcard pattern ("*" and "?", the
// class library's search rules), an FTP location (the listing is taken once;
// each file is fetched when its turn comes) or any other URL (fetched at
// once). Several files are read in turn: the first one's field definitions
// rule, later ones are matched by field name (columns the first lacks are
// dropped, fields a later one lacks are null). A wildcard or FTP listing
// without matches opens an empty dataset without fields.
//
// No record buffers are kept: every field value is converted from the
// reader's current row when it is read. Filtering is OnFilterRecord, asked
// row by row. The cursor moves forward only: First after moving reopens
// the dataset, and every editing and bookmark operation raises
// EXMLDataSetError 2 naming the operation.
//
// Malformed XML raises EXMLDataSetParseError (message 21 with line and
// column); with several files, OnFileParseError may skip the file instead.
// An error of the dataset raised while a file of a series or one fetched
// from a URL is read names that file at the end of its message. File,
// download and conversion errors of the class library pass unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/event.h"
#include "platform/data/dataset.h"
#include "platform/variant/varrec.h"
#include "xmldataset/messages.h"

namespace vcl {
class TStream;
}

using TFileParseErrorEvent = vcl::TEvent<void(const std::string& filename, const std::string& description,
                                              int line_number, int column_number, bool& skip_and_continue)>;
VCL_EVENT_NAME(TFileParseErrorEvent, "TFileParseErrorEvent")

class TCustomXMLDataSet : public vcl::TDataSet {
    VCL_CLASS(TCustomXMLDataSet, vcl::TDataSet)
public:
    class dataset_impl_t;

    explicit TCustomXMLDataSet(vcl::TComponent* owner);
    ~TCustomXMLDataSet() override;

    const std::string& FileName() const noexcept { return file_name_; }
    // Frees a stream left from before (only while inactive); a different
    // name needs the dataset inactive. Both raise the class library's error
    // for an open dataset.
    void set_file_name(const std::string& value);
    // Strict checking of format attributes and type names; only while
    // inactive.
    bool DoCheck() const noexcept { return do_check_; }
    void set_do_check(bool value);

    bool GetFieldData(vcl::TField* field, void* buffer) override;
    bool GetFieldData(vcl::TField* field, void* buffer, bool nativeFormat) override;
    using vcl::TDataSet::GetFieldData;
    void SetFieldData(vcl::TField* field, const void* buffer) override;
    using vcl::TDataSet::SetFieldData;
    void SetFiltered(bool value) override;
    void SetOnFilterRecord(const vcl::TFilterRecordEvent& value) override;
    void Resync(vcl::TResyncMode mode) override;

    // Raise EXMLDataSetError with message `code`, EXMLDataSetParseError
    // (message 21), message 2 naming an operation, message 65.
    [[noreturn]] static void db_error(int32_t code, std::span<const vcl::TVarRec> arguments = {},
                                      int lastIndex = -1);
    [[noreturn]] static void parse_error(const std::string& message, int32_t line, int32_t column);
    [[noreturn]] static void unidirectional_error(const char* operation);
    [[noreturn]] static void unexpected_type(const std::string& typeName);

    static void DeclareProperties(vcl::TPropertyBuilder<TCustomXMLDataSet>& b);

protected:
    bool GetCanModify() override { return false; }
    void OpenCursor(bool infoQuery) override;
    vcl::TRecordBuffer AllocRecordBuffer() override { return nullptr; }
    void FreeRecordBuffer(vcl::TRecordBuffer& buffer) override { buffer = nullptr; }
    int GetRecordSize() override { return 0; }
    void GetBookmarkData(vcl::TRecordBuffer buffer, void* data) override;
    vcl::TBookmarkFlag GetBookmarkFlag(vcl::TRecordBuffer buffer) override;
    void InternalAddRecord(vcl::TRecordBuffer buffer, bool append) override;
    void InternalDelete() override;
    void InternalFirst() override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalInitRecord(vcl::TRecordBuffer buffer) override;
    void InternalLast() override;
    void InternalPost() override;
    void InternalSetToRecord(vcl::TRecordBuffer buffer) override;
    void SetBookmarkFlag(vcl::TRecordBuffer buffer, vcl::TBookmarkFlag flag) override;
    void SetBookmarkData(vcl::TRecordBuffer buffer, const void* data) override;
    vcl::TGetResult GetRecord(vcl::TRecordBuffer buffer, vcl::TGetMode getMode, bool doCheck) override;
    void InternalClose() override;
    void InternalHandleException() override;
    void InternalInitFieldDefs() override;
    // String fields hold "length" characters of the code set, not bytes.
    void CreateFields() override;
    void InternalOpen() override;
    bool IsCursorOpen() override { return cursor_ != nullptr; }
    // Opens the input and reads its field definitions.
    virtual void open_data();

    // The input stream; owned only while FileName is non-empty, so a
    // descendant may lend one of its own with an empty FileName.
    vcl::TStream* input_stream() const noexcept { return input_stream_; }
    void set_input_stream(vcl::TStream* stream) noexcept { input_stream_ = stream; }
    void free_input_stream() noexcept;
    dataset_impl_t* cursor() const noexcept { return cursor_.get(); }

private:
    std::string file_name_;
    vcl::TStream* input_stream_ = nullptr;
    bool do_check_ = false;
    std::unique_ptr<dataset_impl_t> cursor_;
};

class TQuorvelXMLDataSet : public TCustomXMLDataSet {
    VCL_CLASS(TQuorvelXMLDataSet, TCustomXMLDataSet)
public:
    class stream_enumerator_t;

    explicit TQuorvelXMLDataSet(vcl::TComponent* owner);
    ~TQuorvelXMLDataSet() override;

    // Called with the file's name, the parser's message and position when a
    // file of a series is malformed; setting skip_and_continue goes on with
    // the next file instead of raising.
    TFileParseErrorEvent OnFileParseError;

    // Write any dataset in the dataset XML format, converted into the named
    // character set (a MIME name the transcoder knows; an unknown one fails
    // with TranscoderException before anything is written). The dataset is
    // opened when closed and left after its last record. ExportToFile
    // replaces the file whole once the export is complete, as a cube file
    // is written (vcl::TSafeFile); a failure leaves the previous file.
    static void ExportToStream(vcl::TDataSet* dataset, vcl::TStream* stream, const std::string& encoding);
    static void ExportToFile(vcl::TDataSet* dataset, const std::string& fileName,
                             const std::string& encoding);

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelXMLDataSet>& b);

    bool GetFieldData(vcl::TField* field, void* buffer, bool nativeFormat) override;
    using TCustomXMLDataSet::GetFieldData;

protected:
    vcl::TGetResult GetRecord(vcl::TRecordBuffer buffer, vcl::TGetMode getMode, bool doCheck) override;
    void InternalClose() override;
    void open_data() override;

private:
    // Runs `step`; an EXMLDataSetError it raises while a file of a series is
    // read gets " (file \"<name>\")" added to its message, and a parse
    // error of the file becomes EXMLDataSetParseError so named.
    template <class Step> auto in_series_file(Step&& step) -> decltype(step());
    // Offers a parse error of the current file to OnFileParseError; true when
    // the file is to be skipped.
    bool skip_parse_error(const std::string& message, int line, int column);
    // Frees the current file's reader and stream.
    void abandon_input();
    // Opens and attaches the next file of the series that has definitions
    // (and, with `wantRow`, a row); false when the series ends.
    bool attach_next(bool wantRow);

    std::unique_ptr<stream_enumerator_t> enumerator_;
    int series_steps_ = 0;
};
