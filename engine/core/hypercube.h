// The hypercube: the engine's column-oriented record store. Each record has,
// per dimension, the index of its value among the dimension's distinct values
// (stored in ascending order, so ordering by index orders by value) and, per
// fact, one double. Every column is a separately counted block, so groupings
// and permutations share cube columns instead of copying them.
//
// A cube is built on one thread (by DataCube or the cube file reader, which
// fill its members directly), then only read. Even reading is not safe from
// two threads at once: dim_data and PseudoDimData fill in data on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/refcount.h"
#include "common/smart_ptr.h"
#include "engine/core/large_block.h"
#include "recordtypes/record.h"
#include "recordtypes/type.h"
#include "recordtypes/type_rep.h"

namespace PXOLAP {

struct DataArray;

// A matrix stored as appendable, shareable columns of `rows` elements.
template <class T> class flex_matrix {
public:
    // One column: rows elements, not initialised; null when rows is 0.
    class column_data_t : public vorn::PRefCounted {
    public:
        // Throws std::bad_alloc.
        explicit column_data_t(uint32_t rows)
            : begin(rows ? static_cast<T*>(allocate_large(rows * sizeof(T))) : nullptr),
              end(begin ? begin + rows : nullptr) {}
        ~column_data_t() override { free_large(begin, size_t(end - begin) * sizeof(T)); }
        column_data_t(const column_data_t&) = delete;
        column_data_t& operator=(const column_data_t&) = delete;

        T* begin;
        T* end;
    };

    flex_matrix(uint32_t rows, uint32_t column_count) : rows(rows) {
        columns.reserve(column_count);
        column_ptrs.reserve(column_count);
        for (uint32_t c = 0; c < column_count; ++c) append_column();
    }
    flex_matrix(const flex_matrix&) = delete;
    flex_matrix& operator=(const flex_matrix&) = delete;

    uint32_t column_count() const noexcept { return uint32_t(columns.size()); }
    T* column(uint32_t c) const noexcept { return column_ptrs[c]; }

    // Appends a new column (contents undefined) and returns its elements.
    // On failure (std::bad_alloc) the matrix is unchanged.
    std::span<T> append_column() {
        vorn::PTDirectSmartPtr<column_data_t> data(new column_data_t(rows));
        columns.reserve(columns.size() + 1);
        column_ptrs.reserve(column_ptrs.size() + 1);
        columns.push_back(data);
        column_ptrs.push_back(data->begin);
        return {data->begin, rows};
    }

    uint32_t rows;
    std::vector<vorn::PTDirectSmartPtr<column_data_t>> columns;
    // The start of each column, kept in step with columns.
    std::vector<T*> column_ptrs;
};

using int_matrix_t = flex_matrix<int32_t>;
using double_matrix_t = flex_matrix<double>;

// Derives one value from another; the cube component's date and time
// splitters derive virtual dimensions this way. Holds plain settings only.
class Generator {
public:
    virtual ~Generator() = default;
    // Writes the value derived from the source value.
    virtual void generate(void* destination, const void* source) const = 0;
    // The type of the values derived from a source of the given type; a
    // descriptor of the null type means that the source is not handled
    // (implementations may also throw their own error).
    virtual osk::SValueType result_type(const osk::SValueType& source) const = 0;
    virtual std::unique_ptr<Generator> clone() const = 0;

    const osk::SScalarDesc* result_desc = nullptr;
    int32_t result_dim = 0;
};

class HyperCube : public vorn::PRefCounted {
public:
    class DimData;

    // A virtual dimension: derived from real dimension `source` through the
    // generator, which the entry owns. Copies clone the generator.
    struct virtual_dim_t {
        virtual_dim_t(std::unique_ptr<Generator> generator, int32_t source) noexcept
            : generator(std::move(generator)), source(source) {}
        virtual_dim_t(const virtual_dim_t& other)
            : generator(other.generator->clone()), source(other.source) {}
        virtual_dim_t(virtual_dim_t&&) noexcept = default;
        virtual_dim_t& operator=(const virtual_dim_t& other) {
            generator = other.generator->clone();
            source = other.source;
            return *this;
        }
        virtual_dim_t& operator=(virtual_dim_t&&) noexcept = default;

        std::unique_ptr<Generator> generator;
        int32_t source;
    };

    static constexpr int32_t max_dimensions = 127;
    static constexpr int32_t max_facts = 255;

    // A cube of `records` records, with `dimensions` dimension columns of
    // type int32 (unnamed fields) and `facts` fact columns named Fact_00,
    // Fact_01, ...; contents undefined, value counts -1 (the caller fills
    // them). Throws 0x40001 (dimensions outside 1..127), 0x40002 (facts
    // above 255), 0x20001 (no records), checked in that order.
    HyperCube(uint32_t records, int32_t dimensions, int32_t facts);
    // A cube of `records` records without columns, for builders that add
    // them (0x20001 when records is 0).
    explicit HyperCube(uint32_t records);
    ~HyperCube() override;
    HyperCube(const HyperCube&) = delete;
    HyperCube& operator=(const HyperCube&) = delete;

    uint32_t record_count() const noexcept { return index_matrix.rows; }
    uint32_t dimension_count() const noexcept { return index_matrix.column_count(); }
    uint32_t fact_count() const noexcept { return fact_matrix.column_count(); }

    // The first fact of exactly that name, or -1.
    int fact_number(std::string_view name) const noexcept;

    // The data object of dimension d, created on first use (the cube keeps
    // the reference). Throws 0x40005 for d not below the dimension count.
    DimData* dim_data(uint32_t d);
    virtual DimData* create_dim_data(uint32_t d);

    // The bytes of dimension d's value in record r. No range test; the
    // dimension's data object must exist.
    const void* value(uint32_t d, uint32_t r) const;

    // Copies the values of dimensions L[0], L[1], ... of record r into
    // fields 0, 1, ... of target, converting to the target fields' types;
    // every other field of target is left null. The data objects of the
    // dimensions in L must exist.
    const osk::StructPtr& get_record(const osk::StructPtr& target, uint32_t r,
                                     std::span<const int32_t> L) const;

    // An unnamed record type with fields copied from the cube's fields L[0],
    // L[1], ... (no range test) and the given layout flags.
    osk::SType make_projection_type(std::span<const int32_t> L, uint32_t flags) const;

    // Validates L as the dimension list of a permutation: 0x40003 when it is
    // longer than the dimension count, 0x20007 for an entry outside the
    // dimensions, 0x20008 for a repeated entry.
    void check_permutation(std::span<const int32_t> L) const;

    // 0x20001 "Attempt to create an empty hypercube" when records is 0.
    static void check_not_empty(uint32_t records);

    // Appends a fact column (contents undefined, filled by the caller).
    // Throws field_error 0x20009 for a non-empty name already used, 0x40001
    // when 255 facts exist; the cube is then unchanged.
    std::span<double> add_fact(std::string_view name);

    // Appends a dimension column (contents undefined) with a record type
    // field of the given type, value count 0 and no data object; returns
    // its number. The caller fills the column, the data object and the
    // value count. Throws 0x40001 when 127 dimensions exist; the cube is
    // then unchanged.
    int32_t add_dimension(std::string_view name, const osk::SScalarDesc* type, int32_t array_dim);

    // Gives real dimension d, whose records all hold its one value, one
    // value of `type` instead: the bytes at `value` (of a string_ptr, a copy
    // of the text it points to); its column stays. For a column whose type
    // its source left open until the records were in. Throws 0x20002 when d
    // is no real dimension or holds other than one value; the cube is then
    // unchanged.
    void set_single_value(uint32_t d, const osk::SValueType& type, const void* value);

    // Appends a virtual dimension derived from real dimension `source` and
    // builds its values and column. Ownership of the generator passes to
    // the cube only when the call succeeds; when it throws, the generator
    // stays with the caller and the cube is unchanged (apart from the source
    // dimension's data object, which may have been created). Throws 0x20002
    // when source is not a real dimension, 0x20003 when the generator does
    // not handle the source's type, and whatever the generator throws.
    int32_t add_virtual_dimension(std::string_view name, uint32_t source,
                                  std::unique_ptr<Generator>&& generator);

    // The dimensions that d is derived from: none for a real dimension, the
    // source for a virtual one. Throws 0x40005 for d not below the count.
    std::span<const int32_t> virtual_dim(uint32_t d) const;

    int_matrix_t index_matrix;
    double_matrix_t fact_matrix;
    // Distinct values per dimension; -1 while not set.
    std::vector<int32_t> value_counts;
    std::vector<std::string> fact_names;
    // Dimensions 0..real_dim_count-1 are real, the following ones virtual.
    uint32_t real_dim_count;
    // One field per dimension, describing its values.
    osk::SType record_type;
    // By dimension number; entries may be null, the vector may be short.
    std::vector<vorn::PTDirectSmartPtr<DimData>> dimension_data;
    // Entry k describes dimension real_dim_count + k.
    std::vector<virtual_dim_t> virtual_dims;
    // Processor seconds spent loading from a cube file / building from a
    // dataset.
    double load_time = 0.0;
    double build_time = 0.0;

protected:
    // The values of a virtual dimension of the given type derived from
    // dimension `source`: its distinct derived values in ascending order,
    // and in map, for each source value index, the index of its derived
    // value.
    DataArray build_virtual_dim_data(uint32_t source, const Generator& generator, const osk::SValueType& type,
                                     std::vector<int32_t>& map);
};

using HyperCubeP = vorn::PTDirectSmartPtr<HyperCube>;

// The values of one dimension of a cube, by value index.
class HyperCube::DimData : public vorn::PRefCounted {
public:
    DimData(HyperCube* cube, int32_t dim) noexcept : cube(cube), dim(dim) {}

    // The bytes of value i (no range test).
    virtual const void* value(int32_t i) const = 0;
    virtual int32_t count() const = 0;
    // A data object of the same kind and dimension for another cube,
    // sharing this one's values.
    virtual DimData* clone(HyperCube* other) const = 0;

    // Not counted: the cube holds its data objects, not the reverse.
    HyperCube* cube;
    int32_t dim;
};

} // namespace PXOLAP
