#include "core/filterchain/gl/filters/GLVisualAidedSuperresolutionFilter.h"

#include "core/filterchain/CPUBufferView.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/detail/GLSamplingScope.h"
#include "core/filterchain/gl/filters/GLArithmeticStage.h"
#include "core/filterchain/gl/filters/GLFusionInputs.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticFilter.h"
#include "core/filterchain/interfaces/utility/ArithmeticOperationType.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/imageprocessing/InterpolationType.h"

#include <GLES3/gl3.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>

namespace quarn::filterChain {

namespace {

constexpr char glVisualAidedSignature[] = "GLVisualAidedSuperresolutionFilter::update";

#ifdef CALVORA_TEST_HOOKS
std::atomic<bool> failCpuVisualAidedCreation{false};
#endif

using StageFilter = std::unique_ptr<GLFilter, FilterRelease>;
using StageSink = std::unique_ptr<BufferSinkFilter, FilterRelease>;

// The anti-aliasing settings of a pass over an image of the size.
void glVisualAidedAntialiasing(Filter& filter, int width, int height) {
    filter.setParameter(Parameter("rt_w", 1.0f / static_cast<float>(width)));
    filter.setParameter(Parameter("rt_h", 1.0f / static_cast<float>(height)));
    filter.setParameter(Parameter("FXAA_SUBPIX_SHIFT", 0.25f));
    filter.setParameter(Parameter("FXAA_SPAN_MAX", 8.0f));
    filter.setParameter(Parameter("FXAA_REDUCE_MUL", 0.125f));
}

// A stage's GL filter made through the factory for gpuOpengl (name null: unnamed); empty when
// the factory makes none or none that is a GL filter.
StageFilter glVisualAidedStageFilter(char const* interfaceName, char const* name) {
    FilterPtr made = FilterFactory::instance().create(DeviceType::gpuOpengl, interfaceName, name);
    auto* gl = dynamic_cast<GLFilter*>(made.get());
    if (gl == nullptr) return {};
    (void)made.release();
    return StageFilter(gl);
}

// The stage filter of a stage list: a linear resize (kept only when it is a resize filter), an
// arithmetic filter with its operation, the sharpening filter, or an anti-aliasing pass.
StageFilter glVisualAidedResizeStage() {
    StageFilter filter = glVisualAidedStageFilter(ResizeFilter::getInterfaceName(), nullptr);
    if (dynamic_cast<ResizeFilter*>(filter.get()) == nullptr) return {};
    filter->setParameter(Parameter("interpolation", static_cast<int>(InterpolationType::linear)));
    return filter;
}

StageFilter glVisualAidedArithmeticStage(ArithmeticOperationType operation, char const* name) {
    StageFilter filter = glVisualAidedStageFilter(ArithmeticFilter::getInterfaceName(), name);
    auto* arithmetic = dynamic_cast<ArithmeticFilter*>(filter.get());
    if (arithmetic == nullptr) return {};
    arithmetic->setParameter(Parameter("arithmeticOperation", static_cast<int>(operation)));
    return filter;
}

// A new unnamed inline sink, connected to the filter's "output" when there is a filter.
StageSink glVisualAidedSink(Filter* filter) {
    StageSink sink(dynamic_cast<BufferSinkFilter*>(FilterFactory::instance().create("BufferSinkFilter", nullptr)));
    if (!sink) return sink;
    sink->setInline(true);
    auto* output = filter != nullptr ? static_cast<OutputPin*>(filter->getPin("output")) : nullptr;
    if (output != nullptr) output->connect(*sink->getInputPin());
    return sink;
}

// The image a stage's sink holds after its filter delivered in place.
GLBuffer const* glVisualAidedInlineImage(StageSink const& sink) {
    return sink ? dynamic_cast<GLBuffer const*>(sink->getInlineBuffer()) : nullptr;
}

InputPin* glVisualAidedPin(GLFilter& filter, char const* name) { return static_cast<InputPin*>(filter.getPin(name)); }

// A resize stage's image of the source at the size, handed through the stage's input pin (in
// place for the doubling of the estimate): the stage's failure as it is; after a success,
// result is its image of that size (null when it gives none).
FilterResult glVisualAidedResize(StageFilter const& filter, StageSink const& sink, GLBuffer const& source, int width,
                                 int height, bool inPlace, GLBuffer const*& result) {
    result = nullptr;
    if (!filter || !sink) return {};
    filter->setParameter(Parameter("scaleFactorX", glResizeFactorFor(width, source.width)));
    filter->setParameter(Parameter("scaleFactorY", glResizeFactorFor(height, source.height)));
    filter->setParameter(Parameter("interpolation", static_cast<int>(InterpolationType::linear)));
    InputPin& input = *glVisualAidedPin(*filter, "input");
    FilterResult const handed =
        inPlace ? input.receiveInline(const_cast<GLBuffer&>(source)) : input.receive(source);
    if (!isSuccess(handed)) return handed;
    auto const* resized = dynamic_cast<GLBuffer const*>(sink->getBuffer());
    if (resized != nullptr && resized->width == width && resized->height == height) result = resized;
    return {};
}

// input1 op input2 through an arithmetic stage in the context: the filter's failure as it is;
// result is the stage's image after a success (null when there is none).
FilterResult glVisualAidedArithmetic(StageFilter const& filter, StageSink const& sink, GLBuffer const& input1,
                                     GLBuffer const& input2, std::shared_ptr<GLContext> const& context,
                                     GLBuffer const*& result) {
    result = nullptr;
    if (!filter || !sink) return {};
    filter->setGLContext(context);
    FilterResult handed = glVisualAidedPin(*filter, "input 1")->receive(input1);
    if (isSuccess(handed)) handed = glVisualAidedPin(*filter, "input 2")->receive(input2);
    if (isSuccess(handed)) result = glVisualAidedInlineImage(sink);
    return handed;
}

// An anti-aliasing pass over the input in the context: the stage's failure as it is; after a
// success, result is its image (null when it gives none).
FilterResult glVisualAidedAntialias(StageFilter const& filter, StageSink const& sink, GLBuffer const& input,
                                    std::shared_ptr<GLContext> const& context, GLBuffer const*& result) {
    result = nullptr;
    if (!filter || !sink) return {};
    filter->setGLContext(context);
    glVisualAidedAntialiasing(*filter, input.width, input.height);
    FilterResult const handed = glVisualAidedPin(*filter, "input")->receive(input);
    if (isSuccess(handed)) result = glVisualAidedInlineImage(sink);
    return handed;
}

}  // namespace

void compileVectorShaders(std::vector<std::unique_ptr<GLFilter, FilterRelease>>& filters,
                          std::shared_ptr<GLContext> const& context) {
    std::vector<GLFilter*> list;
    for (auto const& filter : filters) list.push_back(filter.get());
    compileVectorShaders(list, context);
}

#ifdef CALVORA_TEST_HOOKS
namespace detail {
void setFailCpuVisualAidedCreationForTesting(bool fail) { failCpuVisualAidedCreation.store(fail); }

std::pair<GLFilter*, BufferSinkFilter*> visualAidedConversionStageForTesting(GLVisualAidedSuperresolutionFilter& filter) {
    return {dynamic_cast<GLFilter*>(filter.conversionFilter.get()), filter.conversionSink.get()};
}
}  // namespace detail
#endif

// The own program's sampler location, then the nine stage lists: element i of a stage serves
// iteration i, each filter's "output" connected to its sink.
struct GLVisualAidedSuperresolutionFilter::Impl {
    struct Stage {
        std::vector<StageFilter> filters;
        std::vector<StageSink> sinks;

        // Releases the filters, then the sinks, each from the last to the first.
        void clear() {
            while (!filters.empty()) filters.pop_back();
            while (!sinks.empty()) sinks.pop_back();
        }
    };

    Impl() = default;
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;
    // The stage lists from the last to the first.
    ~Impl() {
        auto const all = stages();
        for (auto stage = all.rbegin(); stage != all.rend(); ++stage) (*stage)->clear();
    }

    // The lists in their order.
    std::array<Stage*, 9> stages() {
        return {&upscale,  &visualResize, &downscale, &residualUpscale, &sharpen, &subtraction,
                &addition, &visualAntialias, &estimateAntialias};
    }

    int inputLocation = -1;
    Stage upscale;
    Stage visualResize;
    Stage downscale;
    Stage residualUpscale;
    Stage sharpen;
    Stage subtraction;
    Stage addition;
    Stage visualAntialias;
    Stage estimateAntialias;
};

Filter* GLVisualAidedSuperresolutionFilter::create() { return new GLVisualAidedSuperresolutionFilter(); }

GLVisualAidedSuperresolutionFilter::GLVisualAidedSuperresolutionFilter()
    : Impl_(std::make_unique<Impl>()) {
    setName("VisualAidedSuperresolutionFilter");
    irPin_ = addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, {});
    visualPin_ = addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, {});
    output_ = addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u16c1, {});
    // The conversion stage, the CPU filter and the stages of the default iterations, made
    // without GL; what the factory cannot give now, init() asks for again.
    try {
        createFilters(numIterations_);
    } catch (std::exception const& error) {
        detail::logError(glVisualAidedSignature, std::string("The inner stages cannot be created: ") + error.what());
    }
}

GLVisualAidedSuperresolutionFilter::~GLVisualAidedSuperresolutionFilter() {
    cpuSink.reset();
    cpuFilter.reset();
    conversionSink.reset();
    conversionFilter.reset();
    irHostBuffer = CPUBuffer();
    visualHostBuffer = CPUBuffer();
    get_underlying(Impl_).reset();
}

char const* GLVisualAidedSuperresolutionFilter::getDescription() const {
    return "A filter performs superresolution on an image using the visual image";
}

void GLVisualAidedSuperresolutionFilter::release() { delete this; }

ParameterTable<GLVisualAidedSuperresolutionFilter> const& GLVisualAidedSuperresolutionFilter::parameterTable() {
    using F = GLVisualAidedSuperresolutionFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getNumIterations, &F::setNumIterations, int>("numIterations"),
        T::entry<&F::getAlphaSharp, &F::setAlphaSharp, float>("alphaSharp"),
        T::entry<&F::getUseTrilateral, &F::setUseTrilateral, bool>("useTrilateral"),
    };
    return table;
}

int GLVisualAidedSuperresolutionFilter::getParameterCount() const { return parameterTable().count(); }

void GLVisualAidedSuperresolutionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLVisualAidedSuperresolutionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLVisualAidedSuperresolutionFilter::setParameter(Parameter const& parameter) {
    parameterTable().set(*this, parameter);
}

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
    // The conversion filter is kept only when the factory gives a GL filter; its sink follows it.
    if (!conversionFilter) conversionFilter = glVisualAidedStageFilter("CustomFilter", "Conversion filter");
    if (conversionFilter && !conversionSink) {
        conversionSink =
            FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, "Conversion sink filter");
        if (conversionSink) {
            conversionSink->setInline(true);
            static_cast<OutputPin*>(conversionFilter->getPin("output"))->connect(*conversionSink->getInputPin());
        }
    }
#ifdef CALVORA_TEST_HOOKS
    bool const refuseCpuFilter = failCpuVisualAidedCreation.load();
#else
    constexpr bool refuseCpuFilter = false;
#endif
    if (!cpuFilter && !refuseCpuFilter) {
        FilterPtr made = FilterFactory::instance().create(DeviceType::cpu, "VisualAidedSuperresolutionFilter",
                                                          "Vis aided SR filter");
        std::unique_ptr<BufferSinkFilter, FilterRelease> sink(dynamic_cast<BufferSinkFilter*>(
            FilterFactory::instance().create("BufferSinkFilter", "Vis aided SR sink filter")));
        auto* output = made ? static_cast<OutputPin*>(made->getPin("output")) : nullptr;
        if (output != nullptr && sink) {
            sink->setInline(true);
            output->connect(*sink->getInputPin());
            cpuFilter = std::move(made);
            cpuSink = std::move(sink);
        }
    }
    if (count < 0) count = 0;
    auto const size = static_cast<std::size_t>(count);
    auto& impl = *Impl_;
    for (Impl::Stage* stage : impl.stages()) {
        if (stage->filters.size() != size || stage->sinks.size() != size) stage->clear();
        while (stage->filters.size() < size) {
            StageFilter filter;
            if (stage == &impl.subtraction) {
                filter = glVisualAidedArithmeticStage(ArithmeticOperationType::subtract, "Subtraction filter");
            } else if (stage == &impl.addition) {
                filter = glVisualAidedArithmeticStage(ArithmeticOperationType::add, "Addition filter");
            } else if (stage == &impl.sharpen) {
                filter = glVisualAidedStageFilter("VisAidedTrilateralSharpFilter", "Vis aided trilateral filter");
            } else if (stage == &impl.visualAntialias || stage == &impl.estimateAntialias) {
                filter = glVisualAidedStageFilter("CustomFilter", "Antialiasing filter");
            } else {
                filter = glVisualAidedResizeStage();
            }
            // A stage the factory cannot make stays empty: a run that needs it gives errc 7.
            stage->sinks.push_back(glVisualAidedSink(filter.get()));
            stage->filters.push_back(std::move(filter));
        }
    }
}

bool GLVisualAidedSuperresolutionFilter::compileShaders() { return compileShadersInContext(); }

bool GLVisualAidedSuperresolutionFilter::init() {
    GLFilter::init();
    createFilters(numIterations_);
    // Every program here is GLSL ES 3.00: on ES 2 none builds, the filter stays uninitialised
    // (init runs again at the next pair), and only the CPU path (which needs no program) runs.
    auto const context = getContext();
    halfFloatStorage_ = GLUnitRangeMap::halfFloatStorage(context);
    // Every stage of the GL path is built now (GLPipeline::compileShaders), stage by stage, so
    // that its first frame builds nothing: the resize stages are told the pixel types they will
    // read, and the anti-aliasing passes get their programs here (their uniforms are set per
    // frame).
    auto& impl = *Impl_;
    for (Impl::Stage* resizes : {&impl.upscale, &impl.visualResize, &impl.downscale, &impl.residualUpscale}) {
        for (auto const& filter : resizes->filters) {
            if (auto* resize = dynamic_cast<GLResizeFilter*>(filter.get())) {
                resize->setExpectedPixelType(resizes == &impl.visualResize ? PixelType::u8c3 : PixelType::f32c1);
            }
        }
    }
    for (auto const& sharpen : impl.sharpen.filters) {
        if (sharpen) sharpen->setParameter(Parameter("alpha", alphaSharp_));
    }
    for (Impl::Stage* stage : {&impl.upscale, &impl.visualResize, &impl.downscale, &impl.residualUpscale,
                               &impl.sharpen, &impl.subtraction, &impl.addition}) {
        compileVectorShaders(stage->filters, context);
    }
    // The own program: the final estimate as counts, rounded to the nearest count. The
    // estimate's float arithmetic leaves parts of a flat scene a hair below its counts, so
    // truncation would take a count off them.
    bool const built = GLFilter::compileShaders(vIdentityShaderStr, fConvert32fC1To16uC1Fragment);
    if (built) {
        impl.inputLocation = getUniformLocation("s_inputImage");
        setInitialized(true);
        setVertexRefresh(true);
        setReinitialize(false);
    }
    // The conversion stage, counts to float, with the passes that map the frame onto the unit
    // range where floats are kept in 16 bits.
    if (conversionFilter) {
        conversionFilter->setGLContext(context);
        conversionFilter->setParameter(Parameter("vertexShader", std::string(vIdentityShaderStr)));
        conversionFilter->setParameter(Parameter("fragmentShader", std::string(fConvertCounts16uC1To32fC1Fragment)));
    }
    std::vector<GLFilter*> conversion = {conversionFilter.get()};
    for (GLFilter* stage : unitRange_.glStages()) conversion.push_back(stage);
    compileVectorShaders(conversion, context);
    for (Impl::Stage* passes : {&impl.visualAntialias, &impl.estimateAntialias}) {
        for (auto const& pass : passes->filters) {
            if (!pass) continue;
            pass->setGLContext(context);
            pass->setParameter(Parameter("vertexShader", std::string(vAntiAliasingShaderStr)));
            pass->setParameter(Parameter("fragmentShader", std::string(fAntiAliasingShaderStr)));
            (void)pass->compileShaders();
        }
    }
    return built;
}

void GLVisualAidedSuperresolutionFilter::setOpenGLParameters() {
    if (isDirty() || isVertexRefresh()) glUniform1i(Impl_->inputLocation, 1);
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
    // refused, neither the frame's context nor a new one is taken.
    if (getContextPtr() == nullptr) return reportFailure(errc::noOpenGlContext);
    // The GL frame through the filter's conversion for its pin; a refused one is not kept, and
    // neither is the frame waiting on that pin: its sender has replaced it by the refused one.
    GLFusionInputs inputs(irPin_, PixelType::u16c1, visualPin_, PixelType::u8c3);
    FilterResult const taken = guarded([&] { return inputs.take(*this, object, pin); });
    GLBuffer const* buffer = isIr ? inputs.ir() : inputs.visual();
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
    // The filter starts dirty and stays so until a run succeeds, so a skipped pair always has a
    // result to deliver again.
    bool const due = isDirty() || ir.getFrameId() != lastIRFrame || visual.getFrameId() != lastVisualFrame;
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
            lastIRFrame = ir.getFrameId();
            lastVisualFrame = visual.getFrameId();
            setDirty(false);
            return {};
        });
        if (!isSuccess(ran)) return ran;
    }
    return output_->deliverInline(*const_cast<Buffer*>(lastResult()));
}

Buffer const* GLVisualAidedSuperresolutionFilter::lastResult() {
    if (!useTrilateral_ && majorVersion() <= 2 && cpuSink) {
        Buffer const* computed = cpuSink->getInlineBuffer();
        if (computed == nullptr) computed = cpuSink->getBuffer();
        if (auto const* host = dynamic_cast<CPUBuffer const*>(computed)) return host;
    }
    return &getOutputBuffer();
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
    // A host frame that waited while the path changed goes through the pin's conversion now.
    GLBuffer const* irImage = convertBuffer(irFrame, PixelType::undefined);
    GLBuffer const* visualImage = convertSecondBuffer(visualFrame, PixelType::undefined);
    if (irImage == nullptr || visualImage == nullptr) return reportFailure(errc::invalidInput);
    GLBuffer const& ir = *irImage;
    GLBuffer const& visual = *visualImage;
    GLBuffer const* observation = nullptr;
    FilterResult const converted = convertToFloat(ir, observation);
    if (!isSuccess(converted)) return converted;
    if (observation == nullptr) return stageFailure("conversion to float");
    if (halfFloatStorage_) {
        // 16-bit floats cannot hold every count: the frame is refined on the unit range.
        if (!unitRange_.measure(ir, *observation, getContext())) return stageFailure("min-max reduction");
        observation = unitRange_.toUnit(ir, getContext());
        if (observation == nullptr) return stageFailure("normalisation");
    }
    // The estimate is always an image of an inner stage, which the passes only read.
    estimate = const_cast<GLBuffer*>(observation);
    for (std::size_t i = 0; i < Impl_->upscale.filters.size(); ++i) {
        FilterResult const refined = refine(i, *observation, visual);
        if (!isSuccess(refined)) return refined;
    }
    FilterResult const counted = drawCounts(*estimate);
    if (!isSuccess(counted)) return counted;
    result = &getOutputBuffer();
    return {};
}

FilterResult GLVisualAidedSuperresolutionFilter::convertToFloat(GLBuffer const& ir, GLBuffer const*& result) {
    result = nullptr;
    if (!conversionFilter || !conversionSink) return {};
    conversionFilter->setGLContext(getContext());
    conversionFilter->setParameter(Parameter("outputPixelType", static_cast<int>(PixelType::f32c1)));
    FilterResult const handed = static_cast<InputPin*>(conversionFilter->getPin("input"))->receive(ir);
    if (!isSuccess(handed)) return handed;
    auto const* counts = dynamic_cast<GLBuffer const*>(conversionSink->getInlineBuffer());
    if (counts != nullptr && counts->pixelType == PixelType::f32c1) result = counts;
    return {};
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
    // Read at its texel centres: nearest sampling keeps the values exact. A source handed in
    // from outside is its caller's: it gets its own filtering back after the pass.
    detail::GLSamplingScope const nearest(source, false);
    drawPass(source.width, source.height, &source);
    return {};
}

void GLVisualAidedSuperresolutionFilter::convertToUShort(GLBuffer* source) {
    if (source == nullptr) return;
    (void)guarded([&]() -> FilterResult {
        detail::GLContextGuard const current(getContextPtr());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);
        return drawCounts(*source);
    });
}

GLBuffer* GLVisualAidedSuperresolutionFilter::backprojection(GLBuffer const* low, GLBuffer const* high, int index) {
    if (low == nullptr || high == nullptr || index < 0 ||
        static_cast<std::size_t>(index) >= Impl_->addition.filters.size()) {
        return nullptr;
    }
    GLBuffer const* result = nullptr;
    FilterResult const done = guarded([&]() -> FilterResult {
        detail::GLContextGuard const current(getContextPtr());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);
        return backproject(static_cast<std::size_t>(index), *low, *high, result);
    });
    // The addition stage's own image, which this filter holds.
    return isSuccess(done) ? const_cast<GLBuffer*>(result) : nullptr;
}

FilterResult GLVisualAidedSuperresolutionFilter::refine(std::size_t index, GLBuffer const& observation,
                                                        GLBuffer const& visual) {
    auto& impl = *Impl_;
    auto const context = getContext();
    GLBuffer const* upscaled = nullptr;
    FilterResult step = glVisualAidedResize(impl.upscale.filters[index], impl.upscale.sinks[index], *estimate,
                                            2 * estimate->width, 2 * estimate->height, true, upscaled);
    if (!isSuccess(step)) return step;
    if (upscaled == nullptr) return stageFailure("doubling");
    GLBuffer const* smoothVisual = nullptr;
    step = glVisualAidedAntialias(impl.visualAntialias.filters[index], impl.visualAntialias.sinks[index], visual,
                                  context, smoothVisual);
    if (!isSuccess(step)) return step;
    if (smoothVisual == nullptr) return stageFailure("visual anti-aliasing");
    GLBuffer const* guide = nullptr;
    step = glVisualAidedResize(impl.visualResize.filters[index], impl.visualResize.sinks[index], *smoothVisual,
                               upscaled->width, upscaled->height, false, guide);
    if (!isSuccess(step)) return step;
    if (guide == nullptr) return stageFailure("visual resize");

    auto const& sharpen = impl.sharpen.filters[index];
    if (!sharpen) return stageFailure("sharpening");
    sharpen->setGLContext(context);
    sharpen->setParameter(Parameter("alpha", alphaSharp_));
    FilterResult handed = glVisualAidedPin(*sharpen, "input IR")->receive(*upscaled);
    if (isSuccess(handed)) handed = glVisualAidedPin(*sharpen, "input Visual")->receive(*guide);
    if (!isSuccess(handed)) return handed;
    GLBuffer const* sharpened = glVisualAidedInlineImage(impl.sharpen.sinks[index]);
    if (sharpened == nullptr) return stageFailure("sharpening");
    GLBuffer const* next = nullptr;
    FilterResult const projected = backproject(index, observation, *sharpened, next);
    if (!isSuccess(projected)) return projected;
    estimate = const_cast<GLBuffer*>(next);
    return {};
}

FilterResult GLVisualAidedSuperresolutionFilter::backproject(std::size_t index, GLBuffer const& low,
                                                             GLBuffer const& high, GLBuffer const*& result) {
    auto& impl = *Impl_;
    auto const context = getContext();
    GLBuffer const* smooth = nullptr;
    FilterResult step = glVisualAidedAntialias(impl.estimateAntialias.filters[index],
                                               impl.estimateAntialias.sinks[index], high, context, smooth);
    if (!isSuccess(step)) return step;
    if (smooth == nullptr) return stageFailure("estimate anti-aliasing");
    GLBuffer const* reduced = nullptr;
    step = glVisualAidedResize(impl.downscale.filters[index], impl.downscale.sinks[index], *smooth, low.width,
                               low.height, false, reduced);
    if (!isSuccess(step)) return step;
    if (reduced == nullptr) return stageFailure("reduction");
    GLBuffer const* residual = nullptr;
    step = glVisualAidedArithmetic(impl.subtraction.filters[index], impl.subtraction.sinks[index], low,
                                                *reduced, context, residual);
    if (!isSuccess(step)) return step;
    if (residual == nullptr) return stageFailure("subtraction");
    GLBuffer const* spread = nullptr;
    step = glVisualAidedResize(impl.residualUpscale.filters[index], impl.residualUpscale.sinks[index], *residual,
                               high.width, high.height, false, spread);
    if (!isSuccess(step)) return step;
    if (spread == nullptr) return stageFailure("residual enlargement");
    step = glVisualAidedArithmetic(impl.addition.filters[index], impl.addition.sinks[index], high, *spread, context,
                                   result);
    if (!isSuccess(step)) return step;
    return result != nullptr ? FilterResult{} : stageFailure("addition");
}

}  // namespace quarn::filterChain
