#include "core/filterchain/gl/filters/GLTrilateralFilter.h"

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLArithmeticStage.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/imageprocessing/GeometricTransforms.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace quarn::filterChain {

namespace {

constexpr char glTrilateralSignature[] = "GLTrilateralFilter::updateImpl";

// The sampling offset of the up-sampling passes: that of a bilinear doubling, whatever the
// factor, as the CPU filter samples.
float glTrilateralShift() {
    float shiftX = 0.0f;
    float shiftY = 0.0f;
    imageProcessing::GeometricTransforms::calculateAdjustedShift(2.0f, 2.0f, shiftX, shiftY,
                                                                 InterpolationType::linear);
    return shiftX;
}

// (int)(length × factor + 0.5), or false when it is not a usable side.
bool glTrilateralSide(int length, float factor, int& side) {
    double const scaled = static_cast<double>(length) * static_cast<double>(factor) + 0.5;
    if (!(scaled >= 1.0) || !(scaled < static_cast<double>(std::numeric_limits<int>::max()))) return false;
    side = static_cast<int>(scaled);
    return true;
}

}  // namespace

Filter* GLTrilateralFilter::create() { return new GLTrilateralFilter(); }

GLTrilateralFilter::GLTrilateralFilter()
    : TrilateralFilter(DeviceType::gpuOpengl, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1),
      edge_("GLSuperResolutionSobelFilter"),
      toFloat_("GLConversionFilter"),
      toInteger_("GLConversionFilter"),
      finalResize_("GLResizeFilter"),
      upSample_(fSuperResUpSampleStr, "Trilateral pass"),
      upSampleNormalized_(fSuperResUpSampleNormalizedStr, "Trilateral pass"),
      upSampleBestQuality_(fSuperResUpSampleBestQualityStr, "Trilateral pass"),
      upSampleBestQualityNormalized_(fSuperResUpSampleBestQualityNormalizedStr, "Trilateral pass"),
      filteredEnlargement_(fConvert32fC1To16uC1Fragment, "Bilinear pass"),
      interpolatedEnlargement_(fUpscaleAndConvert32fC1To16uC1Fragment, "Bilinear pass") {
    toFloat_.setParameter(Parameter::fromEnum("conversionType", ConversionType::ushortToFloat));
    toInteger_.setParameter(Parameter::fromEnum("conversionType", ConversionType::floatToUshort));
    finalResize_.setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
    createIterativeFilters(getNumIterations());
}

GLTrilateralFilter::~GLTrilateralFilter() = default;

void GLTrilateralFilter::release() { delete this; }

void GLTrilateralFilter::createIterativeFilters(int count) {
    if (count < 0) count = 0;
    if (static_cast<int>(iterativeEdges_.size()) != count) {
        iterativeEdges_.clear();
        for (int i = 0; i < count; ++i) {
            iterativeEdges_.push_back(std::make_unique<FilterBufferSinkConnector>("GLSuperResolutionSobelFilter"));
        }
    }
    if (static_cast<int>(levels_.size()) != count) {
        levels_.clear();
        for (int i = 0; i < count; ++i) {
            levels_.push_back(std::make_unique<GLPlanePass>(vShaderStr3x3, iterativeProgram(), "Iterative level pass"));
        }
    }
    for (auto const& stage : iterativeEdges_) stage->getFilter()->setGLContext(getContext());
}

bool GLTrilateralFilter::compileShaders() { return compileShadersInContext(); }

void GLTrilateralFilter::compileVectorShaders(std::vector<std::unique_ptr<FilterBufferSinkConnector>>& stages,
                                              std::shared_ptr<GLContext> const& context) {
    std::vector<GLFilter*> filters;
    for (auto const& stage : stages) filters.push_back(dynamic_cast<GLFilter*>(stage->getFilter()));
    quarn::filterChain::compileVectorShaders(filters, context);
}

bool GLTrilateralFilter::init() {
    GLFilter::init();
    auto const context = getContext();
    halfFloatStorage_ = GLUnitRangeMap::halfFloatStorage(context);
    // Every stage is built now (GLPipeline::compileShaders), so the first frame builds nothing:
    // the final doubling reads float levels (the integer frame where floats are half floats).
    if (auto* resize = dynamic_cast<GLResizeFilter*>(finalResize_.getFilter())) {
        resize->setExpectedPixelType(halfFloatStorage_ ? PixelType::u16c1 : PixelType::f32c1);
    }
    std::vector<GLFilter*> stages;
    for (auto* stage : {&edge_, &toFloat_, &toInteger_, &finalResize_}) {
        stages.push_back(dynamic_cast<GLFilter*>(stage->getFilter()));
    }
    for (auto* pass : {&upSample_, &upSampleNormalized_, &upSampleBestQuality_, &upSampleBestQualityNormalized_,
                       &filteredEnlargement_, &interpolatedEnlargement_}) {
        stages.push_back(pass);
    }
    for (GLFilter* stage : unitRange_.glStages()) stages.push_back(stage);
    quarn::filterChain::compileVectorShaders(stages, context);
    createIterativeFilters(getNumIterations());
    compileVectorShaders(iterativeEdges_, context);
    std::vector<GLFilter*> levels;
    for (auto const& level : levels_) {
        level->setProgram(vShaderStr3x3, iterativeProgram());
        levels.push_back(level.get());
    }
    quarn::filterChain::compileVectorShaders(levels, context);
    // The program of the current mode must be built; a mode without one fails.
    GLFilter* own = nullptr;
    switch (getTrilateralMode()) {
        case TrilateralMode::trilateral:
            own = getBestQuality() ? (getNormalizeImage() ? &upSampleBestQualityNormalized_ : &upSampleBestQuality_)
                                   : (getNormalizeImage() ? &upSampleNormalized_ : &upSample_);
            break;
        case TrilateralMode::bilinear:
            own = hasFloatLinearFiltering() ? &filteredEnlargement_ : &interpolatedEnlargement_;
            break;
        case TrilateralMode::iterative:
            if (!levels_.empty()) own = levels_.front().get();
            break;
        default: return false;
    }
    if (own != nullptr && !own->compileShaders()) return false;
    setInitialized(true);
    setVertexRefresh(true);
    setReinitialize(false);
    return true;
}

char const* GLTrilateralFilter::iterativeProgram() const {
    // Where the texture unit filters floats linearly the doubling holds its mean to the nine
    // neighbours' range; elsewhere to the range of its four interpolated values.
    return hasFloatLinearFiltering() ? fSuperResIterativeUpSampleStr
                                     : fSuperResIterativeUpSampleSWBilinearInterpolationStr;
}

void GLTrilateralFilter::reset() { setReinitialize(true); }

FilterResult GLTrilateralFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const computed = guarded([&]() -> FilterResult {
        // The input is checked first: a frame of the wrong kind is refused as such on any
        // context. A filter without a context takes the input's.
        GLBuffer const* input = convertBuffer(object, PixelType::undefined);
        if (input == nullptr || input->isEmpty() ||
            (input->pixelType != PixelType::u16c1 && input->pixelType != PixelType::f32c1)) {
            return reportFailure(errc::invalidInput);
        }
        if (!isSuccess(verifyGlContext(input))) return reportFailure(errc::noOpenGlContext);
        if (majorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        if (!isDirty() && delivered_ != nullptr && input->getFrameId() == getSrcPreviousFrame()) return {};
        detail::GLContextGuard const current(getContextPtr());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);
        if (!isInitialized() || isReinitializeRequested()) init();
        GLBuffer const* result = nullptr;
        FilterResult const ran = run(*input, result);
        if (!isSuccess(ran)) return ran;
        auto* output = const_cast<GLBuffer*>(result);
        output->updateTimeStamp();
        output->setFrameIndex(input->getFrameIndex());
        delivered_ = output;
        setSrcPreviousFrame(input->getFrameId());
        setDirty(false);
        return {};
    });
    if (!isSuccess(computed)) return computed;
    return getOutputPin()->deliverInline(*const_cast<GLBuffer*>(delivered_));
}

FilterResult GLTrilateralFilter::run(GLBuffer const& input, GLBuffer const*& result) {
    switch (getTrilateralMode()) {
        case TrilateralMode::trilateral: return trilateral(input, result);
        case TrilateralMode::bilinear: return bilinear(input, result);
        case TrilateralMode::iterative: return iterative(input, result);
    }
    detail::logError(glTrilateralSignature, "Unsupported trilateral mode");
    return reportFailure(errc::notImplemented);
}

FilterResult GLTrilateralFilter::stageFailure(char const* what) {
    detail::logError(glTrilateralSignature, std::string("The ") + what + " gave no image");
    return reportFailure(errc::executionFailed);
}

FilterResult GLTrilateralFilter::floatImage(GLBuffer const& input, GLBuffer const*& result) {
    if (input.pixelType == PixelType::f32c1) {
        result = &input;
        return {};
    }
    result = dynamic_cast<GLBuffer const*>(toFloat_.update(input));
    return result != nullptr ? FilterResult{} : stageFailure("conversion to float");
}

bool GLTrilateralFilter::unitRangeForced(GLBuffer const& input) const {
    return halfFloatStorage_ && input.pixelType == PixelType::u16c1;
}

FilterResult GLTrilateralFilter::normalizeImage(GLBuffer const& image, GLBuffer const& floatForm,
                                                GLBuffer const*& result) {
    if (!unitRange_.measure(image, floatForm, getContext())) return stageFailure("min-max reduction");
    // Counts are read from the integer image: its float form may hold them in 16-bit floats.
    result = unitRange_.toUnit(image.pixelType == PixelType::u16c1 ? image : floatForm, getContext());
    return result != nullptr ? FilterResult{} : stageFailure("normalisation");
}

FilterResult GLTrilateralFilter::sobelImage(FilterBufferSinkConnector& stage, GLBuffer const& image, float alpha,
                                            GLBuffer const*& result) {
    stage.setParameter(Parameter("alpha", alpha));
    result = dynamic_cast<GLBuffer const*>(stage.update(image));
    return result != nullptr ? FilterResult{} : stageFailure("edge stage");
}

FilterResult GLTrilateralFilter::trilateral(GLBuffer const& input, GLBuffer const*& result) {
    int width = 0;
    int height = 0;
    bool const normalize = getNormalizeImage();
    bool const unitRange = normalize || unitRangeForced(input);
    float const dynamicRange = getDynamicRange();
    if (!glTrilateralSide(input.width, getScaleFactor(), width) ||
        !glTrilateralSide(input.height, getScaleFactor(), height) ||
        (!normalize && !(std::isfinite(dynamicRange) && dynamicRange > 0.0f))) {
        detail::logError(glTrilateralSignature, "Invalid scale factor or dynamic range");
        return reportFailure(errc::invalidParameter);
    }
    GLBuffer const* source = nullptr;
    FilterResult step = floatImage(input, source);
    if (isSuccess(step) && unitRange) step = normalizeImage(input, *source, source);
    if (!isSuccess(step)) return step;
    float alpha = getAlpha();
    if (!normalize) alpha = unitRange ? alpha * (unitRange_.range() / dynamicRange) : alpha / dynamicRange;
    GLBuffer const* edges = nullptr;
    if (isSuccess(step)) step = sobelImage(edge_, *source, alpha, edges);
    if (!isSuccess(step)) return step;
    unitRangeActive_ = unitRange;
    // The edge map is the edge stage's own image, which the pass only reads.
    result = upSample(*source, const_cast<GLBuffer&>(*edges));
    return result != nullptr ? FilterResult{} : stageFailure("trilateral pass");
}

GLBuffer const* GLTrilateralFilter::upSample(GLBuffer const& input, GLBuffer& edge) {
    int width = 0;
    int height = 0;
    if (!glTrilateralSide(input.width, getScaleFactor(), width) ||
        !glTrilateralSide(input.height, getScaleFactor(), height)) {
        detail::logError(glTrilateralSignature, "Invalid scale factor");
        return nullptr;
    }
    bool const normalize = getNormalizeImage();
    bool const unitRange = normalize || unitRangeActive_;
    float beta = getBeta();
    if (!normalize) {
        float const dynamicRange = getDynamicRange();
        if (unitRange) {
            // On the unit range the edges shrink by the range and the squared differences by
            // its square: the weights scale so as to give the raw counts' result.
            float const scale = unitRange_.range() / dynamicRange;
            beta *= scale * scale * scale;
        } else {
            beta /= dynamicRange * dynamicRange * dynamicRange;
        }
    }
    GLPlanePass& pass = getBestQuality() ? (unitRange ? upSampleBestQualityNormalized_ : upSampleBestQuality_)
                                         : (unitRange ? upSampleNormalized_ : upSample_);
    pass.setUniform("grid", static_cast<float>(input.width - 1) / static_cast<float>(width),
                    static_cast<float>(input.height - 1) / static_cast<float>(height), glTrilateralShift(), 0.0f);
    pass.setUniform("beta", beta);
    pass.setUniform("range", unitRange_.range());
    pass.setUniform("minValIn", unitRange_.minimum());
    return pass.draw(getContext(), width, height, input, &edge, PixelType::u16c1);
}

GLBuffer const* GLTrilateralFilter::denormalizeImage(GLBuffer const& image) {
    return unitRange_.fromUnit(image, getContext());
}

FilterResult GLTrilateralFilter::bilinear(GLBuffer const& input, GLBuffer const*& result) {
    int width = 0;
    int height = 0;
    if (!glTrilateralSide(input.width, getScaleFactor(), width) ||
        !glTrilateralSide(input.height, getScaleFactor(), height)) {
        detail::logError(glTrilateralSignature, "Invalid scale factor");
        return reportFailure(errc::invalidParameter);
    }
    if (unitRangeForced(input)) {
        // Counts in 16-bit float storage would lose integer steps: the integer image is
        // enlarged by the resize stage.
        finalResize_.setParameter(Parameter("scaleFactorX", glResizeFactorFor(width, input.width)));
        finalResize_.setParameter(Parameter("scaleFactorY", glResizeFactorFor(height, input.height)));
        result = dynamic_cast<GLBuffer const*>(finalResize_.update(input));
        return result != nullptr ? FilterResult{} : stageFailure("bilinear enlargement");
    }
    // A float image is sampled as it is, its fractions included; counts through their float form.
    GLBuffer const* source = nullptr;
    FilterResult const converted = floatImage(input, source);
    if (!isSuccess(converted)) return converted;
    bool const textureUnit = hasFloatLinearFiltering();
    const_cast<GLBuffer*>(source)->getRenderProperties()->setUseInterpolation(textureUnit);
    GLPlanePass& pass = textureUnit ? filteredEnlargement_ : interpolatedEnlargement_;
    if (!textureUnit) {
        auto const sourceWidth = static_cast<float>(source->width);
        auto const sourceHeight = static_cast<float>(source->height);
        pass.setUniform("texelWidth", 1.0f / sourceWidth);
        pass.setUniform("texelHeight", 1.0f / sourceHeight);
        pass.setUniform("textureWidth", sourceWidth);
        pass.setUniform("textureHeight", sourceHeight);
    }
    result = pass.draw(getContext(), width, height, *source, nullptr, PixelType::u16c1);
    return result != nullptr ? FilterResult{} : stageFailure("bilinear enlargement");
}

FilterResult GLTrilateralFilter::iterative(GLBuffer const& input, GLBuffer const*& result) {
    int const iterations = getNumIterations();
    if (iterations < 0) {
        detail::logError(glTrilateralSignature, "Invalid number of iterations");
        return reportFailure(errc::invalidParameter);
    }
    createIterativeFilters(iterations);
    GLBuffer const* level = nullptr;
    FilterResult step = floatImage(input, level);
    bool const normalize = getNormalizeImage();
    bool const unitRange = normalize || unitRangeForced(input);
    if (isSuccess(step) && unitRange) step = normalizeImage(input, *level, level);
    if (!isSuccess(step)) return step;
    float alpha = getAlpha();
    float beta = getBeta();
    if (unitRange && !normalize) {
        // The weights scale so as to give the raw counts' result on the unit range.
        float const range = unitRange_.range();
        alpha *= range;
        beta *= range * range * range;
    }
    float const shift = glTrilateralShift();
    for (int i = 0; i < iterations; ++i) {
        GLBuffer const* edges = nullptr;
        FilterBufferSinkConnector& edgeStage = *iterativeEdges_[static_cast<std::size_t>(i)];
        // Each level's edges come from the image handed over now, even one that carries the
        // frame id the stage saw last (the same frame computed again).
        edgeStage.getFilter()->setDirty(true);
        step = sobelImage(edgeStage, *level, alpha, edges);
        if (!isSuccess(step)) return step;
        GLPlanePass& pass = *levels_[static_cast<std::size_t>(i)];
        pass.setProgram(vShaderStr3x3, iterativeProgram());
        int const w = level->width;
        int const h = level->height;
        pass.setUniform("grid", static_cast<float>(w - 1) / static_cast<float>(2 * w),
                        static_cast<float>(h - 1) / static_cast<float>(2 * h), shift, 0.0f);
        pass.setUniform("beta", beta);
        // One pixel of the doubled image: the nine neighbours of an output pixel.
        pass.setUniform("texelWidth", 1.0f / static_cast<float>(2 * w));
        pass.setUniform("texelHeight", 1.0f / static_cast<float>(2 * h));
        level = pass.draw(getContext(), 2 * w, 2 * h, *level, edges);
        if (level == nullptr) return stageFailure("iterative level");
    }
    finalResize_.setParameter(Parameter("scaleFactorX", 2.0f));
    finalResize_.setParameter(Parameter("scaleFactorY", 2.0f));
    level = dynamic_cast<GLBuffer const*>(finalResize_.update(*level));
    if (level == nullptr) return stageFailure("final doubling");
    if (unitRangeForced(input)) {
        // Straight to counts: a float image of them could lose integer steps.
        result = unitRange_.fromUnitToCounts(*level, getContext());
        return result != nullptr ? FilterResult{} : stageFailure("denormalisation");
    }
    if (normalize) {
        level = denormalizeImage(*level);
        if (level == nullptr) return stageFailure("denormalisation");
    }
    result = dynamic_cast<GLBuffer const*>(toInteger_.update(*level));
    return result != nullptr ? FilterResult{} : stageFailure("conversion to 16 bits");
}

}  // namespace quarn::filterChain
