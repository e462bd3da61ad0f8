/*
 * Checks how a HyperCube enforces its limits, stores dimension values and derives virtual
 * dimensions from them, and how the DimData classes own their memory. The helpers typed_cube and
 * date_cube fill a cube by hand: add_dimension first, then for a dimension with data its
 * ArrayDimData, its entry in value_counts and its column of index_matrix, which must agree. A
 * record's value is found through that column, whose entry is an index into the dimension's
 * values. Failures are compared through engine_error, which yields the code and message of what a
 * callable throws, with code 0 when it succeeds.
 */
#include "engine/core/hypercube.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/day_date.h"
#include "engine/core/dim_data.h"
#include "engine/core/engine_test_util.h"
#include "recordtypes/datetime_type.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;
using V = std::vector<int32_t>;

// Accepted are 1 to 127 dimensions, 0 to 255 facts and at least one record. The case {0, 0, 0}
// breaks two rules at once and expects the dimension code, so dimensions are checked before
// records.
TEST(HyperCube, FullConstructorLimits) {
    struct Case {
        uint32_t records;
        int32_t dimensions, facts;
        uint32_t code;
    };
    const Case cases[] = {
        {1, 127, 255, 0},   {1, 0, 0, 0x40001}, {1, 128, 0, 0x40001}, {1, 1, 256, 0x40002},
        {0, 1, 0, 0x20001}, {0, 0, 0, 0x40001}, {1, 1, -1, 0x40002},
    };
    for (const auto& c : cases) {
        const auto [code, message] =
            engine_error([&] { HyperCubeP cube(new HyperCube(c.records, c.dimensions, c.facts)); });
        EXPECT_EQ(code, c.code) << c.records << " " << c.dimensions << " " << c.facts << ": " << message;
    }
    // The one-argument constructor starts without dimensions, so the lower limit of 1 does not
    // apply here, but the record rule still does.
    EXPECT_EQ(engine_error([] { HyperCubeP cube(new HyperCube(0)); }).first, 0x20001u);

    const HyperCubeP cube(new HyperCube(3, 2, 1));
    EXPECT_EQ(cube->record_count(), 3u);
    EXPECT_EQ(cube->dimension_count(), 2u);
    EXPECT_EQ(cube->real_dim_count, 2u);
    // -1 means that the number of values is not known yet; asking such a dimension for its count
    // is an error.
    EXPECT_EQ(cube->value_counts, (V{-1, -1}));
    EXPECT_EQ(cube->record_type->field_count(), 2);
    EXPECT_EQ(cube->record_type->field(1).desc->scalar_id(), osk::st_int32);
}

TEST(HyperCube, FactNamesAndLookup) {
    const HyperCubeP cube(new HyperCube(1, 1, 12));
    // The number in a generated name is two upper-case hex digits: fact 10 is "Fact_0A", not
    // "Fact_10".
    EXPECT_EQ(cube->fact_names[0], "Fact_00");
    EXPECT_EQ(cube->fact_names[10], "Fact_0A");
    EXPECT_EQ(cube->fact_number("Fact_0B"), 11);
    EXPECT_EQ(cube->fact_number("fact_0b"), -1);
    EXPECT_EQ(cube->fact_number(""), -1);
    // Facts 4 and 7 now share a name, and the lookup must settle on the lower number.
    cube->fact_names[7] = cube->fact_names[4];
    EXPECT_EQ(cube->fact_number("Fact_04"), 4);
}

// Counts calls of the creation hook, which tells a newly created object from one that was kept.
class CountingCube : public HyperCube {
public:
    using HyperCube::HyperCube;
    DimData* create_dim_data(uint32_t d) override {
        ++created;
        return HyperCube::create_dim_data(d);
    }
    int created = 0;
};

TEST(HyperCube, DimDataIsCreatedOnceOnFirstUse) {
    vorn::PTDirectSmartPtr<CountingCube> cube(new CountingCube(1, 5, 0));
    // With 5 dimensions the valid numbers are 0 to 4, so 5 is the first one refused.
    EXPECT_EQ(
        engine_error([&] { cube->dim_data(5); }),
        std::make_pair(0x40005u, std::string("The number of dimension '5' is out of range for the cube")));
    HyperCube::DimData* d = cube->dim_data(3);
    EXPECT_EQ(cube->dim_data(3), d);
    EXPECT_EQ(cube->created, 1);
    // The list grows just far enough to hold the requested dimension: number 3 needs 4 entries.
    EXPECT_EQ(cube->dimension_data.size(), 4u);
    EXPECT_NE(dynamic_cast<PseudoDimData*>(d), nullptr);
}

TEST(HyperCube, CheckPermutation) {
    const HyperCubeP cube(new HyperCube(1, 3, 0));
    // A list may name fewer dimensions than the cube has, even none. A repeat gives 0x20008 and a
    // number outside 0..2 gives 0x20007. The last case is too long and also holds the invalid 3;
    // its code shows that the length is checked first.
    const std::pair<V, uint32_t> cases[] = {
        {{}, 0},        {{2, 0, 1}, 0},          {{0, 0}, 0x20008}, {{-1, 0}, 0x20007},
        {{3}, 0x20007}, {{0, 1, 2, 3}, 0x40003},
    };
    for (const auto& [list, code] : cases)
        EXPECT_EQ(engine_error([&] { cube->check_permutation(list); }).first, code)
            << ::testing::PrintToString(list);
}

// A cube of 3 records with the dimensions A (int16), B (double), C (char[20]).
HyperCubeP typed_cube() {
    HyperCubeP cube(new HyperCube(3));
    cube->add_dimension("A", osk::scalar_desc(osk::st_int16), 0);
    cube->add_dimension("B", osk::scalar_desc(osk::st_double), 0);
    cube->add_dimension("C", osk::scalar_desc(osk::st_char), 20);
    // The initialisers are element size, element count and total bytes, here 2 * 2 = 4; the three
    // must stay consistent with the buffer.
    DataArray a{2, 2, 4, vorn::PBuffer(4)};
    const int16_t av[] = {-7, 40};
    std::memcpy(a.buffer.data(), av, 4);
    DataArray b{8, 1, 8, vorn::PBuffer(8)};
    const double bv = 2.5;
    std::memcpy(b.buffer.data(), &bv, 8);
    DataArray c{20, 1, 20, vorn::PBuffer(20)};
    // Five bytes include the terminating zero, which later string comparisons rely on.
    std::memcpy(c.buffer.data(), "Oslo", 5);
    const DataArray arrays[] = {a, b, c};
    // One list per dimension, one entry per record. For A, record 0 has index 1 and so the value
    // 40, while records 1 and 2 have index 0 and so -7.
    const V indexes[] = {{1, 0, 1}, {0, 0, 0}, {0, 0, 0}};
    for (int d = 0; d < 3; ++d) {
        cube->dimension_data[size_t(d)] = new ArrayDimData(cube.get(), d, arrays[d]);
        cube->value_counts[size_t(d)] = arrays[d].count;
        std::copy(indexes[d].begin(), indexes[d].end(), cube->index_matrix.column(uint32_t(d)));
    }
    cube->real_dim_count = 3;
    return cube;
}

TEST(HyperCube, ProjectionTypeAndGetRecord) {
    osk::require_type_engine();
    const HyperCubeP cube = typed_cube();
    // Fields follow the order of the list, not of the cube: {2, 0} gives C, then A.
    const osk::SType projection = cube->make_projection_type(V{2, 0}, 0);
    ASSERT_EQ(projection->field_count(), 2);
    EXPECT_STREQ(projection->field(0).name, "C");
    EXPECT_EQ(projection->field(0).desc->scalar_id(), osk::st_char);
    EXPECT_EQ(projection->field(0).dim, 20);
    EXPECT_STREQ(projection->field(1).name, "A");

    // A nullable target with more fields than the list: the extra one stays null.
    osk::SLayout layout{Item(osk::st_int32, 0, 0, "a"), Item(osk::st_double, 0, 0, "b"),
                        Item(osk::st_int32, 0, 0, "c")};
    // The target type is built from this layout next, so the flag has to be set before that.
    layout.flags = osk::STypeRep::nullable;
    const osk::SType target(nullptr, layout);
    // A nonzero fill makes sure that the values and null marks read below were written by
    // get_record and are not leftovers.
    std::vector<unsigned char> bytes(size_t(target->record_size()), 0xAB);
    const osk::StructPtr record(target, bytes.data());
    // Record 1 has index 0 in both A and B, hence -7 and 2.5. The int16 value is widened to the
    // target's int32 field.
    cube->get_record(record, 1, V{0, 1});
    const osk::STypeRep& t = *target;
    EXPECT_EQ(load<int32_t>(bytes.data() + t.field(0).offset), -7);
    EXPECT_EQ(load<double>(bytes.data() + t.field(1).offset), 2.5);
    EXPECT_FALSE(t.is_null(bytes.data(), 0));
    EXPECT_FALSE(t.is_null(bytes.data(), 1));
    EXPECT_TRUE(t.is_null(bytes.data(), 2));
}

TEST(HyperCube, AddFactAndDimensionLimits) {
    const HyperCubeP cube(new HyperCube(2, 1, 254));
    cube->add_fact("");
    // The cube is full at 255 facts and the name is taken as well; the duplicate code shows that
    // the name is checked before the limit.
    EXPECT_EQ(engine_error([&] { cube->add_fact("Fact_01"); }),
              std::make_pair(0x20009u, std::string("Duplicate fact name: 'Fact_01'")));
    EXPECT_EQ(engine_error([&] { cube->add_fact("New"); }),
              std::make_pair(0x40001u, std::string("The number of facts in a hypercube is too big")));
    EXPECT_EQ(cube->fact_count(), 255u);
    // Caught by hand because engine_error passes on the code and message but not the name that
    // field_error carries.
    try {
        cube->add_fact("Fact_02");
        ADD_FAILURE();
    } catch (const field_error& e) {
        EXPECT_EQ(e.name, "Fact_02");
    }
    const HyperCubeP few(new HyperCube(2));
    // Two empty names in a row are accepted, so an empty name does not count as a duplicate.
    few->add_fact("");
    few->add_fact("");
    // The returned span covers the new fact's column, one double per record.
    const std::span<double> column = few->add_fact("x");
    EXPECT_EQ(column.size(), 2u);
    EXPECT_EQ(few->fact_count(), 3u);

    const HyperCubeP wide(new HyperCube(1));
    for (int d = 0; d < 126; ++d)
        wide->add_dimension("d" + std::to_string(d), osk::scalar_desc(osk::st_int32), 0);
    // add_dimension returns the number of the new dimension: after d0 to d125 that is 126, the
    // last one allowed.
    EXPECT_EQ(wide->add_dimension("last", osk::scalar_desc(osk::st_int32), 0), 126);
    EXPECT_EQ(engine_error([&] { wide->add_dimension("more", osk::scalar_desc(osk::st_int32), 0); }),
              std::make_pair(0x40001u, std::string("The number of dimensions in a hypercube is too big")));
    // The refused call must leave the dimension count, value_counts and the record type in step at
    // 127.
    EXPECT_EQ(wide->dimension_count(), 127u);
    EXPECT_EQ(wide->value_counts.size(), 127u);
    EXPECT_EQ(wide->record_type->field_count(), 127);
}

// Derives the month (uint16) of a date.
class MonthOf : public Generator {
public:
    MonthOf() {
        result_desc = osk::scalar_desc(osk::st_uint16);
        result_dim = 0;
    }
    void generate(void* destination, const void* source) const override {
        vorn::date_t date;
        // Undoes date_ticks: dividing by ticks_per_day gives back the day number, from which the
        // month is taken. The test dates are whole days, so nothing is lost in the division.
        vorn::days_to_date(int32_t(load<int64_t>(source) / osk::ticks_per_day), date);
        const uint16_t month = date.month;
        std::memcpy(destination, &month, 2);
    }
    osk::SValueType result_type(const osk::SValueType& source) const override {
        // A null result type is how a generator declines a source; add_virtual_dimension then
        // fails with 0x20003.
        if (source.desc->scalar_id() != osk::st_date) return {osk::scalar_desc(osk::st_null), 0};
        return {result_desc, result_dim};
    }
    std::unique_ptr<Generator> clone() const override { return std::make_unique<MonthOf>(); }
};

// Ignores its source and accepts any source type, so all source values fall together into the
// single value 0.
class Constant : public MonthOf {
public:
    void generate(void* destination, const void*) const override { std::memset(destination, 0, 2); }
    osk::SValueType result_type(const osk::SValueType&) const override { return {result_desc, result_dim}; }
};

int64_t date_ticks(uint16_t year, uint8_t month, uint8_t day) {
    // The initialiser order of date_t is day, month, year, the reverse of this function's
    // parameters.
    return int64_t(vorn::date_to_days(vorn::date_t{day, month, year})) * osk::ticks_per_day;
}

// Records 0..4 with the dates 20 Jan, 5 Jan, 1 Feb, 5 Jan, 20 Jan.
HyperCubeP date_cube() {
    osk::require_type_engine();
    HyperCubeP cube(new HyperCube(5));
    cube->add_dimension("When", osk::scalar_desc(osk::st_date), 0);
    // This dimension gets no values; its int32 type serves as a source that MonthOf declines.
    cube->add_dimension("Other", osk::scalar_desc(osk::st_int32), 0);
    cube->real_dim_count = 2;
    DataArray dates{8, 3, 24, vorn::PBuffer(24)};
    // The values are in ascending order, unlike the records, which refer to them by index: record
    // 0 has index 1, which is 20 January.
    const int64_t values[] = {date_ticks(2024, 1, 5), date_ticks(2024, 1, 20), date_ticks(2024, 2, 1)};
    std::memcpy(dates.buffer.data(), values, 24);
    cube->dimension_data[0] = new ArrayDimData(cube.get(), 0, dates);
    cube->value_counts[0] = 3;
    const V indexes{1, 0, 2, 0, 1};
    std::copy(indexes.begin(), indexes.end(), cube->index_matrix.column(0));
    return cube;
}

TEST(HyperCube, VirtualDimensionsAreDerivedFromTheSourceValues) {
    const HyperCubeP cube = date_cube();
    std::unique_ptr<Generator> month = std::make_unique<MonthOf>();
    EXPECT_EQ(cube->add_virtual_dimension("Month", 0, std::move(month)), 2);
    EXPECT_EQ(month, nullptr); // the cube owns it now
    // The three dates give the months 1, 1 and 2, which leaves two distinct values. Date indexes 0
    // and 1 therefore become month index 0, and 2 becomes 1, turning the source column {1, 0, 2,
    // 0, 1} into {0, 0, 1, 0, 0}.
    EXPECT_EQ(cube->value_counts[2], 2);
    DimensionValues values(cube->dim_data(2));
    EXPECT_EQ(values.count(), 2);
    EXPECT_EQ(load<uint16_t>(values.data->value(0)), 1);
    EXPECT_EQ(load<uint16_t>(values.data->value(1)), 2);
    const int32_t* column = cube->index_matrix.column(2);
    EXPECT_EQ(V(column, column + 5), (V{0, 0, 1, 0, 0}));
    EXPECT_STREQ(cube->record_type->field(2).name, "Month");
    EXPECT_EQ(cube->record_type->field(2).desc->scalar_id(), osk::st_uint16);

    // A real dimension has no sources and yields an empty list; a virtual one lists the dimension
    // it is based on.
    EXPECT_TRUE(cube->virtual_dim(1).empty());
    ASSERT_EQ(cube->virtual_dim(2).size(), 1u);
    EXPECT_EQ(cube->virtual_dim(2)[0], 0);
    EXPECT_EQ(engine_error([&] { cube->virtual_dim(3); }).first, 0x40005u);

    EXPECT_EQ(cube->add_virtual_dimension("Same", 0, std::make_unique<Constant>()), 3);
    EXPECT_EQ(cube->value_counts[3], 1);
    const int32_t* same = cube->index_matrix.column(3);
    EXPECT_EQ(V(same, same + 5), (V{0, 0, 0, 0, 0}));

    // Copies of the entries clone their generators.
    const HyperCube::virtual_dim_t copy = cube->virtual_dims[0];
    EXPECT_NE(copy.generator.get(), cube->virtual_dims[0].generator.get());
    EXPECT_EQ(copy.source, 0);
}

// Maps the int32 source values 0..7 to doubles, some of them NaN.
class DoubleOf : public Generator {
public:
    DoubleOf() { result_desc = osk::scalar_desc(osk::st_double); }
    void generate(void* destination, const void* source) const override {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The source value is used directly as the index, so it must lie in 0..7. The entry -nan
        // differs from the others in its sign bit and must still count as the same value.
        const double table[] = {nan, 2.0, nan, 1.0, -nan, 3.0, 2.0, nan};
        std::memcpy(destination, &table[load<int32_t>(source)], 8);
    }
    osk::SValueType result_type(const osk::SValueType&) const override { return {result_desc, 0}; }
    std::unique_ptr<Generator> clone() const override { return std::make_unique<DoubleOf>(); }
};

TEST(HyperCube, VirtualDimensionValuesOrderNaNLast) {
    osk::require_type_engine();
    HyperCubeP cube(new HyperCube(8));
    cube->add_dimension("Code", osk::scalar_desc(osk::st_int32), 0);
    cube->real_dim_count = 1;
    DataArray codes{4, 8, 32, vorn::PBuffer(32)};
    for (int32_t i = 0; i < 8; ++i) std::memcpy(codes.buffer.data() + 4 * i, &i, 4);
    cube->dimension_data[0] = new ArrayDimData(cube.get(), 0, codes);
    cube->value_counts[0] = 8;
    // Record i holds code i, so the derived column can be read directly against the generator's
    // table.
    const V records{0, 1, 2, 3, 4, 5, 6, 7};
    std::copy(records.begin(), records.end(), cube->index_matrix.column(0));

    // NaN compares false with everything, itself included, so a plain < or == could neither place
    // nor merge it. The expected order is 1, 2, 3, NaN: code 0 maps to NaN and gets index 3, code
    // 3 maps to 1.0 and gets index 0.
    ASSERT_EQ(cube->add_virtual_dimension("Value", 0, std::make_unique<DoubleOf>()), 1);
    ASSERT_EQ(cube->value_counts[1], 4); // 1, 2, 3 and one NaN
    DimensionValues values(cube->dim_data(1));
    EXPECT_EQ(load<double>(values.data->value(0)), 1.0);
    EXPECT_EQ(load<double>(values.data->value(1)), 2.0);
    EXPECT_EQ(load<double>(values.data->value(2)), 3.0);
    EXPECT_TRUE(std::isnan(load<double>(values.data->value(3))));
    const int32_t* column = cube->index_matrix.column(1);
    EXPECT_EQ(V(column, column + 8), (V{3, 1, 3, 0, 3, 2, 1, 3}));
}

TEST(HyperCube, FailedVirtualDimensionsLeaveCubeAndGeneratorAlone) {
    const HyperCubeP cube = date_cube();
    std::unique_ptr<Generator> month = std::make_unique<MonthOf>();
    // std::move is merely a cast here: the pointer is emptied when the callee takes it, which a
    // failing call must not do. Dimension 2 does not exist yet, but the number already lies past
    // the real dimensions.
    EXPECT_EQ(engine_error([&] { cube->add_virtual_dimension("M", 2, std::move(month)); }),
              std::make_pair(
                  0x20002u, std::string("Attempt to base a virtual dimension on another virtual dimension")));
    EXPECT_EQ(
        engine_error([&] { cube->add_virtual_dimension("M", 1, std::move(month)); }),
        std::make_pair(0x20003u, std::string("Specified generator cannot create a virtual dimension based on "
                                             "the source field 'Other'")));
    EXPECT_NE(month, nullptr);
    EXPECT_EQ(cube->dimension_count(), 2u);
    EXPECT_TRUE(cube->virtual_dims.empty());
    // The generator that went through both failed calls is still usable.
    cube->add_virtual_dimension("Month", 0, std::move(month));
    EXPECT_EQ(engine_error([&] { cube->add_virtual_dimension("M", 2, std::make_unique<MonthOf>()); }).first,
              0x20002u);
}

TEST(DimData, ArrayDimDataSharesItsBlockWithClones) {
    const HyperCubeP cube(new HyperCube(1, 1, 0));
    const HyperCubeP other(new HyperCube(1, 1, 0));
    DataArray values{8, 3, 24, vorn::PBuffer(24)};
    vorn::PTDirectSmartPtr<HyperCube::DimData> data(new ArrayDimData(cube.get(), 0, values));
    // Drops the test's own handle, so that the block is kept alive by the dimension data alone.
    values = DataArray{};
    const auto* block = static_cast<const unsigned char*>(data->value(0));
    // Values lie one element size apart: 2 * 8 = 16 bytes.
    EXPECT_EQ(static_cast<const unsigned char*>(data->value(2)), block + 16);
    vorn::PTDirectSmartPtr<HyperCube::DimData> clone(data->clone(other.get()));
    EXPECT_EQ(clone->cube, other.get());
    EXPECT_EQ(clone->count(), 3);
    // Releases the original; from here on the clone is what holds the block.
    data = nullptr;
    EXPECT_EQ(clone->value(2), block + 16); // still alive through the clone
}

TEST(DimData, PseudoDimDataValuesAreTheirIndexesAndStayPut) {
    const HyperCubeP cube(new HyperCube(1, 1, 0));
    HyperCube::DimData* data = cube->dim_data(0);
    EXPECT_EQ(engine_error([&] { data->count(); }).first, 0x100001u); // count not set yet
    cube->value_counts[0] = 4;
    // This pointer is kept across the growth to 6000 values below. Callers may hold such pointers,
    // so identity must grow without moving the elements it already has.
    const void* first = data->value(0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(load<int32_t>(data->value(i)), i);
    cube->value_counts[0] = 6000;
    EXPECT_EQ(load<int32_t>(data->value(5999)), 5999);
    EXPECT_EQ(data->value(0), first);
    EXPECT_EQ(static_cast<const PseudoDimData*>(data)->identity.size(), 6000u);
}

TEST(DimData, DimensionValuesTypes) {
    const HyperCubeP cube = typed_cube();
    const DimensionValues b(cube->dim_data(1));
    // For a plain scalar the type id is 0x40000 plus the scalar id, whereas the char[20] dimension
    // below gets a record type with one field that carries its name and length.
    EXPECT_EQ(b.type.type_id(), 0x40000 + osk::st_double);
    const DimensionValues c(cube->dim_data(2));
    ASSERT_EQ(c.type->field_count(), 1);
    EXPECT_STREQ(c.type->field(0).name, "C");
    EXPECT_EQ(c.type->field(0).dim, 20);
    EXPECT_EQ(c.count(), 1);
    EXPECT_STREQ(static_cast<const char*>(c.record(0).data()), "Oslo");
}

} // namespace
