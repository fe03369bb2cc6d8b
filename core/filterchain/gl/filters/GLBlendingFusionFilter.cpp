/*
 * Pairs one IR buffer with one visual buffer and draws their weighted blend in a single program
 * pass. Arrivals wait in one slot per input; when both slots are filled they are emptied and the
 * pair goes to update, which compares its frame ids with those of the last drawn pair and leaves
 * the choice between drawing and redelivering to fuseAndDeliver. Drawing prepares the program
 * first, then brings the images to one size, and records the frame ids last, so a pair that failed
 * is not mistaken for a repeat.
 */
#include "core/filterchain/gl/filters/GLBlendingFusionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <GLES3/gl3.h>

#include <utility>

namespace quarn::filterChain {

Filter* GLBlendingFusionFilter::create() { return new GLBlendingFusionFilter(); }

GLBlendingFusionFilter::Locations::~Locations() { detail::noteTeardown("uniform locations"); }

GLBlendingFusionFilter::GLBlendingFusionFilter()
    : inputIr_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u8c3, {})),
      inputVisual_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, {})),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, {})) {
    setName("BlendingFusionFilter");
    makeFusionResize(InterpolationType::cubic, resizeFilter_, resizeSink_);
}

GLBlendingFusionFilter::~GLBlendingFusionFilter() = default;

char const* GLBlendingFusionFilter::getDescription() const { return "A filter that perform blending fusion"; }

void GLBlendingFusionFilter::release() { delete this; }

ParameterTable<GLBlendingFusionFilter> const& GLBlendingFusionFilter::parameterTable() {
    using F = GLBlendingFusionFilter;
    using T = ParameterTable<F>;
    // One table serves all instances: it is built at the first call and holds accessors, not
    // values, which is why the callers pass the filter itself along.
    static T const table{
        T::entry<&F::getBlending, &F::setBlending>("blend"),
        T::entry<&F::getUseVisualDimensions, &F::setUseVisualDimensions>("useVisualDimensions"),
    };
    return table;
}

int GLBlendingFusionFilter::getParameterCount() const { return parameterTable().count(); }

void GLBlendingFusionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLBlendingFusionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLBlendingFusionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

bool GLBlendingFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLBlendingFusionFilter::init() {
    try {
        bool const es3 = majorVersion() > 2;
        // A context of major version 3 takes the first text of each pair, version 2 the _ES2 one.
        // Uniform locations belong to one linked program, so the callback looks them up again with
        // every build.
        return initWithProgram(es3 ? vIdentityShaderStr : vIdentityShader_ES2,
                               es3 ? fBlendingFusionFragment : fBlendingFusionFragment_ES2, [this] {
                                   locations_.inputImage = getUniformLocation("s_inputImage");
                                   locations_.visualImage = getUniformLocation("s_visualImage");
                                   locations_.blend = getUniformLocation("blend");
                               });
    } catch (...) {
        return false;
    }
}

void GLBlendingFusionFilter::setOpenGLParameters() {
    // The program keeps its values between clean passes: they change only with a dirty mark (a
    // parameter, a new program or a new size).
    if (!isDirty() && !isVertexRefresh()) return;
    glUniform1i(locations_.inputImage, 1);
    // The values are texture unit indices, not texture names; they must match the units the pass
    // binds the two images to.
    glUniform1i(locations_.visualImage, 2);
    glUniform1f(locations_.blend, blend_);
}

FilterResult GLBlendingFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&]() -> FilterResult {
        if (&pin != inputIr_ && &pin != inputVisual_) return reportFailure(errc::invalidInputPin);
        bool const isIr = &pin == inputIr_;
        return GLFusionInputs::takeInto(*this, object, isIr, PixelType::u8c3, isIr ? pendingIr_ : pendingVisual_);
    });
    // Success with one slot still empty means the filter is waiting for the partner. The slots are
    // plain pointers that own nothing, so the sender's buffer has to outlive that wait.
    if (!isSuccess(taken) || pendingIr_ == nullptr || pendingVisual_ == nullptr) return taken;
    // Both slots are emptied before the run, so whatever update returns, the next fusion needs two
    // new arrivals.
    GLBuffer const* ir = std::exchange(pendingIr_, nullptr);
    GLBuffer const* visual = std::exchange(pendingVisual_, nullptr);
    return update(ir, visual);
}

FilterResult GLBlendingFusionFilter::update(GLBuffer const* ir, GLBuffer const* visual) {
    // The null tests come first because the frame ids are read through the pointers; the lambda
    // dereferences both as well and may run only for a complete pair.
    bool const unchanged = ir != nullptr && visual != nullptr && ir->getFrameId() == previousIr_ &&
                           visual->getFrameId() == previousVisual_;
    return fuseAndDeliver(ir, visual, unchanged, *output_, [&] { return draw(*ir, *visual); });
}

FilterResult GLBlendingFusionFilter::draw(GLBuffer const& ir, GLBuffer const& visual) {
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    FittedImages fitted;
    FilterResult const fits =
        fitImages(resizeFilter_.get(), resizeSink_.get(), ir, visual, useVisualDimensions_,
                  VisualFit::resized, fitted);
    if (!isSuccess(fits)) return fits;
    // The IR image stretched to the visual size is sampled linearly too.
    if (fitted.ir != &ir) ir.getRenderProperties()->setUseInterpolation(true);
    FilterResult const drawn = drawFused(fitted, ir.colorSpace, nullptr, ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    // The ids are those of the received buffers, not of a resized copy, since update compares
    // received buffers.
    previousIr_ = ir.getFrameId();
    previousVisual_ = visual.getFrameId();
    return {};
}

}  // namespace quarn::filterChain
