#pragma once
// The visual part of an accessory frame: a copy of the JPEG bytes as received, not decoded. The
// device always gives it the size 640 x 480, whatever the JPEG holds.

#include <cstdint>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Image.h"

namespace TWPDeviceWrapper {

class JPEGVisualImage : public Image {
public:
    // Holds `length` bytes: a copy of `data`, or zeros when `data` is null. Data shorter than
    // 1000 bytes, and empty data, are logged at WARN and kept.
    JPEGVisualImage(const void* data, size_t length, size_t width, size_t height);

    size_t imageWidth() const override { return width_; }
    size_t imageHeight() const override { return height_; }
    virtual const uint8_t* pixelData() const { return bytes_.data(); }
    virtual size_t pixelDataLength() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    size_t width_;
    size_t height_;
};

}  // namespace TWPDeviceWrapper
