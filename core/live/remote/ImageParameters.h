#pragma once

// The object parameters of the camera's radiometric conversion. Temperatures carry their unit.

#include "core/image/ThermalValue.h"
#include "core/live/remote/Property.h"

namespace quarn::live::remote {

class ImageParameters {
public:
    virtual ~ImageParameters() = default;

    virtual Property<quarn::image::ThermalValue>& reflectedTemperature() = 0;
    virtual Property<quarn::image::ThermalValue>& atmosphericTemperature() = 0;
    virtual Property<double>& emissivity() = 0;
    // The atmospheric transmission.
    virtual Property<double>& transmission() = 0;
    virtual Property<quarn::image::ThermalValue>& externalOpticsTemperature() = 0;
    virtual Property<double>& externalOpticsTransmission() = 0;
    // The object distance.
    virtual Property<double>& distance() = 0;
    virtual Property<double>& relativeHumidity() = 0;
};

}  // namespace quarn::live::remote
