#pragma once

#include <cstdint>
#include <string>

#include "core/image/ThermalValue.h"

namespace quarn::image {

// The camera that took an image, from the image's calibration record: its filter, lens, model
// and serial number texts, the calibrated temperature range (Kelvin, state 1), the lens's
// field-of-view indicator and its focal length.
struct CameraInformation {
    std::string filter;
    std::string lens;
    std::string modelName;
    std::string serialNumber;
    ThermalValue rangeMin;
    ThermalValue rangeMax;
    std::uint16_t fieldOfView = 0;
    float focalLength = 0.0f;
};

}  // namespace quarn::image
