// Dataset cursors: the short-lived objects through which a cube gets its
// rows. A cursor copies the cube's dimensions and base facts when it is
// made, matches the base fields (base dimensions first, then base facts) to
// the fields of a class-library dataset, reads every row through the
// dataset adapter into an engine dataset and hands that to the cube.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "components/cube/base_facts.h"
#include "components/cube/cube_dims.h"
#include "components/foundation/notify_chain.h"
#include "engine/core/dataset.h"

namespace vcl {
class TDataSet;
class TField;
class TStrings;
} // namespace vcl

namespace PXOLAP {
class VCLDataSet;
}

namespace Quorvelcube {

class TQuorvelCube;

class TQuorvelCursor {
public:
    virtual ~TQuorvelCursor() = default;

    // Reads every row of the dataset (appending to what an earlier read left).
    virtual void open_dataset(vcl::TDataSet* dataset, const vcl::TStrings* mapping) = 0;
    virtual void import_text(const std::string& path, int32_t mode) = 0;
    virtual int32_t field_count() const = 0;
    // The source name of a base field.
    virtual std::string field_name(int32_t index) const = 0;
    virtual TOLAPFieldType field_type(int32_t index) const = 0;
    virtual int32_t record_count() const = 0;

    // The first field of exactly that source name, -1 when none.
    int32_t get_field_index(const std::string& name) const;
};

// A cursor that builds an engine dataset (the only kind a cube opens).
class TInternalCursor : public TQuorvelCursor {
public:
    // EOLAPComponentError 102 while it holds no records.
    virtual PXOLAP::Dataset* engine_dataset() = 0;
    // The cube gets the records' counts as an engine fact "$reccount" of
    // their own (besides its base facts), as the source had one.
    virtual bool counts_records() const { return false; }

    // A dimension column (by its engine field's name) whose field gave no
    // value in any record read, and the cube type it takes instead of the
    // field's: the cube gives its one value that type's NULL
    // (PXOLAP::HyperCube::set_single_value).
    struct null_dimension_t {
        std::string name;
        TOLAPFieldType type;
    };
    virtual std::vector<null_dimension_t> null_dimensions() const { return {}; }
};

class TQuorvelDataCursor : public TInternalCursor {
public:
    // Copies the cube's design and listens to the cube's change chain.
    // EOLAPFieldError 99 for two base fields of one source name,
    // EOLAPStateError 91 when there is no base field.
    explicit TQuorvelDataCursor(TQuorvelCube* cube);
    ~TQuorvelDataCursor() override;
    TQuorvelDataCursor(const TQuorvelDataCursor&) = delete;
    TQuorvelDataCursor& operator=(const TQuorvelDataCursor&) = delete;

    // EOLAPStateError 100 (no dataset), 92 (no base facts), 93 (no
    // dimensions); EOLAPFieldError 98 for a base field the dataset lacks
    // (a counting base fact may lack it), 37 for a field type without cube
    // type ("Field 'X': " before its text), EOLAPFieldTypeError 35 for a base fact over a field that is not
    // numeric (a text, a boolean, a date) at its first value that is not
    // NULL: NULLs are no evidence of a column's type, and a fact reads them
    // as zeros. A field that holds NULLs and blanks only and has no type of
    // its own (vcl::TField::NullOnly) gives a fact NULLs, a text dimension
    // its texts and another dimension NULLs of the dimension's own type; so
    // does, by null_dimensions, a field of another type than the
    // dimension's that no record read gives a value (PostgreSQL's NULL AS
    // SALE_DATE is a text, and so is a text column of NULLs); a text
    // dimension that the records read give nothing but NULLs and blanks of
    // a SQLite column typed by its values (vcl::TSqlColumn::TypedByValues:
    // numbers in rows other records hold) holds the blanks as SQLite holds
    // them, as it does where the records are all the query's rows (the
    // records are read a second time for it). mapping lines
    // "Name=Other" make the base field of source name Name read the dataset
    // field Other. The dataset ends open or closed as it was, with its
    // controls enabled.
    void open_dataset(vcl::TDataSet* dataset, const vcl::TStrings* mapping) override;
    // Reads a ';'-separated text file (cube_text.h) into the engine dataset,
    // creating it over the file's columns on the first import and appending
    // to it after that. A UTF-8 byte-order mark at the start is skipped.
    // Mode 1: the first line names the columns; each must be the source
    // name of a base field, the name of a derived dimension (read and
    // dropped) or "$reccount" (see counts_records), and every base field
    // must be named.
    // Other modes: the columns are the base fields in order.
    // Raises EFOpenError naming a file that cannot be opened;
    // EOLAPComponentError 109 before reading a line for a design of more
    // than MaxImportFields base fields and for a file of UTF-16 or UTF-32
    // text (naming it), and for a header that does not fit (naming every
    // column no field has, or else every field no column names; also one
    // longer than a line may be, one holding a zero byte, one of more than
    // MaxImportFields names, or one that orders the columns unlike the import
    // that created the dataset); EOLAPFieldTypeError 36 for a column whose
    // field has no type; EOLAPRuntimeError 117 "... at line N" for a record
    // line that does not fit the columns, N the file's line where the
    // record begins (the header is line 1), with ", column C (name)" when a
    // field's text does not convert whole into its column; a "$reccount"
    // field converts only from a whole number of 1 to 2^53. The null a
    // double column writes (the smallest normal double) reads as the null of
    // an integer column. Records read before a bad line stay.
    void import_text(const std::string& path, int32_t mode) override;
    int32_t field_count() const override { return int32_t(fields_.size()); }
    std::string field_name(int32_t index) const override;
    TOLAPFieldType field_type(int32_t index) const override;
    int32_t record_count() const override;
    PXOLAP::Dataset* engine_dataset() override;
    // When a text import's header named "$reccount" and no base field
    // reads that column: the file came from a cube with record counts that
    // no base fact stands for, and the cube made of it keeps the column's
    // values as its record counts.
    bool counts_records() const override;
    std::vector<null_dimension_t> null_dimensions() const override { return null_dims_; }

    // The last base field of exactly that source name, or null.
    TCubeField* find_field(const std::string& name) const;
    // The value of the mapping line named exactly `name`, else the name.
    static std::string LookupFieldMapping(const std::string& name, const vcl::TStrings* mapping);

private:
    class notify_cursor_t : public notify_item_t {
    public:
        void object_changed(vcl::TObject* sender, uint32_t flags) override;
    };

    void match_fields(vcl::TDataSet* dataset, const vcl::TStrings* mapping);
    bool check_dim_field(TCubeField* item, vcl::TField* field);
    bool check_fact_field(TCubeField* item, vcl::TField* field);
    void read_records(PXOLAP::VCLDataSet& source);
    void create_engine_dataset(RZVDataSet& source);
    void check_header(const std::vector<std::string>& columns) const;
    void create_text_dataset(const std::vector<std::string>& columns);
    bool is_derived_dim(const std::string& name) const;
    // A header column bound to no base field that an export writes: a
    // derived dimension's or the engine's record counts ("$reccount").
    bool is_dropped_column(const std::string& name) const;

    vcl::TOwned<TCubeDims> dims_;
    vcl::TOwned<TCubeBaseFacts> base_facts_;
    std::vector<TCubeField*> fields_;
    std::string cube_name_;
    notify_cursor_t notify_;
    PXOLAP::DatasetP dataset_;
    // The columns of the text import that created dataset_.
    std::vector<std::string> text_columns_;
    // Of the read under way: the dimensions whose field is of another type
    // than theirs, with the type each had; and those of them that no record
    // gave a value.
    std::map<TCubeField*, TOLAPFieldType> template_types_;
    std::vector<null_dimension_t> null_dims_;
    bool pre_grouping_;
};

} // namespace Quorvelcube
