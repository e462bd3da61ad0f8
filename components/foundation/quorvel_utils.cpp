/*
 * Makes a source stream rereadable through a cache, and adds helpers for string lists, wildcards,
 * paths, bitmaps and controls. While caching is on, bytes read from the source are also appended
 * to the cache, so positions since BeginCaching can be visited again without moving the source
 * back. The wildcard matcher compiles on first use after a new pattern, and the bitmap loader
 * fetches its bytes through a replaceable reader before checking the header.
 */
#include "components/foundation/quorvel_utils.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "common/format.h"
#include "components/foundation/data_loader.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "platform/classes/strings.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/strutils.h"
#include "platform/ui/controls.h"

namespace Quorvelcube {

namespace {

constexpr int64_t skip_block = 65536;
constexpr int64_t read_rest_block = 4096;

} // namespace

TStreamCacher::~TStreamCacher() = default;

// Nested calls share the outermost cache. Its base is the source position at that moment, so cache
// offset 0 stands for source position base.
void TStreamCacher::BeginCaching() {
    if (depth_++ == 0) {
        cache_.reset(vcl::Create<TCacheImplementation>());
        cache_->base = source_->Position();
    }
}

int32_t TStreamCacher::EndCaching() {
    const int32_t before = depth_;
    if (depth_ == 1) cache_.reset();
    if (depth_ > 0) --depth_;
    return before;
}

int64_t TStreamCacher::read_source_into_cache(void* buffer, int64_t count) {
    const int64_t got = source_->Read(buffer, count);
    if (got > 0) {
        // Appending leaves the cache position at the end, which is where the next read has to
        // continue.
        cache_->Seek(0, vcl::soFromEnd);
        cache_->WriteBuffer(buffer, got);
        cache_->cached_end = cache_->Size();
    }
    return got;
}

int64_t TStreamCacher::Read(void* buffer, int64_t count) {
    if (!cache_) return source_->Read(buffer, count);
    if (count <= 0) return 0;
    // A null buffer skips count bytes. They still pass through Read, in blocks of at most 65536,
    // so that they land in the cache; a short block means the source ran out.
    if (!buffer) {
        std::vector<char> scratch(static_cast<size_t>(std::min(count, skip_block)));
        int64_t done = 0;
        while (done < count) {
            const int64_t want = std::min<int64_t>(count - done, static_cast<int64_t>(scratch.size()));
            const int64_t got = Read(scratch.data(), want);
            done += got;
            if (got < want) break;
        }
        return done;
    }
    auto* out = static_cast<char*>(buffer);
    int64_t from_cache = 0;
    const int64_t pos = cache_->Position();
    // With cached_end 10, position 6 and count 10, four bytes come from the cache and the other
    // six are asked of the source.
    if (pos < cache_->cached_end) {
        from_cache = std::min(count, cache_->cached_end - pos);
        cache_->ReadBuffer(out, from_cache);
        if (from_cache == count) return count;
    }
    return from_cache + read_source_into_cache(out + from_cache, count - from_cache);
}

int64_t TStreamCacher::Write(const void*, int64_t) {
    return 0;
}

int64_t TStreamCacher::Seek(int64_t offset, int origin) {
    if (!cache_) return source_->Seek(offset, origin);
    if ((origin == vcl::soFromEnd && offset > 0) || (origin == vcl::soFromBeginning && offset < 0))
        throw EOLAPValueError(ERR_SC_INV_OFFSET, {offset, origin});
    // The end is unknown until the source is read out, so the rest is pulled into the cache first.
    // The complete flag spares later seeks that work.
    if (origin == vcl::soFromEnd && !cache_->complete) {
        char block[read_rest_block];
        while (read_source_into_cache(block, read_rest_block) > 0) {
        }
        cache_->complete = true;
    }
    int64_t target;
    switch (origin) {
    case vcl::soFromBeginning:
        // Callers use source positions: with base 100, seeking to 150 gives target 50, and the
        // value returned is 50 + 100 = 150.
        target = offset - cache_->base;
        break;
    case vcl::soFromCurrent:
        target = offset + cache_->Position();
        break;
    case vcl::soFromEnd:
        target = offset + cache_->Size();
        break;
    default:
        throw EOLAPValueError(ERR_SC_INV_ORIGIN, {origin});
    }
    if (target < 0) throw EOLAPOutOfRange(ERR_SC_CACH_BOUND, {target + cache_->base});
    // A target beyond the cached part is reached by reading on. If the source ends first, the
    // position returned is where it ended.
    if (target > cache_->cached_end) {
        cache_->Seek(0, vcl::soFromEnd);
        Read(nullptr, target - cache_->cached_end);
    } else {
        cache_->SetPosition(target);
    }
    return cache_->Position() + cache_->base;
}

void read_strings(vcl::TReader* reader, vcl::TStrings* strings) {
    reader->ReadListBegin();
    strings->Clear();
    while (!reader->EndOfList()) strings->Add(reader->ReadString());
    reader->ReadListEnd();
}

void write_strings(vcl::TWriter* writer, const vcl::TStrings* strings) {
    writer->WriteListBegin();
    for (int i = 0; i < strings->Count(); ++i) writer->WriteString(strings->Get(i));
    writer->WriteListEnd();
}

std::string value_from_index(const vcl::TStrings* strings, int index) {
    const std::string line = strings->Get(index);
    // Skips the name and the separator: for "Region=5" the value starts at 6 + 1 = 7, giving "5".
    const size_t start = strings->Names(index).size() + 1;
    return start < line.size() ? line.substr(start) : std::string();
}

TWildcardMatch::~TWildcardMatch() = default;

void TWildcardMatch::Pattern(const std::string& pattern) {
    if (pattern == pattern_) return;
    pattern_ = pattern;
    // The compiled matchers belong to the former pattern, so they go with it; Match builds new
    // ones when needed.
    matcher_.reset();
}

bool TWildcardMatch::Match(const std::string& text, bool ignore_case) {
    if (!matcher_) matcher_ = std::make_unique<Matcher>();
    Matcher& m = *matcher_;
    if (ignore_case) {
        if (!m.case_free) {
            const std::string lower = vcl::AnsiLowerCase(pattern_);
            m.case_free.emplace(lower);
            // An all-lowercase pattern is the same in both modes, so the compiled matcher is
            // copied instead of being built twice.
            if (lower == pattern_) m.case_sensitive = m.case_free;
        }
        return m.case_free->Matches(vcl::AnsiLowerCase(text));
    }
    if (!m.case_sensitive) m.case_sensitive.emplace(pattern_);
    return m.case_sensitive->Matches(text);
}

std::string NormalizePath(const std::string& path, vcl::TObject*) {
    if (path.empty()) return path;
    // A URL: a scheme (a letter, then letters, digits, '+', '-', '.') and "://".
    const size_t colon = path.find("://");
    if (colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(path[0])) &&
        std::all_of(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
        return path;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    // Dots are resolved on the text alone, so the file need not exist and links are not followed:
    // "/data/a/../b" becomes "/data/b".
    return absolute.lexically_normal().string();
}

namespace {

bitmap_t::reader_t& bitmap_reader() {
    static bitmap_t::reader_t reader = Quorvelutils::read_embedded_bitmap;
    return reader;
}

int32_t load_le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(s[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
}

uint16_t load_le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

} // namespace

bitmap_t::reader_t bitmap_t::set_reader(reader_t reader) {
    reader_t previous = std::move(bitmap_reader());
    bitmap_reader() = std::move(reader);
    return previous;
}

// With ignore_missing, an invalid image is passed over as well as a missing one, since both raise
// vcl::Exception. The former image then stays, but the glyph count has already changed.
void bitmap_t::load(const std::string& name, int glyph_count, bool ignore_missing) {
    glyph_count_ = std::max(glyph_count, 0);
    std::string bmp;
    try {
        if (!bitmap_reader() || !bitmap_reader()(name, bmp))
            throw vcl::Exception(vorn::format_to_string("Bitmap resource '%s' not found.", name.c_str()));
        assign_bmp(std::move(bmp), glyph_count_);
    } catch (const vcl::Exception&) {
        if (!ignore_missing) throw;
    }
}

void bitmap_t::assign_bmp(std::string bmp, int glyph_count) {
    // File header (14 bytes) and the size of the info header behind it.
    constexpr size_t file_header = 14;
    constexpr size_t core_header = 12;
    constexpr size_t info_header = 40;
    int32_t width = 0, height = 0;
    bool valid = bmp.size() >= file_header + 4 && bmp[0] == 'B' && bmp[1] == 'M';
    if (valid) {
        // The field at offset 14 tells the layout: 12 means 16-bit sizes at offsets 18 and 20, 40
        // or more means 32-bit sizes at 18 and 22.
        const uint32_t header = static_cast<uint32_t>(load_le32(bmp, file_header));
        if (header == core_header && bmp.size() >= file_header + core_header) {
            width = load_le16(bmp, file_header + 4);
            height = load_le16(bmp, file_header + 6);
        } else if (header >= info_header && bmp.size() >= file_header + info_header) {
            width = load_le32(bmp, file_header + 4);
            height = load_le32(bmp, file_header + 8);
            // A negative height marks rows stored top-down.
            if (height < 0 && height != INT32_MIN) height = -height;
        } else {
            valid = false;
        }
    }
    // INT32_MIN was left negative because negating it would overflow, so it is rejected here. The
    // members are assigned after this check, which keeps the former image on failure.
    if (!valid || width <= 0 || height <= 0) throw vcl::Exception("Bitmap image is not valid");
    bmp_ = std::move(bmp);
    width_ = width;
    height_ = height;
    glyph_count_ = std::max(glyph_count, 0);
}

// Sends the message to direct children that are not windowed controls, yet returns the number of
// all direct children, windowed ones included.
int broadcast_to_graphic_controls(vcl::TWinControl* control) {
    const int count = control->ControlCount();
    for (int i = 0; i < count; ++i) {
        vcl::TControl* child = control->Controls(i);
        if (!child->Is<vcl::TWinControl>()) child->Perform(QuorvelGraphicBroadcast, 0, 0);
    }
    return count;
}

// Gives null both through hook and as the result, whatever the component, so callers must cope
// without a designer.
IDesignerHook* get_designer(vcl::TComponent*, IDesignerHook*& hook) {
    hook = nullptr;
    return hook;
}

std::string get_design_unique_name(vcl::TComponent*) {
    return std::string();
}

} // namespace Quorvelcube
