#pragma once

// The basic data of the alpha frame over the adapter's current system image. It keeps no
// radiometric state of its own, only the two units: every value is read from and written to the
// image's basic data (Kelvin, metres, humidity 0..1) and converted at this interface. Setters of
// object parameters, calibration and adjust parameters recalculate the image's measurements.

#include "core/formats/BasicData.h"

namespace quarn::formats::alpha {

class SysImg;
class PaletteDataInternal;
class IsothermDataInternal;

class BasicImageData final : public BasicData {
public:
    BasicImageData(SysImg& image, PaletteDataInternal const& palette, IsothermDataInternal const& isotherms);
    ~BasicImageData() override;

    double getEmissivity() const override;
    void setEmissivity(double emissivity) override;
    image::ThermalValue getReflTemp() const override;
    void setReflTemp(image::ThermalValue const& temperature) override;
    double getObjectDistancs() const override;
    void setObjectDistancs(double distance) override;
    double getRelativeHumidity() const override;
    void setRelativeHumidity(double percent) override;
    image::ThermalValue getAtmosphericTemp() const override;
    void setAtmosphericTemp(image::ThermalValue const& temperature) override;
    double getFtransm() const override;
    void setFtransm(double transmission) override;
    image::ThermalValue getOptTemp() const override;
    void setOptTemp(image::ThermalValue const& temperature) override;
    double getOptTransm() const override;
    void setOptTransm(double transmission) override;

    image::ThermalValue getUnderflow() const override;
    image::ThermalValue getOverflow() const override;
    int getSignalUnderflow() const override;
    int getSignalOverflow() const override;
    std::uint16_t getMaxSignalValue() const override;
    std::uint16_t getMinSignalValue() const override;

    std::string getInfoDescription() const override;
    bool setInfoDescription(char const* description) override;
    bool hasVoiceAnnotation() const override;
    quarn::optional<image::VoiceAnnotation> getVoiceAnnotation() const override;
    std::string getTextComment() const override;
    void setTextComment(std::string const& comment) override;
    std::vector<TextAnnotation> getTextAnnotations() const override;
    void setTextAnnotations(quarn::span<TextAnnotation const> annotations) override;
    image::CompassInformation getCompassInformation() const override;
    void setCompassInformation(image::CompassInformation const& compass) override;
    image::GpsInformation getGpsInformation() const override;
    void setGpsInformation(image::GpsInformation const& gps) override;
    image::CameraInformation getCameraInformation() const override;
    void setCameraInformation(image::CameraInformation const& camera) override;
    TimePoint getImageCreationTimePoint() const override;
    quarn::optional<std::chrono::minutes> getImageCreationTimeZoneOffset() const override;
    void setImageCreationDateInfo(TimePoint time, std::chrono::minutes offset) override;

    void setScale(image::ThermalValue const& min, image::ThermalValue const& max) override;
    image::ThermalValue getScaleMin() const override;
    image::ThermalValue getScaleMax() const override;
    void setColorization(ColorDistribution distribution) override;
    ColorDistribution getColorization() const override;
    void getSpanColors(filterChain::CPUBuffer& out, filterChain::ColorLut const& lut, int count) const override;
    image::ImageStatistics getImageStatistics() const override;
    int tempToImage(image::ThermalValue const& temperature) const override;
    image::ThermalValue imageToTemp(long signal) const override;

    image::TemperatureUnit getTemperatureUnit() const override;
    void setTemperatureUnit(image::TemperatureUnit unit) override;
    image::DistanceUnit getDistanceUnit() const override;
    void setDistanceUnit(image::DistanceUnit unit) override;

    // The table has 65536 >> 1 entries, indexed by the signal shifted right by 1, in full-range
    // YCbCr. std::system_error ("VREX internal") when the older colour table refuses to build.
    ColorLutResult createColorLut(bool autoAdjust, std::unique_ptr<filterChain::ColorLut>&& reuse) const override;
    bool recalc() override;
    void setLevelSpan(int level, int span) override;
    void getLevelSpan(int& level, int& span) const override;
    quarn::span<std::uint8_t const> getColorSlots() const override;
    void setColorSlots(quarn::span<std::uint8_t const> slots) override;
    CalibParameters getCalibParameters() const override;
    void setCalibParameters(CalibParameters const& parameters) override;
    AdjustParameters getAdjustParameters() const override;
    void setAdjustParameters(AdjustParameters const& parameters) override;
    quarn::optional<image::DisplaySettings> getDisplaySettings() const override;
    void setDisplaySettings(image::DisplaySettings const& settings) override;

private:
    // A value of the image (Kelvin) in the data's temperature unit.
    image::ThermalValue toDataUnit(image::ThermalValue const& value) const;
    // An object-parameter temperature (Kelvin) in the data's unit, state 1.
    image::ThermalValue objectTemperature(int entry) const;

    SysImg& image_;
    PaletteDataInternal const& palette_;
    IsothermDataInternal const& isotherms_;
    image::DistanceUnit distanceUnit_ = image::DistanceUnit::meters;
    image::TemperatureUnit temperatureUnit_ = image::TemperatureUnit::kelvin;
};

}  // namespace quarn::formats::alpha
