#include "components/views/slice_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/views/views_test_util.h"

namespace Quorvelcube {
namespace {

using namespace Quorvelenums;
using namespace std::string_literals;
using testing::raised;
using testing::Raised;

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        holder.reset(vcl::Create<testing::TTreeHolder>());
        cube = vcl::Create<TQuorvelCube>(holder.get());
        cube->SetName("Cube1");
        testing::open_grid(cube);
        slice = testing::make_slice(cube, {"Region"}, {"Product"});
        slice->SetName("Slice1");
        filter = slice->GetDimensionsFilter();
        region = cube->Dims()->Find("Region");
        product = cube->Dims()->Find("Product");
        month = cube->Dims()->Find("Month");
    }
    // The values of dim in states, as texts.
    std::vector<std::string> values(TCubeDim* dim, TFilterStates states) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < filter->GetValuesCount(dim, states); ++i)
            out.push_back(filter->GetValue(dim, i, states).AsString());
        return out;
    }

    vcl::TOwned<testing::TTreeHolder> holder;
    TQuorvelCube* cube = nullptr;
    TQuorvelSlice* slice = nullptr;
    TDimsFilter* filter = nullptr;
    TCubeDim* region = nullptr;
    TCubeDim* product = nullptr;
    TCubeDim* month = nullptr;
};

TEST_F(FilterTest, ApplyFiltersTheEngineOnceWithOneNotice) {
    slice->set_active(true);
    testing::NoticeLog log(slice);
    int filtered = 0;
    slice->OnFiltered = [&](vcl::TObject* sender) {
        EXPECT_EQ(sender, slice);
        ++filtered;
    };
    filter->FilterValue(region, "North", true);
    EXPECT_FALSE(filter->HasFilter());
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 210);
    filter->Apply();
    EXPECT_TRUE(filter->HasFilter());
    EXPECT_TRUE(filter->HasFilter(region));
    EXPECT_FALSE(filter->HasFilter(product));
    EXPECT_TRUE(slice->Dims()->Find("Region")->HasFilter());
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 160);
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x7000}));
    EXPECT_EQ(filtered, 1);

    // Staging what is applied already still notices, without an engine change.
    filter->FilterValue(region, "North", true)->Apply();
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x1000}));
    // Nothing staged: nothing happens.
    filter->Apply();
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(filtered, 2);
}

TEST_F(FilterTest, ValueStatesAndValueLists) {
    slice->set_active(true);
    // Months 1..4 and product C filtered out leave rows 4 (East, B, 5),
    // 9 (North, A, 10) and 19 (West, B, 20); row 14 (South, C) goes.
    filter->BeginUpdate();
    for (int32_t m = 1; m <= 4; ++m) filter->FilterValue(month, m, true);
    filter->FilterValue(product, "C", true);
    filter->Apply();
    filter->EndUpdate();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 5 + 10 + 20);
    EXPECT_EQ(filter->ValueState(region, "East"), fs_Visible);
    EXPECT_EQ(filter->ValueState(region, "South"), fs_Hidden);
    EXPECT_EQ(filter->ValueState(product, "C"), fs_FilteredOut);
    EXPECT_EQ(filter->ValueStateByNdx(month, 4), fs_Visible);
    EXPECT_EQ(
        raised([&] { filter->ValueState(region, "Nowhere"); }),
        (Raised{"EOLAPValueError", ERR_S_VAL_NOT_FOUND, "Value 'Nowhere' not found in dimension 'Region'."}));
    EXPECT_EQ(raised([&] { filter->ValueStateByNdx(region, 4); }).code, ERR_C_DIMVAL_NDX_RANGE);

    EXPECT_EQ(values(region, {fs_Visible}), (std::vector<std::string>{"East", "North", "West"}));
    EXPECT_EQ(values(region, {fs_Hidden}), (std::vector<std::string>{"South"}));
    EXPECT_EQ(values(month, {fs_FilteredOut, fs_Hidden}), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(values(product, ALLFilterStates), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(filter->GetValuesCount(product, {}), 0);
    EXPECT_EQ(raised([&] { filter->GetValue(region, 3, fs_Visible); }).code, ERR_S_DIMVALUE_RANGE);
    EXPECT_EQ(raised([&] { filter->GetValue(region, 0, TFilterStates{}); }).code, ERR_C_DIMVAL_NDX_RANGE);
    EXPECT_EQ(TDimsFilter::GetValue(slice->Dims()->Find("Region"), 1, fs_Visible).AsString(), "North");
    EXPECT_EQ(slice->Dims()->Find("Region")->get_visible_count(), 3);

    // One state: that state every time; several: each value's own.
    std::vector<std::string> seen;
    auto fetch = [&](TCubeDim*, const vcl::Variant& v, TFilterState s, bool& stop) {
        seen.push_back(v.AsString() + ":" + std::to_string(s));
        stop = seen.size() == 3;
    };
    filter->FetchValues(month, fetch, {fs_FilteredOut});
    EXPECT_EQ(seen, (std::vector<std::string>{"1:1", "2:1", "3:1"}));
    seen.clear();
    filter->FetchValues(product, fetch, ALLFilterStates);
    EXPECT_EQ(seen, (std::vector<std::string>{"A:0", "B:0", "C:1"}));

    // The full and the empty set need no engine; any other does.
    slice->set_active(false);
    EXPECT_EQ(filter->GetValuesCount(region, ALLFilterStates), 4);
    EXPECT_EQ(raised([&] { filter->GetValuesCount(region, {fs_Visible}); }).code, ERR_S_INACTIVE);
    EXPECT_EQ(raised([&] { filter->ValueStateByNdx(region, 0); }).code, ERR_S_INACTIVE);
}

TEST_F(FilterTest, UpdateBlocksApplyOnlyAtTheOutermostEnd) {
    slice->set_active(true);
    testing::NoticeLog log(slice);
    filter->BeginUpdate();
    filter->BeginUpdate();
    filter->FilterValue(region, "North", true);
    filter->Apply();
    filter->EndUpdate();
    EXPECT_FALSE(filter->HasFilter());
    EXPECT_TRUE(filter->Updating());
    filter->EndUpdate();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 160);
    EXPECT_EQ(log.take(), (std::vector<uint32_t>{0x7000}));

    // A block without Apply drops what it staged.
    filter->BeginUpdate();
    filter->Filter(region, fo_AdmitAll);
    filter->EndUpdate();
    filter->EndUpdate(); // unmatched: nothing
    filter->Apply();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 160);
    EXPECT_TRUE(log.take().empty());

    // Activating or deactivating the cube drops unapplied stages.
    filter->Filter(region, fo_AdmitAll);
    cube->set_active(false);
    testing::open_grid(cube);
    slice->set_active(true);
    filter->Apply();
    EXPECT_FALSE(filter->HasFilter());
}

// While the slice is inactive an Apply keeps the stages; activation applies them.
TEST_F(FilterTest, StagesOfAnInactiveSliceReachTheEngineAtActivation) {
    filter->FilterValue(region, "North", true)->Apply();
    slice->set_active(true);
    EXPECT_TRUE(filter->HasFilter(region));
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 160);
    // Deactivation drops what is still staged and stages the applied filter
    // in its place: the next activation applies it again.
    filter->FilterValue(region, "South", true);
    slice->set_active(false);
    EXPECT_TRUE(filter->impl()->has_changes());
    slice->set_active(true);
    EXPECT_TRUE(filter->HasFilter(region));
    EXPECT_EQ(filter->ValueState(region, "North"), fs_FilteredOut);
    EXPECT_EQ(filter->ValueState(region, "South"), fs_Visible);
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 160);
    // Closing the cube drops it with the cube's values.
    slice->set_active(false);
    cube->set_active(false);
    testing::open_grid(cube);
    slice->set_active(true);
    EXPECT_FALSE(filter->HasFilter());
}

TEST_F(FilterTest, WholeDimensionOperations) {
    slice->set_active(true);
    TDimFilterData& data = filter->impl()->dim_data(region);
    filter->FilterValue(region, "East", true);
    filter->Filter(region, fo_Invert)->Filter(region, fo_Invert);
    EXPECT_EQ(data.bits(), []() {
        vorn::bitarray b(4);
        b.set(0);
        return b;
    }());
    filter->Filter(region, fo_FilterAll);
    EXPECT_EQ(data.bits().count(), 4);
    filter->Filter(region, [](TCubeDim*, const vcl::Variant& v) { return v.AsString() < "S"; })->Apply();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 55 + 60);
    filter->Filter(region, TDimsFilter::TPredicate())->Apply();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 210);
}

// Single-value mode: exactly one admitted value.
TEST_F(FilterTest, SingleValueMode) {
    slice->set_active(true);
    auto admitted = [&](TCubeDim* dim) {
        std::vector<int32_t> out;
        vorn::bitarray bits = filter->impl()->dim_data(dim).bits();
        for (int32_t i = 0; i < bits.size(); ++i)
            if (!bits.test(i)) out.push_back(i);
        return out;
    };
    // All admitted: only the first value stays.
    filter->DisallowMultipleValues(region, true);
    EXPECT_EQ(admitted(region), (std::vector<int32_t>{0}));
    filter->FilterValue(region, "South", false);
    EXPECT_EQ(admitted(region), (std::vector<int32_t>{2}));
    EXPECT_EQ(raised([&] { filter->FilterValue(region, "South", true); }),
              (Raised{"EOLAPFilterError", ERR_S_FILTER_MULTIPLE,
                      "The operation is invalid for a filter in disallowed multiple values mode."}));
    EXPECT_EQ(raised([&] { filter->Filter(region, fo_AdmitAll); }).code, ERR_S_FILTER_MULTIPLE);
    EXPECT_EQ(admitted(region), (std::vector<int32_t>{2}));
    filter->Apply();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 55);
    // The slice dimension records the mode the filter pushed.
    EXPECT_TRUE(slice->Dims()->Find("Region")->DisallowMultipleValues());

    // Exactly one admitted value is kept when the mode is switched on.
    filter->BeginUpdate();
    for (const char* p : {"A", "C"}) filter->FilterValue(product, p, true);
    filter->DisallowMultipleValues(product, true);
    filter->Apply();
    filter->EndUpdate();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 11); // South and B: row 10

    // Reset stages the later dimensions, then meets the single-value one.
    filter->FilterValue(month, 1, true)->Apply();
    EXPECT_EQ(raised([&] { filter->Reset(); }).code, ERR_S_FILTER_MULTIPLE);
    filter->Apply();
    EXPECT_FALSE(filter->HasFilter(month));

    // Switching the mode off keeps the bits; then any value may join.
    filter->DisallowMultipleValues(region, false);
    filter->FilterValue(region, "West", false)->Apply();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 11 + 8 + 20); // and West with B: rows 7 and 19
    EXPECT_FALSE(slice->Dims()->Find("Region")->DisallowMultipleValues());
}

TEST_F(FilterTest, DimensionChecks) {
    EXPECT_EQ(raised([&] { filter->FilterValue(nullptr, 1, true); }).code, ERR_ARG_NULL);
    EXPECT_EQ(raised([&] { vcl::Create<TDimsFilter>(nullptr); }).code, ERR_ARG_NULL);
    auto* other = vcl::Create<TQuorvelCube>(holder.get());
    testing::open_grid(other);
    EXPECT_EQ(raised([&] { filter->Filter(other->Dims()->Find("Region"), fo_Invert); }),
              (Raised{"EOLAPValueError", ERR_ARG_FLDOWNER,
                      "The object 'Cube' of TCubeDim 'Region' and of TDimsFilter doesn't match."}));
    vcl::TOwned<TCubeDims> loose(vcl::Create<TCubeDims>(nullptr, nullptr));
    EXPECT_EQ(raised([&] { filter->Filter(loose->Add("X", oft_String), fo_Invert); }).code, ERR_FLD_UNBOUND);
    EXPECT_EQ(raised([&] { filter->FilterValueByNdx(region, 4, true); }).code, ERR_C_DIMVAL_NDX_RANGE);
    cube->set_active(false);
    EXPECT_EQ(raised([&] { filter->Filter(region, fo_Invert); }).code, ERR_C_INACTIVE);
    EXPECT_EQ(raised([&] { TDimsFilter::safe_filter(nullptr); }).code, ERR_ARG_NULL);
}

// What the batch program does per generated cube: reset, stage the saved
// values by value inside one block, apply once. A value the new cube lacks
// raises 261 for that value alone; the block still applies the others.
TEST_F(FilterTest, ReapplyingSavedValuesByValue) {
    slice->set_active(true);
    filter->Reset();
    filter->BeginUpdate();
    std::vector<int32_t> missing;
    for (const char* value : {"North", "Atlantis", "West"}) {
        try {
            filter->FilterValue(region, value, true);
        } catch (const EOLAPValueError& e) {
            missing.push_back(e.Code());
        }
    }
    filter->Apply();
    filter->EndUpdate();
    EXPECT_EQ(missing, (std::vector<int32_t>{ERR_S_VAL_NOT_FOUND}));
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 210 - 50 - 60);
}

// A cube whose dimension Ten has 10 values and Big 33 (row i: i % 10, i).
void open_wide(TQuorvelCube* cube) {
    using testing::Item;
    cube->Dims()->Add("Ten", oft_Integer);
    cube->Dims()->Add("Big", oft_Integer);
    cube->BaseFacts()->Add("Amount", dsa_SUM);
    cube->Facts()->add("Sales", "Amount", fa_SUM);
    const osk::SType type =
        testing::make_type({Item(osk::st_int32, 0, 0, "Ten"), Item(osk::st_int32, 0, 0, "Big"),
                            Item(osk::st_double, 0, 0, "Amount")});
    std::vector<testing::Row> rows;
    for (int32_t i = 0; i < 33; ++i) {
        rows.emplace_back(type);
        rows.back().set("Ten", i % 10).set("Big", i).set("Amount", 1.0);
    }
    TQuorvelCube::CubePtr engine = testing::engine_cube(type, rows, {"Amount", "$reccount"});
    cube->set_datacube(engine, false);
}

std::string data_of(TDimsFilterImpl* impl) {
    vcl::TMemoryStream stream;
    impl->write_data(&stream);
    return std::string(static_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

TEST(FilterData, GoldenBytesAndReadBack) {
    vcl::TOwned<testing::TTreeHolder> holder(vcl::Create<testing::TTreeHolder>());
    auto* cube = vcl::Create<TQuorvelCube>(holder.get());
    open_wide(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Ten"}, {"Big"});
    slice->set_active(true);
    TDimsFilter* filter = slice->GetDimensionsFilter();
    TCubeDim* ten = cube->Dims()->Find("Ten");
    TCubeDim* big = cube->Dims()->Find("Big");
    filter->FilterValueByNdx(ten, 0, true)->FilterValueByNdx(ten, 9, true);
    filter->Filter(big, fo_FilterAll)->FilterValueByNdx(big, 8, false)->Apply();

    const std::string golden = "\x02\x02"s + // two records
                               "\x06\x03Ten"
                               "\x02\x0A"
                               "\x02\x02"
                               "\x01\x02"s + // 10 bits: values 0 and 9
                               "\x06\x03"
                               "Big"
                               "\x02\x21"
                               "\x02\x05"s +            // 33 bits in 5 bytes
                               "\xFF\xFE\xFF\xFF\x01"s; // all but value 8
    const std::string bytes = data_of(filter->impl());
    EXPECT_EQ(bytes, golden);
    // Writing leaves the filter as it was: nothing staged.
    EXPECT_FALSE(filter->impl()->has_changes());

    // Read back into a fresh filter of the same cube.
    filter->Reset()->Apply();
    vcl::TStringStream raw(golden);
    filter->impl()->keep_raw_data(&raw);
    EXPECT_EQ(data_of(filter->impl()), golden);
    filter->impl()->read_data();
    filter->Apply();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 1); // row 8 alone (Ten 8)

    // A record whose value count no longer fits, or whose dimension is gone,
    // restores nothing of its own; the other records still do.
    filter->Reset()->Apply();
    std::string changed = golden;
    changed.replace(changed.find("Big"), 3, "Bog");
    std::string recount = golden;
    recount[8] = '\x0B'; // Ten written with 11 values (still two bytes)
    for (const std::string& data : {changed, recount}) {
        vcl::TStringStream in(data);
        filter->impl()->keep_raw_data(&in);
        filter->impl()->read_data();
        filter->Apply();
        EXPECT_EQ(filter->HasFilter(ten), data == changed);
        EXPECT_EQ(filter->HasFilter(big), data == recount);
        filter->Reset()->Apply();
    }
}

// Stored filter data is outside input: every count is checked at load.
TEST(FilterData, BadBlocksAreRefused) {
    vcl::TOwned<testing::TTreeHolder> holder(vcl::Create<testing::TTreeHolder>());
    auto* cube = vcl::Create<TQuorvelCube>(holder.get());
    open_wide(cube);
    TQuorvelSlice* slice = testing::make_slice(cube, {"Ten"}, {});
    TDimsFilterImpl* impl = TQuorvelSlice::filter_impl(slice);
    const std::string record = "\x06\x03Ten\x02\x0A\x02\x02\x01\x02"s;
    struct Case {
        std::string data;
        std::string message;
    };
    const Case cases[] = {
        {"\x02\xFF"s, "Invalid filter data: record count -1"},
        {"\x02\x01\x06\x03Ten\x02\xF6\x02\x00"s, "Invalid filter data: value count -10 of 'Ten'"},
        {"\x02\x01\x06\x03Ten\x02\x0A\x02\x01\x01"s,
         "Invalid filter data: byte count 1 for 10 values of 'Ten'"},
        {"\x02\x01\x06\x03Ten\x04\xFF\xFF\xFF\x7F\x04\x00\x00\x00\x10"s,
         "Invalid filter data: 268435456 bytes of 'Ten' missing"},
        {"\x02\x02" + record, "Stream read error"},
        {"\x02\x01\x08"s, "Invalid property value"},
    };
    for (const Case& c : cases) {
        vcl::TStringStream in(c.data);
        EXPECT_EQ(raised([&] { impl->keep_raw_data(&in); }).message, c.message) << c.message;
        EXPECT_FALSE(impl->has_raw_data());
    }
    vcl::TStringStream good("\x02\x01" + record);
    impl->keep_raw_data(&good);
    EXPECT_TRUE(impl->has_raw_data());
}

// The filter survives a save of the component stream and a reload: the
// reloaded slice applies it once its cube is active.
TEST_F(FilterTest, SurvivesAComponentStreamRoundTrip) {
    slice->set_active(true);
    filter->FilterValue(region, "North", true)->Apply();
    std::string bytes;
    vcl::TOwned<testing::TTreeHolder> copy = testing::round_trip(holder.get(), &bytes);
    EXPECT_NE(bytes.find("OldFilterData"), std::string::npos);

    auto* read_cube = static_cast<TQuorvelCube*>(copy->FindComponent("Cube1"));
    auto* read_slice = static_cast<TQuorvelSlice*>(copy->FindComponent("Slice1"));
    ASSERT_TRUE(read_cube && read_slice);
    // Saved again before any activation: the stored filter stays.
    std::string again;
    vcl::TOwned<testing::TTreeHolder> second = testing::round_trip(copy.get(), &again);
    EXPECT_EQ(again, bytes);

    read_cube = static_cast<TQuorvelCube*>(second->FindComponent("Cube1"));
    read_slice = static_cast<TQuorvelSlice*>(second->FindComponent("Slice1"));
    testing::open_grid(read_cube);
    read_slice->set_active(true);
    EXPECT_TRUE(read_slice->GetDimensionsFilter()->HasFilter(read_cube->Dims()->Find("Region")));
    EXPECT_DOUBLE_EQ(testing::grand_total(read_slice), 160);
}

// A dimension aggregator changes how a fact aggregates along its dimension.
TEST_F(FilterTest, DimensionAggregatorsChangeTheEngineFacts) {
    cube->set_active(false);
    TCubeFact* last = cube->Facts()->add("LastRegion", "Amount", fa_SUM);
    last->DimAggrs()->Add("Region", fa_LAST);
    testing::open_grid(cube);
    slice->set_active(true);
    // Along Region the last region's values stand: West (60) of 210.
    EXPECT_DOUBLE_EQ(testing::grand_total(slice), 210);
    EXPECT_DOUBLE_EQ(testing::grand_total(slice, "LastRegion"), 60);
    filter->FilterValue(region, "West", true)->Apply();
    EXPECT_DOUBLE_EQ(testing::grand_total(slice, "LastRegion"), 55);
}

} // namespace
} // namespace Quorvelcube
