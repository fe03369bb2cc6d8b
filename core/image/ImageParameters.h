#pragma once

// The object parameters of a thermal image's frame, which its temperature conversion uses.
// Temperatures are in the image's temperature unit and distances in its distance unit; the
// frame keeps Kelvin and metres. Every call asks the frame for its basic data, so the object
// stays valid while the frame's content is replaced in place; a frame without basic data gives
// std::logic_error "Invalid Image, no basic data".

#include "core/formats/BasicData.h"
#include "core/image/ThermalValue.h"

namespace quarn::formats {
class Frame;
}

namespace quarn::image {

class ImageParameters {
public:
    explicit ImageParameters(formats::Frame& frame) noexcept : frame_(frame) {}

    double getEmissivity() const;
    // std::invalid_argument "Emissivity must be in range 0-1".
    void setEmissivity(double emissivity);
    ThermalValue getReflectedTemperature() const;
    void setReflectedTemperature(ThermalValue const& temperature);
    // std::logic_error "Invalid distance unit conversion" for a unit other than metres or feet.
    double getObjectDistance() const;
    void setObjectDistance(double distance);
    // Percent; std::invalid_argument "Relative humidity must be in range 0-100".
    double getRelativeHumidity() const;
    void setRelativeHumidity(double percent);
    ThermalValue getAtmosphericTemperature() const;
    void setAtmosphericTemperature(ThermalValue const& temperature);
    double getTransmission() const;
    void setTransmission(double transmission);
    ThermalValue getExternalOpticsTemperature() const;
    void setExternalOpticsTemperature(ThermalValue const& temperature);
    double getExternalOpticsTransmission() const;
    void setExternalOpticsTransmission(double transmission);
    // Zeros without a calibration record; setting then does nothing.
    CalibParameters getCalibParameters() const;
    void setCalibParameters(CalibParameters const& parameters);
    AdjustParameters getAdjustParameters() const;
    void setAdjustParameters(AdjustParameters const& parameters);

private:
    formats::BasicData& basicData() const;

    formats::Frame& frame_;
};

}  // namespace quarn::image
