// Graphics and device-independent bitmaps.
//
// TBitmap reads and writes the BMP file format (a 14-byte file header, a
// core, info or later info header, an optional palette, bottom-up or
// top-down rows padded to four bytes). It reads 1, 4, 8, 16, 24 and 32 bits
// per pixel, uncompressed or with bit-field masks; compressed (RLE) images
// and malformed files raise EInvalidGraphic "Bitmap image is not valid",
// and every size is checked against the bytes present before anything is
// allocated. An image that was loaded and not changed is written back with
// the bytes it was read from; a changed or new one is written as 24 bits per
// pixel (32 when its format is pf32bit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/streams/stream.h"
#include "platform/ui/canvas.h"

namespace vcl {

VCL_EXCEPTION(EInvalidGraphic, Exception)
VCL_EXCEPTION(EInvalidGraphicOperation, Exception)

inline constexpr const char* SInvalidBitmap = "Bitmap image is not valid";
// Images with more pixels are refused.
inline constexpr int64_t MaxBitmapPixels = int64_t(1) << 24;

class TGraphic : public TPersistent {
    VCL_CLASS(TGraphic, TPersistent)
public:
    virtual bool Empty() const = 0;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    virtual void SetWidth(int32_t width) = 0;
    virtual void SetHeight(int32_t height) = 0;
    bool Transparent() const noexcept { return transparent_; }
    virtual void SetTransparent(bool value);
    bool Modified() const noexcept { return modified_; }
    void SetModified(bool value);

    // Reads the graphic from the stream's position to its end.
    virtual void LoadFromStream(TStream* stream) = 0;
    virtual void SaveToStream(TStream* stream) = 0;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    // Draws the graphic stretched over rect on the canvas.
    virtual void Draw(TCanvas* canvas, const TRect& rect) = 0;

    // Streams as the binary property "Data": a 4-byte size, then the image.
    void DefineProperties(TFiler* filer) override;

    TNotifyEvent OnChange;

protected:
    virtual void Changed();
    virtual void ReadData(TStream* stream);
    virtual void WriteData(TStream* stream);

private:
    bool transparent_ = false;
    bool modified_ = false;
};

enum TPixelFormat : uint8_t {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};
VCL_ENUM(TPixelFormat, pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom)

enum TTransparentMode : uint8_t { tmAuto, tmFixed };
VCL_ENUM(TTransparentMode, tmAuto, tmFixed)

class TBitmap;

// The device context of a bitmap: drawing on it changes the bitmap's pixels
// where the op can be rasterised (solid fills, pixels, blits from bitmaps).
class TBitmapDC : public TDeviceContext {
public:
    explicit TBitmapDC(TBitmap* owner);
    TBitmap* Owner() const noexcept { return owner_; }
    void Resize(int32_t width, int32_t height);

protected:
    void Rasterise(const TDrawOp& op) override;

private:
    TBitmap* owner_;
};

class TBitmap : public TGraphic {
    VCL_CLASS(TBitmap, TGraphic)
public:
    TBitmap();
    ~TBitmap() override;

    void Assign(TPersistent* source) override;

    bool Empty() const override { return width_ == 0 || height_ == 0; }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    // New pixels are black; EInvalidGraphic beyond MaxBitmapPixels.
    void SetWidth(int32_t width) override;
    void SetHeight(int32_t height) override;
    void SetSize(int32_t width, int32_t height);
    TPixelFormat PixelFormat() const noexcept { return format_; }
    void SetPixelFormat(TPixelFormat format);
    // The palette of an indexed image as read (RGB colours).
    const std::vector<TColor>& Palette() const noexcept { return palette_; }

    // RGB colour of a pixel (rows from the top); clNone outside the image.
    TColor Pixel(int32_t x, int32_t y) const noexcept;
    // Outside the image nothing happens.
    void SetPixel(int32_t x, int32_t y, TColor color);

    // Without a fixed colour (tmAuto) the transparent colour is the pixel at
    // the bottom left; clNone for an empty image.
    TColor TransparentColor() const noexcept;
    void SetTransparentColor(TColor color);
    TTransparentMode TransparentMode() const noexcept { return transparent_mode_; }
    void SetTransparentMode(TTransparentMode mode);

    TCanvas* Canvas();
    // A context that stands for the bitmap's mask (the pixels of its
    // transparent colour); owned by the caller.
    std::unique_ptr<TDeviceContext> CreateMaskDC();

    void LoadFromStream(TStream* stream) override;
    void SaveToStream(TStream* stream) override;
    // Decodes a whole BMP file held in memory.
    void LoadFromBytes(const uint8_t* data, size_t size);
    std::vector<uint8_t> SaveToBytes() const;

    void Draw(TCanvas* canvas, const TRect& rect) override;

protected:
    void Changed() override;

private:
    friend class TBitmapDC;
    void resize(int32_t width, int32_t height);

    int32_t width_ = 0;
    int32_t height_ = 0;
    TPixelFormat format_ = pfDevice;
    std::vector<TColor> pixels_; // rows from the top, RGB
    std::vector<TColor> palette_;
    std::vector<uint8_t> raw_; // the bytes read, while the image is unchanged
    TColor transparent_color_ = clNone;
    TTransparentMode transparent_mode_ = tmAuto;
    TCanvas* canvas_ = nullptr;
    std::unique_ptr<TBitmapDC> dc_;
};

} // namespace vcl
