/*
 * Implements the numeric source fields of a cube and the collection that holds them. The setters
 * first call changing on the collection, which may refuse by raising, then write the member, then
 * call on_changed. The collection has at most one dsa_COUNT fact, a rule kept by
 * set_source_aggregator, through which both Add and assign go.
 */
#include "components/cube/base_facts.h"

#include "components/cube/quorvel_cube.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;

TCubeBaseFact::TCubeBaseFact(vcl::TCollection* collection) : TFactField(collection) {}

void TCubeBaseFact::DeclareProperties(vcl::TPropertyBuilder<TCubeBaseFact>& b) {
    b.string("SrcName", &TCubeBaseFact::get_sourcename, &TCubeBaseFact::set_sourcename)
        .stored(&TCubeBaseFact::store_srcname);
    b.enumeration("SourceAggregator", vcl::enum_info<TDatasetAggrID>(), &TCubeBaseFact::FSourceAggregator,
                  &TCubeBaseFact::set_source_aggregator)
        .defaults(dsa_SUM)
        .stored(&TCubeBaseFact::store_source_aggregator);
}

std::string TCubeBaseFact::get_sourcename() const {
    return FSrcName.empty() ? FFieldName : FSrcName;
}

void TCubeBaseFact::set_sourcename(const std::string& name) {
    const std::string trimmed = vcl::Trim(name);
    // Compared with the stored name, not with get_sourcename: giving a fact without a source name
    // its own field name still counts as a change.
    if (trimmed == FSrcName) return;
    TOLAPFields* f = fields();
    if (f) f->changing(ckDefinition);
    FSrcName = trimmed;
    if (f) f->on_changed(ckDefinition);
}

void TCubeBaseFact::set_source_aggregator(TDatasetAggrID value) {
    if (value == FSourceAggregator) return;
    CheckRange(static_cast<int32_t>(value), dsa_SUM, dsa_COUNT, ERR_ARG_ENUM_RANGE);
    TOLAPFields* f = fields();
    if (f) f->changing(ckSourceAggregator);
    if (value == dsa_COUNT) {
        // The earlier counting fact cannot be this one, whose aggregator still differs from value
        // here. Its member is written directly, so one change is reported rather than two.
        if (auto* facts = dynamic_cast<TCubeBaseFacts*>(f))
            if (TCubeBaseFact* counting = facts->get_count_fact()) counting->FSourceAggregator = dsa_SUM;
    }
    FSourceAggregator = value;
    if (f) f->on_changed(ckSourceAggregator);
}

void TCubeBaseFact::assign(vcl::TPersistent* source) {
    TFactField::assign(source);
    if (auto* fact = dynamic_cast<TCubeBaseFact*>(source)) {
        // If source is the counting fact of the same collection, this setter turns it back into
        // dsa_SUM and the counting role moves here.
        set_source_aggregator(fact->FSourceAggregator);
        set_sourcename(fact->FSrcName);
    }
}

void TCubeBaseFact::SetIndex(int index) {
    if (index == Index()) return;
    TOLAPFields* f = fields();
    // Announced before the brackets open, so a refusal leaves the order untouched.
    if (f) f->changing(ckBaseFactMove);
    TOLAPFields::Updating bracket(f, 0);
    TOLAPFields::UpdatingBase moving(f);
    TFactField::SetIndex(index);
}

TCubeBaseFacts::TCubeBaseFacts(TQuorvelCube* cube, TFieldsChangeEvent callback)
    : Base(cube, "FACT%.03d", std::move(callback)) {}

TCubeBaseFact* TCubeBaseFacts::Add(const std::string& name, TDatasetAggrID aggregator) {
    Updating bracket(this, 0);
    TCubeBaseFact* fact = add(name);
    try {
        fact->set_source_aggregator(aggregator);
    } catch (...) {
        // add has already put the fact into the collection, so a refused aggregator must take it
        // out again.
        fact->Free();
        throw;
    }
    return fact;
}

TCubeBaseFact* TCubeBaseFacts::get_count_fact() const {
    for (int i = Count() - 1; i >= 0; --i)
        if (Items(i)->SourceAggregator() == dsa_COUNT) return Items(i);
    return nullptr;
}

} // namespace Quorvelcube
