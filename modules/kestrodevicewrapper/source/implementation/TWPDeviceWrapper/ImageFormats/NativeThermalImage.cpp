#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/NativeThermalImage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"

#define TWPDW_SOURCE_FILE "NativeThermalImage"

namespace TWPDeviceWrapper {

namespace {

constexpr uint64_t kSplitRowWidth = 160;  // a width whose rows come in two packets
constexpr size_t kPacketHeaderLength = 4;
constexpr size_t kRotationTile = 16;

struct ThermalPacketLayout {
    uint64_t packetCount;
    uint64_t packetSize;
    uint64_t payloadPixels;
};

// None when a count or size does not fit in 64 bits.
std::optional<ThermalPacketLayout> thermalPacketLayout(uint64_t width, uint64_t height) noexcept {
    ThermalPacketLayout layout{};
    if (width == kSplitRowWidth) {
        layout.payloadPixels = kSplitRowWidth / 2;
        layout.packetSize = kPacketHeaderLength + 2 * layout.payloadPixels;
        if (__builtin_mul_overflow(height, uint64_t{2}, &layout.packetCount)) return std::nullopt;
        return layout;
    }
    layout.payloadPixels = width;
    layout.packetCount = height;
    if (__builtin_mul_overflow(width, uint64_t{2}, &layout.packetSize) ||
        __builtin_add_overflow(layout.packetSize, uint64_t{kPacketHeaderLength}, &layout.packetSize)) {
        return std::nullopt;
    }
    return layout;
}

// The sensor word in this machine's order, from a word stored little- or big-endian.
inline uint16_t thermalWordFromStored(uint16_t stored, bool swap) noexcept {
    return swap ? static_cast<uint16_t>(stored << 8 | stored >> 8) : stored;
}

}  // namespace

std::optional<uint64_t> NativeThermalImage::minimumRawLength(uint64_t width, uint64_t height) noexcept {
    const auto layout = thermalPacketLayout(width, height);
    uint64_t length = 0;
    if (!layout || __builtin_mul_overflow(layout->packetCount, layout->packetSize, &length)) return std::nullopt;
    return length;
}

NativeThermalImage::NativeThermalImage(const void* rawData, size_t rawLength, size_t width, size_t height, bool bigEndian,
                                       uint16_t fpaTemp, uint32_t uptime)
    : width_(height), height_(width) {
    if (rawData == nullptr) throw std::runtime_error("ERROR: received NULL rawData argument");
    const std::optional<uint64_t> minimum = minimumRawLength(width, height);
    if (!minimum || rawLength < *minimum) {
        const uint64_t shown = minimum ? *minimum : std::numeric_limits<uint64_t>::max();
        throw std::runtime_error("ERROR: Thermal image data length (" + std::to_string(rawLength) +
                                 ") is less than minimum required (" + std::to_string(shown) + ")");
    }
    const auto* raw = static_cast<const uint8_t*>(rawData);
    const ThermalPacketLayout layout = *thermalPacketLayout(width, height);

    // The payloads gathered into one dense sensor image, row by row.
    std::vector<uint16_t> sensor(width * height);
    const size_t payloadBytes = static_cast<size_t>(layout.payloadPixels) * 2;
    for (size_t packet = 0; packet < layout.packetCount; ++packet) {
        std::memcpy(sensor.data() + packet * layout.payloadPixels, raw + packet * layout.packetSize + kPacketHeaderLength,
                    payloadBytes);
    }

    const size_t minimumLength = static_cast<size_t>(*minimum);
    if (rawLength == minimumLength) {
        TWPDW_LOG(WARN, "No telemetry data received!");
    } else {
        const size_t received = std::min(rawLength - minimumLength, kTelemetryLength);
        if (received < kTelemetryLength) {
            TWPDW_LOG(WARN, "Expected at least %lu bytes of telemetry data, only received %lu bytes!",
                      static_cast<unsigned long>(kTelemetryLength), static_cast<unsigned long>(received));
        }
        std::memcpy(telemetry_.data(), raw + minimumLength, received);
        if (bigEndian) {
            for (size_t at = 0; at + 1 < received; at += 2) std::swap(telemetry_[at], telemetry_[at + 1]);
        }
    }

    // Words are stored little-endian unless marked big-endian; they need swapping when that is
    // not this machine's order.
    constexpr bool littleEndianMachine = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    const bool swap = bigEndian == littleEndianMachine;
    pixels_.resize(width * height);
    // Turned in square tiles, so that the reads down a sensor column stay in the cache.
    for (size_t rowStart = 0; rowStart < width; rowStart += kRotationTile) {
        const size_t rowEnd = std::min(width, rowStart + kRotationTile);
        for (size_t columnStart = 0; columnStart < height; columnStart += kRotationTile) {
            const size_t columnEnd = std::min(height, columnStart + kRotationTile);
            for (size_t r = rowStart; r < rowEnd; ++r) {
                uint16_t* out = pixels_.data() + r * height;
                for (size_t c = columnStart; c < columnEnd; ++c) {
                    const uint16_t word = thermalWordFromStored(sensor[(height - 1 - c) * width + r], swap);
                    out[c] = static_cast<uint16_t>(word << 2);
                }
            }
        }
    }

    if (fpaTemp != 0) std::memcpy(telemetry_.data() + 52, &fpaTemp, sizeof fpaTemp);
    if (uptime != 0) std::memcpy(telemetry_.data() + 6, &uptime, sizeof uptime);
}

NativeThermalImage::NativeThermalImage(const NativeThermalImage& other, bool rotate180)
    : pixels_(other.pixels_), telemetry_(other.telemetry_), width_(other.width_), height_(other.height_) {
    if (rotate180) std::reverse(pixels_.begin(), pixels_.end());
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
