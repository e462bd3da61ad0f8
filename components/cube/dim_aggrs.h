// Per-dimension aggregators of an aggregated cube fact: items named by a
// dimension, each with the aggregator the fact uses along it.
#pragma once

#include <string>

#include "components/cube/cube_fields.h"

namespace Quorvelcube {

class TQuorvelCube;

class TDimAggr : public TOLAPFieldItem {
    VCL_CLASS(TDimAggr, TOLAPFieldItem)
public:
    // fa_SUM.
    explicit TDimAggr(vcl::TCollection* collection) : TOLAPFieldItem(collection) {}

    // The old "AggrID", read into Aggregator.
    void DefineProperties(vcl::TFiler* filer) override;
    // The name, then the aggregator.
    void assign(vcl::TPersistent* source) override;

    Quorvelenums::TFactAggrID Aggregator() const noexcept { return FAggregator; }
    // fa_NONE counts as fa_SUM; a change is announced and reported (kind 1).
    void set_aggregator(Quorvelenums::TFactAggrID value);
    bool store_aggregator() const noexcept { return FAggregator != Quorvelenums::fa_SUM; }

    static void DeclareProperties(vcl::TPropertyBuilder<TDimAggr>& b);

private:
    Quorvelenums::TFactAggrID FAggregator = Quorvelenums::fa_SUM;
};

class TDimAggrs : public TOLAPFieldsBase<TDimAggr, TQuorvelCube> {
    VCL_CLASS(TDimAggrs, TOLAPFields)
public:
    using Base = TOLAPFieldsBase<TDimAggr, TQuorvelCube>;

    // Pattern "AGGR%.03d"; cube and callback may be null.
    TDimAggrs(TQuorvelCube* cube, TFieldsChangeEvent callback);

    TDimAggr* Add(const std::string& name, Quorvelenums::TFactAggrID aggregator);
};

} // namespace Quorvelcube
