#pragma once
// One decoded accessory frame, as the device hands it to TWPDeviceDidReceiveFrame: the thermal
// image, the visual JPEG, and the flat-field correction (FFC) and shutter states with the
// shutter's temperature from the frame's metadata.

#include <cstdint>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/JPEGVisualImage.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/ImageFormats/NativeThermalImage.h"

namespace TWPDeviceWrapper {

struct FFCState {
    enum Value : int32_t { INVALID = 0, PROGRESS = 1, VALID_RAD = 2, VALID_IMG = 3, DESIRED = 4, RAD_APPROX = 5, BAD = 255 };
    // "INVALID" … "RAD_APPROX", "BAD"; the empty text for any other value.
    static const char* asString(Value state) noexcept;
    // The metadata text: "FFC_INVALID" … "FFC_RAD_APPROX", and "FFC_BAD" for any other value.
    // Public, like fromTransportString, for the frame metadata reader and the transport-string
    // function below: one table for both directions.
    static const char* asTransportString(Value state) noexcept;
    // The state whose metadata text the text begins with; BAD when none does.
    static Value fromTransportString(const char* text) noexcept;
};

// The FFC state's metadata text, as the accessory sends it: FFCState::asTransportString.
const char* getTransportStringFromFFCState(FFCState::Value state) noexcept;

struct ShutterState {
    enum Value : int32_t { INVALID = 0, OFF = 1, ON = 2, FFC = 3, BAD = 255 };
    // "INVALID", "OFF", "ON", "FFC", "BAD"; the empty text for any other value.
    static const char* asString(Value state) noexcept;
    // The metadata text: "IVLD", "OFF", "ON", "FFC", and "BAD" for any other value. Public, like
    // fromTransportString, for the frame metadata reader: one table for both directions.
    static const char* asTransportString(Value state) noexcept;
    // The first of "IVLD", "OFF", "ON", "FFC" that the text begins with; BAD when none.
    static Value fromTransportString(const char* text) noexcept;
};

class Frame {
public:
    // Builds the visual image (always 640 x 480) and then the thermal image from a sensor of
    // thermalWidth x thermalHeight; the thermal image's exceptions propagate.
    Frame(const void* thermalData, size_t thermalLength, size_t thermalWidth, size_t thermalHeight, bool bigEndianThermal,
          const void* visualData, size_t visualLength, FFCState::Value ffcState, ShutterState::Value shutterState,
          float shutterTemperature, uint16_t fpaTemp, uint32_t uptime, bool flag);

    FFCState::Value ffcState;
    ShutterState::Value shutterState;
    float shutterTemperature;
    JPEGVisualImage visualImage;
    bool flag;  // always false from the device; nothing reads it
    NativeThermalImage thermalImage;
};

}  // namespace TWPDeviceWrapper
