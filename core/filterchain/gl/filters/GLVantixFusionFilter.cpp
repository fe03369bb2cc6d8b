#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>

namespace quarn::filterChain {

Filter* GLVantixFusionFilter::create() { return new GLVantixFusionFilter(); }

GLVantixFusionFilter::GLVantixFusionFilter()
    : VantixFusionFilter(DeviceType::gpuOpengl),
      GLFusionFilter(InterpolationType::cubic) {
    attachInputs(getInputIrPin(), PixelType::u8c3, getInputVisualPin(),
                 EnumFlags<PixelType>(PixelType::u8c1, PixelType::u8c3));
    box_.setKernelType(getKernelType());
    box_.setName("Box filter");
    boxSink_.setName("Box sink filter");
    boxSink_.setInline(true);
    box_.getOutputPin()->connect(*boxSink_.getInputPin());
}

GLVantixFusionFilter::~GLVantixFusionFilter() = default;

void GLVantixFusionFilter::release() { delete this; }

bool GLVantixFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLVantixFusionFilter::init() {
    try {
        bool const es3 = majorVersion() > 2;
        if (!initWithProgram(es3 ? vIdentityShaderStr : vIdentityShader_ES2,
                             es3 ? fVantixFusionFragment : fVantixFusionFragment_ES2)) {
            return false;
        }
        irLocation_ = getUniformLocation("s_inputImage");
        visualLocation_ = getUniformLocation("s_visualImage");
        blurredLocation_ = getUniformLocation("s_convolvedVisualImage");
        alphaLocation_ = getUniformLocation("alpha");
        minYLocation_ = getUniformLocation("minY");
        maxYLocation_ = getUniformLocation("maxY");
        minValueLocation_ = getUniformLocation("minValue");
        maxValueLocation_ = getUniformLocation("maxValue");
        return true;
    } catch (...) {
        return false;
    }
}

void GLVantixFusionFilter::setOpenGLParameters() {
    // The program is this filter's own and its values change only with a dirty mark (a
    // parameter, a new program or a new size): it keeps them between clean passes.
    if (!isDirty() && !isVertexRefresh()) return;
    glUniform1i(irLocation_, 1);
    glUniform1i(visualLocation_, 2);
    glUniform1i(blurredLocation_, 3);
    // The strength limited to ±256 (NaN: 0), as the CPU fusion limits it: beyond, every
    // non-zero detail already moves the luma to one end of its range.
    float const alpha = getAlpha();
    glUniform1f(alphaLocation_, std::isnan(alpha) ? 0.0f : std::clamp(alpha, -256.0f, 256.0f));
    // The limits as fractions of the unit range: the luma 16/256 … 235/256 (stored as the bytes
    // 16 … 234), the detail −0.5 … 127/256.
    glUniform1f(minYLocation_, 0.0625f);
    glUniform1f(maxYLocation_, 0.91796875f);
    glUniform1f(minValueLocation_, -0.5f);
    glUniform1f(maxValueLocation_, 0.49609375f);
}

FilterResult GLVantixFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    bool const wasEmpty = &pin == getInputIrPin() ? inputs().ir() == nullptr : inputs().visual() == nullptr;
    FilterResult const taken = guarded([&]() -> FilterResult {
        // The context comes first, whatever the pin: given none, the filter makes its own
        // through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        return inputs().take(*this, object, pin);
    });
    if (!isSuccess(taken)) return taken;
    if (wasEmpty) setDirty(true);
    if (!inputs().complete()) return taken;
    GLBuffer const* ir = inputs().ir();
    GLBuffer const* visual = inputs().visual();
    inputs().clear();
    return update(ir, visual);
}

FilterResult GLVantixFusionFilter::update(GLBuffer const* ir, GLBuffer const* visual) {
    bool const unchanged = ir != nullptr && visual != nullptr && ir->getFrameId() == getSrcPreviousFrameIR() &&
                           visual->getFrameId() == getSrcPreviousFrameVisual();
    return fuseAndDeliver(ir, visual, unchanged, *getOutputPin(), [&] { return draw(*ir, *visual); });
}

FilterResult GLVantixFusionFilter::blurred(GLBuffer const& visual, GLBuffer const*& result) {
    box_.setGLContext(getContext());
    // The blur of the filter's own kernel type: a row or a column for the one-axis types; a type
    // the box filter has no program for is refused by it (errc 3), nothing drawn.
    box_.setKernelType(getKernelType());
    FilterResult const handed = box_.getInputPin()->receive(visual);
    if (!isSuccess(handed)) return handed;
    result = dynamic_cast<GLBuffer const*>(boxSink_.getInlineBuffer());
    if (result != nullptr && result->width == visual.width && result->height == visual.height) return {};
    detail::logError("GLVantixFusionFilter::update", "The inner box filter gave no image");
    return reportFailure(errc::executionFailed);
}

FilterResult GLVantixFusionFilter::draw(GLBuffer const& ir, GLBuffer const& visual) {
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    FittedImages fitted;
    FilterResult const fits = fitImages(ir, visual, getUseVisualDimensions(), fitted);
    if (!isSuccess(fits)) return fits;
    GLBuffer const* blur = nullptr;
    FilterResult const boxed = blurred(*fitted.visual, blur);
    if (!isSuccess(boxed)) return boxed;
    FilterResult const drawn = drawFused(fitted, ir.colorSpace, blur, ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    setSrcPreviousFrameIR(ir.getFrameId());
    setSrcPreviousFrameVisual(visual.getFrameId());
    return {};
}

}  // namespace quarn::filterChain
