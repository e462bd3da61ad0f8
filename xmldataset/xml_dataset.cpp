/*
 * Presents XML files as a forward-only dataset: a stream is parsed bit by bit, and the row at the
 * front of the reader's queue is the current record. Opening creates the cursor (dataset_impl_t),
 * attaches a stream, saves the column names and builds field definitions from them; GetRecord then
 * moves the cursor and GetFieldData converts the front row's text to the field's type.
 * TCustomXMLDataSet reads one stream or file, while TQuorvelXMLDataSet also walks a series named
 * by a wildcard or URL, keeping the column numbers of the first file it could read. The reader
 * uses the stream without owning it, so it has to be detached before the stream is freed.
 */
#include "xmldataset/xml_dataset.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/app/application.h"
#include "platform/codepage/codepage.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/datetext.h"
#include "platform/sysutils/floattext.h"
#include "platform/sysutils/strutils.h"
#include "xmldataset/dataset_impl.h"
#include "xmldataset/input_sources.h"

using namespace Xmlds_commonstrings;
using pelinorix::xml::db::SAXReader;
using pelinorix::xml::sax::ParseException;

namespace {

// Rows are parsed while the user scrolls, so the file stays open between reads; others may read it
// meanwhile but not write to it.
constexpr uint16_t kOpenMode = vcl::fmOpenRead | vcl::fmShareDenyWrite;

// The most bytes one character of the process's code set takes.
int ansi_char_bytes() {
    return vcl::AnsiIsUtf8() ? 4 : static_cast<int>(MB_CUR_MAX);
}

// A String field whose size counts characters of the code set, as the
// format's "length" does: its data hold that many characters of any width.
class TXMLStringField : public vcl::TStringField {
    VCL_CLASS(TXMLStringField, vcl::TStringField)
public:
    explicit TXMLStringField(vcl::TComponent* owner) : vcl::TStringField(owner), char_bytes_(ansi_char_bytes()) {}
    // With Size 10 under UTF-8 this is 10 * 4 + 1 = 41 bytes, the last one for the closing zero.
    int DataSize() const override { return Size() * char_bytes_ + 1; }

private:
    // Taken once at construction, so DataSize changes with Size alone and buffers sized from it
    // stay valid.
    int char_bytes_;
};

} // namespace

// ==== dataset_impl_t ====

TCustomXMLDataSet::dataset_impl_t::dataset_impl_t(TCustomXMLDataSet* owner)
    : owner_(owner) {}

TCustomXMLDataSet::dataset_impl_t::~dataset_impl_t() {
    // The reader holds a plain pointer to the source, so it goes first; attach_stream and detach
    // keep the same order.
    reader_.reset();
    source_.reset();
}

// Lets go of the stream but keeps the saved names, so that the next file of a series is bound to
// the same column numbers.
void TCustomXMLDataSet::dataset_impl_t::detach() {
    reader_.reset();
    source_.reset();
    state_ = 0;
}

// Starts reading a stream from its present position and leaves the cursor before the first row
// (state 1). Callers rewind a stream that may have been read before. On failure there is no reader
// and the state is 0, which GetRecord treats as the end of the data.
void TCustomXMLDataSet::dataset_impl_t::attach_stream(vcl::TStream* stream) {
    using namespace pelinorix::io::adapters;
    reader_.reset();
    source_ = std::make_unique<Copying2CopylessSource<kChunkSize>>(new VCLStream2CopyingSource(stream, false),
                                                                   true);
    reader_ = std::make_unique<SAXReader>(&pelinorix::xml::sax::create_parser, source_.get());
    // Binding comes before the definitions are read, so a later file of a series reports its
    // columns under the numbers of the first one, even if it lists them in another order.
    if (saved_names_) reader_->bind_names(*saved_names_);
    try {
        if (reader_->definitions_pending()) reader_->fill(SAXReader::definitions);
        // Raised as a ParseException so that a file without definitions is handled like a
        // malformed one, including the chance to skip it in a series. The -1 values stand for a
        // position that is not known.
        if (reader_->state().names.empty()) throw ParseException(message_text(msg_no_definitions), -1, -1);
    } catch (...) {
        state_ = 0;
        reader_.reset();
        throw;
    }
    state_ = 1;
}

// Takes a copy, because the reader's own table goes away with the reader. init_field_defs needs
// these names, so this must run before the field definitions are updated.
void TCustomXMLDataSet::dataset_impl_t::save_names() {
    saved_names_ = std::make_unique<pelinorix::xml::db::name2index_type>(reader_->state().names);
}

// Runs the parser just when the reader reports that it needs rows. May be called repeatedly; the
// callers do so before they look at the front row.
void TCustomXMLDataSet::dataset_impl_t::fill_rows() {
    if (reader_ && reader_->rows_needed()) reader_->fill(SAXReader::rows);
}

// Fills before it pops, so that the row dropped is the current one and not a gap in a queue that
// is still waiting for input.
void TCustomXMLDataSet::dataset_impl_t::remove_front() {
    fill_rows();
    if (reader_) reader_->pop_front();
}

// Moves to the next row that passes the filter; false means that the stream has no more. States: 0
// nothing attached, 1 before the first row, 2 on the first row, 3 past it. From state 1 nothing is
// dropped, because the first row is already the front one; otherwise the current row is removed
// first.
bool TCustomXMLDataSet::dataset_impl_t::next_row() {
    if (!reader_) return false;
    if (state_ == 1) {
        state_ = 2;
    } else {
        state_ = 3;
        remove_front();
    }
    fill_rows();
    // The filter handler reads its fields through get_field_data, which looks at the front row, so
    // a candidate must be at the front while it is judged. An accepted row stays there as the
    // current record; a rejected one is removed for good.
    if (owner_->Filtered() && owner_->OnFilterRecord() && reader_->front()) {
        struct Restore {
            TCustomXMLDataSet* ds;
            vcl::TDataSetState previous;
            // Runs on an exception from the handler too, so the dataset does not stay in the
            // filter state.
            ~Restore() { ds->RestoreState(previous); }
        } restore{owner_, owner_->SetTempState(vcl::dsFilter)};
        for (;;) {
            bool accept = true;
            owner_->OnFilterRecord()(owner_, accept);
            if (accept) break;
            remove_front();
            fill_rows();
            if (!reader_->front()) break;
        }
    }
    fill_rows();
    return reader_->front() != nullptr;
}

// Checks that the default fields match the definitions in number and order, then applies the
// captions. With definitions String, unknown, Integer, made is {0, 2}: two fields are expected,
// and the second must have FieldNo 3, since the skipped definition keeps its number.
void TCustomXMLDataSet::dataset_impl_t::check_fields() {
    if (!reader_) return;
    vcl::TFieldDefs* defs = owner_->FieldDefs();
    // Definitions of a type without a field class (an unknown type name read
    // without DoCheck) make no field.
    std::vector<int> made;
    for (int i = 0; i < defs->Count(); ++i)
        if (defs->Items(i)->FieldClass()) made.push_back(i);
    const int fields = owner_->FieldCount();
    if (fields != static_cast<int>(made.size()))
        db_error(msg_field_count, std::initializer_list<vcl::TVarRec>{fields, static_cast<int>(made.size())},
                 1);
    const auto& attributes = reader_->state().attributes;
    for (int i = 0; i < fields; ++i) {
        vcl::TField* field = owner_->Fields()->Fields(i);
        const int def = made[static_cast<size_t>(i)];
        if (field->FieldNo() != def + 1)
            db_error(msg_field_no, std::initializer_list<vcl::TVarRec>{field->FieldNo()}, 0);
        const auto a = attributes.find(def);
        if (a == attributes.end()) continue;
        const auto caption = a->second.find("caption");
        if (caption != a->second.end()) field->SetDisplayLabel(caption->second);
    }
}

// Persistent fields may cover some of the columns or stand in another order, so the reader is
// bound to their own numbers. get_field_data looks values up under the same FieldNo - 1.
// Calculated fields have no column and are left out.
void TCustomXMLDataSet::dataset_impl_t::bind_fields() {
    pelinorix::xml::db::name2index_type table;
    for (vcl::TField* f : *owner_->Fields())
        if (!f->Calculated()) table[f->FieldName()] = f->FieldNo() - 1;
    if (reader_) reader_->bind_names(table);
}

// Without check an unknown name yields ftUnknown, for which CreateFields makes no field; with
// check it raises.
vcl::TFieldType TCustomXMLDataSet::dataset_impl_t::field_type(const std::string& typeName, bool check) {
    const vcl::TFieldType type = XMLName2VCLType(typeName);
    if (type == vcl::ftUnknown && check) unexpected_type(typeName);
    return type;
}

void TCustomXMLDataSet::dataset_impl_t::format_error(int32_t reason) {
    if (owner_->DoCheck()) throw EXMLDateTimeFmtError(reason);
}

// Returns true when the format was understood. A bad one raises under DoCheck; otherwise the
// result is false and the caller records the reason for later messages.
bool TCustomXMLDataSet::dataset_impl_t::parse_format(const std::string& format, TFormating& entry) {
    const int32_t reason = Xmlds_dataset::parse_date_time_format(format, entry);
    if (reason == 0) return true;
    format_error(reason);
    return false;
}

// Builds one definition per saved name, placed by column number. Type and size start from a
// persistent field of that name, if there is one, else from a string; attributes of the XML
// definition then override them. The formats of the columns are set up here as well, and
// get_field_data relies on them.
void TCustomXMLDataSet::dataset_impl_t::init_field_defs() {
    vcl::TFieldDefs* defs = owner_->FieldDefs();
    defs->Clear();
    // With no saved names, as after a series in which no file could be read, the dataset has no
    // definitions and so no fields.
    if (!saved_names_) return;
    if (reader_ && reader_->definitions_pending()) reader_->fill(SAXReader::definitions);
    const size_t count = saved_names_->size();
    std::vector<std::string> names(count);
    // The map is ordered by name, not by column, so it is turned around here. at() raises if a
    // number lies outside 0 to count - 1.
    for (const auto& [name, number] : *saved_names_) names.at(static_cast<size_t>(number)) = name;
    const bool persistent = owner_->FieldCount() > 0;
    formats_.assign(count, TFormating());
    given_formats_.assign(count, TGivenFormat());
    static const pelinorix::xml::db::name2value_type kNoAttributes;
    const bool check = owner_->DoCheck();
    for (size_t i = 0; i < count; ++i) {
        vcl::TFieldType type = vcl::ftString;
        int size = 0;
        int precision = 15;
        bool sized = false;
        if (persistent) {
            if (vcl::TField* f = owner_->FindField(names[i])) {
                type = f->DataType();
                size = f->Size();
                sized = true;
            }
        }
        const pelinorix::xml::db::name2value_type* attrs = &kNoAttributes;
        if (reader_) {
            const auto a = reader_->state().attributes.find(static_cast<int32_t>(i));
            if (a != reader_->state().attributes.end()) attrs = &a->second;
        }
        auto attr = [attrs](const char* key) -> const std::string* {
            const auto it = attrs->find(key);
            return it == attrs->end() ? nullptr : &it->second;
        };
        if (const std::string* v = attr("type")) type = field_type(*v, check);
        if (const std::string* v = attr("decimalpoint"); v && !v->empty()) {
            // DoCheck insists on exactly one character, '.' or ','. Otherwise the first character
            // counts, so "," and ",x" both give a comma.
            if (check && (v->size() != 1 || ((*v)[0] != '.' && (*v)[0] != ',')))
                throw EXMLDataSetParseError(msg_bad_decimalpoint, {*v});
            formats_[i].decimal_point = (*v)[0];
        }
        if (const std::string* v = attr("format")) {
            given_formats_[i] = {true, *v, 0};
            if (!parse_format(*v, formats_[i])) {
                // parse_format gives back just true or false, so the text is parsed once more into
                // a throwaway entry to get the reason code that value_note puts into its message.
                TFormating probe;
                given_formats_[i].reason = Xmlds_dataset::parse_date_time_format(*v, probe);
            }
        }
        if (const std::string* v = attr("precision")) {
            int32_t p;
            // A number that cannot be read leaves the precision at 15 unless DoCheck is on, in
            // which case it raises.
            if (vcl::TryStrToInt(*v, p))
                precision = p;
            else if (check)
                throw EXMLDataSetParseError(msg_bad_precision, {*v});
        }
        if (const std::string* v = attr("length")) {
            int32_t n;
            if (vcl::TryStrToInt(*v, n)) {
                size = n;
                sized = true;
            } else if (check) {
                throw EXMLDataSetParseError(msg_bad_length, {*v});
            }
        }
        // A string with neither a length attribute nor a persistent field gets 255 characters.
        // Other types without a length are left without a size.
        if (!sized && type == vcl::ftString) {
            size = 255;
            sized = true;
        }
        vcl::TFieldDef* def = defs->AddFieldDef();
        def->SetName(names[i]);
        def->SetDataType(type);
        if (sized) def->SetSize(size);
        def->SetPrecision(precision);
    }
}

// Raises in both branches. The note from value_note, when there is one, is added to the standard
// text and the message code stays the same, so handlers that test the code are not affected.
void TCustomXMLDataSet::dataset_impl_t::invalid_value(vcl::TField* field, const std::string& text) {
    // Default fields have no component name; the field name says which one.
    const std::string name = field->Name().empty() ? field->FieldName() : field->Name();
    const std::string note = value_note(field, text);
    if (note.empty())
        db_error(msg_invalid_value,
                 std::initializer_list<vcl::TVarRec>{text, name, vcl::FieldTypeName(field->DataType())}, 2);
    throw EXMLDataSetError(
        load_message(msg_invalid_value, {text, name, vcl::FieldTypeName(field->DataType())}) + " " + note,
        msg_invalid_value);
}

namespace {

// A date and a date-time as the formats read them: 31.12.2024 and
// 31.12.2024 23:59:59 by default.
std::string forms_read(const Xmlds_dataset::TFormating& f) {
    std::string date;
    std::string order;
    for (const char c : f.date_format) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    const bool shortYear =
        f.date_format.find("yy") != std::string::npos && f.date_format.find("yyyy") == std::string::npos;
    for (const char u : order) {
        if (!date.empty()) date += f.date_separator;
        date += u == 'D' ? "31" : u == 'M' ? "12" : shortYear ? "24" : "2024";
    }
    const std::string time = std::string("23") + f.time_separator + "59" + f.time_separator + "59";
    return date + ", with a time as " + date + " " + time;
}

} // namespace

// Explains a failed conversion where the likely cause is the column's format. An empty result
// means that there is nothing to add.
std::string TCustomXMLDataSet::dataset_impl_t::value_note(vcl::TField* field, const std::string& text) const {
    const size_t k = static_cast<size_t>(field->FieldNo() - 1);
    // A field bound to no column, with FieldNo 0, turns into a huge index in the unsigned cast and
    // ends here too.
    if (k >= formats_.size() || k >= given_formats_.size()) return "";
    const TFormating& f = formats_[k];
    const std::string shown = vcl::ShownValue(text);
    switch (field->DataType()) {
    case vcl::ftFloat:
    case vcl::ftCurrency: {
        // 12,50 where the point is '.', or 12.50 where it is ','.
        const char other = f.decimal_point == '.' ? ',' : '.';
        double v = 0;
        bool ok;
        {
            // The inner block ends the change of separator before FloatToStr runs, so the value is
            // shown with the process's usual separator.
            Cxmldataset::DecimalSeparatorHelper decimal(other);
            vcl::Currency c;
            ok = field->DataType() == vcl::ftFloat ? vcl::TryStrToFloat(text, v) : vcl::TryStrToCurr(text, c);
            if (ok && field->DataType() == vcl::ftCurrency) v = c.ToDouble();
        }
        if (!ok) return "";
        const std::string read = vcl::FloatToStr(v);
        const std::string reads = "reads " + shown + " as " + read + ".";
        if (other == ',')
            return "The field reads '.' as its decimal point; decimalpoint=\",\" on its Field element " +
                   reads;
        return std::string("The field reads '") + f.decimal_point +
               "' as its decimal point (decimalpoint=\"" + f.decimal_point +
               "\"); without that attribute it " + reads;
    }
    case vcl::ftDateTime: {
        const TGivenFormat& given = given_formats_[k];
        const std::string reads = "reads a date as " + forms_read(f);
        if (!given.given)
            return "The field " + reads +
                   "; a format attribute on its Field element (format=\"yyyy-MM-dd HH:mm:ss\") sets another "
                   "form.";
        const std::string format = "\"" + vcl::ShownValue(given.text) + "\"";
        // A reason of 0 means that the given format is in use, so the text itself does not fit it.
        // Otherwise the format was refused and the field reads the form it has without it; the
        // note then says why.
        if (given.reason == 0) return "The field " + reads + ", as its format " + format + " says.";
        return "Its format " + format + " was not used (" + message_text(given.reason) + "), so the field " +
               reads + ".";
    }
    default:
        return "";
    }
}

// Converts the text of one column of the current row into the buffer. False means null: the column
// is absent from the row or its type has no conversion. An unreadable text raises instead, and
// having no current row raises as well.
bool TCustomXMLDataSet::dataset_impl_t::get_field_data(vcl::TField* field, void* buffer) {
    fill_rows();
    const pelinorix::xml::db::row_type* row = reader_ ? reader_->front() : nullptr;
    if (!row) db_error(msg_no_records);
    const int32_t k = field->FieldNo() - 1;
    const std::string* text = row->find(k);
    if (!text) return false;
    switch (field->DataType()) {
    case vcl::ftString:
    case vcl::ftSmallint:
    case vcl::ftInteger:
    case vcl::ftWord:
    case vcl::ftFloat:
    case vcl::ftCurrency:
    case vcl::ftDateTime:
        break;
    default:
        // A type without a conversion reads as null, also when only asked
        // whether there is a value.
        return false;
    }
    // A null buffer asks just whether there is a value, so the text is not converted and a
    // malformed one is not reported at this point.
    if (!buffer) return true;
    switch (field->DataType()) {
    case vcl::ftString: {
        const size_t dataSize = static_cast<size_t>(field->DataSize());
        if (dataSize == 0) return true;
        // The size counts characters of the ANSI code set, and a character
        // is never cut in two (nor one that the data would not hold). A
        // text of no more bytes than the size has no more characters.
        size_t n = text->size();
        // Example in UTF-8: Size 3 and a text of four two-byte letters, 8 bytes. Since 8 is more
        // than 3 the characters are counted, and the copy stops after three of them, at 6 bytes.
        // Where the data hold just 4 bytes, the second letter would need all 4 and leave no room
        // for the closing zero, so one letter is copied.
        if (n >= dataSize || n > static_cast<size_t>(std::max(field->Size(), 0))) {
            n = 0;
            for (int chars = 0; n < text->size() && chars < field->Size(); ++chars) {
                size_t next = n;
                char32_t cp;
                chars_.Next(*text, next, cp);
                if (next > dataSize - 1) break;
                n = next;
            }
        }
        auto* out = static_cast<char*>(buffer);
        std::memcpy(out, text->data(), n);
        // n is at most dataSize - 1 here, so at least one zero follows the text, and no old bytes
        // remain in the buffer.
        std::memset(out + n, 0, dataSize - n);
        return true;
    }
    case vcl::ftSmallint: {
        int32_t v;
        // Parsed as 32 bits and checked before narrowing: "40000" raises here, where a bare cast
        // would store -25536.
        if (!vcl::TryStrToInt(*text, v) || v < -32768 || v > 32767) invalid_value(field, *text);
        const auto s = static_cast<int16_t>(v);
        std::memcpy(buffer, &s, sizeof s);
        return true;
    }
    case vcl::ftInteger: {
        int32_t v;
        if (!vcl::TryStrToInt(*text, v)) invalid_value(field, *text);
        std::memcpy(buffer, &v, sizeof v);
        return true;
    }
    case vcl::ftWord: {
        int32_t v;
        if (!vcl::TryStrToInt(*text, v) || v < 0 || v > 65535) invalid_value(field, *text);
        const auto w = static_cast<uint16_t>(v);
        std::memcpy(buffer, &w, sizeof w);
        return true;
    }
    case vcl::ftFloat: {
        double v;
        bool ok;
        {
            // The separator is process-wide state, changed just for the parse. The block restores
            // it before invalid_value builds its message, which formats numbers itself.
            Cxmldataset::DecimalSeparatorHelper decimal(formats_.at(static_cast<size_t>(k)).decimal_point);
            ok = vcl::TryStrToFloat(*text, v);
        }
        if (!ok) invalid_value(field, *text);
        std::memcpy(buffer, &v, sizeof v);
        return true;
    }
    case vcl::ftCurrency: {
        vcl::Currency c;
        bool ok;
        {
            Cxmldataset::DecimalSeparatorHelper decimal(formats_.at(static_cast<size_t>(k)).decimal_point);
            ok = vcl::TryStrToCurr(*text, c);
        }
        if (!ok) invalid_value(field, *text);
        // The text is parsed as Currency, a fixed-point type with four decimals, but the field's
        // buffer holds a double.
        const double v = c.ToDouble();
        std::memcpy(buffer, &v, sizeof v);
        return true;
    }
    case vcl::ftDateTime: {
        const TFormating& f = formats_.at(static_cast<size_t>(k));
        vcl::TDateTime v;
        bool ok;
        {
            // The parser takes its separators and its day, month and year order from process-wide
            // settings, so three of them are swapped for this column and put back when the block
            // ends.
            Cxmldataset::TimeSeparatorHelper time(f.time_separator);
            Cxmldataset::DateSeparatorHelper date(f.date_separator);
            Cxmldataset::ShortDateFormatHelper order(f.date_format);
            ok = vcl::TryStrToDateTime(*text, v);
        }
        if (!ok) invalid_value(field, *text);
        std::memcpy(buffer, &v, sizeof v);
        return true;
    }
    default:
        return false;
    }
}

// ==== TCustomXMLDataSet ====

TCustomXMLDataSet::TCustomXMLDataSet(vcl::TComponent* owner) : vcl::TDataSet(owner) {
    // Rows are dropped from the reader as they are passed, so the dataset cannot go back and tells
    // the class library so.
    SetUniDirectional(true);
}

TCustomXMLDataSet::~TCustomXMLDataSet() {
    // A set FileName marks the stream as the dataset's own. Without one, the stream stays with
    // whoever supplied it; InternalClose follows the same rule.
    if (!file_name_.empty()) free_input_stream();
    cursor_.reset();
}

// Clears the member before freeing, so the dataset does not hold a pointer to a stream that is
// being destroyed.
void TCustomXMLDataSet::free_input_stream() noexcept {
    vcl::TStream* s = input_stream_;
    input_stream_ = nullptr;
    vcl::Free(s);
}

// A stream opened for the old name is let go first. Both that and a change of name require a
// closed dataset; setting the same name with no stream open is allowed at any time.
void TCustomXMLDataSet::set_file_name(const std::string& value) {
    if (!file_name_.empty() && input_stream_) {
        CheckInactive();
        free_input_stream();
    }
    if (value != file_name_) {
        CheckInactive();
        file_name_ = value;
    }
}

void TCustomXMLDataSet::set_do_check(bool value) {
    if (value != do_check_) {
        CheckInactive();
        do_check_ = value;
    }
}

void TCustomXMLDataSet::db_error(int32_t code, std::span<const vcl::TVarRec> arguments, int lastIndex) {
    throw EXMLDataSetError(code, arguments, lastIndex);
}

void TCustomXMLDataSet::parse_error(const std::string& message, int32_t line, int32_t column) {
    throw EXMLDataSetParseError(message, line, column);
}

void TCustomXMLDataSet::unidirectional_error(const char* operation) {
    throw EXMLDataSetError(msg_illegal_operation, {operation});
}

void TCustomXMLDataSet::unexpected_type(const std::string& typeName) {
    throw EXMLDataSetError(msg_unexpected_type, {typeName});
}

// Bookmarks, edits and jumps need rows that can be revisited, so these overrides raise with the
// name of the operation. GetBookmarkFlag is the exception and answers bfCurrent.
void TCustomXMLDataSet::GetBookmarkData(vcl::TRecordBuffer, void*) {
    unidirectional_error("GetBookmarkData");
}
vcl::TBookmarkFlag TCustomXMLDataSet::GetBookmarkFlag(vcl::TRecordBuffer) {
    return vcl::bfCurrent;
}
void TCustomXMLDataSet::InternalAddRecord(vcl::TRecordBuffer, bool) {
    unidirectional_error("AddRecord");
}
void TCustomXMLDataSet::InternalDelete() {
    unidirectional_error("Delete");
}
void TCustomXMLDataSet::InternalGotoBookmark(const void*) {
    unidirectional_error("InternalGotoBookmark");
}
void TCustomXMLDataSet::InternalInitRecord(vcl::TRecordBuffer) {
    unidirectional_error("InitRecord");
}
void TCustomXMLDataSet::InternalLast() {
    unidirectional_error("Last");
}
void TCustomXMLDataSet::InternalPost() {
    unidirectional_error("Post");
}
void TCustomXMLDataSet::InternalSetToRecord(vcl::TRecordBuffer) {
    unidirectional_error("SetCurrentRecord");
}
void TCustomXMLDataSet::SetBookmarkFlag(vcl::TRecordBuffer, vcl::TBookmarkFlag) {
    unidirectional_error("SetBookmarkFlag");
}
void TCustomXMLDataSet::SetBookmarkData(vcl::TRecordBuffer, const void*) {
    unidirectional_error("SetBookmarkData");
}

// There is no rewinding: the call is accepted before or on the first row and raises once the
// cursor has moved past it or when there is no cursor.
void TCustomXMLDataSet::InternalFirst() {
    const uint8_t state = cursor_ ? cursor_->state() : 0;
    if (state == 1)
        cursor_->set_state(2);
    else if (state != 2)
        unidirectional_error("First");
}

// Values cannot be written back to the XML; an attempt is ignored without an error.
void TCustomXMLDataSet::SetFieldData(vcl::TField*, const void*) {}

void TCustomXMLDataSet::SetFiltered(bool value) {
    // The VCL dataset refuses filters on a unidirectional dataset, so the flag is off while the
    // inherited setter runs. The filtering itself is done by next_row.
    SetUniDirectional(false);
    inherited::SetFiltered(value);
    SetUniDirectional(true);
}

void TCustomXMLDataSet::SetOnFilterRecord(const vcl::TFilterRecordEvent& value) {
    SetUniDirectional(false);
    inherited::SetOnFilterRecord(value);
    SetUniDirectional(true);
}

void TCustomXMLDataSet::Resync(vcl::TResyncMode) {}

void TCustomXMLDataSet::InternalHandleException() {
    vcl::Application->HandleException(this);
}

// Data are attached when the cursor is created; an existing cursor keeps its reader and position.
// Parser exceptions become the dataset's own error type here, with line and column.
void TCustomXMLDataSet::OpenCursor(bool infoQuery) {
    if (!cursor_) {
        cursor_ = std::make_unique<dataset_impl_t>(this);
        try {
            open_data();
        } catch (const ParseException& e) {
            parse_error(e.getMessage(), e.getLine(), e.getColumn());
        }
    }
    inherited::OpenCursor(infoQuery);
}

void TCustomXMLDataSet::open_data() {
    if (!input_stream_ && !file_name_.empty())
        input_stream_ = vcl::Create<vcl::TFileStream>(file_name_, kOpenMode);
    if (!input_stream_) db_error(msg_no_input_stream);
    // A supplied stream may have been read by an earlier open, and attach_stream starts wherever
    // the stream stands.
    input_stream_->SetPosition(0);
    cursor_->attach_stream(input_stream_);
    cursor_->save_names();
}

void TCustomXMLDataSet::InternalOpen() {
    try {
        // Clearing the flag makes Update run InternalInitFieldDefs again, so the definitions come
        // from the data just attached and not from an earlier open.
        FieldDefs()->SetUpdated(false);
        FieldDefs()->Update();
        if (DefaultFields()) CreateFields();
        // BindFields gives the fields their FieldNo, which check_fields and bind_fields both use,
        // so it has to come between creating the fields and those calls.
        BindFields(true);
        if (DefaultFields())
            cursor_->check_fields();
        else
            cursor_->bind_fields();
    } catch (const ParseException& e) {
        parse_error(e.getMessage(), e.getLine(), e.getColumn());
    }
}

// Makes the default fields. Strings get TXMLStringField, whose buffer has room for Size characters
// of several bytes; the other types use the class their definition names.
void TCustomXMLDataSet::CreateFields() {
    vcl::TFieldDefs* defs = FieldDefs();
    for (int i = 0; i < defs->Count(); ++i) {
        vcl::TFieldDef* def = defs->Items(i);
        if (def->DataType() == vcl::ftUnknown || def->Attributes().Contains(vcl::faHiddenCol)) continue;
        if (def->DataType() != vcl::ftString) {
            def->CreateField(this);
            continue;
        }
        auto* field = vcl::Create<TXMLStringField>(this);
        try {
            field->SetSize(def->Size());
            field->SetFieldName(def->Name());
            field->SetDataSet(this);
        } catch (...) {
            // The field is already owned by the dataset when a setter fails, so it is freed here;
            // otherwise a half-built field would remain among its components.
            field->Free();
            throw;
        }
    }
}

void TCustomXMLDataSet::InternalInitFieldDefs() {
    if (!cursor_) db_error(msg_dataset_closed);
    cursor_->init_field_defs();
}

void TCustomXMLDataSet::InternalClose() {
    BindFields(false);
    if (DefaultFields()) DestroyFields();
    // Detaching comes before the stream is freed, because the reader still points to it through
    // its source.
    if (cursor_) cursor_->detach();
    if (!file_name_.empty()) free_input_stream();
    cursor_.reset();
}

// gmNext does the real work through next_row. gmCurrent reports the front row and raises before
// the first one. A missing row gives grError, which becomes an exception when doCheck is set.
vcl::TGetResult TCustomXMLDataSet::GetRecord(vcl::TRecordBuffer, vcl::TGetMode getMode, bool doCheck) {
    vcl::TGetResult result = vcl::grError;
    try {
        if (!cursor_ || !cursor_->reader()) return vcl::grEOF;
        switch (getMode) {
        case vcl::gmCurrent:
            if (cursor_->state() == 1) db_error(msg_current_before_first);
            cursor_->fill_rows();
            result = cursor_->reader()->front() ? vcl::grOK : vcl::grError;
            break;
        case vcl::gmNext:
            result = cursor_->next_row() ? vcl::grOK : vcl::grEOF;
            break;
        case vcl::gmPrior:
            // Stepping back from the first row changes the state alone. The row is still at the
            // front, so the next gmNext goes from 1 to 2 without a removal and delivers it again.
            // Past the first row, gmPrior raises.
            if (cursor_->state() == 2)
                cursor_->set_state(1);
            else if (cursor_->state() != 1)
                unidirectional_error("Prior");
            result = vcl::grBOF;
            break;
        }
    } catch (const ParseException& e) {
        parse_error(e.getMessage(), e.getLine(), e.getColumn());
    }
    if (result == vcl::grError && doCheck) db_error(msg_no_records);
    return result;
}

bool TCustomXMLDataSet::GetFieldData(vcl::TField* field, void* buffer) {
    return GetFieldData(field, buffer, true);
}

bool TCustomXMLDataSet::GetFieldData(vcl::TField* field, void* buffer, bool nativeFormat) {
    if (!cursor_) return false;
    bool has = false;
    try {
        has = cursor_->get_field_data(field, buffer);
    } catch (const ParseException& e) {
        parse_error(e.getMessage(), e.getLine(), e.getColumn());
    }
    if (nativeFormat && buffer && has && field->DataType() == vcl::ftDateTime) {
        // get_field_data stores a TDateTime, while a caller asking for native format expects the
        // field's native layout. The value is copied out first because the conversion writes into
        // the same buffer it would otherwise read from.
        vcl::TDateTime copy;
        std::memcpy(&copy, buffer, sizeof copy);
        DataConvert(field, &copy, buffer, true);
    }
    return has;
}

void TCustomXMLDataSet::DeclareProperties(vcl::TPropertyBuilder<TCustomXMLDataSet>& b) {
    b.boolean("Active", &vcl::TDataSet::Active, &vcl::TDataSet::SetActive).defaults(false);
    b.object("FieldDefs", &vcl::TDataSet::FieldDefs, &vcl::TDataSet::SetFieldDefs)
        .stored([](const TCustomXMLDataSet& ds) { return ds.FieldDefs()->Count() > 0; });
    b.property("FileName", &TCustomXMLDataSet::FileName, &TCustomXMLDataSet::set_file_name);
    b.boolean("DoCheck", &TCustomXMLDataSet::DoCheck, &TCustomXMLDataSet::set_do_check).defaults(false);
    b.event("BeforeOpen", &vcl::TDataSet::BeforeOpen, &vcl::TDataSet::BeforeOpen);
    b.event("AfterOpen", &vcl::TDataSet::AfterOpen, &vcl::TDataSet::AfterOpen);
    b.event("BeforeClose", &vcl::TDataSet::BeforeClose, &vcl::TDataSet::BeforeClose);
    b.event("AfterClose", &vcl::TDataSet::AfterClose, &vcl::TDataSet::AfterClose);
}

// ==== TQuorvelXMLDataSet ====

TQuorvelXMLDataSet::TQuorvelXMLDataSet(vcl::TComponent* owner) : TCustomXMLDataSet(owner) {
    OnFileParseError = nullptr;
}

TQuorvelXMLDataSet::~TQuorvelXMLDataSet() {
    enumerator_.reset();
}

// Runs one step of reading a series and adds the current file's name to errors that leave it. If a
// filter handler reads a bad field, the inner call passes the error on unchanged and the outer one
// adds the name, so it appears once.
template <class Step> auto TQuorvelXMLDataSet::in_series_file(Step&& step) -> decltype(step()) {
    // Steps nest (a filter reads fields while a row is fetched): the
    // outermost names the file.
    ++series_steps_;
    // Declared outside the try block so that the count drops after the handlers have run; the
    // outermost step therefore still sees 1 when it names the file.
    struct Leave {
        int& steps;
        ~Leave() { --steps; }
    } leave{series_steps_};
    auto named = [this](std::string message) {
        if (series_steps_ == 1 && enumerator_ && enumerator_->currentName)
            message += " (file \"" + enumerator_->enumerator->source() + "\")";
        return message;
    };
    try {
        return step();
    } catch (const ParseException& e) {
        // Parser errors of a series reach this point untranslated, so they are turned into the
        // dataset's error type here.
        EXMLDataSetParseError error(e.getMessage(), e.getLine(), e.getColumn());
        error.SetMessage(named(error.Message()));
        throw error;
    } catch (EXMLDataSetError& e) {
        // Changed in place and rethrown, so the exception keeps its actual type.
        e.SetMessage(named(e.Message()));
        throw;
    }
}

bool TQuorvelXMLDataSet::GetFieldData(vcl::TField* field, void* buffer, bool nativeFormat) {
    return in_series_file([&] { return TCustomXMLDataSet::GetFieldData(field, buffer, nativeFormat); });
}

// Asks the OnFileParseError handler whether to pass over the broken file. Without a handler, or if
// it leaves skip alone, the answer is false and the caller rethrows.
bool TQuorvelXMLDataSet::skip_parse_error(const std::string& message, int line, int column) {
    bool skip = false;
    if (OnFileParseError) {
        const std::string name =
            enumerator_ && enumerator_->currentName ? *enumerator_->currentName : FileName();
        OnFileParseError(name, message, line, column, skip);
    }
    return skip;
}

void TQuorvelXMLDataSet::abandon_input() {
    if (cursor()) cursor()->detach();
    free_input_stream();
}

// Opens the files of the series in turn until one serves; false means that the series is used up.
// On opening (wantRow false) a file with readable definitions is enough, and its names become
// those of the whole series. Later (wantRow true) the file must also yield a row, so files that
// are empty or wholly filtered out are passed over.
bool TQuorvelXMLDataSet::attach_next(bool wantRow) {
    for (;;) {
        const std::string* name = enumerator_->next();
        if (!name) return false;
        set_input_stream(enumerator_->open());
        try {
            cursor()->attach_stream(input_stream());
            if (!wantRow) {
                cursor()->save_names();
                return true;
            }
            if (cursor()->next_row()) return true;
        } catch (const ParseException& e) {
            if (!skip_parse_error(e.getMessage(), e.getLine(), e.getColumn())) throw;
        }
        abandon_input();
    }
}

// A supplied stream comes first, then a plain file through the base class; a URL or a wildcard
// name starts a series.
void TQuorvelXMLDataSet::open_data() {
    if (input_stream()) {
        input_stream()->SetPosition(0);
        cursor()->attach_stream(input_stream());
        cursor()->save_names();
        return;
    }
    if (FileName().empty()) db_error(msg_no_input_stream);
    if (!Xmlds_dataset::is_url(FileName()) && !Xmlds_dataset::has_wildcard(FileName())) {
        inherited::open_data();
        return;
    }
    enumerator_.reset();
    enumerator_ = std::make_unique<stream_enumerator_t>(FileName());
    free_input_stream();
    if (in_series_file([this] { return attach_next(false); })) return;
    // No file of the series could be read: an empty dataset without fields.
    enumerator_.reset();
    // With no names there are no fields, and with no reader GetRecord answers grEOF at once, so
    // the dataset opens empty instead of failing.
    cursor()->clear_saved_names();
}

vcl::TGetResult TQuorvelXMLDataSet::GetRecord(vcl::TRecordBuffer buffer, vcl::TGetMode getMode,
                                              bool doCheck) {
    if (!cursor() || !cursor()->reader()) return vcl::grEOF;
    // Moving forward can cross into another file; the other modes concern the current file and are
    // left to the base class.
    if (!enumerator_ || getMode != vcl::gmNext) return inherited::GetRecord(buffer, getMode, doCheck);
    return in_series_file([&] {
        bool found = false;
        try {
            found = cursor()->next_row();
        } catch (const ParseException& e) {
            // When the handler agrees to skip, the rest of this file is dropped and reading goes
            // on with the next one. Rows already delivered from it stay delivered.
            if (!skip_parse_error(e.getMessage(), e.getLine(), e.getColumn())) throw;
        }
        if (found) return vcl::grOK;
        if (FileName().empty()) return vcl::grEOF;
        abandon_input();
        return attach_next(true) ? vcl::grOK : vcl::grEOF;
    });
}

void TQuorvelXMLDataSet::InternalClose() {
    // The base class detaches the reader and closes the current file before the enumerator goes.
    inherited::InternalClose();
    enumerator_.reset();
}

void TQuorvelXMLDataSet::DeclareProperties(vcl::TPropertyBuilder<TQuorvelXMLDataSet>& b) {
    b.event("OnFilterRecord", &vcl::TDataSet::OnFilterRecord, &vcl::TDataSet::SetOnFilterRecord);
    b.boolean("Filtered", &vcl::TDataSet::Filtered, &vcl::TDataSet::SetFiltered).defaults(false);
    b.event("OnFileParseError", &TQuorvelXMLDataSet::OnFileParseError, &TQuorvelXMLDataSet::OnFileParseError);
}
