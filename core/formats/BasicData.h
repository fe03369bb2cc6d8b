#pragma once

// The radiometric face of a frame: the object parameters that turn a raw signal into a
// temperature, the units in which temperatures and distances are handed in and out, the colour
// span and distribution, the conversion between temperature and signal, image statistics, the
// image's texts, GPS, compass and camera information, the calibration, adjust and display
// parameters, and the colour look-up table that colours the infrared image.
//
// Temperatures handed in may be in any unit; temperatures handed out are in the data's
// temperature unit (Kelvin unless set), distances in its distance unit (metres unless set).

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/Enumerations.h"
#include "core/image/CameraInformation.h"
#include "core/image/CompassInformation.h"
#include "core/image/DisplaySettings.h"
#include "core/image/DistanceUnit.h"
#include "core/image/GpsInformation.h"
#include "core/image/ImageStatistics.h"
#include "core/image/TemperatureUnit.h"
#include "core/image/ThermalValue.h"
#include "core/image/VoiceAnnotation.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {
class ColorLut;
class CPUBuffer;
}  // namespace quarn::filterChain

namespace quarn {

// The Planck constants of a calibration.
struct CalibParameters {
    float R = 0.0f;
    float B = 0.0f;
    float F = 0.0f;
};

// The normalisation that ties raw counts to power.
struct AdjustParameters {
    std::int64_t normOffset = 0;
    float normGain = 0.0f;
};

}  // namespace quarn

namespace quarn::formats {

class BasicData {
public:
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
    using TextAnnotation = std::pair<std::string, std::string>;  // label, value
    // The colour table and the signal range of its colour span (lower first).
    using ColorLutResult = std::pair<std::unique_ptr<filterChain::ColorLut>, std::pair<std::uint16_t, std::uint16_t>>;

    virtual ~BasicData();

    // --- Object parameters ---------------------------------------------------------------------
    virtual double getEmissivity() const = 0;
    // std::invalid_argument "Emissivity must be in range 0-1" outside 0..1 (NaN too).
    virtual void setEmissivity(double emissivity) = 0;
    virtual image::ThermalValue getReflTemp() const = 0;
    virtual void setReflTemp(image::ThermalValue const& temperature) = 0;
    // In the distance unit; std::logic_error "Invalid distance unit conversion" for another unit.
    virtual double getObjectDistancs() const = 0;
    virtual void setObjectDistancs(double distance) = 0;
    // Percent; std::invalid_argument "Relative humidity must be in range 0-100" outside 0..100.
    virtual double getRelativeHumidity() const = 0;
    virtual void setRelativeHumidity(double percent) = 0;
    virtual image::ThermalValue getAtmosphericTemp() const = 0;
    virtual void setAtmosphericTemp(image::ThermalValue const& temperature) = 0;
    // The lens transmission.
    virtual double getFtransm() const = 0;
    virtual void setFtransm(double transmission) = 0;
    // External optics.
    virtual image::ThermalValue getOptTemp() const = 0;
    virtual void setOptTemp(image::ThermalValue const& temperature) = 0;
    virtual double getOptTransm() const = 0;
    // std::invalid_argument "Transmission must be in range 0-1" outside 0..1.
    virtual void setOptTransm(double transmission) = 0;

    // --- Signal range --------------------------------------------------------------------------
    virtual image::ThermalValue getUnderflow() const = 0;
    virtual image::ThermalValue getOverflow() const = 0;
    virtual int getSignalUnderflow() const = 0;
    virtual int getSignalOverflow() const = 0;
    virtual std::uint16_t getMaxSignalValue() const = 0;
    virtual std::uint16_t getMinSignalValue() const = 0;

    // --- Texts and information -----------------------------------------------------------------
    virtual std::string getInfoDescription() const = 0;
    virtual bool setInfoDescription(char const* description) = 0;
    virtual bool hasVoiceAnnotation() const = 0;
    virtual quarn::optional<image::VoiceAnnotation> getVoiceAnnotation() const = 0;
    virtual std::string getTextComment() const = 0;
    virtual void setTextComment(std::string const& comment) = 0;
    virtual std::vector<TextAnnotation> getTextAnnotations() const = 0;
    virtual void setTextAnnotations(quarn::span<TextAnnotation const> annotations) = 0;
    virtual image::CompassInformation getCompassInformation() const = 0;
    virtual void setCompassInformation(image::CompassInformation const& compass) = 0;
    virtual image::GpsInformation getGpsInformation() const = 0;
    virtual void setGpsInformation(image::GpsInformation const& gps) = 0;
    virtual image::CameraInformation getCameraInformation() const = 0;
    virtual void setCameraInformation(image::CameraInformation const& camera) = 0;
    virtual TimePoint getImageCreationTimePoint() const = 0;
    virtual quarn::optional<std::chrono::minutes> getImageCreationTimeZoneOffset() const = 0;
    virtual void setImageCreationDateInfo(TimePoint time, std::chrono::minutes offset) = 0;

    // --- Scale and colours ---------------------------------------------------------------------
    virtual void setScale(image::ThermalValue const& min, image::ThermalValue const& max) = 0;
    virtual image::ThermalValue getScaleMin() const = 0;
    virtual image::ThermalValue getScaleMax() const = 0;
    virtual void setColorization(ColorDistribution distribution) = 0;
    virtual ColorDistribution getColorization() const = 0;
    // Fills out with count colours of the table between the signals of the image's coldest and
    // hottest pixel.
    virtual void getSpanColors(filterChain::CPUBuffer& out, filterChain::ColorLut const& lut, int count) const = 0;
    virtual image::ImageStatistics getImageStatistics() const = 0;
    virtual int tempToImage(image::ThermalValue const& temperature) const = 0;
    virtual image::ThermalValue imageToTemp(long signal) const = 0;

    // --- Units ---------------------------------------------------------------------------------
    virtual image::TemperatureUnit getTemperatureUnit() const = 0;
    virtual void setTemperatureUnit(image::TemperatureUnit unit) = 0;
    virtual image::DistanceUnit getDistanceUnit() const = 0;
    virtual void setDistanceUnit(image::DistanceUnit unit) = 0;

    // A colour table of the current palette, span and isotherms; a table of this data's own kind
    // handed in as reuse is refreshed in place and handed back (another kind stays in reuse).
    virtual ColorLutResult createColorLut(bool autoAdjust, std::unique_ptr<filterChain::ColorLut>&& reuse) const = 0;
    // Recomputes every measurement of the image.
    virtual bool recalc() = 0;
    virtual void setLevelSpan(int level, int span) = 0;
    virtual void getLevelSpan(int& level, int& span) const = 0;
    // The 32 colour slots of the colour distribution.
    virtual quarn::span<std::uint8_t const> getColorSlots() const = 0;
    virtual void setColorSlots(quarn::span<std::uint8_t const> slots) = 0;
    // Zeros when the image has no calibration; setting then does nothing.
    virtual CalibParameters getCalibParameters() const = 0;
    virtual void setCalibParameters(CalibParameters const& parameters) = 0;
    virtual AdjustParameters getAdjustParameters() const = 0;
    virtual void setAdjustParameters(AdjustParameters const& parameters) = 0;
    virtual quarn::optional<image::DisplaySettings> getDisplaySettings() const = 0;
    virtual void setDisplaySettings(image::DisplaySettings const& settings) = 0;

protected:
    BasicData() = default;
    BasicData(BasicData const&) = default;
    BasicData& operator=(BasicData const&) = default;
};

}  // namespace quarn::formats
