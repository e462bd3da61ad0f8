// Prints a cube file block by block: every header with its offset, the size
// and check value of every compressed block, the first values of each
// dimension, the first records' value indexes and facts. It stops at the
// first inconsistency it finds and names its offset; then the engine's own
// reader reads the whole file and reports what it makes of it.
//
//   cubedump [--values N] [--records N] [--budget BYTES] <file>
//
// The budget bounds the bytes that the value blocks, braid columns and fact
// planes inflate to, for the walk and for the reader each (default 1 GiB); a
// block that would pass it is not inflated, and the file counts as broken.
// A metadata block inflates to at most its stated size, which may not pass
// the reader's limit for metadata (64 MiB).
//
// Exit status: 0 for a good file, 1 for a broken one, 2 for a usage or I/O
// error.
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "components/storage/meta_block.h"
#include "components/storage/meta_converter.h"
#include "engine/core/olap_error.h"
#include "engine/storage/cube_file_format.h"
#include "engine/storage/micro_cube.h"
#include "engine/storage/micro_storage.h"
#include "engine/storage/storage_error.h"
#include "platform/os/read_file.h"
#include "platform/os/safe_file.h"
#include "platform/textform/textform.h"

namespace {

using namespace PXOLAP;
using namespace PXOLAP::cube_file;
using H = StorageDimensionHeader;

// The path points into argv and is not owned. Every count here can be 0: no values or records are
// then shown, and a budget of 0 refuses any block that announces content. The budget starts at
// 2^30 bytes.
struct Options {
    size_t values = 10;
    size_t records = 5;
    uint64_t budget = uint64_t(1) << 30;
    const char* path = nullptr;
};

// The names serve the printed header line alone. An unknown code gives "?" here, and cube()
// refuses it for a dimension after that line is printed, so the raw code is still seen.
const char* code_name(uint8_t code) {
    switch (code) {
    case sc_char:
        return "char";
    case sc_fixed_string:
        return "FixedString";
    case sc_string_ptr:
        return "string_ptr";
    case sc_byte:
        return "byte";
    case sc_uint16:
        return "uint16";
    case sc_uint32:
        return "uint32";
    case sc_uint64:
        return "uint64";
    case sc_int8:
        return "int8";
    case sc_int16:
        return "int16";
    case sc_int32:
        return "int32";
    case sc_int64:
        return "int64";
    case sc_float:
        return "float";
    case sc_double:
        return "double";
    case sc_time:
        return "time";
    case sc_date:
        return "date";
    case sc_timestamp:
        return "timestamp";
    default:
        return "?";
    }
}

// A text in double quotes, other than printable ASCII as \xNN.
std::string quoted(const char* p, size_t n) {
    // Takes n bytes as they are, zero bytes included, so the caller decides where a text ends. The
    // bytes 41 22 0A come out as "A\"\x0A" between the outer quotes.
    std::string out = "\"";
    for (size_t i = 0; i < n; ++i) {
        // The unsigned type matters: a byte such as D0 would otherwise reach %02X as a negative
        // int and print as FFFFFFD0.
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "\"";
}

// One dimension as its header states it. Once cube() has accepted it, width is nonzero exactly for
// a fixed string, values lies between 1 and the record count, and dim_no is below the number of
// dimensions and used once.
struct Dim {
    std::string name;
    uint8_t type;
    uint32_t width, values, dim_no;
};

// Walks the file with one cursor, at_, that moves forward over each header and block as soon as
// its bytes are known to be there. What the headers state is kept in the members, and the later
// steps check the blocks against it. An object serves one walk, since neither the cursor, the
// budget count nor the lists are reset.
class Dumper {
public:
    // Both arguments are kept by reference, so the file's bytes and the options must outlive the
    // object.
    Dumper(const std::string& file, const Options& o) : b_(file), o_(o) {}

    // True when the walk reached the end of the last block and the
    // component metadata, when there is any, is sound.
    bool walk() { return walk_blocks() && !metadata_broken_; }

    // The order is the file's own layout, and each step begins where the one before left at_. It
    // also carries data: values() needs the dimensions that cube() collects, while braids() and
    // facts() need its record count. The && chain stops at the first step that fails.
    bool walk_blocks() {
        if (!need(signature_size, "file signature")) return false;
        if (std::memcmp(b_.data(), file_signature, signature_size) != 0)
            return fail(0, "not a cube file signature");
        line(0, "file signature \"YM\\r\\n\"");
        at_ = signature_size;
        return meta() && cube() && values() && braids() && facts() && end();
    }

private:
    // Neither this nor u32() checks bounds. The caller must have asked need() or header() for the
    // bytes first.
    const unsigned char* p(size_t at) const { return reinterpret_cast<const unsigned char*>(b_.data()) + at; }
    uint32_t u32(size_t at) const { return load_le32(p(at)); }

    void line(size_t at, const std::string& text) const { std::printf("%08zx  %s\n", at, text.c_str()); }
    // Prints the error and returns false, so that a check can report and leave in one statement.
    bool fail(size_t at, const std::string& what) const {
        std::printf("error at offset %zu (0x%zx): %s\n", at, at, what.c_str());
        return false;
    }
    // Asks for n bytes from at_ without moving it. The subtraction cannot wrap, because at_ only
    // moves over bytes that an earlier call has found present; adding n to at_ instead could
    // overflow on a huge size taken from the file.
    bool need(size_t n, const char* what) const {
        if (b_.size() - at_ >= n) return true;
        return fail(at_, std::string("the file ends inside the ") + what + " (" +
                             std::to_string(b_.size() - at_) + " of " + std::to_string(n) + " bytes)");
    }
    // A header record at at_: its size word at least `minimum`, all of it there.
    bool header(uint32_t minimum, const char* name, uint32_t& size) {
        if (!need(4, name)) return false;
        // The size counts the whole record, this word included. Callers move on by the stated size
        // and not by the minimum, so a header with extra fields at its end is stepped over
        // correctly.
        size = u32(at_);
        if (size < minimum)
            return fail(at_, std::string(name) + " size " + std::to_string(size) + " is below " +
                                 std::to_string(minimum));
        return need(size, name);
    }
    // The attribute counts the hidden this as argument 1, so the format is argument 2 and its
    // values begin at 3.
    std::string fmt(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        // Longer text is cut at 511 characters, so a text of open length is better joined to the
        // result than passed in.
        char buf[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        return buf;
    }

    // Inflates a gzip member (window 31) or zlib stream (window 15) to at
    // most limit bytes; false with zlib's message on corrupt data or a
    // stream that does not end.
    // A block of the cube (budget true) is charged to the budget before it
    // is inflated.
    bool inflate_all(size_t at, size_t n, int window, uint64_t limit, std::string& out, std::string& error,
                     bool budget = true) const {
        if (budget) {
            // Written as a subtraction so that a large limit cannot overflow a sum. With a budget
            // of 100 and 70 already charged, 30 are left: a block of 40 is refused and one of 30
            // passes. The min keeps the difference from going below zero.
            if (limit > o_.budget - std::min(inflated_, o_.budget)) {
                error = fmt("inflating %" PRIu64 " more bytes would pass the budget of %" PRIu64
                            " bytes (--budget)",
                            limit, o_.budget);
                return false;
            }
            // The charge is the size the header announces, made before any inflating, and it stays
            // charged even if the block proves corrupt.
            inflated_ += limit;
        }
        z_stream z{};
        inflateInit2(&z, window);
        z.next_in = const_cast<unsigned char*>(p(at));
        z.avail_in = uInt(n);
        char buf[65536];
        int rc = Z_OK;
        // Only Z_OK continues the loop. When the input runs out before the stream ends, inflate
        // can make no progress and returns Z_BUF_ERROR, so a cut stream ends the loop instead of
        // spinning in it.
        while (rc == Z_OK) {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            rc = inflate(&z, Z_NO_FLUSH);
            out.append(buf, sizeof buf - z.avail_out);
            // Tested after each buffer, so out passes the limit by at most 64 KiB before the loop
            // stops. Too little data is no error here; the callers compare the final size
            // themselves.
            if (out.size() > limit) {
                rc = Z_DATA_ERROR;
                z.msg = const_cast<char*>("more data than the header announces");
            }
        }
        // The message is copied before inflateEnd, and an empty one stands for success. Codes for
        // which zlib sets no message get a general text, since an empty one would pass for a good
        // stream.
        error = rc == Z_STREAM_END  ? ""
                : rc == Z_BUF_ERROR ? "unexpected end of the compressed data"
                                    : (z.msg ? z.msg : "zlib error");
        inflateEnd(&z);
        return error.empty();
    }

    // Reads the metadata header, the mode header if the version has one, and the block itself, and
    // leaves at_ on the cube signature.
    bool meta() {
        uint32_t size;
        if (!header(StorageMetaHeader::min_size, "StorageMetaHeader", size)) return false;
        const uint32_t attrsize = u32(at_ + StorageMetaHeader::attrsize_at);
        const uint16_t version = load_le16(p(at_ + StorageMetaHeader::version_at));
        line(at_, fmt("StorageMetaHeader size %u attrsize %u version 0x%04x", size, attrsize, version));
        at_ += size;
        // With no metadata the cube signature follows at once. A mode header is not looked for,
        // whatever the version says.
        if (attrsize == 0) return true;
        // The high byte of the version is the major number: 0x0203 has major 2. The error
        // subtracts size because at_ has already moved past the header it speaks of.
        if ((version >> 8) > max_meta_major)
            return fail(at_ - size, fmt("metadata version 0x%04x is not supported", version));
        uint8_t compression = 0;
        uint32_t uncompressed = attrsize;
        // Only this major number brings a mode header. For the others the defaults above hold: the
        // block is plain, and its size is attrsize.
        if ((version >> 8) == mode_header_major) {
            if (!header(StorageModeHeader::min_size, "StorageModeHeader", size)) return false;
            compression = *p(at_ + StorageModeHeader::compression_at);
            uncompressed = u32(at_ + StorageModeHeader::uncompressed_size_at);
            line(at_, fmt("StorageModeHeader size %u compression %u hashing %u crypting %u signing %u "
                          "uncompressed_size %u",
                          size, compression, *p(at_ + 5), *p(at_ + 6), *p(at_ + 7), uncompressed));
            if (compression > compression_gzip)
                return fail(at_, fmt("unknown compression algorithm %u", compression));
            at_ += size;
        }
        if (!need(attrsize, "metadata block")) return false;
        std::string text = b_.substr(at_, attrsize), error;
        std::string desc = fmt("metadata block %u bytes", attrsize);
        if (compression == compression_gzip) {
            // A gzip member has at least a 10-byte header and an 8-byte trailer. The test must
            // come before the next line, which reads the trailer back from the end of the block.
            if (attrsize < 18) return fail(at_, "the metadata block is too short for a gzip member");
            desc += fmt(", gzip CRC-32 0x%08x length %u", u32(at_ + attrsize - 8), u32(at_ + attrsize - 4));
            text.clear();
            // The stated size is held against the reader's own limit before anything is inflated.
            // This cap stands in for the budget, which the call below leaves uncharged by passing
            // false.
            const uint64_t cap = MicroStorageLimits{}.metadata_bytes;
            if (uncompressed > cap)
                return fail(at_,
                            fmt("the mode header states %u bytes of metadata, beyond the limit of %" PRIu64,
                                uncompressed, cap));
            if (!inflate_all(at_, attrsize, gzip_window_bits, uncompressed, text, error, false))
                return fail(at_, "metadata block: " + error);
            if (text.size() != uncompressed)
                return fail(at_, fmt("the metadata inflates to %zu bytes, the mode header says %u",
                                     text.size(), uncompressed));
        }
        // Only the first 24 bytes are shown, as the block may be large and binary.
        line(at_, desc + ", starts " + quoted(text.data(), std::min<size_t>(text.size(), 24)));
        // The engine does not read the component metadata: a fault there is
        // reported and makes the file broken, but the walk goes on.
        if (!component_metadata(at_, text)) metadata_broken_ = true;
        at_ += attrsize;
        return true;
    }

    // The component layer's block inside the metadata: "QCMD", its version,
    // the chunks "info" and "cube object" (the stored component tree, whose
    // objects are listed). Offsets in its messages count from the start of
    // the (inflated) block. Metadata of another kind is only reported.
    bool component_metadata(size_t file_at, const std::string& m) const {
        // Other content is no fault: the answer is true, and the file can still be good.
        if (m.size() < 4 || m.compare(0, 4, "QCMD") != 0) {
            line(file_at, "  no component metadata (no \"QCMD\" signature)");
            return true;
        }
        size_t at = 4;
        std::string error;
        // Captures at by reference, so each message gives the position at the time of the failure.
        // The block_ readers leave at alone when they fail, so it then points at the item that
        // could not be read.
        const auto bad = [&](const std::string& what) {
            return fail(file_at, fmt("component metadata at block offset %zu: %s", at, what.c_str()));
        };
        int64_t version = 0;
        if (!block_integer(m, at, version)) return bad("no version integer");
        // The version decides two things: how it is printed, and whether the tree has to pass
        // through the converter. In the newer form each byte is one part, so 0x01020304 prints as
        // 1.2.3.04.
        const bool old_layout = version <= Quorvelutils::LastOldMetaVersion;
        if (old_layout)
            line(file_at, fmt("  component metadata version %d (old layout)", int(version)));
        else
            line(file_at, fmt("  component metadata version %u.%u.%u.%02u", unsigned(version >> 24) & 0xFF,
                              unsigned(version >> 16) & 0xFF, unsigned(version >> 8) & 0xFF,
                              unsigned(version) & 0xFF));
        // Both chunks must be there, in this order. Each is a name, a size and that many bytes.
        for (const char* expected : {"info", "cube object"}) {
            std::string name;
            int64_t size = 0;
            if (!block_string(m, at, name)) return bad("no chunk name");
            if (name != expected) return bad("chunk \"" + name + "\" where \"" + expected + "\" belongs");
            if (!block_integer(m, at, size) || size < 0)
                return bad("chunk \"" + name + "\" has no valid size");
            // at never passes the end of the block, so the difference is what is left. The cast is
            // sound because a negative size was refused just above.
            if (uint64_t(size) > m.size() - at)
                return bad(fmt("chunk \"%s\" of %" PRId64 " bytes runs past the block", name.c_str(), size));
            line(file_at,
                 fmt("  chunk \"%s\" %" PRId64 " bytes at block offset %zu", name.c_str(), size, at));
            if (name == "cube object") {
                if (size == 0) return bad("the chunk \"cube object\" is empty");
                if (old_layout) {
                    std::string converted;
                    if (!convert_old(m.substr(at, size_t(size)), int32_t(version), converted, error))
                        return bad("the old metadata does not convert: " + error);
                    line(file_at, "  old metadata converted to the current layout:");
                    if (!component_tree(file_at, converted)) return bad("the converted tree is unreadable");
                } else if (!component_tree(file_at, m.substr(at, size_t(size)))) {
                    return bad("the stored tree is unreadable");
                }
            }
            // Moves on by the stated size and not by what the tree reader used, so the next chunk
            // is found whatever this one holds.
            at += size_t(size);
        }
        if (at != m.size()) line(file_at, fmt("  %zu bytes after the chunks (not read)", m.size() - at));
        return true;
    }

    // Reads a tag byte, then 1, 2 or 4 bytes, lowest first. at moves only on success.
    static bool block_integer(const std::string& m, size_t& at, int64_t& value) {
        if (at >= m.size()) return false;
        const uint8_t tag = uint8_t(m[at]);
        const size_t n = tag == 2 ? 1 : tag == 3 ? 2 : tag == 4 ? 4 : 0;
        if (n == 0 || m.size() - at - 1 < n) return false;
        uint32_t bits = 0;
        for (size_t i = 0; i < n; ++i) bits |= uint32_t(uint8_t(m[at + 1 + i])) << (8 * i);
        // The casts restore the sign at the width that was stored: 02 FF gives -1, and 03 2C 01
        // gives 0x012C, which is 300.
        value = n == 1 ? int8_t(bits) : n == 2 ? int16_t(bits) : int32_t(bits);
        at += 1 + n;
        return true;
    }

    // Reads a tag, a length of one byte (tag 6) or four (tag 12), then the text. 06 04 and the
    // four letters of "info" give that name and move at by 6. On failure at and value keep what
    // they had.
    static bool block_string(const std::string& m, size_t& at, std::string& value) {
        if (at >= m.size()) return false;
        const uint8_t tag = uint8_t(m[at]);
        size_t length = 0, head = 0;
        // The size tests are part of the choice of tag, so a block that ends inside the length
        // falls to the last branch and is refused before the length is read.
        if (tag == 6 && m.size() - at >= 2) {
            length = uint8_t(m[at + 1]);
            head = 2;
        } else if (tag == 12 && m.size() - at >= 5) {
            length = load_le32(reinterpret_cast<const unsigned char*>(m.data()) + at + 1);
            head = 5;
        } else {
            return false;
        }
        // The branches above made sure of the head bytes, so the difference cannot wrap and a huge
        // stated length is simply refused.
        if (m.size() - at - head < length) return false;
        value = m.substr(at + head, length);
        at += head + length;
        return true;
    }

    // The old layout's chunk through the library's converter: the converted
    // (binary) stream, or the converter's message.
    static bool convert_old(const std::string& chunk, int32_t version, std::string& converted,
                            std::string& error) {
        try {
            vcl::TStringStream source(chunk);
            Quorvelutils::TMetaDataConverter converter(&source, version);
            vcl::TStream* output = converter.Output();
            converted.resize(size_t(output->Size()));
            output->ReadBuffer(converted.data(), int64_t(converted.size()));
            return true;
        } catch (vcl::Exception& e) {
            error = e.Message();
            return false;
        }
    }

    // The objects of the stored tree, indented as stored (text form; a
    // binary stream is turned into text first).
    bool component_tree(size_t file_at, const std::string& tree) const {
        std::string stored = tree;
        // "TPF0" opens the binary form of a component stream, which is what the converter's output
        // and a stored binary tree are recognized by. Anything else is taken as text already.
        if (tree.compare(0, 4, "TPF0") == 0) {
            line(file_at, fmt("  stored tree: binary component stream, %zu bytes", tree.size()));
            try {
                vcl::TStringStream binary(tree), converted;
                vcl::ObjectBinaryToText(&binary, &converted);
                stored = converted.DataString();
            } catch (vcl::Exception&) {
                return false;
            }
        }
        // The root must be of this class. The test is on the first 22 characters, so it also
        // refuses text that is no component tree at all.
        if (stored.compare(0, 22, "object TMetaDataObject") != 0) return false;
        std::istringstream lines(stored);
        std::string text;
        size_t listed = 0, objects = 0;
        while (std::getline(lines, text)) {
            // Lines that end in CR LF keep the CR after getline, and quoted() would show it as
            // \x0D.
            if (!text.empty() && text.back() == '\r') text.pop_back();
            const size_t indent = text.find_first_not_of(' ');
            // Keeps just the lines that open an object, at any depth; properties and "end" lines
            // are passed over. The indent stays in the printed text and shows the nesting.
            if (indent == std::string::npos || text.compare(indent, 7, "object ") != 0) continue;
            ++objects;
            // Four lines are allowed for each value asked for, so the default of 10 lists up to 40
            // objects.
            if (listed++ < o_.values * 4) line(file_at, "    " + quoted(text.data(), text.size()));
        }
        if (objects > listed) line(file_at, fmt("    ... %zu objects in all", objects));
        return true;
    }

    // Reads the counts and then a header for each dimension and fact, and refuses what the later
    // steps could not work with. Those steps rely on these checks and do not repeat them.
    bool cube() {
        if (!need(signature_size, "cube signature")) return false;
        if (std::memcmp(p(at_), cube_signature, signature_size) != 0)
            return fail(at_, "not a cube signature");
        line(at_, "cube signature \"MY\\r\\n\"");
        at_ += signature_size;
        uint32_t size;
        if (!header(StorageCubeHeader::min_size, "StorageCubeHeader", size)) return false;
        recs_ = u32(at_ + StorageCubeHeader::recs_at);
        dims_ = *p(at_ + StorageCubeHeader::dims_at);
        facts_ = *p(at_ + StorageCubeHeader::facts_at);
        braids_ = *p(at_ + StorageCubeHeader::braids_at);
        line(at_, fmt("StorageCubeHeader size %u flags %u ver %u recs %u dims %u facts %u braids %u", size,
                      u32(at_ + 4), load_le16(p(at_ + 8)), recs_, dims_, facts_, braids_));
        // There can be no more braids than dimensions, because each braid holds at least one.
        if (recs_ == 0 || dims_ == 0 || dims_ > max_dims || braids_ == 0 || braids_ > dims_)
            return fail(at_, "records, dimensions or braids out of range");
        at_ += size;
        // Dimensions come first, then facts, in one shared header layout. The index i runs over
        // both, and a fact's own number is i less the number of dimensions.
        for (uint32_t i = 0; i < dims_ + facts_; ++i) {
            const bool fact = i >= dims_;
            const char* what = fact ? "fact header" : "dimension header";
            if (!header(H::min_size, what, size)) return false;
            const char* name = reinterpret_cast<const char*>(p(at_ + H::name_at));
            // strnlen stops at the end of the field, so a name that fills it needs no closing
            // zero.
            Dim d{std::string(name, strnlen(name, H::name_size)), *p(at_ + H::type_at),
                  u32(at_ + H::array_length_at), u32(at_ + H::values_at), u32(at_ + H::dim_no_at)};
            const char* comment = reinterpret_cast<const char*>(p(at_ + H::comment_at));
            // Printed before the checks below, so that a refused header's contents can be seen
            // above the error.
            line(at_, fmt("%s %u: name %s type %u (%s) array_length %u values %u dim_no %u size %u", what,
                          fact ? i - dims_ : i, quoted(d.name.data(), d.name.size()).c_str(), d.type,
                          code_name(d.type), d.width, d.values, d.dim_no, size) +
                          (size > H::min_size || *comment
                               ? " comment " + quoted(comment, strnlen(comment, size - H::comment_at))
                               : ""));
            if (fact) {
                if (d.type != fact_storage_type || d.values != 0)
                    return fail(at_, "a fact header must have type 14 and values 0");
                fact_names_.push_back(d.name);
            } else {
                // A dimension cannot have more distinct values than there are records. A count of
                // 0 would also make braids() divide by zero when it takes an index modulo the
                // count.
                if (d.values == 0 || d.values > recs_) return fail(at_ + H::values_at, "values out of range");
                if (d.dim_no >= dims_) return fail(at_ + H::dim_no_at, "dim_no out of range");
                // Together with the range check this makes the numbers a permutation: with three
                // dimensions they are 0, 1 and 2 in some order.
                for (const Dim& o : dims_list_)
                    if (o.dim_no == d.dim_no) return fail(at_ + H::dim_no_at, "dim_no used twice");
                // The two string types are let through by name as they have no fixed element size.
                // For every other type accepted here values() can count on a size above 0.
                if (storage_value_size(d.type) == 0 && d.type != sc_fixed_string && d.type != sc_string_ptr)
                    return fail(at_ + H::type_at, "unknown storage type code");
                // A width must be given for a fixed string and must be 0 for any other type; the
                // != catches both mistakes at once.
                if ((d.type == sc_fixed_string) != (d.width != 0) || d.width > max_fixed_string_width)
                    return fail(at_ + H::array_length_at, "array_length does not fit the type");
                dims_list_.push_back(d);
            }
            at_ += size;
        }
        return true;
    }

    // Takes one block for each dimension, in the order of the headers. All values are stepped
    // through, though only the first few are shown, so a block that ends too early is found.
    bool values() {
        for (const Dim& d : dims_list_) {
            uint32_t size;
            if (!header(StorageDimensionValuesHeader::min_size, "StorageDimensionValuesHeader", size))
                return false;
            const uint32_t compressed = u32(at_ + StorageDimensionValuesHeader::compressed_at);
            const uint32_t uncompressed = u32(at_ + StorageDimensionValuesHeader::uncompressed_at);
            const size_t start = at_;
            at_ += size;
            if (!need(compressed, "value block")) return false;
            std::string bytes, error;
            // A zlib stream ends in its Adler-32, highest byte first, unlike the gzip trailer,
            // which is little-endian. It is only printed here; zlib compares it while inflating.
            const uint32_t adler = compressed >= 4 ? uint32_t(p(at_ + compressed - 4)[0]) << 24 |
                                                         uint32_t(p(at_ + compressed - 3)[0]) << 16 |
                                                         uint32_t(p(at_ + compressed - 2)[0]) << 8 |
                                                         p(at_ + compressed - 1)[0]
                                                   : 0;
            line(start, fmt("values of %s: compressed %u uncompressed %u adler-32 0x%08x",
                            quoted(d.name.data(), d.name.size()).c_str(), compressed, uncompressed, adler));
            if (!inflate_all(at_, compressed, 15, uncompressed, bytes, error))
                return fail(at_, "value block: " + error);
            if (bytes.size() != uncompressed)
                return fail(start, fmt("the values inflate to %zu bytes, the header says %u", bytes.size(),
                                       uncompressed));
            std::string shown;
            size_t pos = 0;
            const size_t elem = size_t(storage_value_size(d.type));
            for (uint32_t i = 0; i < d.values; ++i) {
                std::string v;
                if (d.type == sc_fixed_string || d.type == sc_string_ptr) {
                    // A fixed string is searched for its zero over its width at most, or over what
                    // is left of the block if that is less. Other strings may run to the end of
                    // the block.
                    const size_t limit = d.type == sc_fixed_string
                                             ? std::min<size_t>(d.width, bytes.size() - pos)
                                             : bytes.size() - pos;
                    const size_t n = strnlen(bytes.data() + pos, limit);
                    // Reaching the limit without a zero is an error unless the string fills its
                    // width. At the end of the block the limit is 0 and so is n, so a missing
                    // string is refused here too.
                    if (n == limit && !(d.type == sc_fixed_string && n == d.width))
                        return fail(at_, fmt("value %u of %s has no end", i, d.name.c_str()));
                    v = quoted(bytes.data() + pos, n);
                    // A string that fills its width has no closing zero, and a shorter one has.
                    // With width 4, "ABCD" takes 4 bytes and "AB" takes 3, so values are packed
                    // and not padded.
                    pos += n + (n == d.width && d.type == sc_fixed_string ? 0 : 1);
                } else {
                    if (bytes.size() - pos < elem)
                        return fail(at_, fmt("value %u of %s is missing", i, d.name.c_str()));
                    v = scalar(d.type, bytes.data() + pos);
                    pos += elem;
                }
                if (i < o_.values) shown += (i ? ", " : "") + v;
            }
            line(at_, "  " + shown + (d.values > o_.values ? fmt(", ... (%u values)", d.values) : ""));
            at_ += compressed;
        }
        return true;
    }

    // The caller has checked that the value's bytes are there. They are put together lowest first,
    // whatever the machine's own byte order.
    std::string scalar(uint8_t type, const char* q) const {
        const auto* u = reinterpret_cast<const unsigned char*>(q);
        uint64_t v = 0;
        const size_t n = size_t(storage_value_size(type));
        for (size_t i = 0; i < n; ++i) v |= uint64_t(u[i]) << (8 * i);
        switch (type) {
        case sc_char:
            return quoted(q, 1);
        case sc_int8:
            return std::to_string(int8_t(v));
        case sc_int16:
            return std::to_string(int16_t(v));
        case sc_int32:
            return std::to_string(int32_t(v));
        case sc_int64:
        case sc_time:
        case sc_date:
        case sc_timestamp:
            // Times, dates and timestamps are shown as the stored number, not as a calendar value.
            return std::to_string(int64_t(v));
        case sc_float: {
            float f;
            const uint32_t w = uint32_t(v);
            std::memcpy(&f, &w, 4);
            // Nine digits for a float, and 17 for a double below, are enough to read the same
            // value back.
            return fmt("%.9g", double(f));
        }
        case sc_double: {
            double x;
            std::memcpy(&x, &v, 8);
            return fmt("%.17g", x);
        }
        default:
            return std::to_string(v);
        }
    }

    // A braid packs the value indexes of several neighbouring dimensions into one 32-bit word per
    // record, the first dimension as the lowest digit. The dimensions are taken in header order,
    // not by dim_no.
    bool braids() {
        uint32_t placed = 0;
        std::vector<std::vector<uint32_t>> indexes(dims_list_.size());
        for (uint32_t b = 0; b < braids_; ++b) {
            if (!need(column_block_header_size, "braid column header")) return false;
            const uint32_t size = u32(at_), length = u32(at_ + 4);
            const size_t start = at_;
            at_ += column_block_header_size;
            if (!need(size, "braid column")) return false;
            line(start,
                 fmt("braid %u: %u dimensions, gzip member %u bytes", b, length, size) + trailer(at_, size));
            // placed never passes dims_, so the subtraction cannot wrap. The last braid must use
            // up the rest exactly, which also gives every dimension its row in indexes for the
            // printing below.
            if (length == 0 || length > dims_ - placed || (b + 1 == braids_ && placed + length != dims_))
                return fail(start + 4, "the braid lengths do not add up to the number of dimensions");
            uint64_t product = 1;
            // Tested after each factor: both are below 2^32, so the 64-bit product cannot overflow
            // before it is refused.
            for (uint32_t k = placed; k < placed + length; ++k)
                if ((product *= dims_list_[k].values) > 0xFFFFFFFFu)
                    return fail(start + 4, "the braid's counts pass 32 bits");
            std::string words, error;
            // The record count is widened first, as four bytes each for more than 2^30 records
            // would wrap in 32 bits.
            if (!inflate_all(at_, size, gzip_window_bits, uint64_t(recs_) * 4, words, error))
                return fail(at_, "braid: " + error);
            if (words.size() != uint64_t(recs_) * 4)
                return fail(at_, fmt("the braid inflates to %zu bytes, %" PRIu64 " expected", words.size(),
                                     uint64_t(recs_) * 4));
            uint64_t divisor = 1;
            for (uint32_t k = placed; k < placed + length; ++k) {
                // Takes one digit out of the word. With counts 3 and 4 a word of 7 gives 7 % 3 / 1
                // = 1 for the first dimension and 7 % 12 / 3 = 2 for the second.
                const uint64_t modulus = divisor * dims_list_[k].values;
                for (uint32_t r = 0; r < recs_ && r < o_.records; ++r)
                    indexes[k].push_back(uint32_t(
                        (load_le32(reinterpret_cast<const unsigned char*>(words.data()) + 4 * r) % modulus) /
                        divisor));
                divisor = modulus;
            }
            // Checks every record, not only those shown. The modulo above would hide a word that
            // is too large: with counts 3 and 4 the words run from 0 to 11, and 12 would look like
            // index 0 in both.
            for (uint32_t r = 0; r < recs_; ++r)
                if (load_le32(reinterpret_cast<const unsigned char*>(words.data()) + 4 * r) >= product)
                    return fail(at_, fmt("record %u holds a value index out of range", r));
            placed += length;
            at_ += size;
        }
        // Waits for the last braid, since a record's indexes are spread over all of them.
        for (uint32_t r = 0; r < recs_ && r < o_.records; ++r) {
            std::string text = fmt("  record %u:", r);
            for (size_t k = 0; k < dims_list_.size(); ++k)
                text += " " + dims_list_[k].name + "=" + std::to_string(indexes[k][r]);
            line(at_, text);
        }
        return true;
    }

    std::string trailer(size_t at, uint32_t size) const {
        // Below 18 bytes there is no room for a gzip header and trailer, and reading back from the
        // end could leave the block. The caller must have checked that the block itself is there.
        if (size < 18) return "";
        return fmt(", CRC-32 0x%08x length %u", u32(at + size - 8), u32(at + size - 4));
    }

    // Each fact is stored as planes, and a plane holds one byte of the double for every record.
    // All planes of a fact are kept until its first values are printed, then released before the
    // next fact.
    bool facts() {
        for (uint32_t f = 0; f < facts_; ++f) {
            std::vector<std::string> planes(fact_planes);
            for (int pl = 0; pl < fact_planes; ++pl) {
                if (!need(column_block_header_size, "fact plane header")) return false;
                // Only the size word of the plane's header is used; the rest is stepped over.
                const uint32_t size = u32(at_);
                const size_t start = at_;
                at_ += column_block_header_size;
                if (!need(size, "fact plane")) return false;
                line(start, fmt("fact %u %s plane %d: gzip member %u bytes", f,
                                quoted(fact_names_[f].data(), fact_names_[f].size()).c_str(), pl, size) +
                                trailer(at_, size));
                std::string error;
                if (!inflate_all(at_, size, gzip_window_bits, recs_, planes[pl], error))
                    return fail(at_, "fact plane: " + error);
                if (planes[pl].size() != recs_)
                    return fail(
                        at_, fmt("the plane inflates to %zu bytes, %u expected", planes[pl].size(), recs_));
                at_ += size;
            }
            std::string text = "  first values:";
            for (uint32_t r = 0; r < recs_ && r < o_.records; ++r) {
                uint64_t bits = 0;
                // Plane 0 gives the lowest byte. The double 1.0 has the bits 0x3FF0000000000000,
                // so its record holds 3F in plane 7, F0 in plane 6 and 0 in the others.
                for (int pl = 0; pl < fact_planes; ++pl) bits |= uint64_t(uint8_t(planes[pl][r])) << (8 * pl);
                double x;
                std::memcpy(&x, &bits, 8);
                text += fmt(" %.17g", x);
            }
            line(at_, text);
        }
        return true;
    }

    bool end() {
        line(at_, fmt("end of the cube (%zu bytes)", at_));
        // Bytes after the cube are reported but do not make the file broken.
        if (at_ != b_.size()) line(at_, fmt("%zu bytes follow the cube", b_.size() - at_));
        return true;
    }

    const std::string& b_;
    const Options& o_;
    bool metadata_broken_ = false;
    size_t at_ = 0;
    // Bytes charged so far by the cube's blocks. It is mutable because inflate_all() is const and
    // still has to count.
    mutable uint64_t inflated_ = 0;
    uint32_t recs_ = 0, dims_ = 0, facts_ = 0, braids_ = 0;
    // In file order, which is the order of the value blocks and of the braids' digits. fact_names_
    // likewise follows the order of the fact planes.
    std::vector<Dim> dims_list_;
    std::vector<std::string> fact_names_;
};

// The engine's reader over the whole file: "ok", or its error and the
// offset it had read up to.
bool engine_read(const std::string& file, uint64_t budget) {
    std::istringstream in(file, std::ios::in | std::ios::binary);
    vorn::raw_basic_istream<char> raw(&in);
    try {
        MicroStorageLimits limits;
        // Only this limit is replaced; the others keep the reader's defaults. The reader gets the
        // full budget, whatever the walk has used of its own.
        limits.inflated_bytes = budget;
        // Opening the storage and building the cube are both inside the try, so a fault in either
        // is reported the same way. The cube is declared last and so is destroyed before the
        // storage it was built from.
        const MicroStorageP storage(new MicroStorage(raw, nullptr, limits));
        const HyperCubeP cube(new MicroCube(*storage));
        std::printf("reader: ok, %u records, %u dimensions, %u facts\n", cube->record_count(),
                    cube->dimension_count(), cube->fact_count());
        return true;
    } catch (const olap_exception& e) {
        // tellg() returns -1 while the stream is marked as failed, as it is after a read past the
        // end. Clearing the state first gives the real offset.
        in.clear();
        // Negative codes are printed in decimal and the others in hexadecimal, so -5 stays -5 and
        // 22 becomes 0x16.
        const std::string code = int32_t(e.code) < 0 ? std::to_string(int32_t(e.code)) : "0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", unsigned(e.code));
            return std::string(hex);
        }();
        std::printf("reader: error %s after offset %lld: %s\n", code.c_str(),
                    static_cast<long long>(in.tellg()), e.what());
    } catch (const std::exception& e) {
        std::printf("reader: %s\n", e.what());
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    vcl::HoldClosedStandardDescriptors();
    Options o;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        // An option given last, without its value, matches no option test and is no path because
        // of its dash, so it ends in the usage message. A second path does too.
        if (!std::strcmp(argv[i], "--values") && i + 1 < argc)
            o.values = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--records") && i + 1 < argc)
            o.records = std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--budget") && i + 1 < argc)
            o.budget = std::strtoull(argv[++i], nullptr, 10);
        else if (!o.path && argv[i][0] != '-')
            o.path = argv[i];
        else
            usage = true;
    }
    if (usage || !o.path) {
        std::fprintf(stderr, "usage: %s [--values N] [--records N] [--budget BYTES] <cube file>\n", argv[0]);
        return 2;
    }
    const int fd = vcl::OpenForReading(o.path);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", argv[0], o.path, std::strerror(errno));
        return 2;
    }
    std::string file;
    char block[65536];
    // Reads until a call returns 0, so the size is not needed beforehand. The whole file is held
    // in memory, and the walk and the reader both work on this one copy.
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) != 0;) {
        // A read broken off by a signal has taken nothing and is tried again. It must be sorted
        // out before the next test, which gives up on any other error.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], o.path, std::strerror(errno));
            ::close(fd);
            return 2;
        }
        file.append(block, size_t(n));
    }
    ::close(fd);
    std::printf("%s: %zu bytes\n", o.path, file.size());
    // The two results are taken in separate statements so that the reader also runs, and reports,
    // when the walk has failed. Joining the calls with && would skip it.
    const bool walked = Dumper(file, o).walk();
    const bool read = engine_read(file, o.budget);
    return walked && read ? 0 : 1;
}
