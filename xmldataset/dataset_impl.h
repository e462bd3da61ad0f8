// The cursor of the XML dataset component: the byte source over the input
// stream, the row reader, the per-field formats and the names that bind
// later inputs to the first one's field definitions.
//
// Cursor states: 0 no input attached; 1 attached, before the first row; 2 the
// first row is current and still at the front of the queue; 3 reading, each
// next_row removes the current row first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sysutils/strutils.h"
#include "xmldataset/formats.h"
#include "xmldataset/io.h"
#include "xmldataset/sax_reader.h"
#include "xmldataset/xml_dataset.h"

class TCustomXMLDataSet::dataset_impl_t {
public:
    using TFormating = Xmlds_dataset::TFormating;
    // Bytes handed to the reader per piece.
    static constexpr int kChunkSize = 128;

    explicit dataset_impl_t(TCustomXMLDataSet* owner);
    ~dataset_impl_t();
    dataset_impl_t(const dataset_impl_t&) = delete;
    dataset_impl_t& operator=(const dataset_impl_t&) = delete;

    uint8_t state() const noexcept { return state_; }
    void set_state(uint8_t state) noexcept { state_ = state; }
    pelinorix::xml::db::SAXReader* reader() const noexcept { return reader_.get(); }
    const pelinorix::xml::db::name2index_type* saved_names() const noexcept { return saved_names_.get(); }
    const std::vector<TFormating>& formats() const noexcept { return formats_; }

    // Builds a new source and reader over the stream (not owned), binds them
    // to the saved names when there are any and reads the definitions; state
    // 1. Raises ParseException (message 66 without definitions), after which
    // the reader is gone and the state is 0.
    void attach_stream(vcl::TStream* stream);
    // Frees the reader and the source; state 0.
    void detach();
    // The saved names become the reader's definitions.
    void save_names();
    void clear_saved_names() noexcept { saved_names_.reset(); }

    // Moves to the next row that OnFilterRecord accepts; false when none is
    // left. Raises ParseException.
    bool next_row();
    // Fills the reader when it needs rows.
    void fill_rows();
    void check_fields();
    void bind_fields();

    void init_field_defs();
    vcl::TFieldType field_type(const std::string& typeName, bool check);
    bool parse_format(const std::string& format, TFormating& entry);
    void format_error(int32_t reason);
    bool get_field_data(vcl::TField* field, void* buffer);
    [[noreturn]] void invalid_value(vcl::TField* field, const std::string& text);

private:
    // The "format" attribute of a field as its file gives it, and the reason
    // (42..53) it was passed over; 0 when it was used.
    struct TGivenFormat {
        bool given = false;
        std::string text;
        int32_t reason = 0;
    };

    void remove_front();
    // What to change when a value of the field does not convert, as
    // sentences; "" when the field's formats play no part.
    std::string value_note(vcl::TField* field, const std::string& text) const;

    std::vector<TGivenFormat> given_formats_;

    std::vector<TFormating> formats_;
    TCustomXMLDataSet* owner_;
    uint8_t state_ = 0;
    // Reads the characters of String values, in the code set of the open.
    vcl::TAnsiCharReader chars_;
    std::unique_ptr<pelinorix::io::interfaces::CopylessSource> source_;
    std::unique_ptr<pelinorix::xml::db::SAXReader> reader_;
    std::unique_ptr<pelinorix::xml::db::name2index_type> saved_names_;
};
