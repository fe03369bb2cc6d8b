/*
 * Rotates, scales and pans a colour image by warping it with an affine matrix into an output of
 * given or derived size. Impl_ holds the settings, the pins, the output and the matrix, and the
 * setters for angle, pan and scale mark both the matrix and the filter dirty when a value changes.
 * updateImpl gives the arriving object to run with compute as the working step. compute may first
 * take settings from the pipeline's frame, then checks them, settles the output size, rebuilds the
 * matrix if it no longer fits and warps.
 */
#include "core/filterchain/cpu/geometry/CPUAffineTransformFilter.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/Pipeline.h"
#include "core/filterchain/cpu/CPURunSteps.h"
#include "core/filterchain/cpu/geometry/Resize.h"
#include "core/formats/Format.h"
#include "core/formats/Frame.h"
#include "core/formats/Fusiondata.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

namespace quarn::filterChain {

namespace {

// A matrix header over the buffer's own pixels: nothing is copied, and the buffer must outlive it.
// The constness is cast away for cv::Mat's sake, so a matrix over an input must be used as a
// source alone.
cv::Mat affineMatrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, Buffer::getOCVTypeFromBuffer(buffer.pixelType),
                   const_cast<std::uint8_t*>(buffer.getData()), static_cast<std::size_t>(buffer.stride));
}

// One output side: the given length, or the input's length times the reciprocal scale (taken
// first, in single precision), truncated. Nothing when it is below 2 or beyond the int range:
// one row or column puts two of the three corners on one line, so the matrix is singular and
// every pixel would show one input pixel as a success, and a length past the int range has
// no defined conversion. A scale of 0 or below derives no length.
quarn::optional<int> affineOutputLength(int given, float scale, int inputLength) {
    // Zero stands for a length that was not given.
    if (given != 0) {
        if (given < 2) return {};
        return given;
    }
    // An input length of 320 gives 640 at scale 0.5 and 160 at scale 2. Together with the matrix
    // this keeps one input pixel per output pixel: a smaller scale adds border around the picture,
    // a larger one cuts out its middle.
    float const derived = (1.0f / scale) * static_cast<float>(inputLength);
    // Written as a negated comparison so that a NaN fails as well. A scale so small that its
    // reciprocal is infinite is caught by the second test.
    if (!(derived >= 2.0f) || derived >= 2147483648.0f) return {};
    return static_cast<int>(derived);
}

// A zero or infinite scale gives an infinite or NaN matrix, which would warp into nothing but
// border or undefined pixels as a success. A negative scale with a given output size mirrors
// the picture.
bool affineScaleUsable(float scale) { return std::isfinite(scale) && scale != 0.0f; }

}  // namespace

// The matrix is a cache inside this state: it holds for the current settings while matrixDirty is
// false and the four recorded sizes equal those of the run.
struct CPUAffineTransformFilter::Impl_ {
    explicit Impl_(Filter& filter)
        : inputPin("input", &filter, DeviceType::cpu, PixelType::u8c3, {}),
          outputPin("output", &filter, DeviceType::cpu, PixelType::u8c3, {}) {}

    // Mutable: the const getPin forms hand the pins out writable.
    mutable InputPin inputPin;
    mutable OutputPin outputPin;
    CPUBuffer output;
    float angleX = 0.0f;
    float angleY = 0.0f;
    // In degrees; buildMatrix converts it to radians.
    float angleZ = 0.0f;
    // The pan is in input pixels and is added to the source position: without rotation, 10 makes
    // the output show what lies 10 input pixels further right, so the picture moves left.
    float translateX = 0.0f;
    float translateY = 0.0f;
    float translateZ = 0.0f;
    // Divides the distance from the centre in the input, so at a fixed output size a value above 1
    // magnifies.
    float scaleX = 1.0f;
    float scaleY = 1.0f;
    float scaleZ = 1.0f;
    cv::Mat matrix;  // input to output coordinates, built before its first use (matrixDirty)
    // In a YCbCr image with luma first this is black: luma 0 and both chroma values at the neutral
    // 128.
    cv::Scalar borderValue{0.0, 128.0, 128.0, 0.0};
    // True at the start so that the first run builds the matrix. store sets it and buildMatrix
    // clears it; a change of output size does not set it and is noticed through the recorded sizes
    // instead.
    bool matrixDirty = true;
    std::int32_t interpolation = static_cast<std::int32_t>(InterpolationType::linear);
    // Zero in either length means that side is derived from the input and the scale.
    std::int32_t dstWidth = 0;
    std::int32_t dstHeight = 0;
    FrameId previousFrameId;
    // While this is set, compute overwrites the Z angle, the X and Y pans and the X and Y scales
    // with the frame's values, if the frame has any.
    bool useParamsFromImage = false;
    // The sizes the matrix was built for.
    int matrixWidth = 0;
    int matrixHeight = 0;
    int matrixOutputWidth = 0;
    int matrixOutputHeight = 0;

    // Stores value when it differs (a NaN always does); true then.
    bool store(float& member, float value) {
        if (member == value) return false;
        member = value;
        matrixDirty = true;
        return true;
    }

    // The map from input to output coordinates that sends three output corners' source points
    // onto those corners.
    void buildMatrix(int inputWidth, int inputHeight, int outputWidth, int outputHeight) {
        // Rotation and scaling turn about the centre of the input: (160, 120) for 320×240.
        double const cx = 0.5 * inputWidth;
        double const cy = 0.5 * inputHeight;
        auto const theta = static_cast<float>(static_cast<double>(angleZ) * CV_PI / 180.0);
        double const cosine = std::cos(static_cast<double>(theta));
        double const sine = std::sin(static_cast<double>(theta));
        // Input pixels per output pixel, taken from the widths and used for both axes, so an
        // output of other proportions does not stretch the picture. A 640 wide input over 320
        // output columns gives 2.
        double const widthRatio = static_cast<double>(inputWidth) / outputWidth;
        // R(−θ) · t: the pan, turned with the picture.
        double const panX = translateX * cosine + translateY * sine;
        double const panY = -translateX * sine + translateY * cosine;
        // Corners are pixel positions, so the last of 320 columns is 319. Three point pairs are
        // just enough to fix the six numbers of an affine map.
        cv::Point2f const corners[3] = {{0.0f, 0.0f},
                                        {static_cast<float>(outputWidth - 1), 0.0f},
                                        {0.0f, static_cast<float>(outputHeight - 1)}};
        cv::Point2f sources[3];
        for (int i = 0; i < 3; ++i) {
            // The steps run from output to input: ratio, offset from the centre, scale, rotation,
            // then pan. For 320×240 in and out, scale 2, no angle and no pan, corner (0, 0) gives
            // (0 − 160) / 2 + 160 = 80 and (0 − 120) / 2 + 120 = 60, so the first output pixel
            // shows input pixel (80, 60).
            double const dx = (widthRatio * corners[i].x - cx) / scaleX;
            double const dy = (widthRatio * corners[i].y - cy) / scaleY;
            // At 90 degrees the cosine is about 0 and the sine 1, so an output point 10 right of
            // the centre reads the input 10 above it: a positive angle turns the picture clockwise
            // on screen.
            sources[i] = cv::Point2f(static_cast<float>(cx + dx * cosine + dy * sine + panX),
                                     static_cast<float>(cy - dx * sine + dy * cosine + panY));
        }
        // The argument order matters: sources first gives the map from input to output, and
        // swapping the two would give its inverse.
        matrix = cv::getAffineTransform(sources, corners);
        matrixWidth = inputWidth;
        matrixHeight = inputHeight;
        matrixOutputWidth = outputWidth;
        matrixOutputHeight = outputHeight;
        matrixDirty = false;
    }
};

Filter* CPUAffineTransformFilter::create() { return static_cast<CPUFilter*>(new CPUAffineTransformFilter()); }

CPUAffineTransformFilter::CPUAffineTransformFilter() : impl_(std::make_unique<Impl_>(*this)) {
    setName("AffineTransformFilter");
    impl_->inputPin.forwardOnInactiveFilterTo(&impl_->outputPin);
}

// Defined here because Impl_ is complete in this place, as deleting it through the unique_ptr
// requires.
CPUAffineTransformFilter::~CPUAffineTransformFilter() = default;

char const* CPUAffineTransformFilter::getDescription() const { return "A CPU affine transform filter"; }

// The object deletes itself, so it must have come from new, as in create, and must not be touched
// afterwards.
void CPUAffineTransformFilter::release() { delete this; }

ParameterTable<CPUAffineTransformFilter> const& CPUAffineTransformFilter::parameterTable() {
    using F = CPUAffineTransformFilter;
    using T = ParameterTable<F>;
    using Float = ParameterTraits<float>;
    using Int = ParameterTraits<std::int32_t>;
    // The setters for angle, pan and scale take three values, so an entry passes its new value
    // along with the two stored ones. Writing the field directly instead would leave the old
    // matrix in use. The order of the entries is the index order of getParameter.
    static T const table{
        {"angleX", [](F const& f, char const* name) { return Float::set(name, f.impl_->angleX); },
         [](F& f, Parameter const& p) { f.setRotation(Float::get(p), f.impl_->angleY, f.impl_->angleZ); }},
        {"angleY", [](F const& f, char const* name) { return Float::set(name, f.impl_->angleY); },
         [](F& f, Parameter const& p) { f.setRotation(f.impl_->angleX, Float::get(p), f.impl_->angleZ); }},
        {"angleZ", [](F const& f, char const* name) { return Float::set(name, f.impl_->angleZ); },
         [](F& f, Parameter const& p) { f.setRotation(f.impl_->angleX, f.impl_->angleY, Float::get(p)); }},
        {"scaleX", [](F const& f, char const* name) { return Float::set(name, f.impl_->scaleX); },
         [](F& f, Parameter const& p) { f.setScale(Float::get(p), f.impl_->scaleY, f.impl_->scaleZ); }},
        {"scaleY", [](F const& f, char const* name) { return Float::set(name, f.impl_->scaleY); },
         [](F& f, Parameter const& p) { f.setScale(f.impl_->scaleX, Float::get(p), f.impl_->scaleZ); }},
        {"scaleZ", [](F const& f, char const* name) { return Float::set(name, f.impl_->scaleZ); },
         [](F& f, Parameter const& p) { f.setScale(f.impl_->scaleX, f.impl_->scaleY, Float::get(p)); }},
        {"translateX", [](F const& f, char const* name) { return Float::set(name, f.impl_->translateX); },
         [](F& f, Parameter const& p) {
             f.setTranslation(Float::get(p), f.impl_->translateY, f.impl_->translateZ);
         }},
        {"translateY", [](F const& f, char const* name) { return Float::set(name, f.impl_->translateY); },
         [](F& f, Parameter const& p) {
             f.setTranslation(f.impl_->translateX, Float::get(p), f.impl_->translateZ);
         }},
        {"translateZ", [](F const& f, char const* name) { return Float::set(name, f.impl_->translateZ); },
         [](F& f, Parameter const& p) {
             f.setTranslation(f.impl_->translateX, f.impl_->translateY, Float::get(p));
         }},
        {"dstWidth", [](F const& f, char const* name) { return Int::set(name, f.impl_->dstWidth); },
         [](F& f, Parameter const& p) { f.setOutputDim(Int::get(p), f.impl_->dstHeight); }},
        {"dstHeight", [](F const& f, char const* name) { return Int::set(name, f.impl_->dstHeight); },
         [](F& f, Parameter const& p) { f.setOutputDim(f.impl_->dstWidth, Int::get(p)); }},
        T::entry<&F::useInterpolation, &F::setUseInterpolation>("useInterpolation"),
        {"useParamsFromImage",
         [](F const& f, char const* name) { return ParameterTraits<bool>::set(name, f.impl_->useParamsFromImage); },
         [](F& f, Parameter const& p) {
             // The matrix needs no mark here: values later taken from the frame pass through the
             // setters, which mark it themselves.
             f.updateParameter(f.impl_->useParamsFromImage, ParameterTraits<bool>::get(p));
         }},
        {"interpolation",
         [](F const& f, char const* name) {
             auto const interpolation = static_cast<InterpolationType>(f.impl_->interpolation);
             return ParameterTraits<InterpolationType>::set(name, interpolation);
         },
         [](F& f, Parameter const& p) {
             // Interpolation takes no part in the matrix, so the matrix can stay as it is.
             f.updateParameter(f.impl_->interpolation,
                               static_cast<std::int32_t>(ParameterTraits<InterpolationType>::get(p)));
         }},
    };
    return table;
}

int CPUAffineTransformFilter::getParameterCount() const { return parameterTable().count(); }

void CPUAffineTransformFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUAffineTransformFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUAffineTransformFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

// Index 0 is the input and 1 the output, in step with the count getNumPins gives; any other index
// gives null.
Pin* CPUAffineTransformFilter::getPin(int index) const {
    if (index == 0) return &impl_->inputPin;
    if (index == 1) return &impl_->outputPin;
    return nullptr;
}

Pin* CPUAffineTransformFilter::getPin(char const* name) const {
    // strcmp must not be given a null pointer.
    if (name == nullptr) return nullptr;
    if (std::strcmp(name, impl_->inputPin.getName()) == 0) return &impl_->inputPin;
    if (std::strcmp(name, impl_->outputPin.getName()) == 0) return &impl_->outputPin;
    return nullptr;
}

int CPUAffineTransformFilter::getNumPins() const { return 2; }

InputPin* CPUAffineTransformFilter::getInputPin() { return &impl_->inputPin; }

OutputPin* CPUAffineTransformFilter::getOutputPin() { return &impl_->outputPin; }

float CPUAffineTransformFilter::getRotationX() const { return impl_->angleX; }
float CPUAffineTransformFilter::getRotationY() const { return impl_->angleY; }
float CPUAffineTransformFilter::getRotationZ() const { return impl_->angleZ; }
float CPUAffineTransformFilter::getTranslationX() const { return impl_->translateX; }
float CPUAffineTransformFilter::getTranslationY() const { return impl_->translateY; }
float CPUAffineTransformFilter::getTranslationZ() const { return impl_->translateZ; }
float CPUAffineTransformFilter::getScaleX() const { return impl_->scaleX; }
float CPUAffineTransformFilter::getScaleY() const { return impl_->scaleY; }
float CPUAffineTransformFilter::getScaleZ() const { return impl_->scaleZ; }

void CPUAffineTransformFilter::setRotation(float x, float y, float z) {
    bool changed = impl_->store(impl_->angleX, x);
    // store stands before the || so that it runs even when an earlier value has changed; with the
    // operands swapped, the remaining values would be skipped and lost.
    changed = impl_->store(impl_->angleY, y) || changed;
    changed = impl_->store(impl_->angleZ, z) || changed;
    if (changed) setDirty(true);
}

void CPUAffineTransformFilter::setTranslation(float x, float y, float z) {
    bool changed = impl_->store(impl_->translateX, x);
    changed = impl_->store(impl_->translateY, y) || changed;
    changed = impl_->store(impl_->translateZ, z) || changed;
    if (changed) setDirty(true);
}

// Values are stored unchecked. A zero or non-finite X or Y scale is refused later, when compute
// runs.
void CPUAffineTransformFilter::setScale(float x, float y, float z) {
    bool changed = impl_->store(impl_->scaleX, x);
    changed = impl_->store(impl_->scaleY, y) || changed;
    changed = impl_->store(impl_->scaleZ, z) || changed;
    if (changed) setDirty(true);
}

void CPUAffineTransformFilter::setAffineTransform(float angleX, float angleY, float angleZ, float translateX,
                                                  float translateY, float translateZ, float scaleX, float scaleY,
                                                  float scaleZ) {
    setRotation(angleX, angleY, angleZ);
    setTranslation(translateX, translateY, translateZ);
    setScale(scaleX, scaleY, scaleZ);
}

// Setting a side back to 0 returns it to the derived length. The matrix follows on the next run,
// because compute compares the output size with the one it was built for.
void CPUAffineTransformFilter::setOutputDim(int width, int height) {
    updateParameter(impl_->dstWidth, width);
    updateParameter(impl_->dstHeight, height);
}

bool CPUAffineTransformFilter::useInterpolation() const {
    return impl_->interpolation != static_cast<std::int32_t>(InterpolationType::nearest);
}

// Shares one field with the "interpolation" parameter, so switching on selects linear even where
// cubic was set before. In the table "interpolation" comes after "useInterpolation", so applying
// parameters in index order ends with the exact mode.
void CPUAffineTransformFilter::setUseInterpolation(bool on) {
    updateParameter(impl_->interpolation,
                    static_cast<std::int32_t>(on ? InterpolationType::linear : InterpolationType::nearest));
}

FilterResult CPUAffineTransformFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, CPURunSteps(*this, impl_->previousFrameId, impl_->output, impl_->outputPin)
                           .reads(PixelType::u8c3)
                           .computes<&CPUAffineTransformFilter::compute>());
}

void CPUAffineTransformFilter::takeParametersFromImage() {
    Pipeline const* pipeline = getPipeline();
    // Without a pipeline, and likewise without a format, frame or fusion data below, the stored
    // settings stay in force.
    if (pipeline == nullptr) return;
    // "Could not create Format" from a pipeline without a default format leaves the run: the
    // frame's alignment cannot be read, and the stored one must not pass for it.
    formats::Format const* format = pipeline->getFormat();
    formats::Frame const* frame = format != nullptr ? format->getFrame() : nullptr;
    formats::Fusiondata const* fusion = frame != nullptr ? frame->getFusionData() : nullptr;
    if (fusion == nullptr) return;
    // The names must match the table's entries, whose setters ignore equal values: a frame with
    // the same alignment as the last one leaves the matrix in place. The single zoom factor goes
    // to both scales.
    setParameter(Parameter("angleZ", fusion->getRotateDeg()));
    setParameter(Parameter("translateX", fusion->getXpanVal()));
    setParameter(Parameter("translateY", fusion->getYpanVal()));
    setParameter(Parameter("scaleX", fusion->getZoomFactor()));
    setParameter(Parameter("scaleY", fusion->getZoomFactor()));
}

FilterResult CPUAffineTransformFilter::compute(CPUBuffer const& input, CPUBuffer& output) {
    // Comes before the checks and the size calculation, because the frame's scale can change the
    // derived output size and its values need checking too.
    if (impl_->useParamsFromImage) takeParametersFromImage();
    Impl_& impl = *impl_;
    // A non-finite angle or pan makes a NaN matrix: the warp would deliver undefined pixels.
    bool const transformUsable = affineScaleUsable(impl.scaleX) && affineScaleUsable(impl.scaleY) &&
                                 std::isfinite(impl.angleZ) && std::isfinite(impl.translateX) &&
                                 std::isfinite(impl.translateY);
    if (!transformUsable) return reportFailure(errc::invalidParameter);
    // A negative scale passes the check above but derives no length, so mirroring needs that
    // side's length set explicitly.
    quarn::optional<int> const width = affineOutputLength(impl.dstWidth, impl.scaleX, input.width);
    quarn::optional<int> const height = affineOutputLength(impl.dstHeight, impl.scaleY, input.height);
    if (!width || !height) return reportFailure(errc::invalidParameter);

    FilterResult const created = createOutput(output, *width, *height, input.pixelType);
    if (!isSuccess(created)) return created;
    output.colorSpace = input.colorSpace;
    // The input size is compared as well as the output size, since the centre and the width ratio
    // depend on it; a stream that changes resolution therefore gets a new matrix without any
    // setting having changed.
    if (impl.matrixDirty || impl.matrixWidth != input.width || impl.matrixHeight != input.height ||
        impl.matrixOutputWidth != *width || impl.matrixOutputHeight != *height) {
        impl.buildMatrix(input.width, input.height, *width, *height);
    }
    cv::Mat to = affineMatrixOver(output);
    // The matrix over output already has the size and type the warp produces, so OpenCV writes
    // straight into the buffer. Output pixels whose source lies outside the input take the border
    // colour.
    cv::warpAffine(affineMatrixOver(input), to, impl.matrix, to.size(),
                   toCvInterpolationFlags(static_cast<InterpolationType>(impl.interpolation)), cv::BORDER_CONSTANT,
                   impl.borderValue);
    return {};
}

}  // namespace quarn::filterChain
