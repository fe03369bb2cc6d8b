#pragma once
// The thermal part of an accessory frame, decoded from the sensor's raw layout into plain 16-bit
// pixels turned to the phone's orientation, with the sensor's 492-byte telemetry block.
//
// The raw layout of a W x H sensor is a run of line packets, each a 4-byte header (not
// examined) and a payload of 16-bit pixel words in sensor order, then the telemetry:
// - W = 160: two packets per sensor row of 80 pixels each (164 bytes a packet, 2H packets);
// - any other W: one packet per row (2W + 4 bytes a packet, H packets).
// The minimum length is packet count x packet size; the 492 bytes after it are the telemetry,
// more bytes are ignored. Words are little-endian unless the frame is marked big-endian.
//
// Decoding turns the sensor image 90 degrees clockwise and scales it by four (a left shift by
// two that keeps the low 16 bits): the image is H pixels wide and W pixels high, and the pixel
// at output row r, column c is the sensor's word at row H - 1 - c, column r.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Image.h"

namespace TWPDeviceWrapper {

class NativeThermalImage : public Image {
public:
    static constexpr size_t kTelemetryLength = 492;

    // Decodes `rawLength` bytes of a `width` x `height` sensor. Null data throws
    // std::runtime_error "ERROR: received NULL rawData argument"; data shorter than the layout's
    // minimum throws "ERROR: Thermal image data length (<rawLength>) is less than minimum
    // required (<minimum>)"; both are checked before anything is allocated. Missing or short
    // telemetry is logged at WARN and the rest of the block is zero. A non-zero fpaTemp is
    // stored as the 16-bit telemetry word at byte offset 52, a non-zero uptime as the 32-bit
    // value at offset 6, both in this machine's byte order.
    NativeThermalImage(const void* rawData, size_t rawLength, size_t width, size_t height, bool bigEndian,
                       uint16_t fpaTemp, uint32_t uptime);
    // A copy, turned by 180 degrees when rotate180 is set (pixel k of the copy is pixel
    // width x height - 1 - k of the source).
    NativeThermalImage(const NativeThermalImage& other, bool rotate180);

    // The raw layout's minimum length for a sensor of this size, computed in 64 bits; none when
    // it does not fit in 64 bits. Public for the frame metadata reader, which drops a frame too
    // short for its sensor before any decoding starts.
    static std::optional<uint64_t> minimumRawLength(uint64_t width, uint64_t height) noexcept;

    size_t imageWidth() const override { return width_; }
    size_t imageHeight() const override { return height_; }
    virtual const uint16_t* pixelData() const { return pixels_.data(); }
    const uint8_t* telemetryData() const { return telemetry_.data(); }

private:
    std::vector<uint16_t> pixels_;
    std::array<uint8_t, kTelemetryLength> telemetry_{};
    size_t width_;
    size_t height_;
};

}  // namespace TWPDeviceWrapper
