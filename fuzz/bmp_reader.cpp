// The BMP reader over arbitrary bytes: an image it accepts is written back
// with the same bytes, and once changed it is written as 24 bits per pixel
// and reads back with the same pixels.
#include "fuzz/fuzz_target.h"

#include <cstdlib>
#include <vector>

#include "platform/ui/bitmap.h"

TESSAFORM_FUZZ_TARGET(bmp_reader) {
    using namespace vcl;
    TBitmap image;
    try {
        image.LoadFromBytes(data, size);
    } catch (const EInvalidGraphic&) {
        return 0;
    }
    const std::vector<uint8_t> same = image.SaveToBytes();
    if (same != std::vector<uint8_t>(data, data + size)) std::abort();
    if (image.Empty() || int64_t(image.Width()) * image.Height() > (1 << 16)) return 0;
    image.SetPixel(0, 0, image.Pixel(0, 0) ^ 0xFFFFFF);
    const std::vector<uint8_t> changed = image.SaveToBytes();
    TBitmap again;
    again.LoadFromBytes(changed.data(), changed.size());
    if (again.Width() != image.Width() || again.Height() != image.Height()) std::abort();
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            if (again.Pixel(x, y) != image.Pixel(x, y)) std::abort();
    return 0;
}
