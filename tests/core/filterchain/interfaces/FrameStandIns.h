/*
 * Wraps real objects rather than copying them. A test builds a SubstituteFrame around a real
 * Frame, then points one of its public members at a replacement, such as a SizedPixeldata or an
 * object derived from ForwardingBasicData, or at null. Code that works through the Frame interface
 * then meets the replacement, while everything else still comes from the real frame. The wrappers
 * hold plain pointers and delete nothing, so the wrapped objects and the replacements must outlive
 * their use here.
 */
#pragma once

// Stand-ins for the few frame states a real frame cannot take: a frame whose data objects can be
// swapped or removed, basic data that forwards to real basic data except where a test
// overrides it, and pixel data of a chosen size without pixels.

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/ColorLut.h"
#include "core/formats/BasicData.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"

namespace quarn::formats::test {

// Basic data that forwards every call to another basic data.
class ForwardingBasicData : public BasicData {
public:
    // Taking a reference means there is always an object to forward to, so the methods below call
    // through inner_ without a null check. Only the address is kept.
    explicit ForwardingBasicData(BasicData& inner) : inner_(&inner) {}

    // Getters ask the wrapped object on each call and cache nothing, so a value changed directly
    // on that object shows here at once. A test derives from this class and overrides just the
    // method whose answer it needs to bend.
    double getEmissivity() const override { return inner_->getEmissivity(); }
    void setEmissivity(double emissivity) override { inner_->setEmissivity(emissivity); }
    image::ThermalValue getReflTemp() const override { return inner_->getReflTemp(); }
    void setReflTemp(image::ThermalValue const& temperature) override { inner_->setReflTemp(temperature); }
    double getObjectDistancs() const override { return inner_->getObjectDistancs(); }
    void setObjectDistancs(double distance) override { inner_->setObjectDistancs(distance); }
    double getRelativeHumidity() const override { return inner_->getRelativeHumidity(); }
    void setRelativeHumidity(double percent) override { inner_->setRelativeHumidity(percent); }
    image::ThermalValue getAtmosphericTemp() const override { return inner_->getAtmosphericTemp(); }
    void setAtmosphericTemp(image::ThermalValue const& temperature) override { inner_->setAtmosphericTemp(temperature); }
    double getFtransm() const override { return inner_->getFtransm(); }
    void setFtransm(double transmission) override { inner_->setFtransm(transmission); }
    image::ThermalValue getOptTemp() const override { return inner_->getOptTemp(); }
    void setOptTemp(image::ThermalValue const& temperature) override { inner_->setOptTemp(temperature); }
    double getOptTransm() const override { return inner_->getOptTransm(); }
    void setOptTransm(double transmission) override { inner_->setOptTransm(transmission); }
    image::ThermalValue getUnderflow() const override { return inner_->getUnderflow(); }
    image::ThermalValue getOverflow() const override { return inner_->getOverflow(); }
    int getSignalUnderflow() const override { return inner_->getSignalUnderflow(); }
    int getSignalOverflow() const override { return inner_->getSignalOverflow(); }
    std::uint16_t getMaxSignalValue() const override { return inner_->getMaxSignalValue(); }
    std::uint16_t getMinSignalValue() const override { return inner_->getMinSignalValue(); }
    std::string getInfoDescription() const override { return inner_->getInfoDescription(); }
    bool setInfoDescription(char const* description) override { return inner_->setInfoDescription(description); }
    bool hasVoiceAnnotation() const override { return inner_->hasVoiceAnnotation(); }
    quarn::optional<image::VoiceAnnotation> getVoiceAnnotation() const override { return inner_->getVoiceAnnotation(); }
    std::string getTextComment() const override { return inner_->getTextComment(); }
    void setTextComment(std::string const& comment) override { inner_->setTextComment(comment); }
    std::vector<TextAnnotation> getTextAnnotations() const override { return inner_->getTextAnnotations(); }
    void setTextAnnotations(quarn::span<TextAnnotation const> annotations) override { inner_->setTextAnnotations(annotations); }
    image::CompassInformation getCompassInformation() const override { return inner_->getCompassInformation(); }
    void setCompassInformation(image::CompassInformation const& compass) override { inner_->setCompassInformation(compass); }
    image::GpsInformation getGpsInformation() const override { return inner_->getGpsInformation(); }
    void setGpsInformation(image::GpsInformation const& gps) override { inner_->setGpsInformation(gps); }
    image::CameraInformation getCameraInformation() const override { return inner_->getCameraInformation(); }
    void setCameraInformation(image::CameraInformation const& camera) override { inner_->setCameraInformation(camera); }
    TimePoint getImageCreationTimePoint() const override { return inner_->getImageCreationTimePoint(); }
    quarn::optional<std::chrono::minutes> getImageCreationTimeZoneOffset() const override { return inner_->getImageCreationTimeZoneOffset(); }
    void setImageCreationDateInfo(TimePoint time, std::chrono::minutes offset) override { inner_->setImageCreationDateInfo(time, offset); }
    void setScale(image::ThermalValue const& min, image::ThermalValue const& max) override { inner_->setScale(min, max); }
    image::ThermalValue getScaleMin() const override { return inner_->getScaleMin(); }
    image::ThermalValue getScaleMax() const override { return inner_->getScaleMax(); }
    void setColorization(ColorDistribution distribution) override { inner_->setColorization(distribution); }
    ColorDistribution getColorization() const override { return inner_->getColorization(); }
    // The buffer is handed on by reference, so the wrapped object fills the caller's own buffer.
    void getSpanColors(filterChain::CPUBuffer& out, filterChain::ColorLut const& lut, int count) const override { inner_->getSpanColors(out, lut, count); }
    image::ImageStatistics getImageStatistics() const override { return inner_->getImageStatistics(); }
    // Runs entirely inside the wrapped object. If a derived class overrides getUnderflow or
    // getEmissivity, for example, this conversion does not see the override, because the inner
    // object calls its own methods. A test that needs both to agree must override both.
    int tempToImage(image::ThermalValue const& temperature) const override { return inner_->tempToImage(temperature); }
    image::ThermalValue imageToTemp(long signal) const override { return inner_->imageToTemp(signal); }
    image::TemperatureUnit getTemperatureUnit() const override { return inner_->getTemperatureUnit(); }
    void setTemperatureUnit(image::TemperatureUnit unit) override { inner_->setTemperatureUnit(unit); }
    image::DistanceUnit getDistanceUnit() const override { return inner_->getDistanceUnit(); }
    void setDistanceUnit(image::DistanceUnit unit) override { inner_->setDistanceUnit(unit); }
    // Inside the body reuse is a named variable and therefore an lvalue, so std::move is needed to
    // bind it to the rvalue reference of the inner call. The forwarding itself moves nothing; the
    // inner method decides whether the caller's pointer is emptied.
    ColorLutResult createColorLut(bool autoAdjust, std::unique_ptr<filterChain::ColorLut>&& reuse) const override { return inner_->createColorLut(autoAdjust, std::move(reuse)); }
    bool recalc() override { return inner_->recalc(); }
    void setLevelSpan(int level, int span) override { inner_->setLevelSpan(level, span); }
    // The answer comes back through the two references, which the wrapped object writes directly.
    void getLevelSpan(int& level, int& span) const override { inner_->getLevelSpan(level, span); }
    // A span is a view without ownership, so the result refers to memory that this object neither
    // holds nor keeps alive.
    quarn::span<std::uint8_t const> getColorSlots() const override { return inner_->getColorSlots(); }
    void setColorSlots(quarn::span<std::uint8_t const> slots) override { inner_->setColorSlots(slots); }
    CalibParameters getCalibParameters() const override { return inner_->getCalibParameters(); }
    void setCalibParameters(CalibParameters const& parameters) override { inner_->setCalibParameters(parameters); }
    AdjustParameters getAdjustParameters() const override { return inner_->getAdjustParameters(); }
    void setAdjustParameters(AdjustParameters const& parameters) override { inner_->setAdjustParameters(parameters); }
    quarn::optional<image::DisplaySettings> getDisplaySettings() const override { return inner_->getDisplaySettings(); }
    void setDisplaySettings(image::DisplaySettings const& settings) override { inner_->setDisplaySettings(settings); }

private:
    // Borrowed, not owned. A copy of this object forwards to the same basic data.
    BasicData* inner_;
};

// A frame that answers with another frame's data objects, each of which a test may replace
// (null included).
class SubstituteFrame : public Frame {
public:
    explicit SubstituteFrame(Frame& inner)
        : inner_(&inner),
          measurement(inner.getMeasurement()),
          pixeldata(inner.getPixeldata()),
          palettedata(inner.getPalettedata()),
          basicData(inner.getBasicData()),
          isotherms(inner.getIsotherms()) {}

    // Both overloads return the same member, so const and non-const callers see the same
    // replacement. Null is passed on unchecked, which is how a test presents a frame that lacks
    // this part.
    Measurement* getMeasurement() override { return measurement; }
    Measurement const* getMeasurement() const override { return measurement; }
    Pixeldata* getPixeldata() override { return pixeldata; }
    Pixeldata const* getPixeldata() const override { return pixeldata; }
    Palettedata* getPalettedata() override { return palettedata; }
    Palettedata const* getPalettedata() const override { return palettedata; }
    BasicData* getBasicData() override { return basicData; }
    BasicData const* getBasicData() const override { return basicData; }
    // Sensors and fusion data have no replaceable member; these calls go to the real frame each
    // time.
    std::vector<gaugebond::SensorPoll> getExtSensors() const override { return inner_->getExtSensors(); }
    Fusiondata* getFusionData() override { return inner_->getFusionData(); }
    Fusiondata const* getFusionData() const override { return inner_->getFusionData(); }
    Isotherms* getIsotherms() override { return isotherms; }
    Isotherms const* getIsotherms() const override { return isotherms; }
    // Saving, in all four forms, is done by the real frame, which does not know of the
    // replacements. With basicData set to null, for instance, a save still works from the real
    // frame's own basic data.
    std::error_code save(char const* path, image::FileFormat format) const override {
        return inner_->save(path, format);
    }
    std::error_code save(char const* path, filterChain::Buffer const& overlay, image::FileFormat format) const override {
        return inner_->save(path, overlay, format);
    }
    std::error_code saveTo(std::ostream& stream, image::FileFormat format) const override {
        return inner_->saveTo(stream, format);
    }
    std::error_code saveTo(std::vector<char>& bytes, image::FileFormat format) const override {
        return inner_->saveTo(bytes, format);
    }

private:
    // Kept private, apart from the members below: a test may swap the data objects but not the
    // frame behind them.
    Frame* inner_;

public:
    // Assigned directly by tests, at any time between calls; the getters return whatever is stored
    // at that moment. Replacing one leaves the other four pointing at the real frame's objects.
    Measurement* measurement;
    Pixeldata* pixeldata;
    Palettedata* palettedata;
    BasicData* basicData;
    Isotherms* isotherms;
};

// Pixel data of a given size that holds no pixels.
class SizedPixeldata : public Pixeldata {
public:
    // The size is taken as given and nothing is allocated, so a test can claim very large, zero or
    // negative dimensions at no cost in memory.
    SizedPixeldata(int width, int height) : width_(width), height_(height) {}
    int width() const override { return width_; }
    int height() const override { return height_; }
    // Two bytes for each 16-bit pixel and no padding, so a width of 320 gives 640. The product is
    // an int, so widths above 1073741823 would overflow it.
    int stride() const override { return width_ * 2; }
    // Null whatever the size, so a positive width and height do not mean that there are pixels to
    // read. Code given this object may use the dimensions but must not follow the pointer.
    std::uint16_t* getPixeldata() override { return nullptr; }
    std::uint16_t const* getPixeldata() const override { return nullptr; }
    filterChain::FrameId getFrameId() const override { return {}; }
    // There is no storage to fill, so the call reports an error instead of silently dropping the
    // pixels. The view is not looked at.
    std::error_code setPixelData(filterChain::CPUBufferView const&) override {
        return std::make_error_code(std::errc::not_supported);
    }

private:
    int width_;
    int height_;
};

}  // namespace quarn::formats::test
