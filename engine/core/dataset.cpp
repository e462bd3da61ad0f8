/*
 * Collects rows into one typed column per field and hands the columns out as dimensions or as
 * doubles. The constructor first derives the dataset's own record type, then creates the
 * DatasetImpl that holds the columns and the aggregator. Slots below record_count hold finished
 * records and the next pending slots hold rows the aggregator has not yet taken in. Inserting
 * fills the pending slots, and the first request for a dimension or fact takes in what is left and
 * closes the collection until clear reopens it.
 */
#include "engine/core/dataset.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "common/format.h"
#include "engine/core/dataset_aggregator.h"
#include "engine/core/dataset_impl.h"
#include "engine/core/field_item.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

namespace {

// Reading stops here when no empty text ends the list. It is one more than the 255 facts allowed,
// so a list that is too long is still noticed.
constexpr int max_list_entries = 256;

std::vector<std::string> read_names(const std::string* names, int limit) {
    std::vector<std::string> list;
    if (names)
        for (int i = 0; i < limit && !names[i].empty(); ++i) list.push_back(names[i]);
    return list;
}

// An inline text longer than this is kept as a string_ptr to an interned copy.
constexpr int32_t max_inline_text = 4;

} // namespace

// Carries the result of build_own_type into the delegated constructor, where the base class needs
// the type before any member exists.
struct Dataset::own_layout {
    osk::SType type;
    int32_t fact_count = 0;
    // For each fact field (in field order), its position in the caller's
    // fact list.
    std::vector<size_t> fact_positions;
};

// Splits the fields into dimensions and facts, checks both and builds the record type from them.
// Dimensions keep the order of the field list, facts follow in sorted order.
Dataset::own_layout Dataset::build_own_type(const osk::SType& source, const std::string* fact_names,
                                            const std::string* field_names) {
    const osk::STypeRep& src = *source;
    std::vector<std::string> fields;
    if (field_names) {
        fields = read_names(field_names, max_list_entries);
    } else {
        for (int32_t i = 0; i < src.field_count(); ++i) fields.emplace_back(src.field(i).name);
    }
    const size_t n = fields.size();

    const std::vector<std::string> facts = read_names(fact_names, max_list_entries);
    if (facts.size() > size_t(HyperCube::max_facts))
        throw_out_of_range(0x40001, "The number of facts in a hypercube is too big", int(facts.size()));
    // The sorted copy serves three ends: duplicates become neighbours, lookups can use binary
    // search, and it sets the order of the fact columns.
    std::vector<std::string> sorted = facts;
    std::sort(sorted.begin(), sorted.end());
    const auto dup = std::adjacent_find(sorted.begin(), sorted.end());
    if (dup != sorted.end())
        throw field_error(0x20009, vorn::format_to_string("Duplicate fact name: '%s'", dup->c_str()), *dup);

    std::vector<std::string> dims;
    for (auto& name : fields)
        if (!std::binary_search(sorted.begin(), sorted.end(), name)) dims.push_back(std::move(name));
    // k counts the field entries that name a fact. More entries than facts means that one is
    // listed twice, fewer means that one is not among the fields. For fields A, X, B, Y and facts
    // X, Y, k is 4 - 2 = 2, which matches.
    const size_t k = n - dims.size();
    if (k > sorted.size()) throw olap_error<std::domain_error>(0x2000a, "Duplicate field name");
    if (k < sorted.size()) throw olap_error<std::domain_error>(0x20005, "Invalid fact name");
    if (k == n)
        throw olap_error<std::domain_error>(0x2000b,
                                            "No dimensions specified for an OLAP dataset or hypercube");

    osk::SLayout layout;
    layout.reserve(n);
    auto source_field = [&](const std::string& name) -> const osk::SFieldRep& {
        const osk::SFieldRep* f = src.find_field(name);
        if (!f)
            throw olap_error<std::domain_error>(0x20005,
                                                "There is no field '" + name + "' in the source dataset");
        return *f;
    };
    for (const auto& name : dims) {
        const osk::SFieldRep& f = source_field(name);
        // A char field of 12 becomes a string pointer, while one of 4 stays inline.
        if (f.desc->scalar_id() == osk::st_char && f.dim > max_inline_text)
            layout.push_back(
                field_item(osk::SValueType{osk::scalar_desc(osk::st_string_ptr), 0}, f.flags, name));
        else
            layout.push_back(field_item(f, f.flags, name));
    }
    own_layout result;
    for (const auto& name : sorted) {
        const osk::SFieldRep& f = source_field(name);
        const uint8_t id = f.desc->scalar_id();
        // The test relies on the numeric type ids forming one unbroken range from st_byte to
        // st_ldouble.
        if (id < osk::st_byte || id > osk::st_ldouble)
            throw olap_error<std::domain_error>(0x20003,
                                                "The fact field '" + name + "' is of a non-numeric type");
        layout.push_back(field_item(osk::SValueType{osk::scalar_desc(osk::st_double), 0}, f.flags, name));
        // Remembers where the caller listed this fact, so that its aggregator can be found later.
        // For the list Y, X the sorted order is X, Y and the positions are 1, 0.
        result.fact_positions.push_back(size_t(std::find(facts.begin(), facts.end(), name) - facts.begin()));
    }
    result.type = osk::SType(nullptr, layout);
    result.fact_count = int32_t(sorted.size());
    return result;
}

Dataset::Dataset(const osk::SType& source_type, const std::string* fact_names,
                 const GroupAggregatorID* aggregators, const std::string* field_names)
    : Dataset(source_type, build_own_type(source_type, fact_names, field_names), aggregators) {}

Dataset::Dataset(const osk::SType& source_type, own_layout&& layout, const GroupAggregatorID* aggregators)
    : RZVDataSet(layout.type, std::string()), source_type_(source_type), fact_count_(layout.fact_count) {
    std::vector<GroupAggregatorID> ids;
    // Aggregator ids arrive in the caller's fact order and are rearranged here to match the sorted
    // fact columns.
    if (aggregators)
        for (size_t position : layout.fact_positions) ids.push_back(aggregators[position]);
    // Created in the body because DatasetImpl asks its owner for the field and fact counts at
    // once. Without facts no ids are passed, so rows are not merged even if aggregators were
    // given.
    impl_ = std::make_unique<DatasetImpl>(*this, aggregators && fact_count_ > 0 ? ids.data() : nullptr);
}

// Defined here, where DatasetImpl is a complete type, as unique_ptr needs that to delete it.
Dataset::~Dataset() = default;

int Dataset::insert(const osk::CStructPtr& record) {
    if (record.rep().cluster_key != source_type_->cluster_key)
        throw olap_error<std::domain_error>(0x20004, "Attempt to insert record of incompatible type");
    DatasetImpl& d = *impl_;
    if (d.finished())
        throw RZVXError(
            vorn::format_to_string("Error %d in the dataset <%s>.", RZVDataSet::unsupported_code, ""),
            RZVDataSet::unsupported_code);
    // A full batch is taken in before the new row touches any column, so a failure here leaves the
    // new row out entirely.
    if (d.pending >= d.batch_rows) d.add_pending();
    if (d.record_count + d.pending == std::numeric_limits<int32_t>::max()) throw std::bad_alloc();

    // A slot is reserved here rather than after each new record, so that a
    // failed reservation is simply retried by the next row.
    const auto slot = uint32_t(d.record_count + d.pending);
    for (auto& c : d.columns) {
        if (c->slot_count() <= slot) c->reserve_slot();
        c->current = c->value(slot);
    }
    // All columns have their slot by now. Since pending grows only after the last store, a store
    // that throws leaves a half-written slot that the next row overwrites.
    const auto* row = static_cast<const unsigned char*>(record.data());
    for (auto& c : d.columns) c->store(row);
    ++d.pending;
    ++d.inserted_count;
    if (d.batch_rows == 1) d.add_pending();
    return 0;
}

// Pending rows are taken in first, because merging decides how many records they become.
int Dataset::record_count() {
    impl_->add_pending();
    return impl_->record_count;
}

int Dataset::load(RZVDataSet& source, uint32_t max_count) {
    source.seek(0);
    // The limit is tested before the move, so a max_count of 0 reads no row.
    while (max_count != 0 && source.move(1) == 0) {
        insert_record(osk::CStructPtr(source.type(), source.current_record()));
        --max_count;
    }
    return 0;
}

void Dataset::clear() {
    impl_->reset();
}

DataArray Dataset::get_dimension(int32_t field, std::span<int32_t> indexes, bool release) {
    DatasetImpl& d = *impl_;
    d.finish();
    DataArray values = d.column(field).generate(indexes.first(size_t(d.record_count)));
    // The entry is emptied but not erased, so the numbers of the other fields still hold.
    if (release) d.columns[size_t(field)].reset();
    return values;
}

void Dataset::get_fact(int32_t field, std::span<double> values, bool release) {
    DatasetImpl& d = *impl_;
    d.finish();
    const auto n = size_t(d.record_count);
    if (field < 0) {
        // No counts array means that no two rows were merged, so each record stands for one row.
        if (d.counts.data())
            for (size_t r = 0; r < n; ++r) values[r] = double(d.counts[r]);
        else
            std::fill_n(values.begin(), n, 1.0);
        if (release) d.counts = large_array<int32_t>();
        return;
    }
    const DatasetImpl::Column& c = d.column(field);
    const osk::SValueType to_double{osk::scalar_desc(osk::st_double), 0};
    const DataConverterP converter =
        DatasetImpl::Column::make_converter({c.type, c.dimension}, to_double, nullptr);
    // A raw converter shows that the column already holds doubles, so bytes can be copied. With a
    // mask of 1023 and 2500 records the copies take 1024, 1024 and 452 values.
    if (dynamic_cast<const TRawConverter<double>*>(converter.get())) {
        // Slots are contiguous within a block: copy block by block.
        const uint32_t per_block = uint32_t(c.slots.mask) + 1;
        for (size_t r = 0; r < n; r += per_block)
            std::memcpy(&values[r], c.value(uint32_t(r)),
                        std::min<size_t>(per_block, n - r) * sizeof(double));
    } else {
        for (size_t r = 0; r < n; ++r) converter->convert(&values[r], c.value(uint32_t(r)));
    }
    if (release) d.columns[size_t(field)].reset();
}

int Dataset::move_by(int) {
    raise_unsupported("navigate");
}

int Dataset::position(int) {
    raise_unsupported("bound");
}

void* Dataset::current_record() {
    raise_unsupported("record");
}

DatasetImpl::DatasetImpl(Dataset& owner, const GroupAggregatorID* ids) : owner(&owner) {
    // The ids are copied, so that reset can build a new aggregator after each clear.
    if (ids) aggregator_ids.assign(ids, ids + owner.fact_count());
    reset();
}

DatasetImpl::~DatasetImpl() = default;

// Brings the dataset to its empty, open state. The aggregator is created before the columns, so it
// is given them only at the end through attach_columns.
void DatasetImpl::reset() {
    record_count = 0;
    inserted_count = 0;
    pending = 0;
    columns.clear();
    counts = large_array<int32_t>();
    aggregator.reset();
    if (!aggregator_ids.empty())
        aggregator = std::make_unique<DatasetAggregatorGroupBy>(*this, aggregator_ids.data());
    else
        aggregator = std::make_unique<DatasetAggregatorStub>(*this);
    // Enough rows for the group-by table's cache misses to overlap, few
    // enough to stay in the caches.
    batch_rows = aggregator_ids.empty() ? 1 : 256;
    const int32_t n = owner->field_count();
    columns.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) columns.push_back(std::make_unique<Column>(*owner, i));
    aggregator->attach_columns();
}

// A null aggregator marks a closed collection, which makes repeated calls do nothing. Pending rows
// must go in before the counts are taken, or they would be missing from them.
void DatasetImpl::finish() {
    if (!aggregator) return;
    add_pending();
    counts = aggregator->take_counts();
    aggregator.reset();
}

void DatasetImpl::add_pending() {
    if (pending > 0 && aggregator) aggregator->add_pending();
}

// Copies the stored bytes of one row in each column; it is noexcept because the aggregators also
// call it while handling an exception.
void DatasetImpl::move_row(uint32_t from, uint32_t to) noexcept {
    for (auto& c : columns) std::memcpy(c->value(to), c->value(from), size_t(c->value_size()));
}

// Rejects numbers out of range as well as columns already released, whose entries are null.
DatasetImpl::Column& DatasetImpl::column(int32_t field) const {
    if (field < 0 || size_t(field) >= columns.size() || !columns[size_t(field)])
        throw internal_error(0x100001,
                             vorn::format_to_string("The dataset has no column for field %d", int(field)));
    return *columns[size_t(field)];
}

} // namespace PXOLAP
