/*
 * Checks the codes and texts of the storage errors, the header reader and the stream checks.
 * Expected failures run in a lambda passed to engine_error, which gives back a pair of code and
 * text; a code of 0 stands for nothing raised. Input comes from strings wrapped in raw streams,
 * except for FailingIn, which supplies a read error that is not an end of data.
 */
#include "engine/storage/storage_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "engine/storage/raw_header.h"
#include "engine/storage/storage_test_util.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::testing;

TEST(StorageError, ZlibCodesHaveTheirTexts) {
    // -1 is absent here because its text depends on errno; 3 and -7 lie just outside the known
    // codes and give the default text.
    const std::pair<int, const char*> table[] = {{-6, "incompatible version"},
                                                 {-5, "buffer error"},
                                                 {-4, "insufficient memory"},
                                                 {-3, "data error"},
                                                 {-2, "stream error"},
                                                 {0, ""},
                                                 {1, "stream end"},
                                                 {2, "need dictionary"},
                                                 {3, "unknown"},
                                                 {-7, "unknown"}};
    for (const auto& [code, text] : table) {
        const storage_zlib_error e(code);
        EXPECT_EQ(e.zlib_code(), code);
        EXPECT_EQ(int32_t(e.code), code);
        EXPECT_STREQ(e.what(), text);
    }
    errno = ENOSPC;
    EXPECT_STREQ(storage_zlib_error(-1).what(), std::strerror(ENOSPC));
    EXPECT_STREQ(storage_zlib_error(-3, "incorrect data check").what(), "incorrect data check");
}

TEST(StorageError, CheckRangeIsUnsignedAndInclusive) {
    EXPECT_EQ(engine_error([] { check_range(0, 1, 0xFFFFFFFF, "value %u of %s", 0u, "x"); }),
              std::make_pair(uint32_t(err_bad_header), std::string("value 0 of x")));
    // As signed numbers the upper bound would be -1, and both this value and the next would be
    // refused.
    EXPECT_EQ(engine_error([] { check_range(1, 1, 0xFFFFFFFF, "no"); }).first, 0u);
    EXPECT_EQ(engine_error([] { check_range(0xFFFFFFFF, 1, 0xFFFFFFFF, "no"); }).first, 0u);
    EXPECT_EQ(engine_error([] { check_range(128, 1, 127, "dims"); }).first, uint32_t(err_bad_header));
}

// A stream that hands out its bytes, then fails with a read error (not an
// end of data) when asked for more.
class FailingIn : public vorn::raw_istream {
public:
    explicit FailingIn(std::string bytes) : bytes_(std::move(bytes)) {}

protected:
    size_t do_read(void* buffer, size_t n) override {
        // Nothing is delivered when the request goes past the end: with 2 bytes held and 4 asked
        // for, this throws at once and at_ stays 0.
        if (at_ + n > bytes_.size()) throw std::runtime_error("device error");
        std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string bytes_;
    size_t at_ = 0;
};

// Parses a header from the bytes and reports only the outcome; the header itself is dropped.
std::pair<uint32_t, std::string> read_cube_header(const std::string& bytes) {
    return engine_error([&] {
        std::istringstream in(bytes);
        vorn::raw_basic_istream<char> raw(&in);
        RawHeader<StorageCubeHeader> h(raw);
    });
}

TEST(RawHeader, ReadChecksTheSizeWordAndTheBody) {
    const std::string illegal = "Illegal header: PXOLAP::StorageCubeHeader";
    std::string header(36, '\0');
    put_u32(header, 0, 36);
    EXPECT_EQ(read_cube_header(header).first, 0u);
    // The length word is complete but holds 0, so the minimum check fails rather than the read.
    EXPECT_EQ(read_cube_header(std::string(4, '\0')), std::make_pair(uint32_t(err_bad_header), illegal));
    std::string small = header;
    put_u32(small, 0, 35);
    EXPECT_EQ(read_cube_header(small), std::make_pair(uint32_t(err_bad_header), illegal));
    // Only a cut inside the length word counts as an unexpected end; with 4 or 35 of the 36 bytes
    // the word is whole and the record is illegal.
    EXPECT_EQ(read_cube_header(header.substr(0, 3)),
              std::make_pair(uint32_t(err_unexpected_end), std::string("Unexpected end of source stream")));
    EXPECT_EQ(read_cube_header(header.substr(0, 4)), std::make_pair(uint32_t(err_bad_header), illegal));
    EXPECT_EQ(read_cube_header(header.substr(0, 35)), std::make_pair(uint32_t(err_bad_header), illegal));
    // A huge size word costs no more than the bytes that are there.
    std::string huge = header;
    put_u32(huge, 0, 0xFFFFFFF0);
    // After the length word 32 bytes remain, so the first piece of 65536 comes back short and the
    // loop stops there.
    EXPECT_EQ(read_cube_header(huge), std::make_pair(uint32_t(err_bad_header), illegal));

    FailingIn broken(std::string(2, '\0'));
    EXPECT_EQ(engine_error([&] { RawHeader<StorageCubeHeader> h(broken); }),
              std::make_pair(uint32_t(err_source_read), std::string("Error reading source stream")));
}

TEST(RawHeader, LongerRecordIsReadWholeAndTheNextStartsAfterIt) {
    // Four bytes longer than the minimum of 36. If the reader took only the minimum,
    // read_signature would meet the leftover zeros instead of the signature at offset 40.
    std::string bytes(40, '\0');
    put_u32(bytes, 0, 40);
    bytes[StorageCubeHeader::dims_at] = 3;
    bytes += "MY\r\n";
    std::istringstream in(bytes);
    vorn::raw_basic_istream<char> raw(&in);
    const RawHeader<StorageCubeHeader> h(raw);
    EXPECT_EQ(h.length(), 40u);
    EXPECT_EQ(h.u8(StorageCubeHeader::dims_at), 3);
    EXPECT_NO_THROW(read_signature(raw, cube_file::cube_signature, err_no_microcube));
}

TEST(RawHeader, CommentedHeaderGrowsPastFourBytesOfComment) {
    // An empty comment needs one byte for its NUL and is raised to 4, so 96 + 4 = 100; "abc" with
    // its NUL fills exactly those 4. Twenty characters need 21 bytes, giving 117.
    EXPECT_EQ(CommentedHeader<StorageDimensionHeader>("").length(), 100u);
    EXPECT_EQ(CommentedHeader<StorageDimensionHeader>("abc").length(), 100u);
    const CommentedHeader<StorageDimensionHeader> h("twenty characters...");
    EXPECT_EQ(h.length(), 117u);
    EXPECT_EQ(h.u32(0), 117u);
    EXPECT_EQ(h.text(StorageDimensionHeader::comment_at, 21), "twenty characters...");
}

TEST(StorageChecks, SignaturesStreamStatesAndSizes) {
    auto signature = [](const std::string& bytes, uint32_t code) {
        return engine_error([&] {
            std::istringstream in(bytes);
            vorn::raw_basic_istream<char> raw(&in);
            read_signature(raw, cube_file::file_signature, code);
        });
    };
    EXPECT_EQ(signature("YM\r\n", err_not_a_storage).first, 0u);
    EXPECT_EQ(
        signature("YM\n\n", err_not_a_storage),
        std::make_pair(uint32_t(err_not_a_storage), std::string("The stream isn't a microcube storage!")));
    EXPECT_EQ(signature("MY\r\n", err_no_microcube),
              std::make_pair(uint32_t(err_no_microcube),
                             std::string("The storage doesn't contain a valid microcube!")));
    // The two bytes present match, but the short read is raised before any comparison.
    EXPECT_EQ(signature("YM", err_not_a_storage).first, uint32_t(err_unexpected_end));

    std::istringstream in("ab");
    vorn::raw_basic_istream<char> raw(&in);
    char buf[4];
    // Asking for 4 bytes of 2 leaves the stream failed and at its end, a state that the flag alone
    // makes acceptable or an error.
    raw.read(buf, 4);
    EXPECT_NO_THROW(check_input(raw, false));
    EXPECT_EQ(engine_error([&] { check_input(raw, true); }).first, uint32_t(err_unexpected_end));

    std::ostringstream out;
    vorn::raw_basic_ostream<char> sink(&out);
    EXPECT_NO_THROW(check_output(sink));
    sink.setstate(vorn::raw_ios::failbit);
    EXPECT_EQ(engine_error([&] { check_output(sink); }),
              std::make_pair(uint32_t(err_output_stream),
                             std::string("Error in the output stream while writing a microcube!")));

    EXPECT_NO_THROW(check_inflated(5, 5));
    EXPECT_EQ(engine_error([] { check_inflated(4, 5); }),
              std::make_pair(
                  uint32_t(err_inflated_size),
                  std::string("Error inflating data: the specified and the real uncompressed sizes differ")));
}

} // namespace
