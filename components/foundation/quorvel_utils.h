// Small services the components share: a stream that can go back over what
// it read, string lists as list values of component streams, wildcard
// matching, path normalisation, glyph strips, the designer hooks and a
// broadcast to the graphic child controls of a window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/streams/stream.h"
#include "platform/sysutils/wildcard.h"

namespace vcl {
class TComponent;
class TReader;
class TWriter;
class TStrings;
class TWinControl;
} // namespace vcl

namespace Quorvelcube {

// A stream over a forward-only source (not owned) that keeps every byte it
// reads while caching is on, so the reader can seek back over them. Outside
// caching it only forwards. Seek errors: EOLAPValueError 232 "Invalid Offset
// value (%d) for Origin (%d) in Seek operation." (from the end forwards, or
// from the beginning backwards), 231 "Invalid Origin value (%d) in Seek
// operation.", EOLAPOutOfRange 233 "Can not move to position (%d) that
// before position where caching start.". Writing writes nothing.
class TStreamCacher : public vcl::TStream {
    VCL_CLASS(TStreamCacher, vcl::TStream)
public:
    // The cached bytes: cached byte i is source byte base + i.
    class TCacheImplementation : public vcl::TMemoryStream {
        VCL_CLASS(TCacheImplementation, vcl::TMemoryStream)
    public:
        int64_t base = 0;
        int64_t cached_end = 0;
        // The source was read to its end.
        bool complete = false;
    };

    explicit TStreamCacher(vcl::TStream* source) : source_(source) {}
    ~TStreamCacher() override;

    // The outermost call starts caching at the source's position.
    void BeginCaching();
    // The outermost call drops the cached bytes; reading goes on from the
    // source's position, the end of what was cached. Returns the depth
    // before the call.
    int32_t EndCaching();
    int32_t caching_depth() const noexcept { return depth_; }
    // The cache while caching; its memory holds the cached bytes in order.
    const TCacheImplementation* cache() const noexcept { return cache_.get(); }

    // A null buffer skips count bytes forward (caching them).
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Seeking from the end reads the rest of the source into the cache.
    int64_t Seek(int64_t offset, int origin) override;

private:
    int64_t read_source_into_cache(void* buffer, int64_t count);

    vcl::TStream* source_;
    vcl::TOwned<TCacheImplementation> cache_;
    int32_t depth_ = 0;
};

// The strings of a list value of a component stream (the list is cleared
// first) and the other way.
void read_strings(vcl::TReader* reader, vcl::TStrings* strings);
void write_strings(vcl::TWriter* writer, const vcl::TStrings* strings);
// The value part of the line "name=value" at index.
std::string value_from_index(const vcl::TStrings* strings, int index);

// A wildcard pattern ('*', '?', sets with "[!...]" negated; see
// vcl::TWildcardPattern) matching whole texts character by character, with
// or without regard to case (both sides lower-cased by vcl::AnsiLowerCase);
// each form is compiled on first use. std::invalid_argument for a pattern
// that does not compile.
class TWildcardMatch {
public:
    TWildcardMatch() = default;
    explicit TWildcardMatch(const std::string& pattern) { Pattern(pattern); }
    ~TWildcardMatch();

    void Pattern(const std::string& pattern);
    const std::string& Pattern() const noexcept { return pattern_; }
    bool Match(const std::string& text, bool ignore_case);

    struct Matcher {
        std::optional<vcl::TWildcardPattern> case_sensitive;
        std::optional<vcl::TWildcardPattern> case_free;
    };

private:
    std::string pattern_;
    std::unique_ptr<Matcher> matcher_;
};

// The stored form of a path: a URL ("scheme://...") unchanged, any other
// non-empty path absolute and lexically normal (relative to the current
// directory, no existence check), "" for "". The host, which served the
// hosting container's location elsewhere, is not used.
std::string NormalizePath(const std::string& path, vcl::TObject* host = nullptr);

// A strip of equal-width glyphs from BMP bytes: glyph n occupies the columns
// n * glyph_width() to n * glyph_width() + glyph_width() over the full
// height. Nothing is drawn in a batch run; the strip answers its geometry.
class bitmap_t {
public:
    // Finds a bitmap stored in the program by name: true and its BMP bytes.
    using reader_t = std::function<bool(const std::string& name, std::string& bmp)>;
    // Replaces the reader (tests do); returns the previous one. The first
    // reader is the embedded-data loader's (Quorvelutils::read_embedded_bitmap).
    static reader_t set_reader(reader_t reader);

    bitmap_t() = default;
    bitmap_t(const std::string& name, int glyph_count, bool ignore_missing) {
        load(name, glyph_count, ignore_missing);
    }

    // The named bitmap; a missing one raises vcl::Exception "Bitmap resource
    // '<name>' not found." unless ignore_missing, which leaves an empty
    // strip. A count of 0 or less counts 0.
    void load(const std::string& name, int glyph_count, bool ignore_missing);
    // vcl::Exception "Bitmap image is not valid" for bytes that are no
    // BMP (signature, header size and dimensions are checked).
    void assign_bmp(std::string bmp, int glyph_count);

    bool empty() const noexcept { return bmp_.empty(); }
    const std::string& bmp() const noexcept { return bmp_; }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    int glyph_count() const noexcept { return glyph_count_; }
    // 0 without glyphs.
    int glyph_width() const noexcept { return glyph_count_ > 0 ? width_ / glyph_count_ : 0; }
    int glyph_left(int glyph) const noexcept { return glyph * glyph_width(); }

private:
    std::string bmp_;
    int width_ = 0;
    int height_ = 0;
    int glyph_count_ = 0;
};

// The control message the library broadcasts to the graphic children of a
// window (the grid's speed buttons react to it).
inline constexpr uint32_t QuorvelGraphicBroadcast = 0x8D1;

// Sends QuorvelGraphicBroadcast with both parameters 0 through Perform to
// every child of control that is not itself windowed, in child order;
// returns the number of children.
int broadcast_to_graphic_controls(vcl::TWinControl* control);

struct IDesignerHook;

// Outside the form designer (always, in the batch program) there is no
// designer: the hook is cleared and null comes back.
IDesignerHook* get_designer(vcl::TComponent* component, IDesignerHook*& hook);
// A design-time name from the designer; "" without one.
std::string get_design_unique_name(vcl::TComponent* component);

} // namespace Quorvelcube
