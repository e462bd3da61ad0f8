#include "components/cube/vcl_dataset.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "common/format.h"
#include "common/text_lines.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/codepage/codepage.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/data/sqldataset.h"
#include "platform/sysutils/strutils.h"
#include "recordtypes/type_engine.h"

namespace PXOLAP {

using namespace Quorvelenums;
using Quorvelcube::DateTimeToTicks;
using Quorvelcube::EngineScalarType;
using Quorvelcube::OlapFieldType;
using Quorvelcube::SetEngineNull;
using Quorvelcube::TicksDayStart;
using Quorvelcube::TicksTimeOfDay;

VCLDataSet::field_t::field_t(vcl::TField* field, std::string name, bool is_fact)
    : tfield(field), olap_type(OlapFieldType(field->DataType(), true)), is_fact(is_fact),
      column_name(std::move(name)) {}

VCLDataSet::field_t::field_t(vcl::TField* field, std::string name, TOLAPFieldType type, bool is_fact)
    : tfield(field), olap_type(type), is_fact(is_fact), column_name(std::move(name)) {}

namespace {

TOLAPFieldType type_of(const VCLDataSet::field_t& f) {
    return f.olap_type != oft_None ? f.olap_type : OlapFieldType(f.tfield->DataType(), true);
}

// A memo keeps its first 254 characters, unless the database declares
// how many the column holds.
constexpr size_t kMemoChars = 254;

// The characters a memo or wide-text column keeps.
size_t text_chars(const vcl::TField* field) {
    return field->DataType() == vcl::ftWideString || field->Size() > 0 ? size_t(field->Size()) : kMemoChars;
}

// Whether the blanks at both ends of a text of the field mean nothing: in a
// wide text, and in a memo that the database declares a long text. Other
// memos are texts that no size bounds, and keep what their source holds.
bool trimmed(const vcl::TField* field) {
    const auto* memo = dynamic_cast<const vcl::TMemoField*>(field);
    return !memo || memo->LongText();
}

// Elements of a column of this field. Memo and wide-text columns count
// characters: their columns hold that many of the longest characters of the
// process code set and a terminating zero.
int32_t array_length(const vcl::TField* field) {
    switch (field->DataType()) {
    case vcl::ftString:
    case vcl::ftFixedChar:
        return field->DataSize();
    case vcl::ftMemo:
    case vcl::ftFmtMemo:
    case vcl::ftWideString:
        return int32_t(text_chars(field) * vcl::AnsiMaxCharBytes() + 1);
    default:
        return 0;
    }
}

class OSKFieldTransformer : public VCLDataSet::FieldTransformer {
public:
    OSKFieldTransformer(vcl::TField* field, const osk::SFieldRep& column, bool null_flag)
        : field(field), offset(column.offset), length(int32_t(column.bytes())), null_flag(null_flag),
          code(int8_t(column.desc->scalar_id())) {}

protected:
    // The null sentinel of the column, or zero bytes.
    void put_missing(unsigned char* dest) const {
        if (!(null_flag && SetEngineNull(code, dest))) std::memset(dest, 0, size_t(length));
    }

    vcl::TField* field;
    int32_t offset;
    int32_t length;
    bool null_flag;
    int8_t code;
};

// The native data as they are; of another width than the column (a field
// whose type the column does not follow), through a buffer of its own.
class RawTransformer : public OSKFieldTransformer {
public:
    RawTransformer(vcl::TField* field, const osk::SFieldRep& column, bool null_flag)
        : OSKFieldTransformer(field, column, null_flag), size_(field->DataSize()) {}

    void transform(unsigned char* record) override {
        unsigned char* dest = record + offset;
        const int32_t size = size_;
        if (size == length) {
            if (!field->GetData(dest, true)) put_missing(dest);
            return;
        }
        scratch_.resize(size_t(size));
        if (!field->GetData(scratch_.data(), true)) {
            put_missing(dest);
            return;
        }
        std::memset(dest, 0, size_t(length));
        std::memcpy(dest, scratch_.data(), size_t(std::min(size, length)));
    }

private:
    int32_t size_;
    std::vector<unsigned char> scratch_;
};

// A text with its trailing blanks removed, translated by the dataset.
class StringTransformer : public OSKFieldTransformer {
public:
    StringTransformer(vcl::TField* field, const osk::SFieldRep& column, vcl::TDataSet* dataset)
        : OSKFieldTransformer(field, column, false), dataset_(dataset) {}

    void transform(unsigned char* record) override {
        char* dest = reinterpret_cast<char*>(record + offset);
        if (field->DataSize() > length || !field->GetData(dest, true)) {
            std::memset(dest, 0, size_t(length));
            return;
        }
        dest[length - 1] = '\0';
        size_t n = std::strlen(dest);
        while (n > 1 && dest[n - 1] == ' ') dest[--n] = '\0';
        dataset_->Translate(dest, dest, false);
    }

private:
    vcl::TDataSet* dataset_;
};

class BooleanTransformer : public OSKFieldTransformer {
public:
    using OSKFieldTransformer::OSKFieldTransformer;
    void transform(unsigned char* record) override {
        record[offset] = !field->IsNull() && field->AsBoolean() ? 1 : 0;
    }
};

class DoubleTransformer : public OSKFieldTransformer {
public:
    using OSKFieldTransformer::OSKFieldTransformer;
    void transform(unsigned char* record) override {
        unsigned char* dest = record + offset;
        double v;
        if (field->DataType() == vcl::ftLargeint) {
            // One read: the native data of a large integer are its 64 bits.
            int64_t i;
            if (!field->GetData(&i, true)) {
                put_missing(dest);
                return;
            }
            v = whole(i);
        } else {
            if (field->IsNull()) {
                put_missing(dest);
                return;
            }
            v = field->AsFloat();
        }
        std::memcpy(dest, &v, sizeof v);
    }

private:
    // A 64-bit integer as the double that holds it exactly; beyond 2^53 most
    // have none, and the cube would hold a neighbour.
    double whole(int64_t value) const {
        const double d = double(value);
        if (d >= 0x1p63 || int64_t(d) != value)
            throw vcl::EDatabaseError("Field '" + field->FieldName() + "' holds " + std::to_string(value) +
                                      ", which a number of the cube cannot hold exactly");
        return d;
    }
};

// 0 the whole date-time, 1 the start of its day, 2 its time of day.
template <int Part> class TicksTransformer : public OSKFieldTransformer {
public:
    using OSKFieldTransformer::OSKFieldTransformer;
    void transform(unsigned char* record) override {
        int64_t ticks = DateTimeToTicks(field->AsDateTime(), field->FieldName());
        if constexpr (Part == 1) ticks = TicksDayStart(ticks);
        if constexpr (Part == 2) ticks = TicksTimeOfDay(ticks);
        std::memcpy(record + offset, &ticks, sizeof ticks);
    }
};

// A column that takes NULLs only (field_t::nulls_only), each as a NULL of a
// field of the column's type fills it (VCLDataSet::null_value).
class NullsTransformer : public OSKFieldTransformer {
public:
    NullsTransformer(vcl::TField* field, const osk::SFieldRep& column, TOLAPFieldType type, bool is_fact)
        : OSKFieldTransformer(field, column, !is_fact),
          null_(VCLDataSet::null_value(type, is_fact, size_t(length))) {}

    // The field is NULL (VCLDataSet::current_record checks).
    void transform(unsigned char* record) override {
        std::memcpy(record + offset, null_.data(), null_.size());
    }

private:
    std::vector<unsigned char> null_;
};

// Whether the dataset's translation changes any byte value.
bool translates(vcl::TDataSet* dataset) {
    char probe[256], out[256];
    for (int i = 0; i < 255; ++i) probe[i] = char(i + 1);
    probe[255] = '\0';
    std::memset(out, 0, sizeof out);
    dataset->Translate(probe, out, false);
    return std::memcmp(probe, out, sizeof probe) != 0;
}

// A text of at most `chars` characters (cut before or after the trimming,
// when it is trimmed), translated, zero-terminated within the column. A
// memo's text is read where the dataset holds it, and cut and trimmed
// there: only what the column keeps is copied, once. With `stored`, the
// text that dataset holds for the field (field_t::stored_texts), untrimmed.
class TextTransformer : public OSKFieldTransformer {
public:
    TextTransformer(vcl::TField* field, const osk::SFieldRep& column, vcl::TDataSet* dataset, size_t chars,
                    bool cut_first, vcl::TSqlDataSet* stored = nullptr)
        : OSKFieldTransformer(field, column, false), dataset_(dataset), stored_(stored), chars_(chars),
          cut_first_(cut_first), trim_(!stored && trimmed(field)), translate_(translates(dataset)),
          blob_(!stored && field->IsBlob()), dirty_(size_t(length)) {}

    void transform(unsigned char* record) override {
        char* dest = reinterpret_cast<char*>(record + offset);
        std::string_view text;
        if (stored_) {
            if (!stored_->GetStoredText(field, scratch_)) scratch_.clear();
            text = scratch_;
        } else if (vcl::TDataSet* owner = blob_ ? field->DataSet() : nullptr) {
            if (!owner->GetBlobView(field, text, scratch_)) text = {};
        } else {
            scratch_ = field->AsString();
            text = scratch_;
        }
        if (cut_first_) text = text.substr(0, vcl::AnsiCharsLength(text, chars_));
        if (trim_) text = vcl::TrimView(text);
        text = text.substr(0, std::min(vcl::AnsiCharsLength(text, chars_), size_t(length) - 1));
        // The column stays zero beyond its text; only what the texts before
        // wrote there is cleared (a declared size may make it megabytes).
        if (!text.empty()) std::memcpy(dest, text.data(), text.size());
        std::memset(dest + text.size(), 0, std::max(dirty_, text.size() + 1) - text.size());
        dirty_ = text.size() + 1;
        if (translate_) dataset_->Translate(dest, dest, false);
        dest[length - 1] = '\0';
    }

private:
    vcl::TDataSet* dataset_;
    vcl::TSqlDataSet* stored_;
    size_t chars_;
    bool cut_first_;
    bool trim_;
    bool translate_;
    bool blob_;
    size_t dirty_; // bytes of the column that may be other than zero
    std::string scratch_;
};

[[noreturn]] void invalid_field(const VCLDataSet::field_t& f) {
    const int olap =
        f.olap_type != oft_None ? int(f.olap_type) : int(OlapFieldType(f.tfield->DataType(), true));
    throw std::logic_error(vorn::format_to_string(
        "Invalid VCL Dataset field passed:\n FieldType=%d\n OLAPFieldType=%d\n FieldClass='%s'",
        int(f.tfield->DataType()), olap, f.tfield->ClassName().c_str()));
}

std::unique_ptr<VCLDataSet::FieldTransformer>
make_transformer(vcl::TDataSet* dataset, const VCLDataSet::field_t& f, const osk::SFieldRep& column) {
    vcl::TField* field = f.tfield;
    if (f.stored_texts)
        return std::make_unique<TextTransformer>(field, column, dataset, kMemoChars, true,
                                                 dynamic_cast<vcl::TSqlDataSet*>(dataset));
    if (f.nulls_only) return std::make_unique<NullsTransformer>(field, column, type_of(f), f.is_fact);
    switch (field->DataType()) {
    case vcl::ftString:
        if (field->Transliterate() && translates(dataset))
            return std::make_unique<StringTransformer>(field, column, dataset);
        return std::make_unique<RawTransformer>(field, column, !f.is_fact);
    case vcl::ftFixedChar:
        // Fixed-width text comes padded with blanks.
        return std::make_unique<StringTransformer>(field, column, dataset);
    case vcl::ftSmallint:
    case vcl::ftInteger:
    case vcl::ftWord:
    case vcl::ftFloat:
    case vcl::ftAutoInc:
        return std::make_unique<RawTransformer>(field, column, !f.is_fact);
    case vcl::ftBoolean:
        return std::make_unique<BooleanTransformer>(field, column, true);
    case vcl::ftCurrency:
    case vcl::ftBCD:
    case vcl::ftLargeint:
        return std::make_unique<DoubleTransformer>(field, column, !f.is_fact);
    case vcl::ftDate:
    case vcl::ftTime:
    case vcl::ftDateTime:
        switch (type_of(f)) {
        case oft_Date:
            return std::make_unique<TicksTransformer<1>>(field, column, false);
        case oft_Time:
            return std::make_unique<TicksTransformer<2>>(field, column, false);
        default:
            return std::make_unique<TicksTransformer<0>>(field, column, false);
        }
    case vcl::ftMemo:
    case vcl::ftFmtMemo:
        return std::make_unique<TextTransformer>(field, column, dataset, text_chars(field), true);
    case vcl::ftWideString:
        return std::make_unique<TextTransformer>(field, column, dataset, text_chars(field), false);
    default:
        invalid_field(f);
    }
}

} // namespace

std::vector<unsigned char> VCLDataSet::null_value(TOLAPFieldType type, bool is_fact, size_t length) {
    std::vector<unsigned char> null(length, 0);
    switch (type) {
    case oft_Date:
    case oft_Time:
    case oft_DateTime: {
        int64_t ticks = DateTimeToTicks(0);
        if (type == oft_Date) ticks = TicksDayStart(ticks);
        if (type == oft_Time) ticks = TicksTimeOfDay(ticks);
        std::memcpy(null.data(), &ticks, std::min(sizeof ticks, length));
        break;
    }
    case oft_String:
    case oft_Boolean:
        break;
    default:
        if (!is_fact) SetEngineNull(EngineScalarType(type), null.data());
        break;
    }
    return null;
}

VCLDataSet::prepared_t VCLDataSet::prepare(vcl::TDataSet* dataset, const std::vector<field_t>& fields) {
    prepared_t p{dataset->Active(), osk::SType()};
    dataset->Open();
    try {
        osk::require_type_engine();
        osk::SLayout layout;
        for (const field_t& f : fields) {
            const int8_t scalar = EngineScalarType(type_of(f));
            // A column of NULLs only holds a text as long as a memo's, and
            // so does one of the texts the source holds.
            int32_t length = f.stored_texts ? 0 : array_length(f.tfield);
            if (f.nulls_only || f.stored_texts)
                length = scalar != osk::st_char ? 0
                         : length > 0           ? length
                                                : int32_t(kMemoChars * vcl::AnsiMaxCharBytes() + 1);
            layout.emplace_back(scalar, length, 0, f.column_name);
        }
        p.type = osk::SType(nullptr, layout);
    } catch (...) {
        if (!p.was_active) dataset->Close();
        throw;
    }
    return p;
}

VCLDataSet::VCLDataSet(vcl::TDataSet* dataset, const std::vector<field_t>& fields)
    : VCLDataSet(dataset, fields, prepare(dataset, fields)) {}

VCLDataSet::VCLDataSet(vcl::TDataSet* dataset, const std::vector<field_t>& fields, prepared_t prepared)
    : RZVDataSet(prepared.type, std::string()), dataset_(dataset), was_active_(prepared.was_active),
      sql_(dynamic_cast<vcl::TSqlDataSet*>(dataset)) {
    try {
        record_buffer();
        const osk::STypeRep& rep = *type();
        transformers_.reserve(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            vcl::TField* field = fields[i].tfield;
            transformers_.push_back(make_transformer(dataset, fields[i], rep.field(int32_t(i))));
            if (fields[i].nulls_only) nulls_only_.push_back(field);
            if (!fields[i].watched) continue;
            const vcl::TSqlColumn* column = sql_ ? sql_->SqlColumn(field) : nullptr;
            watching_.push_back({field, i, column && column->TypedByValues});
        }
        valued_.assign(fields.size(), false);
        blank_texts_.assign(fields.size(), false);
    } catch (...) {
        if (!was_active_) dataset_->Close();
        throw;
    }
    flags2 |= 0x3000;
    flags |= before_first;
}

VCLDataSet::~VCLDataSet() {
    if (!was_active_) {
        try {
            dataset_->Close();
        } catch (...) {
        }
    }
}

int VCLDataSet::position(int where) {
    flags &= ~before_first;
    switch (where) {
    case -1:
        dataset_->Last();
        return dataset_->IsEmpty() ? -1 : 0;
    case 0:
        flags |= before_first;
        return 0;
    case 1:
        if (!dataset_->Bof()) dataset_->First();
        return dataset_->IsEmpty() ? -1 : 0;
    default:
        return 0;
    }
}

int VCLDataSet::move_by(int distance) {
    if (flags & before_first) return position(distance);
    dataset_->MoveBy(distance);
    return dataset_->Eof() || dataset_->Bof() ? -1 : 0;
}

void* VCLDataSet::current_record() {
    // The first field in order that holds a value where it may not. A blank
    // is none in a column that gives no type of its own (TField::NullOnly).
    for (vcl::TField* field : nulls_only_)
        if (!field->IsNull() && !(field->NullOnly() && vorn::is_blank_field(field->AsString())))
            throw Quorvelcube::EOLAPFieldTypeError(Quorvelcube::ERR_FLD_BADTYPE, {field->FieldName()});
    for (size_t i = watching_.size(); i-- > 0;) {
        const watch_t& w = watching_[i];
        if (w.field->IsNull()) {
            if (w.blanks && !blank_texts_[w.index] && sql_->GetStoredText(w.field, stored_) &&
                vorn::is_blank_field(stored_))
                blank_texts_[w.index] = true;
            continue;
        }
        valued_[w.index] = true;
        watching_.erase(watching_.begin() + std::ptrdiff_t(i));
    }
    unsigned char* record = static_cast<unsigned char*>(own_record().data());
    for (size_t i = transformers_.size(); i-- > 0;) transformers_[i]->transform(record);
    return record;
}

int VCLDataSet::record_count() {
    return dataset_->RecordCount();
}

} // namespace PXOLAP
