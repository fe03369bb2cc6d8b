/*
 * Pairs an enlarged IR image with a visual image of the same size, lets an inner Sobel filter turn
 * the visual one into an edge image, and draws both through one shader pass into a float output.
 * An arriving object goes from updateImpl() to take(), which parks it in its pin's slot; once both
 * slots are filled, trilateral() decides whether the pair needs drawing, and draw() does the GL
 * work. The dirty mark and the two last frame ids are the shared state behind that decision. They
 * change only after a successful pass, so a failed pair can be tried again.
 */
#include "core/filterchain/gl/filters/GLVisAidedTrilateralSharpFilter.h"

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <stdexcept>
#include <utility>

namespace quarn::filterChain {

namespace {

// The visual images the update takes: u8c3, the type the pin declares, and f32c1.
EnumFlags<PixelType> const glSharpVisualTypes = EnumFlags<PixelType>(PixelType::u8c3) | PixelType::f32c1;

}  // namespace

Filter* GLVisAidedTrilateralSharpFilter::create() { return new GLVisAidedTrilateralSharpFilter(); }

GLVisAidedTrilateralSharpFilter::GLVisAidedTrilateralSharpFilter() {
    setName("VisAidedTrilateralSharpFilter");
    irPin_ = addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::f32c1, {});
    visualPin_ = addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, {});
    output_ = addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::f32c1, {});
    sobel_.reset(FilterFactory::instance().create("GLSuperResolutionSobelFilter", "Sobel filter"));
    edgeSink_.reset(FilterFactory::instance().create("BufferSinkFilter", "Sobel edge sink filter"));
    // Covers both inner filters: dynamic_cast of a null pointer gives null, so a missing sink and
    // one of another type end here alike. draw() relies on the connection made below to find the
    // edge image.
    if (!sobel_ || dynamic_cast<BufferSinkFilter*>(edgeSink_.get()) == nullptr) {
        throw std::runtime_error("The inner Sobel filter cannot be created");
    }
    edgeSink_->setInline(true);
    static_cast<OutputPin*>(sobel_->getPin("output"))->connect(*static_cast<InputPin*>(edgeSink_->getPin("input")));
}

// The explicit resets set the order. Left to the language, members go in reverse order of
// declaration, which would destroy the sink while the Sobel filter connected to it still exists.
GLVisAidedTrilateralSharpFilter::~GLVisAidedTrilateralSharpFilter() {
    sobel_.reset();
    edgeSink_.reset();
}

char const* GLVisAidedTrilateralSharpFilter::getDescription() const { return "An OpenGL trilateral upsample filter"; }

// Requires an object made with new, as create() does; the object must not be touched after this
// call.
void GLVisAidedTrilateralSharpFilter::release() { delete this; }

ParameterTable<GLVisAidedTrilateralSharpFilter> const& GLVisAidedTrilateralSharpFilter::parameterTable() {
    using F = GLVisAidedTrilateralSharpFilter;
    using T = ParameterTable<F>;
    // Built on the first call and then shared by the instances, so an entry must hold no state of
    // a single filter.
    static T const table{
        T::entry<&F::getAlpha, &F::setAlpha, float>("alpha"),
        T::entry<&F::scaleFactorOf, &F::storeScaleFactor, float>("scaleFactor"),
    };
    return table;
}

int GLVisAidedTrilateralSharpFilter::getParameterCount() const { return parameterTable().count(); }

void GLVisAidedTrilateralSharpFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLVisAidedTrilateralSharpFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLVisAidedTrilateralSharpFilter::setParameter(Parameter const& parameter) {
    parameterTable().set(*this, parameter);
}

void GLVisAidedTrilateralSharpFilter::setAlpha(float alpha) {
    // Setting the same value leaves the filter clean and avoids a redraw. A NaN compares unequal
    // even to itself, so setting one marks the filter dirty each time.
    if (alpha == alpha_) return;
    alpha_ = alpha;
    setDirty(true);
}

float GLVisAidedTrilateralSharpFilter::scaleFactorOf(GLVisAidedTrilateralSharpFilter const& filter) {
    return filter.scaleFactor_;
}

void GLVisAidedTrilateralSharpFilter::storeScaleFactor(GLVisAidedTrilateralSharpFilter& filter, float scaleFactor) {
    if (scaleFactor == filter.scaleFactor_) return;
    filter.scaleFactor_ = scaleFactor;
    filter.setDirty(true);
}

bool GLVisAidedTrilateralSharpFilter::compileShaders() { return compileShadersInContext(); }

bool GLVisAidedTrilateralSharpFilter::init() {
    try {
        GLFilter::init();
        // The Sobel filter gets its context here, before its shaders are compiled, so init() must
        // have run before draw() feeds it. Should it not be a GL filter, the reference cast below
        // throws and the catch turns that into false.
        sobel_->setGLContext(getContext());
        (void)dynamic_cast<GLFilter&>(*sobel_).compileShaders();
        // The programs are GLSL ES 3.00 only: an older context cannot build them.
        if (majorVersion() <= 2) return false;
        // The base state was set up above, so the program is built without setting it up again.
        return buildProgram(vShaderStr3x3, fVisAidedTrilateralSharpCalcExpStr3x3, [&] {
            locations_->inputImageIR = getUniformLocation("s_inputImageIR");
            locations_->inputImageVisExp = getUniformLocation("s_inputImageVisExp");
            locations_->texelWidth = getUniformLocation("texelWidth");
            locations_->texelHeight = getUniformLocation("texelHeight");
            locations_->alpha = getUniformLocation("alpha");
        });
    } catch (...) {
        return false;
    }
}

void GLVisAidedTrilateralSharpFilter::setOpenGLParameters() {
    // The program keeps its values between clean passes: they change only with a dirty mark (a
    // parameter, a new program or a new size).
    if (!isDirty() && !isVertexRefresh()) return;
    auto const& output = getOutputBuffer();
    // The samplers are given texture units 1 and 2, in the order in which draw() hands the IR and
    // edge images to drawPass(). Changing one order without the other would swap the images in the
    // shader.
    glUniform1i(locations_->inputImageIR, 1);
    glUniform1i(locations_->inputImageVisExp, 2);
    // One texel in texture coordinates, the step to a neighbour in the window: a 640 × 480 output
    // gives 0.0015625 and about 0.00208. The output must have its size by now, so draw() calls
    // createOutput() before drawPass().
    glUniform1f(locations_->texelWidth, 1.0f / static_cast<float>(output.width));
    glUniform1f(locations_->texelHeight, 1.0f / static_cast<float>(output.height));
    glUniform1f(locations_->alpha, alpha_);
}

FilterResult GLVisAidedTrilateralSharpFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return output_->deliver(object);
    FilterResult const taken = guarded([&]() -> FilterResult {
        // The context is the one this filter was given (by its pipeline or the filter it serves):
        // without one the frame is refused, neither an input's context nor a new one is taken.
        if (getContextPtr() == nullptr) return reportFailure(errc::noOpenGlContext);
        if (majorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        return take(object, pin);
    });
    // The first image of a pair ends here with success and no delivery.
    if (!isSuccess(taken) || pendingIr_ == nullptr || pendingVisual_ == nullptr) return taken;
    // Both slots are emptied before the pass, whatever its result, so no sender's buffer is kept
    // beyond this call and the next pair needs two new arrivals.
    GLBuffer const* ir = std::exchange(pendingIr_, nullptr);
    GLBuffer const* visual = std::exchange(pendingVisual_, nullptr);
    return trilateral(ir, visual);
}

FilterResult GLVisAidedTrilateralSharpFilter::take(Object const& object, InputPin const& pin) {
    bool const isIr = &pin == irPin_;
    if (!isIr && &pin != visualPin_) return reportFailure(errc::invalidInputPin);
    GLBuffer const* buffer =
        isIr ? convertBuffer(object, PixelType::undefined) : convertSecondBuffer(object, PixelType::undefined);
    // A refused buffer empties the slot: the one waiting there is its sender's, which has
    // replaced it by the refused object, so a pass with it would read freed memory or the
    // refused pixels.
    GLBuffer*& slot = isIr ? pendingIr_ : pendingVisual_;
    slot = nullptr;
    bool const accepted = buffer != nullptr && !buffer->isEmpty() &&
                          (isIr ? buffer->pixelType == PixelType::f32c1 : glSharpVisualTypes.contains(buffer->pixelType));
    if (!accepted) return reportFailure(errc::invalidInput);
    // A second buffer on the same pin replaces the one waiting: IR 5, IR 6, then a visual image
    // pairs IR 6 with it.
    slot = const_cast<GLBuffer*>(buffer);
    return {};
}

FilterResult GLVisAidedTrilateralSharpFilter::trilateral(GLBuffer const* ir, GLBuffer const* visual) {
    if (ir == nullptr || visual == nullptr || ir->width != visual->width || ir->height != visual->height) {
        return reportFailure(errc::invalidInput);
    }
    // One new frame is not enough on a clean filter: after a pass on IR 7 and visual 7, the pair
    // IR 8 and visual 7 delivers the previous output, while IR 8 and visual 8 draws.
    bool const due = isDirty() || (ir->getFrameId() != lastIrFrame_ && visual->getFrameId() != lastVisualFrame_);
    if (due) {
        FilterResult const drawn = guarded([&] { return draw(*ir, *visual); });
        if (!isSuccess(drawn)) return drawn;
    }
    return output_->deliverInline(getOutputBuffer());
}

FilterResult GLVisAidedTrilateralSharpFilter::draw(GLBuffer const& ir, GLBuffer const& visual) {
    // Checked again although updateImpl() has done so, because trilateral() is public and can be
    // called without it.
    if (getContextPtr() == nullptr) return reportFailure(errc::noOpenGlContext);
    if (majorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;

    // The same alpha goes to the Sobel filter and to this filter's own uniform, so a changed alpha
    // affects both passes.
    sobel_->setParameter(Parameter("alpha", alpha_));
    FilterResult const edges = static_cast<InputPin*>(sobel_->getPin("input"))->receive(visual);
    if (!isSuccess(edges)) return edges;
    auto const* sink = dynamic_cast<BufferSinkFilter const*>(edgeSink_.get());
    auto const* edge = sink != nullptr ? dynamic_cast<GLBuffer const*>(sink->getBuffer()) : nullptr;
    // The shader reads both images with one texel step, so an edge image of another size would
    // pair pixels with the wrong edges.
    if (edge == nullptr || edge->width != ir.width || edge->height != ir.height) {
        detail::logError("GLVisAidedTrilateralSharpFilter::trilateral", "The Sobel pass gave no edge image");
        return reportFailure(errc::executionFailed);
    }

    // Both are read at their own texel centres: nearest sampling keeps the values exact, where
    // linear filtering would mix in neighbours through its rounded weights.
    const_cast<GLBuffer&>(ir).getRenderProperties()->setUseInterpolation(false);
    edge->getRenderProperties()->setUseInterpolation(false);
    FilterResult const created = createOutput(ir.width, ir.height, PixelType::f32c1);
    if (!isSuccess(created)) return created;
    drawPass(ir.width, ir.height, &ir, edge);
    lastIrFrame_ = ir.getFrameId();
    lastVisualFrame_ = visual.getFrameId();
    auto& output = getOutputBuffer();
    output.updateTimeStamp();
    // The output carries the IR image's frame index, not the visual one's.
    output.setFrameIndex(ir.getFrameIndex());
    // Cleared last: setOpenGLParameters() skips the uniforms on a clean filter, so clearing it
    // before drawPass() could leave an old alpha in the program, and an early return above keeps
    // the mark for the next try.
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
