#pragma once

// The system's radiometric image: one frame of 16-bit infrared signals that convert to
// temperatures, with everything the frame carries. The pixels and records live in the image's
// frame format, which the image owns; over its current frame the image keeps one settings
// object per area (measurements, isotherms, scale, fusion, palettes, object parameters, raw
// pixel access, alarms). Those are rebuilt together whenever create() or initialize() builds
// the frame; in-place changes (insert, calibration, rotation, flipping, Grainlift, sequence
// steps) keep them, and they read the current content, since each asks the frame for its part
// on every call.
//
// Temperatures are given and taken in the image's temperature unit.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/FrameId.h"
#include "core/formats/ExternalSensors.h"
#include "core/image/CameraInformation.h"
#include "core/image/DisplaySettings.h"
#include "core/image/DistanceUnit.h"
#include "core/image/ImageBase.h"
#include "core/image/ImageStatistics.h"
#include "core/image/TemperatureUnit.h"
#include "core/image/ThermalValue.h"
#include "core/image/VoiceAnnotation.h"
#include "core/image/palettes/Palette.h"
#include "quarn/tools/Point.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/Rectangle.h"
#include "quarn/tools/Size.h"
#include "quarn/tools/Span.h"
#include "quarn/tools/optional"

namespace cv {
class Mat;
}

namespace quarn::filterChain {
class CPUBuffer;
}

namespace quarn::formats {
class Format;
}

namespace quarn::image {

class ImageParameters;
class Scale;
namespace alarms {
class Alarms;
}
namespace fusion {
class Fusion;
}
namespace imageProcessing {
class ImageProcessing;
}
namespace isotherms {
class Isotherms;
}
namespace measurements {
class Measurements;
}
namespace palettes {
class PaletteManager;
}

class ThermalImage : public ImageBase {
public:
    // The given format, or when none is given (or it is null) the default format of the format
    // factory (std::logic_error "Could not create Format" when it has none). No frame is built.
    ThermalImage();
    explicit ThermalImage(std::unique_ptr<formats::Format> format);
    ~ThermalImage() override;
    ThermalImage(ThermalImage&&) noexcept;
    ThermalImage& operator=(ThermalImage&&) noexcept;
    ThermalImage(ThermalImage const&) = delete;
    ThermalImage& operator=(ThermalImage const&) = delete;

    // Renders the image once on the CPU (full-range YCbCr, no overlay) and writes it with that
    // picture; std::logic_error without a frame, std::runtime_error "Unable to generate
    // overlay" when the render fails.
    void saveAs(std::string const& path, FileFormat format) const override;
    // Writes the image with the rendered picture; std::system_error with the writer's code,
    // path + ": " + the code's message, and the reason in parentheses where one shows ("is a
    // directory", "Permission denied", ...).
    void saveAs(std::string const& path, filterChain::Buffer const& picture, FileFormat format) const override;
    using ImageBase::getFormat;
    // std::logic_error "ThermalImage has no format" on a moved-from image.
    formats::Format const& getFormat() const override;

    // An empty frame of that size (zero signals, default calibration); std::system_error with
    // the format's code when it fails. Rebuilds the settings objects.
    void create(Size irSize, quarn::optional<Size> visualSize = {});
    // Rebuilds the settings objects over the format's current frame; std::logic_error
    // "Invalid Image, no frame loaded" without one.
    void initialize();
    // Loads one FFF frame from memory in place; without an id the frame gets the successor of
    // the current frame's id (or a new id stamped now).
    std::error_code insert(quarn::span<std::uint8_t const> fffBytes, quarn::optional<filterChain::FrameId> id = {});
    // Applies camera calibration text; false (logged) before an image exists.
    bool loadCalibrationData(quarn::span<std::uint8_t const> text);

    // The settings objects; null before the first frame.
    measurements::Measurements* getMeasurements();
    measurements::Measurements const* getMeasurements() const;
    isotherms::Isotherms* getIsotherms();
    isotherms::Isotherms const* getIsotherms() const;
    Scale* getScale();
    Scale const* getScale() const;
    palettes::PaletteManager* getPaletteManager();
    ImageParameters* getThermalParameters();
    ImageParameters const* getThermalParameters() const;
    imageProcessing::ImageProcessing* getImageProcessing();
    // Null unless the current frame has fusion data.
    fusion::Fusion* getFusion();
    fusion::Fusion const* getFusion() const;

    // std::logic_error "ThermalImage not loaded" before a frame was built.
    palettes::Palette getPalette() const;
    void setPalette(palettes::Palette const& palette);

    // Kelvin / metres without basic data.
    TemperatureUnit getTemperatureUnit() const;
    DistanceUnit getDistanceUnit() const;
    // std::logic_error "Invalid Image, no basic data" without basic data.
    void setTemperatureUnit(TemperatureUnit unit);
    void setDistanceUnit(DistanceUnit unit);
    ColorDistribution getColorDistribution() const;
    void setColorDistribution(ColorDistribution distribution);
    std::uint16_t getMaxSignalValue() const;
    std::uint16_t getMinSignalValue() const;
    int getOverflowSignalValue() const;
    int getUnderflowSignalValue() const;
    quarn::optional<CameraInformation> getCameraInformation() const;
    // std::logic_error "Could not set camera information" without basic data.
    void setCameraInformation(CameraInformation const& information);
    quarn::optional<DisplaySettings> getDisplaySettings() const;
    void setDisplaySettings(DisplaySettings const& settings);
    quarn::optional<ImageStatistics> getStatistics() const;
    std::vector<gaugebond::SensorPoll> getExternalSensors() const;
    quarn::optional<std::time_t> getTimeTaken() const;
    quarn::optional<std::chrono::system_clock::time_point> getTimePointTaken() const;
    quarn::optional<std::chrono::minutes> getTimeZoneTakenOffset() const;
    // Logged std::logic_error / std::runtime_error "unable to get basic data" without one.
    std::vector<std::pair<std::string, std::string>> getTextAnnotations() const;
    void setTextAnnotations(quarn::span<std::pair<std::string, std::string> const> annotations);
    bool hasVoiceAnnotation() const;
    quarn::optional<VoiceAnnotation> getVoiceAnnotation() const;

    // The temperature at a pixel; logged std::invalid_argument "Point is outside of the image".
    ThermalValue getValueAt(Point point) const;
    // The same without the bounds check: the caller guarantees the point.
    static ThermalValue getValueAt(formats::BasicData const& basicData, formats::Pixeldata const& pixels, Point point);
    ThermalValue getValueFromSignal(std::uint16_t signal) const;
    ThermalValue getTemperatureFromSignal(std::uint16_t signal) const;
    static ThermalValue getValueFromSignal(formats::BasicData const& basicData, std::uint16_t signal);

    // Values without unit and state. Every point is checked before anything is written.
    void getValues(quarn::span<double> out, quarn::span<Point const> points) const;
    std::vector<double> getValues(quarn::span<Point const> points) const;
    // Row-major values of a rectangle inside the image (checked in 64 bits).
    void getValues(quarn::span<double> out, Rectangle const& rectangle) const;
    std::vector<double> getValues(Rectangle const& rectangle) const;
    // A float image of temperatures (f32c1) of the infrared size.
    void getTemperatureImage(filterChain::CPUBuffer& out) const;
    void getTemperatureImage(cv::Mat& out) const;

    // The image holds a burst of raw frames for Grainlift super-resolution.
    bool containsGrainliftData();
    // Replaces the infrared pixels with the Grainlift image of the burst, in place. A burst
    // frame without pixels is refused (std::runtime_error) and leaves the image as it was.
    void convertToGrainlift();

private:
    void initFrame(formats::Frame& frame);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::image
