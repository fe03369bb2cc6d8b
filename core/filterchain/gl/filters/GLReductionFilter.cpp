/*
 * Reduces a single-channel float image to its minimum, maximum, sum, mean or (minimum, maximum)
 * pair. While both sides are even, shader passes halve the image, alternating between two buffers;
 * the remainder is downloaded and finished on the CPU. For the pair, an inner filter first turns
 * an even-sized input into a half-size two-channel image, which the passes then shrink. The passes
 * share their source size, sum scale and buffer indices through members, and the dirty flag
 * decides whether changed uniforms are sent. The 1 × 1 result is kept and delivered again when the
 * same frame returns with nothing changed.
 */
#include "core/filterchain/gl/filters/GLReductionFilter.h"

#include "core/filterchain/Buffer.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/imageprocessing/Reduction.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quarn::filterChain {

namespace {

constexpr char glReductionSignature[] = "GLReductionFilter::update";

// Sum and mean share a program, because the division by the pixel count happens in finish(). A
// null return means there is nothing to run: init() accepts that only for the undefined type, and
// reduce() refuses it with invalidParameter.
char const* glReductionFragmentOf(ReductionType type) {
    switch (type) {
        case ReductionType::min: return fMinReduction32fC1Fragment;
        case ReductionType::max: return fMaxReduction32fC1Fragment;
        case ReductionType::minMax: return fMinMaxReduction32fC1Fragment;
        case ReductionType::sum:
        case ReductionType::mean: return fSumReduction32fC1Fragment;
        default: return nullptr;
    }
}

bool glReductionEven(int length) { return length % 2 == 0; }

// Whether the float buffer keeps 16-bit floats: its GPU rows are shorter than 32-bit ones.
bool glReductionHalfStorage(GLBuffer const& buffer) {
    int const channels = buffer.pixelType == PixelType::f32c2 ? 2 : 1;
    return buffer.stride < buffer.width * channels * static_cast<int>(sizeof(float));
}

float const* glReductionRow(CPUBuffer const& buffer, int row) {
    // The stride counts bytes, so the offset is added before the cast to float; the widening to
    // ptrdiff_t keeps the product from overflowing int.
    return reinterpret_cast<float const*>(buffer.getData() + static_cast<std::ptrdiff_t>(row) * buffer.stride);
}

std::unique_ptr<GLCustomFilter, FilterRelease> glReductionFirstStage() {
    Filter* made = FilterFactory::instance().create("GLCustomFilter", "Reduction filter");
    auto* custom = dynamic_cast<GLCustomFilter*>(made);
    // An object of another class is released here, since the returned pointer would be null and
    // nothing else would own it. The constructor turns that null into an exception.
    if (custom == nullptr && made != nullptr) made->release();
    return std::unique_ptr<GLCustomFilter, FilterRelease>(custom);
}

}  // namespace

#ifdef CALVORA_TEST_HOOKS
namespace detail {

std::pair<GLCustomFilter*, BufferSinkFilter*> reductionFirstStageForTesting(GLReductionFilter& filter) {
    return {filter.firstStage_.get(), filter.firstStageSink_.get()};
}

std::pair<GLBuffer*, GLBuffer*> reductionPassBuffersForTesting(GLReductionFilter& filter) {
    return {&filter.passes_.buffers[0], &filter.passes_.buffers[1]};
}

}  // namespace detail
#endif

Filter* GLReductionFilter::create() { return new GLReductionFilter(); }

GLReductionFilter::GLReductionFilter()
    : ReductionFilter(DeviceType::gpuOpengl, PixelType::f32c1),
      firstStage_(glReductionFirstStage()),
      firstStageSink_(FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined,
                                                                         "Reduction sink filter")) {
    if (!firstStage_ || !firstStageSink_) throw std::logic_error("GLReductionFilter internal error");
    // The sink is how runFirstStage() gets the pair image back: it reads the sink's inline buffer
    // after feeding the stage.
    firstStageSink_->setInline(true);
    if (!static_cast<OutputPin*>(firstStage_->getPin("output"))->connect(*firstStageSink_->getInputPin())) {
        throw std::logic_error("GLReductionFilter internal error");
    }
    // The min-max reduction delivers its (minimum, maximum) pair as f32c2.
    getOutputPin()->setPixelTypes(EnumFlags<PixelType>(PixelType::f32c1, PixelType::f32c2));
}

GLReductionFilter::~GLReductionFilter() = default;

void GLReductionFilter::release() { delete this; }

// The dirty flag matters as much as the rebuild: without it, updateImpl() would take a repeated
// frame as already reduced and deliver the old result.
void GLReductionFilter::reset() {
    setReinitialize(true);
    setDirty(true);
}

bool GLReductionFilter::compileShaders() { return compileShadersInContext(); }

bool GLReductionFilter::init() {
    try {
        GLFilter::init();
        ReductionType const type = getReductionType();
        char const* const fragment = glReductionFragmentOf(type);
        if (fragment == nullptr) return type == ReductionType::undefined;  // undefined builds nothing; above 5 fails
        // The first stage of minMax: its program and settings, this filter's context, and its
        // program built in that context.
        if (type == ReductionType::minMax) {
            firstStage_->setParameter(Parameter("vertexShader", std::string(vIdentityShaderStr)));
            firstStage_->setParameter(
                Parameter("fragmentShader", std::string(fMinMaxReductionFirstStage32fC1Fragment)));
            firstStage_->setParameter(Parameter("outputPixelType", static_cast<int>(PixelType::f32c2)));
            // The stage's output has half the input's width and height, one (minimum, maximum)
            // texel for each 2 × 2 block.
            firstStage_->setParameter(Parameter("scaleFactor", 0.5f));
            firstStage_->setParameter(Parameter("useInterpolation", false));
            // One texel of the input, set for each input (runFirstStage): the stage reads the
            // whole 2 × 2 block.
            firstStage_->setParameter(Parameter("texelWidth", 0.0f));
            firstStage_->setParameter(Parameter("texelHeight", 0.0f));
            firstStage_->setGLContext(getContext());
            (void)firstStage_->compileShaders();
        }
        // The locations are looked up as part of building, because they belong to one linked
        // program and a rebuild may change them.
        return buildProgram(vIdentityShaderStr, fragment, [&] {
            passes_.inputLocation = getUniformLocation("s_inputImage");
            passes_.texelWidthLocation = getUniformLocation("texelWidth");
            passes_.texelHeightLocation = getUniformLocation("texelHeight");
            sumScaleLocation_ = getUniformLocation("sumScale");
        });
    } catch (...) {
        return false;
    }
}

void GLReductionFilter::setOpenGLParameters() {
    // Uniform values persist in the program, so they are sent only after a change. Whoever changes
    // the source size or the sum scale must therefore set the dirty flag, as pass() and reduce()
    // do.
    if (!isDirty() && !isVertexRefresh()) return;
    glUniform1i(passes_.inputLocation, 1);
    glUniform1f(passes_.texelWidthLocation, 1.0f / static_cast<float>(sourceTextureWidth_));
    glUniform1f(passes_.texelHeightLocation, 1.0f / static_cast<float>(sourceTextureHeight_));
    glUniform1f(sumScaleLocation_, sumScale_);
}

// The coordinates span the used region as a fraction of the whole source texture, because the two
// buffers keep the size of the first halving. With a 16 × 16 single-channel input they are 8 × 8;
// the pass that reads a 4 × 4 region gets right = top = 4 / 8 = 0.5.
void GLReductionFilter::calculateTextureCoordinates(int inWidth, int inHeight, int, int, float& u0, float& v0,
                                                    float& u1, float& v1, float& u2, float& v2, float& u3,
                                                    float& v3) {
    float const right = static_cast<float>(inWidth) / static_cast<float>(sourceTextureWidth_);
    float const top = static_cast<float>(inHeight) / static_cast<float>(sourceTextureHeight_);
    u0 = 0.0f, v0 = 0.0f;    // bottom-left
    u1 = 0.0f, v1 = top;     // top-left
    u2 = right, v2 = top;    // top-right
    u3 = right, v3 = 0.0f;   // bottom-right
}

void GLReductionFilter::preProcessing(GLBuffer const* source, GLBuffer const*, GLBuffer const*) {
    // The target is bound on unit 0 and the source on unit 1, the unit the sampler is set to, so
    // binding one does not displace the other.
    glActiveTexture(GL_TEXTURE0);
    GLBuffer& target = passes_.buffers[passes_.writeIndex];
    target.bindTexture();
    target.bindFramebuffer();
    // The clear colour is zero (set by init).
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (getShader() != nullptr) getShader()->begin();
    // The pass halves the region last given to createVertexBuffers.
    setViewport(0, 0, inputWidth() / 2, inputHeight() / 2);
    setHint();
    setOpenGLParameters();
    glActiveTexture(GL_TEXTURE1);
    source->bindTexture();
    glActiveTexture(GL_TEXTURE0);
}

// Validates and converts the arriving image, reduces it unless its result is already held, then
// delivers result_. The early success return for a known frame leaves only the lambda, so the
// stored result is still delivered.
FilterResult GLReductionFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const reduced = guarded([&]() -> FilterResult {
        // Given no context, the filter makes its own through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        // An object that is no buffer, a buffer of another type or an empty one is refused as
        // such first; a float image then needs ES 3 before it is converted (no float texture can
        // be made on ES 2).
        auto const* arriving = dynamic_cast<Buffer const*>(&object);
        if (arriving == nullptr || arriving->isEmpty() || arriving->pixelType != PixelType::f32c1) {
            return reportFailure(errc::invalidInput);
        }
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        GLBuffer const* converted = convertBuffer(object, PixelType::undefined);
        if (converted == nullptr || converted->isEmpty() || converted->pixelType != PixelType::f32c1) {
            return reportFailure(errc::invalidInput);
        }
        if (converted->pixelType != lastPixelType_) {
            lastPixelType_ = converted->pixelType;
            setReinitialize(true);
        }
        if (!isDirty() && converted->getFrameId() == getSrcPreviousFrame()) return {};
        // The filter samples the input with its own settings; the buffer stays the sender's.
        return reduce(*const_cast<GLBuffer*>(converted));
    });
    if (!isSuccess(reduced)) return reduced;
    return getOutputPin()->deliverInline(result_);
}

FilterResult GLReductionFilter::reduce(GLBuffer& input) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    char const* const fragment = glReductionFragmentOf(getReductionType());
    if (fragment == nullptr) return reportFailure(errc::invalidParameter);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    // Texels must be read unblended: an interpolated value would mix neighbours and could hide the
    // true minimum or maximum.
    input.getRenderProperties()->setUseInterpolation(false);

    GLBuffer const* source = &input;
    // With an odd side the pair type takes neither the first stage nor a pass: the whole
    // single-channel input is downloaded and finish() finds both values on the CPU.
    bool const pairs = getReductionType() == ReductionType::minMax && glReductionEven(input.width) &&
                       glReductionEven(input.height);
    if (pairs) {
        // The pair image of the input's 2 × 2 blocks.
        source = runFirstStage(input);
        if (source == nullptr) {
            detail::logError(glReductionSignature, "The first min-max stage gave no image");
            return reportFailure(errc::executionFailed);
        }
    }
    int width = source->width;
    int height = source->height;
    int passes = 0;
    bool meansWritten = false;
    // Halving a positive size always ends at an odd one, 1 at the latest. A 12 × 8 single-channel
    // input goes to 6 × 4 and then 3 × 2, where the odd width stops it after two passes.
    if (glReductionEven(width) && glReductionEven(height)) {
        for (auto& buffer : passes_.buffers) {
            buffer.setContext(getContext());
            if (!buffer.create(width / 2, height / 2, source->pixelType, {})) {
                return reportFailure(errc::executionFailed);
            }
        }
        bool const sums = getReductionType() == ReductionType::sum || getReductionType() == ReductionType::mean;
        // Half floats end at 65504, so growing sums could overflow them. A scale of 0.25 makes
        // each pass store the mean of four texels instead, and finish() multiplies the factor
        // back.
        meansWritten = sums && glReductionHalfStorage(passes_.buffers[0]);
        float const scale = meansWritten ? 0.25f : 1.0f;
        if (scale != sumScale_) {
            sumScale_ = scale;
            setDirty(true);
        }
        // The first pass reads the source and writes buffer 1; the next reads buffer 1 and writes
        // buffer 0, and so on. A pass must not read the buffer it writes, which OpenGL leaves
        // undefined.
        passes_.readIndex = 0;
        passes_.writeIndex = 1;
        while (glReductionEven(width) && glReductionEven(height)) {
            pass(*source, width, height);
            ++passes;
            source = &passes_.buffers[passes_.writeIndex];
            width /= 2;
            height /= 2;
            // Leaving before the indices swap keeps source on the buffer just written, which is
            // the one to download.
            if (!glReductionEven(width) || !glReductionEven(height)) break;
            passes_.readIndex = (passes_.readIndex + 1) % 2;
            passes_.writeIndex = (passes_.readIndex + 1) % 2;
            source = &passes_.buffers[passes_.readIndex];
        }
    }
    // Only the width × height region at the origin holds the last pass's output; the buffer itself
    // may be larger, such as 6 × 4 around a 3 × 2 remainder.
    CPUBuffer remainder(width, height, source->pixelType);
    if (!source->download(remainder.getData(), remainder.stride, width, height)) {
        return reportFailure(errc::executionFailed);
    }
    finish(remainder, passes, pairs, meansWritten, input);
    // A new FrameId for each new result, also when the 1 × 1 buffer is kept and the input's
    // frame index repeats: a filter after this one skips a FrameId it has seen.
    result_.updateTimeStamp();
    result_.setFrameIndex(input.getFrameIndex());
    // Recorded only after success, so a failed run does not mark its frame as done.
    setSrcPreviousFrame(input.getFrameId());
    setDirty(false);
    return {};
}

// Feeds the input to the inner filter's pin and takes the pair image from the sink. The texel size
// is set for each input because its dimensions may differ from the last. Null means the stage
// failed or left no GL buffer; the returned image is not the caller's to free.
GLBuffer const* GLReductionFilter::runFirstStage(GLBuffer const& input) {
    firstStage_->setGLContext(getContext());
    firstStage_->setParameter(Parameter("texelWidth", 1.0f / static_cast<float>(input.width)));
    firstStage_->setParameter(Parameter("texelHeight", 1.0f / static_cast<float>(input.height)));
    auto& pin = dynamic_cast<InputPin&>(*firstStage_->getPin("input"));
    if (!isSuccess(pin.receive(input))) return nullptr;
    return dynamic_cast<GLBuffer const*>(firstStageSink_->getInlineBuffer());
}

// Halves the width × height region of source into the current write buffer. createVertexBuffers()
// must come before preProcessing(), which derives the viewport from the region given there. For a
// 12 × 8 single-channel input the source size changes from 12 × 8 to 6 × 4 at the second pass, so
// new texel sizes are sent then.
void GLReductionFilter::pass(GLBuffer const& source, int width, int height) {
    // The quad covers the pass's region at the origin of the target, however large the target,
    // and its texture coordinates the region at the origin of the source.
    if (source.width != sourceTextureWidth_ || source.height != sourceTextureHeight_) {
        sourceTextureWidth_ = source.width;
        sourceTextureHeight_ = source.height;
        setDirty(true);
    }
    createVertexBuffers(width, height, width / 2, height / 2);
    preProcessing(&source, nullptr, nullptr);
    runShaders();
    postProcessing(&source, nullptr, nullptr);
}

// Turns the downloaded remainder into the final value or pair. The passes count excludes the first
// min-max stage, and input supplies the original size for the mean.
void GLReductionFilter::finish(CPUBuffer const& remainder, int passes, bool pairs, bool meansWritten,
                               GLBuffer const& input) {
    using imageProcessing::Reduction;
    ReductionType const type = getReductionType();
    bool const pair = type == ReductionType::minMax;
    result_.create(1, 1, pair ? PixelType::f32c2 : PixelType::f32c1, {});
    auto* out = reinterpret_cast<float*>(result_.getData());
    float const* data = glReductionRow(remainder, 0);
    if (pairs) {
        float low = 1.0e24f;
        float high = -1.0e24f;
        for (int y = 0; y < remainder.height; ++y) {
            float const* row = glReductionRow(remainder, y);
            for (int x = 0; x < remainder.width; ++x) {
                // Each texel holds a minimum, then a maximum, hence the 2 * x and 2 * x + 1. A NaN
                // fails both comparisons and leaves low and high unchanged.
                low = std::min(low, row[2 * x]);
                high = std::max(high, row[2 * x + 1]);
            }
        }
        out[0] = low;
        out[1] = high;
        return;
    }
    if (type == ReductionType::sum || type == ReductionType::mean) {
        float sum = Reduction::sum(data, remainder.stride, remainder.width, remainder.height);
        // Each pass divided by 4, so the factor is 4 to the number of passes. A 16 × 16 image of
        // ones reaches 1 × 1 after four passes with value 1, and 1 × 256 restores its sum.
        if (meansWritten) sum *= std::pow(4.0f, static_cast<float>(passes));
        out[0] = type == ReductionType::sum
                     ? sum
                     : sum / (static_cast<float>(input.width) * static_cast<float>(input.height));
        return;
    }
    float low = 0.0f;
    float high = 0.0f;
    // Reached by min and max after any passes, and by the pair type when the input had an odd
    // side; the remainder has one channel in each case.
    Reduction::minMax(data, remainder.stride, low, high, remainder.width, remainder.height);
    if (pair) {
        out[0] = low;
        out[1] = high;
    } else {
        out[0] = type == ReductionType::min ? low : high;
    }
}

}  // namespace quarn::filterChain
