// Draws recorded display lists (platform/ui/canvas.h) as an SVG picture, so
// that a person can look at what a control painted: fills, frames, lines and
// texts, and the pixels of bitmaps blitted from bitmaps that still exist.
// Fonts are named by family only; symbol-font arrows become the matching
// arrow characters.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/canvas.h"

// One control's display list: where its client origin lies in the picture
// and the part of the picture it may paint.
struct SvgLayer {
    const vcl::TDisplayList* ops = nullptr;
    vcl::TPoint offset;
    vcl::TRect clip;
};

// A complete SVG document of the given size; the layers are drawn in order.
std::string DisplayListsToSvg(int width, int height, const std::vector<SvgLayer>& layers);
