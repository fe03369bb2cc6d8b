/*
 * Adds random noise to single-channel frames, either into the filter's own output buffer or
 * straight into the received frame. Both update entry points meet in one updateImpl, which picks
 * the target, decides whether the frame needs computing and hands float pixels to addNoise; that
 * chooses the distribution and calls the static noise functions on the same buffer. 16-bit frames
 * take a detour through work_, float frames do not. The dirty mark set by the setters and the id
 * of the last computed frame together decide whether a repeated frame is computed again.
 */
#include "core/filterchain/cpu/utility/CPUNoiseFilter.h"

#include "core/filterchain/Pin.h"
#include "core/imageprocessing/Conversion.h"
#include "core/imageprocessing/Reduction.h"

#include <opencv2/core.hpp>

#include <cstring>

namespace quarn::filterChain {

namespace {

// Wraps the buffer's memory without copying, so the buffer must outlive the matrix and hold 32-bit
// floats. The const_cast is there because cv::Mat takes a non-const pointer; writing through the
// result is only right for a buffer the caller may change. The stride is passed as OpenCV's row
// step, which counts bytes, not pixels.
cv::Mat noiseFloatMatrixOver(CPUBuffer const& buffer) {
    return cv::Mat(buffer.height, buffer.width, CV_32FC1, const_cast<std::uint8_t*>(buffer.getData()),
                   static_cast<std::size_t>(buffer.stride));
}

// Storing an equal value leaves the filter clean, so setStdDev(10) on a new filter does not make a
// repeated frame be computed again. A NaN never compares equal and marks the filter dirty each
// time.
template <typename T>
void noiseStore(T& member, T value, Filter& filter) {
    if (member == value) return;
    member = value;
    filter.setDirty(true);
}

}  // namespace

Filter* CPUNoiseFilter::create() { return new CPUNoiseFilter(); }

CPUNoiseFilter::CPUNoiseFilter()
    : input_(addInputPin("input", this, DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1,
                         {})),
      // The output declares u16c1 alone; an f32c1 frame still goes out as f32c1.
      output_(addOutputPin("output", this, DeviceType::cpu, EnumFlags<PixelType>(PixelType::u16c1), {})) {
    setName("NoiseFilter");
    input_->forwardOnInactiveFilterTo(output_);
}

CPUNoiseFilter::~CPUNoiseFilter() = default;

char const* CPUNoiseFilter::getDescription() const { return "A filter that will add noise to the input image"; }

// The object must come from new, as create() makes it, and must not be touched after this call.
void CPUNoiseFilter::release() { delete this; }

ParameterTable<CPUNoiseFilter> const& CPUNoiseFilter::parameterTable() {
    using F = CPUNoiseFilter;
    using T = ParameterTable<F>;
    // Built on the first call and shared by all instances. The order of the entries is the
    // parameter index, so moving one changes what an index refers to.
    static T const table{
        T::entry<&F::getNoiseType, &F::setNoiseType>("noiseType"),
        T::entry<&F::getAverage, &F::setAverage>("average"),
        T::entry<&F::getCalculateAverage, &F::setCalculateAverage>("calculateAverage"),
        T::entry<&F::getStdDev, &F::setStdDev>("stdDev"),
        T::entry<&F::getCalculateRange, &F::setCalculateRange>("calculateRange"),
        T::entry<&F::getRangeMin, &F::setRangeMin>("rangeMin"),
        T::entry<&F::getRangeMax, &F::setRangeMax>("rangeMax"),
    };
    return table;
}

int CPUNoiseFilter::getParameterCount() const { return parameterTable().count(); }

void CPUNoiseFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void CPUNoiseFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void CPUNoiseFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void CPUNoiseFilter::setNoiseType(int noiseType) { noiseStore(noiseType_, noiseType, *this); }
void CPUNoiseFilter::setAverage(float average) { noiseStore(average_, average, *this); }
void CPUNoiseFilter::setCalculateAverage(bool calculateAverage) {
    noiseStore(calculateAverage_, calculateAverage, *this);
}
void CPUNoiseFilter::setStdDev(float stdDev) { noiseStore(stdDev_, stdDev, *this); }
void CPUNoiseFilter::setCalculateRange(bool calculateRange) { noiseStore(calculateRange_, calculateRange, *this); }
void CPUNoiseFilter::setRangeMin(float rangeMin) { noiseStore(rangeMin_, rangeMin, *this); }
void CPUNoiseFilter::setRangeMax(float rangeMax) { noiseStore(rangeMax_, rangeMax, *this); }

void CPUNoiseFilter::addGaussianNoise(CPUBuffer* image, float mean, float stdDev) {
    addGaussianNoise(image, image, mean, stdDev);
}

void CPUNoiseFilter::addGaussianNoise(CPUBuffer const* image, CPUBuffer* out, float mean, float stdDev) {
    cv::Mat noise(image->height, image->width, CV_32FC1);
    cv::randn(noise, cv::Scalar(mean), cv::Scalar(stdDev));
    // out must already have the image's size: addWeighted would otherwise allocate new memory for
    // this matrix, and the result would not reach out. The noise has its own matrix, so image and
    // out may be the same buffer.
    cv::Mat to = noiseFloatMatrixOver(*out);
    cv::addWeighted(noiseFloatMatrixOver(*image), 1.0, noise, 1.0, 0.0, to);
}

void CPUNoiseFilter::addWhiteNoise(CPUBuffer* image, float low, float high, bool uniform) {
    addWhiteNoise(image, image, low, high, uniform);
}

void CPUNoiseFilter::addWhiteNoise(CPUBuffer const* image, CPUBuffer* out, float low, float high, bool uniform) {
    cv::Mat noise(image->height, image->width, CV_32FC1);
    // The local generator neither uses nor advances OpenCV's per-thread one, so cv::setRNGSeed
    // does not make this noise repeatable.
    cv::RNG generator(static_cast<std::uint64_t>(cv::getTickCount()));
    generator.fill(noise, uniform ? cv::RNG::UNIFORM : cv::RNG::NORMAL, low, high);
    cv::Mat to = noiseFloatMatrixOver(*out);
    cv::addWeighted(noiseFloatMatrixOver(*image), 1.0, noise, 1.0, 0.0, to);
}

// Expects f32c1 pixels and changes them in place, so the mean or range is measured before the
// noise goes in. The measured values stay in the members: after calculateAverage is switched off,
// the last measured mean remains in use until it is set anew.
void CPUNoiseFilter::addNoise(CPUBuffer& floats) {
    auto const* data = reinterpret_cast<float const*>(floats.getData());
    if (noiseType_ == 1) {
        if (calculateRange_) {
            imageProcessing::Reduction::minMax(data, floats.stride, rangeMin_, rangeMax_, floats.width, floats.height);
        }
        // The noise is added to the pixels, not put in their place: a frame measured at 50 to 80
        // gets noise from that same range and ends up between 100 and 160.
        addWhiteNoise(&floats, rangeMin_, rangeMax_, true);
    } else if (noiseType_ == 0) {
        if (calculateAverage_) {
            average_ = imageProcessing::Reduction::mean(data, floats.stride, floats.width, floats.height);
        }
        // A measured mean shifts the picture too: a frame averaging 100 gets noise averaging 100
        // and comes out averaging about 200.
        addGaussianNoise(&floats, average_, stdDev_);
    }
}

FilterResult CPUNoiseFilter::updateImpl(Object const& object, InputPin const& pin) {
    return updateImpl(object, pin, nullptr);
}

FilterResult CPUNoiseFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return updateImpl(object, pin, &object);
}

FilterResult CPUNoiseFilter::updateImpl(Object const& object, InputPin const& pin, Object* writable) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    // When the writable object yields no buffer, inPlace stays null and the run continues out of
    // place.
    CPUBuffer* inPlace = writable != nullptr ? convertBuffer(*writable, PixelType::undefined) : nullptr;
    CPUBuffer const* input = inPlace != nullptr ? inPlace : convertBuffer(object, PixelType::undefined);
    // The types the pin accepts now (a narrowed pin refuses the other type), within the two
    // the noise is added to (a widened pin must not make the filter misread a buffer).
    if (input == nullptr || input->isEmpty() ||
        (input->pixelType != PixelType::u16c1 && input->pixelType != PixelType::f32c1) ||
        !pin.getPixelTypes().contains(input->pixelType)) {
        return reportFailure(errc::invalidInput);
    }
    CPUBuffer& target = inPlace != nullptr ? *inPlace : outputBuffer_;
    if (isDirty() || previousFrame_ != input->getFrameId() || inPlaceRepeatNeedsComputing(inPlace, outputBuffer_)) {
        // A failure after the output was made anew for this frame forgets the frame last
        // computed into it: that output holds no result of it any more.
        OutputShape const before = shapeOf(outputBuffer_);
        // Compares the output's shape from before the run with its present one, so a failure that
        // left the last result intact keeps previousFrame_.
        auto const failed = [&](FilterResult const& result) {
            if (lostLastResult(before, outputBuffer_)) previousFrame_ = FrameId{};
            return result;
        };
        if (inPlace == nullptr) {
            FilterResult const created = createOutput(outputBuffer_, input->width, input->height, input->pixelType);
            if (!isSuccess(created)) return failed(created);
        }
        if (input->pixelType == PixelType::f32c1) {
            if (inPlace == nullptr) {
                // Also the result when no noise is added.
                auto const rowBytes = static_cast<std::size_t>(input->width) * 4u;
                // Copied row by row because the two strides may differ; only pixel bytes are
                // moved, 2560 for a row of 640.
                for (int y = 0; y < input->height; ++y) std::memcpy(target.getData(0, y), input->getData(0, y), rowBytes);
            }
            addNoise(target);
        } else {
            // Float holds sums that 16 bits cannot: a pixel of 5 with noise of -12 is -7 here and
            // becomes 0 on the way back. In place, a failure here leaves the frame untouched.
            FilterResult const created = createOutput(work_, input->width, input->height, PixelType::f32c1);
            if (!isSuccess(created)) return failed(created);
            imageProcessing::Conversion::convert(reinterpret_cast<std::uint16_t const*>(input->getData()), input->stride,
                                                 reinterpret_cast<float*>(work_.getData()), work_.stride, input->width,
                                                 input->height);
            addNoise(work_);
            imageProcessing::Conversion::convert(reinterpret_cast<float const*>(work_.getData()), work_.stride,
                                                 reinterpret_cast<std::uint16_t*>(target.getData()), target.stride,
                                                 input->width, input->height);
        }
        target.updateTimeStamp();
        if (inPlace == nullptr) outputBuffer_.setFrameIndex(input->getFrameIndex());
        // In place, input and target are the same buffer, so the id is read after the time stamp
        // update.
        previousFrame_ = input->getFrameId();
        recordInPlaceResult(inPlace != nullptr ? previousFrame_ : FrameId{});
        // Reached only on success, so a failed run leaves a dirty filter dirty.
        setDirty(false);
    } else if (inPlace == nullptr) {
        // The frame last run in place, pushed again for a copy, is not computed again (it holds
        // the result), but the output holds an older frame's result, or nothing, which would go
        // out as this frame's, reported as success: the output takes the result from the frame.
        FilterResult const filled = fillFromInPlaceResult(*input, outputBuffer_);
        if (!isSuccess(filled)) return filled;
    } else {
        previousFrame_ = inPlace->getFrameId();
    }
    return output_->deliverInline(target);
}

}  // namespace quarn::filterChain
