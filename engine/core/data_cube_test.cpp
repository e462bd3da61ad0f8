/*
 * Builds small datasets, turns them into cubes through DataCube and compares facts, dimensions,
 * counts and errors with values worked out by hand or by a plain std::map reference. The fixed
 * cases share one three-row dataset, made anew by a helper in each test because a cube may release
 * the data it is built from. A randomised test then sends thousands of rows down the same path,
 * with and without merging and with and without release.
 */
#include "engine/core/data_cube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/dataset_impl.h"
#include "engine/core/engine_test_util.h"
#include "recordtypes/datetime_type.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;

// Facts and dimensions alternate here, so the source order differs from the dataset's own order,
// which puts the dimensions first. A mix-up of the two numberings would show in the tests.
osk::SType abxy_type() {
    return make_type({Item(osk::st_int16, 0, 0, "A"), Item(osk::st_double, 0, 0, "X"),
                      Item(osk::st_int32, 0, 0, "B"), Item(osk::st_double, 0, 0, "Y")});
}

// Rows (A, X, B, Y): (1, 10, 7, 1), (1, 5, 7, 2), (2, 1, 7, 3).
DatasetP abxy_dataset(bool aggregate) {
    const auto facts = names({"X", "Y"});
    const GroupAggregatorID ids[] = {group_sum, group_sum};
    // With aggregators the first two rows agree on A = 1 and B = 7 and merge into one record with
    // X = 15 and Y = 3, which leaves two records. Without them all three rows stay.
    DatasetP ds(aggregate ? new Dataset(abxy_type(), facts.data(), ids) : new Dataset(abxy_type()));
    const std::tuple<int16_t, double, int32_t, double> rows[] = {{1, 10, 7, 1}, {1, 5, 7, 2}, {2, 1, 7, 3}};
    // The temporary Row lives until the end of the full expression, so the pointer it hands out is
    // valid for the whole insert call.
    for (const auto& [a, x, b, y] : rows)
        ds->insert_record(Row(abxy_type()).set("A", a).set("X", x).set("B", b).set("Y", y).ptr());
    return ds;
}

std::vector<double> fact_column(const HyperCube& cube, uint32_t f) {
    const double* p = cube.fact_matrix.column(f);
    return {p, p + cube.record_count()};
}

std::vector<int32_t> index_column(const HyperCube& cube, uint32_t d) {
    const int32_t* p = cube.index_matrix.column(d);
    return {p, p + cube.record_count()};
}

TEST(DataCube, FactsInListOrderAndTheOtherFieldsAsDimensions) {
    const DatasetP ds = abxy_dataset(true);
    const auto facts = names({"X", "$reccount", "Y"});
    const HyperCubeP cube(new DataCube(*ds, facts.data(), nullptr, true));
    EXPECT_EQ(cube->fact_names, (std::vector<std::string>{"X", "$reccount", "Y"}));
    EXPECT_EQ(cube->record_count(), 2u);
    // Record 0 merges the rows (1, 10, 7, 1) and (1, 5, 7, 2), so X is 10 + 5 = 15, the row count
    // is 2 and Y is 1 + 2 = 3.
    EXPECT_EQ(fact_column(*cube, 0), (std::vector<double>{15, 1}));
    EXPECT_EQ(fact_column(*cube, 1), (std::vector<double>{2, 1}));
    EXPECT_EQ(fact_column(*cube, 2), (std::vector<double>{3, 3}));
    ASSERT_EQ(cube->dimension_count(), 2u);
    EXPECT_EQ(cube->real_dim_count, 2u);
    EXPECT_STREQ(cube->record_type->field(0).name, "A");
    EXPECT_STREQ(cube->record_type->field(1).name, "B");
    EXPECT_EQ(cube->record_type->field(0).desc->scalar_id(), osk::st_int16);
    // A takes the values 1 and 2, while B is 7 throughout, hence two and one distinct values.
    EXPECT_EQ(cube->value_counts, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(index_column(*cube, 0), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(load<int16_t>(cube->value(0, 1)), 2);
    EXPECT_GE(cube->build_time, 0.0);
    // Released and emptied.
    EXPECT_EQ(ds->record_count(), 0);
}

TEST(DataCube, WithoutDimensionListEveryFieldThatIsNoFactIsADimension) {
    // A dataset without facts of its own: the facts sit between dimensions.
    const DatasetP ds = abxy_dataset(false);
    // The list names Y before X, against the field order, so fact column 0 must hold Y. Nothing
    // merges, so the values come in insertion order.
    const auto facts = names({"Y", "X"});
    const HyperCubeP cube(new DataCube(*ds, facts.data(), nullptr, false));
    ASSERT_EQ(cube->dimension_count(), 2u);
    EXPECT_STREQ(cube->record_type->field(0).name, "A");
    EXPECT_STREQ(cube->record_type->field(1).name, "B");
    EXPECT_EQ(fact_column(*cube, 0), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(fact_column(*cube, 1), (std::vector<double>{10, 5, 1}));
    EXPECT_EQ(ds->record_count(), 3); // kept

    // With an empty fact list all four fields become dimensions. X and Y have three distinct
    // values each, A has two and B has one.
    const auto none = names({});
    const HyperCubeP all(new DataCube(*ds, none.data(), nullptr, false));
    EXPECT_EQ(all->fact_count(), 0u);
    EXPECT_EQ(all->dimension_count(), 4u);
    EXPECT_EQ(all->value_counts, (std::vector<int32_t>{2, 3, 1, 3}));

    const auto dims = names({"B", "Y"});
    // Starting one entry later leaves X as the only fact, which frees Y to serve as a dimension.
    // Only this last cube releases the data, since the two before it need the dataset kept.
    const HyperCubeP chosen(new DataCube(*ds, facts.data() + 1, dims.data(), true));
    EXPECT_STREQ(chosen->record_type->field(1).name, "Y");
    EXPECT_EQ(chosen->fact_names, (std::vector<std::string>{"X"}));
}

TEST(DataCube, NameErrors) {
    struct Case {
        Names facts;
        // No value here means a null dimension list, which makes a dimension of each field that is
        // not a fact; that differs from passing a list.
        std::optional<Names> dimensions;
        uint32_t code;
        std::string message;
    };
    const Case cases[] = {
        {names({"X", "X"}), std::nullopt, 0x2000a, "Duplicate field name: 'X'"},
        {names({"X", "$reccount", "$reccount"}), std::nullopt, 0x2000a, "Duplicate field name: '$reccount'"},
        {names({"X", "Q"}), std::nullopt, 0x20005, "Invalid field name: Q"},
        {names({"X"}), names({"A", "X"}), 0x20006, "Attempt to use a field 'X' both as a fact and dimension"},
        {names({"X"}), names({"A", "A"}), 0x2000a, "Duplicate field name: 'A'"},
        {names({"X"}), names({"A", "$reccount"}), 0x20005, "Invalid field name: $reccount"},
    };
    for (const auto& c : cases) {
        // Each case gets its own dataset, so nothing an earlier attempt did to the data can affect
        // the next one.
        const DatasetP ds = abxy_dataset(false);
        EXPECT_EQ(engine_error([&] {
                      HyperCubeP cube(new DataCube(*ds, c.facts.data(),
                                                   c.dimensions ? c.dimensions->data() : nullptr, true));
                  }),
                  std::make_pair(c.code, c.message));
    }
    // The pair compared above holds only code and message, so the name carried by field_error is
    // checked separately. ADD_FAILURE is reached only if the constructor does not throw.
    try {
        const DatasetP ds = abxy_dataset(false);
        const auto facts = names({"$reccount", "$reccount"});
        HyperCubeP cube(new DataCube(*ds, facts.data(), nullptr, false));
        ADD_FAILURE();
    } catch (const field_error& e) {
        EXPECT_EQ(e.name, "$reccount");
    }
    // An empty dataset is refused before any name is looked at.
    const DatasetP empty(new Dataset(abxy_type()));
    // This name exists in no field and would give 0x20005 if names were checked first, so the
    // expected 0x20001 pins the order of the checks.
    const auto bad = names({"nonsense"});
    EXPECT_EQ(engine_error([&] { HyperCubeP cube(new DataCube(*empty, bad.data(), nullptr, false)); }),
              std::make_pair(0x20001u, std::string("Attempt to create an empty hypercube")));
}

// Random rows of (text, int16, date, double) through a dataset and a cube,
// checked record by record against a reference built with std::map.
class EndToEnd : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

struct SourceRow {
    std::string text;
    int16_t small;
    int64_t date;
    double amount;
};
using Key = std::tuple<std::string, int16_t, int64_t>;
// The zero start of max is only a placeholder: a group of negative amounts would otherwise wrongly
// end with 0, so the first row of a key overwrites it.
struct Totals {
    double sum = 0;
    double max = 0;
    int count = 0;
};

TEST_P(EndToEnd, CubeMatchesAReferenceBuiltWithMap) {
    const auto [aggregate, release] = GetParam();
    const osk::SType source =
        make_type({Item(osk::st_char, 12, 0, "Text"), Item(osk::st_int16, 0, 0, "Small"),
                   Item(osk::st_date, 0, 0, "Date"), Item(osk::st_double, 0, 0, "Amount"),
                   Item(osk::st_double, 0, 0, "Peak")});
    // The texts mix upper and lower case, bytes above 0x7F and one text that fills all 12
    // characters of the field. Nine texts, seven small numbers and four dates give at most 252
    // keys for 3000 rows, so merging is certain.
    const std::vector<std::string> texts{"", "a", "B", "b", "\xE9t\xE9", "zz", "twelve chars", "Ab", "a b"};
    const int16_t smalls[] = {-32768, -1, 0, 1, 5, 300, 32767};
    for (uint32_t seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        std::vector<SourceRow> rows;
        // Amounts run from -125 to 125 in steps of 1/8, which doubles hold exactly, so the sums
        // can be compared with ==. The cast to int comes before the subtraction because the
        // generator's result is unsigned and would wrap below zero.
        for (int i = 0; i < 3000; ++i)
            rows.push_back({texts[rng() % texts.size()], smalls[rng() % std::size(smalls)],
                            int64_t(150000 + rng() % 4) * osk::ticks_per_day,
                            double(int(rng() % 2001) - 1000) / 8});

        const auto fact_fields = names({"Amount", "Peak"});
        const GroupAggregatorID ids[] = {group_sum, group_max};
        const DatasetP ds(aggregate ? new Dataset(source, fact_fields.data(), ids) : new Dataset(source));
        // One Row serves all the inserts; this works because all five fields are set again for
        // each record.
        Row row(source);
        for (const auto& r : rows)
            ds->insert_record(row.text("Text", r.text.c_str())
                                  .set("Small", r.small)
                                  .set("Date", r.date)
                                  .set("Amount", r.amount)
                                  .set("Peak", r.amount)
                                  .ptr());

        const auto facts = names({"Amount", "$reccount", "Peak"});
        const HyperCubeP cube(new DataCube(*ds, facts.data(), nullptr, release));
        ASSERT_EQ(cube->dimension_count(), 3u);

        // Dimension values: distinct, ascending, and exactly the values seen.
        std::set<std::string> distinct_texts;
        std::set<int16_t> distinct_smalls;
        std::set<int64_t> distinct_dates;
        for (const auto& r : rows) {
            distinct_texts.insert(r.text);
            distinct_smalls.insert(r.small);
            distinct_dates.insert(r.date);
        }
        EXPECT_EQ(cube->value_counts,
                  (std::vector<int32_t>{int32_t(distinct_texts.size()), int32_t(distinct_smalls.size()),
                                        int32_t(distinct_dates.size())}));
        // The 12-character field exceeds the inline limit of 4, so the dataset keeps it as a
        // string pointer and the value is read as const char*.
        auto text_value = [&](int32_t i) {
            return std::string(load<const char*>(cube->dim_data(0)->value(i)));
        };
        EXPECT_EQ(text_value(0), *distinct_texts.begin());
        // Strict less-than proves order and distinctness at once. std::string compares bytes as
        // unsigned, so bytes above 0x7F sort after ASCII.
        for (int32_t i = 1; i < cube->value_counts[0]; ++i) EXPECT_LT(text_value(i - 1), text_value(i));

        auto key_of = [&](uint32_t r) {
            return Key(std::string(load<const char*>(cube->value(0, r))), load<int16_t>(cube->value(1, r)),
                       load<int64_t>(cube->value(2, r)));
        };
        if (aggregate) {
            // Sums in insertion order, as the dataset merges them.
            std::map<Key, Totals> reference;
            for (const auto& r : rows) {
                auto [it, fresh] = reference.try_emplace(Key(r.text, r.small, r.date));
                it->second.sum = r.amount + it->second.sum;
                // On a new key the amount replaces the placeholder 0; later rows take the larger
                // value.
                it->second.max = fresh ? r.amount : std::max(it->second.max, r.amount);
                ++it->second.count;
            }
            ASSERT_EQ(cube->record_count(), reference.size());
            // Equal record counts, no repeated key and a hit in the reference for each key
            // together show that cube and reference match one to one.
            std::set<Key> seen;
            for (uint32_t r = 0; r < cube->record_count(); ++r) {
                const Key key = key_of(r);
                ASSERT_TRUE(seen.insert(key).second) << "record " << r << " repeats its dimension values";
                const auto it = reference.find(key);
                ASSERT_NE(it, reference.end());
                EXPECT_EQ(cube->fact_matrix.column(0)[r], it->second.sum);
                EXPECT_EQ(cube->fact_matrix.column(1)[r], double(it->second.count));
                EXPECT_EQ(cube->fact_matrix.column(2)[r], it->second.max);
            }
        } else {
            // Without merging, record r is simply row r, so rows can be compared by position and
            // each row count is 1.
            ASSERT_EQ(cube->record_count(), rows.size());
            for (uint32_t r = 0; r < cube->record_count(); ++r) {
                EXPECT_EQ(key_of(r), Key(rows[r].text, rows[r].small, rows[r].date));
                EXPECT_EQ(cube->fact_matrix.column(0)[r], rows[r].amount);
                EXPECT_EQ(cube->fact_matrix.column(1)[r], 1.0);
            }
        }
        EXPECT_EQ(ds->record_count(), release ? 0 : int(aggregate ? cube->record_count() : rows.size()));
    }
}

// Combining the two flags gives four runs, named from AggregatedReleased to PlainKept. The names
// are plain letters because GoogleTest allows no spaces or punctuation there.
INSTANTIATE_TEST_SUITE_P(DataCube, EndToEnd, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Aggregated" : "Plain") +
                                    (std::get<1>(info.param) ? "Released" : "Kept");
                         });

} // namespace
