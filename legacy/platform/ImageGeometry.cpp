#include "legacy/platform/ImageGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "legacy/platform/ErrList.h"
#include "legacy/platform/ImageScaling.h"
#include "legacy/platform/SysLog.h"
#include "legacy/resourcetree/CResourceValue.h"

using VREX::CResourceValue;

namespace {

constexpr std::size_t kHeaderSize = sizeof(GEOMETRIC_INFO_T);
constexpr const char* kRescaleName =
    "ULONG RescaleImage(const VREX::CResourceValue &, ULONG, ULONG, VREX::CResourceValue &, double *, SLONG *, "
    "SLONG *, COLOR_SPACE_T)";

// A picture read from a value: its header and pixels, checked against each other.
class InputPicture {
public:
    // Reads the value's bytes by reference and checks their size against the header. A value of
    // several fragments has no bytes to refer to and is refused like any picture that does not
    // fit its header. Returns the read's failure, or ERR_BAD_DATA for such a picture.
    unsigned int Read(const CResourceValue& image) {
        char* data = nullptr;
        unsigned int length = 0;
        const unsigned int status =
            image.GetTransparent(&data, length, mRevision, CResourceValue::COPY_TYPE_REFERENCE);
        if (status != ERR_OK) {
            mReadFailed = true;
            return status;
        }
        if (data == nullptr || length < kHeaderSize) {
            return ERR_BAD_DATA;
        }
        std::memcpy(&mInfo, data, kHeaderSize);
        const std::uint64_t expected = static_cast<std::uint64_t>(mInfo.imageWidth) * mInfo.imageHeight *
                                           mInfo.pixelSize + kHeaderSize;
        // A picture without pixels has no valid area to describe.
        if (expected != length || expected == kHeaderSize) {
            return ERR_BAD_DATA;
        }
        mBytes = data;
        mSize = length;
        return ERR_OK;
    }

    bool ReadFailed() const { return mReadFailed; }
    const GEOMETRIC_INFO_T& Info() const { return mInfo; }
    const char* Pixels() const { return mBytes + kHeaderSize; }
    const char* Bytes() const { return mBytes; }
    std::size_t Size() const { return mSize; }
    unsigned int Revision() const { return mRevision; }

private:
    GEOMETRIC_INFO_T mInfo{};
    const char* mBytes = nullptr;
    std::size_t mSize = 0;
    unsigned int mRevision = 0;
    bool mReadFailed = false;
};

// Where a new picture is built: over the result's own bytes when they are one
// fragment large enough and apart from the input, else in a new buffer that the
// result adopts on Commit. A result referring to the input's bytes is never
// written in place: its pixels would be overwritten while still being read.
class OutputPicture {
public:
    OutputPicture(CResourceValue& result, std::size_t size, const InputPicture& input)
        : mResult(result), mRevision(input.Revision()) {
        char* data = nullptr;
        unsigned int length = 0;
        unsigned int revision = 0;
        const bool single = result.GetTransparent(&data, length, revision, CResourceValue::COPY_TYPE_REFERENCE) ==
                                ERR_OK &&
                            data != nullptr;
        const auto start = reinterpret_cast<std::uintptr_t>(data);
        const auto inputStart = reinterpret_cast<std::uintptr_t>(input.Bytes());
        const bool apart = start + length <= inputStart || inputStart + input.Size() <= start;
        if (single && length >= size && apart) {
            mData = data;
        } else {
            mOwned.reset(new char[size]);
            mData = mOwned.get();
            mSize = static_cast<unsigned int>(size);
        }
    }

    char* Data() const { return mData; }
    char* Pixels() const { return mData + kHeaderSize; }

    // Writes the header and hands a new buffer to the result.
    unsigned int Commit(const GEOMETRIC_INFO_T& info) {
        std::memcpy(mData, &info, kHeaderSize);
        if (!mOwned) {
            return ERR_OK;
        }
        const unsigned int status =
            mResult.Set(mOwned.get(), mSize, CResourceValue::COPY_TYPE_ADOPT, mRevision);
        if (status == ERR_OK) {
            mOwned.release();
        }
        return status;
    }

private:
    CResourceValue& mResult;
    unsigned int mRevision;
    char* mData = nullptr;
    unsigned int mSize = 0;
    std::unique_ptr<char[]> mOwned;
};

// The input's header with a new size and the whole picture as valid area.
GEOMETRIC_INFO_T WholePictureHeader(const GEOMETRIC_INFO_T& in, unsigned width, unsigned height) {
    GEOMETRIC_INFO_T out = in;
    out.imageWidth = static_cast<std::uint16_t>(width);
    out.imageHeight = static_cast<std::uint16_t>(height);
    out.firstValidX = 0;
    out.lastValidX = static_cast<std::uint16_t>(width - 1);
    out.firstValidY = 0;
    out.lastValidY = static_cast<std::uint16_t>(height - 1);
    return out;
}

// Pixel copy of a size known at compile time (1 to 4 bytes), or of any size.
template <unsigned N>
struct FixedPixel {
    unsigned Size() const { return N; }
    void Copy(char* dst, const char* src) const { std::memcpy(dst, src, N); }
};

struct AnyPixel {
    unsigned size;
    unsigned Size() const { return size; }
    void Copy(char* dst, const char* src) const { std::memcpy(dst, src, size); }
};

template <typename Function>
void WithPixel(unsigned pixelSize, Function&& function) {
    switch (pixelSize) {
    case 1: function(FixedPixel<1>{}); break;
    case 2: function(FixedPixel<2>{}); break;
    case 3: function(FixedPixel<3>{}); break;
    case 4: function(FixedPixel<4>{}); break;
    default: function(AnyPixel{pixelSize}); break;
    }
}

// Rotation in square tiles, so that reads and writes both stay within a few
// cache lines. Output (x', y') of an output w x h (w = input height):
// clockwise: input (y', H - 1 - x'); counter-clockwise: input (W - 1 - y', x').
// Output rows go four at a time where they can: the four pixels they take from
// one input row lie side by side, so each input row is touched once per four.
template <typename Pixel>
void RotatePixels(const char* src, char* dst, unsigned inW, unsigned inH, bool clockwise, Pixel pixel) {
    constexpr unsigned kTile = 32;
    const std::size_t ps = pixel.Size();
    const std::size_t srcStride = static_cast<std::size_t>(inW) * ps;
    const unsigned outW = inH;
    const unsigned outH = inW;
    const std::size_t dstStride = static_cast<std::size_t>(outW) * ps;
    // The input row that output column x reads, and the input column of output row y.
    auto inputRow = [&](unsigned x) { return src + static_cast<std::size_t>(clockwise ? inH - 1 - x : x) * srcStride; };
    auto inputColumn = [&](unsigned y) { return static_cast<std::size_t>(clockwise ? y : inW - 1 - y); };
    for (unsigned ty = 0; ty < outH; ty += kTile) {
        const unsigned yEnd = ty + kTile < outH ? ty + kTile : outH;
        for (unsigned tx = 0; tx < outW; tx += kTile) {
            const unsigned xEnd = tx + kTile < outW ? tx + kTile : outW;
            unsigned y = ty;
            for (; y + 4 <= yEnd; y += 4) {
                char* out0 = dst + y * dstStride + tx * ps;
                char* out1 = out0 + dstStride;
                char* out2 = out1 + dstStride;
                char* out3 = out2 + dstStride;
                // Clockwise the four input columns rise with y, counter-clockwise they fall.
                const std::size_t first = (clockwise ? inputColumn(y) : inputColumn(y + 3)) * ps;
                for (unsigned x = tx; x < xEnd; ++x, out0 += ps, out1 += ps, out2 += ps, out3 += ps) {
                    const char* in = inputRow(x) + first;
                    if (clockwise) {
                        pixel.Copy(out0, in);
                        pixel.Copy(out1, in + ps);
                        pixel.Copy(out2, in + 2 * ps);
                        pixel.Copy(out3, in + 3 * ps);
                    } else {
                        pixel.Copy(out3, in);
                        pixel.Copy(out2, in + ps);
                        pixel.Copy(out1, in + 2 * ps);
                        pixel.Copy(out0, in + 3 * ps);
                    }
                }
            }
            for (; y < yEnd; ++y) {
                char* out = dst + y * dstStride + tx * ps;
                const std::size_t column = inputColumn(y) * ps;
                for (unsigned x = tx; x < xEnd; ++x, out += ps) {
                    pixel.Copy(out, inputRow(x) + column);
                }
            }
        }
    }
}

template <typename Pixel>
void FlipPixels(const char* src, char* dst, unsigned width, unsigned height, bool leftRight, bool topBottom,
                Pixel pixel) {
    const std::size_t ps = pixel.Size();
    const std::size_t stride = static_cast<std::size_t>(width) * ps;
    for (unsigned y = 0; y < height; ++y) {
        const char* in = src + static_cast<std::size_t>(topBottom ? height - 1 - y : y) * stride;
        char* out = dst + static_cast<std::size_t>(y) * stride;
        if (!leftRight) {
            std::memcpy(out, in, stride);
            continue;
        }
        for (unsigned x = 0; x < width; ++x, out += ps) {
            pixel.Copy(out, in + static_cast<std::size_t>(width - 1 - x) * ps);
        }
    }
}

// Reads the picture for the transforms that keep its size; logs nothing.
unsigned int ReadPicture(const CResourceValue& image, const CResourceValue& result, InputPicture& picture) {
    if (&image == &result) {
        return ERR_BAD_PARAMETER;
    }
    return picture.Read(image);
}

}  // namespace

unsigned int RescaleImage(const CResourceValue& image, unsigned width, unsigned height, CResourceValue& result,
                          double* scale, int* offsetX, int* offsetY, COLOR_SPACE_T space) {
    InputPicture input;
    unsigned int status = input.Read(image);
    if (status != ERR_OK) {
        if (input.ReadFailed()) {
            VREX::SysLogExt::PrintF(2, "%s(): 0x%X, Image[%p].GetTransparent() failed", kRescaleName, status,
                                    static_cast<const void*>(&image));
        }
        return status;
    }
    const GEOMETRIC_INFO_T& in = input.Info();
    if (width == in.imageWidth && height == in.imageHeight) {
        if (scale != nullptr) {
            *scale = 1.0;
        }
        if (offsetX != nullptr) {
            *offsetX = 0;
        }
        if (offsetY != nullptr) {
            *offsetY = 0;
        }
        return ERR_OK;
    }
    // The header holds 16-bit sides: a wider side would wrap, giving a picture whose bytes
    // disagree with its header; a side of 0 leaves no picture to scale into.
    if (&image == &result || width == 0 || height == 0 || width > 0xFFFFu || height > 0xFFFFu) {
        return ERR_BAD_PARAMETER;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(width) * height * in.pixelSize + kHeaderSize;
    if (size > std::numeric_limits<unsigned int>::max()) {
        return ERR_OUT_OF_RANGE;
    }
    GEOMETRIC_INFO_T info = in;
    info.imageWidth = static_cast<std::uint16_t>(width);
    info.imageHeight = static_cast<std::uint16_t>(height);
    OutputPicture output(result, static_cast<std::size_t>(size), input);
    char* pixels = output.Pixels();
    const std::size_t room = static_cast<std::size_t>(size) - kHeaderSize;
    if (width < in.imageWidth || height < in.imageHeight) {
        status = DownscaleImage(input.Pixels(), in, &pixels, room, info, space);
    } else {
        status = UpscaleImage(input.Pixels(), in, &pixels, room, info, space);
    }
    if (status != ERR_OK) {
        return status;
    }
    status = output.Commit(info);
    if (status != ERR_OK) {
        return status;
    }
    if (scale != nullptr) {
        *scale = std::min(static_cast<double>(width) / in.imageWidth, static_cast<double>(height) / in.imageHeight);
    }
    if (offsetX != nullptr) {
        *offsetX = info.firstValidX;
    }
    if (offsetY != nullptr) {
        *offsetY = info.firstValidY;
    }
    return ERR_OK;
}

unsigned int CropImage(const CResourceValue& image, double zoom, int offsetX, int offsetY, CResourceValue& result) {
    if (zoom == 1.0) {
        return ERR_CROP_NOTHING_TO_DO;
    }
    if (!(zoom >= 1.0)) {
        return ERR_UNSUPPORTED;
    }
    InputPicture input;
    if (const unsigned int status = ReadPicture(image, result, input); status != ERR_OK) {
        return status;
    }
    const GEOMETRIC_INFO_T& in = input.Info();
    const auto m = static_cast<std::int64_t>(std::trunc(in.imageWidth / zoom));
    const auto n = static_cast<std::int64_t>(std::trunc(in.imageHeight / zoom));
    if (m == 0 || n == 0) {
        return ERR_BAD_PARAMETER;
    }
    const std::int64_t x0 = ((in.imageWidth - m) >> 1) + offsetX;
    const std::int64_t y0 = ((in.imageHeight - n) >> 1) + offsetY;
    if (x0 < 0 || y0 < 0 || x0 + m >= in.imageWidth || y0 + n >= in.imageHeight) {
        return ERR_BAD_DATA;
    }
    const std::size_t ps = in.pixelSize;
    const std::size_t rowBytes = static_cast<std::size_t>(m) * ps;
    const std::size_t srcStride = static_cast<std::size_t>(in.imageWidth) * ps;
    OutputPicture output(result, rowBytes * static_cast<std::size_t>(n) + kHeaderSize, input);
    for (std::int64_t row = 0; row < n; ++row) {
        std::memcpy(output.Pixels() + static_cast<std::size_t>(row) * rowBytes,
                    input.Pixels() + static_cast<std::size_t>(y0 + row) * srcStride + static_cast<std::size_t>(x0) * ps,
                    rowBytes);
    }
    return output.Commit(WholePictureHeader(in, static_cast<unsigned>(m), static_cast<unsigned>(n)));
}

unsigned int RotateImage(const CResourceValue& image, double angle, CResourceValue& result) {
    if (angle != 90.0 && angle != -90.0) {
        return ERR_UNSUPPORTED;
    }
    InputPicture input;
    if (const unsigned int status = ReadPicture(image, result, input); status != ERR_OK) {
        return status;
    }
    const GEOMETRIC_INFO_T& in = input.Info();
    OutputPicture output(result, input.Size(), input);
    WithPixel(in.pixelSize, [&](auto pixel) {
        RotatePixels(input.Pixels(), output.Pixels(), in.imageWidth, in.imageHeight, angle > 0.0, pixel);
    });
    return output.Commit(WholePictureHeader(in, in.imageHeight, in.imageWidth));
}

unsigned int FlipImage(const CResourceValue& image, int mode, CResourceValue& result) {
    if (mode < 1 || mode > 3) {
        return ERR_UNSUPPORTED;
    }
    InputPicture input;
    if (const unsigned int status = ReadPicture(image, result, input); status != ERR_OK) {
        return status;
    }
    const GEOMETRIC_INFO_T& in = input.Info();
    OutputPicture output(result, input.Size(), input);
    WithPixel(in.pixelSize, [&](auto pixel) {
        FlipPixels(input.Pixels(), output.Pixels(), in.imageWidth, in.imageHeight, (mode & 1) != 0, (mode & 2) != 0,
                   pixel);
    });
    return output.Commit(WholePictureHeader(in, in.imageWidth, in.imageHeight));
}
