#include "core/filterchain/gl/filters/GLVisualAidedSuperresolutionFilter.h"

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/imageprocessing/InterpolationType.h"

#include <GLES3/gl3.h>

#include <atomic>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace quarn::filterChain {

namespace {

constexpr char glVisualAidedSignature[] = "GLVisualAidedSuperresolutionFilter::update";

std::atomic<bool> failCpuVisualAidedCreation{false};

// The anti-aliasing settings of a pass over an image of the size.
void glVisualAidedAntialiasing(GLInnerPass& pass, int width, int height) {
    auto& filter = pass.filter();
    filter.setParameter(Parameter("rt_w", 1.0f / static_cast<float>(width)));
    filter.setParameter(Parameter("rt_h", 1.0f / static_cast<float>(height)));
    filter.setParameter(Parameter("FXAA_SUBPIX_SHIFT", 0.25f));
    filter.setParameter(Parameter("FXAA_SPAN_MAX", 8.0f));
    filter.setParameter(Parameter("FXAA_REDUCE_MUL", 0.125f));
}

// The resize stage's image of the source at the size; null when it yields none.
GLBuffer const* glVisualAidedResize(FilterBufferSinkConnector& stage, GLBuffer const& source, int width,
                                    int height) {
    stage.setParameter(Parameter("scaleFactorX", glResizeFactorFor(width, source.width)));
    stage.setParameter(Parameter("scaleFactorY", glResizeFactorFor(height, source.height)));
    auto const* resized = dynamic_cast<GLBuffer const*>(stage.update(source));
    return resized != nullptr && resized->width == width && resized->height == height ? resized : nullptr;
}

}  // namespace

void compileVectorShaders(std::vector<std::unique_ptr<GLFilter, FilterRelease>>& filters,
                          std::shared_ptr<GLContext> const& context) {
    std::vector<GLFilter*> list;
    for (auto const& filter : filters) list.push_back(filter.get());
    compileVectorShaders(list, context);
}

namespace detail {
void setFailCpuVisualAidedCreationForTesting(bool fail) { failCpuVisualAidedCreation.store(fail); }

#ifdef CALVORA_TEST_HOOKS
std::pair<GLFilter*, BufferSinkFilter*> visualAidedConversionStageForTesting(GLVisualAidedSuperresolutionFilter& filter) {
    return {dynamic_cast<GLFilter*>(filter.conversionFilter.get()), filter.conversionSink.get()};
}
#endif
}  // namespace detail

// The inner stages of one doubling.
struct GLVisualAidedSuperresolutionFilter::Iteration {
    Iteration()
        : sharpen(FilterFactory::instance().create(DeviceType::gpuOpengl, "VisAidedTrilateralSharpFilter",
                                                   "Vis aided trilateral filter")),
          sharpenSink(dynamic_cast<BufferSinkFilter*>(FilterFactory::instance().create("BufferSinkFilter", nullptr))) {
        if (!sharpen || !sharpenSink) throw std::runtime_error("The sharpening stage cannot be created");
        sharpenSink->setInline(true);
        static_cast<OutputPin*>(sharpen->getPin("output"))->connect(*sharpenSink->getInputPin());
        for (auto* resize : {&upscale, &visualResize, &downscale, &residualUpscale}) {
            resize->setParameter(Parameter::fromEnum("interpolation", InterpolationType::linear));
        }
    }

    FilterBufferSinkConnector upscale{"GLResizeFilter"};
    FilterBufferSinkConnector visualResize{"GLResizeFilter"};
    FilterBufferSinkConnector downscale{"GLResizeFilter"};
    FilterBufferSinkConnector residualUpscale{"GLResizeFilter"};
    FilterPtr sharpen;
    std::unique_ptr<BufferSinkFilter, FilterRelease> sharpenSink;
    GLArithmeticStage subtraction{ArithmeticOperationType::subtract, "Subtraction filter"};
    GLArithmeticStage addition{ArithmeticOperationType::add, "Addition filter"};
    GLInnerPass visualAntialias{vAntiAliasingShaderStr, fAntiAliasingShaderStr, "Antialiasing filter"};
    GLInnerPass estimateAntialias{vAntiAliasingShaderStr, fAntiAliasingShaderStr, "Antialiasing filter"};
};

Filter* GLVisualAidedSuperresolutionFilter::create() { return new GLVisualAidedSuperresolutionFilter(); }

GLVisualAidedSuperresolutionFilter::GLVisualAidedSuperresolutionFilter()
    : irPin_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, {})),
      visualPin_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, {})),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u16c1, {})),
      inputs_(irPin_, PixelType::u16c1, visualPin_, PixelType::u8c3) {
    setName("VisualAidedSuperresolutionFilter");
    if (!failCpuVisualAidedCreation.load()) {
        cpuFilter = FilterFactory::instance().create(DeviceType::cpu, "VisualAidedSuperresolutionFilter",
                                                      "Vis aided SR filter");
        cpuSink.reset(dynamic_cast<BufferSinkFilter*>(
            FilterFactory::instance().create("BufferSinkFilter", "Vis aided SR sink filter")));
        if (cpuFilter && cpuSink) {
            cpuSink->setInline(true);
            static_cast<OutputPin*>(cpuFilter->getPin("output"))->connect(*cpuSink->getInputPin());
        }
    }
    setParameterTable(ParameterTable({
        ParameterTable::entry<int>("numIterations", this, &GLVisualAidedSuperresolutionFilter::getNumIterations,
                                   &GLVisualAidedSuperresolutionFilter::setNumIterations),
        ParameterTable::entry<float>("alphaSharp", this, &GLVisualAidedSuperresolutionFilter::getAlphaSharp,
                                     &GLVisualAidedSuperresolutionFilter::setAlphaSharp),
        ParameterTable::entry<bool>("useTrilateral", this, &GLVisualAidedSuperresolutionFilter::getUseTrilateral,
                                    &GLVisualAidedSuperresolutionFilter::setUseTrilateral),
    }));
    // The stages of the default iterations, made without GL; should the factory miss one of
    // them, init() and the GL path try again and report it.
    try {
        createFilters(numIterations_);
    } catch (std::exception const& error) {
        iterations_.clear();
        detail::logError(glVisualAidedSignature, std::string("The inner stages cannot be created: ") + error.what());
    }
}

GLVisualAidedSuperresolutionFilter::~GLVisualAidedSuperresolutionFilter() = default;

char const* GLVisualAidedSuperresolutionFilter::getDescription() const {
    return "A filter performs superresolution on an image using the visual image";
}

void GLVisualAidedSuperresolutionFilter::release() { delete this; }

void GLVisualAidedSuperresolutionFilter::setNumIterations(int numIterations) {
    if (numIterations == numIterations_) return;
    numIterations_ = numIterations;
    setDirty(true);
    setReinitialize(true);
}

void GLVisualAidedSuperresolutionFilter::setAlphaSharp(float alphaSharp) {
    if (alphaSharp == alphaSharp_) return;
    alphaSharp_ = alphaSharp;
    setDirty(true);
}

void GLVisualAidedSuperresolutionFilter::setUseTrilateral(bool useTrilateral) {
    if (useTrilateral == useTrilateral_) return;
    useTrilateral_ = useTrilateral;
    setDirty(true);
}

void GLVisualAidedSuperresolutionFilter::createFilters(int count) {
    if (!conversionFilter) {
        FilterPtr made = FilterFactory::instance().create(DeviceType::gpuOpengl, "CustomFilter", "Conversion filter");
        std::unique_ptr<BufferSinkFilter, FilterRelease> sink =
            FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, "Conversion sink filter");
        if (dynamic_cast<GLFilter*>(made.get()) == nullptr || !sink) {
            throw std::runtime_error("The conversion stage cannot be created");
        }
        sink->setInline(true);
        static_cast<OutputPin*>(made->getPin("output"))->connect(*sink->getInputPin());
        made->setParameter(Parameter("vertexShader", std::string(vIdentityShaderStr)));
        made->setParameter(Parameter("fragmentShader", std::string(fConvertCounts16uC1To32fC1Fragment)));
        made->setParameter(Parameter("outputPixelType", static_cast<int>(PixelType::f32c1)));
        conversionFilter = std::move(made);
        conversionSink = std::move(sink);
    }
    if (count < 0) count = 0;
    if (static_cast<int>(iterations_.size()) == count) return;
    iterations_.clear();
    for (int i = 0; i < count; ++i) iterations_.push_back(std::make_unique<Iteration>());
}

bool GLVisualAidedSuperresolutionFilter::compileShaders() { return compileShadersInContext(); }

bool GLVisualAidedSuperresolutionFilter::init() {
    GLFilter::init();
    // Every program here is GLSL ES 3.00: below it nothing builds, the filter stays
    // uninitialised, and only the CPU path (which needs no program) runs.
    if (majorVersion() <= 2) return false;
    createFilters(numIterations_);
    auto const context = getContext();
    halfFloatStorage_ = GLUnitRangeMap::halfFloatStorage(context);
    // Every stage of the GL path is built now (GLPipeline::compileShaders), so that its first
    // frame builds nothing: the resize stages are told the pixel types they will read, and the
    // anti-aliasing passes get their uniforms (set per frame) before they build.
    std::vector<GLFilter*> stages = {dynamic_cast<GLFilter*>(conversionFilter.get())};
    for (GLFilter* stage : unitRange_.glStages()) stages.push_back(stage);
    for (auto const& iteration : iterations_) {
        for (auto* resize : {&iteration->upscale, &iteration->visualResize, &iteration->downscale,
                             &iteration->residualUpscale}) {
            auto* filter = dynamic_cast<GLResizeFilter*>(resize->getFilter());
            if (filter == nullptr) continue;
            filter->setExpectedPixelType(resize == &iteration->visualResize ? PixelType::u8c3 : PixelType::f32c1);
            stages.push_back(filter);
        }
        iteration->sharpen->setParameter(Parameter("alpha", alphaSharp_));
        stages.push_back(dynamic_cast<GLFilter*>(iteration->sharpen.get()));
        stages.push_back(dynamic_cast<GLFilter*>(&iteration->subtraction.filter()));
        stages.push_back(dynamic_cast<GLFilter*>(&iteration->addition.filter()));
        for (auto* pass : {&iteration->visualAntialias, &iteration->estimateAntialias}) {
            glVisualAidedAntialiasing(*pass, 1, 1);
            stages.push_back(&pass->filter());
        }
    }
    compileVectorShaders(stages, context);
    // The own program: the final estimate as counts.
    if (!GLFilter::compileShaders(vIdentityShaderStr, fConvert32fC1To16uC1Fragment)) return false;
    inputLocation_ = getUniformLocation("s_inputImage");
    setInitialized(true);
    setVertexRefresh(true);
    setReinitialize(false);
    return true;
}

void GLVisualAidedSuperresolutionFilter::setOpenGLParameters() {
    if (isDirty() || isVertexRefresh()) glUniform1i(inputLocation_, 1);
}

FilterResult GLVisualAidedSuperresolutionFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return {};
    bool const isIr = &pin == irPin_;
    if (!isIr && &pin != visualPin_) return {};  // objects on other pins are ignored
    Buffer const*& slot = isIr ? pendingIR : pendingVisual;
    if (auto const* host = dynamic_cast<CPUBuffer const*>(&object); host != nullptr && !useTrilateral_) {
        // The CPU path reads a host frame as it is (below ES 3 no u16c1 GL image exists).
        if (host->isEmpty() || host->pixelType != (isIr ? PixelType::u16c1 : PixelType::u8c3)) {
            slot = nullptr;
            return reportFailure(errc::invalidInput);
        }
        slot = host;
        return pendingIR != nullptr && pendingVisual != nullptr ? updatePair(*std::exchange(pendingIR, nullptr),
                                                                             *std::exchange(pendingVisual, nullptr))
                                                                : FilterResult{};
    }
    // A GL frame enters in the context this filter was given (by its pipeline): without one it is
    // refused, neither the frame's context nor a new one is taken. The GL path needs ES 3, whose
    // integer images an IR frame may first have to enter.
    if (getContextPtr() == nullptr) return reportFailure(errc::noOpenGlContext);
    if (useTrilateral_ && majorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    // The GL frame through the filter's conversion for its pin; a refused one is not kept, and
    // neither is the frame waiting on that pin: its sender has replaced it by the refused one.
    FilterResult const taken = guarded([&] { return inputs_.take(*this, object, pin); });
    GLBuffer const* buffer = isIr ? inputs_.ir() : inputs_.visual();
    inputs_.clear();
    if (!isSuccess(taken)) {
        slot = nullptr;
        return taken;
    }
    slot = buffer;
    if (pendingIR == nullptr || pendingVisual == nullptr) return {};
    return updatePair(*std::exchange(pendingIR, nullptr), *std::exchange(pendingVisual, nullptr));
}

FilterResult GLVisualAidedSuperresolutionFilter::update(GLBuffer const* ir, GLBuffer const* visual) {
    if (ir == nullptr || visual == nullptr) return reportFailure(errc::invalidInput);
    return updatePair(*ir, *visual);
}

FilterResult GLVisualAidedSuperresolutionFilter::updatePair(Buffer const& ir, Buffer const& visual) {
    bool const due = isDirty() || delivered_ == nullptr || ir.getFrameId() != lastIRFrame ||
                     visual.getFrameId() != lastVisualFrame;
    if (due) {
        FilterResult const ran = guarded([&]() -> FilterResult {
            detail::GLContextGuard const current(getContextPtr());
            if (!current.active()) return reportFailure(errc::noOpenGlContext);
            if (!isInitialized() || isReinitializeRequested()) (void)init();
            Buffer const* result = nullptr;
            FilterResult const computed = run(ir, visual, result);
            if (!isSuccess(computed)) return computed;
            auto* output = const_cast<Buffer*>(result);
            output->updateTimeStamp();
            output->setFrameIndex(ir.getFrameIndex());
            delivered_ = output;
            lastIRFrame = ir.getFrameId();
            lastVisualFrame = visual.getFrameId();
            setDirty(false);
            return {};
        });
        if (!isSuccess(ran)) return ran;
    }
    return output_->deliverInline(*const_cast<Buffer*>(delivered_));
}

FilterResult GLVisualAidedSuperresolutionFilter::run(Buffer const& ir, Buffer const& visual, Buffer const*& result) {
    return useTrilateral_ ? runOnGpu(ir, visual, result) : runOnCpu(ir, visual, result);
}

FilterResult GLVisualAidedSuperresolutionFilter::stageFailure(char const* what) {
    detail::logError(glVisualAidedSignature, std::string("The ") + what + " gave no image");
    return reportFailure(errc::executionFailed);
}

namespace {

// A frame of the pair on the host: a host frame itself, a GL frame read back into copy; null
// when the read-back fails.
CPUBuffer const* glVisualAidedHostFrame(Buffer const& frame, CPUBuffer& copy) {
    if (auto const* host = dynamic_cast<CPUBuffer const*>(&frame)) return host;
    auto const* gl = dynamic_cast<GLBuffer const*>(&frame);
    return gl != nullptr && gl->download(copy) ? &copy : nullptr;
}

}  // namespace

FilterResult GLVisualAidedSuperresolutionFilter::runOnCpu(Buffer const& ir, Buffer const& visual,
                                                          Buffer const*& result) {
    CPUBuffer const* visualHost = glVisualAidedHostFrame(visual, visualHostBuffer);
    CPUBuffer const* irHost = visualHost != nullptr ? glVisualAidedHostFrame(ir, irHostBuffer) : nullptr;
    if (irHost == nullptr) return stageFailure("read-back");
    return runCpuFilter(*irHost, *visualHost, result);
}

FilterResult GLVisualAidedSuperresolutionFilter::runCpuFilter(CPUBuffer const& ir, CPUBuffer const& visual,
                                                              Buffer const*& result) {
    if (!cpuFilter || !cpuSink) {
        detail::logError(glVisualAidedSignature, "The CPU visual-aided super-resolution filter is not available");
        return reportFailure(errc::notImplemented);
    }
    FilterResult handed = static_cast<InputPin*>(cpuFilter->getPin("input IR"))->receive(ir);
    if (isSuccess(handed)) handed = static_cast<InputPin*>(cpuFilter->getPin("input Visual"))->receive(visual);
    if (!isSuccess(handed)) return handed;
    Buffer const* computed = cpuSink->getInlineBuffer();
    if (computed == nullptr) computed = cpuSink->getBuffer();
    auto const* host = dynamic_cast<CPUBuffer const*>(computed);
    if (host == nullptr) return stageFailure("CPU filter");
    if (majorVersion() <= 2) {
        // No integer images below ES 3: the result is delivered as the CPU filter computed it.
        result = host;
        return {};
    }
    auto& output = getOutputBuffer();
    output.setContext(getContext());
    output = CPUBufferView(*host);
    result = &output;
    return {};
}

FilterResult GLVisualAidedSuperresolutionFilter::runOnGpu(Buffer const& irFrame, Buffer const& visualFrame,
                                                          Buffer const*& result) {
    if (majorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    // A host frame that waited while the path changed goes through the pin's conversion now.
    GLBuffer const* irImage = convertBuffer(irFrame, PixelType::undefined);
    GLBuffer const* visualImage = convertSecondBuffer(visualFrame, PixelType::undefined);
    if (irImage == nullptr || visualImage == nullptr) return reportFailure(errc::invalidInput);
    GLBuffer const& ir = *irImage;
    GLBuffer const& visual = *visualImage;
    createFilters(numIterations_);
    GLBuffer const* observation = convertToFloat(ir);
    if (observation == nullptr) return stageFailure("conversion to float");
    if (halfFloatStorage_) {
        // 16-bit floats cannot hold every count: the frame is refined on the unit range.
        if (!unitRange_.measure(ir, *observation, getContext())) return stageFailure("min-max reduction");
        observation = unitRange_.toUnit(ir, getContext());
        if (observation == nullptr) return stageFailure("normalisation");
    }
    GLBuffer const* estimate = observation;
    for (auto& stages : iterations_) {
        FilterResult const refined = refine(*stages, *observation, visual, estimate);
        if (!isSuccess(refined)) return refined;
    }
    // The estimate is an inner stage's own image, which the conversion only reads.
    FilterResult const counted = drawCounts(const_cast<GLBuffer&>(*estimate));
    if (!isSuccess(counted)) return counted;
    result = &getOutputBuffer();
    return {};
}

GLBuffer const* GLVisualAidedSuperresolutionFilter::convertToFloat(GLBuffer const& ir) {
    if (!conversionFilter) return nullptr;
    conversionFilter->setGLContext(getContext());
    conversionFilter->setParameter(Parameter("outputPixelType", static_cast<int>(PixelType::f32c1)));
    if (!isSuccess(static_cast<InputPin*>(conversionFilter->getPin("input"))->receive(ir))) return nullptr;
    auto const* counts = dynamic_cast<GLBuffer const*>(conversionSink->getInlineBuffer());
    return counts != nullptr && counts->pixelType == PixelType::f32c1 ? counts : nullptr;
}

FilterResult GLVisualAidedSuperresolutionFilter::drawCounts(GLBuffer& source) {
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    auto& output = getOutputBuffer();
    if (halfFloatStorage_) {
        // The estimate is on the unit range: the range's own pass maps it back to counts.
        GLBuffer const* counts = unitRange_.fromUnitToCounts(source, getContext());
        if (counts == nullptr) return stageFailure("conversion to 16 bits");
        output.setContext(getContext());
        output = *counts;
        return output.isEmpty() ? stageFailure("conversion to 16 bits") : FilterResult{};
    }
    FilterResult const created = createOutput(source.width, source.height, PixelType::u16c1);
    if (!isSuccess(created)) return created;
    // Read at its texel centres: nearest sampling keeps the values exact.
    source.getRenderProperties()->setUseInterpolation(false);
    drawPass(source.width, source.height, &source);
    return {};
}

GLBuffer const* GLVisualAidedSuperresolutionFilter::convertToUShort(GLBuffer* source) {
    if (source == nullptr) return nullptr;
    FilterResult const drawn = guarded([&]() -> FilterResult {
        detail::GLContextGuard const current(getContextPtr());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);
        return drawCounts(*source);
    });
    return isSuccess(drawn) ? &getOutputBuffer() : nullptr;
}

GLBuffer* GLVisualAidedSuperresolutionFilter::backprojection(GLBuffer const* low, GLBuffer const* high, int index) {
    if (low == nullptr || high == nullptr || index < 0 || index >= static_cast<int>(iterations_.size())) {
        return nullptr;
    }
    GLBuffer const* estimate = nullptr;
    FilterResult const done = guarded([&]() -> FilterResult {
        detail::GLContextGuard const current(getContextPtr());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);
        return backproject(*iterations_[static_cast<std::size_t>(index)], *low, *high, estimate);
    });
    // The addition stage's own image, which this filter holds.
    return isSuccess(done) ? const_cast<GLBuffer*>(estimate) : nullptr;
}

FilterResult GLVisualAidedSuperresolutionFilter::refine(Iteration& stages, GLBuffer const& observation,
                                                        GLBuffer const& visual, GLBuffer const*& estimate) {
    auto const context = getContext();
    GLBuffer const* upscaled = glVisualAidedResize(stages.upscale, *estimate, 2 * estimate->width, 2 * estimate->height);
    if (upscaled == nullptr) return stageFailure("doubling");
    glVisualAidedAntialiasing(stages.visualAntialias, visual.width, visual.height);
    GLBuffer const* smoothVisual = stages.visualAntialias.run(visual, context);
    if (smoothVisual == nullptr) return stageFailure("visual anti-aliasing");
    GLBuffer const* guide = glVisualAidedResize(stages.visualResize, *smoothVisual, upscaled->width, upscaled->height);
    if (guide == nullptr) return stageFailure("visual resize");

    stages.sharpen->setGLContext(context);
    stages.sharpen->setParameter(Parameter("alpha", alphaSharp_));
    FilterResult handed = static_cast<InputPin*>(stages.sharpen->getPin("input IR"))->receive(*upscaled);
    if (isSuccess(handed)) handed = static_cast<InputPin*>(stages.sharpen->getPin("input Visual"))->receive(*guide);
    if (!isSuccess(handed)) return handed;
    auto const* sharpened = dynamic_cast<GLBuffer const*>(stages.sharpenSink->getInlineBuffer());
    if (sharpened == nullptr) return stageFailure("sharpening");
    return backproject(stages, observation, *sharpened, estimate);
}

FilterResult GLVisualAidedSuperresolutionFilter::backproject(Iteration& stages, GLBuffer const& low,
                                                             GLBuffer const& high, GLBuffer const*& estimate) {
    auto const context = getContext();
    glVisualAidedAntialiasing(stages.estimateAntialias, high.width, high.height);
    GLBuffer const* smooth = stages.estimateAntialias.run(high, context);
    if (smooth == nullptr) return stageFailure("estimate anti-aliasing");
    GLBuffer const* reduced = glVisualAidedResize(stages.downscale, *smooth, low.width, low.height);
    if (reduced == nullptr) return stageFailure("reduction");
    GLBuffer const* residual = nullptr;
    FilterResult step = stages.subtraction.run(low, *reduced, context, residual);
    if (!isSuccess(step)) return step;
    if (residual == nullptr) return stageFailure("subtraction");
    GLBuffer const* spread = glVisualAidedResize(stages.residualUpscale, *residual, high.width, high.height);
    if (spread == nullptr) return stageFailure("residual enlargement");
    step = stages.addition.run(high, *spread, context, estimate);
    if (!isSuccess(step)) return step;
    return estimate != nullptr ? FilterResult{} : stageFailure("addition");
}

}  // namespace quarn::filterChain
