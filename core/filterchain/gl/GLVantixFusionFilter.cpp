/*
 * Blends detail from a visual image into an infrared one on the GPU, using the visual image
 * together with a blurred copy of it. updateImpl collects the two inputs and hands them to update,
 * which either redraws or delivers the existing output again. draw brings both images to one size,
 * has blurred make the smoothed copy, and renders all three into the output. OpenGL ES 2 and later
 * versions use different shaders and different box filters, chosen by the major version at each
 * step.
 */
#include "core/filterchain/gl/GLVantixFusionFilter.h"

#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/detail/GLContextGuard.h"
#include "core/filterchain/detail/VantixBlur.h"
#include "core/filterchain/gl/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>

namespace quarn::filterChain {

Filter* GLVantixFusionFilter::create() { return new GLVantixFusionFilter(); }

GLVantixFusionFilter::GLVantixFusionFilter()
    : VantixFusionFilter(DeviceType::gpuOpengl),
      inputs_(getInputIrPin(), PixelType::u8c3, getInputVisualPin(),
              EnumFlags<PixelType>(PixelType::u8c1, PixelType::u8c3)),
      resize_(InterpolationType::cubic),
      es2Box_(vIdentityShader_ES2, fSquareBoxFragment_ES2, "Box filter") {
    box_.setName("Box filter");
    boxSink_.setName("Box sink filter");
    boxSink_.setInline(true);
    // The inner box filter delivers into an inline sink, from which blurred picks up the image
    // once receive returns. This wiring is made once and serves each later blur.
    box_.getOutputPin()->connect(*boxSink_.getInputPin());
}

GLVantixFusionFilter::~GLVantixFusionFilter() = default;

void GLVantixFusionFilter::release() { delete this; }

bool GLVantixFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLVantixFusionFilter::init() {
    try {
        // The vertex and fragment shaders have to come from the same set, so one flag selects
        // both.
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
    // Units 1, 2 and 3 follow the order in which draw passes the images to drawPass: infrared,
    // visual, blurred.
    glUniform1i(irLocation_, 1);
    glUniform1i(visualLocation_, 2);
    glUniform1i(blurredLocation_, 3);
    // The strength limited to ±256 (NaN: 0), as the CPU fusion limits it: beyond, every
    // non-zero detail already moves the luma to one end of 16 … 235.
    float const alpha = getAlpha();
    // NaN is tested first because the comparisons in std::clamp are false for it and would let it
    // through. A strength of 300 becomes 256.
    glUniform1f(alphaLocation_, std::isnan(alpha) ? 0.0f : std::clamp(alpha, -256.0f, 256.0f));
    // The limits in bytes: the luma of 16 … 235, the detail of -128 … 127.
    glUniform1f(minYLocation_, 16.0f);
    glUniform1f(maxYLocation_, 235.0f);
    glUniform1f(minValueLocation_, -128.0f);
    glUniform1f(maxValueLocation_, 127.0f);
}

FilterResult GLVantixFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    // This has to be read before take stores the new object, or the slot would never look empty.
    bool const wasEmpty = &pin == getInputIrPin() ? inputs_.ir() == nullptr : inputs_.visual() == nullptr;
    FilterResult const taken = guarded([&] { return inputs_.take(*this, object, pin); });
    if (!isSuccess(taken)) return taken;
    // The slots are emptied after each complete pair, so the first frame on a pin in every round
    // marks the filter dirty. A pair that comes through the pins is therefore drawn even when its
    // frame ids repeat.
    if (wasEmpty) setDirty(true);
    if (!inputs_.complete()) return taken;
    GLBuffer const* ir = inputs_.ir();
    GLBuffer const* visual = inputs_.visual();
    inputs_.clear();
    return update(ir, visual);
}

FilterResult GLVantixFusionFilter::update(GLBuffer const* ir, GLBuffer const* visual) {
    if (ir == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    FilterResult const drawn = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext(ir))) return reportFailure(errc::noOpenGlContext);
        // A skipped draw still succeeds, and the output of the previous draw is delivered below. A
        // changed setting must set the dirty flag to get past this test, since the ids alone do
        // not show it.
        if (!isDirty() && ir->getFrameId() == getSrcPreviousFrameIR() &&
            visual->getFrameId() == getSrcPreviousFrameVisual()) {
            return {};
        }
        return draw(*ir, *visual);
    });
    if (!isSuccess(drawn)) return drawn;
    return getOutputPin()->deliverInline(getOutputBuffer());
}

FilterResult GLVantixFusionFilter::blurred(GLBuffer const& visual, GLBuffer const*& result) {
    if (majorVersion() <= 2) {
        // The shader works with the size of the image being blurred, so the width and height are
        // set again on every call, before run.
        es2Box_.filter().setParameter(Parameter("taps", static_cast<float>(detail::vantixBlurSize(getKernelType()))));
        es2Box_.filter().setParameter(Parameter("textureWidth", static_cast<float>(visual.width)));
        es2Box_.filter().setParameter(Parameter("textureHeight", static_cast<float>(visual.height)));
        result = es2Box_.run(visual, getContext());
    } else {
        box_.setGLContext(getContext());
        box_.setKernelType(detail::vantixBlurKernel(getKernelType()));
        // This call runs the box filter and fills the sink, so the context and the kernel type
        // must be set before it.
        FilterResult const handed = box_.getInputPin()->receive(visual);
        if (!isSuccess(handed)) return handed;
        result = dynamic_cast<GLBuffer const*>(boxSink_.getInlineBuffer());
    }
    // A blur of another size would not line up with the visual image pixel for pixel, so it counts
    // as a failure just like a missing one.
    if (result != nullptr && result->width == visual.width && result->height == visual.height) return {};
    detail::logError("GLVantixFusionFilter::update", "The inner box filter gave no image");
    return reportFailure(errc::executionFailed);
}

FilterResult GLVantixFusionFilter::draw(GLBuffer const& ir, GLBuffer const& visual) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    GLBuffer const* fittedIr = &ir;
    GLBuffer const* fittedVisual = &visual;
    // One image is resized to the other, and the pointer of the untouched one keeps its original.
    // With infrared 160x120 and visual 640x480, using visual dimensions enlarges the infrared
    // image to 640x480; otherwise the visual image shrinks to 160x120.
    FilterResult const fitted = getUseVisualDimensions()
                                    ? resize_.fit(*this, ir, visual.width, visual.height, fittedIr)
                                    : resize_.fit(*this, visual, ir.width, ir.height, fittedVisual);
    if (!isSuccess(fitted)) return fitted;
    GLBuffer const* blur = nullptr;
    // The blur is taken from the fitted visual image, so it already has the output size.
    FilterResult const boxed = blurred(*fittedVisual, blur);
    if (!isSuccess(boxed)) return boxed;
    // After fitting, both images have the same size, so the infrared one can stand for the output
    // in either mode.
    FilterResult const created = createOutput(fittedIr->width, fittedIr->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    output.colorSpace = ir.colorSpace;
    drawPass(fittedIr->width, fittedIr->height, fittedIr, fittedVisual, blur);

    // The ids come from the incoming images, not the fitted ones, because update compares against
    // incoming images. Every earlier return skips this block, so a failed draw leaves the ids and
    // the dirty flag as they were.
    setSrcPreviousFrameIR(ir.getFrameId());
    setSrcPreviousFrameVisual(visual.getFrameId());
    output.updateTimeStamp();
    output.setFrameIndex(ir.getFrameIndex());
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
