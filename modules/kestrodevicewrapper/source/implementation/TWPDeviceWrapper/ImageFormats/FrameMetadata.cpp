/*
 * Turns a packet's metadata pairs and its thermal and visual bytes into a Frame. readFrameMetadata
 * starts from the current settings and lets pairs of the right type overwrite them, clamping
 * integer values on the way. Its result goes to decodeAccessoryFrame, which checks the sizes
 * against the thermal length before it constructs the frame. The sizes come from the sender, so
 * the check has to come before any buffer is sized from them.
 */
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/FrameMetadata.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"

#define TWPDW_SOURCE_FILE "DeviceImplementation"

namespace TWPDeviceWrapper {

namespace {

// The number without its fraction, clamped to the integer type's range; NaN gives 0. Converting
// a number the integer cannot hold (a negative width, say) is undefined behaviour: clamping keeps
// whatever the sender writes from making the conversion itself go wrong.
template <typename Integer>
Integer metadataInteger(double number) noexcept {
    // NaN compares false with both limits below and would otherwise reach the cast.
    if (std::isnan(number)) return 0;
    const double truncated = std::trunc(number);
    if (truncated <= static_cast<double>(std::numeric_limits<Integer>::min())) return std::numeric_limits<Integer>::min();
    // The test needs >= because the largest 64-bit size_t rounds up to 2^64 as a double. With > a
    // number of exactly 2^64 would reach the cast, which cannot hold it.
    if (truncated >= static_cast<double>(std::numeric_limits<Integer>::max())) return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(truncated);
}

bool metadataKeyMatches(const char* key, const char* name) noexcept {
    // Only the length of the name is compared, so "fpaTempRaw" matches "fpaTemp". None of the
    // names used below begins another, so the order of the branches does not matter.
    return key != nullptr && std::strncmp(key, name, std::strlen(name)) == 0;
}

}  // namespace

FrameMetadata readFrameMetadata(const TWProtocolMixedTypeKeyValuePair* pairs, size_t count,
                                const FrameSettings& settings) noexcept {
    // States and shutter temperature start as bad, and stay so unless a pair sets them; only the
    // sizes and byte order come from the settings.
    FrameMetadata metadata;
    metadata.thermalWidth = settings.thermalWidth;
    metadata.thermalHeight = settings.thermalHeight;
    metadata.bigEndianThermal = settings.bigEndianThermal;
    if (pairs == nullptr) return metadata;
    // From the last pair to the first, so that the first of two pairs with one key wins.
    for (size_t i = count; i-- > 0;) {
        const TWProtocolMixedTypeKeyValuePair& pair = pairs[i];
        const TWProtocolMixedTypeValueContainer& value = pair.valueContainer;
        const bool isNumber = value.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_NUMBER;
        const bool isText = value.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_STRING && value.value.asString != nullptr;
        if (metadataKeyMatches(pair.key, "shutterTemperature")) {
            // A pair of the wrong type writes nothing, so a value already taken from a later pair
            // stays.
            if (isNumber) metadata.shutterTemperature = static_cast<float>(value.value.asNumber);
        } else if (metadataKeyMatches(pair.key, "thermalWidth")) {
            if (isNumber) metadata.thermalWidth = metadataInteger<size_t>(value.value.asNumber);
        } else if (metadataKeyMatches(pair.key, "thermalHeight")) {
            if (isNumber) metadata.thermalHeight = metadataInteger<size_t>(value.value.asNumber);
        } else if (metadataKeyMatches(pair.key, "fpaTemp")) {
            // Going through int32_t first keeps the low 16 bits instead of clamping to 65535:
            // 65537 becomes 1 and -1 becomes 65535.
            if (isNumber) metadata.fpaTemp = static_cast<uint16_t>(metadataInteger<int32_t>(value.value.asNumber));
        } else if (metadataKeyMatches(pair.key, "coreletUptime")) {
            if (isNumber) metadata.uptime = metadataInteger<uint32_t>(value.value.asNumber);
        } else if (metadataKeyMatches(pair.key, "bigEndianThermal")) {
            if (value.valueType == TWPROTOCOL_MIXED_VALUE_TYPE_BOOLEAN) metadata.bigEndianThermal = value.value.asBoolean != 0;
        } else if (metadataKeyMatches(pair.key, "ffcState")) {
            // A text that matches no state still writes BAD, replacing what a later pair had set.
            if (isText) metadata.ffcState = FFCState::fromTransportString(value.value.asString);
        } else if (metadataKeyMatches(pair.key, "shutterState")) {
            if (isText) metadata.shutterState = ShutterState::fromTransportString(value.value.asString);
        }
    }
    return metadata;
}

std::optional<Frame> decodeAccessoryFrame(const uint8_t* thermal, size_t thermalLength, const uint8_t* visual,
                                          size_t visualLength, const FrameMetadata& metadata) {
    const std::optional<uint64_t> minimum =
        NativeThermalImage::minimumRawLength(metadata.thermalWidth, metadata.thermalHeight);
    // For 80 x 60 the minimum is 60 packets of 164 bytes, 9840 in total, so 9839 bytes are dropped
    // and 9840 pass. This spares the caller the image constructor's length exception, but a null
    // thermal pointer still throws there, even for an empty image.
    if (!minimum || *minimum > thermalLength) {
        TWPDW_LOG(WARN, "Dropping a frame of %zu x %zu pixels with a thermal part of %zu bytes (the image needs %s bytes)",
                  metadata.thermalWidth, metadata.thermalHeight, thermalLength,
                  minimum ? std::to_string(*minimum).c_str() : "more than 2^64");
        return std::nullopt;
    }
    return std::optional<Frame>(std::in_place, thermal, thermalLength, metadata.thermalWidth, metadata.thermalHeight,
                                metadata.bigEndianThermal, visual, visualLength, metadata.ffcState, metadata.shutterState,
                                metadata.shutterTemperature, metadata.fpaTemp, metadata.uptime, false);
}

}  // namespace TWPDeviceWrapper

#undef TWPDW_SOURCE_FILE
