#include "core/filterchain/gl/filters/GLIbpFilter.h"

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLArithmeticStage.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/imageprocessing/InterpolationType.h"

#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace quarn::filterChain {

namespace {

constexpr char glIbpSignature[] = "GLIbpFilter::updateImpl";

Parameter glIbpKernelBlob(quarn::span<float const> kernel) {
    return Parameter::fromBlob("kernel", kernel.data(), static_cast<unsigned long>(kernel.size() * sizeof(float)));
}

// The arithmetic filter of the operation, named name, and its inline sink, named sinkName, the
// filter's "output" connected to the sink; std::runtime_error when the factory makes either
// not.
void glIbpMakeArithmetic(ArithmeticOperationType operation, char const* name, char const* sinkName, bool inlineFilter,
                         std::unique_ptr<ArithmeticFilter, FilterRelease>& filter,
                         std::unique_ptr<BufferSinkFilter, FilterRelease>& sink) {
    // Another kind of filter under that name is released.
    filter = FilterFactory::instance().create<ArithmeticFilter>(DeviceType::gpuOpengl, name);
    if (!filter) throw std::runtime_error(std::string("The filter \"") + name + "\" cannot be created");
    filter->setParameter(Parameter::fromEnum("arithmeticOperation", operation));
    if (inlineFilter) filter->setInline(true);
    sink = FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, sinkName);
    if (!sink) throw std::runtime_error(std::string("The sink \"") + sinkName + "\" cannot be created");
    sink->setInline(true);
    filter->getOutputPin()->connect(*sink->getInputPin());
}

}  // namespace

#ifdef CALVORA_TEST_HOOKS
namespace detail {

IbpArithmeticFilters ibpArithmeticFiltersForTesting(GLIbpFilter& filter) {
    return {filter.subtractionFilter_.get(), filter.subtractionSink_.get(), filter.additionFilter_.get(),
            filter.additionSink_.get()};
}

}  // namespace detail
#endif

Filter* GLIbpFilter::create() { return new GLIbpFilter(); }

GLIbpFilter::GLIbpFilter()
    : IbpFilter(DeviceType::gpuOpengl, PixelType::f32c1),
      inputResize_("GLResizeFilter"),
      differenceResize_("GLResizeFilter"),
      forwardConvolution_("GLConvolutionFilter"),
      inverseConvolution_("GLConvolutionFilter"),
      averaging_("GLCustomFilter"),
      areaReduction_(fIbpAreaReduction32fC1, "Area reduction pass") {}

GLIbpFilter::~GLIbpFilter() = default;

void GLIbpFilter::release() { delete this; }

bool GLIbpFilter::compileShaders() { return compileShadersInContext(); }

void GLIbpFilter::createFilters() {
    if (filtersCreated_) return;
    if (!subtractionFilter_) {
        glIbpMakeArithmetic(ArithmeticOperationType::subtract, "Subtraction filter", "Subtraction sink filter", false,
                            subtractionFilter_, subtractionSink_);
    }
    if (!additionFilter_) {
        // The addition writes into its first input in place: set before its sink is made.
        glIbpMakeArithmetic(ArithmeticOperationType::add, "Addition filter", "Addition sink filter", true,
                            additionFilter_, additionSink_);
    }
    // The kernels reach the convolution stages at every run (handKernels), so a later choice
    // takes effect too.
    filtersCreated_ = true;
}

bool GLIbpFilter::init() {
    GLFilter::init();
    try {
        createFilters();
    } catch (std::exception const&) {
        return false;
    }
    auto const context = getContext();
    subtractionFilter_->setGLContext(context);
    additionFilter_->setGLContext(context);
    forwardConvolution_.getFilter()->setGLContext(context);
    inverseConvolution_.getFilter()->setGLContext(context);
    if (getScaleFactor() != 1.0f) {
        inputResize_.getFilter()->setGLContext(context);
        differenceResize_.getFilter()->setGLContext(context);
        averaging_.getFilter()->setGLContext(context);
        averaging_.setParameter(Parameter("vertexShader", vIdentityShaderStr));
        averaging_.setParameter(Parameter("fragmentShader", fBoxFilter_32fC1));
        // One bilinear sample per output pixel (see enlarge()); its texel steps stay 0.
        averaging_.setParameter(Parameter("useInterpolation", true));
        // A program that does not build shows as a stage that gives no image (errc 7).
        if (auto* averaging = dynamic_cast<GLFilter*>(averaging_.getFilter())) averaging->compileShaders();
    }
    setInitialized(true);
    setVertexRefresh(true);
    setReinitialize(false);
    return true;
}

void GLIbpFilter::reset() {
    setInitialized(false);
    setReinitialize(true);
}

FilterResult GLIbpFilter::setPsfKernel(float const* forward, float const* inverse, KernelType size) {
    FilterResult const installed = IbpFilter::setPsfKernel(forward, inverse, size);
    if (isSuccess(installed)) setDirty(true);
    return installed;
}

FilterResult GLIbpFilter::updateImpl(Object const& object, InputPin const&) { return updateImpl(object, false); }

FilterResult GLIbpFilter::updateInlineImpl(Object& object, InputPin const&) { return updateImpl(object, true); }

FilterResult GLIbpFilter::updateImpl(Object const& object, bool inlineRun) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    // An inline run was handed the caller's object itself.
    GLBuffer* const inPlace = inlineRun ? dynamic_cast<GLBuffer*>(const_cast<Object*>(&object)) : nullptr;
    FilterResult const computed = guarded([&]() -> FilterResult {
        // A filter without a context makes its own; the input's kind is checked before the
        // context's version, so a frame of the wrong kind is refused as such on any context.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        GLBuffer const* input = convertBuffer(object, PixelType::f32c1);
        if (input == nullptr || input->isEmpty() || input->pixelType != PixelType::f32c1) {
            return reportFailure(errc::invalidInput);
        }
        if (majorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        float const factor = getScaleFactor();
        if (!std::isfinite(factor) || factor <= 0.0f) return reportFailure(errc::invalidParameter);
        if (estimate_ != nullptr && !isDirty() && input->getFrameId() == getSrcPreviousFrame()) return {};
        detail::GLContextGuard const current(getContextPtr());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);
        createFilters();
        if (!isInitialized() || isReinitializeRequested()) init();
        // In place, the residuals are taken against the observation as it arrived.
        GLBuffer const* observation = input;
        if (inPlace == input) {
            observationCopy_ = *input;
            observation = &observationCopy_;
        }
        FilterResult const iterated = iterate(*observation);
        if (!isSuccess(iterated)) return iterated;
        estimate_ = &getOutputBuffer();
        estimate_->updateTimeStamp();
        estimate_->setFrameIndex(input->getFrameIndex());
        setSrcPreviousFrame(input->getFrameId());
        setDirty(false);
        return {};
    });
    if (!isSuccess(computed)) return computed;
    // Only a sharpening run's estimate is the input itself; an enlarged one (also one that keeps
    // the size, for a factor near 1) is delivered from the filter's own buffer.
    if (inPlace != nullptr && getScaleFactor() == 1.0f && inPlace->pixelType == estimate_->pixelType &&
        inPlace->width == estimate_->width &&
        inPlace->height == estimate_->height) {
        // The estimate lands in the caller's buffer, which keeps its frame identity and colour
        // space (the copy would label it undefined); also when the run was skipped, so that a
        // buffer of a repeated frame delivers the estimate too. A buffer of another pixel type
        // was run through its f32c1 conversion and stays as it is: the estimate is delivered
        // from the filter's own buffer.
        if (inPlace != estimate_) {
            FrameId const frame = inPlace->getFrameId();
            ColorSpaceType const colorSpace = inPlace->colorSpace;
            *inPlace = *estimate_;
            inPlace->setFrameId(frame);
            inPlace->colorSpace = colorSpace;
        }
        return getOutputPin()->deliverInline(*inPlace);
    }
    return getOutputPin()->deliverInline(*estimate_);
}

FilterResult GLIbpFilter::iterate(GLBuffer const& observation) {
    FilterResult const kernels = handKernels();
    if (!isSuccess(kernels)) return kernels;
    return getScaleFactor() == 1.0f ? sharpen(observation) : enlarge(observation);
}

FilterResult GLIbpFilter::handKernels() {
    KernelType const size = convertIbpKernelTypeToKernelTypeSize();
    auto const forward = getForwardKernel();
    auto const inverse = getInverseKernel();
    int const side = size == KernelType::kernel5x5 ? 5 : size == KernelType::kernel7x7 ? 7 : 0;
    if (side == 0 || forward.size() != static_cast<std::size_t>(side * side) || inverse.size() != forward.size()) {
        detail::logError(glIbpSignature, "The kernel choice has no kernels");
        return reportFailure(errc::executionFailed);
    }
    forwardConvolution_.setParameter(Parameter::fromEnum("kernelType", size));
    forwardConvolution_.setParameter(glIbpKernelBlob(forward));
    inverseConvolution_.setParameter(Parameter::fromEnum("kernelType", size));
    inverseConvolution_.setParameter(glIbpKernelBlob(inverse));
    return {};
}

FilterResult GLIbpFilter::subtract(GLBuffer const& observation, GLBuffer const& projected, GLBuffer const*& result) {
    subtractionFilter_->setGLContext(getContext());
    FilterResult handed = subtractionFilter_->getInputPin1()->receive(observation);
    if (isSuccess(handed)) handed = subtractionFilter_->getInputPin2()->receive(projected);
    result = isSuccess(handed) ? dynamic_cast<GLBuffer const*>(subtractionSink_->getBuffer()) : nullptr;
    return handed;
}

FilterResult GLIbpFilter::add(GLBuffer& estimate, GLBuffer const& correction, GLBuffer const*& result) {
    additionFilter_->setGLContext(getContext());
    // The estimate is the filter's own copy of the last sum (never the addition's own output),
    // so the pass never reads the texture it draws into.
    FilterResult handed = additionFilter_->getInputPin1()->receiveInline(estimate);
    if (isSuccess(handed)) handed = additionFilter_->getInputPin2()->receive(correction);
    result = isSuccess(handed) ? dynamic_cast<GLBuffer const*>(additionSink_->getInlineBuffer()) : nullptr;
    return handed;
}

FilterResult GLIbpFilter::stageFailure(char const* what) {
    detail::logError(glIbpSignature, std::string("The ") + what + " gave no image");
    return reportFailure(errc::executionFailed);
}

FilterResult GLIbpFilter::convolve(FilterBufferSinkConnector& stage, GLBuffer const& source,
                                   GLBuffer const*& result) {
    result = dynamic_cast<GLBuffer const*>(stage.update(source));
    return result != nullptr ? FilterResult{} : stageFailure("convolution");
}

FilterResult GLIbpFilter::sharpen(GLBuffer const& observation) {
    auto& estimate = getOutputBuffer();
    estimate = observation;
    for (int iteration = 0; iteration < getNumIterations(); ++iteration) {
        estimate.updateTimeStamp();
        GLBuffer const* projected = nullptr;
        GLBuffer const* residual = nullptr;
        GLBuffer const* correction = nullptr;
        GLBuffer const* sum = nullptr;
        FilterResult step = convolve(forwardConvolution_, estimate, projected);
        if (isSuccess(step)) step = subtract(observation, *projected, residual);
        if (isSuccess(step) && residual == nullptr) step = stageFailure("subtraction");
        if (isSuccess(step)) step = convolve(inverseConvolution_, *residual, correction);
        if (isSuccess(step)) step = add(estimate, *correction, sum);
        if (isSuccess(step) && sum == nullptr) step = stageFailure("addition");
        if (!isSuccess(step)) return step;
        estimate = *sum;
    }
    return {};
}

FilterResult GLIbpFilter::enlarge(GLBuffer const& observation) {
    float const factor = getScaleFactor();
    inputResize_.setParameter(Parameter("scaleFactorX", factor));
    inputResize_.setParameter(Parameter("scaleFactorY", factor));
    inputResize_.setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
    auto const* enlarged = dynamic_cast<GLBuffer const*>(inputResize_.updateIntoInlined(observation));
    if (enlarged == nullptr) return stageFailure("enlargement");
    auto& estimate = getOutputBuffer();
    estimate = *enlarged;
    // The averaging stage, set to the observation's size with bilinear sampling and texel steps
    // of 0, takes one sample per output pixel at the corner its 2 × 2 block shares: at exactly
    // twice the size that is the block's mean. Its four taps with the steps at their literal
    // sizes would sample on texel boundaries, where nearest sampling picks a texel of the
    // implementation's choice: a residual shifted by half a pixel. Where float textures cannot
    // be sampled bilinearly (the stage would read an incomplete texture) or the factor is not
    // 2, the area pass takes the mean over each pixel's area instead.
    bool const blockMeans = hasFloatLinearFiltering() && estimate.width == 2 * observation.width &&
                            estimate.height == 2 * observation.height;
    if (blockMeans) {
        averaging_.setParameter(Parameter("scaleFactor", glResizeFactorFor(observation.width, estimate.width)));
    } else {
        float const areaX = static_cast<float>(estimate.width) / static_cast<float>(observation.width);
        float const areaY = static_cast<float>(estimate.height) / static_cast<float>(observation.height);
        areaReduction_.setUniform("area", static_cast<float>(estimate.width), static_cast<float>(estimate.height),
                                  areaX, areaY);
    }
    for (int iteration = 0; iteration < getNumIterations(); ++iteration) {
        estimate.updateTimeStamp();
        GLBuffer const* blurred = nullptr;
        GLBuffer const* residual = nullptr;
        GLBuffer const* correction = nullptr;
        GLBuffer const* sum = nullptr;
        FilterResult step = convolve(forwardConvolution_, estimate, blurred);
        GLBuffer const* reduced = nullptr;
        if (isSuccess(step)) {
            reduced = blockMeans ? dynamic_cast<GLBuffer const*>(averaging_.update(*blurred))
                                 : areaReduction_.draw(getContext(), observation.width, observation.height, *blurred);
            if (reduced == nullptr || reduced->width != observation.width || reduced->height != observation.height) {
                step = stageFailure("reduction");
            }
        }
        if (isSuccess(step)) step = subtract(observation, *reduced, residual);
        if (isSuccess(step) && residual == nullptr) step = stageFailure("subtraction");
        GLBuffer const* spread = nullptr;
        if (isSuccess(step)) {
            differenceResize_.setParameter(Parameter("scaleFactorX", factor));
            differenceResize_.setParameter(Parameter("scaleFactorY", factor));
            differenceResize_.setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
            spread = dynamic_cast<GLBuffer const*>(differenceResize_.update(*residual));
            if (spread == nullptr || spread->width != estimate.width || spread->height != estimate.height) {
                step = stageFailure("residual enlargement");
            }
        }
        if (isSuccess(step)) step = convolve(inverseConvolution_, *spread, correction);
        if (isSuccess(step)) step = add(estimate, *correction, sum);
        if (isSuccess(step) && sum == nullptr) step = stageFailure("addition");
        if (!isSuccess(step)) return step;
        estimate = *sum;
    }
    return {};
}

}  // namespace quarn::filterChain
