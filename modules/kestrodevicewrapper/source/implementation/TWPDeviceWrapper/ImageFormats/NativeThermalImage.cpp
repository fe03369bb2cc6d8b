#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/NativeThermalImage.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"

#define TWPDW_SOURCE_FILE "NativeThermalImage"

namespace TWPDeviceWrapper {

namespace {

constexpr uint64_t kSplitRowWidth = 160;  // a width whose rows come in two packets
constexpr size_t kPacketHeaderLength = 4;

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

// The sensor word in this machine's order and scaled by four (the low 16 bits kept).
template <bool swap>
inline uint16_t turnedThermalWord(uint16_t stored) noexcept {
    if constexpr (swap) stored = static_cast<uint16_t>(stored << 8 | stored >> 8);
    return static_cast<uint16_t>(stored << 2);
}

#if defined(__SSE2__)
// Eight words of each of eight sensor rows, given bottom row first, become eight output rows of
// eight words each: an 8 x 8 transpose of 16-bit lanes.
template <bool swap>
inline void turnThermalBlock8x8(const uint16_t* const rows[8], uint16_t* out, size_t outStride) noexcept {
    __m128i v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[i]));
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    __m128i t[8] = {_mm_unpacklo_epi64(b0, b4), _mm_unpackhi_epi64(b0, b4), _mm_unpacklo_epi64(b1, b5),
                    _mm_unpackhi_epi64(b1, b5), _mm_unpacklo_epi64(b2, b6), _mm_unpackhi_epi64(b2, b6),
                    _mm_unpacklo_epi64(b3, b7), _mm_unpackhi_epi64(b3, b7)};
    for (int j = 0; j < 8; ++j) {
        __m128i word = t[j];
        if constexpr (swap) word = _mm_or_si128(_mm_slli_epi16(word, 8), _mm_srli_epi16(word, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * outStride), _mm_slli_epi16(word, 2));
    }
}
#endif

// Turns the dense sensor image (width x height words as stored) 90 degrees clockwise into
// `out` (height x width): out[r][c] is the sensor's word at row height - 1 - c, column r.
// Blocks of 8 x 8 words are transposed in registers where the machine has them; the edges that
// do not fill a block are turned word by word.
template <bool swap>
void turnSensorImage(const uint16_t* sensor, size_t width, size_t height, uint16_t* out) noexcept {
    auto sensorRow = [&](size_t c) { return sensor + (height - 1 - c) * width; };
    size_t blockedRows = 0, blockedColumns = 0;
#if defined(__SSE2__)
    blockedRows = width - width % 8;
    blockedColumns = height - height % 8;
    for (size_t r = 0; r < blockedRows; r += 8) {
        for (size_t c = 0; c < blockedColumns; c += 8) {
            const uint16_t* const rows[8] = {sensorRow(c) + r,     sensorRow(c + 1) + r, sensorRow(c + 2) + r,
                                             sensorRow(c + 3) + r, sensorRow(c + 4) + r, sensorRow(c + 5) + r,
                                             sensorRow(c + 6) + r, sensorRow(c + 7) + r};
            turnThermalBlock8x8<swap>(rows, out + r * height + c, height);
        }
    }
#endif
    for (size_t r = 0; r < width; ++r) {
        for (size_t c = r < blockedRows ? blockedColumns : 0; c < height; ++c) {
            out[r * height + c] = turnedThermalWord<swap>(sensorRow(c)[r]);
        }
    }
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
    // An image without pixels has nothing to gather (and no buffer to copy into).
    for (size_t packet = 0; payloadBytes > 0 && packet < layout.packetCount; ++packet) {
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
    if (swap) {
        turnSensorImage<true>(sensor.data(), width, height, pixels_.data());
    } else {
        turnSensorImage<false>(sensor.data(), width, height, pixels_.data());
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
