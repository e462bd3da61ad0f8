// Text metrics, system metrics and screen settings, headless.
//
// Text is measured by a font metrics provider. The default provider is
// deterministic: glyph advances come from per-family width tables (a
// proportional table, a fixed-pitch table for the usual monospace faces, and
// square glyphs for the symbol face "Marlett"), scaled by the character
// height, so layouts computed from it are the same on every machine. Tests
// and hosts may install another provider.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/ui/geometry.h"
#include "platform/ui/graphic_objects.h"

namespace vcl {

struct TTextMetric {
    int32_t Height = 0; // cell height: ascent + descent
    int32_t Ascent = 0;
    int32_t Descent = 0;
    int32_t InternalLeading = 0;
    int32_t ExternalLeading = 0;
    int32_t AveCharWidth = 0;
    int32_t MaxCharWidth = 0;
};

class TFontMetricsProvider {
public:
    virtual ~TFontMetricsProvider() = default;
    virtual TTextMetric Metrics(const TFontSpec& font) const = 0;
    // The advance of one line of text (no line breaks are interpreted).
    virtual int32_t TextWidth(const TFontSpec& font, std::string_view text) const = 0;
};

// The default provider, described above. A character of the process code
// set takes as many advances as the columns AnsiDisplayWidth gives it:
// control characters and combining marks nothing, East Asian wide and
// full-width characters twice a narrow non-ASCII character (about two Latin
// letters), a unit that starts no character one.
class TTableFontMetrics : public TFontMetricsProvider {
public:
    TTextMetric Metrics(const TFontSpec& font) const override;
    int32_t TextWidth(const TFontSpec& font, std::string_view text) const override;
    // The character height (em) in pixels of a font height.
    static int32_t EmHeight(int32_t fontHeight) noexcept;
};

// The provider in use; never null.
const TFontMetricsProvider& FontMetrics();
// Installs a provider (null restores the default); returns the previous one.
std::unique_ptr<TFontMetricsProvider> SetFontMetrics(std::unique_ptr<TFontMetricsProvider> provider);

TSize MeasureText(const TFontSpec& font, std::string_view text);

// GetSystemMetrics indexes (the values of the platform's API).
enum : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CXVSCROLL = 2,
    SM_CYHSCROLL = 3,
    SM_CYCAPTION = 4,
    SM_CXBORDER = 5,
    SM_CYBORDER = 6,
    SM_CXDLGFRAME = 7,
    SM_CYDLGFRAME = 8,
    SM_CYVTHUMB = 9,
    SM_CXHTHUMB = 10,
    SM_CXICON = 11,
    SM_CYICON = 12,
    SM_CXCURSOR = 13,
    SM_CYCURSOR = 14,
    SM_CYMENU = 15,
    SM_CXFULLSCREEN = 16,
    SM_CYFULLSCREEN = 17,
    SM_MOUSEPRESENT = 19,
    SM_CYVSCROLL = 20,
    SM_CXHSCROLL = 21,
    SM_SWAPBUTTON = 23,
    SM_CXMIN = 28,
    SM_CYMIN = 29,
    SM_CXSIZE = 30,
    SM_CYSIZE = 31,
    SM_CXFRAME = 32,
    SM_CYFRAME = 33,
    SM_CXMINTRACK = 34,
    SM_CYMINTRACK = 35,
    SM_CXDOUBLECLK = 36,
    SM_CYDOUBLECLK = 37,
    SM_CXEDGE = 45,
    SM_CYEDGE = 46,
    SM_CXSMICON = 49,
    SM_CYSMICON = 50,
    SM_CXDRAG = 68,
    SM_CYDRAG = 69,
    SM_MOUSEWHEELPRESENT = 75,
    SM_CXVIRTUALSCREEN = 78,
    SM_CYVIRTUALSCREEN = 79,
    SystemMetricCount = 100
};

// 0 for an index without a value.
int32_t GetSystemMetrics(int index) noexcept;
void SetSystemMetric(int index, int32_t value) noexcept;
void ResetSystemMetrics() noexcept;

// Screen settings: 96 pixels per inch, three lines per wheel notch, a
// 1024 x 768 desktop (the same as SM_CXSCREEN and SM_CYSCREEN).
int32_t ScreenPixelsPerInch() noexcept;
void SetScreenPixelsPerInch(int32_t ppi) noexcept;
int32_t WheelScrollLines() noexcept;
void SetWheelScrollLines(int32_t lines) noexcept;
TRect DesktopRect() noexcept;

// The wheel delta of one notch.
inline constexpr int32_t WHEEL_DELTA = 120;

} // namespace vcl
