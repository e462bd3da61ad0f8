/*
 * Checks the dataset from the outside, through inserting rows and reading back facts, dimensions
 * and row counts, and from the inside, through the columns it builds. Most tests build a record
 * type, insert rows made with Row, and compare what comes back with values worked out by hand.
 * Small helpers wrap the reading calls, which need buffers sized to the record count beforehand.
 * Reading a dimension ends the collection, so tests that insert again clear the dataset first. One
 * test runs a simple model of grouping next to the dataset and compares the two record by record.
 */
#include "engine/core/dataset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/dataset_impl.h"
#include "engine/core/engine_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;

// Field -1 asks for the number of rows merged into each record instead of a fact. Passing false
// keeps the column for later reads.
std::vector<double> facts_of(Dataset& ds, int32_t field) {
    std::vector<double> values(size_t(ds.record_count()));
    ds.get_fact(field, values, false);
    return values;
}

// A dimension as read back: record r holds the value at position indexes[r].
struct Dimension {
    DataArray values;
    std::vector<int32_t> indexes;

    // T must have the size of one element, as the offset comes from elem_size.
    template <class T> T value(int32_t i) const {
        return load<T>(values.buffer.data() + size_t(i) * size_t(values.elem_size));
    }
    // The element is a pointer into the values' own buffer, so values must still be held here.
    std::string text(int32_t i) const { return value<const char*>(i); }
};

// The index array must have one entry per record before the call. Reading ends the collection, and
// release also drops the column from the dataset.
Dimension dimension_of(Dataset& ds, int32_t field, bool release = false) {
    Dimension d;
    d.indexes.resize(size_t(ds.record_count()));
    d.values = ds.get_dimension(field, d.indexes, release);
    return d;
}

// Sales stands before Price on purpose: the dataset orders its facts by name, so the two change
// places.
osk::SType sales_type() {
    return make_type({Item(osk::st_char, 8, 0, "City"), Item(osk::st_int16, 0, 0, "Year"),
                      Item(osk::st_double, 0, 0, "Sales"), Item(osk::st_double, 0, 0, "Price")});
}

TEST(Dataset, SourceTypeAloneKeepsEveryFieldAsADimensionAndNeverMerges) {
    // The widths 4 and 5 lie on either side of the limit: the first text stays inline, the second
    // becomes an interned pointer.
    const osk::SType source = make_type({Item(osk::st_char, 4, 0, "Short"), Item(osk::st_char, 5, 0, "Long"),
                                         Item(osk::st_int16, 0, 0, "N"), Item(osk::st_double, 0, 0, "X")});
    const DatasetP ds(new Dataset(source));
    const osk::STypeRep& own = *ds->type();
    ASSERT_EQ(own.field_count(), 4);
    const std::pair<const char*, int> expected[] = {
        {"Short", osk::st_char}, {"Long", osk::st_string_ptr}, {"N", osk::st_int16}, {"X", osk::st_double}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(own.field(i).name, expected[i].first);
        EXPECT_EQ(own.field(i).desc->scalar_id(), expected[i].second);
    }
    // The inline text keeps its width, while the interned one is a single pointer and so has dim
    // 0.
    EXPECT_EQ(own.field(0).dim, 4);
    EXPECT_EQ(own.field(1).dim, 0);
    EXPECT_EQ(ds->fact_count(), 0);
    EXPECT_EQ(ds->name(), "");

    Row row(source);
    row.text("Short", "ab").text("Long", "abcde").set<int16_t>("N", 1).set("X", 2.0);
    // The three rows are equal in every field, yet stay three records because no facts were named.
    for (int i = 0; i < 3; ++i) ds->insert_record(row.ptr());
    EXPECT_EQ(ds->record_count(), 3);
    EXPECT_EQ(facts_of(*ds, -1), (std::vector<double>{1, 1, 1}));
}

TEST(Dataset, FactsFollowTheDimensionsInNameOrderAndKeepTheirOwnAggregator) {
    const auto facts = names({"Sales", "Price"});
    // Each id belongs to the fact at the same place in the caller's list, sum to Sales and maximum
    // to Price, although the dataset then puts Price first.
    const GroupAggregatorID ids[] = {group_sum, group_max};
    const DatasetP ds(new Dataset(sales_type(), facts.data(), ids));
    const osk::STypeRep& own = *ds->type();
    ASSERT_EQ(own.field_count(), 4);
    EXPECT_STREQ(own.field(2).name, "Price");
    EXPECT_STREQ(own.field(3).name, "Sales");
    EXPECT_EQ(own.field(2).desc->scalar_id(), osk::st_double);
    EXPECT_EQ(ds->fact_count(), 2);

    Row row(sales_type());
    row.text("City", "Rome").set<int16_t>("Year", 2001).set("Sales", 10.0).set("Price", 3.0);
    // The same row buffer is refilled for the next insert, so the values must be taken in before
    // the call returns.
    ds->insert_record(row.ptr());
    row.set("Sales", 1.0).set("Price", 5.0);
    ds->insert_record(row.ptr());
    row.set("Sales", 7.0).set("Price", 4.0);
    ds->insert_record(row.ptr());
    // The three rows share Rome and 2001. Price is the maximum of 3, 5 and 4, and Sales is 10 + 1
    // + 7 = 18; ids applied by field position would give 12 and 10 instead.
    EXPECT_EQ(ds->record_count(), 1);
    EXPECT_EQ(facts_of(*ds, 2), (std::vector<double>{5.0}));  // maximum
    EXPECT_EQ(facts_of(*ds, 3), (std::vector<double>{18.0})); // sum
    EXPECT_EQ(facts_of(*ds, -1), (std::vector<double>{3.0}));
}

TEST(Dataset, ConstructionErrors) {
    // One type supplies the fields for all the cases; each case picks its own through the field
    // list.
    const osk::SType mixed = make_type({Item(osk::st_char, 8, 0, "A"), Item(osk::st_double, 0, 0, "B"),
                                        Item(osk::st_money, 0, 0, "M"), Item(osk::st_char, 0, 0, "C"),
                                        Item(osk::st_date, 0, 0, "D"), Item(osk::st_byte, 0, 0, "Y"),
                                        Item(osk::st_uint64, 0, 0, "U"), Item(osk::st_ldouble, 0, 0, "L"),
                                        Item(osk::st_int32, 2, 0, "P"), Item(osk::st_null, 0, 0, "Z")});
    struct Case {
        Names fields; // empty: no field list
        Names facts;
        // Code 0 with an empty message means that construction succeeds.
        uint32_t code;
        std::string message;
    };
    // A field named as a fact stops being a dimension, so B alone leaves none. The last case shows
    // that uint64 is accepted as a fact although it is refused as a dimension.
    const Case cases[] = {
        {names({"A", "B", "B"}), names({"B"}), 0x2000a, "Duplicate field name"},
        {names({"A"}), names({"B", "B"}), 0x20009, "Duplicate fact name: 'B'"},
        {names({"A", "B"}), names({"Y"}), 0x20005, "Invalid fact name"},
        {names({"B"}), names({"B"}), 0x2000b, "No dimensions specified for an OLAP dataset or hypercube"},
        {names({"A", "Q"}), names({}), 0x20005, "There is no field 'Q' in the source dataset"},
        {names({"A", "M"}), names({"M"}), 0x20003, "The fact field 'M' is of a non-numeric type"},
        {names({"A", "C"}), names({"C"}), 0x20003, "The fact field 'C' is of a non-numeric type"},
        {names({"A", "D"}), names({"D"}), 0x20003, "The fact field 'D' is of a non-numeric type"},
        {names({"A", "U"}), names({}), 0x20003, "Unsupported field type: uint64"},
        {names({"A", "M"}), names({}), 0x20003, "Unsupported field type: money"},
        {names({"A", "Z"}), names({}), 0x20003, "Unsupported field type: illegal"},
        {names({"A", "P"}), names({}), 0x20003,
         "Array fields are only supported for 'string' and 'byte' types"},
        {names({"A", "Y", "U", "L"}), names({"Y", "U", "L"}), 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto [code, message] =
            engine_error([&] { DatasetP ds(new Dataset(mixed, c.facts.data(), nullptr, c.fields.data())); });
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(message, c.message);
    }
    // Duplicate facts are reported with their name, before anything else.
    try {
        const auto facts = names({"B", "B"});
        const auto fields = names({"Q"});
        // Both lists are faulty here, so the exception caught tells which check runs first.
        DatasetP ds(new Dataset(mixed, facts.data(), nullptr, fields.data()));
        ADD_FAILURE();
    } catch (const field_error& e) {
        // The exception carries the bare name, without the quotes of the message.
        EXPECT_EQ(e.name, "B");
    }
    const auto one_fact = names({"B"});
    // Ids run from 0 to 2, so 3 is the first one refused.
    const GroupAggregatorID bad[] = {3};
    EXPECT_EQ(engine_error([&] {
                  DatasetP ds(new Dataset(mixed, one_fact.data(), bad, names({"A", "B"}).data()));
              }),
              std::make_pair(0x10003u, std::string("Invalid dataset aggregator ID")));
}

TEST(Dataset, InsertChecksTheLayoutAndTheState) {
    const DatasetP ds(new Dataset(sales_type()));
    // Another type with the same layout is accepted.
    const osk::SType twin =
        make_type({Item(osk::st_char, 8, 0, "City"), Item(osk::st_int16, 0, 0, "Year"),
                   Item(osk::st_double, 0, 0, "Sales"), Item(osk::st_double, 0, 0, "Price")});
    // Shares the field name City but not the layout, so a check by name alone would let it
    // through.
    const osk::SType other = make_type({Item(osk::st_int32, 0, 0, "City")});
    ds->insert_record(Row(twin).text("City", "Oslo").ptr());
    EXPECT_EQ(engine_error([&] { ds->insert_record(Row(other).ptr()); }),
              std::make_pair(0x20004u, std::string("Attempt to insert record of incompatible type")));
    // The refused row must leave no trace in the count.
    EXPECT_EQ(ds->record_count(), 1);

    // Read without release, so the column is still there; the next insert fails because the
    // collection has ended.
    dimension_of(*ds, 0);
    try {
        ds->insert_record(Row(sales_type()).ptr());
        ADD_FAILURE();
    } catch (const RZVXError& e) {
        EXPECT_EQ(e.code(), -1000);
        EXPECT_STREQ(e.what(), "Error -1000 in the dataset <>.");
    }
    // Clearing starts a new collection: the earlier Oslo is gone and inserting works again.
    ds->clear();
    EXPECT_EQ(ds->record_count(), 0);
    ds->insert_record(Row(sales_type()).text("City", "Rome").ptr());
    ds->insert_record(Row(sales_type()).text("City", "Oslo").ptr());
    EXPECT_EQ(ds->record_count(), 2);
    const Dimension city = dimension_of(*ds, 0);
    EXPECT_EQ(city.values.count, 2);
    // Values are sorted, so Oslo is 0 and Rome is 1, while the records keep their order of
    // arrival.
    EXPECT_EQ(city.indexes, (std::vector<int32_t>{1, 0}));
}

// Rows go in through inserts, and the cursor calls of a readable dataset are refused.
TEST(Dataset, RefusesNavigation) {
    const DatasetP ds(new Dataset(sales_type()));
    // The text in angle brackets names the refused operation, which need not be the method's name:
    // move reports navigate.
    for (const auto& [call, name] : std::vector<std::pair<std::function<void()>, std::string>>{
             {[&] { ds->move(1); }, "navigate"},
             {[&] { ds->seek(0); }, "bound"},
             {[&] { ds->current_record(); }, "record"}}) {
        try {
            call();
            ADD_FAILURE() << name;
        } catch (const RZVXError& e) {
            EXPECT_EQ(e.code(), -1000);
            EXPECT_EQ(std::string(e.what()), "Error -1000 in the dataset <" + name + ">.");
        }
    }
}

// A readable dataset over a list of rows.
class RowSource : public RZVDataSet {
public:
    explicit RowSource(const osk::SType& type) : RZVDataSet(type, "rows") {}
    // The cursor counts from 1, with 0 before the first row and size + 1 after the last. It moves
    // even when the result is -1, so a step back from the end finds the last row.
    int move_by(int distance) override {
        cursor += distance;
        return cursor >= 1 && cursor <= int(rows.size()) ? 0 : -1;
    }
    // A negative argument goes behind the last row and any other before the first, so that one
    // step in the matching direction lands on a row.
    int position(int where) override {
        cursor = where < 0 ? int(rows.size()) + 1 : 0;
        return 0;
    }
    // Valid just while the cursor is on a row, since the index is the cursor minus 1.
    void* current_record() override { return rows[size_t(cursor - 1)].data(); }
    std::vector<Row> rows;
    int cursor = 0;
};

TEST(Dataset, LoadCopiesUpToMaxCountRows) {
    vorn::PTDirectSmartPtr<RowSource> source(new RowSource(sales_type()));
    for (const char* city : {"A", "B", "C"})
        source->rows.push_back(std::move(Row(sales_type()).text("City", city)));
    const DatasetP ds(new Dataset(sales_type()));
    // A limit of 0 copies nothing.
    ds->load(*source, 0);
    EXPECT_EQ(ds->record_count(), 0);
    ds->load(*source, 2);
    EXPECT_EQ(ds->record_count(), 2);
    // Gives 2 + 3 = 5, which shows that a load starts from the first row again; going on after row
    // 2 would give 3. The repeated cities stay apart because nothing merges here.
    ds->load(*source, 100);
    EXPECT_EQ(ds->record_count(), 5);
}

// The expected cities, facts and counts are listed by record, in the order in which each city
// first arrives.
struct MergeCase {
    GroupAggregatorID id;
    std::vector<std::pair<const char*, double>> rows;
    std::vector<std::string> cities;
    std::vector<double> facts;
    std::vector<double> counts;
};

TEST(Dataset, MergesRowsWithEqualDimensionValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the fourth case A arrives with 1 and 4 around B's 2, giving A the sum 5 from two rows and
    // B the sum 2 from one.
    const MergeCase cases[] = {
        {group_sum, {{"A", 3}, {"A", 5}}, {"A"}, {8}, {2}},
        {group_min, {{"A", 3}, {"A", 5}}, {"A"}, {3}, {2}},
        {group_max, {{"A", 3}, {"A", 5}}, {"A"}, {5}, {2}},
        {group_sum, {{"A", 1}, {"B", 2}, {"A", 4}}, {"A", "B"}, {5, 2}, {2, 1}},
        {group_sum, {{"A", 1}, {"B", 2}, {"C", 4}}, {"A", "B", "C"}, {1, 2, 4}, {1, 1, 1}},
        // A NaN never replaces a kept value under minimum, always under maximum.
        {group_min, {{"A", 3}, {"A", nan}}, {"A"}, {3}, {2}},
        {group_max, {{"A", 3}, {"A", nan}}, {"A"}, {nan}, {2}},
        {group_max, {{"A", nan}, {"A", 3}}, {"A"}, {3}, {2}},
        {group_min, {{"A", nan}, {"A", 3}}, {"A"}, {nan}, {2}},
    };
    const auto facts = names({"Sales"});
    // Year and Price are left out, so City alone decides which rows merge.
    const auto fields = names({"City", "Sales"});
    for (const auto& c : cases) {
        // With a single fact, the address of one id serves as the array of ids.
        const DatasetP ds(new Dataset(sales_type(), facts.data(), &c.id, fields.data()));
        for (const auto& [city, sales] : c.rows) {
            // Each row in a buffer of its own: texts are compared, not addresses.
            Row row(sales_type());
            ds->insert_record(row.text("City", city).set("Sales", sales).ptr());
        }
        ASSERT_EQ(ds->record_count(), int(c.cities.size()));
        const std::vector<double> sales = facts_of(*ds, 1);
        for (size_t r = 0; r < c.facts.size(); ++r) {
            // NaN is unequal to itself, so an equality check would fail even on the right result.
            if (std::isnan(c.facts[r]))
                EXPECT_TRUE(std::isnan(sales[r]));
            else
                EXPECT_EQ(sales[r], c.facts[r]);
        }
        EXPECT_EQ(facts_of(*ds, -1), c.counts);
        const Dimension city = dimension_of(*ds, 0);
        // Goes through indexes, because the values are sorted while the cities are listed by
        // record.
        for (size_t r = 0; r < c.cities.size(); ++r) EXPECT_EQ(city.text(city.indexes[r]), c.cities[r]);
    }
}

TEST(Dataset, ManyRowsMergeInOrderOfArrival) {
    // Far more rows than the aggregator takes in at once, merging across
    // its batches, with counts asked for and a refused row in between.
    std::mt19937 rng(3);
    // The fixed seed gives the same generator sequence on each run, so a failure can be repeated.
    const char* const cities[] = {"Aarhus", "Bergen", "Cork", "Dijon", "Essen", "Faro", "Genoa"};
    const GroupAggregatorID ids[] = {group_sum, group_max};
    const auto facts = names({"Sales", "Price"});
    const DatasetP ds(new Dataset(sales_type(), facts.data(), ids));
    const osk::SType other = make_type({Item(osk::st_int32, 0, 0, "City")});
    // A simple model of one record: the test groups the rows itself and compares the dataset with
    // the outcome.
    struct Group {
        std::string city;
        int16_t year;
        double sales = 0, price = 0, rows = 0;
    };
    std::vector<Group> expected;
    // Maps city and year to a position in expected, which stays in order of first arrival, the
    // order the records must have.
    std::map<std::pair<std::string, int16_t>, size_t> index;
    for (int i = 0; i < 1500; ++i) {
        const std::string city = cities[rng() % 7];
        // The first 700 rows draw from at most 7 * 3 = 21 groups and so mostly merge. Later rows
        // draw from up to 7 * 40 = 280, mixing new records with merges.
        const auto year = int16_t(2000 + rng() % (i < 700 ? 3 : 40));
        const double sales = std::uniform_real_distribution<double>(0, 100)(rng);
        const double price = std::uniform_real_distribution<double>(0, 100)(rng);
        Row row(sales_type());
        ds->insert_record(
            row.text("City", city.c_str()).set("Year", year).set("Sales", sales).set("Price", price).ptr());
        // The size before the insertion is the position the new group will take; for a known key
        // the stored position is left alone.
        const auto [it, added] = index.try_emplace({city, year}, expected.size());
        // Starts with no sales and no rows because the common update below adds the first row too.
        if (added) expected.push_back({city, year, 0, price, 0});
        Group& g = expected[it->second];
        // Sums are compared exactly later, and rounding depends on the order of additions, so rows
        // must be added in order of arrival here and in the dataset.
        g.sales = sales + g.sales;
        if (!(g.price >= price)) g.price = price;
        ++g.rows;
        // Asks after rows 0, 311, 622, 933 and 1244. The answer has to include rows still waiting
        // for the aggregator, whatever part of a batch has gathered.
        if (i % 311 == 0) {
            ASSERT_EQ(ds->record_count(), int(expected.size())) << "after row " << i;
        }
        // The refused row comes in midstream; if it disturbed waiting rows or slots, the final
        // comparison would show it.
        if (i == 1000) {
            EXPECT_THROW(ds->insert_record(Row(other).ptr()), std::exception);
        }
    }
    ASSERT_EQ(ds->record_count(), int(expected.size()));
    // Fields: City, Year, then the facts Price, Sales.
    const Dimension city = dimension_of(*ds, 0), year = dimension_of(*ds, 1);
    const std::vector<double> price = facts_of(*ds, 2), sales = facts_of(*ds, 3), rows = facts_of(*ds, -1);
    for (size_t r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(city.text(city.indexes[r]), expected[r].city) << r;
        EXPECT_EQ(year.value<int16_t>(year.indexes[r]), expected[r].year) << r;
        EXPECT_EQ(sales[r], expected[r].sales) << r;
        EXPECT_EQ(price[r], expected[r].price) << r;
        EXPECT_EQ(rows[r], expected[r].rows) << r;
    }
}

TEST(Dataset, AggregatorIdsWithoutFactsNeverMerge) {
    const GroupAggregatorID ids[] = {group_sum};
    // Without facts the ids have no effect, so two identical rows remain two records.
    const DatasetP ds(new Dataset(sales_type(), nullptr, ids));
    Row row(sales_type());
    ds->insert_record(row.ptr());
    ds->insert_record(row.ptr());
    EXPECT_EQ(ds->record_count(), 2);
}

// Yields null when the object is of another class, so a check for non-null is a check of the class
// chosen.
template <class T> const T* as(const DataConverterP& p) {
    return dynamic_cast<const T*>(p.get());
}
template <class T> const T* as(const DataComparatorP& p) {
    return dynamic_cast<const T*>(p.get());
}

TEST(DatasetColumn, PicksComparatorAndConverterByType) {
    // Inline texts of up to 4 characters stay inline.
    const osk::SType source = make_type({Item(osk::st_char, 4, 0, "C"), Item(osk::st_byte, 16, 0, "B"),
                                         Item(osk::st_int16, 0, 0, "I"), Item(osk::st_double, 0, 0, "D"),
                                         Item(osk::st_int32, 0, 0, "N")});
    const auto facts = names({"I", "D"});
    const DatasetP ds(new Dataset(source, facts.data()));
    const DatasetImpl& impl = ds->impl();
    // Fields: C, B, N, then the facts D, I.
    const auto& c = *impl.columns[0];
    // An ASSERT, because the next line dereferences the result and would crash on null.
    ASSERT_TRUE(as<StrDataComparator>(c.comparator));
    EXPECT_EQ(as<StrDataComparator>(c.comparator)->width, 4);
    ASSERT_TRUE(as<CopyConverter>(c.converter.converter));
    EXPECT_EQ(as<CopyConverter>(c.converter.converter)->byte_count, 4u);
    ASSERT_TRUE(as<MemDataComparator>(impl.columns[1]->comparator));
    EXPECT_EQ(as<MemDataComparator>(impl.columns[1]->comparator)->byte_count, 16u);
    // A signed int32 field uses the unsigned converter of the same width.
    EXPECT_TRUE(as<TRawConverter<uint32_t>>(impl.columns[2]->converter.converter));
    EXPECT_TRUE(as<TRawConverter<double>>(impl.columns[3]->converter.converter)); // D from double
    EXPECT_TRUE(as<UniversalConverter>(impl.columns[4]->converter.converter));    // I from int16
    EXPECT_EQ(impl.columns[4]->converter.source_offset, source->find_field("I")->offset);

    // Reading columns as fact values.
    const osk::SValueType to_double{osk::scalar_desc(osk::st_double), 0};
    using Column = DatasetImpl::Column;
    // No table is needed, since a double destination stores no text.
    EXPECT_TRUE(
        as<TRawConverter<double>>(Column::make_converter({impl.columns[3]->type, 0}, to_double, nullptr)));
    EXPECT_TRUE(
        as<UniversalConverter>(Column::make_converter({impl.columns[2]->type, 0}, to_double, nullptr)));
}

TEST(DatasetColumn, SlotsNeverMoveAndTextsAreStoredOnce) {
    // At 12 characters the text is too long to stay inline, so its column holds pointers.
    const osk::SType source = make_type({Item(osk::st_char, 12, 0, "T"), Item(osk::st_double, 0, 0, "X")});
    const DatasetP ds(new Dataset(source));
    const auto& text = *ds->impl().columns[0];
    const auto& x = *ds->impl().columns[1];
    EXPECT_EQ(x.slots.mask, 2047); // 8-byte slots, 2048 per block

    Row row(source);
    row.text("T", "twelve chars");
    const void* slot5 = nullptr;
    // Row 2048 is the first in a second block, so the loop makes the column grow.
    for (int i = 0; i < 2049; ++i) {
        ds->insert_record(row.set("X", double(i)).ptr());
        // The address is taken after six inserts and compared once the column has grown; moving
        // slots would make it differ.
        if (i == 5) slot5 = x.value(5);
    }
    EXPECT_EQ(x.value(5), slot5);
    EXPECT_EQ(load<double>(slot5), 5.0);
    EXPECT_EQ(load<double>(x.value(2048)), 2048.0);
    // Equal pointers, not just equal texts, show that both records share one stored copy.
    EXPECT_EQ(load<const char*>(text.value(0)), load<const char*>(text.value(2048)));
    EXPECT_EQ(text.strings.size(), 1u);
    // The text fills its field completely, so it must be read by width and given a terminator when
    // stored.
    EXPECT_EQ(std::string(load<const char*>(text.value(7))), "twelve chars");
}

// Inserts one row per value into a one-field dataset and generates the
// dimension of that field.
template <class T> Dimension generate(int8_t type, const std::vector<T>& values) {
    // The type id and T must describe the same type, as the row is filled through T.
    const osk::SType source = make_type({Item(type, 0, 0, "V")});
    const DatasetP ds(new Dataset(source));
    for (const T& v : values) ds->insert_record(Row(source).set("V", v).ptr());
    // The dataset is destroyed on return, so the result has to stand on a buffer of its own.
    return dimension_of(*ds, 0);
}

template <class T> std::vector<T> values_of(const Dimension& d) {
    std::vector<T> v;
    for (int32_t i = 0; i < d.values.count; ++i) v.push_back(d.value<T>(i));
    return v;
}

TEST(DimensionGenerators, IntegralTypesCountInsteadOfSorting) {
    // The repeated 5 gives one value; sorted, -3, 0 and 5 take positions 0, 1 and 2, and three
    // values of 2 bytes make 6.
    const Dimension i16 = generate<int16_t>(osk::st_int16, {5, -3, 5, 0});
    EXPECT_EQ(values_of<int16_t>(i16), (std::vector<int16_t>{-3, 0, 5}));
    EXPECT_EQ(i16.indexes, (std::vector<int32_t>{2, 0, 2, 1}));
    EXPECT_EQ(i16.values.elem_size, 2);
    EXPECT_EQ(i16.values.byte_size, 6);

    const Dimension bytes = generate<uint8_t>(osk::st_byte, {7, 7, 7});
    EXPECT_EQ(values_of<uint8_t>(bytes), (std::vector<uint8_t>{7}));
    EXPECT_EQ(bytes.indexes, (std::vector<int32_t>{0, 0, 0}));

    std::vector<int8_t> all;
    // Counts in int, since an int8_t could not go below -128 to end the loop.
    for (int v = 127; v >= -128; --v) all.push_back(int8_t(v));
    const Dimension i8 = generate<int8_t>(osk::st_int8, all);
    ASSERT_EQ(i8.values.count, 256);
    EXPECT_EQ(i8.value<int8_t>(0), -128);
    EXPECT_EQ(i8.value<int8_t>(255), 127);
    // Record r holds 127 - r, and a value v stands at v + 128, which gives 255 - r.
    for (size_t r = 0; r < all.size(); ++r) EXPECT_EQ(i8.indexes[r], 255 - int(r));

    // Read as signed, 65535 and 40000 would be negative and sort before 0.
    const Dimension u16 = generate<uint16_t>(osk::st_uint16, {65535, 0, 40000});
    EXPECT_EQ(values_of<uint16_t>(u16), (std::vector<uint16_t>{0, 40000, 65535}));
    EXPECT_EQ(u16.indexes, (std::vector<int32_t>{2, 0, 1}));
}

TEST(DimensionGenerators, StringPtrTextsComeWithTheirOwnBlock) {
    const osk::SType source = make_type({Item(osk::st_string_ptr, 0, 0, "V")});
    Dimension d;
    {
        const DatasetP ds(new Dataset(source));
        // The string lives for one pass of the loop, so the column must keep its own copy of the
        // text.
        for (std::string text : {"b", "a", "b"}) ds->insert_record(Row(source).text("V", text.c_str()).ptr());
        d = dimension_of(*ds, 0, true);
    } // the dataset and its string table are gone; the values stay
    EXPECT_EQ(d.values.count, 2);
    EXPECT_EQ(d.text(0), "a");
    EXPECT_EQ(d.text(1), "b");
    EXPECT_EQ(d.indexes, (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(d.values.elem_size, int32_t(sizeof(char*)));
    EXPECT_EQ(d.values.byte_size, 16);
    // The two pointers take 16 bytes, and each one-letter text adds 2 with its terminator.
    EXPECT_EQ(d.values.buffer.length(), 16 + 4);

    const DatasetP five(new Dataset(source));
    // Six rows hold five distinct texts, as e comes twice; the odd number of pointers makes the
    // rounding visible.
    for (const char* text : {"e", "d", "c", "b", "a", "e"})
        five->insert_record(Row(source).text("V", text).ptr());
    const Dimension d5 = dimension_of(*five, 0);
    EXPECT_EQ(d5.values.byte_size, 48); // 5 native pointers, rounded up to 16
    // Five texts of 2 bytes each follow the 48 bytes of pointers.
    EXPECT_EQ(d5.values.buffer.length(), 48 + 10);
    EXPECT_EQ(d5.indexes, (std::vector<int32_t>{4, 3, 2, 1, 0, 4}));
}

TEST(DimensionGenerators, OtherTypesSortThroughTheComparator) {
    const Dimension i32 = generate<int32_t>(osk::st_int32, {10, -1, 10});
    EXPECT_EQ(values_of<int32_t>(i32), (std::vector<int32_t>{-1, 10}));
    EXPECT_EQ(i32.indexes, (std::vector<int32_t>{1, 0, 1}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The order is zero, 2.5, NaN, so records 1 and 3 share position 0 and both NaNs share
    // position 2.
    const Dimension dbl = generate<double>(osk::st_double, {nan, 0.0, 2.5, -0.0, nan});
    ASSERT_EQ(dbl.values.count, 3); // both zeros are one value, all NaNs another
    // This check accepts -0.0 as well, so it does not matter which of the two zeros was kept.
    EXPECT_EQ(dbl.value<double>(0), 0.0);
    EXPECT_EQ(dbl.value<double>(1), 2.5);
    EXPECT_TRUE(std::isnan(dbl.value<double>(2)));
    EXPECT_EQ(dbl.indexes, (std::vector<int32_t>{2, 0, 1, 0, 2}));

    // A width of 4 stays inline, so the records are sorted by text and the values lie 4 bytes
    // apart in the buffer, without pointers.
    const osk::SType chars = make_type({Item(osk::st_char, 4, 0, "V")});
    const DatasetP ds(new Dataset(chars));
    ds->insert_record(Row(chars).text("V", "B").ptr());
    ds->insert_record(Row(chars).text("V", "A").ptr());
    const Dimension text = dimension_of(*ds, 0);
    ASSERT_EQ(text.values.count, 2);
    EXPECT_EQ(text.values.elem_size, 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.values.buffer.data()), "A");
    EXPECT_STREQ(reinterpret_cast<const char*>(text.values.buffer.data() + 4), "B");
    EXPECT_EQ(text.indexes, (std::vector<int32_t>{1, 0}));
}

TEST(DimensionGenerators, ASingleRecordGivesOneValueForEveryKind) {
    // With one record the comparison sort has no pair to look at and takes its value from the
    // closing step; int16, date and text cover the three ways of generating.
    EXPECT_EQ(generate<int16_t>(osk::st_int16, {9}).indexes, (std::vector<int32_t>{0}));
    EXPECT_EQ(generate<int64_t>(osk::st_date, {9}).values.count, 1);
    const osk::SType source = make_type({Item(osk::st_string_ptr, 0, 0, "V")});
    const DatasetP ds(new Dataset(source));
    ds->insert_record(Row(source).text("V", "x").ptr());
    const Dimension d = dimension_of(*ds, 0);
    EXPECT_EQ(d.values.count, 1);
    EXPECT_EQ(d.indexes, (std::vector<int32_t>{0}));
}

TEST(Dataset, ReleasedColumnsAreGoneAndAskingAgainIsAnError) {
    const DatasetP ds(new Dataset(sales_type()));
    ds->insert_record(Row(sales_type()).text("City", "Rome").ptr());
    dimension_of(*ds, 0, true);
    // The slot in the list stays, so the other fields keep their numbers; just the column behind
    // it is gone.
    EXPECT_EQ(ds->impl().columns[0], nullptr);
    EXPECT_EQ(engine_error([&] { dimension_of(*ds, 0); }).first, 0x100001u);
    std::vector<double> v(1);
    // Without named facts the fields keep the source order, so 2 is Sales; a numeric dimension can
    // be read as a fact too.
    ds->get_fact(2, v, true);
    EXPECT_EQ(ds->impl().columns[2], nullptr);
}

} // namespace
