#pragma once
// How the device reads a received frame packet: the metadata pairs over the sled's current
// frame settings, the check that the thermal part holds an image of the sizes they give, and
// the decoding into a Frame.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceInformation.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/Frame.h"
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocolParserFunctions.h"

namespace TWPDeviceWrapper {

// The sled's current frame settings, the defaults of every frame's metadata.
struct FrameSettings {
    bool bigEndianThermal = true;
    size_t thermalWidth = 80;
    size_t thermalHeight = 60;
};

struct FrameMetadata {
    FFCState::Value ffcState = FFCState::BAD;
    ShutterState::Value shutterState = ShutterState::BAD;
    float shutterTemperature = SHUTTER_TEMPERATURE_BAD;
    size_t thermalWidth = 0;
    size_t thermalHeight = 0;
    bool bigEndianThermal = true;
    uint16_t fpaTemp = 0;
    uint32_t uptime = 0;
};

// Reads the pairs over the settings. A key matches a name when it begins with the name; of two
// pairs that match one name the first in the array wins; a pair whose value is not of the
// name's type is ignored:
//   "shutterTemperature" number, "thermalWidth" and "thermalHeight" numbers (fraction dropped),
//   "fpaTemp" number (its low 16 bits), "coreletUptime" number, "bigEndianThermal" boolean,
//   "ffcState" and "shutterState" texts.
// Numbers outside an integer's range are clamped to it (NaN to 0), which keeps the conversions
// defined whatever the sender writes.
FrameMetadata readFrameMetadata(const TWProtocolMixedTypeKeyValuePair* pairs, size_t count,
                                const FrameSettings& settings) noexcept;

// Decodes the frame when the raw layout's minimum length fits in the thermal part (a width or
// height of 0 gives an empty image); otherwise logs at WARN the sizes and gives nothing, before
// anything is allocated. The thermal and visual bytes are copied.
std::optional<Frame> decodeAccessoryFrame(const uint8_t* thermal, size_t thermalLength, const uint8_t* visual,
                                          size_t visualLength, const FrameMetadata& metadata);

}  // namespace TWPDeviceWrapper
