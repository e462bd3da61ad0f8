/*
 * Implements items that each hold one fact aggregator, and the collection that creates them.
 * Changes made through set_aggregator are announced to the owning collection before and after the
 * value is stored.
 */
#include "components/cube/dim_aggrs.h"

#include "components/cube/quorvel_cube.h"
#include "components/storage/storage_helper.h"
#include "platform/streaming/filer.h"

namespace Quorvelcube {

using namespace Quorvelenums;

void TDimAggr::DeclareProperties(vcl::TPropertyBuilder<TDimAggr>& b) {
    b.enumeration("Aggregator", vcl::enum_info<TFactAggrID>(), &TDimAggr::FAggregator,
                  &TDimAggr::set_aggregator)
        .defaults(fa_SUM)
        .stored(&TDimAggr::store_aggregator);
}

void TDimAggr::DefineProperties(vcl::TFiler* filer) {
    TOLAPFieldItem::DefineProperties(filer);
    Quorvelutils::TStorageHelper::ReadRenamedProperty(filer, this, "Aggregator", "AggrID");
}

// A source of another type passes on only what the base class copies.
void TDimAggr::assign(vcl::TPersistent* source) {
    TOLAPFieldItem::assign(source);
    if (auto* aggr = dynamic_cast<TDimAggr*>(source)) set_aggregator(aggr->FAggregator);
}

void TDimAggr::set_aggregator(TFactAggrID value) {
    // Comes before the comparison, so fa_NONE given to an item that holds fa_SUM is no change and
    // notifies nobody.
    if (value == fa_NONE) value = fa_SUM;
    if (value == FAggregator) return;
    TOLAPFields* f = fields();
    if (f) f->changing(ckDefinition);
    FAggregator = value;
    if (f) f->on_changed(ckDefinition);
}

TDimAggrs::TDimAggrs(TQuorvelCube* cube, TFieldsChangeEvent callback)
    : Base(cube, "AGGR%.03d", std::move(callback)) {}

TDimAggr* TDimAggrs::Add(const std::string& name, TFactAggrID aggregator) {
    // Declared before the insertion so that it spans both that and the setter's change.
    Updating bracket(this, 0);
    TDimAggr* aggr = add(name);
    aggr->set_aggregator(aggregator);
    return aggr;
}

} // namespace Quorvelcube
