#include "core/filterchain/gl/filters/GLTrilateralFilter.h"

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLArithmeticStage.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/interfaces/utility/ReductionFilter.h"
#include "core/imageprocessing/GeometricTransforms.h"

#include <GLES3/gl3.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

// (int)(factor × length + 0.5) with the product in single precision, or false when it is not a
// usable side.
bool glTrilateralSide(int length, float factor, int& side) {
    double const scaled = static_cast<double>(factor * static_cast<float>(length)) + 0.5;
    if (!(scaled >= 1.0) || !(scaled < static_cast<double>(std::numeric_limits<int>::max()))) return false;
    side = static_cast<int>(scaled);
    return true;
}

// The stage's image as a GL buffer; null when there is none (the run logs its failure once).
GLBuffer const* glTrilateralStageImage(Buffer const* image) { return dynamic_cast<GLBuffer const*>(image); }

GLFilter* glTrilateralStage(FilterBufferSinkConnector& stage) { return dynamic_cast<GLFilter*>(stage.getFilter()); }

// Why stages gave no image: errc 16 when the program of one of them cannot be built (its
// compileShaders() builds it when it is due, else answers true), as this filter's own program
// would refuse the frame; else errc 7.
errc glTrilateralStageError(std::vector<GLFilter*> const& stages) {
    for (GLFilter* stage : stages) {
        if (stage != nullptr && !stage->compileShaders()) return errc::openGlShaderCompileFailed;
    }
    return errc::executionFailed;
}

void glTrilateralBuild(FilterBufferSinkConnector& stage, std::shared_ptr<GLContext> const& context) {
    compileVectorShaders(std::vector<GLFilter*>{dynamic_cast<GLFilter*>(stage.getFilter())}, context);
}

}  // namespace

// The program's uniform locations (0 until init() looks up those of its program), then the
// edge stages and the level images of the iterative mode, one each per iteration.
struct GLTrilateralFilter::Impl {
    struct UniformLocations {
        int inputF = 0;  // s_inputF, or s_inputImage in mode 1
        int inputEdgeExp = 0;
        int beta = 0;
        int lrTexelWidth = 0;
        int lrTexelHeight = 0;
        int range = 0;
        int minValIn = 0;
        int texelWidth = 0;
        int texelHeight = 0;
        int textureWidth = 0;
        int textureHeight = 0;
    };

    Impl() = default;
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;
    // The level images, then the edge stages, each list from its end.
    ~Impl() {
        while (!levels.empty()) levels.pop_back();
        while (!iterativeEdges.empty()) iterativeEdges.pop_back();
    }

    // Hands every stage's GL filter the context and builds its programs now (results not
    // collected).
    static void compileVectorShaders(std::vector<std::unique_ptr<FilterBufferSinkConnector>>& stages,
                                     std::shared_ptr<GLContext> const& context) {
        std::vector<GLFilter*> filters;
        for (auto const& stage : stages) {
            filters.push_back(stage ? dynamic_cast<GLFilter*>(stage->getFilter()) : nullptr);
        }
        quarn::filterChain::compileVectorShaders(filters, context);
    }

    UniformLocations locations;
    std::vector<std::unique_ptr<FilterBufferSinkConnector>> iterativeEdges;
    std::vector<std::unique_ptr<GLBuffer>> levels;
    // The sample grid of the trilateral programs: the CPU twin's sampling positions.
    int grid = 0;
};

Filter* GLTrilateralFilter::create() { return new GLTrilateralFilter(); }

GLTrilateralFilter::GLTrilateralFilter()
    : TrilateralFilter(DeviceType::gpuOpengl, EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1),
      Impl_(std::make_unique<Impl>()),
      reduction_("GLReductionFilter"),
      normalisation_("GLCustomFilter"),
      denormalisation_("GLCustomFilter"),
      edge_("GLSuperResolutionSobelFilter"),
      toFloat_("GLConversionFilter"),
      toInteger_("GLConversionFilter"),
      finalResize_("GLResizeFilter"),
      countRange_(&reduction_) {
    reduction_.setParameter(Parameter("reductionType", static_cast<int>(ReductionType::minMax)));
    toFloat_.setParameter(Parameter::fromEnum("conversionType", ConversionType::ushortToFloat));
    toInteger_.setParameter(Parameter::fromEnum("conversionType", ConversionType::floatToUshort));
    finalResize_.setParameter(Parameter("scaleFactorX", 2.0f));
    finalResize_.setParameter(Parameter("scaleFactorY", 2.0f));
    finalResize_.setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
    createIterativeFilters(getNumIterations());
}

GLTrilateralFilter::~GLTrilateralFilter() = default;

void GLTrilateralFilter::release() { delete this; }

void GLTrilateralFilter::createIterativeFilters(int count) {
    auto& impl = *Impl_;
    std::size_t const size = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (impl.iterativeEdges.size() != size) {
        while (!impl.iterativeEdges.empty()) impl.iterativeEdges.pop_back();
        for (std::size_t i = 0; i < size; ++i) {
            FilterPtr made =
                FilterFactory::instance().create(DeviceType::gpuOpengl, "SuperResolutionSobelFilter", nullptr);
            // A stage the factory cannot give stays empty: a run that needs it gives errc 7.
            if (dynamic_cast<GLFilter*>(made.get()) == nullptr) {
                impl.iterativeEdges.emplace_back();
                continue;
            }
            impl.iterativeEdges.push_back(std::make_unique<FilterBufferSinkConnector>(std::move(made)));
        }
    }
    if (impl.levels.size() != size) {
        while (!impl.levels.empty()) impl.levels.pop_back();
        for (std::size_t i = 0; i < size; ++i) impl.levels.push_back(std::make_unique<GLBuffer>());
    }
    auto const context = getContext();
    for (auto const& level : impl.levels) level->setContext(context);
    for (auto const& stage : impl.iterativeEdges) {
        if (stage) stage->getFilter()->setGLContext(context);
    }
}

bool GLTrilateralFilter::compileShaders() { return compileShadersInContext(); }

bool GLTrilateralFilter::unitRangeProgramWanted() const {
    return getNormalizeImage() || (halfFloatStorage_ && countsInput_);
}

bool GLTrilateralFilter::init() {
    GLFilter::init();
    auto const context = getContext();
    halfFloatStorage_ = GLUnitRangeMap::halfFloatStorage(context);
    glTrilateralBuild(reduction_, context);
    for (auto [stage, fragment] : {std::pair{&normalisation_, fNormalizeC32fC1Fragment},
                                   std::pair{&denormalisation_, fDenormalizeC32fC1Fragment}}) {
        stage->setParameter(Parameter("vertexShader", std::string(vIdentityShaderStr)));
        stage->setParameter(Parameter("fragmentShader", std::string(fragment)));
        glTrilateralBuild(*stage, context);
    }
    for (auto* stage : {&toFloat_, &toInteger_, &edge_}) glTrilateralBuild(*stage, context);
    auto& impl = *Impl_;
    Impl::compileVectorShaders(impl.iterativeEdges, context);
    // The final resize builds its program at its first run, for the image it is given then.
    finalResize_.getFilter()->setGLContext(context);
    if (halfFloatStorage_) compileVectorShaders(countRange_.glStages(), context);

    // The program of the current mode.
    TrilateralMode const mode = getTrilateralMode();
    bool const unitRange = unitRangeProgramWanted();
    char const* vertex = vIdentityShaderStr;
    char const* fragment = nullptr;
    switch (mode) {
        case TrilateralMode::trilateral:
            // A u16c1 frame forced onto its unit range without "normalizeImage" is drawn with the
            // taps and weights of the program for raw counts, mapped back.
            if (getBestQuality()) {
                fragment = !unitRange             ? fSuperResUpSampleBestQualityStr
                           : getNormalizeImage() ? fSuperResUpSampleBestQualityNormalizedStr
                                                 : fSuperResUpSampleBestQualityFromUnitRangeStr;
            } else {
                fragment = !unitRange             ? fSuperResUpSampleStr
                           : getNormalizeImage() ? fSuperResUpSampleNormalizedStr
                                                 : fSuperResUpSampleFromUnitRangeStr;
            }
            break;
        case TrilateralMode::bilinear:
            fragment =
                hasFloatLinearFiltering() ? fConvert32fC1To16uC1Fragment : fUpscaleAndConvert32fC1To16uC1Fragment;
            break;
        case TrilateralMode::iterative:
            vertex = vShaderStr3x3;
            fragment = iterativeProgram();
            break;
        default: return false;
    }
    if (!compileShaders(vertex, fragment)) return false;
    programMode_ = mode;
    unitRangeProgram_ = mode == TrilateralMode::trilateral && unitRange;

    // The locations of that program's uniforms.
    auto& at = impl.locations;
    switch (mode) {
        case TrilateralMode::trilateral:
            at.inputF = getUniformLocation("s_inputF");
            at.inputEdgeExp = getUniformLocation("s_inputEdgeExp");
            at.beta = getUniformLocation("beta");
            at.lrTexelWidth = getUniformLocation("lrTexelWidth");
            at.lrTexelHeight = getUniformLocation("lrTexelHeight");
            if (unitRange) {
                at.range = getUniformLocation("range");
                at.minValIn = getUniformLocation("minValIn");
            }
            break;
        case TrilateralMode::bilinear:
            at.inputF = getUniformLocation("s_inputImage");
            if (!hasFloatLinearFiltering()) {
                at.texelWidth = getUniformLocation("texelWidth");
                at.texelHeight = getUniformLocation("texelHeight");
                at.textureWidth = getUniformLocation("textureWidth");
                at.textureHeight = getUniformLocation("textureHeight");
            }
            break;
        case TrilateralMode::iterative:
            at.texelWidth = getUniformLocation("texelWidth");
            at.texelHeight = getUniformLocation("texelHeight");
            at.inputF = getUniformLocation("s_inputF");
            at.inputEdgeExp = getUniformLocation("s_inputEdgeExp");
            at.beta = getUniformLocation("beta");
            at.lrTexelWidth = getUniformLocation("lrTexelWidth");
            at.lrTexelHeight = getUniformLocation("lrTexelHeight");
            if (!hasFloatLinearFiltering()) {
                at.textureWidth = getUniformLocation("textureWidth");
                at.textureHeight = getUniformLocation("textureHeight");
            }
            break;
    }
    impl.grid = getUniformLocation("grid");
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

void GLTrilateralFilter::setOpenGLParameters() {
    // Every value changes only with a dirty mark: a parameter, a new pass size (the base's
    // createVertexBuffers), a new range or unit-range state of the frame, a new program.
    if (!isDirty() && !isVertexRefresh()) return;
    auto const& at = Impl_->locations;
    auto const& output = getOutputBuffer();
    // The pass's sizes: its input as the base's createVertexBuffers recorded it; its output the
    // output buffer, or in the iterative mode the doubled level drawn at its origin.
    auto const inWidth = static_cast<float>(inputWidth());
    auto const inHeight = static_cast<float>(inputHeight());
    bool const doubling = programMode_ == TrilateralMode::iterative;
    auto const outWidth = static_cast<float>(doubling ? 2 * inputWidth() : output.width);
    auto const outHeight = static_cast<float>(doubling ? 2 * inputHeight() : output.height);
    bool const normalize = getNormalizeImage();
    float const range = maximum_ - minimum_;
    glUniform1i(at.inputF, 1);
    if (programMode_ == TrilateralMode::bilinear) {
        if (hasFloatLinearFiltering()) return;
        glUniform1f(at.texelWidth, 1.0f / inWidth);
        glUniform1f(at.texelHeight, 1.0f / inHeight);
        glUniform1f(at.textureWidth, inWidth);
        glUniform1f(at.textureHeight, inHeight);
        return;
    }
    float beta = getBeta();
    if (programMode_ == TrilateralMode::trilateral && !normalize) {
        float const dynamicRange = getDynamicRange();
        if (unitRangeActive_) {
            // On the unit range the edges shrink by the range and the squared differences by
            // its square: the weights scale so as to give the raw counts' result.
            float const scale = range / dynamicRange;
            beta *= scale * scale * scale;
        } else {
            beta /= dynamicRange * dynamicRange * dynamicRange;
        }
    } else if (programMode_ == TrilateralMode::iterative && unitRangeActive_ && !normalize) {
        beta *= range * range * range;
    }
    glUniform1i(at.inputEdgeExp, 2);
    glUniform1f(at.beta, beta);
    glUniform1f(at.lrTexelWidth, 1.0f / inWidth);
    glUniform1f(at.lrTexelHeight, 1.0f / inHeight);
    // Output pixel (x, y) samples the input at ((w − 1) / W, (h − 1) / H) × (x, y) − shift.
    glUniform4f(Impl_->grid, (inWidth - 1.0f) / outWidth, (inHeight - 1.0f) / outHeight, glTrilateralShift(), 0.0f);
    if (programMode_ == TrilateralMode::trilateral) {
        if (unitRangeProgram_) {
            glUniform1f(at.minValIn, minimum_);
            glUniform1f(at.range, range);
        }
        return;
    }
    // One texel of the whole working image.
    glUniform1f(at.texelWidth, 1.0f / static_cast<float>(output.width));
    glUniform1f(at.texelHeight, 1.0f / static_cast<float>(output.height));
    if (!hasFloatLinearFiltering()) {
        glUniform1f(at.textureWidth, inWidth);
        glUniform1f(at.textureHeight, inHeight);
    }
}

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
        // Where floats are kept in 16 bits, whether a frame goes to its unit range follows its
        // pixel type: the mode-0 program that maps back from it is built for the frame at hand.
        countsInput_ = input->pixelType == PixelType::u16c1;
        if (isInitialized() && programMode_ == TrilateralMode::trilateral &&
            getTrilateralMode() == TrilateralMode::trilateral && unitRangeProgram_ != unitRangeProgramWanted()) {
            setReinitialize(true);
        }
        if (!isInitialized() || isReinitializeRequested()) (void)init();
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
    TrilateralMode const mode = getTrilateralMode();
    if (mode != TrilateralMode::trilateral && mode != TrilateralMode::bilinear && mode != TrilateralMode::iterative) {
        return reportFailure(errc::notImplemented);
    }
    // Every mode draws the filter's own program: one that did not build draws nothing.
    FilterResult const program = requireProgram();
    if (!isSuccess(program)) return program;
    switch (mode) {
        case TrilateralMode::trilateral: return runTrilateral(input, result);
        case TrilateralMode::bilinear: return runBilinear(input, result);
        case TrilateralMode::iterative: return runIterative(input, result);
    }
    return reportFailure(errc::notImplemented);
}

bool GLTrilateralFilter::upSampledSize(GLBuffer const& input, int& width, int& height) const {
    if (glTrilateralSide(input.width, getScaleFactor(), width) &&
        glTrilateralSide(input.height, getScaleFactor(), height)) {
        return true;
    }
    return false;
}

void GLTrilateralFilter::storeRange(float minimum, float maximum) {
    if (minimum == minimum_ && maximum == maximum_) return;
    minimum_ = minimum;
    maximum_ = maximum;
    setDirty(true);
}

void GLTrilateralFilter::setUnitRangeActive(bool active) {
    if (active == unitRangeActive_) return;
    unitRangeActive_ = active;
    setDirty(true);
}

bool GLTrilateralFilter::unitRangeForced(GLBuffer const& input) const {
    return halfFloatStorage_ && input.pixelType == PixelType::u16c1;
}

void GLTrilateralFilter::setFloatFiltering(GLBuffer const& image) const {
    // Linear filtering of a float texture the context cannot filter linearly would leave the
    // texture incomplete, and every read of it 0: there the image keeps nearest filtering.
    image.getRenderProperties()->setUseInterpolation(hasFloatLinearFiltering());
}

GLBuffer const* GLTrilateralFilter::floatImage(GLBuffer const& input) {
    if (input.pixelType == PixelType::f32c1) return &input;
    return glTrilateralStageImage(toFloat_.update(input));
}

FilterResult GLTrilateralFilter::stageFailure(std::vector<GLFilter*> const& stages) {
    return reportFailure(glTrilateralStageError(stages));
}

std::vector<GLFilter*> GLTrilateralFilter::normalisationStages() {
    // The unit-range passes are built (and used) only where floats are kept in 16 bits.
    std::vector<GLFilter*> stages = halfFloatStorage_ ? countRange_.glStages() : std::vector<GLFilter*>{};
    for (auto* stage : {&reduction_, &normalisation_, &edge_}) stages.push_back(glTrilateralStage(*stage));
    return stages;
}

GLBuffer const* GLTrilateralFilter::normalizeImage(GLBuffer const& src) {
    auto const* extremes = dynamic_cast<CPUBuffer const*>(reduction_.update(src));
    if (extremes == nullptr || extremes->pixelType != PixelType::f32c2) return nullptr;
    auto const* pair = reinterpret_cast<float const*>(extremes->getData());
    storeRange(pair[0], pair[1]);
    // A flat image has no range to map onto [0, 1]: every value lies at its bottom, and maps
    // back to the image's value.
    float const range = maximum_ - minimum_;
    normalisation_.setParameter(Parameter("minValue", minimum_));
    normalisation_.setParameter(Parameter("range", range > 0.0f ? 1.0f / range : 0.0f));
    return glTrilateralStageImage(normalisation_.updateIntoInlined(src));
}

GLBuffer const* GLTrilateralFilter::normalizeCounts(GLBuffer const& counts, GLBuffer const& floatForm) {
    // The float form may hold the counts in 16-bit floats: they are read from the integer image.
    if (!countRange_.measure(counts, floatForm, getContext())) return nullptr;
    storeRange(countRange_.minimum(), countRange_.maximum());
    return countRange_.toUnit(counts, getContext());
}

GLBuffer const* GLTrilateralFilter::denormalizeImage(GLBuffer const& image) {
    denormalisation_.setParameter(Parameter("minValue", minimum_));
    denormalisation_.setParameter(Parameter("range", maximum_ - minimum_));
    return glTrilateralStageImage(denormalisation_.updateIntoInlined(image));
}

GLBuffer const* GLTrilateralFilter::sobelImage(GLBuffer const& src) {
    float alpha = getAlpha();
    if (!getNormalizeImage()) {
        float const dynamicRange = getDynamicRange();
        alpha = unitRangeActive_ ? alpha * ((maximum_ - minimum_) / dynamicRange) : alpha / dynamicRange;
    }
    edge_.setParameter(Parameter("alpha", alpha));
    return glTrilateralStageImage(edge_.updateIntoInlined(src));
}

GLBuffer const* GLTrilateralFilter::trilateral(GLBuffer const& src) {
    bool const normalize = getNormalizeImage();
    setUnitRangeActive(normalize);
    GLBuffer const* source = normalize ? normalizeImage(src) : &src;
    return source != nullptr ? trilateralOf(*source) : nullptr;
}

GLBuffer const* GLTrilateralFilter::trilateralOf(GLBuffer const& source) {
    GLBuffer const* edge = sobelImage(source);
    if (edge == nullptr) return nullptr;
    // The pass draws into the output buffer at the size it has.
    GLBuffer& output = getOutputBuffer();
    setFloatFiltering(source);
    setFloatFiltering(*edge);
    drawOwnPass(source, edge, output.width, output.height);
    return &output;
}

void GLTrilateralFilter::drawOwnPass(GLBuffer const& in1, GLBuffer const* in2, int width, int height) {
    createVertexBuffers(in1.width, in1.height, width, height);
    preProcessing(&in1, in2, nullptr);
    runShaders();
    postProcessing(&in1, in2, nullptr);
}

GLBuffer const* GLTrilateralFilter::upSample(GLBuffer const& input, GLBuffer& edge) {
    int width = 0;
    int height = 0;
    if (!upSampledSize(input, width, height)) {
        detail::logError(glTrilateralSignature, "Invalid scale factor");
        return nullptr;
    }
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active() || !isSuccess(prepareProgram())) return nullptr;
    if (!isSuccess(createOutput(width, height, PixelType::u16c1))) return nullptr;
    setFloatFiltering(input);
    setFloatFiltering(edge);
    drawOwnPass(input, &edge, width, height);
    return &getOutputBuffer();
}

GLBuffer const* GLTrilateralFilter::bilinear(GLBuffer const& input) {
    int width = 0;
    int height = 0;
    if (!upSampledSize(input, width, height)) {
        detail::logError(glTrilateralSignature, "Invalid scale factor");
        return nullptr;
    }
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active() || !isSuccess(prepareProgram())) return nullptr;
    if (!isSuccess(createOutput(width, height, PixelType::u16c1))) return nullptr;
    setFloatFiltering(input);
    drawOwnPass(input, nullptr, width, height);
    return &getOutputBuffer();
}

FilterResult GLTrilateralFilter::runTrilateral(GLBuffer const& input, GLBuffer const*& result) {
    int width = 0;
    int height = 0;
    float const dynamicRange = getDynamicRange();
    if (!upSampledSize(input, width, height) ||
        (!getNormalizeImage() && !(std::isfinite(dynamicRange) && dynamicRange > 0.0f))) {
        return reportFailure(errc::invalidParameter);
    }
    FilterResult const created = createOutput(width, height, PixelType::u16c1);
    if (!isSuccess(created)) return created;
    GLBuffer const* source = floatImage(input);
    if (source == nullptr) return stageFailure({glTrilateralStage(toFloat_)});
    if (unitRangeForced(input)) {
        // 16-bit float storage: the counts on their unit range, read from the integer image.
        setUnitRangeActive(true);
        source = normalizeCounts(input, *source);
        result = source != nullptr ? trilateralOf(*source) : nullptr;
    } else {
        result = trilateral(*source);
    }
    // A step without an image ends the run: drawing nothing would deliver the output buffer's
    // earlier picture as this frame's.
    return result != nullptr ? FilterResult{} : stageFailure(normalisationStages());
}

FilterResult GLTrilateralFilter::runBilinear(GLBuffer const& input, GLBuffer const*& result) {
    int width = 0;
    int height = 0;
    if (!upSampledSize(input, width, height)) return reportFailure(errc::invalidParameter);
    if (unitRangeForced(input)) {
        // Counts in 16-bit float storage would lose integer steps: the integer image is
        // enlarged by the resize stage.
        finalResize_.setParameter(Parameter("scaleFactorX", glResizeFactorFor(width, input.width)));
        finalResize_.setParameter(Parameter("scaleFactorY", glResizeFactorFor(height, input.height)));
        result = glTrilateralStageImage(finalResize_.update(input));
        return result != nullptr ? FilterResult{} : stageFailure({glTrilateralStage(finalResize_)});
    }
    FilterResult const created = createOutput(width, height, PixelType::u16c1);
    if (!isSuccess(created)) return created;
    // A float image is sampled as it is, its fractions included; counts through their float form.
    GLBuffer const* source = floatImage(input);
    if (source == nullptr) return stageFailure({glTrilateralStage(toFloat_)});
    setFloatFiltering(*source);
    drawOwnPass(*source, nullptr, width, height);
    result = &getOutputBuffer();
    return {};
}

FilterResult GLTrilateralFilter::runIterative(GLBuffer const& input, GLBuffer const*& result) {
    int const iterations = getNumIterations();
    createIterativeFilters(iterations);
    GLBuffer const* level = floatImage(input);
    if (level == nullptr) return stageFailure({glTrilateralStage(toFloat_)});
    bool const normalize = getNormalizeImage();
    bool const forced = unitRangeForced(input);
    setUnitRangeActive(normalize || forced);
    if (forced) {
        level = normalizeCounts(input, *level);
    } else if (normalize) {
        level = normalizeImage(*level);
    }
    if (level == nullptr) return stageFailure(normalisationStages());

    // The working image: 2^n times the source a side, each doubling drawn at its origin.
    std::int64_t const workingWidth = static_cast<std::int64_t>(level->width) << iterations;
    std::int64_t const workingHeight = static_cast<std::int64_t>(level->height) << iterations;
    if (iterations < 1 || iterations > 30 || workingWidth > std::numeric_limits<int>::max() ||
        workingHeight > std::numeric_limits<int>::max()) {
        return reportFailure(errc::invalidParameter);
    }
    FilterResult const created =
        createOutput(static_cast<int>(workingWidth), static_cast<int>(workingHeight), PixelType::f32c1);
    if (!isSuccess(created)) return created;
    GLBuffer& working = getOutputBuffer();
    setFloatFiltering(working);

    float alpha = getAlpha();
    if (unitRangeActive_ && !normalize) {
        // The edge weights scale so as to give the raw counts' result on the unit range.
        alpha *= maximum_ - minimum_;
    }
    auto& impl = *Impl_;
    for (int i = 0; i < iterations; ++i) {
        auto const index = static_cast<std::size_t>(i);
        GLBuffer const& t = i == 0 ? *level : *impl.levels[index - 1];
        auto const& stage = impl.iterativeEdges[index];
        // Each level's edges come from the image handed over now, even one that carries the
        // frame id the stage saw last (the same frame computed again).
        GLBuffer const* u = nullptr;
        if (stage) {
            stage->setParameter(Parameter("alpha", alpha));
            stage->getFilter()->setDirty(true);
            u = glTrilateralStageImage(stage->update(t));
        }
        // A level without edges ends the run: skipping it would leave an earlier frame's
        // pixels in the working image.
        if (u == nullptr) return stageFailure({stage ? glTrilateralStage(*stage) : nullptr});
        setFloatFiltering(t);
        setFloatFiltering(*u);
        int const width = 2 * t.width;
        int const height = 2 * t.height;
        drawOwnPass(t, u, width, height);
        if (i + 1 < iterations) {
            GLBuffer& next = *impl.levels[index];
            next.copyFrom(working, 0, 0, width, height);
            if (next.width != width || next.height != height) return reportFailure(errc::executionFailed);
        }
    }
    working.setDirty();
    finalResize_.setParameter(Parameter("scaleFactorX", 2.0f));
    finalResize_.setParameter(Parameter("scaleFactorY", 2.0f));
    GLBuffer const* doubled = glTrilateralStageImage(finalResize_.update(working));
    if (doubled == nullptr) return stageFailure({glTrilateralStage(finalResize_)});
    if (forced) {
        // Straight to counts: a float image of them could lose integer steps.
        result = glTrilateralStageImage(countRange_.fromUnitToCounts(*doubled, getContext()));
        return result != nullptr ? FilterResult{} : stageFailure(countRange_.glStages());
    }
    if (normalize) {
        doubled = denormalizeImage(*doubled);
        if (doubled == nullptr) return stageFailure({glTrilateralStage(denormalisation_)});
    }
    result = glTrilateralStageImage(toInteger_.updateIntoInlined(*doubled));
    return result != nullptr ? FilterResult{} : stageFailure({glTrilateralStage(toInteger_)});
}

}  // namespace quarn::filterChain
