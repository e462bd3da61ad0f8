#include "components/cube/data_cursor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/format.h"
#include "common/stopwatch.h"
#include "components/cube/cube_text.h"
#include "components/cube/quorvel_cube.h"
#include "components/cube/quorvel_datatypes.h"
#include "components/cube/vcl_dataset.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/core/cube_csv.h"
#include "engine/core/data_cube.h"
#include "engine/core/olap_error.h"
#include "platform/classes/strings.h"
#include "platform/codepage/codepage.h"
#include "platform/core/messages.h"
#include "platform/data/dataset.h"
#include "platform/os/read_file.h"
#include "recordtypes/scalar_desc.h"
#include "recordtypes/type_engine.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

// Keeps a dataset's controls disabled and, when asked, closes it again at
// the end, however the scope ends.
class c_save_ds_state {
public:
    explicit c_save_ds_state(vcl::TDataSet* dataset) : dataset_(dataset) { dataset_->DisableControls(); }
    ~c_save_ds_state() {
        try {
            if (close_at_end) dataset_->Close();
        } catch (...) {
        }
        dataset_->EnableControls();
    }
    c_save_ds_state(const c_save_ds_state&) = delete;
    c_save_ds_state& operator=(const c_save_ds_state&) = delete;

    bool close_at_end = false;

private:
    vcl::TDataSet* dataset_;
};

} // namespace

int32_t TQuorvelCursor::get_field_index(const std::string& name) const {
    for (int32_t i = 0; i < field_count(); ++i)
        if (field_name(i) == name) return i;
    return -1;
}

void TQuorvelDataCursor::notify_cursor_t::object_changed(vcl::TObject*, uint32_t flags) {
    if (flags == 19) throw OLAPException("You cannot modify dims or facts when TQuorvelCursor created");
}

TQuorvelDataCursor::TQuorvelDataCursor(TQuorvelCube* cube)
    : dims_(vcl::Create<TCubeDims>(nullptr, nullptr)),
      base_facts_(vcl::Create<TCubeBaseFacts>(nullptr, nullptr)), cube_name_(cube->Name()),
      pre_grouping_(cube->PreGrouping()) {
    cube->chain().add(&notify_);
    dims_->Assign(cube->Dims());
    base_facts_->Assign(cube->BaseFacts());
    auto collect = [this](TOLAPCubeFields* fields) {
        for (int i = 0; i < fields->Count(); ++i) {
            TCubeField* item = fields->Items(i);
            if (!item->IsBase()) continue;
            if (get_field_index(item->get_sourcename()) != -1)
                throw EOLAPFieldError(ERR_C_BASE_FIELD_DUPLICATE, {item->get_sourcename()});
            fields_.push_back(item);
        }
    };
    collect(dims_.get());
    collect(base_facts_.get());
    if (fields_.empty()) throw EOLAPStateError(ERR_C_NO_FIELDS);
}

TQuorvelDataCursor::~TQuorvelDataCursor() {
    dataset_ = PXOLAP::DatasetP();
}

std::string TQuorvelDataCursor::field_name(int32_t index) const {
    return fields_.at(size_t(index))->get_sourcename();
}

TOLAPFieldType TQuorvelDataCursor::field_type(int32_t index) const {
    return fields_.at(size_t(index))->get_field_type();
}

int32_t TQuorvelDataCursor::record_count() const {
    return dataset_ ? dataset_->record_count() : 0;
}

PXOLAP::Dataset* TQuorvelDataCursor::engine_dataset() {
    if (record_count() == 0) throw EOLAPComponentError(ERR_C_EMPTY_CURSOR);
    return dataset_.get();
}

bool TQuorvelDataCursor::counts_records() const {
    const std::string name = PXOLAP::DataCube::record_count_fact;
    return is_dropped_column(name) &&
           std::find(text_columns_.begin(), text_columns_.end(), name) != text_columns_.end();
}

TCubeField* TQuorvelDataCursor::find_field(const std::string& name) const {
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
        if ((*it)->get_sourcename() == name) return *it;
    return nullptr;
}

std::string TQuorvelDataCursor::LookupFieldMapping(const std::string& name, const vcl::TStrings* mapping) {
    if (!mapping) return name;
    for (int i = 0; i < mapping->Count(); ++i)
        if (mapping->Names(i) == name) return mapping->Strings(i).substr(name.size() + 1);
    return name;
}

namespace {

[[noreturn]] void bad_header_length() {
    throw EOLAPComponentError(
        ERR_C_INVALID_IMPEXDEF, "%s The header line (line 1) is longer than %d characters.",
        {OLAPException::GetMessageFormat(ERR_C_INVALID_IMPEXDEF), int32_t(MaxTextLineLength)});
}

// Through the descriptor itself for a name of a socket or pipe the process
// holds (/dev/stdin), as OpenForReading opens it.
std::unique_ptr<vcl::TReadFile> open_text(const std::string& path) {
    std::error_code ignored;
    std::unique_ptr<vcl::TReadFile> in;
    int error = EISDIR;
    if (!std::filesystem::is_directory(path, ignored)) {
        in = std::make_unique<vcl::TReadFile>(path);
        error = in->Error();
    }
    if (!in || !in->is_open()) {
        std::string message = vorn::format_to_string(vcl::msg::SFOpenError, path.c_str());
        if (error != 0) message += std::string(": ") + std::strerror(error);
        throw vcl::EFOpenError(message);
    }
    return in;
}

// A UTF-8 byte-order mark at the start of the file is no part of its text.
// Bytes that only begin like one are given back to the stream.
void skip_byte_order_mark(std::istream& in) {
    using traits = std::istream::traits_type;
    static constexpr unsigned char mark[] = {0xEF, 0xBB, 0xBF};
    std::streambuf* buffer = in.rdbuf();
    size_t taken = 0;
    while (taken < sizeof mark && buffer->sgetc() == traits::int_type(mark[taken])) {
        buffer->sbumpc();
        ++taken;
    }
    if (taken == sizeof mark) return;
    for (; taken > 0; --taken)
        if (traits::eq_int_type(buffer->sungetc(), traits::eof()))
            throw vcl::EReadError(vcl::msg::SReadError);
}

// The first line of the file, at most MaxTextLineLength characters.
std::string read_header_line(PXOLAP::csv_line_reader& lines) {
    std::string line(MaxTextLineLength + 1, '\0');
    size_t length = 0;
    PXOLAP::csv_line_end end;
    switch (lines.read(line.data(), line.size(), length, end)) {
    case PXOLAP::csv_read::line:
        line.resize(length);
        return line;
    case PXOLAP::csv_read::end:
        return std::string();
    case PXOLAP::csv_read::too_long:
        bad_header_length();
    default:
        throw vcl::EReadError(vcl::msg::SReadError);
    }
}

[[noreturn]] void bad_header(const std::string& what) {
    throw EOLAPComponentError(ERR_C_INVALID_IMPEXDEF, "%s %s",
                              {OLAPException::GetMessageFormat(ERR_C_INVALID_IMPEXDEF), what});
}

// 'A', 'B' and 'C'.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += "'" + names[i] + "'";
    }
    return text;
}

// Text in a code set of two or four bytes a character reads as bytes with
// zeros among them, which would cut every name and message: refused at
// once, naming what the file seems to be.
void check_byte_text(std::istream& in) {
    using traits = std::istream::traits_type;
    unsigned char start[4] = {};
    std::streambuf* buffer = in.rdbuf();
    size_t n = 0;
    for (; n < sizeof start; ++n) {
        const traits::int_type c = buffer->sbumpc();
        if (traits::eq_int_type(c, traits::eof())) break;
        start[n] = static_cast<unsigned char>(c);
    }
    for (size_t k = n; k > 0; --k)
        if (traits::eq_int_type(buffer->sungetc(), traits::eof()))
            throw vcl::EReadError(vcl::msg::SReadError);
    const char* encoding = nullptr;
    if (n >= 4 && start[0] == 0xFF && start[1] == 0xFE && start[2] == 0 && start[3] == 0)
        encoding = "UTF-32 (little-endian)";
    else if (n >= 4 && start[0] == 0 && start[1] == 0 && start[2] == 0xFE && start[3] == 0xFF)
        encoding = "UTF-32 (big-endian)";
    else if (n >= 2 && start[0] == 0xFF && start[1] == 0xFE)
        encoding = "UTF-16 (little-endian)";
    else if (n >= 2 && start[0] == 0xFE && start[1] == 0xFF)
        encoding = "UTF-16 (big-endian)";
    else if (n >= 2 && start[0] != 0 && start[1] == 0)
        encoding = "UTF-16 (little-endian) without byte-order mark";
    else if (n >= 2 && start[0] == 0 && start[1] != 0)
        encoding = "UTF-16 (big-endian) without byte-order mark";
    if (encoding)
        bad_header(vorn::format_to_string("The file is %s text, not text of the process code set (%s).",
                                          encoding, vcl::AnsiCodeSet().c_str()));
}

// The number a text reads as, whole, in the form the export writes.
bool read_double(const char* text, double& value) {
    return osk::scalar_desc(osk::st_double)->from_whole_string(&value, 1, text);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A record count is a whole number of at least 1 and at most 2^53, the
// largest count a cube's numbers hold exactly; an empty field is none. The
// text is judged by its digits: a double would round 9007199254740993 or
// 1.0000000000000001 onto a count. It may take the forms of a double's text
// ("1e+06", as earlier exports wrote a million).
bool is_record_count(std::string_view text) {
    text = osk::strip_blanks(text);
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    std::string digits;
    int64_t scale = 0; // the value is digits * 10^scale
    size_t i = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) digits += text[i];
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && is_digit(text[i]); ++i, --scale) digits += text[i];
    if (digits.empty()) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        const size_t first = i;
        // Beyond any line's worth of digits an exponent only says "too
        // large" or "below 1"; capping it keeps the sum from overflowing.
        int64_t exponent = 0;
        for (; i < text.size() && is_digit(text[i]); ++i)
            exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1000000);
        if (i == first) return false;
        scale += negative ? -exponent : exponent;
    }
    if (i != text.size()) return false;
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.empty()) return false;
    for (; digits.back() == '0'; ++scale) digits.pop_back();
    if (scale < 0) return false;
    static constexpr std::string_view most = "9007199254740992";
    if (int64_t(digits.size()) + scale > int64_t(most.size())) return false;
    digits.append(size_t(scale), '0');
    return digits.size() < most.size() || digits <= most;
}

bool read_record_count(const osk::SFieldRep& field, void* address, const char* text) {
    return is_record_count(text) && PXOLAP::read_csv_field(field, address, text);
}

// The null a double column writes is the null of an integer column too: a
// cube whose number dimension was read as doubles (SQLite's 64-bit integers)
// reads back onto a template whose column is an integer.
bool read_integer_null(const osk::SFieldRep& field, void* address, const char* text) {
    switch (field.desc->scalar_id()) {
    case osk::st_uint16:
    case osk::st_int16:
    case osk::st_uint32:
    case osk::st_int32:
        break;
    default:
        return false;
    }
    double value;
    return read_double(text, value) && value == EngineNullDouble &&
           SetEngineNull(field.desc->scalar_id(), address);
}

bool read_text_field(const osk::SFieldRep& field, void* address, const char* text) {
    if (std::strcmp(field.name, PXOLAP::DataCube::record_count_fact) == 0)
        return read_record_count(field, address, text);
    return PXOLAP::read_csv_field(field, address, text) || read_integer_null(field, address, text);
}

} // namespace

bool TQuorvelDataCursor::is_derived_dim(const std::string& name) const {
    for (int i = 0; i < dims_->Count(); ++i)
        if (!dims_->Items(i)->IsBase() && dims_->Items(i)->FieldName() == name) return true;
    return false;
}

bool TQuorvelDataCursor::is_dropped_column(const std::string& name) const {
    return !find_field(name) && (is_derived_dim(name) || name == PXOLAP::DataCube::record_count_fact);
}

void TQuorvelDataCursor::check_header(const std::vector<std::string>& columns) const {
    // Every fault at once, so that one correction of the file suffices.
    std::vector<std::string> unknown, missing;
    for (const std::string& column : columns)
        if (!find_field(column) && !is_dropped_column(column)) unknown.push_back(column);
    for (TCubeField* field : fields_)
        if (std::find(columns.begin(), columns.end(), field->get_sourcename()) == columns.end())
            missing.push_back(field->get_sourcename());
    if (unknown.size() == 1)
        bad_header("The header's column " + quoted_list(unknown) + " is no field of the cube.");
    if (!unknown.empty())
        bad_header("The header's columns " + quoted_list(unknown) + " are no fields of the cube.");
    if (missing.size() == 1) bad_header("The header has no column " + quoted_list(missing) + ".");
    if (!missing.empty()) bad_header("The header has no columns " + quoted_list(missing) + ".");
}

void TQuorvelDataCursor::create_text_dataset(const std::vector<std::string>& columns) {
    osk::SLayout layout;
    std::vector<std::string> kept;
    for (const std::string& name : columns) {
        TCubeField* field = find_field(name);
        if (!field && name == PXOLAP::DataCube::record_count_fact) {
            // The engine's record counts, which no base fact stands for:
            // the cube takes them as they were (counts_records).
            layout.emplace_back(int8_t(osk::st_double), 0, 0, name);
            kept.push_back(name);
            continue;
        }
        if (!field) {
            // A derived dimension's values: read as text and dropped, the
            // cube derives them again.
            layout.emplace_back(int8_t(osk::st_char), 255, 0, name);
            continue;
        }
        const TOLAPFieldType type = field->get_field_type();
        if (type == oft_None) throw EOLAPFieldTypeError(ERR_FLD_NONETYPE, {name});
        const int8_t scalar = EngineScalarType(type);
        layout.emplace_back(scalar, scalar == osk::st_char ? 255 : 0, 0, name);
        kept.push_back(name);
    }
    osk::require_type_engine();
    const osk::SType type(nullptr, layout);
    kept.emplace_back();
    dataset_ = PXOLAP::DatasetP(new PXOLAP::Dataset(type, nullptr, nullptr, kept.data()));
    text_columns_ = columns;
}

void TQuorvelDataCursor::import_text(const std::string& path, int32_t mode) {
    // A record type holds at most MaxImportFields fields: one a column.
    if (field_count() > MaxImportFields)
        bad_header(vorn::format_to_string("The design has %d base fields; a text import takes at most %d.",
                                          int(field_count()), int(MaxImportFields)));
    const std::unique_ptr<vcl::TReadFile> file = open_text(path);
    std::istream& in = *file;
    skip_byte_order_mark(in);
    check_byte_text(in);
    constexpr int32_t list_flags = string_list_t::unique_names | string_list_t::no_empty_names;
    string_list_t list(MaxImportColumns, list_flags);
    PXOLAP::csv_line_reader lines(in);
    if (mode == 1) {
        const std::string header = read_header_line(lines);
        if (header.find('\0') != std::string::npos) bad_header("The header line (line 1) holds a zero byte.");
        split_header(header, list, TextSeparator);
        if (list.count() > MaxImportFields) {
            // The derived dimensions and record counts an export adds take columns too.
            string_list_t all(INT32_MAX, list_flags);
            split_header(header, all, TextSeparator);
            bad_header(vorn::format_to_string("The header names %d columns; a text import takes at most %d.",
                                              int(all.count()), int(MaxImportFields)));
        }
        check_header(list.names());
    } else {
        for (int32_t i = 0; i < field_count(); ++i) list.add(field_name(i));
    }
    try {
        if (!dataset_)
            create_text_dataset(list.names());
        else if (!text_columns_.empty() && text_columns_ != list.names())
            throw EOLAPComponentError(ERR_C_INVALID_IMPEXDEF);
        PXOLAP::import_dataset_csv(*dataset_, lines, TextSeparator, read_text_field);
    } catch (const PXOLAP::csv_format_error& e) {
        if (e.field < 0)
            throw EOLAPRuntimeError(ERR_C_CSVFORMAT, "%s at line %d",
                                    {OLAPException::GetMessageFormat(ERR_C_CSVFORMAT), int32_t(e.line)});
        throw EOLAPRuntimeError(
            ERR_C_CSVFORMAT, "%s at line %d, column %d (%s)",
            {OLAPException::GetMessageFormat(ERR_C_CSVFORMAT), int32_t(e.line), e.field + 1, e.name});
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

void TQuorvelDataCursor::open_dataset(vcl::TDataSet* dataset, const vcl::TStrings* mapping) {
    if (!dataset) throw EOLAPStateError(ERR_C_NO_DATASOURCE);
    if (base_facts_->Count() == 0) throw EOLAPStateError(ERR_C_NO_FACTS);
    if (dims_->Count() == 0) throw EOLAPStateError(ERR_C_NO_DIMS);
    const int n = dataset->FieldCount();
    c_save_ds_state state(dataset);
    state.close_at_end = !dataset->Active() && n == 0;
    if (n == 0) dataset->Open();
    try {
        template_types_.clear();
        null_dims_.clear();
        match_fields(dataset, mapping);
        std::vector<PXOLAP::VCLDataSet::field_t> descriptions;
        std::vector<TCubeField*> described;
        descriptions.reserve(fields_.size());
        for (TCubeField* item : fields_) {
            const std::string source = item->get_sourcename();
            vcl::TField* field = dataset->FindField(LookupFieldMapping(source, mapping));
            if (!field) continue;
            described.push_back(item);
            if (dynamic_cast<TCubeDim*>(item)) {
                descriptions.emplace_back(field, source, item->get_field_type(), false);
                // A text dimension holds the blanks of such a column as the
                // texts they are, as it would from a column its texts type.
                descriptions.back().nulls_only = field->NullOnly() && item->get_field_type() != oft_String;
                descriptions.back().watched = template_types_.count(item) != 0;
            } else if (field->NullOnly() ||
                       FieldCategory(OlapFieldType(field->DataType(), true)) != fcNumeric) {
                // NULLs are no evidence of a type: the fact reads them as any
                // number column's, and a value that is no number fails the cube.
                descriptions.emplace_back(field, source, oft_Float, true);
                descriptions.back().nulls_only = true;
            } else {
                descriptions.emplace_back(field, source, OlapFieldType(field->DataType(), true), true);
            }
        }
        state.close_at_end = state.close_at_end || !dataset->Active();
        dataset->Open();
        PXOLAP::VCLDataSetP adapter(new PXOLAP::VCLDataSet(dataset, descriptions));
        read_records(*adapter);
        // A text dimension that no record gave a value but blanks of a
        // column typed by its values holds them as the texts they are, as
        // it does where the query's rows are those records alone
        // (vcl::TField::NullOnly): the records are read again for it.
        bool again = false;
        for (size_t i = 0; i < descriptions.size(); ++i) {
            if (!descriptions[i].watched || adapter->valued(i) || !adapter->blank_texts(i) ||
                template_types_.at(described[i]) != oft_String)
                continue;
            descriptions[i].watched = false;
            descriptions[i].stored_texts = true;
            descriptions[i].olap_type = oft_String;
            static_cast<TCubeDim*>(described[i])->set_field_type(oft_String);
            again = true;
        }
        if (again) {
            adapter = PXOLAP::VCLDataSetP();
            dataset_ = PXOLAP::DatasetP();
            // A forward-only dataset runs its query again, with new fields.
            std::vector<std::string> names;
            for (const auto& d : descriptions) names.push_back(d.tfield->FieldName());
            dataset->First();
            for (size_t i = 0; i < descriptions.size(); ++i)
                descriptions[i].tfield = dataset->FieldByName(names[i]);
            adapter = PXOLAP::VCLDataSetP(new PXOLAP::VCLDataSet(dataset, descriptions));
            read_records(*adapter);
        }
        // A column that no record gave a value is no evidence of a type:
        // its dimension keeps the type it had.
        for (size_t i = 0; i < descriptions.size(); ++i) {
            if (!descriptions[i].watched || adapter->valued(i)) continue;
            const TOLAPFieldType type = template_types_.at(described[i]);
            static_cast<TCubeDim*>(described[i])->set_field_type(type);
            null_dims_.push_back({descriptions[i].column_name, type});
        }
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

void TQuorvelDataCursor::match_fields(vcl::TDataSet* dataset, const vcl::TStrings* mapping) {
    for (int32_t i = 0; i < field_count(); ++i) {
        TCubeField* item = fields_[size_t(i)];
        vcl::TField* field = dataset->FindField(LookupFieldMapping(field_name(i), mapping));
        try {
            if (!check_dim_field(item, field) && !check_fact_field(item, field))
                throw EOLAPFieldError(ERR_C_BASE_FIELD_NOT_FOUND, {field_name(i), dataset->Name()});
        } catch (EOLAPFieldError& e) {
            // A type no cube holds (a blob) is told with the field of that type.
            if (e.Code() == ERR_FLD_UNSUPPORTED && field)
                e.SetMessage("Field '" + field->FieldName() + "': " + e.Message());
            throw;
        }
    }
}

bool TQuorvelDataCursor::check_dim_field(TCubeField* item, vcl::TField* field) {
    auto* dim = dynamic_cast<TCubeDim*>(item);
    if (!dim || !field) return false;
    // A column of NULLs only is no evidence of a type: the dimension keeps its own.
    const TOLAPFieldType own = dim->get_field_type(), read = OlapFieldType(field->DataType(), true);
    if (field->NullOnly() && own != oft_None) return true;
    // Nor is a column that turns out NULL in every record read: the
    // dimension takes the field's type until a record gives it a value. An
    // engine dataset of an earlier read keeps its columns' types.
    if (own != oft_None && own != read && !dataset_) template_types_.emplace(dim, own);
    dim->set_field_type(read);
    return true;
}

bool TQuorvelDataCursor::check_fact_field(TCubeField* item, vcl::TField* field) {
    auto* fact = dynamic_cast<TCubeBaseFact*>(item);
    if (!fact) return false;
    if (!field) return fact->SourceAggregator() == dsa_COUNT;
    // A field that holds no numbers is refused at its first value
    // (open_dataset): a column of NULLs says nothing of its type.
    OlapFieldType(field->DataType(), true);
    return true;
}

void TQuorvelDataCursor::read_records(PXOLAP::VCLDataSet& source) {
    if (!dataset_) create_engine_dataset(source);
    vorn::TStopwatchGuard guard(vorn::swe_dataset_load, nullptr);
    dataset_->load(source, UINT32_MAX);
    guard.Stop(true);
}

void TQuorvelDataCursor::create_engine_dataset(RZVDataSet& source) {
    const osk::SType& type = source.type();
    if (!pre_grouping_) {
        dataset_ = PXOLAP::DatasetP(new PXOLAP::Dataset(type));
        return;
    }
    std::vector<std::string> names;
    std::vector<PXOLAP::GroupAggregatorID> codes;
    for (TCubeField* item : fields_) {
        auto* fact = dynamic_cast<TCubeBaseFact*>(item);
        if (!fact) continue;
        const osk::SFieldRep* field = type->find_field(fact->get_sourcename());
        if (!field || field->desc->scalar_id() == osk::st_null) continue;
        names.push_back(fact->get_sourcename());
        switch (fact->SourceAggregator()) {
        case dsa_MIN:
            codes.push_back(PXOLAP::group_min);
            break;
        case dsa_MAX:
            codes.push_back(PXOLAP::group_max);
            break;
        default:
            codes.push_back(PXOLAP::group_sum);
            break;
        }
    }
    names.emplace_back();
    dataset_ = PXOLAP::DatasetP(new PXOLAP::Dataset(type, names.data(), codes.data()));
}

} // namespace Quorvelcube
