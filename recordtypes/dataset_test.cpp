/*
 * Tests RZVDataSet through two small in-memory datasets, one that walks over a vector of rows and
 * one that also accepts inserts. Each test holds its dataset in an RZVDSCursor, calls the base
 * class through it, and casts down to set up or inspect the test's own members. This exercises the
 * result mapping, the record buffer, the error policy and the stream output without a real data
 * source.
 */
#include "recordtypes/dataset.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "recordtypes/test_values.h"

namespace {

using osk::SLayout;
using osk::SType;
using osk::testing::layout;
using osk::testing::unnamed;
using Item = SLayout::Item;

// A dataset over a vector of records that returns move_by's result as given.
class TestDataSet : public RZVDataSet {
public:
    explicit TestDataSet(const SType& type, std::string name = "test") : RZVDataSet(type, std::move(name)) {}

    // The cursor counts from 1, with 0 before the first row. It moves even when it leaves the
    // rows: with two rows, three moves from 0 return 0, 0 and -1.
    int move_by(int distance) override {
        if (forced) return *forced;
        cursor += distance;
        return cursor >= 1 && cursor <= static_cast<int>(rows.size()) ? 0 : -1;
    }
    int position(int where) override {
        if (rows.empty()) return -1;
        // A negative where selects the last row; 0 and 1 already are the cursor values wanted.
        cursor = where < 0 ? static_cast<int>(rows.size()) : where;
        return 0;
    }
    // Valid only after a move that returned 0; at cursor 0 the index would fall outside the rows.
    void* current_record() override { return rows[static_cast<size_t>(cursor - 1)].data(); }

    std::vector<std::vector<unsigned char>> rows;
    // When set, move_by returns this value and leaves the cursor alone.
    std::optional<int> forced;
    int cursor = 0;
};

// A writable dataset that records what insert receives.
class SinkDataSet : public TestDataSet {
public:
    using TestDataSet::TestDataSet;
    // Copies the bytes, because the caller may pass the same buffer again with new contents.
    int insert(const osk::CStructPtr& record) override {
        addresses.push_back(record.data());
        const auto* p = static_cast<const unsigned char*>(record.data());
        rows.emplace_back(p, p + type()->record_size());
        return 0;
    }
    // The addresses received, which show whether the dataset's own buffer or the caller's record
    // was passed on.
    std::vector<const void*> addresses;
};

// The tests below treat this record as 8 bytes, a in the first four and b in the last four.
SType two_ints() {
    return unnamed(layout({Item(osk::st_int32, 0, 0, "a"), Item(osk::st_int32, 0, 0, "b")}));
}

TEST(DataSet, MoveMapsPositiveResultsToMinusOne) {
    const RZVDSCursor ds(new TestDataSet(two_ints()));
    auto& t = static_cast<TestDataSet&>(*ds);
    // A positive 3 must turn into -1, while -5 and 0 pass through unchanged.
    for (const auto& [given, returned] : {std::pair{3, -1}, {-5, -5}, {0, 0}}) {
        t.forced = given;
        EXPECT_EQ(ds->move(1), returned);
    }
}

TEST(DataSet, InsertRecordUsesItsOwnBufferForNullAddresses) {
    const RZVDSCursor ds(new SinkDataSet(two_ints()));
    auto& sink = static_cast<SinkDataSet&>(*ds);
    EXPECT_EQ(ds->own_record().data(), nullptr);
    EXPECT_EQ(ds->insert_record(osk::CStructPtr()), 0);
    ASSERT_NE(ds->own_record().data(), nullptr);
    const void* buffer = ds->own_record().data();
    int32_t v = 42;
    // Fills field a in the dataset's own buffer, which the next insert must deliver.
    std::memcpy(ds->own_record().data(), &v, 4);
    // This record has a type but a null address, and the address alone selects the own buffer.
    EXPECT_EQ(ds->insert_record(osk::CStructPtr(SType(), nullptr)), 0);
    EXPECT_EQ(sink.addresses, (std::vector<const void*>{buffer, buffer}));
    // Looks at the first byte only, where a little-endian machine stores 42.
    EXPECT_EQ(sink.rows[1][0], 42);

    unsigned char other[8] = {1};
    // A record with an address goes to insert as it is, without a copy into the own buffer.
    ds->insert_record(osk::CStructPtr(ds->type(), other));
    EXPECT_EQ(sink.addresses.back(), other);

    // The void type inserts its own record at a null address.
    const RZVDSCursor empty(new SinkDataSet(SType()));
    EXPECT_EQ(empty->insert_record(osk::CStructPtr()), 0);
    EXPECT_EQ(empty->own_record().data(), nullptr);
    EXPECT_EQ(static_cast<SinkDataSet&>(*empty).addresses, (std::vector<const void*>{nullptr}));
}

TEST(DataSet, UnsupportedOperationsAndErrorCodes) {
    const RZVDSCursor ds(new TestDataSet(two_ints()));
    try {
        // TestDataSet does not override insert, so the base class default raises the error.
        ds->insert_record(osk::CStructPtr());
        FAIL();
    } catch (const RZVXError& e) {
        EXPECT_EQ(e.code(), -1000);
        EXPECT_STREQ(e.what(), "Error -1000 in the dataset <insert>.");
    }
    ds->flags |= RZVDataSet::error_codes;
    EXPECT_EQ(ds->insert_record(osk::CStructPtr()), -1000);
    // These are called directly and not through a guarded entry point, so they throw even though
    // error_codes is still set.
    for (const char* op : {"setpos", "remove", "update"}) {
        try {
            if (!std::strcmp(op, "setpos"))
                ds->setpos(RZVDataSet::cursor_pos{});
            else if (!std::strcmp(op, "remove"))
                ds->remove();
            else
                ds->update();
            FAIL();
        } catch (const RZVXError& e) {
            EXPECT_EQ(e.what(), "Error -1000 in the dataset <" + std::string(op) + ">.");
        }
    }
    EXPECT_EQ(ds->getpos().bytes, (std::array<unsigned char, 16>{}));
    EXPECT_EQ(ds->record_count(), -1);
}

TEST(DataSet, StreamOutput) {
    const RZVDSCursor ds(new TestDataSet(two_ints(), "rows"));
    auto& t = static_cast<TestDataSet&>(*ds);
    std::ostringstream empty;
    empty << *ds;
    std::ostringstream self;
    // The expected first line is built at run time because it contains the dataset's address.
    self << "rows:<" << static_cast<const void*>(ds.get()) << ">\n";
    EXPECT_EQ(empty.str(), self.str());

    for (int32_t i : {1, 2}) {
        std::vector<unsigned char> row(8);
        const int32_t values[2] = {i, 10 * i};
        std::memcpy(row.data(), values, 8);
        t.rows.push_back(row);
    }
    std::ostringstream out;
    // The earlier print left the cursor at 1. Only the seek(0) inside the operator brings row 1
    // back; without it the first move would land on row 2.
    out << *ds;
    EXPECT_EQ(out.str(), self.str() + " 1 10 \n 2 20 \n");
}

TEST(DataSet, LibraryRecord) {
    // Pins the values that identify the library, so a version change has to be made here as well.
    EXPECT_STREQ(rzv_library_info().short_name, "rzvds");
    EXPECT_EQ(rzv_library_info().version, 0x01000B00u);
    EXPECT_STREQ(rzv_library_info().version_text, "1.0.11");
}

} // namespace
