#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFusionResize.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace quarn::filterChain {

Filter* GLVantixFusionFilter::create() { return new GLVantixFusionFilter(); }

GLVantixFusionFilter::Locations::~Locations() { detail::noteTeardown("uniform locations"); }

GLVantixFusionFilter::GLVantixFusionFilter()
    : GLFusionFilter(), VantixFusionFilter(DeviceType::gpuOpengl),
      resize_("GLResizeFilter"),
      box_("GLBoxFilter") {
    resize_.setParameter(Parameter::fromEnum("interpolation", InterpolationType::cubic));
    box_.setParameter(Parameter::fromEnum("kernelType", getKernelType()));
}

// The members go in reverse order: the box connector, the resize connector, the locations.
GLVantixFusionFilter::~GLVantixFusionFilter() = default;

void GLVantixFusionFilter::release() { delete this; }

bool GLVantixFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLVantixFusionFilter::init() {
    try {
        bool const es3 = majorVersion() > 2;
        return initWithProgram(es3 ? vIdentityShaderStr : vIdentityShader_ES2,
                               es3 ? fVantixFusionFragment : fVantixFusionFragment_ES2, [this] {
                                   locations_.inputImage = getUniformLocation("s_inputImage");
                                   locations_.visualImage = getUniformLocation("s_visualImage");
                                   locations_.convolvedVisualImage = getUniformLocation("s_convolvedVisualImage");
                                   locations_.alpha = getUniformLocation("alpha");
                                   locations_.minY = getUniformLocation("minY");
                                   locations_.maxY = getUniformLocation("maxY");
                                   locations_.minValue = getUniformLocation("minValue");
                                   locations_.maxValue = getUniformLocation("maxValue");
                               });
    } catch (...) {
        return false;
    }
}

void GLVantixFusionFilter::setOpenGLParameters() {
    // The program is this filter's own and its values change only with a dirty mark (a
    // parameter, a new program or a new size): it keeps them between clean passes.
    if (!isDirty() && !isVertexRefresh()) return;
    glUniform1i(locations_.inputImage, 1);
    glUniform1i(locations_.visualImage, 2);
    glUniform1i(locations_.convolvedVisualImage, 3);
    // The strength limited to ±256 (NaN: 0), as the CPU fusion limits it: beyond, every
    // non-zero detail already moves the luma to one end of its range.
    float const alpha = getAlpha();
    glUniform1f(locations_.alpha, std::isnan(alpha) ? 0.0f : std::clamp(alpha, -256.0f, 256.0f));
    // The limits as fractions of the unit range: the luma 16/256 … 235/256 (stored as the bytes
    // 16 … 234), the detail −0.5 … 127/256.
    glUniform1f(locations_.minY, 0.0625f);
    glUniform1f(locations_.maxY, 0.91796875f);
    glUniform1f(locations_.minValue, -0.5f);
    glUniform1f(locations_.maxValue, 0.49609375f);
}

FilterResult GLVantixFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    bool const isIr = &pin == getInputIrPin();
    bool const wasEmpty = isIr ? pendingIr_ == nullptr : pendingVisual_ == nullptr;
    FilterResult const taken = guarded([&]() -> FilterResult {
        // The context comes first, whatever the pin: given none, the filter makes its own
        // through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        if (!isIr && &pin != getInputVisualPin()) return reportFailure(errc::invalidInputPin);
        return GLFusionInputs::takeInto(*this, object, isIr,
                                        isIr ? EnumFlags<PixelType>(PixelType::u8c3)
                                             : EnumFlags<PixelType>(PixelType::u8c1, PixelType::u8c3),
                                        isIr ? pendingIr_ : pendingVisual_);
    });
    if (!isSuccess(taken)) return taken;
    if (wasEmpty) setDirty(true);
    if (pendingIr_ == nullptr || pendingVisual_ == nullptr) return taken;
    GLBuffer const* ir = std::exchange(pendingIr_, nullptr);
    GLBuffer const* visual = std::exchange(pendingVisual_, nullptr);
    return update(ir, visual);
}

FilterResult GLVantixFusionFilter::update(GLBuffer const* ir, GLBuffer const* visual) {
    bool const unchanged = ir != nullptr && visual != nullptr && ir->getFrameId() == getSrcPreviousFrameIR() &&
                           visual->getFrameId() == getSrcPreviousFrameVisual();
    return fuseAndDeliver(ir, visual, unchanged, *getOutputPin(), [&] { return draw(*ir, *visual); });
}

FilterResult GLVantixFusionFilter::resizedTo(GLBuffer const& image, int width, int height, GLBuffer const*& result) {
    result = &image;
    if (image.width == width && image.height == height) return {};
    resize_.setParameter(Parameter("scaleFactorX", detail::fusionScaleFactor(width, image.width)));
    resize_.setParameter(Parameter("scaleFactorY", detail::fusionScaleFactor(height, image.height)));
    result = dynamic_cast<GLBuffer const*>(resize_.update(image));
    if (result != nullptr && result->width == width && result->height == height) {
        // The sender's image, stretched, is left sampled linearly, whatever the resize set.
        image.getRenderProperties()->setUseInterpolation(true);
        return {};
    }
    detail::logError("GLVantixFusionFilter::update", "The inner resize gave no image of " + std::to_string(width) +
                                                         "x" + std::to_string(height));
    return reportFailure(errc::executionFailed);
}

FilterResult GLVantixFusionFilter::blurred(GLBuffer const& visual, GLBuffer const*& result) {
    box_.getFilter()->setGLContext(getContext());
    // The blur of the filter's own kernel type: a row or a column for the one-axis types; a type
    // the box filter has no program for gives no image.
    box_.setParameter(Parameter::fromEnum("kernelType", getKernelType()));
    result = dynamic_cast<GLBuffer const*>(box_.update(visual));
    if (result != nullptr && result->width == visual.width && result->height == visual.height) return {};
    detail::logError("GLVantixFusionFilter::update", "The inner box filter gave no image");
    return reportFailure(errc::executionFailed);
}

FilterResult GLVantixFusionFilter::draw(GLBuffer const& ir, GLBuffer const& visual) {
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    resize_.getFilter()->setGLContext(getContext());
    bool const useVisual = getUseVisualDimensions();
    FittedImages fitted{&ir, &visual};
    FilterResult const fits = useVisual ? resizedTo(ir, visual.width, visual.height, fitted.ir)
                                        : resizedTo(visual, ir.width, ir.height, fitted.visual);
    if (!isSuccess(fits)) return fits;
    // The output first (in the IR colour space), then the blur.
    FilterResult const created = createOutput(fitted.ir->width, fitted.ir->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    getOutputBuffer().colorSpace = ir.colorSpace;
    GLBuffer const* blur = nullptr;
    FilterResult const boxed = blurred(*fitted.visual, blur);
    if (!isSuccess(boxed)) return boxed;
    // The blurred image is sampled linearly as well.
    blur->getRenderProperties()->setUseInterpolation(true);
    FilterResult const drawn = drawFused(fitted, ir.colorSpace, blur, ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    setSrcPreviousFrameIR(ir.getFrameId());
    setSrcPreviousFrameVisual(visual.getFrameId());
    return {};
}

}  // namespace quarn::filterChain
