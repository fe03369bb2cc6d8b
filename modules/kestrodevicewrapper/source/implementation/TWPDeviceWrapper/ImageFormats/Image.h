#pragma once
// The common face of the two images of an accessory frame.

#include <cstddef>

namespace TWPDeviceWrapper {

class Image {
public:
    virtual ~Image() = default;
    virtual size_t imageWidth() const = 0;
    virtual size_t imageHeight() const = 0;
};

}  // namespace TWPDeviceWrapper
