// Base facts: the numeric source fields of a cube, each with its source
// field name and the way records that fall together are combined while the
// data is loaded. At most one base fact of a cube counts records
// (dsa_COUNT) instead of reading a column.
#pragma once

#include <string>

#include "components/cube/cube_fields.h"

namespace Quorvelcube {

class TQuorvelCube;

class TCubeBaseFact : public TFactField {
    VCL_CLASS(TCubeBaseFact, TFactField)
public:
    // No source name, dsa_SUM.
    explicit TCubeBaseFact(vcl::TCollection* collection);

    // Nothing for the current index; otherwise announced (24) and moved
    // inside an update and a move bracket.
    void SetIndex(int index) override;
    // Also the source aggregator and the stored source name.
    void assign(vcl::TPersistent* source) override;
    bool IsBase() const override { return true; }
    // The source name, else the field name.
    std::string get_sourcename() const override;

    const std::string& SrcName() const noexcept { return FSrcName; }
    // Trimmed (not checked against the name rules); announced and reported
    // with kind 1 when it changes.
    void set_sourcename(const std::string& name);
    bool store_srcname() const { return get_sourcename() != FFieldName; }
    Quorvelenums::TDatasetAggrID SourceAggregator() const noexcept { return FSourceAggregator; }
    // EOLAPOutOfRange 24 outside dsa_SUM..dsa_COUNT; announced and reported
    // (16). dsa_COUNT turns the collection's other counting base fact back
    // into dsa_SUM, silently.
    void set_source_aggregator(Quorvelenums::TDatasetAggrID value);
    bool store_source_aggregator() const noexcept { return FSourceAggregator != Quorvelenums::dsa_SUM; }

    static void DeclareProperties(vcl::TPropertyBuilder<TCubeBaseFact>& b);

private:
    std::string FSrcName;
    Quorvelenums::TDatasetAggrID FSourceAggregator = Quorvelenums::dsa_SUM;
};

class TCubeBaseFacts : public TOLAPCubeFieldsBase<TCubeBaseFact, TQuorvelCube> {
    VCL_CLASS(TCubeBaseFacts, TOLAPCubeFields)
public:
    using Base = TOLAPCubeFieldsBase<TCubeBaseFact, TQuorvelCube>;

    // Pattern "FACT%.03d".
    TCubeBaseFacts(TQuorvelCube* cube, TFieldsChangeEvent callback);

    // A new base fact with the aggregator; on failure (24) it is destroyed
    // again and the error goes on.
    TCubeBaseFact* Add(const std::string& name, Quorvelenums::TDatasetAggrID aggregator);
    // The last base fact that counts records, or null.
    TCubeBaseFact* get_count_fact() const;
};

} // namespace Quorvelcube
