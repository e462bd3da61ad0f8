// The dataset adapter: a class-library dataset presented to the engine as a
// record source. Per described field a transformer copies the current row's
// value into its column of one record buffer, converting date-times to
// engine ticks and strings to zero-terminated character arrays; missing
// numbers of dimension columns become their null sentinels, those of fact
// columns zero.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/cube/quorvel_datatypes.h"
#include "recordtypes/dataset.h"

namespace vcl {
class TDataSet;
class TField;
class TSqlDataSet;
} // namespace vcl

namespace PXOLAP {

class VCLDataSet : public RZVDataSet {
public:
    // One column: a dataset field, the column's cube type (oft_None: the
    // type of the field's DataType) and whether it holds a base fact.
    struct field_t {
        // The type from DataType (EOLAPFieldError 37 for an unsupported one).
        field_t(vcl::TField* field, std::string name, bool is_fact);
        field_t(vcl::TField* field, std::string name, Quorvelenums::TOLAPFieldType type, bool is_fact);

        vcl::TField* tfield;
        Quorvelenums::TOLAPFieldType olap_type;
        bool is_fact;
        std::string column_name;
        // The column takes only NULLs of its cube type, as a NULL of a field
        // of that type fills it: the field is no evidence of a type
        // (TField::NullOnly; its blanks are NULLs too), or a text that feeds
        // a fact, whose first value raises EOLAPFieldTypeError 35 "Type of
        // field '%s' is incorrect." naming the field.
        bool nulls_only = false;
        // Whether the read notes if any row gives the column a value
        // (VCLDataSet::valued): its type stands only then.
        bool watched = false;
        // A text column of the texts the source holds, where it holds them:
        // for a text dimension over a SQLite column typed by its values
        // (vcl::TSqlColumn::TypedByValues) that the rows read give no value
        // but blanks, which its field, of numbers, reads as NULLs
        // (VCLDataSet::blank_texts). A value that is no text is the empty
        // text.
        bool stored_texts = false;
    };

    class FieldTransformer {
    public:
        virtual ~FieldTransformer() = default;
        // Writes the current row's value into the record buffer.
        virtual void transform(unsigned char* record) = 0;
    };

    // Opens the dataset (closed again on destruction when it was closed
    // before) and lays out one column per description: strings and
    // fixed-width strings as Size + 1 characters, memos 255, wide strings
    // Size + 1, everything else a single value. A field type without a
    // transformer (blobs, bytes, ...) raises std::logic_error "Invalid VCL
    // Dataset field passed: ...".
    VCLDataSet(vcl::TDataSet* dataset, const std::vector<field_t>& fields);
    ~VCLDataSet() override;

    // From before the first record: as position(distance); else MoveBy, -1
    // at the dataset's end or beginning.
    int move_by(int distance) override;
    // -1 last, 0 before the first record, 1 first; -1 for an empty dataset.
    int position(int where) override;
    // The current row in the one record buffer (overwritten by the next call).
    void* current_record() override;
    int record_count() override;

    vcl::TDataSet* dataset() const noexcept { return dataset_; }
    // Whether a record read so far gave the column of description `index`
    // (field_t::watched) a value, a field that is not NULL.
    bool valued(size_t index) const { return valued_.at(index); }
    // Whether a record read so far gave the watched column of description
    // `index` a value of NULL whose field reads a blank text that the source
    // holds as a text (field_t::stored_texts), where none gave it a value.
    bool blank_texts(size_t index) const { return blank_texts_.at(index); }

    // The bytes a NULL of a field of cube type `type` gives a column of
    // `length` bytes of its engine type: a number dimension its null, a fact
    // zero, a date the null date, a text the empty text, a boolean false.
    static std::vector<unsigned char> null_value(Quorvelenums::TOLAPFieldType type, bool is_fact,
                                                 size_t length);

private:
    static constexpr uint32_t before_first = 0x1000;

    struct prepared_t {
        bool was_active;
        osk::SType type;
    };
    // Opens the dataset and builds the record type.
    static prepared_t prepare(vcl::TDataSet* dataset, const std::vector<field_t>& fields);
    VCLDataSet(vcl::TDataSet* dataset, const std::vector<field_t>& fields, prepared_t prepared);

    vcl::TDataSet* dataset_;
    bool was_active_;
    std::vector<std::unique_ptr<FieldTransformer>> transformers_;
    // The fields of the columns that take NULLs only (field_t::nulls_only), in order.
    std::vector<vcl::TField*> nulls_only_;
    // The watched columns that no record has given a value yet, by their
    // description's index; and per description, whether one did, and
    // whether one gave it a blank text (blank_texts).
    struct watch_t {
        vcl::TField* field;
        size_t index;
        bool blanks; // the source may hold blank texts that the field reads as NULLs
    };
    std::vector<watch_t> watching_;
    std::vector<bool> valued_;
    std::vector<bool> blank_texts_;
    vcl::TSqlDataSet* sql_; // the dataset, when it reads SQL
    std::string stored_;
};

using VCLDataSetP = vorn::PTDirectSmartPtr<VCLDataSet>;

} // namespace PXOLAP
