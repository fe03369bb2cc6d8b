/*
 * Keeps the received JPEG bytes in a buffer of its own, without checking that they are a JPEG.
 */
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/JPEGVisualImage.h"

#include <cstring>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"

#define TWPDW_SOURCE_FILE "JPEGVisualImage"

namespace TWPDeviceWrapper {

JPEGVisualImage::JPEGVisualImage(const void* data, size_t length, size_t width, size_t height)
    : bytes_(length), width_(width), height_(height) {
    // The buffer already holds `length` zero bytes here, so skipping the copy for null data leaves
    // zeros and a size that still equals `length`.
    if (data != nullptr && length != 0) {
        if (length < 1000) {
            TWPDW_LOG(WARN, "Expected at least %zu bytes of data for a JPEGVisualImage, only received %zu! Constructing instance anyway...",
                      static_cast<size_t>(1000), length);
        }
        std::memcpy(bytes_.data(), data, length);
    } else {
        TWPDW_LOG(WARN, "Constructing JPEGVisualImage with empty data! Pointer is %p and data length is %zu", data, length);
    }
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
