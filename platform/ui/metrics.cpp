/*
 * Computes text sizes from fixed width tables and holds the process-wide system metrics and screen
 * settings. A measurement asks FontMetrics() for the current provider; the default one turns the
 * font height into an em, picks a face family, and adds up table advances scaled to that em.
 * Installing and looking up a provider share one mutex, while the metric table, pixels per inch
 * and wheel lines are separate atomics. Sums are made in 64 bits and clamped to INT32_MAX, so huge
 * fonts or texts give a large width and not a negative one.
 */
#include "platform/ui/metrics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "platform/sysutils/strutils.h"
#include "platform/sysutils/unicode_props.h"

namespace vcl {

namespace {

// Advances of the printable ASCII characters in thousandths of the
// character height, for proportional faces.
constexpr std::array<uint16_t, 95> proportional_units = {
    278, 278, 355, 556, 556, 889, 667,  191, 333, 333, 389, 584, 278, 333, 278, 278, // ' ' .. '/'
    556, 556, 556, 556, 556, 556, 556,  556, 556, 556,                               // '0' .. '9'
    278, 278, 584, 584, 584, 556, 1015,                                              // ':' .. '@'
    667, 667, 722, 722, 667, 611, 778,  722, 278, 500, 667, 556, 833,                // 'A' .. 'M'
    722, 778, 667, 778, 722, 667, 611,  722, 667, 944, 667, 667, 611,                // 'N' .. 'Z'
    278, 278, 278, 469, 556, 333,                                                    // '[' .. '`'
    556, 556, 500, 556, 556, 278, 556,  556, 222, 222, 500, 222, 833,                // 'a' .. 'm'
    556, 556, 556, 556, 333, 500, 278,  556, 500, 722, 500, 500, 500,                // 'n' .. 'z'
    334, 260, 334, 584,                                                              // '{' .. '~'
};
constexpr uint16_t proportional_other = 556; // any non-ASCII character of one column
constexpr uint16_t fixed_units = 600;
constexpr uint16_t symbol_units = 1000;

enum class Family { Proportional, Fixed, Symbol };

// The symbol face is tested first, so it keeps its square glyphs even when the font also asks for
// fixed pitch. The name list catches monospace faces whose Pitch was left unset.
Family family_of(const TFontSpec& font) {
    static constexpr const char* fixed_faces[] = {"Courier New", "Courier",  "Lucida Console",
                                                  "Fixedsys",    "Terminal", "Consolas"};
    if (SameText(font.Name, "Marlett")) return Family::Symbol;
    if (font.Pitch == fpFixed) return Family::Fixed;
    for (const char* f : fixed_faces)
        if (SameText(font.Name, f)) return Family::Fixed;
    return Family::Proportional;
}

// A character (a code point, or a unit that starts none) that takes
// `columns` terminal columns: a wide one takes the room of two narrow ones.
int32_t units_of(Family family, char32_t c, int columns = 1) {
    switch (family) {
    case Family::Symbol:
        return symbol_units * columns;
    case Family::Fixed:
        return fixed_units * columns;
    case Family::Proportional:
        // ASCII ignores `columns` and reads its own entry: 'A' is 65 - 32 = 33, which holds 667.
        if (c >= 32 && c <= 126) return proportional_units[c - 32];
        return proportional_other * columns;
    }
    return 0;
}

// Saturated: a font from a file may be millions of pixels high.
int32_t advance(Family family, int32_t em, bool bold, char32_t c, int columns = 1) {
    int32_t units = units_of(family, c, columns);
    // Bold widens proportional glyphs by a tenth, rounded down (556 becomes 611). Fixed and symbol
    // faces keep their advance, so bold and regular columns still line up.
    if (bold && family == Family::Proportional) units += units / 10;
    // Adding 500 rounds to the nearest pixel: 'x' at em 13 is (13 * 500 + 500) / 1000 = 7.
    return static_cast<int32_t>(std::min<int64_t>((int64_t(em) * units + 500) / 1000, INT32_MAX));
}

// Guards the pointer only, not the use of the provider. A reference from FontMetrics() stays valid
// as long as the provider lives, so whoever takes the old one from SetFontMetrics must keep it
// until no measurement uses it.
std::mutex provider_lock;
std::unique_ptr<TFontMetricsProvider>& installed_provider() {
    static std::unique_ptr<TFontMetricsProvider> p;
    return p;
}
const TTableFontMetrics default_provider;

// Indexes not listed read as 0. The array size must equal the number of entries: a surplus element
// would be {0, 0} and overwrite SM_CXSCREEN with 0.
constexpr std::array<std::pair<int, int32_t>, 41> default_metrics = {{
    {SM_CXSCREEN, 1024},
    {SM_CYSCREEN, 768},
    {SM_CXVSCROLL, 16},
    {SM_CYHSCROLL, 16},
    {SM_CYCAPTION, 19},
    {SM_CXBORDER, 1},
    {SM_CYBORDER, 1},
    {SM_CXDLGFRAME, 3},
    {SM_CYDLGFRAME, 3},
    {SM_CYVTHUMB, 16},
    {SM_CXHTHUMB, 16},
    {SM_CXICON, 32},
    {SM_CYICON, 32},
    {SM_CXCURSOR, 32},
    {SM_CYCURSOR, 32},
    {SM_CYMENU, 19},
    {SM_CXFULLSCREEN, 1024},
    {SM_CYFULLSCREEN, 730},
    {SM_MOUSEPRESENT, 1},
    {SM_CYVSCROLL, 16},
    {SM_CXHSCROLL, 16},
    {SM_SWAPBUTTON, 0},
    {SM_CXMIN, 112},
    {SM_CYMIN, 27},
    {SM_CXSIZE, 18},
    {SM_CYSIZE, 18},
    {SM_CXFRAME, 4},
    {SM_CYFRAME, 4},
    {SM_CXMINTRACK, 112},
    {SM_CYMINTRACK, 27},
    {SM_CXDOUBLECLK, 4},
    {SM_CYDOUBLECLK, 4},
    {SM_CXEDGE, 2},
    {SM_CYEDGE, 2},
    {SM_CXSMICON, 16},
    {SM_CYSMICON, 16},
    {SM_CXDRAG, 4},
    {SM_CYDRAG, 4},
    {SM_MOUSEWHEELPRESENT, 1},
    {SM_CXVIRTUALSCREEN, 1024},
    {SM_CYVIRTUALSCREEN, 768},
}};

struct MetricTable {
    std::array<std::atomic<int32_t>, SystemMetricCount> values{};
    MetricTable() {
        for (auto [i, v] : default_metrics) values[static_cast<size_t>(i)].store(v);
    }
};

// Built on first use, so the defaults are in place even for a caller that runs during static
// initialisation.
std::array<std::atomic<int32_t>, SystemMetricCount>& metric_table() {
    static MetricTable t;
    return t.values;
}

std::atomic<int32_t> pixels_per_inch{96};
std::atomic<int32_t> wheel_lines{3};

} // namespace

// A negative height is the em itself, and a positive one is a cell height of which about five
// sixths are em: 16 gives (80 + 3) / 6 = 13. The negation is done in 64 bits because -INT32_MIN
// does not fit in 32.
int32_t TTableFontMetrics::EmHeight(int32_t fontHeight) noexcept {
    if (fontHeight < 0) return static_cast<int32_t>(std::min<int64_t>(-int64_t(fontHeight), INT32_MAX));
    if (fontHeight == 0) return -TFont::DefaultHeight;
    return static_cast<int32_t>((int64_t(fontHeight) * 5 + 3) / 6);
}

TTextMetric TTableFontMetrics::Metrics(const TFontSpec& font) const {
    const int32_t em = EmHeight(font.Height);
    TTextMetric m;
    // A positive height is kept as the cell height; otherwise a fifth is added to the em. Em 13
    // gives 13 + 15 / 5 = 16, then leading 3, descent 19 / 6 = 3 and ascent 13, so ascent plus
    // descent equals the height.
    m.Height = font.Height > 0
                   ? font.Height
                   : static_cast<int32_t>(std::min<int64_t>(em + (int64_t(em) + 2) / 5, INT32_MAX));
    m.InternalLeading = m.Height - em;
    m.Descent = static_cast<int32_t>((int64_t(m.Height) + 3) / 6);
    m.Ascent = m.Height - m.Descent;
    const Family family = family_of(font);
    const bool bold = font.Style.Contains(fsBold);
    m.AveCharWidth = advance(family, em, bold, 'x');
    m.MaxCharWidth = advance(family, em, bold, 'W');
    // In the proportional table '@' (1015) is wider than 'W' (944); the other families give both
    // the same units.
    if (family == Family::Proportional)
        m.MaxCharWidth = std::max(m.MaxCharWidth, advance(family, em, bold, '@'));
    return m;
}

int32_t TTableFontMetrics::TextWidth(const TFontSpec& font, std::string_view text) const {
    const Family family = family_of(font);
    const int32_t em = EmHeight(font.Height);
    const bool bold = font.Style.Contains(fsBold);
    // Saturated: a text from a file may be wider than 2^31 pixels.
    int64_t width = 0;
    auto add = [&](int32_t a) { width = std::min<int64_t>(width + a, INT32_MAX); };
    size_t i = 0;
    // Plain ASCII needs no decoding. The loop stops at the first byte from 0x80 up, where a
    // character may span several bytes, and the decoder handles the whole rest, ASCII included.
    for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c != 127) add(advance(family, em, bold, c));
    }
    if (i == text.size()) return static_cast<int32_t>(width);
    // Characters take the columns the text report gives them: combining
    // marks and controls none, East Asian wide and full-width characters two.
    const TAnsiCharReader reader;
    while (i < text.size()) {
        char32_t cp;
        // The loop relies on Next moving `i` forward in both outcomes, since nothing else here
        // advances it.
        if (!reader.Next(text, i, cp)) {
            add(advance(family, em, bold, cp)); // a unit that starts no character shows as one
            continue;
        }
        if (const int columns = UnicodeWidth(cp); columns > 0) add(advance(family, em, bold, cp, columns));
    }
    return static_cast<int32_t>(width);
}

const TFontMetricsProvider& FontMetrics() {
    std::lock_guard<std::mutex> guard(provider_lock);
    if (const auto& p = installed_provider()) return *p;
    return default_provider;
}

std::unique_ptr<TFontMetricsProvider> SetFontMetrics(std::unique_ptr<TFontMetricsProvider> provider) {
    std::lock_guard<std::mutex> guard(provider_lock);
    // The old provider is moved out and returned, so it is not destroyed under the lock. The
    // result is null when the default was in use.
    std::unique_ptr<TFontMetricsProvider> old = std::move(installed_provider());
    installed_provider() = std::move(provider);
    return old;
}

TSize MeasureText(const TFontSpec& font, std::string_view text) {
    // One lookup serves both calls, so width and height come from the same provider even if
    // another is installed meanwhile.
    const TFontMetricsProvider& m = FontMetrics();
    return {m.TextWidth(font, text), m.Metrics(font).Height};
}

int32_t GetSystemMetrics(int index) noexcept {
    if (index < 0 || index >= SystemMetricCount) return 0;
    return metric_table()[index].load();
}

void SetSystemMetric(int index, int32_t value) noexcept {
    if (index >= 0 && index < SystemMetricCount) metric_table()[index].store(value);
}

void ResetSystemMetrics() noexcept {
    auto& t = metric_table();
    // Clears values set for indexes without a default, which the second loop would leave alone.
    for (auto& v : t) v.store(0);
    for (auto [i, v] : default_metrics) t[static_cast<size_t>(i)].store(v);
}

int32_t ScreenPixelsPerInch() noexcept {
    return pixels_per_inch.load();
}
void SetScreenPixelsPerInch(int32_t ppi) noexcept {
    // Zero and negative values are ignored, since sizes elsewhere are scaled by this number.
    if (ppi > 0) pixels_per_inch.store(ppi);
}
int32_t WheelScrollLines() noexcept {
    return wheel_lines.load();
}
void SetWheelScrollLines(int32_t lines) noexcept {
    wheel_lines.store(lines);
}
TRect DesktopRect() noexcept {
    return Rect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
}

} // namespace vcl
