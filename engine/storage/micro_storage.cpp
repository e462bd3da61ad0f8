/*
 * Reads a cube file from a stream in one forward pass and leaves what MicroCube needs to build the
 * cube. The constructor runs the steps in file order, and later ones rely on what earlier ones put
 * into info: read_braids, for instance, needs the value counts and storage order collected by
 * read_values. Dimension values are decoded in memory, braid columns are inflated into one shared
 * working file, and fact planes are copied, still compressed, into a file per fact. Sizes stated
 * in the headers are tested before the data they describe is read.
 */
#include "engine/storage/micro_storage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <sstream>

#include <zlib.h>

#include "common/contrib/iowrap/raw_zstream.h"
#include "engine/core/dim_data.h"
#include "engine/storage/cube_file_format.h"
#include "engine/storage/storage_error.h"
#include "recordtypes/type.h"
#include "recordtypes/type_engine.h"

namespace PXOLAP {

namespace {

using namespace cube_file;

constexpr size_t read_piece = 64 * 1024;
// Braid words checked and written at a time.
constexpr size_t words_per_flush = 64 * 1024;

using H = StorageDimensionHeader;

std::string name_of(const _RawHeader& h) {
    return h.text(H::name_at, H::name_size);
}

// n bytes of the stream, read piece by piece so that the buffer never grows
// beyond what the stream delivered; an early end is 0x80006.
std::string read_block(vorn::raw_istream& in, uint64_t n) {
    std::string block;
    while (block.size() < n) {
        const size_t piece = size_t(std::min<uint64_t>(n - block.size(), read_piece));
        const size_t at = block.size();
        block.resize(at + piece);
        in.read(block.data() + at, piece);
        if (in.gcount() != piece) {
            // check_input gets the first chance to report the state of the stream; the throw below
            // covers the case where it returns.
            check_input(in, true);
            throw storage_error(err_unexpected_end);
        }
    }
    return block;
}

// Passes n bytes of the stream to sink piece by piece. With eof_is_error
// false a stream that ends early is accepted; returns the bytes passed.
template <class Sink>
uint64_t pass_through(vorn::raw_istream& in, uint64_t n, bool eof_is_error, Sink&& sink) {
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[read_piece]);
    uint64_t done = 0;
    while (done < n) {
        const size_t piece = size_t(std::min<uint64_t>(n - done, read_piece));
        in.read(buffer.get(), piece);
        const size_t got = in.gcount();
        // Bytes that did arrive are handed on before the shortfall is judged, so a plane that is
        // cut short keeps its beginning.
        if (got) sink(buffer.get(), got);
        done += got;
        if (got != piece) {
            check_input(in, eof_is_error);
            if (eof_is_error) throw storage_error(err_unexpected_end);
            break;
        }
    }
    return done;
}

void read_exact(vorn::raw_istream& in, void* buffer, size_t n) {
    in.read(buffer, n);
    if (in.gcount() != n) {
        check_input(in, true);
        throw storage_error(err_unexpected_end);
    }
}

// At most `limit` bytes of another stream, whose end it then is: the
// metadata reader never gets more than the block's stated size, however
// much its compressed data would inflate to.
class limited_istream : public vorn::raw_istream {
public:
    limited_istream(vorn::raw_istream& in, uint64_t limit) : in_(in), left_(limit) {}

protected:
    size_t do_read(void* buffer, size_t n) override {
        // Requests are trimmed to the allowance, and once it is used up the inner stream is not
        // touched again.
        const size_t take = size_t(std::min<uint64_t>(n, left_));
        if (take == 0) return 0;
        in_.read(buffer, take);
        const size_t got = in_.gcount();
        // The allowance shrinks by what was delivered, not by what was asked for, so a short read
        // does not waste it.
        left_ -= got;
        return got;
    }

private:
    // Borrowed, not owned: the inner stream has to outlive this object, as the block in
    // read_metadata does.
    vorn::raw_istream& in_;
    uint64_t left_;
};

// A member of `member_size` bytes cannot inflate to more than this.
bool can_inflate_to(uint64_t member_size, uint64_t inflated) {
    // The product is formed in 64 bits, as the sizes come from 32-bit fields. An empty member can
    // only stand for zero bytes.
    return inflated <= member_size * max_inflate_ratio;
}

// Decodes a value block's inflated bytes into the values of one dimension.
DataArray decode_values(const _RawHeader& h, const unsigned char* bytes, uint32_t size) {
    // The int32_t casts below rely on read_values, which has already refused dimensions whose
    // decoded values pass INT32_MAX.
    const uint8_t code = h.u8(H::type_at);
    const uint32_t values = h.u32(H::values_at);
    DataArray array;
    array.count = int32_t(values);
    auto short_block = [&]() {
        throw_bad_header("The value block of dimension %s holds fewer than %u values", name_of(h).c_str(),
                         unsigned(values));
    };
    if (code == sc_fixed_string) {
        const uint32_t width = h.u32(H::array_length_at);
        array.elem_size = int32_t(width);
        array.byte_size = int32_t(uint64_t(values) * width);
        array.buffer = vorn::PBuffer(array.byte_size);
        unsigned char* slot = array.buffer.data();
        uint64_t at = 0;
        for (uint32_t i = 0; i < values; ++i, slot += width) {
            // A value ends at its NUL, or at the slot's width when it fills
            // the whole slot (it was stored without terminator).
            const uint64_t left = size - at;
            const auto* text = reinterpret_cast<const char*>(bytes + at);
            // The search stops at the slot's width or the end of the block, whichever comes first.
            // With width 10, "abc" and its NUL advance at by 4, and a following "abcdefghij" by
            // 10, to 14.
            const size_t n = strnlen(text, size_t(std::min<uint64_t>(left, width)));
            if (n == width) {
                std::memcpy(slot, text, n);
                at += n;
            } else {
                // No NUL before the block's end means the value is incomplete. The full-width case
                // has to be tested first, because a last value that fills its slot also ends
                // exactly at the block's end. A block that is already used up gives n and left of
                // 0 and lands here too, since the width is at least 1.
                if (n == left) short_block();
                std::memcpy(slot, text, n);
                at += n + 1;
            }
        }
    } else if (code == sc_string_ptr) {
        // The pointer table is rounded up to 16 bytes and the texts follow it: three 8-byte
        // pointers take 24 bytes, so the texts start at 32. value_block_sizes uses the same
        // formula, and the two must stay in step.
        const uint64_t table = (uint64_t(values) * sizeof(char*) + 15) / 16 * 16;
        array.elem_size = int32_t(sizeof(char*));
        array.byte_size = int32_t(table);
        array.buffer = vorn::PBuffer(int32_t(table + size));
        unsigned char* block = array.buffer.data();
        const char* texts = reinterpret_cast<const char*>(block + table);
        std::memcpy(block + table, bytes, size);
        uint64_t at = 0;
        for (uint32_t i = 0; i < values; ++i) {
            // When the previous text ended at the block's last byte, at equals size and nothing is
            // left to search; that counts as a missing value.
            const void* nul = at < size ? std::memchr(texts + at, 0, size_t(size - at)) : nullptr;
            if (!nul) short_block();
            const char* address = texts + at;
            // The entries point into the same buffer that holds them, so they are good only while
            // that allocation stays in place.
            std::memcpy(block + uint64_t(i) * sizeof(char*), &address, sizeof address);
            at = uint64_t(static_cast<const char*>(nul) - texts) + 1;
        }
    } else {
        // String codes took the branches above and read_info refused unknown codes through
        // storage_scalar, so a scalar of fixed size remains.
        const auto elem = size_t(storage_value_size(code));
        array.elem_size = int32_t(elem);
        array.byte_size = int32_t(uint64_t(values) * elem);
        array.buffer = vorn::PBuffer(array.byte_size);
        copy_le(array.buffer.data(), bytes, values, elem);
    }
    return array;
}

// The least number of bytes a value block of the header needs, and the
// bytes its decoded values take.
std::pair<uint64_t, uint64_t> value_block_sizes(const _RawHeader& h, uint32_t uncompressed) {
    // A string needs at least one byte, the NUL of an empty text, so the minimum for both string
    // codes is the number of values. Four 8-byte pointers with 20 bytes of text give a minimum of
    // 4 and a decoded size of 32 + 20 = 52.
    const uint8_t code = h.u8(H::type_at);
    const uint64_t values = h.u32(H::values_at);
    if (code == sc_fixed_string) return {values, values * h.u32(H::array_length_at)};
    if (code == sc_string_ptr) return {values, (values * sizeof(char*) + 15) / 16 * 16 + uncompressed};
    const uint64_t bytes = values * uint64_t(storage_value_size(code));
    return {bytes, bytes};
}

} // namespace

// max_values is read from the base that was just moved into, so MicroStorageHeader has to stay
// ahead of HyperCube in the list of bases.
MicroStorageInfo::MicroStorageInfo(MicroStorageHeader&& header)
    : MicroStorageHeader(std::move(header)), HyperCube(max_values) {}

// attrs may be null: the metadata block is still taken off the stream, but nobody receives it and
// the design check is skipped.
MicroStorage::MicroStorage(vorn::raw_istream& in, MicroAttrReader* attrs, const MicroStorageLimits& limits)
    : limits_(limits) {
    read_signature(in, file_signature, err_not_a_storage);
    read_metadata(in, attrs);
    read_signature(in, cube_signature, err_no_microcube);
    read_info(in);
    // The columns come last and cost the most: the design and the size are
    // judged before any of them is inflated.
    if (attrs) attrs->check_design(*info);
    const uint64_t recs = info->records();
    // Planes count at their inflated size although they are stored compressed here. 1000 records
    // with 2 braids and 3 facts add 1000 * 4 * 2 + 1000 * 8 * 3 = 32000 bytes.
    check_budget(recs * braid_word_size * info->braids() + recs * fact_planes * info->facts(),
                 "its braid columns and fact planes");
    read_values(in);
    read_braids(in);
    read_facts(in);
}

MicroStorage::~MicroStorage() = default;

void MicroStorage::check_budget(uint64_t more, const char* what) {
    // The total runs across all calls, so blocks that would each fit alone can still be refused
    // together. Callers add a size before they inflate the data it stands for.
    inflated_ += more;
    if (inflated_ > limits_.inflated_bytes)
        throw_bad_header("The cube file inflates to more than the budget of %llu bytes (%s)",
                         static_cast<unsigned long long>(limits_.inflated_bytes), what);
}

void MicroStorage::read_metadata(vorn::raw_istream& in, MicroAttrReader* attrs) {
    const RawHeader<StorageMetaHeader> meta(in);
    const uint32_t attrsize = meta.u32(StorageMetaHeader::attrsize_at);
    // Without metadata neither the version nor a mode header is looked at, and the cube signature
    // comes next in the stream.
    if (attrsize == 0) return;
    const uint16_t version = meta.u16(StorageMetaHeader::version_at);
    // The major version is the high byte: 0x0102 has major version 1.
    check_range(version >> 8, 0, max_meta_major, "The metadata version '%hx' is not supported",
                unsigned(version));
    // Just one major version has a mode header in the stream. For the others a default-constructed
    // header stands in and nothing is read, so the position stays right.
    const RawHeader<StorageModeHeader> mode =
        version >> 8 == mode_header_major ? RawHeader<StorageModeHeader>(in) : RawHeader<StorageModeHeader>();

    const uint8_t compression = mode.u8(StorageModeHeader::compression_at);
    if (compression != compression_none && compression != compression_gzip)
        throw_bad_header("Unknown compression algorithm: %hx", unsigned(compression));
    const uint32_t length =
        compression != compression_none ? mode.u32(StorageModeHeader::uncompressed_size_at) : attrsize;
    if (length > limits_.metadata_bytes)
        throw_bad_header("The metadata block of %u bytes is beyond the limit of %llu bytes", unsigned(length),
                         static_cast<unsigned long long>(limits_.metadata_bytes));
    // The whole block leaves the stream before anyone interprets it. However little of it the
    // reader consumes, the next read starts at the cube signature.
    std::unique_ptr<vorn::raw_istream> block(
        new vorn::raw_basic_istream<char>(new std::istringstream(read_block(in, attrsize)), true));
    // release() gives up the plain stream before reset stores the inflating one; otherwise reset
    // would delete the stream being wrapped.
    if (compression == compression_gzip)
        block.reset(new vorn::raw_basic_zstream<vorn::raw_istream>(block.release(), true));
    limited_istream limited(*block, length);
    if (attrs) attrs->read(limited, length);
}

void MicroStorage::read_info(vorn::raw_istream& in) {
    MicroStorageHeader header{RawHeader<StorageCubeHeader>(in), {}, {}, 0};
    // At least one dimension must be assured here, because header.dims() - 1 serves as an upper
    // bound below and would wrap at 0.
    check_range(header.dims(), 1, max_dims, "Bad storage header: the number of dimensions is out of range");
    check_range(header.facts(), 0, max_facts, "Bad storage header: the number of facts is out of range");
    check_range(header.records(), 1, 0xFFFFFFFF, "Storage header specifies zero number of records");
    check_range(header.braids(), 1, header.dims(),
                "Bad storage header: the number of braids is out of range");

    // As many headers as dimensions, each with a number in range and none taken twice, means that
    // every number occurs once. The tables indexed by dimension number below therefore have no
    // gaps.
    std::vector<bool> taken(header.dims(), false);
    for (uint32_t i = 0; i < header.dims(); ++i) {
        RawHeader<H> h(in);
        const std::string name = name_of(h);
        const uint32_t values = h.u32(H::values_at);
        check_range(values, 1, header.records(),
                    "The number of unique values in dimension %s is out of range", name.c_str());
        const uint32_t dim_no = h.u32(H::dim_no_at);
        check_range(dim_no, 0, header.dims() - 1, "The dimension number %u of dimension %s is out of range",
                    unsigned(dim_no), name.c_str());
        if (taken[dim_no])
            throw_bad_header("The dimension number %u of dimension %s is already taken", unsigned(dim_no),
                             name.c_str());
        taken[dim_no] = true;
        header.max_values = std::max(header.max_values, values);
        header.dimension_headers.push_back(std::move(h));
    }
    for (uint32_t f = 0; f < header.facts(); ++f) {
        RawHeader<H> h(in);
        if (h.u8(H::type_at) != fact_storage_type)
            throw_bad_header("Illegal fact datatype: %u", unsigned(h.u8(H::type_at)));
        if (h.u32(H::values_at) != 0)
            throw bad_header("The 'unique values' field of a fact header must be 0");
        header.fact_headers.push_back(std::move(h));
    }

    // The headers now live in info; header has been moved from, and the rest of the method goes
    // through x.
    info = new MicroStorageInfo(std::move(header));
    MicroStorageInfo& x = *info;
    const uint32_t dims = x.dims();
    x.dimension_data.resize(dims);
    x.value_counts.assign(dims, 0);
    x.real_dim_count = dims;
    x.fact_names.clear();
    for (const auto& h : x.fact_headers) x.fact_names.push_back(name_of(h));

    osk::require_type_engine();
    osk::SLayout layout(dims);
    std::set<std::string> names;
    for (const auto& h : x.dimension_headers) {
        const std::string name = name_of(h);
        const auto [id, length] = storage_scalar(h.u8(H::type_at), h.u32(H::array_length_at));
        if (h.u8(H::type_at) == sc_fixed_string)
            check_range(uint32_t(length), 1, max_fixed_string_width,
                        "The string width of dimension %s is out of range", name.c_str());
        // Unnamed dimensions may repeat; only non-empty names have to be unique.
        if (!name.empty() && !names.insert(name).second)
            throw_bad_header("The dimension name '%s' is used twice", name.c_str());
        // Headers arrive in storage order while the layout is indexed by dimension number: if the
        // first header carries number 1, it fills layout[1].
        layout[h.u32(H::dim_no_at)] = osk::SLayout::Item(id, length, 0, name);
    }
    x.record_type = osk::SType(nullptr, layout);
}

void MicroStorage::read_values(vorn::raw_istream& in) {
    MicroStorageInfo& x = *info;
    for (const auto& h : x.dimension_headers) {
        const RawHeader<StorageDimensionValuesHeader> vh(in);
        const uint32_t compressed = vh.u32(StorageDimensionValuesHeader::compressed_at);
        const uint32_t uncompressed = vh.u32(StorageDimensionValuesHeader::uncompressed_at);
        const std::string name = name_of(h);
        const auto [needed, decoded] = value_block_sizes(h, uncompressed);
        // These checks need nothing but header numbers, so a bad block is refused before it is
        // read or a buffer is allocated for it.
        if (uncompressed < needed)
            throw_bad_header("The value block of dimension %s is too short for %u values", name.c_str(),
                             unsigned(h.u32(H::values_at)));
        if (!can_inflate_to(compressed, uncompressed))
            throw_bad_header("The value block of dimension %s cannot inflate to %u bytes", name.c_str(),
                             unsigned(uncompressed));
        if (decoded > uint64_t(INT32_MAX))
            throw_bad_header("The values of dimension %s take more than 2 GiB", name.c_str());
        check_budget(uncompressed, "its value blocks");

        const std::string packed = read_block(in, compressed);
        std::unique_ptr<unsigned char[]> bytes(new unsigned char[std::max<uint32_t>(uncompressed, 1)]);
        // uncompress takes the buffer's capacity in got and replaces it with the number of bytes
        // produced, which must then match the header. It expects a zlib stream, unlike the gzip
        // members of braids and planes.
        uLongf got = uncompressed;
        const int rc =
            uncompress(bytes.get(), &got, reinterpret_cast<const Bytef*>(packed.data()), packed.size());
        if (rc != Z_OK) throw storage_zlib_error(rc);
        check_inflated(got, uncompressed);

        const int32_t d = int32_t(h.u32(H::dim_no_at));
        x.dimension_data[size_t(d)] = new ArrayDimData(&x, d, decode_values(h, bytes.get(), uncompressed));
        x.value_counts[size_t(d)] = int32_t(h.u32(H::values_at));
        // Records the sequence in which the file lists the dimensions, because braids pack them in
        // this order and not by number.
        x.storage_order.push_back(d);
    }
}

void MicroStorage::read_braids(vorn::raw_istream& in) {
    const MicroStorageInfo& x = *info;
    const uint64_t recs = x.records();
    const uint64_t column_bytes = recs * braid_word_size;
    uint32_t placed = 0;
    for (uint32_t b = 0; b < x.braids(); ++b) {
        unsigned char head[column_block_header_size];
        read_exact(in, head, sizeof head);
        const uint32_t member_size = load_le32(head + column_member_size_at);
        const uint32_t length = load_le32(head + column_second_word_at);
        // placed counts the dimensions taken by earlier braids. Each braid takes at least one and
        // no more than remain, and the last must use up the rest: for 5 dimensions in 2 braids,
        // lengths 2 and 3 pass, while 2 and 2 fail at the second.
        if (length < 1 || length > x.dims() - placed || (b + 1 == x.braids() && placed + length != x.dims()))
            throw bad_header("The braid lengths don't add up to the number of dimensions");
        uint64_t product = 1;
        for (uint32_t k = placed; k < placed + length; ++k) {
            product *= uint64_t(x.value_counts[size_t(x.storage_order[k])]);
            // Testing after each factor keeps the 64-bit product from wrapping, since it is below
            // 2^32 whenever the next 32-bit count is multiplied in.
            if (product > 0xFFFFFFFFu)
                throw_bad_header("The value counts of braid %u multiply past 32 bits", unsigned(b));
        }
        placed += length;
        braid_lengths.push_back(length);
        if (!can_inflate_to(member_size, column_bytes))
            throw_bad_header("The gzip member of braid %u is too small for %u records", unsigned(b),
                             unsigned(recs));

        // The words go to the working file through a buffer of whole words,
        // each checked against the braid's product on the way.
        constexpr size_t flush_bytes = words_per_flush * braid_word_size;
        std::vector<unsigned char> pending;
        pending.reserve(flush_bytes);
        uint64_t record = 0;
        const auto flush = [&] {
            // MicroCube splits words into indexes without a range check of its own and relies on
            // this one. For counts 3 and 4 the largest word accepted is 11.
            for (size_t at = 0; at < pending.size(); at += braid_word_size, ++record)
                if (load_le32(pending.data() + at) >= product)
                    throw_bad_header("Record %u of braid %u holds a value index out of range",
                                     unsigned(record), unsigned(b));
            // Appended only after the whole batch has passed. Braids follow each other without
            // gaps, which lets MicroCube find braid b at b * recs * 4.
            working_file.append(pending.data(), pending.size());
            pending.clear();
        };
        GzipMemberInflater inflater(column_bytes, [&](const unsigned char* p, size_t n) {
            while (n > 0) {
                // Fills pending to exactly flush_bytes at most, so a word split between two chunks
                // of inflated data is joined before it is checked.
                const size_t take = std::min(n, flush_bytes - pending.size());
                pending.insert(pending.end(), p, p + take);
                p += take;
                n -= take;
                if (pending.size() == flush_bytes) flush();
            }
        });
        pass_through(in, member_size, true, [&](const unsigned char* p, size_t n) {
            // Bytes after the end of the gzip data are skipped but still consumed, so that the
            // stream stands at the next block's header.
            if (!inflater.finished()) inflater.feed(p, n);
        });
        check_inflated(inflater.produced(), column_bytes);
        // The column can be complete while the member's end was not reached, so the byte count
        // alone is not enough.
        if (!inflater.finished()) throw storage_zlib_error(Z_BUF_ERROR, "unexpected end of file");
        // Writes the remainder that did not fill a batch. It comes after the length check, so
        // whole words are left.
        flush();
    }
}

void MicroStorage::read_facts(vorn::raw_istream& in) {
    const MicroStorageInfo& x = *info;
    const uint64_t recs = x.records();
    for (uint32_t f = 0; f < x.facts(); ++f) fact_data.push_back(std::make_unique<fact_data_t>());
    for (uint32_t f = 0; f < x.facts(); ++f) {
        fact_data_t& fact = *fact_data[f];
        for (int p = 0; p < fact_planes; ++p) {
            unsigned char head[column_block_header_size];
            // If the last plane of an earlier fact was cut short, this read for the next fact
            // finds the stream at its end and throws.
            read_exact(in, head, sizeof head);
            const uint32_t member_size = load_le32(head + column_member_size_at);
            if (!can_inflate_to(member_size, recs))
                throw_bad_header("The gzip member of plane %d of fact #%u is too small for %u records", p,
                                 unsigned(f), unsigned(recs));
            // Offsets add up the stated sizes, while stored adds up what arrived. Should 700 bytes
            // of seven planes be followed by 60 of a stated 100, the last offset is 800 and stored
            // is 760; that difference is what MicroCube clamps.
            fact.offsets[p + 1] = fact.offsets[p] + member_size;
            // The last plane may be cut short: building the cube then fails.
            fact.stored +=
                pass_through(in, member_size, p + 1 < fact_planes,
                             [&](const unsigned char* data, size_t n) { fact.file.append(data, n); });
        }
    }
}

} // namespace PXOLAP
