/*
 * Sets up the storage behind one dataset field and turns a filled column into its sorted distinct
 * values plus one index per record. The constructor fixes slot size, comparator and converter from
 * the field types, so rows can then be stored slot by slot. Once the rows are in, generate picks
 * one of three strategies: a bit per possible value for small integers, a sort of the interned
 * texts for string pointers, and a sort of the records for the rest. They share one block-wise
 * walk over the slots; the text strategy also writes positions into the column's string table.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

#include "common/bitarray.h"
#include "engine/core/dataset_impl.h"
#include "engine/core/olap_error.h"

namespace PXOLAP {

namespace {

// Block size asked of the slot storage: 8-byte slots give 16384 / 8 = 2048 slots per block.
constexpr uint32_t expected_column_bytes = 16384;

// A dim of 0 marks a plain scalar, which still takes up one element.
int32_t element_count(int32_t dim) noexcept {
    return dim == 0 ? 1 : dim;
}

// Multiplies in 64 bits so that a large dim cannot overflow before the result is narrowed.
uint32_t slot_size(const osk::SScalarDesc* type, int32_t dim) {
    const int64_t bytes = int64_t(type->size()) * element_count(dim);
    // Fields of the null type have no size; they never get this far.
    return uint32_t(bytes > 0 ? bytes : 1);
}

// The array check comes before the switch because the scalar comparators handle one element; a dim
// of 1 passes as a scalar.
DataComparatorP make_comparator(const osk::SFieldRep& field) {
    const uint8_t id = field.desc->scalar_id();
    if (field.dim > 1 && id != osk::st_char && id != osk::st_byte)
        throw olap_error<std::domain_error>(0x20003,
                                            "Array fields are only supported for 'string' and 'byte' types");
    switch (id) {
    case osk::st_char:
        return new StrDataComparator(element_count(field.dim));
    case osk::st_byte:
        return new MemDataComparator(uint32_t(field.desc->size() * element_count(field.dim)));
    case osk::st_int8:
        return new ScalarDataComparator<int8_t>;
    case osk::st_uint16:
        return new ScalarDataComparator<uint16_t>;
    case osk::st_int16:
        return new ScalarDataComparator<int16_t>;
    case osk::st_uint32:
        return new ScalarDataComparator<uint32_t>;
    case osk::st_int32:
        return new ScalarDataComparator<int32_t>;
    case osk::st_float:
        return new ScalarDataComparator<float>;
    case osk::st_double:
        return new ScalarDataComparator<double>;
    case osk::st_timestamp:
    case osk::st_date:
    case osk::st_time:
        return new ScalarDataComparator<int64_t>;
    case osk::st_string_ptr:
        // The column interns every text it stores.
        return new StrPtrDataComparator(true);
    default:
        throw olap_error<std::domain_error>(0x20003,
                                            "Unsupported field type: " + osk::field_type_name(field));
    }
}

// Copies the bytes instead of casting the pointer, so p needs no alignment for T.
template <class T> T load(const void* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

// The slot size is computed from the members type and dimension, so both must stay declared before
// slots. The field's name must also exist in the source type, where it is looked up.
DatasetImpl::Column::Column(const Dataset& dataset, int32_t field)
    : type(dataset.type()->field(field).desc), dimension(dataset.type()->field(field).dim),
      slots(slot_size(type, dimension), expected_column_bytes) {
    const osk::SFieldRep& own = dataset.type()->field(field);
    // Built from the column's own type, not the source's, because it compares stored slots: a long
    // inline text is compared as an interned pointer.
    comparator = make_comparator(own);
    const osk::SFieldRep* source = dataset.source_type()->find_field(own.name);
    // The converter may keep the address of strings, so the column must stay where it was built.
    converter.converter = make_converter(*source, own, &strings);
    converter.source_offset = source->offset;
    converter.destination_offset = 0;
}

DatasetImpl::Column::~Column() = default;

// Tries a plain copy for equal types, then interning for inline text, and leaves the rest to the
// universal converter, for example int16 to double. The table matters just for string_ptr
// destinations; others may pass null.
DataConverterP DatasetImpl::Column::make_converter(const osk::SValueType& source,
                                                   const osk::SValueType& destination, StringTable* table) {
    const uint8_t sid = source.desc->scalar_id();
    const uint8_t did = destination.desc->scalar_id();
    // Record-typed fields match only when they have the same record type.
    const bool match = sid == did && source.dim == destination.dim &&
                       (sid != osk::st_struct || source.desc == destination.desc);
    if (match) {
        switch (sid) {
        // Signed and unsigned share a converter because equal types need no change of value, just
        // a copy of the same width.
        case osk::st_uint16:
        case osk::st_int16:
            return new TRawConverter<uint16_t>;
        case osk::st_uint32:
        case osk::st_int32:
            return new TRawConverter<uint32_t>;
        case osk::st_float:
            return new TRawConverter<float>;
        case osk::st_double:
            return new TRawConverter<double>;
        case osk::st_string_ptr:
            return new StringPtrConverter(table);
        // Copies the whole field by size: a char field of dim 4 takes 4 bytes.
        default:
            return new CopyConverter(uint32_t(destination.desc->size() * element_count(destination.dim)));
        }
    }
    // The field width goes along because a text may fill its field to the last character, leaving
    // no room for a terminator.
    if (did == osk::st_string_ptr && sid == osk::st_char)
        return new String2StrPtrConverter(table, element_count(source.dim));
    return new UniversalConverter(source.desc, source.dim, destination.desc, destination.dim);
}

// Turns a column into its distinct values and the value index of each record.
class DatasetImpl::Column::dim_generator_t {
public:
    explicit dim_generator_t(const Column& column) noexcept : column(column) {}
    virtual ~dim_generator_t() = default;
    // The size of indexes is the number of records read, so that many slots must be filled.
    virtual DataArray generate(std::span<int32_t> indexes) = 0;

    // Calls f(record, slot address) for records 0..n-1, block by block.
    template <class F> void for_each_slot(size_t n, F&& f) const {
        // The mask is one less than the number of slots in a block.
        const size_t per_block = size_t(column.slots.mask) + 1;
        const size_t size = column.slots.item_size;
        // With 2048 slots per block and n = 2049, block 0 yields records 0 to 2047 and block 1
        // just record 2048.
        for (size_t first = 0, b = 0; first < n; first += per_block, ++b) {
            const auto* block = static_cast<const unsigned char*>(column.slots.blocks[b]);
            const size_t last = std::min(n, first + per_block);
            for (size_t r = first; r < last; ++r) f(r, block + (r - first) * size);
        }
    }

    const Column& column;
};

namespace {

using dim_generator_t = DatasetImpl::Column::dim_generator_t;

// Sizes in a DataArray are 32-bit, so a larger total ends in bad_alloc instead of a truncated
// size.
int32_t checked_size(int64_t bytes) {
    if (bytes > std::numeric_limits<int32_t>::max()) throw std::bad_alloc();
    return int32_t(bytes);
}

// 8- and 16-bit integers: marks the values present in a bit per possible
// value, so no sort is needed.
template <class T> class generate_dimension_integral : public dim_generator_t {
public:
    using dim_generator_t::dim_generator_t;

    // Bit order is value order, so walking the bits upwards gives sorted values. For int16 values
    // 5, -3, 5, 0 the bits are 32773, 32765, 32773, 32768; they map to 2, 0, 2, 1.
    DataArray generate(std::span<int32_t> indexes) override {
        constexpr int32_t m = std::numeric_limits<T>::min();
        constexpr int32_t range = int32_t(std::numeric_limits<T>::max()) - m + 1;
        vorn::bitarray present(range);
        uint32_t* words = present.mutable_data();
        for_each_slot(indexes.size(), [&](size_t, const unsigned char* slot) {
            const int32_t bit = int32_t(load<T>(slot)) - m;
            // Bit 32773 lands in word 1024, bit 5. This layout must agree with how the bitarray's
            // test and count read the words.
            words[bit >> 5] |= 1u << (bit & 31);
        });
        const int32_t count = present.count(true);

        DataArray result;
        result.elem_size = int32_t(sizeof(T));
        result.count = count;
        // Needs no overflow check: at most 65536 values of 2 bytes make 131072 bytes.
        result.byte_size = count * int32_t(sizeof(T));
        result.buffer = vorn::PBuffer(result.byte_size);
        auto* values = result.buffer.data();
        // Entries of absent values stay 0 and are not read, since the second pass sees the same
        // slots as the first.
        std::vector<int32_t> map(static_cast<size_t>(range));
        for (int32_t bit = 0, j = 0; bit < range && j < count; ++bit) {
            if (!present.test(bit)) continue;
            const T v = T(bit + m);
            std::memcpy(values + size_t(j) * sizeof(T), &v, sizeof v);
            map[size_t(bit)] = j++;
        }
        for_each_slot(indexes.size(), [&](size_t r, const unsigned char* slot) {
            indexes[r] = map[size_t(int32_t(load<T>(slot)) - m)];
        });
        return result;
    }
};

// Interned texts: sorts the column's distinct texts only; each record finds
// its index in front of the text its slot points to.
class generate_dimension_string : public dim_generator_t {
public:
    generate_dimension_string(const DatasetImpl::Column& column, const StringTable& table) noexcept
        : dim_generator_t(column), table(table) {}

    DataArray generate(std::span<int32_t> indexes) override {
        // The values come from the table, not from the slots, so a text that no record used would
        // still appear in the result.
        std::vector<StringTable::Data*> entries = table.entries();
        std::sort(entries.begin(), entries.end(), [](const StringTable::Data* a, const StringTable::Data* b) {
            return std::strcmp(a->text(), b->text()) < 0;
        });
        // Summed in 64 bits so that checked_size sees the true total; the 1 per text is its
        // terminator.
        int64_t text_bytes = 0;
        for (size_t j = 0; j < entries.size(); ++j) {
            entries[j]->set_index(int32_t(j));
            text_bytes += entries[j]->length + 1;
        }
        const int64_t n = int64_t(entries.size());
        // Rounds the pointer table up to a multiple of 16: five 8-byte pointers take 40 bytes and
        // become 48.
        const int64_t table_bytes = (n * int64_t(sizeof(char*)) + 15) / 16 * 16;

        DataArray result;
        result.elem_size = int32_t(sizeof(char*));
        result.count = int32_t(n);
        // Covers the pointer table alone, while the buffer also holds the texts behind it.
        result.byte_size = checked_size(table_bytes);
        result.buffer = vorn::PBuffer(checked_size(table_bytes + text_bytes));
        unsigned char* block = result.buffer.data();
        char* text = reinterpret_cast<char*>(block + table_bytes);
        // The stored pointers are absolute addresses into this same buffer, so they hold as long
        // as the block stays in place; a byte copy would still point here.
        for (size_t j = 0; j < entries.size(); ++j) {
            const char* address = text;
            std::memcpy(block + j * sizeof(char*), &address, sizeof address);
            std::memcpy(text, entries[j]->text(), size_t(entries[j]->length) + 1);
            text += entries[j]->length + 1;
        }
        // Must follow the loop that sets the indexes. Each slot must point to a text of this
        // table, as the index is read from beside it.
        for_each_slot(indexes.size(), [&](size_t r, const unsigned char* slot) {
            indexes[r] = StringTable::Data::index_of(load<const char*>(slot));
        });
        return result;
    }

    const StringTable& table;
};

// Any other type: sorts the records by value through the column comparator.
class generate_dimension_any : public dim_generator_t {
public:
    using dim_generator_t::dim_generator_t;

    DataArray generate(std::span<int32_t> indexes) override {
        const size_t n = indexes.size();
        const DataComparator& cmp = *column.comparator;
        std::vector<int32_t> list(n);
        std::iota(list.begin(), list.end(), 0);
        // Sorts record numbers, not values, so the slots stay untouched. The comparator has to
        // order NaN consistently, or the sort is undefined.
        std::sort(list.begin(), list.end(), [&](int32_t a, int32_t b) {
            return cmp.less(column.value(uint32_t(a)), column.value(uint32_t(b)));
        });
        // Compacts list in place to one record per distinct value. For 10, -1, 10 the sorted list
        // starts with record 1; the step from -1 to 10 raises d to 1, giving indexes 1, 0, 1.
        // Since d never passes i - 1, no unread entry is overwritten.
        int32_t d = 0;
        for (size_t i = 1; i < n; ++i) {
            indexes[size_t(list[i - 1])] = d;
            if (cmp.less(column.value(uint32_t(list[i - 1])), column.value(uint32_t(list[i]))))
                list[size_t(d++)] = list[i - 1];
        }
        // The loop closes a run when a larger value follows, so the last run is closed here;
        // without records there is none.
        if (n) {
            indexes[size_t(list[n - 1])] = d;
            list[size_t(d)] = list[n - 1];
        }
        const int32_t count = n ? d + 1 : 0;

        DataArray result;
        result.elem_size = column.value_size();
        result.count = count;
        result.byte_size = checked_size(int64_t(result.elem_size) * count);
        result.buffer = vorn::PBuffer(result.byte_size);
        const auto size = size_t(result.elem_size);
        // The copied value is that of the last record in its run. The sort is not stable, so which
        // of several equal values, such as 0.0 and -0.0, is kept is open.
        for (int32_t j = 0; j < count; ++j)
            std::memcpy(result.buffer.data() + size_t(j) * size, column.value(uint32_t(list[size_t(j)])),
                        size);
        return result;
    }
};

} // namespace

DataArray DatasetImpl::Column::generate(std::span<int32_t> indexes) {
    std::unique_ptr<dim_generator_t> generator;
    // Arrays go first: a byte field of dim 16 has the scalar id of a single byte and would
    // otherwise be reduced to its first byte.
    if (dimension > 1) {
        generator = std::make_unique<generate_dimension_any>(*this);
    } else {
        switch (type->scalar_id()) {
        case osk::st_byte:
            generator = std::make_unique<generate_dimension_integral<uint8_t>>(*this);
            break;
        case osk::st_int8:
            generator = std::make_unique<generate_dimension_integral<int8_t>>(*this);
            break;
        case osk::st_uint16:
            generator = std::make_unique<generate_dimension_integral<uint16_t>>(*this);
            break;
        case osk::st_int16:
            generator = std::make_unique<generate_dimension_integral<int16_t>>(*this);
            break;
        case osk::st_string_ptr:
            generator = std::make_unique<generate_dimension_string>(*this, strings);
            break;
        default:
            generator = std::make_unique<generate_dimension_any>(*this);
            break;
        }
    }
    return generator->generate(indexes);
}

} // namespace PXOLAP
