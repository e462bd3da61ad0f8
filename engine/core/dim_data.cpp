/*
 * Serves dimension values that equal their own index from a table grown on request, and picks the
 * record type through which a dimension's values are read.
 */
#include "engine/core/dim_data.h"

#include "common/format.h"
#include "engine/core/field_item.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

int32_t PseudoDimData::count() const {
    const int32_t n = cube->value_counts[size_t(dim)];
    if (n < 0)
        throw internal_error(0x100001,
                             vorn::format_to_string("The value count of dimension %d is not set", int(dim)));
    return n;
}

const void* PseudoDimData::value(int32_t i) const {
    const auto n = size_t(count());
    while (identity.size() < n) identity.push_back(int32_t(identity.size()));
    // Every entry equals its position, so a lower count only drops entries from the end and a
    // later rise appends the same numbers again.
    if (identity.size() > n) identity.resize(n);
    return &identity[size_t(i)];
}

DimensionValues::DimensionValues(HyperCube::DimData* data) : data(data) {
    const osk::SFieldRep& f = data->cube->record_type->field(data->dim);
    const uint8_t id = f.desc->scalar_id();
    if (id == osk::st_char) {
        osk::SLayout layout;
        layout.push_back(field_item(f, f.flags, f.name));
        type = osk::SType(nullptr, layout);
    } else if (id == osk::st_struct) {
        type = nested_type(f.desc);
    } else {
        type = osk::SType(int32_t(id));
    }
}

} // namespace PXOLAP
