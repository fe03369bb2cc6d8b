/*
 * Turns the raw 16-bit signals of a format's current frame into temperatures, and gives access to
 * the settings objects and records of that frame. The format lives in Impl; initFrame() builds the
 * settings objects over its frame, so create() or initialize() must run before their getters
 * return anything but null. Values go from the pixel data through imageToTemp() of the basic data,
 * singly or through a table for a whole window. The record methods forward to the basic data and
 * differ in how they treat its absence: some throw, others return an empty or default value.
 */
#include "core/image/ThermalImage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/colour/CPULutFilter.h"
#include "core/filterchain/cpu/kernels/ParallelColorizationKernels.h"
#include "core/formats/BasicData.h"
#include "core/formats/Format.h"
#include "core/formats/FormatFactory.h"
#include "core/formats/Frame.h"
#include "core/formats/Pixeldata.h"
#include "core/image/ColorizeFilter.h"
#include "core/image/ColorizerBase.h"
#include "core/image/ImageErrors.h"
#include "core/image/ImageParameters.h"
#include "core/image/ImageProcessing.h"
#include "core/image/Scale.h"
#include "core/image/detail/FileFailures.h"
#include "core/image/detail/SignalRows.h"
#include "core/image/fusion/Alarms.h"
#include "core/image/fusion/Fusion.h"
#include "core/image/isotherms/Isotherms.h"
#include "core/image/measurements/Measurements.h"
#include "core/image/palettes/PaletteManager.h"
#include "core/imageprocessing/Grainlift.h"

namespace quarn::image {
namespace {

constexpr char const* kGetValueAtSignature =
    "quarn::image::ThermalValue quarn::image::ThermalImage::getValueAt(const quarn::Point) const";
constexpr char const* kGetValuesPointsSignature =
    "void quarn::image::ThermalImage::getValues(span<double>, span<const quarn::Point>) const";
constexpr char const* kGetValuesRectSignature =
    "void quarn::image::ThermalImage::getValues(span<double>, const quarn::Rectangle &) const";
constexpr char const* kGetValuesRectVectorSignature =
    "std::vector<double> quarn::image::ThermalImage::getValues(const quarn::Rectangle &) const";
constexpr char const* kGrainliftSignature = "void quarn::image::ThermalImage::convertToGrainlift()";
constexpr char const* kThermalOutsideMessage = "Point is outside of the image";
constexpr char const* kThermalOutputTooShortMessage = "Output values span size must be enough to store all points";

// Works in bytes because the stride counts bytes and rows may be longer than their pixels: with a
// stride of 1280, point (3, 2) lies at 2 * 1280 + 2 * 3 = 2566. The offset is formed in ptrdiff_t
// rather than int, and memcpy reads the value without asking for an aligned address. The point is
// not checked here, so it must already be known to lie in the image.
std::uint16_t thermalSignalAt(formats::Pixeldata const& pixels, Point point) {
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(pixels.getPixeldata());
    std::uint16_t signal = 0;
    std::memcpy(&signal,
                bytes + static_cast<std::ptrdiff_t>(point.y) * pixels.stride() + 2 * static_cast<std::ptrdiff_t>(point.x),
                sizeof signal);
    return signal;
}

// The upper limits are exclusive: a 640 x 480 image accepts (639, 479) and refuses (640, 0).
bool thermalPointInside(formats::Pixeldata const& pixels, Point point) {
    return point.x >= 0 && point.y >= 0 && point.x < pixels.width() && point.y < pixels.height();
}

// Converts the signals of a window of rows into floats or doubles; targetRow(r) gives the
// first output value of row r. Each signal value of the window's range is converted once,
// through the same conversion as a single pixel, so the results are the same bit for bit; a
// range wider than the window falls back to one conversion per pixel.
template <typename Out, typename TargetRow>
void convertThermalSignals(formats::BasicData const& basic, formats::Pixeldata const& pixels, Rectangle const& area,
                           TargetRow&& targetRow) {
    // An empty window has no first row, so the bounds search below must not be reached with one.
    if (area.width <= 0 || area.height <= 0) return;
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(pixels.getPixeldata());
    // The stride is asked once: the frame answers it through its records, which costs far more
    // than a row of pixels.
    std::ptrdiff_t const stride = pixels.stride();
    // Moves down in bytes, then right in pixels: area.x is added after the cast and so counts
    // 16-bit signals.
    auto const row = [&](int r) {
        return reinterpret_cast<std::uint16_t const*>(bytes + static_cast<std::ptrdiff_t>(area.y + r) * stride) + area.x;
    };
    auto const [low, high] = filterChain::irSignalBounds(
        filterChain::CPUBufferView(reinterpret_cast<std::uint8_t const*>(row(0)), static_cast<int>(stride), area.width,
                                   area.height, filterChain::PixelType::u16c1));
    // Both bounds are inclusive, hence the + 1: signals from 14000 to 14999 need 1000 entries, and
    // the widest span, 0 to 65535, needs 65536.
    std::size_t const range = static_cast<std::size_t>(high) - low + 1;
    std::size_t const count = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height);
    // The table pays off only when it takes no more conversions than there are pixels. With
    // signals from 14000 to 14999, a 10 x 10 window would need 1000 conversions for 100 pixels and
    // is converted directly, while a 640 x 480 window needs 1000 instead of 307200.
    if (range > count) {
        for (int r = 0; r < area.height; ++r) {
            std::uint16_t const* signals = row(r);
            Out* target = targetRow(r);
            for (int c = 0; c < area.width; ++c) target[c] = static_cast<Out>(basic.imageToTemp(signals[c]).value);
        }
        return;
    }
    std::vector<Out> table(range);
    // Entry i holds the value of signal low + i, including signals that no pixel has. With low at
    // 14000, signal 14250 is found in entry 250.
    for (std::size_t i = 0; i < range; ++i) table[i] = static_cast<Out>(basic.imageToTemp(static_cast<long>(low + i)).value);
    for (int r = 0; r < area.height; ++r) {
        std::uint16_t const* signals = row(r);
        Out* target = targetRow(r);
        // Floats go through the shared row lookup and doubles through the plain loop; both
        // subtract low and read the same table, which covers each signal in the window because its
        // bounds were taken from that window.
        if constexpr (std::is_same_v<Out, float>) {
            detail::lookUpSignals(signals, area.width, low, table.data(), target);
        } else {
            for (int c = 0; c < area.width; ++c) target[c] = table[static_cast<std::size_t>(signals[c] - low)];
        }
    }
}

}  // namespace

// The format is declared first and therefore destroyed last, after the settings objects that refer
// to the frame reached through it. Those objects stay null until initFrame() fills them.
struct ThermalImage::Impl {
    explicit Impl(std::unique_ptr<formats::Format> givenFormat) : format(std::move(givenFormat)) {}

    std::unique_ptr<formats::Format> format;
    std::unique_ptr<alarms::Alarms> alarms;
    std::unique_ptr<fusion::Fusion> fusion;
    std::unique_ptr<Scale> scale;
    std::unique_ptr<ImageParameters> imageParameters;
    std::unique_ptr<measurements::Measurements> measurements;
    std::unique_ptr<isotherms::Isotherms> isotherms;
    std::unique_ptr<palettes::PaletteManager> paletteManager;
    std::unique_ptr<imageProcessing::ImageProcessing> imageProcessing;
};

ThermalImage::ThermalImage() : ThermalImage(formats::FormatFactory::instance().createDefault()) {}

// A null format is replaced by the factory's default one. No settings objects are built here, even
// if the given format already holds a frame; initialize() does that.
ThermalImage::ThermalImage(std::unique_ptr<formats::Format> format)
    : Impl_(std::make_unique<Impl>(format ? std::move(format) : formats::FormatFactory::instance().createDefault())) {}

// The destructor and the moves are defaulted here because the pointer that owns Impl needs the
// complete type to delete it.
ThermalImage::~ThermalImage() = default;
ThermalImage::ThermalImage(ThermalImage&&) noexcept = default;
ThermalImage& ThermalImage::operator=(ThermalImage&&) noexcept = default;

formats::Format const& ThermalImage::getFormat() const {
    // A moved-from image has no Impl, so using its format ends in this exception rather than in a
    // null access.
    if (!Impl_ || !Impl_->format) throw std::logic_error("ThermalImage has no format");
    return *Impl_->format;
}

// Renders a picture of the image and passes it to the overload below. The frame is asked for first
// only for its exception, so an image without one is refused before a colorizer is built.
void ThermalImage::saveAs(std::string const& path, FileFormat format) const {
    (void)getFrame();
    // The picture saved with the file: full-range YCbCr, without overlay or scale.
    ThermalImageColorizer colorizer(*this, filterChain::DeviceType::cpu);
    ColorizeFilter& colorize = *colorizer.colorizeFilter;
    colorize.setOutputColorSpace(ColorSpaceType::ycbcrJfif);
    colorize.getOverlayFilter()->setActive(false);
    colorize.getLutFilter()->getOutputScalePin()->setActive(false);
    // A failed render and an empty sink both end in the exception below. The picture is handed out
    // by the colorizer's sink, so the colorizer has to stay alive until the save has returned.
    filterChain::Buffer const* picture = colorizer.renderPipeline() ? colorizer.sink.getBuffer() : nullptr;
    if (picture == nullptr) throw std::runtime_error("Unable to generate overlay");
    saveAs(path, *picture, format);
}

void ThermalImage::saveAs(std::string const& path, filterChain::Buffer const& picture, FileFormat format) const {
    // The picture is saved as given, with no rendering here. Without a frame, getFrame() throws
    // std::logic_error before any file is touched.
    std::error_code const error = getFrame().save(path.c_str(), picture, format);
    // The code's message names the step that failed; the path and the reason follow.
    if (error) detail::throwFileError(error, path, detail::describeUnwritableFile(path));
}

// --- Frame life ---------------------------------------------------------------------------------

void ThermalImage::initFrame(formats::Frame& frame) {
    // All old objects go before the first new one is made. If a constructor throws, the remaining
    // members are then null rather than tied to an earlier frame. Pointers obtained earlier from
    // getScale() and the other getters are invalid after this call.
    Impl& impl = *Impl_;
    impl.alarms.reset();
    impl.measurements.reset();
    impl.isotherms.reset();
    impl.scale.reset();
    impl.fusion.reset();
    impl.paletteManager.reset();
    impl.imageProcessing.reset();
    impl.imageParameters.reset();

    // Scale, ImageParameters and ImageProcessing keep a pointer or reference to this frame, so it
    // must outlive them. Replacing the frame's content in place needs no new objects; a different
    // frame object does.
    impl.fusion = std::make_unique<fusion::Fusion>(frame);
    impl.alarms = std::make_unique<alarms::Alarms>(frame);
    impl.measurements = measurements::Measurements::create(frame);
    impl.isotherms = isotherms::Isotherms::create(frame);
    impl.scale = std::make_unique<Scale>(frame);
    impl.paletteManager = std::make_unique<palettes::PaletteManager>(&frame);
    impl.imageProcessing = std::make_unique<imageProcessing::ImageProcessing>(frame);
    impl.imageParameters = std::make_unique<ImageParameters>(frame);
}

void ThermalImage::create(Size irSize, quarn::optional<Size> visualSize) {
    // A failed load throws before initFrame() runs, so the present settings objects are kept.
    std::error_code const error = getFormat().loadNOP(irSize, visualSize);
    if (error) throw std::system_error(error);
    initFrame(getFrame());
}

// Meant for a format that already has its frame, such as one given to the constructor. Without a
// frame, getFrame() throws and the settings objects are left alone.
void ThermalImage::initialize() { initFrame(getFrame()); }

std::error_code ThermalImage::insert(quarn::span<std::uint8_t const> fffBytes,
                                     quarn::optional<filterChain::FrameId> id) {
    // Without a given id, the present frame's id is advanced by nextFrameId(), so repeated inserts
    // continue one sequence; an image with no frame yet starts from toFrameIdNow(1). This has to
    // happen before the load, which may replace the frame's content. The settings objects are not
    // rebuilt, so an image that was never initialized still returns null for them afterwards.
    if (!id) {
        formats::Frame const* frame = getFramePtr();
        id = frame != nullptr ? filterChain::nextFrameId(frame->getFrameId()) : filterChain::toFrameIdNow(1);
    }
    return getFormat().loadFffFast(fffBytes, *id);
}

bool ThermalImage::loadCalibrationData(quarn::span<std::uint8_t const> text) {
    formats::Format& format = getFormat();
    // This case is logged and reported as false, not thrown, so the caller has to look at the
    // result.
    if (!format.isImageLoaded()) {
        detail::logImageError("bool quarn::image::ThermalImage::loadCalibrationData(quarn::Bytes)",
                              "ThermalImage must be created before loading calibration data");
        return false;
    }
    // The parser's result tests true on failure, hence the negation: this method returns true when
    // the data was accepted.
    return !format.parseCalibrationData(text);
}

// --- Settings objects ---------------------------------------------------------------------------

measurements::Measurements* ThermalImage::getMeasurements() { return Impl_->measurements.get(); }
// This getter and those below return null before initFrame() has run. Impl keeps ownership, and
// the next create() or initialize() deletes the objects, so callers should ask again instead of
// storing the pointer.
measurements::Measurements const* ThermalImage::getMeasurements() const { return Impl_->measurements.get(); }
isotherms::Isotherms* ThermalImage::getIsotherms() { return Impl_->isotherms.get(); }
isotherms::Isotherms const* ThermalImage::getIsotherms() const { return Impl_->isotherms.get(); }
Scale* ThermalImage::getScale() { return Impl_->scale.get(); }
Scale const* ThermalImage::getScale() const { return Impl_->scale.get(); }
palettes::PaletteManager* ThermalImage::getPaletteManager() { return Impl_->paletteManager.get(); }
ImageParameters* ThermalImage::getThermalParameters() { return Impl_->imageParameters.get(); }
ImageParameters const* ThermalImage::getThermalParameters() const { return Impl_->imageParameters.get(); }
imageProcessing::ImageProcessing* ThermalImage::getImageProcessing() { return Impl_->imageProcessing.get(); }

fusion::Fusion* ThermalImage::getFusion() {
    // The Fusion object is made for every frame, with or without fusion data, so its existence
    // says nothing about the image. The frame is therefore asked on each call, and the answer can
    // change when its content is replaced.
    formats::Frame const* frame = getFramePtr();
    if (frame == nullptr || frame->getFusionData() == nullptr) return nullptr;
    return Impl_->fusion.get();
}

// Reuses the checks of the non-const overload, which changes nothing; the result becomes a pointer
// to const again on return.
fusion::Fusion const* ThermalImage::getFusion() const { return const_cast<ThermalImage&>(*this).getFusion(); }

palettes::Palette ThermalImage::getPalette() const {
    if (!Impl_->paletteManager) throw std::logic_error("ThermalImage not loaded");
    return Impl_->paletteManager->getCurrentPalette();
}

void ThermalImage::setPalette(palettes::Palette const& palette) {
    // Setting asks for more than getPalette() does: the basic data must be there as well as the
    // palette manager.
    if (getBasicData() == nullptr || !Impl_->paletteManager) throw std::logic_error("ThermalImage not loaded");
    Impl_->paletteManager->setPalette(palette);
}

// --- Records ------------------------------------------------------------------------------------

TemperatureUnit ThermalImage::getTemperatureUnit() const {
    // Without basic data the unit reads as kelvin, but setTemperatureUnit() throws
    // std::logic_error because there is no record to store it in. The distance unit follows the
    // same pattern with metres.
    formats::BasicData const* data = getBasicData();
    return data != nullptr ? data->getTemperatureUnit() : TemperatureUnit::kelvin;
}

void ThermalImage::setTemperatureUnit(TemperatureUnit unit) { getBasicDataRef().setTemperatureUnit(unit); }

DistanceUnit ThermalImage::getDistanceUnit() const {
    formats::BasicData const* data = getBasicData();
    return data != nullptr ? data->getDistanceUnit() : DistanceUnit::meters;
}

void ThermalImage::setDistanceUnit(DistanceUnit unit) { getBasicDataRef().setDistanceUnit(unit); }
// This and the signal limits below have no default to fall back on, so missing basic data gives
// std::logic_error.
ColorDistribution ThermalImage::getColorDistribution() const { return getBasicDataRef().getColorization(); }
void ThermalImage::setColorDistribution(ColorDistribution distribution) {
    getBasicDataRef().setColorization(distribution);
}
std::uint16_t ThermalImage::getMaxSignalValue() const { return getBasicDataRef().getMaxSignalValue(); }
std::uint16_t ThermalImage::getMinSignalValue() const { return getBasicDataRef().getMinSignalValue(); }
int ThermalImage::getOverflowSignalValue() const { return getBasicDataRef().getSignalOverflow(); }
int ThermalImage::getUnderflowSignalValue() const { return getBasicDataRef().getSignalUnderflow(); }

quarn::optional<CameraInformation> ThermalImage::getCameraInformation() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) return {};
    return data->getCameraInformation();
}

void ThermalImage::setCameraInformation(CameraInformation const& information) {
    formats::BasicData* data = getBasicData();
    // An absent record is an error when writing, while getCameraInformation() reports it as an
    // empty result.
    if (data == nullptr) throw std::logic_error("Could not set camera information");
    data->setCameraInformation(information);
}

quarn::optional<DisplaySettings> ThermalImage::getDisplaySettings() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) return {};
    return data->getDisplaySettings();
}

void ThermalImage::setDisplaySettings(DisplaySettings const& settings) {
    getBasicDataRef().setDisplaySettings(settings);
}

quarn::optional<ImageStatistics> ThermalImage::getStatistics() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) return {};
    return data->getImageStatistics();
}

std::vector<gaugebond::SensorPoll> ThermalImage::getExternalSensors() const {
    formats::Frame const* frame = getFramePtr();
    return frame != nullptr ? frame->getExtSensors() : std::vector<gaugebond::SensorPoll>();
}

quarn::optional<std::chrono::system_clock::time_point> ThermalImage::getTimePointTaken() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) return {};
    // The record may count time in another tick than the system clock, so the cast converts it;
    // where the clock's tick is coarser, the remainder is cut off.
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(data->getImageCreationTimePoint());
}

quarn::optional<std::time_t> ThermalImage::getTimeTaken() const {
    quarn::optional<std::chrono::system_clock::time_point> const taken = getTimePointTaken();
    if (!taken) return {};
    // The result has the resolution of time_t, so use getTimePointTaken() where fractions of a
    // second matter.
    return std::chrono::system_clock::to_time_t(*taken);
}

quarn::optional<std::chrono::minutes> ThermalImage::getTimeZoneTakenOffset() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) return {};
    // The offset is kept apart from the time: getTimePointTaken() does not apply it, so a caller
    // that wants the camera's local time has to combine the two.
    return data->getImageCreationTimeZoneOffset();
}

std::vector<std::pair<std::string, std::string>> ThermalImage::getTextAnnotations() const {
    formats::BasicData const* data = getBasicData();
    if (data == nullptr) {
        detail::throwLogged<std::logic_error>(
            "std::vector<std::pair<std::string, std::string> > quarn::image::ThermalImage::getTextAnnotations() const",
            "unable to get basic data");
    }
    return data->getTextAnnotations();
}

void ThermalImage::setTextAnnotations(quarn::span<std::pair<std::string, std::string> const> annotations) {
    formats::BasicData* data = getBasicData();
    // The missing record gives std::runtime_error here but std::logic_error in
    // getTextAnnotations(). Neither type derives from the other, so a handler for one does not
    // catch both.
    if (data == nullptr) {
        detail::throwLogged<std::runtime_error>(
            "void quarn::image::ThermalImage::setTextAnnotations(span<const std::pair<std::string, std::string> >)",
            "unable to get basic data");
    }
    data->setTextAnnotations(annotations);
}

bool ThermalImage::hasVoiceAnnotation() const { return getBasicDataRef().hasVoiceAnnotation(); }

quarn::optional<VoiceAnnotation> ThermalImage::getVoiceAnnotation() const {
    formats::BasicData const& data = getBasicDataRef();
    // Keeps two cases apart: an image without a voice annotation gives an empty result, while one
    // without basic data has already thrown in getBasicDataRef().
    if (!data.hasVoiceAnnotation()) return {};
    return data.getVoiceAnnotation();
}

// --- Values -------------------------------------------------------------------------------------

ThermalValue ThermalImage::getValueAt(formats::BasicData const& basicData, formats::Pixeldata const& pixels,
                                      Point point) {
    // For callers that already hold both records. The point is not checked in this overload and
    // must lie in the image, as the member overload below ensures.
    return basicData.imageToTemp(thermalSignalAt(pixels, point));
}

ThermalValue ThermalImage::getValueAt(Point point) const {
    // The records are fetched before the point is checked, since the check needs the image size;
    // an image without data is therefore reported as such, whatever the point.
    formats::BasicData const& basic = getBasicDataRef();
    formats::Pixeldata const& pixels = getPixelDataRef();
    if (!thermalPointInside(pixels, point)) detail::throwLogged<std::invalid_argument>(kGetValueAtSignature, kThermalOutsideMessage);
    return getValueAt(basic, pixels, point);
}

ThermalValue ThermalImage::getValueFromSignal(formats::BasicData const& basicData, std::uint16_t signal) {
    return basicData.imageToTemp(signal);
}

ThermalValue ThermalImage::getValueFromSignal(std::uint16_t signal) const {
    formats::BasicData const* data = getBasicData();
    // Gives 0 kelvin instead of throwing, so a caller who must tell a missing record from a real
    // value has to check getBasicData() first.
    if (data == nullptr) return ThermalValue(0.0, TemperatureUnit::kelvin, 0);
    return data->imageToTemp(signal);
}

ThermalValue ThermalImage::getTemperatureFromSignal(std::uint16_t signal) const { return getValueFromSignal(signal); }

void ThermalImage::getValues(quarn::span<double> out, quarn::span<Point const> points) const {
    formats::BasicData const& basic = getBasicDataRef();
    formats::Pixeldata const& pixels = getPixelDataRef();
    // Every point and the output size are checked before the first value is written, so a refused
    // call leaves the output untouched.
    for (Point const& point : points) {
        if (!thermalPointInside(pixels, point)) {
            detail::throwLogged<std::invalid_argument>(kGetValuesPointsSignature, kThermalOutsideMessage);
        }
    }
    if (out.size() < points.size()) {
        detail::throwLogged<std::invalid_argument>(kGetValuesPointsSignature, kThermalOutputTooShortMessage);
    }
    // Values follow the order of the points, and extra room stays as it was: three points with an
    // output of five fill entries 0 to 2.
    for (std::size_t i = 0; i < points.size(); ++i) out[i] = basic.imageToTemp(thermalSignalAt(pixels, points[i])).value;
}

std::vector<double> ThermalImage::getValues(quarn::span<Point const> points) const {
    // Sized to the number of points, so the length check in the overload above cannot fail.
    std::vector<double> values(points.size());
    getValues(quarn::span<double>(values.data(), values.size()), points);
    return values;
}

namespace {

// The rectangle checks, in 64 bits so that no sum or product can wrap.
void checkValueRectangle(formats::Pixeldata const& pixels, Rectangle const& rectangle, char const* signature) {
    // The right and bottom edges are exclusive, so a rectangle may end exactly at the image's
    // width or height. An x of 2147483647 with width 1 gives 2147483648 here and is refused, where
    // a 32-bit sum would overflow.
    std::int64_t const right = static_cast<std::int64_t>(rectangle.x) + rectangle.width;
    std::int64_t const bottom = static_cast<std::int64_t>(rectangle.y) + rectangle.height;
    if (rectangle.x < 0 || rectangle.y < 0 || right > pixels.width() || bottom > pixels.height()) {
        detail::throwLogged<std::invalid_argument>(signature, "Rectangle is outside of the image");
    }
}

// Has to run before checkValueRectangle(), which would let some negative sizes through: x 10 with
// width -5 gives a right edge of 5, inside the image. It also comes before the sizes are cast to
// unsigned types, where -1 would become a huge count.
void checkRectangleDimensions(Rectangle const& rectangle, char const* signature) {
    if (rectangle.width < 0 || rectangle.height < 0) {
        detail::throwLogged<std::invalid_argument>(signature, "Rectangle dimensions must not be negative");
    }
}

}  // namespace

void ThermalImage::getValues(quarn::span<double> out, Rectangle const& rectangle) const {
    checkRectangleDimensions(rectangle, kGetValuesRectSignature);
    formats::BasicData const& basic = getBasicDataRef();
    formats::Pixeldata const& pixels = getPixelDataRef();
    checkValueRectangle(pixels, rectangle, kGetValuesRectSignature);
    // A rectangle of zero width or height gives a count of 0, passes with an empty output and
    // writes nothing.
    std::uint64_t const count = static_cast<std::uint64_t>(rectangle.width) * static_cast<std::uint64_t>(rectangle.height);
    if (out.size() < count) detail::throwLogged<std::invalid_argument>(kGetValuesRectSignature, kThermalOutputTooShortMessage);
    std::size_t const width = static_cast<std::size_t>(rectangle.width);
    // Rows are packed without padding: column c of row r goes to out[r * width + c], so with a
    // width of 4, column 1 of row 2 is entry 9.
    convertThermalSignals<double>(basic, pixels, rectangle,
                                  [&](int r) { return out.data() + static_cast<std::size_t>(r) * width; });
}

std::vector<double> ThermalImage::getValues(Rectangle const& rectangle) const {
    checkRectangleDimensions(rectangle, kGetValuesRectVectorSignature);
    // The rectangle is checked against the image before the vector is made, so a rectangle far
    // outside is refused rather than allocated.
    if (formats::Pixeldata const* pixels = getPixelData(); pixels != nullptr && getBasicData() != nullptr) {
        // Uses the signature of the span overload, so the report reads the same as if that
        // overload had found the error. When pixel or basic data is missing this check is skipped,
        // and the call below throws the matching std::logic_error.
        checkValueRectangle(*pixels, rectangle, kGetValuesRectSignature);
    }
    std::vector<double> values(static_cast<std::size_t>(rectangle.width) * static_cast<std::size_t>(rectangle.height));
    getValues(quarn::span<double>(values.data(), values.size()), rectangle);
    return values;
}

void ThermalImage::getTemperatureImage(filterChain::CPUBuffer& out) const {
    formats::BasicData const* basic = getBasicData();
    formats::Pixeldata const* pixels = getPixelData();
    if (basic == nullptr || pixels == nullptr) throw std::runtime_error("pixelData and/or basicData is nullptr");
    // The buffer takes the size of the infrared image with one float per pixel. Rows are later
    // addressed through getData(0, r), so any padding the buffer has between rows is respected.
    if (!out.create(pixels->width(), pixels->height(), filterChain::PixelType::f32c1, {})) {
        throw std::runtime_error("Failed to create the image object");
    }
    convertThermalSignals<float>(*basic, *pixels, Rectangle{0, 0, pixels->width(), pixels->height()},
                                 [&](int r) { return reinterpret_cast<float*>(out.getData(0, r)); });
}

void ThermalImage::getTemperatureImage(cv::Mat& out) const {
    formats::BasicData const* basic = getBasicData();
    formats::Pixeldata const* pixels = getPixelData();
    if (basic == nullptr || pixels == nullptr) throw std::runtime_error("pixelData and/or basicData is nullptr");
    int const width = pixels->width();
    int const height = pixels->height();
    // A matrix that already fits is written in place, so memory it shares with the caller or with
    // a larger matrix receives the values. Otherwise create() gives it new memory, and other
    // matrices that shared the old data do not see the result.
    bool const reusable = out.dims <= 2 && out.rows == height && out.cols == width && out.type() == CV_32FC1 &&
                          out.data != nullptr;
    if (!reusable) out.create(height, width, CV_32FC1);
    // An image without any pixels also ends here, because a matrix with zero rows or columns
    // counts as empty.
    if (out.data == nullptr || out.empty()) throw std::runtime_error("Failed to create the image object");
    // Each row is found through ptr(), which follows the matrix's own row step, so a reused matrix
    // need not be continuous.
    convertThermalSignals<float>(*basic, *pixels, Rectangle{0, 0, width, height},
                                 [&](int r) { return out.ptr<float>(r); });
}

// --- Grainlift ----------------------------------------------------------------------------------

bool ThermalImage::containsGrainliftData() { return getFormat().sr_getCount() > 1; }

void ThermalImage::convertToGrainlift() {
    // Copies the format's grainlift frames, fuses them into one image and hands that back with its
    // shift, rotation and scale. Only a count of zero is refused, so a single frame is also passed
    // on, although containsGrainliftData() asks for more than one.
    formats::Format& format = getFormat();
    if (format.sr_getCount() == 0) detail::throwLogged<std::logic_error>(kGrainliftSignature, "No grainlift frames was found");
    std::vector<quarn::imageProcessing::Pixels> frames;
    int width = 0;
    int height = 0;
    int stride = 0;
    // sr_first() and sr_next() walk the frames until one is null. Each frame is owned by the loop
    // variable and destroyed at the next step, which is why its bytes are copied. Width, height
    // and stride keep the values of the last frame and are used after the loop.
    for (std::unique_ptr<formats::Pixeldata> frame = format.sr_first(); frame; frame = format.sr_next()) {
        width = frame->width();
        height = frame->height();
        stride = frame->stride();
        // A frame the format could not read has no pixels: refused, so that the result is never
        // fused from unset bytes and the image is left as it was.
        if (frame->getPixeldata() == nullptr) {
            detail::throwLogged<std::runtime_error>(kGrainliftSignature, "Grainlift frame has no pixel data");
        }
        // Clamping at 0 keeps a negative height or stride from turning into a huge unsigned size.
        // The copy covers whole rows with their padding, so the stride stays valid for it.
        std::size_t const size = static_cast<std::size_t>(std::max(height, 0)) * static_cast<std::size_t>(std::max(stride, 0));
        std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size]);
        if (size != 0) std::memcpy(copy.get(), frame->getPixeldata(), size);
        // The record takes the bytes only once it is in the list: a failed append frees them.
        frames.emplace_back(width, height, stride, copy.get(), true);
        (void)copy.release();
    }
    int shiftX = 0;
    int shiftY = 0;
    float rotation = 0.0f;
    // The shifts and the rotation are outputs, filled through the pointers and passed on to the
    // format below.
    quarn::optional<quarn::imageProcessing::Pixels> result =
        quarn::imageProcessing::Grainlift().create(frames, width, height, stride, &shiftX, &shiftY, &rotation, 0);
    // Thrown before sr_setPixels(), so a failed fusion hands nothing to the format.
    if (!result) detail::throwLogged<std::runtime_error>(kGrainliftSignature, "Grainlift failed to create image");
    // The view is built over the result's own bytes, so the result must stay alive until
    // sr_setPixels() has returned.
    filterChain::CPUBufferView const view(result->data, result->stride, result->width, result->height,
                                          filterChain::PixelType::u16c1);
    // A last frame of width 0 gives the scale 0, not a division by zero whose infinity or NaN
    // would be handed to the format.
    double const scale = width != 0 ? static_cast<double>(result->width) / width : 0.0;
    // The scale is the result's width over that of the last frame: a result 1280 wide from frames
    // 640 wide gives 2.0.
    std::error_code const error =
        format.sr_setPixels(view, shiftX, shiftY, static_cast<double>(rotation), scale);
    if (error) throw std::system_error(error);
}

}  // namespace quarn::image
