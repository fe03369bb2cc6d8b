/*
 * Runs a 3 x 3 edge program over one input image and hands the two-channel float result to the
 * output pin. updateImpl checks the input and the context, draw renders only if the frame or a
 * setting changed, and the output buffer is then delivered either way. The frame id and the dirty
 * mark together decide on that reuse, so both are updated only after the pass has been drawn.
 * Settings arrive through a parameter table shared by all instances.
 */
#include "core/filterchain/gl/filters/GLSuperResolutionSobelFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/detail/GLSamplingScope.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#ifdef CALVORA_TEST_HOOKS
#include <atomic>
#endif

namespace quarn::filterChain {

#ifdef CALVORA_TEST_HOOKS
namespace {

// Atomic, so that a test may switch it while another thread is updating filters.
std::atomic<bool> withholdSobelEdges{false};

}  // namespace

namespace detail {
void setWithholdSobelEdgesForTesting(bool withhold) { withholdSobelEdges.store(withhold); }
}  // namespace detail
#endif

Filter* GLSuperResolutionSobelFilter::create() { return new GLSuperResolutionSobelFilter(); }

// The pins are not kept in members: updateImpl looks the output up by the name given here, so the
// two strings must stay equal. An inactive filter has its input linked to its output for
// forwarding.
GLSuperResolutionSobelFilter::GLSuperResolutionSobelFilter() {
    InputPin* input = addInputPin("input", this, DeviceType::gpuOpengl, {}, {});
    OutputPin* output = addOutputPin("output", this, DeviceType::gpuOpengl, {}, {});
    setName("SuperResolutionSobelFilter");
    input->forwardOnInactiveFilterTo(output);
}

GLSuperResolutionSobelFilter::~GLSuperResolutionSobelFilter() = default;

char const* GLSuperResolutionSobelFilter::getDescription() const {
    return "A filter that a applies a sobel filter on the IR data";
}

void GLSuperResolutionSobelFilter::release() { delete this; }

// Built on the first call and then shared by every instance; the entries name member functions,
// and each access passes in the object it is meant for. The string is the name callers use, so
// renaming it breaks them.
ParameterTable<GLSuperResolutionSobelFilter> const& GLSuperResolutionSobelFilter::parameterTable() {
    using F = GLSuperResolutionSobelFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getAlpha, &F::setAlpha, float>("alpha"),
    };
    return table;
}

int GLSuperResolutionSobelFilter::getParameterCount() const { return parameterTable().count(); }

void GLSuperResolutionSobelFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLSuperResolutionSobelFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLSuperResolutionSobelFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

// The dirty mark does two things here: it makes updateImpl draw again even for the same frame, and
// it lets setOpenGLParameters send the new value.
void GLSuperResolutionSobelFilter::setAlpha(float alpha) {
    if (alpha == alpha_) return;
    alpha_ = alpha;
    setDirty(true);
}

bool GLSuperResolutionSobelFilter::compileShaders() { return compileShadersInContext(); }

// Returning false for ES 2 comes before any program is built. The uniform locations are read in
// the callback and belong to that program, so each rebuild replaces them; an exception also ends
// in false.
bool GLSuperResolutionSobelFilter::init() {
    try {
        GLFilter::init();
        // The program is GLSL ES 3.00: an ES 2 context builds nothing.
        if (majorVersion() <= 2) return false;
        return buildProgram(vShaderStr3x3, fSuperResSobelStr3x3, [&] {
            locations_->inputImage = getUniformLocation("s_inputImage");
            locations_->alpha = getUniformLocation("alpha");
            locations_->texelWidth = getUniformLocation("texelWidth");
            locations_->texelHeight = getUniformLocation("texelHeight");
        });
    } catch (...) {
        return false;
    }
}

void GLSuperResolutionSobelFilter::setOpenGLParameters() {
    // The program is this filter's own and its values change only with a dirty mark (alpha, a
    // new program or a new size): it keeps them between clean passes.
    if (!isDirty() && !isVertexRefresh()) return;
    auto const& output = getOutputBuffer();
    glUniform1i(locations_->inputImage, 1);
    glUniform1f(locations_->alpha, alpha_);
    // The step from one texel to the next in texture coordinates: an output 640 wide gives 1 / 640
    // = 0.0015625. The sizes are the input's as well, since draw creates the output with the
    // input's width and height before the pass.
    glUniform1f(locations_->texelWidth, 1.0f / static_cast<float>(output.width));
    glUniform1f(locations_->texelHeight, 1.0f / static_cast<float>(output.height));
}

FilterResult GLSuperResolutionSobelFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
#ifdef CALVORA_TEST_HOOKS
    // Leaves before any check of the input, so even an unsuitable object counts as success while
    // the hook is set.
    if (withholdSobelEdges.load()) return {};
#endif
    FilterResult const drawn = guarded([&]() -> FilterResult {
        // There is no conversion here: an object that is not a GL buffer casts to null and is
        // refused together with empty buffers and other pixel types.
        auto const* buffer = dynamic_cast<GLBuffer const*>(&object);
        if (buffer == nullptr || buffer->isEmpty() ||
            (buffer->pixelType != PixelType::u8c3 && buffer->pixelType != PixelType::f32c1)) {
            return reportFailure(errc::invalidInput);
        }
        if (!isSuccess(verifyGlContext(buffer))) return reportFailure(errc::noOpenGlContext);
        if (majorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        // Leaves only the lambda, not the function: the kept output is still delivered below. If
        // frame 7 arrives twice with the same alpha, it is drawn once and delivered twice.
        if (!isDirty() && buffer->getFrameId() == lastFrame_) return {};
        return draw(*const_cast<GLBuffer*>(buffer));
    });
    if (!isSuccess(drawn)) return drawn;
    // The cast relies on the constructor having made the pin of this name as an output pin. The
    // result of the delivery becomes the result of this update.
    return static_cast<OutputPin*>(getPin("output"))->deliverInline(getOutputBuffer());
}

FilterResult GLSuperResolutionSobelFilter::draw(GLBuffer& input) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    // Two float channels per pixel, whichever of the two input types came in. The output must
    // exist before the pass, because the texel size is computed from it.
    FilterResult const created = createOutput(input.width, input.height, PixelType::f32c2);
    if (!isSuccess(created)) return created;
    // The window is read at texel centres: nearest sampling keeps them exact. The input is its
    // sender's: it gets its own filtering back after the pass.
    detail::GLSamplingScope const nearest(input, false);
    drawPass(input.width, input.height, &input);
    // Recorded only after the pass. A refusal further up leaves the old id and the dirty mark, so
    // the same frame is tried again instead of being answered with an outdated output.
    lastFrame_ = input.getFrameId();
    getOutputBuffer().updateTimeStamp();
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
