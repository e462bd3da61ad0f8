// Dataset cursors: the short-lived objects through which a cube gets its
// rows. A cursor copies the cube's dimensions and base facts when it is
// made, matches the base fields (base dimensions first, then base facts) to
// the fields of a class-library dataset, reads every row through the
// dataset adapter into an engine dataset and hands that to the cube.
#pragma once

#include <cstdint>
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
    // (a counting base fact may lack it), 37 for a dimension over a field
    // type without cube type, EOLAPFieldTypeError 35 for a base fact over a
    // field that is not numeric. mapping lines "Name=Other" make the base
    // field of source name Name read the dataset field Other. The dataset
    // ends open or closed as it was, with its controls enabled.
    void open_dataset(vcl::TDataSet* dataset, const vcl::TStrings* mapping) override;
    // Delimited text import is not part of this build (EInvalidOperation).
    void import_text(const std::string& path, int32_t mode) override;
    int32_t field_count() const override { return int32_t(fields_.size()); }
    std::string field_name(int32_t index) const override;
    TOLAPFieldType field_type(int32_t index) const override;
    int32_t record_count() const override;
    PXOLAP::Dataset* engine_dataset() override;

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

    vcl::TOwned<TCubeDims> dims_;
    vcl::TOwned<TCubeBaseFacts> base_facts_;
    std::vector<TCubeField*> fields_;
    std::string cube_name_;
    notify_cursor_t notify_;
    PXOLAP::DatasetP dataset_;
    bool pre_grouping_;
};

} // namespace Quorvelcube
