/*
 * Aligns an infrared image with a visual one by estimating shift, zoom and rotation, then passes
 * the infrared image on, warped by the estimate or as it came. Frames arrive one at a time on two
 * pins; updateImpl keeps a pointer to each until both are present, then registerPair prepares the
 * two images, searches, writes the estimate back and delivers. The estimate lives in members and
 * seeds the next search, so a result depends on the frames before it. scratchA_ and scratchB_ are
 * reused from step to step, so what a later step needs must first move to normalizedIR_ or
 * normalizedVisual_.
 */
#include "core/filterchain/cpu/registration/CPUVisualIRRegistrationFilter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/Normalization.h"

namespace quarn::filterChain {

namespace {

// The origin given with the warning in registerPair. It names updateImpl, the entry point, and is
// spelled out by hand, so a changed signature has to be changed here too.
constexpr char const* kRegistrationSignature =
    "quarn::filterChain::FilterResult quarn::filterChain::CPUVisualIRRegistrationFilter::updateImpl(const "
    "quarn::filterChain::Object &, const quarn::filterChain::InputPin &)";

// The smallest infrared side: its 1/8 level keeps at least one pixel (an empty level cannot be
// resized; a level under 3 × 3 costs nothing and leaves the search to the 1/2 level).
constexpr int kRegistrationMinimumSide = 8;

// A pan value of the fusion record: truncated toward zero and saturated to 16 bits; NaN is 0.
short registrationPanOf(float value) {
    // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
    if (std::isnan(value)) return 0;
    float const truncated = std::trunc(value);
    // The limits are tested in float because casting a value outside the range of short is
    // undefined. 40000 gives 32767, and −3.7 gives −3.
    if (truncated <= -32768.0f) return std::numeric_limits<short>::min();
    if (truncated >= 32767.0f) return std::numeric_limits<short>::max();
    return static_cast<short>(truncated);
}

// Quiet mode makes checkRange return false instead of throwing. The double limits lie far beyond
// any finite float, so only NaN and infinities fail.
bool registrationAllFinite(CPUBuffer const& buffer) {
    return cv::checkRange(detail::matrixOver(buffer), true, nullptr, -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::max());
}

// Normalises a float image to 0 … 1 into target (created at its size).
bool registrationNormalize(CPUBuffer const& image, CPUBuffer& target) {
    // normalize writes straight into target's memory, so the buffer must have its size and float
    // type first.
    if (!target.create(image.width, image.height, PixelType::f32c1, {})) return false;
    // Passed by address because normalize takes them; their values are not used afterwards.
    float low = 0.0f;
    float high = 0.0f;
    imageProcessing::Normalization::normalize(reinterpret_cast<float const*>(image.getData()), image.stride,
                                              reinterpret_cast<float*>(target.getData()), target.stride, &low, &high,
                                              image.width, image.height);
    return true;
}

// The search's level image: contrast-equalised (CLAHE, clip 2 on 8 × 8 tiles) as bytes, back
// to 0 … 1 over the buffer's own pixels, blurred (Gaussian 5 × 5, σ 1), then transposed into
// matrix: the column-major H × W array.
void preprocessImages(CPUBuffer& buffer, cv::Mat& matrix) {
    // A header over the buffer's own pixels, not a copy: writing to image changes the buffer.
    cv::Mat image = detail::writableMatrixOver(buffer);
    cv::Mat bytes;
    // Cubic resizing can overshoot 0 … 1. The conversion saturates, so 1.02 × 255 = 260.1 becomes
    // 255 instead of wrapping around.
    image.convertTo(bytes, CV_8U, 255.0);
    // The 40 is only the creation value; the limit of 2 set on the next line is the one in force
    // when apply runs.
    cv::Ptr<cv::CLAHE> const clahe = cv::createCLAHE(40.0, cv::Size(8, 8));
    clahe->setClipLimit(2.0);
    cv::Mat equalised;
    clahe->apply(bytes, equalised);
    // The factor is 1/255 in single precision. Since image already has this size and type,
    // convertTo does not reallocate, and the result lands in the buffer.
    equalised.convertTo(image, CV_32F, 0.003921568859368563);
    cv::Mat blurred;
    // A second sigma of 0 means the same as the first. The blur goes to a matrix of its own, so
    // the buffer is left holding the equalised, unblurred level.
    cv::GaussianBlur(image, blurred, cv::Size(5, 5), 1.0, 0.0, cv::BORDER_REFLECT_101);
    // OpenCV stores rows one after another, so the rows of the transposed matrix are the columns
    // of the image, which is the order the registration routines read.
    cv::transpose(blurred, matrix);
}

// A column-major wrapper (sizes {rows, columns}) over a transposed image.
detail::EmxReal32 registrationWrap(cv::Mat& transposed) {
    // The wrapper points at the matrix's memory without copying it, so the matrix must outlive the
    // wrapper and be continuous, as a freshly transposed one is. A 320 × 240 image is transposed
    // to 320 rows of 240 values and wrapped with sizes {240, 320}.
    return detail::EmxReal32(emxCreateWrapper_real32_T(transposed.ptr<float>(), transposed.cols, transposed.rows));
}

}  // namespace

// The inner filters and the sinks that catch their results.
struct CPUVisualIRRegistrationFilter::Inner {
    FilterPtr crop;
    FilterPtr cropSink;
    FilterPtr irLens;
    FilterPtr irLensSink;
    FilterPtr visualLens;
    FilterPtr visualLensSink;

    // Creates a sink, connects it to the filter's output pin and returns it, so that resultOf can
    // read what the filter produced. A sink that was not created also ends in the first throw,
    // since the cast of a null pointer gives null.
    static FilterPtr sinkAfter(Filter& filter, char const* name) {
        FilterPtr sink = FilterFactory::instance().create(DeviceType::undefined, BufferSinkFilter::getInterfaceName(),
                                                          name);
        auto* typed = dynamic_cast<BufferSinkFilter*>(sink.get());
        auto* out = dynamic_cast<OutputPin*>(filter.getPin("output"));
        if (typed == nullptr || out == nullptr) throw std::runtime_error("The registration's inner filters are missing");
        typed->setInline(true);
        if (!out->connect(*typed->getInputPin())) throw std::runtime_error("The registration's inner filters do not connect");
        return sink;
    }

    // Throws rather than returning null, so the rest of the class can use the inner filters
    // without testing them.
    static FilterPtr make(char const* key, char const* name) {
        FilterPtr made = FilterFactory::instance().create(DeviceType::cpu, key, name);
        if (!made) throw std::runtime_error(std::string("The registration needs the filter ") + key);
        return made;
    }

    // Members are initialised in the order of their declaration, not of this list. Each filter
    // must stay declared before its sink, because sinkAfter dereferences it.
    Inner()
        : crop(make("CropFilter", "Crop filter")),
          cropSink(sinkAfter(*crop, "Crop sink filter")),
          irLens(make("LensDistortionFilter", "Lens distortion filter")),
          irLensSink(sinkAfter(*irLens, "Lens distortion sink filter")),
          visualLens(make("LensDistortionFilter", "Lens distortion filter")),
          visualLensSink(sinkAfter(*visualLens, "Lens distortion sink filter")) {
        irLens->setParameter(Parameter("k", -0.1f));
        // The infrared correction starts switched off, yet prepareInfrared sends its frame through
        // this filter regardless and reads the sink behind it.
        irLens->setActive(false);
        visualLens->setParameter(Parameter("k", -0.1f));
    }

    ~Inner() {
        // In reverse order of construction: each sink before the filter that feeds it.
        visualLensSink.reset();
        visualLens.reset();
        irLensSink.reset();
        irLens.reset();
        cropSink.reset();
        crop.reset();
    }

    // Null when the sink holds no buffer or one that is not a CPU buffer, which callers test for.
    // A sink of the wrong type throws std::bad_cast, as the inner cast is to a reference.
    static CPUBuffer const* resultOf(FilterPtr const& sink) {
        return dynamic_cast<CPUBuffer const*>(dynamic_cast<BufferSinkFilter&>(*sink).getBuffer());
    }
    static InputPin& inputOf(FilterPtr const& filter) { return *dynamic_cast<InputPin*>(filter->getPin("input")); }
};

// The caller owns the new object and gives it back through release(), which deletes it.
Filter* CPUVisualIRRegistrationFilter::create() { return static_cast<CPUFilter*>(new CPUVisualIRRegistrationFilter()); }

CPUVisualIRRegistrationFilter::CPUVisualIRRegistrationFilter()
    : inputIR_(addInputPin("input IR", this, DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1,
                           {})),
      // The pin offers colour images to connections; updateImpl also takes grey and float
      // visual buffers handed to it directly.
      inputVisual_(addInputPin("input Visual", this, DeviceType::cpu,
                               EnumFlags<PixelType>(PixelType::u8c3, PixelType::u8c4), {})),
      output_(addOutputPin("output", this, DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1,
                           {})),
      inner_(std::make_unique<Inner>()) {
    setName("VisualIRRegistrationFilter");
    // Only the infrared pin is forwarded while the filter is inactive; the output never carries
    // the visual image.
    inputIR_->forwardOnInactiveFilterTo(output_);
}

// Defined here, where Inner is complete, because unique_ptr needs the full type to delete it.
CPUVisualIRRegistrationFilter::~CPUVisualIRRegistrationFilter() = default;

char const* CPUVisualIRRegistrationFilter::getDescription() const { return "An automatic visual IR registration filter"; }

// Must be the last use of the object, which has to come from new as in create().
void CPUVisualIRRegistrationFilter::release() { delete this; }

// One table serves every instance: it is built on the first call and holds accessors only, while
// the object itself is passed in with each get or set.
ParameterTable<CPUVisualIRRegistrationFilter> const& CPUVisualIRRegistrationFilter::parameterTable() {
    using F = CPUVisualIRRegistrationFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::readOnly<&F::getZoomFactor>("zoomFactor"),
        T::readOnly<&F::getTranslateX>("translateX"),
        T::readOnly<&F::getTranslateY>("translateY"),
        T::readOnly<&F::getRotation>("rotation"),
        T::entry<&F::getSaveParametersToImage, &F::setSaveParametersToImage>("saveParametersToImage"),
        T::entry<&F::getUseDampening, &F::setUseDampening>("useDampening"),
        T::entry<&F::getAlpha, &F::setAlpha>("alpha"),
        T::entry<&F::getMaxOffset, &F::setMaxOffset>("maxOffset"),
        T::entry<&F::getMaxZoom, &F::setMaxZoom>("maxZoom"),
        T::entry<&F::getMinZoom, &F::setMinZoom>("minZoom"),
        T::entry<&F::getMaxRotation, &F::setMaxRotation>("maxRotation"),
        T::entry<&F::getUseIRLensCorrection, &F::setUseIRLensCorrection>("useIRLensCorrection"),
        T::entry<&F::getLensCorrectionDewarpingIR, &F::setLensCorrectionDewarpingIR>("lensCorrectionDewarpingIR"),
        T::entry<&F::getUseVisualLensCorrection, &F::setUseVisualLensCorrection>("useVisualLensCorrection"),
        T::entry<&F::getLensCorrectionDewarpingVisual, &F::setLensCorrectionDewarpingVisual>(
            "lensCorrectionDewarpingVisual"),
        T::entry<&F::getDewarpIR, &F::setDewarpIR>("dewarpIR"),
    };
    return table;
}

int CPUVisualIRRegistrationFilter::getParameterCount() const { return parameterTable().count(); }

void CPUVisualIRRegistrationFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUVisualIRRegistrationFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUVisualIRRegistrationFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

// Keeps only the address, so the format has to stay alive as long as writeBack may use it.
void CPUVisualIRRegistrationFilter::setTargetFormat(formats::Format& format) { targetFormat_ = &format; }

void CPUVisualIRRegistrationFilter::setSaveParametersToImage(bool save) { updateParameter(saveParametersToImage_, save); }
void CPUVisualIRRegistrationFilter::setUseDampening(bool use) { updateParameter(useDampening_, use); }
void CPUVisualIRRegistrationFilter::setAlpha(float alpha) { updateParameter(alpha_, alpha); }
// Counted in pixels of the full-size infrared image. search multiplies it by the level's scale, so
// 40 allows ±5 at the 1/8 level and ±20 at the 1/2 level.
void CPUVisualIRRegistrationFilter::setMaxOffset(float offset) { updateParameter(maxOffset_, offset); }
void CPUVisualIRRegistrationFilter::setMaxZoom(float zoom) { updateParameter(maxZoom_, zoom); }
void CPUVisualIRRegistrationFilter::setMinZoom(float zoom) { updateParameter(minZoom_, zoom); }
// A symmetric bound: search allows −maxRotation_ … maxRotation_, the same at both levels.
void CPUVisualIRRegistrationFilter::setMaxRotation(float rotation) { updateParameter(maxRotation_, rotation); }
void CPUVisualIRRegistrationFilter::setDewarpIR(bool dewarp) { updateParameter(dewarpIR_, dewarp); }

// The lens settings are held by the inner filters alone. These accessors read and write them
// there, so no second copy can drift apart.
bool CPUVisualIRRegistrationFilter::getUseIRLensCorrection() const { return inner_->irLens->isActive(); }
void CPUVisualIRRegistrationFilter::setUseIRLensCorrection(bool use) { inner_->irLens->setActive(use); }
float CPUVisualIRRegistrationFilter::getLensCorrectionDewarpingIR() const {
    return inner_->irLens->getParameter("k").getAsFloat();
}
void CPUVisualIRRegistrationFilter::setLensCorrectionDewarpingIR(float k) {
    inner_->irLens->setParameter(Parameter("k", k));
}
bool CPUVisualIRRegistrationFilter::getUseVisualLensCorrection() const { return inner_->visualLens->isActive(); }
void CPUVisualIRRegistrationFilter::setUseVisualLensCorrection(bool use) { inner_->visualLens->setActive(use); }
float CPUVisualIRRegistrationFilter::getLensCorrectionDewarpingVisual() const {
    return inner_->visualLens->getParameter("k").getAsFloat();
}
void CPUVisualIRRegistrationFilter::setLensCorrectionDewarpingVisual(float k) {
    inner_->visualLens->setParameter(Parameter("k", k));
}

// Accepts a frame on either pin and reports success without any output while the other pin still
// has none. The stored pointers are not owning, so a waiting buffer has to stay valid until its
// partner arrives.
FilterResult CPUVisualIRRegistrationFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    // A foreign pin is refused before anything is converted: a conversion would overwrite
    // the waiting infrared copy.
    if (&pin != inputIR_ && &pin != inputVisual_) return reportFailure(errc::invalidInputPin);
    // Each pin converts on its own chain: the frame waiting for the other pin may be a
    // converted copy, which a conversion of the other frame on the same chain would overwrite.
    CPUBuffer const* buffer = &pin == inputVisual_ ? convertSecondBuffer(object, PixelType::undefined)
                                                   : convertBuffer(object, PixelType::undefined);
    bool const usable = buffer != nullptr && !buffer->isEmpty();
    if (&pin == inputIR_) {
        // A refused buffer is not remembered: the next visual frame must not pair with it.
        bool const accepted = usable &&
                              (buffer->pixelType == PixelType::u16c1 || buffer->pixelType == PixelType::f32c1) &&
                              buffer->width >= kRegistrationMinimumSide && buffer->height >= kRegistrationMinimumSide;
        // A newer infrared frame replaces one still waiting, so a pair is formed from the latest
        // of each kind.
        irInput_ = accepted ? buffer : nullptr;
        if (!accepted) return reportFailure(errc::invalidInput);
        if (visualInput_ == nullptr) return {};
    } else {
        bool const accepted = usable && (buffer->pixelType == PixelType::u8c1 || buffer->pixelType == PixelType::u8c3 ||
                                         buffer->pixelType == PixelType::u8c4 || buffer->pixelType == PixelType::f32c1);
        // A refused buffer is not remembered: the next infrared frame must not pair with it.
        visualInput_ = accepted ? buffer : nullptr;
        if (!accepted) return reportFailure(errc::invalidInput);
        if (irInput_ == nullptr) return {};
    }
    // Nothing is delivered when neither the settings nor the two frame ids have changed. Both
    // pointers stay set, so the next new frame on either pin pairs at once with the one already
    // held.
    if (!isDirty() && irInput_->getFrameId() == lastIRFrame_ && visualInput_->getFrameId() == lastVisualFrame_) {
        return {};
    }
    return registerPair();
}

// Runs the whole chain for the stored pair. A failed preparation returns before the estimate is
// touched; a failed delivery returns after it has been updated.
FilterResult CPUVisualIRRegistrationFilter::registerPair() {
    CPUBuffer const& infrared = *irInput_;
    CPUBuffer const& visual = *visualInput_;
    FilterResult prepared = prepareInfrared(infrared);
    if (isSuccess(prepared)) prepared = prepareVisual(visual);
    if (!isSuccess(prepared)) return prepared;

    // The previous estimate is the starting point of the search.
    float tx = translateX_;
    float ty = translateY_;
    float zoom = zoomFactor_;
    float rot = rotation_;
    if (pairSearchable()) {
        search(tx, ty, zoom, rot);
        if (useDampening_) {
            // The shift moves three quarters of the way to the new value, zoom and rotation only
            // 15 percent. From 8 to 12 the shift becomes 2 + 9 = 11; from 1.0 to 1.2 the zoom
            // becomes 0.85 + 0.18 = 1.03.
            tx = translateX_ * 0.25f + tx * 0.75f;
            ty = translateY_ * 0.25f + ty * 0.75f;
            zoom = zoomFactor_ * 0.85f + zoom * 0.14999998f;
            rot = rotation_ * 0.85f + rot * 0.14999998f;
        }
        translateX_ = tx;
        translateY_ = ty;
        zoomFactor_ = zoom;
        rotation_ = rot;
    } else {
        detail::logWarning(kRegistrationSignature,
                           "The image pair has no contrast or values that are not finite; the estimate is kept");
    }
    // Comes before the delivery, so the fusion record already holds the new estimate when the
    // image is passed on.
    writeBack();
    FilterResult const delivered = deliverOutput(infrared);
    if (!isSuccess(delivered)) return delivered;
    // Reached only after a successful delivery. On an earlier error the frame ids, the waiting
    // pointers and the dirty flag stay as they were, so the pair is not taken for done.
    lastIRFrame_ = infrared.getFrameId();
    lastVisualFrame_ = visual.getFrameId();
    irInput_ = nullptr;
    visualInput_ = nullptr;
    setDirty(false);
    return {};
}

// Float input is returned as it is; 16-bit input is converted into scratchA_, and the pointer is
// then good only until scratchA_ is next written, which search does. Null means the scratch buffer
// could not be created.
CPUBuffer const* CPUVisualIRRegistrationFilter::infraredAsFloat(CPUBuffer const& infrared) {
    if (infrared.pixelType == PixelType::f32c1) return &infrared;
    if (!isSuccess(createOutput(scratchA_, infrared.width, infrared.height, PixelType::f32c1))) return nullptr;
    imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(infrared.getData()), infrared.stride,
                                         reinterpret_cast<float*>(scratchA_.getData()), scratchA_.stride,
                                         infrared.width, infrared.height);
    scratchA_.setFrameId(infrared.getFrameId());
    return &scratchA_;
}

FilterResult CPUVisualIRRegistrationFilter::prepareInfrared(CPUBuffer const& infrared) {
    CPUBuffer const* floats = infraredAsFloat(infrared);
    if (floats == nullptr) return reportFailure(errc::cpuBufferCreationFailed);
    FilterResult const corrected = Inner::inputOf(inner_->irLens).receive(*floats);
    if (!isSuccess(corrected)) return corrected;
    CPUBuffer const* lensCorrected = Inner::resultOf(inner_->irLensSink);
    // registrationNormalize reads the pixels as float without looking at the type, so anything
    // else has to stop here.
    if (lensCorrected == nullptr || lensCorrected->pixelType != PixelType::f32c1) {
        return reportFailure(errc::executionFailed);
    }
    if (!registrationNormalize(*lensCorrected, normalizedIR_)) return reportFailure(errc::cpuBufferCreationFailed);
    return {};
}

FilterResult CPUVisualIRRegistrationFilter::prepareVisual(CPUBuffer const& visual) {
    CPUBuffer const* image = &visual;
    // The width that gives the visual image the infrared aspect ratio at its own height,
    // truncated. Infrared 640 × 480 with visual 1920 × 1080 gives 640 / 480 × 1080 = 1440.
    auto const expectedWidth =
        static_cast<int>(static_cast<float>(irInput_->width) / static_cast<float>(irInput_->height) *
                         static_cast<float>(visual.height));
    if (visual.width != expectedWidth) {
        Filter& crop = *inner_->crop;
        // Centres the cut and keeps the full height: 1920 against 1440 gives an offset of 240.
        crop.setParameter(Parameter("xOffset", (visual.width - expectedWidth) / 2));
        crop.setParameter(Parameter("yOffset", 0));
        crop.setParameter(Parameter("width", expectedWidth));
        crop.setParameter(Parameter("height", visual.height));
        FilterResult const cropped = Inner::inputOf(inner_->crop).receive(visual);
        if (!isSuccess(cropped)) return cropped;
        image = Inner::resultOf(inner_->cropSink);
        if (image == nullptr) return reportFailure(errc::executionFailed);
    }
    // The first channel (or the only one) as float, 0 … 255.
    if (!isSuccess(createOutput(scratchB_, image->width, image->height, PixelType::f32c1))) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    // A header over scratchB_, which already has the right size and type, so either conversion
    // below writes into the buffer itself.
    cv::Mat to = detail::writableMatrixOver(scratchB_);
    cv::Mat const from = detail::matrixOver(*image);
    if (image->pixelType == PixelType::u8c3 || image->pixelType == PixelType::u8c4) {
        cv::Mat first;
        cv::extractChannel(from, first, 0);
        first.convertTo(to, CV_32F);
    } else {
        from.convertTo(to, CV_32F);
    }
    // scratchB_ is the same object for each pair and its pixels were written directly, so the
    // frame id and the dirty mark are set by hand before it is handed on.
    scratchB_.setFrameId(visual.getFrameId());
    scratchB_.setDirty();
    FilterResult const corrected = Inner::inputOf(inner_->visualLens).receiveInline(scratchB_);
    if (!isSuccess(corrected)) return corrected;
    CPUBuffer const* lensCorrected = Inner::resultOf(inner_->visualLensSink);
    if (lensCorrected == nullptr || lensCorrected->pixelType != PixelType::f32c1) {
        return reportFailure(errc::executionFailed);
    }
    // scratchB_ is about to become the target of the resize, so its source has to be held apart in
    // visualFloat_.
    visualFloat_ = *lensCorrected;
    if (!isSuccess(createOutput(scratchB_, irInput_->width, irInput_->height, PixelType::f32c1))) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    // One factor, infrared width / image width, on both axes; where it rounds the image's
    // height past the infrared height, the infrared size itself.
    resizeByFactor(visualFloat_, scratchB_, ColorFormat::f32c1, InterpolationType::cubic,
                   static_cast<double>(scratchB_.width) / visualFloat_.width);
    // With the result in normalizedVisual_, scratchB_ is free to hold the search levels.
    if (!registrationNormalize(scratchB_, normalizedVisual_)) return reportFailure(errc::cpuBufferCreationFailed);
    return {};
}

// A single NaN or infinity in either image is enough to skip the search; registerPair then keeps
// the old estimate and still delivers.
bool CPUVisualIRRegistrationFilter::pairSearchable() const {
    return registrationAllFinite(normalizedIR_) && registrationAllFinite(normalizedVisual_);
}

// Searches coarse to fine, at 1/8 and then 1/2 of the infrared size, each level starting from the
// result of the one before. The arguments carry the start values in and the result out, with
// shifts in full-size pixels.
void CPUVisualIRRegistrationFilter::search(float& tx, float& ty, float& zoom, float& rot) {
    // Shifts are kept in pixels of the current level, so 20 becomes 2.5 at 1/8. Zoom and rotation
    // do not depend on the scale.
    float p[4] = {tx * 0.125f, ty * 0.125f, zoom, rot};
    float previousScale = 0.125f;
    for (float const scale : {0.125f, 0.5f}) {
        // Truncated: a width of 642 gives 80 and then 321. The smallest accepted side, 8, still
        // gives 1.
        auto const width = static_cast<int>(scale * static_cast<float>(normalizedIR_.width));
        auto const height = static_cast<int>(scale * static_cast<float>(normalizedIR_.height));
        scratchA_.create(width, height, PixelType::f32c1, {});
        scratchB_.create(width, height, PixelType::f32c1, {});
        // The infrared level by the factor K on both axes, the visual level by the factor that
        // brings the normalized visual to the level's truncated width (scratch B width /
        // normalized visual width). Where a factor × a side rounds past the level's size (an
        // odd side halved), the level's own size instead.
        resizeByFactor(normalizedIR_, scratchA_, ColorFormat::f32c1, InterpolationType::cubic, scale);
        // At width 642 this is 80 / 642 ≈ 0.1246 rather than 0.125.
        double const visualFactor = static_cast<double>(scratchB_.width) / normalizedVisual_.width;
        resizeByFactor(normalizedVisual_, scratchB_, ColorFormat::f32c1, InterpolationType::cubic, visualFactor);
        // Called before preprocessImages alters both buffers in place, so the observer sees the
        // plain resized levels.
        if (levelObserver_) levelObserver_(scale, scratchA_, scratchB_);
        // The two level matrices own the pixels that moving and fixed point at. Declared first,
        // they are destroyed last.
        cv::Mat infraredLevel;
        preprocessImages(scratchA_, infraredLevel);
        cv::Mat visualLevel;
        preprocessImages(scratchB_, visualLevel);
        detail::EmxReal32 const moving = registrationWrap(infraredLevel);
        detail::EmxReal32 const fixed = registrationWrap(visualLevel);
        // The factor is 1 in the first pass and 4 in the second, which turns a shift of 2.5 into
        // 10.
        p[0] *= scale / previousScale;
        p[1] *= scale / previousScale;
        // The entries follow the order of p: x shift, y shift, zoom, rotation. Only the shift
        // bounds scale with the level.
        float const lower[4] = {-scale * maxOffset_, -scale * maxOffset_, minZoom_, -maxRotation_};
        float const upper[4] = {scale * maxOffset_, scale * maxOffset_, maxZoom_, maxRotation_};
        float const magnitudes[4] = {10000.0f, 10000.0f, 1.0f, 1000.0f};
        int pSize[2] = {1, 4};
        int const size[2] = {1, 4};
        // p is the start value going in and this level's result coming out. The infrared level is
        // the moving image, matching deliverOutput, which warps the infrared with the same four
        // values.
        Register_VisIR_pair(fixed.get(), moving.get(), p, pSize, magnitudes, size, lower, size, upper, size, alpha_);
        previousScale = scale;
    }
    // Brings the shift from the last level back to full size, 10 becoming 20. The 0.5 must match
    // the last scale in the loop.
    tx = p[0] * (1.0f / 0.5f);
    ty = p[1] * (1.0f / 0.5f);
    zoom = p[2];
    rot = p[3];
}

// Does nothing, and reports nothing, when saving is off or when the format, its frame or the
// fusion record is absent.
void CPUVisualIRRegistrationFilter::writeBack() const {
    if (!saveParametersToImage_ || targetFormat_ == nullptr) return;
    formats::Frame* frame = targetFormat_->getFrame();
    if (frame == nullptr) return;
    formats::Fusiondata* fusion = frame->getFusionData();
    if (fusion == nullptr) return;
    // The record takes whole pan values, so 12.7 is stored as 12 while the member keeps the
    // fraction for the next search.
    fusion->setXpanVal(registrationPanOf(translateX_));
    fusion->setYpanVal(registrationPanOf(translateY_));
    fusion->setZoomFactor(zoomFactor_);
    fusion->setRotateDeg(rotation_);
}

FilterResult CPUVisualIRRegistrationFilter::deliverOutput(CPUBuffer const& infrared) {
    // Without dewarping the frame is passed on unchanged, and the estimate is available only
    // through the parameters and the fusion record.
    if (!dewarpIR_) return output_->deliver(infrared);
    // Converted again because search has overwritten scratchA_ with its level image. The source is
    // the frame as received, not the lens-corrected one used for the search.
    CPUBuffer const* floats = infraredAsFloat(infrared);
    if (floats == nullptr) return reportFailure(errc::cpuBufferCreationFailed);
    cv::Mat columnMajor;
    cv::transpose(detail::matrixOver(*floats), columnMajor);
    detail::EmxReal32 const image = registrationWrap(columnMajor);
    detail::EmxReal32 const warped = detail::newEmxReal32();
    // deformFast needs somewhere to put its mask; it is not read here.
    detail::EmxBoolean const mask = detail::newEmxBoolean();
    float const p[4] = {translateX_, translateY_, zoomFactor_, rotation_};
    deformFast(image.get(), p, warped.get(), mask.get());

    if (!isSuccess(createOutput(outputBuffer_, infrared.width, infrared.height, infrared.pixelType))) {
        return reportFailure(errc::cpuBufferCreationFailed);
    }
    // A header over the warped array, whose columns appear as matrix rows, hence width rows of
    // height values. It owns nothing, so warped must live until the transpose is done, and must
    // have the size of the input.
    cv::Mat const sampled(infrared.width, infrared.height, CV_32F, warped->elements);
    if (infrared.pixelType == PixelType::f32c1) {
        // The output buffer already has the matching size and type, so the transpose writes
        // directly into it.
        cv::Mat to = detail::writableMatrixOver(outputBuffer_);
        cv::transpose(sampled, to);
    } else {
        // The conversion to 16 bits works on rows, so the image is first put back into row order
        // in a temporary.
        cv::Mat rowMajor;
        cv::transpose(sampled, rowMajor);
        imageProcessing::Conversion::convert(rowMajor.ptr<float>(), static_cast<int>(rowMajor.step),
                                             reinterpret_cast<std::uint16_t*>(outputBuffer_.getData()),
                                             outputBuffer_.stride, infrared.width, infrared.height);
    }
    // The output carries the id of the infrared frame it was made from.
    outputBuffer_.setFrameId(infrared.getFrameId());
    return output_->deliverInline(outputBuffer_);
}

}  // namespace quarn::filterChain
