#include "components/cube/data_cursor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "common/format.h"
#include "common/stopwatch.h"
#include "components/cube/cube_text.h"
#include "components/cube/quorvel_cube.h"
#include "components/cube/vcl_dataset.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/core/cube_csv.h"
#include "engine/core/data_cube.h"
#include "engine/core/olap_error.h"
#include "platform/classes/strings.h"
#include "platform/core/messages.h"
#include "platform/data/dataset.h"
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

std::ifstream open_text(const std::string& path) {
    std::error_code ignored;
    std::ifstream in;
    if (!std::filesystem::is_directory(path, ignored)) in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        const int error = errno;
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
std::string read_header_line(std::istream& in) {
    std::string line(MaxTextLineLength + 1, '\0');
    size_t length = 0;
    PXOLAP::csv_line_end end;
    switch (PXOLAP::read_csv_line(in, line.data(), line.size(), length, end)) {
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

[[noreturn]] void bad_header(const char* what, const std::string& name) {
    throw EOLAPComponentError(ERR_C_INVALID_IMPEXDEF, std::string("%s ") + what,
                              {OLAPException::GetMessageFormat(ERR_C_INVALID_IMPEXDEF), name});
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
    for (auto it = columns.rbegin(); it != columns.rend(); ++it)
        if (!find_field(*it) && !is_dropped_column(*it))
            bad_header("The header's column '%s' is no field of the cube.", *it);
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
        if (std::find(columns.begin(), columns.end(), (*it)->get_sourcename()) == columns.end())
            bad_header("The header has no column '%s'.", (*it)->get_sourcename());
}

void TQuorvelDataCursor::create_text_dataset(const std::vector<std::string>& columns) {
    osk::SLayout layout;
    std::vector<std::string> kept;
    for (const std::string& name : columns) {
        TCubeField* field = find_field(name);
        if (!field) {
            // A derived dimension's values, or the engine's record counts:
            // read as text and dropped.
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
    std::ifstream in = open_text(path);
    skip_byte_order_mark(in);
    string_list_t list(MaxImportColumns, string_list_t::unique_names | string_list_t::no_empty_names);
    if (mode == 1) {
        split_header(read_header_line(in), list, TextSeparator);
        check_header(list.names());
    } else {
        for (int32_t i = 0; i < field_count(); ++i) list.add(field_name(i));
    }
    try {
        if (!dataset_)
            create_text_dataset(list.names());
        else if (!text_columns_.empty() && text_columns_ != list.names())
            throw EOLAPComponentError(ERR_C_INVALID_IMPEXDEF);
        PXOLAP::import_dataset_csv(*dataset_, in, TextSeparator);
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
        match_fields(dataset, mapping);
        std::vector<PXOLAP::VCLDataSet::field_t> descriptions;
        descriptions.reserve(fields_.size());
        for (TCubeField* item : fields_) {
            const std::string source = item->get_sourcename();
            vcl::TField* field = dataset->FindField(LookupFieldMapping(source, mapping));
            if (!field) continue;
            if (dynamic_cast<TCubeDim*>(item))
                descriptions.emplace_back(field, source, item->get_field_type(), false);
            else
                descriptions.emplace_back(field, source, OlapFieldType(field->DataType(), true), true);
        }
        state.close_at_end = state.close_at_end || !dataset->Active();
        dataset->Open();
        PXOLAP::VCLDataSetP adapter(new PXOLAP::VCLDataSet(dataset, descriptions));
        read_records(*adapter);
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

void TQuorvelDataCursor::match_fields(vcl::TDataSet* dataset, const vcl::TStrings* mapping) {
    for (int32_t i = 0; i < field_count(); ++i) {
        TCubeField* item = fields_[size_t(i)];
        vcl::TField* field = dataset->FindField(LookupFieldMapping(field_name(i), mapping));
        if (!check_dim_field(item, field) && !check_fact_field(item, field))
            throw EOLAPFieldError(ERR_C_BASE_FIELD_NOT_FOUND, {field_name(i), dataset->Name()});
    }
}

bool TQuorvelDataCursor::check_dim_field(TCubeField* item, vcl::TField* field) {
    auto* dim = dynamic_cast<TCubeDim*>(item);
    if (!dim || !field) return false;
    dim->set_field_type(OlapFieldType(field->DataType(), true));
    return true;
}

bool TQuorvelDataCursor::check_fact_field(TCubeField* item, vcl::TField* field) {
    auto* fact = dynamic_cast<TCubeBaseFact*>(item);
    if (!fact) return false;
    if (!field) return fact->SourceAggregator() == dsa_COUNT;
    if (FieldCategory(OlapFieldType(field->DataType(), true)) != fcNumeric)
        throw EOLAPFieldTypeError(ERR_FLD_BADTYPE, {field->FieldName()});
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
