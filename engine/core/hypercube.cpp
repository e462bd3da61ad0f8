/*
 * Builds and extends the column store, and turns its stored indices back into values. A lookup
 * takes two steps: the index column gives a record's value index, and the dimension's data object
 * turns that index into bytes. index_matrix, record_type, value_counts and dimension_data are
 * parallel by dimension number, so the code that adds a dimension extends them together. Virtual
 * dimensions reuse this scheme, with a column computed from the source's column through an index
 * map. The methods that extend the cube do their checks first, and get_record and value rely on
 * dim_data having been called earlier for the dimensions they read.
 */
#include "engine/core/hypercube.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "common/format.h"
#include "engine/core/data_converter.h"
#include "engine/core/dim_data.h"
#include "engine/core/field_item.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

HyperCube::HyperCube(uint32_t records, int32_t dimensions, int32_t facts)
    : index_matrix(0, 0), fact_matrix(0, 0), real_dim_count(0) {
    if (dimensions < 1 || dimensions > max_dimensions)
        throw out_of_range(0x40001, "The number of cube dimensions is out of range");
    if (facts < 0 || facts > max_facts)
        throw out_of_range(0x40002, "The number of cube facts is out of range");
    check_not_empty(records);

    // append_column takes its length from rows, so both row counts must be set before the first
    // column is added; with rows still 0 the columns would be null.
    index_matrix.rows = records;
    fact_matrix.rows = records;
    for (int32_t d = 0; d < dimensions; ++d) index_matrix.append_column();
    for (int32_t f = 0; f < facts; ++f) fact_matrix.append_column();
    value_counts.assign(size_t(dimensions), -1);
    fact_names.reserve(size_t(facts));
    // The number is in hexadecimal, so fact 10 is named Fact_0A and the last possible one, 254,
    // Fact_FE.
    for (int32_t f = 0; f < facts; ++f) fact_names.push_back(vorn::format_to_string("Fact_%02X", f));
    real_dim_count = uint32_t(dimensions);

    osk::SLayout layout;
    layout.reserve(size_t(dimensions));
    for (int32_t d = 0; d < dimensions; ++d) layout.emplace_back(osk::st_int32, 0, 0, std::string());
    record_type = osk::SType(nullptr, layout);
}

// real_dim_count stays 0 here and add_dimension does not raise it. A builder that appends real
// dimensions must set it, or virtual_dim would look them up in virtual_dims.
HyperCube::HyperCube(uint32_t records) : index_matrix(0, 0), fact_matrix(0, 0), real_dim_count(0) {
    check_not_empty(records);
    index_matrix.rows = records;
    fact_matrix.rows = records;
}

HyperCube::~HyperCube() = default;

void HyperCube::check_not_empty(uint32_t records) {
    if (records == 0) throw olap_error<std::domain_error>(0x20001, "Attempt to create an empty hypercube");
}

// An empty name matches the first unnamed fact, so add_fact, which allows several unnamed facts,
// tests for an empty name before calling this.
int HyperCube::fact_number(std::string_view name) const noexcept {
    for (size_t f = 0; f < fact_names.size(); ++f)
        if (fact_names[f] == name) return int(f);
    return -1;
}

HyperCube::DimData* HyperCube::dim_data(uint32_t d) {
    if (d >= dimension_count()) throw_dimension_number_out_of_range(int(d));
    // The vector may be shorter than the dimension count, so it is grown with null entries up to
    // d. The pointer returned addresses the object itself, so later growth of the vector does not
    // invalidate it.
    if (dimension_data.size() <= d) dimension_data.resize(size_t(d) + 1);
    if (!dimension_data[d]) dimension_data[d] = create_dim_data(d);
    return dimension_data[d].get();
}

HyperCube::DimData* HyperCube::create_dim_data(uint32_t d) {
    return new PseudoDimData(this, int32_t(d));
}

// Being const, this cannot create a missing data object as dim_data does; the null entry would be
// dereferenced.
const void* HyperCube::value(uint32_t d, uint32_t r) const {
    return dimension_data[d]->value(index_matrix.column(d)[r]);
}

const osk::StructPtr& HyperCube::get_record(const osk::StructPtr& target, uint32_t r,
                                            std::span<const int32_t> L) const {
    target.init(osk::im_null);
    const osk::STypeRep& tt = target.rep();
    const osk::STypeRep& ct = *record_type;
    auto* record = static_cast<unsigned char*>(target.data());
    // i numbers the target's field and d the cube's dimension: with L = {4, 1}, field 0 receives
    // dimension 4 and field 1 receives dimension 1. L must not be longer than the target's field
    // list, which is not tested.
    for (size_t i = L.size(); i-- > 0;) {
        const auto d = uint32_t(L[i]);
        const osk::SFieldRep& tf = tt.field(int32_t(i));
        const osk::SFieldRep& cf = ct.field(int32_t(d));
        // init marked the fields null, so the flag must be cleared for each field that receives a
        // value. A type that is not nullable has no flags to clear.
        if (tt.is_nullable()) tt.null_map()->set(record, int32_t(i), false);
        tf.desc->assign(*cf.desc, record + tf.offset, tf.count(), value(d, r), cf.count());
    }
    return target;
}

osk::SType HyperCube::make_projection_type(std::span<const int32_t> L, uint32_t flags) const {
    osk::SLayout layout;
    layout.flags = flags;
    layout.reserve(L.size());
    for (int32_t d : L) {
        const osk::SFieldRep& f = record_type->field(d);
        layout.push_back(field_item(f, f.flags, f.name));
    }
    return osk::SType(nullptr, layout);
}

void HyperCube::check_permutation(std::span<const int32_t> L) const {
    // An empty list is valid, and it must leave here because the range test below reads the first
    // and last sorted entries.
    if (L.empty()) return;
    if (L.size() > dimension_count())
        throw_out_of_range(0x40003, "The number of dimensions in the permutation is out of range",
                           int(L.size()));
    // The length test above also keeps the copy inside this array, since the constructor and
    // add_dimension hold the dimension count to max_dimensions. After sorting, the two ends
    // suffice for the range test and repeats are neighbours: {2, 0, 2} becomes {0, 2, 2}.
    int32_t sorted[max_dimensions];
    std::copy(L.begin(), L.end(), sorted);
    std::sort(sorted, sorted + L.size());
    if (sorted[0] < 0 || uint32_t(sorted[L.size() - 1]) >= dimension_count())
        throw olap_error<std::domain_error>(0x20007, "Invalid dimension number");
    if (std::adjacent_find(sorted, sorted + L.size()) != sorted + L.size())
        throw olap_error<std::domain_error>(0x20008, "Duplicate dimension number in the permutation");
}

std::span<double> HyperCube::add_fact(std::string_view name) {
    if (!name.empty() && fact_number(name) >= 0)
        throw field_error(0x20009,
                          vorn::format_to_string("Duplicate fact name: '%s'", std::string(name).c_str()),
                          std::string(name));
    if (fact_count() > uint32_t(max_facts - 1))
        throw_out_of_range(0x40001, "The number of facts in a hypercube is too big", int(fact_count()));
    fact_names.reserve(fact_names.size() + 1);
    const std::span<double> column = fact_matrix.append_column();
    fact_names.emplace_back(name);
    return column;
}

int32_t HyperCube::add_dimension(std::string_view name, const osk::SScalarDesc* type, int32_t array_dim) {
    const uint32_t n = dimension_count();
    if (n > uint32_t(max_dimensions - 1))
        throw_out_of_range(0x40001, "The number of dimensions in a hypercube is too big", int(n));

    osk::SLayout layout;
    layout.reserve(size_t(n) + 1);
    // The type is rebuilt with one more field and swapped in below, rather than extended in place.
    const osk::STypeRep& current = *record_type;
    for (int32_t i = 0; i < current.field_count(); ++i) {
        const osk::SFieldRep& f = current.field(i);
        layout.push_back(field_item(f, f.flags, f.name));
    }
    layout.push_back(field_item(osk::SValueType{type, array_dim}, 0, std::string(name)));
    osk::SType new_type(nullptr, layout);

    // Everything that can fail happens before the first change.
    dimension_data.reserve(size_t(n) + 1);
    value_counts.reserve(value_counts.size() + 1);
    index_matrix.append_column();
    record_type = new_type;
    // Besides adding the new null entry, this pads a vector that was still short, so that callers
    // can index it by the returned number. The capacity was reserved above, so it does not
    // allocate.
    dimension_data.resize(size_t(n) + 1);
    value_counts.push_back(0);
    return int32_t(n);
}

void HyperCube::set_single_value(uint32_t d, const osk::SValueType& type, const void* value) {
    // With a single value each record holds the same index, so replacing the data object changes
    // the value everywhere without touching the column.
    if (d >= real_dim_count || d >= value_counts.size() || value_counts[d] != 1)
        throw olap_error<std::domain_error>(0x20002, "Only a real dimension of one value takes another");
    DataArray values;
    values.count = 1;
    if (type.desc->scalar_id() == osk::st_string_ptr) {
        // The pointer table, rounded up to 16 bytes, and the text behind it.
        const char* text;
        std::memcpy(&text, value, sizeof text);
        // For "abc" the length is 4 with the terminator, so the buffer takes 20 bytes: the pointer
        // at offset 0 and the text from offset 16. byte_size covers the table only.
        const size_t length = std::strlen(text) + 1;
        values.elem_size = int32_t(sizeof(char*));
        values.byte_size = 16;
        values.buffer = vorn::PBuffer(int32_t(16 + length));
        char* copy = reinterpret_cast<char*>(values.buffer.data() + 16);
        std::memcpy(copy, text, length);
        // The entry is an absolute address inside this same buffer, so it holds only while the
        // bytes stay where they are.
        std::memcpy(values.buffer.data(), &copy, sizeof copy);
    } else {
        values.elem_size = int32_t(type.desc->size()) * type.count();
        values.byte_size = values.elem_size;
        values.buffer = vorn::PBuffer(values.byte_size);
        std::memcpy(values.buffer.data(), value, size_t(values.elem_size));
    }
    osk::SLayout layout;
    const osk::STypeRep& current = *record_type;
    for (int32_t i = 0; i < current.field_count(); ++i) {
        const osk::SFieldRep& f = current.field(i);
        layout.push_back(uint32_t(i) == d ? field_item(type, f.flags, f.name)
                                          : field_item(f, f.flags, f.name));
    }
    osk::SType new_type(nullptr, layout);
    if (dimension_data.size() <= d) dimension_data.resize(size_t(d) + 1);
    // The type is replaced after the data object exists, so a failed allocation here leaves the
    // old object with the old type.
    dimension_data[d] = new ArrayDimData(this, int32_t(d), values);
    record_type = new_type;
}

int32_t HyperCube::add_virtual_dimension(std::string_view name, uint32_t source,
                                         std::unique_ptr<Generator>&& generator) {
    if (source >= real_dim_count)
        throw olap_error<std::domain_error>(
            0x20002, "Attempt to base a virtual dimension on another virtual dimension");
    const osk::SFieldRep& sf = record_type->field(int32_t(source));
    const osk::SValueType rt = generator->result_type(sf);
    if (!rt.desc || rt.desc->scalar_id() == osk::st_null)
        throw olap_error<std::domain_error>(
            0x20003,
            vorn::format_to_string(
                "Specified generator cannot create a virtual dimension based on the source field '%s'",
                sf.name));

    std::vector<int32_t> map;
    // Values, data object and room in virtual_dims are all obtained before add_dimension changes
    // the cube. The steps after it do not allocate, so no half-built dimension remains. The object
    // is given the current dimension count, which is the number add_dimension then assigns.
    const DataArray values = build_virtual_dim_data(source, *generator, rt, map);
    vorn::PTDirectSmartPtr<DimData> data(new ArrayDimData(this, int32_t(dimension_count()), values));
    virtual_dims.reserve(virtual_dims.size() + 1);

    const int32_t d = add_dimension(name, rt.desc, rt.dim);
    const int32_t* from = index_matrix.column(source);
    int32_t* to = index_matrix.column(uint32_t(d));
    // Each record's source index is translated through the map; the generator is not run per
    // record. If map[2] is 0, records holding source value 2 get derived value 0.
    for (uint32_t r = 0; r < record_count(); ++r) to[r] = map[size_t(from[r])];
    dimension_data[size_t(d)] = data;
    value_counts[size_t(d)] = values.count;
    // The generator is moved last, so an earlier exception leaves it with the caller. The entry's
    // position must equal d - real_dim_count, as virtual_dim computes it.
    virtual_dims.emplace_back(std::move(generator), int32_t(source));
    return d;
}

DataArray HyperCube::build_virtual_dim_data(uint32_t source, const Generator& generator,
                                            const osk::SValueType& type, std::vector<int32_t>& map) {
    const int64_t e = int64_t(type.desc->size()) * type.count();
    DimData* s = dim_data(source);
    const int32_t n = s->count();
    // Buffer sizes are 32-bit, so the product is tested in 64 bits. It uses the source count, an
    // upper bound for the number of distinct derived values.
    if (e <= 0 || int64_t(n) * e > INT32_MAX) throw std::bad_alloc();
    const auto E = size_t(e);

    std::vector<unsigned char> derived(size_t(n) * E);
    for (int32_t i = 0; i < n; ++i) generator.generate(&derived[size_t(i) * E], s->value(i));

    const osk::SScalarDesc& desc = *type.desc;
    const int32_t count = type.count();
    auto at = [&](int32_t i) { return &derived[size_t(i) * E]; };
    // Floating-point values take the dimensions' order, NaN after every
    // number and all NaNs one value: the type's own comparison calls NaN
    // equal to everything, which is no strict weak order.
    DataComparatorP nan_last;
    if (count == 1 && desc.scalar_id() == osk::st_double) nan_last = new ScalarDataComparator<double>;
    if (count == 1 && desc.scalar_id() == osk::st_float) nan_last = new ScalarDataComparator<float>;
    auto less = [&](int32_t a, int32_t b) {
        return nan_last ? nan_last->less(at(a), at(b)) : desc.compare(desc, at(a), count, at(b), count, 0) < 0;
    };
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), less);

    map.assign(size_t(n), 0);
    int32_t group = 0;
    for (size_t k = 0; k < order.size(); ++k) {
        // The order is ascending, so a neighbour that is not less is equal and shares the group.
        // Derived values 5, 3, 5, 4 sort as 3, 4, 5, 5, giving the map {2, 0, 2, 1} and three
        // groups.
        if (k > 0 && less(order[k - 1], order[k])) ++group;
        map[size_t(order[k])] = group;
    }
    // group starts at 0 even when there are no values, so the empty case must be told apart or it
    // would count one.
    const int32_t m = n ? group + 1 : 0;

    DataArray values;
    values.elem_size = int32_t(E);
    values.count = m;
    values.byte_size = int32_t(int64_t(m) * e);
    values.buffer = vorn::PBuffer(values.byte_size);
    // Equal values write to the same slot and the highest source index wins, which decides the
    // bytes kept for values that compare equal but differ in bits, such as NaNs.
    for (int32_t i = 0; i < n; ++i) std::memcpy(values.buffer.data() + size_t(map[size_t(i)]) * E, at(i), E);
    return values;
}

std::span<const int32_t> HyperCube::virtual_dim(uint32_t d) const {
    if (d >= dimension_count()) throw_dimension_number_out_of_range(int(d));
    if (d < real_dim_count) return {};
    // With three real dimensions, d = 4 reads entry 1. The span points into virtual_dims, so
    // adding another virtual dimension can invalidate it.
    return {&virtual_dims[d - real_dim_count].source, 1};
}

} // namespace PXOLAP
