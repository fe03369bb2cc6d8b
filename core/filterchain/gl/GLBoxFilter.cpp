/*
 * Averages the pixels under a box window, in one shader pass for single-row and single-column
 * kernels and, above ES 2, in two for square ones. checkBeforeDraw turns the kernel type and
 * anchor into window_ and, for a square kernel, already runs the vertical pass; preProcessing
 * feeds that image to the filter's own pass in place of the input, and setOpenGLParameters sends
 * the taps along the remaining axis. These steps share window_ and horizontalSource_, so
 * checkBeforeDraw has to succeed before the other two run.
 */
#include "core/filterchain/gl/GLBoxFilter.h"

#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <sstream>

namespace quarn::filterChain {

namespace {

constexpr char glBoxSignature[] = "GLBoxFilter::updateImpl";

EnumFlags<PixelType> const glBoxPixelTypes =
    EnumFlags<PixelType>(PixelType::u8c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1;

struct GlBoxForm {
    KernelType type;
    int width;
    int height;
};

// The type names give the width before the height: kernel1x5 is 1 wide and 5 high, a blur down a
// column. For a type missing here glBoxFormOf answers null, which checkBeforeDraw reports as an
// invalid parameter.
GlBoxForm const glBoxForms[] = {
    {KernelType::kernel5x5, 5, 5}, {KernelType::kernel1x5, 1, 5}, {KernelType::kernel5x1, 5, 1},
    {KernelType::kernel7x7, 7, 7}, {KernelType::kernel1x7, 1, 7}, {KernelType::kernel7x1, 7, 1},
    {KernelType::kernel9x9, 9, 9}, {KernelType::kernel1x9, 1, 9}, {KernelType::kernel9x1, 9, 1},
};

GlBoxForm const* glBoxFormOf(KernelType type) {
    for (auto const& form : glBoxForms) {
        if (form.type == type) return &form;
    }
    return nullptr;
}

// The anchor along an axis of `taps`: -1 the centre; false outside the kernel.
bool glBoxAnchor(int anchor, int taps, int& result) {
    // Integer division centres the odd tap counts: 5 gives 2, 7 gives 3, 9 gives 4. For 5 taps,
    // anchors 0 to 4 pass, while 5 and -2 are refused.
    result = anchor == -1 ? taps / 2 : anchor;
    return result >= 0 && result < taps;
}

}  // namespace

Filter* GLBoxFilter::create() { return new GLBoxFilter(); }

GLBoxFilter::GLBoxFilter()
    : BoxFilter(DeviceType::gpuOpengl, glBoxPixelTypes),
      verticalPass_(vIdentityShaderStr, fSeparableBoxFragment, "Box filter vertical pass") {
    // The axis is set once here; taps, anchor and output type depend on the kernel and input, so
    // checkBeforeDraw sets them.
    auto& inner = verticalPass_.filter();
    inner.setParameter(Parameter("axisX", 0));
    inner.setParameter(Parameter("axisY", 1));
}

GLBoxFilter::~GLBoxFilter() = default;

void GLBoxFilter::release() { delete this; }

bool GLBoxFilter::compileShaders() { return compileShadersInContext(); }

bool GLBoxFilter::init() {
    try {
        // Kept for setOpenGLParameters, because the programs differ in their uniforms: the ES 2
        // one takes both window sides at once, the other a single axis.
        es2Program_ = getContextRef().getMajorVersion() <= 2;
        if (es2Program_) {
            if (!initWithProgram(vIdentityShader_ES2, fBoxFragment_ES2)) return false;
            inputLocation_ = getUniformLocation("s_inputImage");
            tapsXLocation_ = getUniformLocation("tapsX");
            tapsYLocation_ = getUniformLocation("tapsY");
            anchorXLocation_ = getUniformLocation("anchorX");
            anchorYLocation_ = getUniformLocation("anchorY");
            textureWidthLocation_ = getUniformLocation("textureWidth");
            textureHeightLocation_ = getUniformLocation("textureHeight");
            return true;
        }
        if (!initWithProgram(vIdentityShaderStr, fSeparableBoxFragment)) return false;
        inputLocation_ = getUniformLocation("s_inputImage");
        tapsLocation_ = getUniformLocation("taps");
        anchorLocation_ = getUniformLocation("anchor");
        axisXLocation_ = getUniformLocation("axisX");
        axisYLocation_ = getUniformLocation("axisY");
        return true;
    } catch (...) {
        return false;
    }
}

void GLBoxFilter::setOpenGLParameters() {
    glUniform1i(inputLocation_, 1);
    if (es2Program_) {
        // The whole window in one pass.
        glUniform1f(tapsXLocation_, static_cast<float>(window_.width));
        glUniform1f(tapsYLocation_, static_cast<float>(window_.height));
        glUniform1f(anchorXLocation_, static_cast<float>(window_.anchorX));
        glUniform1f(anchorYLocation_, static_cast<float>(window_.anchorY));
        glUniform1f(textureWidthLocation_, static_cast<float>(inputWidth_));
        glUniform1f(textureHeightLocation_, static_cast<float>(inputHeight_));
        return;
    }
    // The own pass runs along the rows, unless the kernel is a single column.
    bool const alongRows = window_.width > 1;
    // For 7 x 7 this sends 7 taps with axis (1, 0), the columns being done already; for kernel1x7
    // the width is 1, so the height's 7 taps go out with axis (0, 1).
    glUniform1i(tapsLocation_, alongRows ? window_.width : window_.height);
    glUniform1i(anchorLocation_, alongRows ? window_.anchorX : window_.anchorY);
    glUniform1i(axisXLocation_, alongRows ? 1 : 0);
    glUniform1i(axisYLocation_, alongRows ? 0 : 1);
}

EnumFlags<PixelType> GLBoxFilter::acceptedPixelTypes() const { return glBoxPixelTypes; }

FilterResult GLBoxFilter::checkBeforeDraw(GLBuffer const& input) {
    GlBoxForm const* form = glBoxFormOf(getKernelType());
    Window window;
    if (form != nullptr) {
        window.width = form->width;
        window.height = form->height;
    }
    // The null test comes first, so anchors are computed for a known form only. The local window
    // leaves window_ unchanged when the settings are refused.
    if (form == nullptr || !glBoxAnchor(getAnchorX(), window.width, window.anchorX) ||
        !glBoxAnchor(getAnchorY(), window.height, window.anchorY)) {
        std::ostringstream text;
        text << "Unsupported box " << getKernelType() << " with anchor (" << getAnchorX() << ", " << getAnchorY()
             << ")";
        detail::logError(glBoxSignature, text.str());
        return reportFailure(errc::invalidParameter);
    }
    window_ = window;
    inputWidth_ = input.width;
    inputHeight_ = input.height;
    // Without this reset, a vertical image left from an earlier square kernel would replace the
    // input of a single-axis one.
    horizontalSource_ = nullptr;
    // ES 2 draws the whole window in one pass (its targets hold no floats for a vertical pass).
    if (window.width > 1 && window.height > 1 && getContextRef().getMajorVersion() > 2) {
        // The vertical pass first, kept in floats so that 8-bit results are rounded once.
        auto& inner = verticalPass_.filter();
        bool const colour = input.pixelType == PixelType::u8c3 || input.pixelType == PixelType::u8c4;
        // u8c3 also goes to four float channels, as GLBuffer has no storage for three.
        inner.setParameter(
            Parameter("outputPixelType", static_cast<int>(colour ? PixelType::f32c4 : PixelType::f32c1)));
        inner.setParameter(Parameter("taps", window.height));
        inner.setParameter(Parameter("anchor", window.anchorY));
        // Two passes of 9 taps take 18 samples per pixel where a whole 9 x 9 window takes 81.
        horizontalSource_ = verticalPass_.run(input, getContext());
        if (horizontalSource_ == nullptr) {
            detail::logError(glBoxSignature, "The vertical pass gave no image");
            return reportFailure(errc::executionFailed);
        }
    }
    return {};
}

FilterResult GLBoxFilter::outputFormat(GLBuffer const& input, OutputFormat& format) {
    format.width = input.width;
    format.height = input.height;
    format.pixelType = input.pixelType;
    return {};
}

// Nearest sampling makes a tap read one texel's value instead of a mix of neighbours.
void GLBoxFilter::prepareInput(GLBuffer& input) { input.getRenderProperties()->setUseInterpolation(false); }

void GLBoxFilter::preProcessing(GLBuffer const* in1, GLBuffer const* in2, GLBuffer const* in3) {
    // A square kernel's own pass reads the vertical pass's image.
    GLFilter::preProcessing(horizontalSource_ != nullptr ? horizontalSource_ : in1, in2, in3);
}

FilterResult GLBoxFilter::updateImpl(Object const& object, InputPin const&) {
    return runSingleInput(object, *this);
}

}  // namespace quarn::filterChain
