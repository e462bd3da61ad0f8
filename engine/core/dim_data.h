// The values of a cube dimension: the packed array in which builders deliver
// them, the two kinds of data object a cube holds per dimension, and a typed
// view for readers outside the engine.
#pragma once

#include <cstdint>
#include <deque>

#include "common/buffer.h"
#include "common/smart_ptr.h"
#include "engine/core/hypercube.h"
#include "recordtypes/type.h"

namespace PXOLAP {

// The distinct values of one dimension, back to back: value i at offset
// i * elem_size of the buffer. For string_ptr values the pointer table
// (byte_size bytes, rounded up to a multiple of 16) is followed by the texts
// it points to, inside the same block. Copies share the block.
struct DataArray {
    int32_t elem_size = 0;
    int32_t count = 0;
    int32_t byte_size = 0;
    vorn::PBuffer buffer;
};

// Values held in a DataArray.
class ArrayDimData : public HyperCube::DimData {
public:
    ArrayDimData(HyperCube* cube, int32_t dim, const DataArray& values) noexcept
        : DimData(cube, dim), values(values) {}

    const void* value(int32_t i) const override {
        return values.buffer.data() + static_cast<size_t>(i) * static_cast<size_t>(values.elem_size);
    }
    int32_t count() const override { return values.count; }
    DimData* clone(HyperCube* other) const override { return new ArrayDimData(other, dim, values); }

    DataArray values;
};

// A dimension without stored values: value i is the int32 i itself; the
// count is the cube's value count of the dimension.
class PseudoDimData : public HyperCube::DimData {
public:
    PseudoDimData(HyperCube* cube, int32_t dim) noexcept : DimData(cube, dim) {}

    // Addresses stay valid while the count grows. Throws internal_error
    // 0x100001 while the cube's value count is still unset (-1).
    const void* value(int32_t i) const override;
    // Throws internal_error 0x100001 while the value count is unset.
    int32_t count() const override;
    DimData* clone(HyperCube* other) const override { return new PseudoDimData(other, dim); }

    // 0, 1, 2, ...: a deque, so that growing it never moves an entry.
    mutable std::deque<int32_t> identity;
};

// A dimension's values as records of `type`: value i is a record of type
// whose first (only) field starts at data->value(i); there are
// data->cube->value_counts[data->dim] of them.
class DimensionValues {
public:
    // type is the scalar type of the dimension's field; for an inline text
    // (char) a one-field record type copying the field.
    explicit DimensionValues(HyperCube::DimData* data);

    int32_t count() const { return data->cube->value_counts[size_t(data->dim)]; }
    osk::CStructPtr record(int32_t i) const { return osk::CStructPtr(type, data->value(i)); }

    osk::SType type;
    vorn::PTDirectSmartPtr<HyperCube::DimData> data;
};

} // namespace PXOLAP
