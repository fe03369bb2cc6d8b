#include "core/filterchain/gl/filters/GLConversionFilter.h"

#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <cmath>
#include <string>
#include <vector>

namespace quarn::filterChain {

namespace {

struct GlConversionForm {
    ConversionType type;
    PixelType input;
    PixelType output;
    ColorSpaceType outputSpace;  // undefined: the output's stays
    char const* const* es3;
    char const* const* es2;  // null: ES 3 only
};

GlConversionForm const glConversionForms[] = {
    {ConversionType::ycbcrJfifToBgra, PixelType::u8c3, PixelType::u8c4, ColorSpaceType::bgra,
     &fYCbCrJFIFToBGRAFragment, &fYCbCrJFIFToBGRAFragment_ES2},
    {ConversionType::ycbcr601ToBgra, PixelType::u8c3, PixelType::u8c4, ColorSpaceType::bgra,
     &fYCbCr601ToBGRAFragment, &fYCbCr601ToBGRAFragment_ES2},
    {ConversionType::rgbToBgra, PixelType::u8c3, PixelType::u8c4, ColorSpaceType::bgra, &fRGBToBGRAFragment,
     &fRGBToBGRAFragment_ES2},
    {ConversionType::rgbToRgba, PixelType::u8c3, PixelType::u8c4, ColorSpaceType::rgba, &fRGBToRGBAFragment,
     &fRGBToRGBAFragment_ES2},
    {ConversionType::ycbcrJfifToRgb, PixelType::u8c3, PixelType::u8c3, ColorSpaceType::rgb,
     &fYCbCrJFIFToRGBFragment, &fYCbCrJFIFToRGBFragment_ES2},
    {ConversionType::ycbcr601ToRgb, PixelType::u8c3, PixelType::u8c3, ColorSpaceType::rgb, &fYCbCr601ToRGBFragment,
     &fYCbCr601ToRGBFragment_ES2},
    {ConversionType::ycbcrJfifToBgr, PixelType::u8c3, PixelType::u8c3, ColorSpaceType::bgr,
     &fYCbCrJFIFToBGRFragment, &fYCbCrJFIFToBGRFragment_ES2},
    {ConversionType::ycbcr601ToBgr, PixelType::u8c3, PixelType::u8c3, ColorSpaceType::bgr, &fYCbCr601ToBGRFragment,
     &fYCbCr601ToBGRFragment_ES2},
    {ConversionType::ycbcrJfifToRgba, PixelType::u8c3, PixelType::u8c4, ColorSpaceType::rgba,
     &fYCbCrJFIFToRGBAFragment, &fYCbCrJFIFToRGBAFragment_ES2},
    {ConversionType::ycbcr601ToRgba, PixelType::u8c3, PixelType::u8c4, ColorSpaceType::rgba,
     &fYCbCr601ToRGBAFragment, &fYCbCr601ToRGBAFragment_ES2},
    {ConversionType::ycbcrJfifToHsv, PixelType::u8c3, PixelType::u8c3, ColorSpaceType::hsv,
     &fYCbCrJFIFToHSVFragment, &fYCbCrJFIFToHSVFragment_ES2},
    {ConversionType::hsvToYcbcrJfif, PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif,
     &fHSVToYCbCrJFIFFragment, &fHSVToYCbCrJFIFFragment_ES2},
    {ConversionType::ushortToFloat, PixelType::u16c1, PixelType::f32c1, ColorSpaceType::undefined,
     &fConvert16uC1To32fC1Fragment, nullptr},
    {ConversionType::floatToUshort, PixelType::f32c1, PixelType::u16c1, ColorSpaceType::undefined,
     &fConvert32fC1To16uC1Fragment, nullptr},
    {ConversionType::rgbToYcbcrJfif, PixelType::u8c3, PixelType::u8c3, ColorSpaceType::ycbcrJfif,
     &fRGBToYCbCrJFIFFragment, &fRGBToYCbCrJFIFFragment_ES2},
    {ConversionType::rgbaToYcbcrJfif, PixelType::u8c4, PixelType::u8c3, ColorSpaceType::ycbcrJfif,
     &fRGBToYCbCrJFIFFragment, &fRGBToYCbCrJFIFFragment_ES2},
};

GlConversionForm const* glConversionFormOf(ConversionType type) {
    for (auto const& form : glConversionForms) {
        if (form.type == type) return &form;
    }
    return nullptr;
}

// The hue and saturation factors of OpenCV's full-range HSV to RGB for bytes, which the CPU
// conversion runs: h = 6 H / 255 and s = S / 255 in single precision, f = h - floor(h), and
// 1 - s f (columns 0 … 255) and 1 - s (1 - f) (columns 256 … 511) with the product unrounded,
// as its vector code computes them with fused multiply-adds. Row S, column H. GLSL ES 3.00
// has no fused multiply-add, so the program reads these factors instead of computing them.
constexpr int kHsvFactorColumns = 512;

std::vector<float> hsvToRgbFactors() {
    std::vector<float> factors(static_cast<std::size_t>(kHsvFactorColumns) * 256);
    float const hueScale = 6.0f / 255.0f;
    float const byteScale = 1.0f / 255.0f;
    for (int saturation = 0; saturation < 256; ++saturation) {
        float const s = static_cast<float>(saturation) * byteScale;
        float* row = &factors[static_cast<std::size_t>(saturation) * kHsvFactorColumns];
        for (int hue = 0; hue < 256; ++hue) {
            float const h = static_cast<float>(hue) * hueScale;
            float const f = h - std::floor(h);
            row[hue] = std::fma(-s, f, 1.0f);
            row[256 + hue] = std::fma(-s, 1.0f - f, 1.0f);
        }
    }
    return factors;
}

}  // namespace

Filter* GLConversionFilter::create() { return new GLConversionFilter(); }

GLConversionFilter::GLConversionFilter()
    : ConversionFilter(DeviceType::gpuOpengl,
                       EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1) {}

GLConversionFilter::~GLConversionFilter() = default;

void GLConversionFilter::release() { delete this; }

void GLConversionFilter::setConversionType(ConversionType type) {
    if (type != getConversionType()) setReinitialize(true);
    ConversionFilter::setConversionType(type);
}

bool GLConversionFilter::compileShaders() { return compileShadersInContext(); }

bool GLConversionFilter::init() {
    try {
        GLFilter::init();
        GlConversionForm const* form = glConversionFormOf(getConversionType());
        if (form == nullptr) return true;  // nothing to compile: such a type is refused per frame
        bool const es3 = getContextRef().getMajorVersion() > 2;
        if (!es3 && form->es2 == nullptr) return true;  // refused per frame on ES 2
        bool const built = es3 ? GLFilter::compileShaders(vIdentityShaderStr, *form->es3)
                               : GLFilter::compileShaders(vIdentityShader_ES2, *form->es2);
        // Answers true for a program that did not build, too: the run refuses a frame then.
        if (!built) return true;
        *inputLocation_ = getUniformLocation("s_inputImage");
        setInitialized(true);
        setVertexRefresh(true);
        setReinitialize(false);
        if (!usesHsvFactors()) return true;
        hsvFactorsLocation_ = getUniformLocation("s_hsvFactors");
        if (hsvFactors_ != nullptr) return true;
        auto factors = std::make_unique<GLBuffer>();
        factors->setContext(getContext());
        std::vector<float> const values = hsvToRgbFactors();
        if (!factors->upload(reinterpret_cast<std::uint8_t const*>(values.data()),
                             kHsvFactorColumns * static_cast<int>(sizeof(float)), kHsvFactorColumns, 256,
                             PixelType::f32c1)) {
            detail::logError("GLConversionFilter::init", "The HSV factor table could not be uploaded");
            // Without its table the program would draw with nothing bound on unit 2: the filter
            // stays uninitialised, so frames are refused until an init uploads the table.
            setInitialized(false);
            return false;
        }
        hsvFactors_ = std::move(factors);
        return true;
    } catch (...) {
        return false;
    }
}

void GLConversionFilter::setOpenGLParameters() {
    if (isDirty() || isVertexRefresh()) {
        glUniform1i(*inputLocation_, 1);
        if (usesHsvFactors()) glUniform1i(hsvFactorsLocation_, 2);
    }
}

bool GLConversionFilter::usesHsvFactors() const {
    return getConversionType() == ConversionType::hsvToYcbcrJfif && getContextRef().getMajorVersion() > 2;
}

void GLConversionFilter::bindHsvFactors() {
    if (!usesHsvFactors() || hsvFactors_ == nullptr) return;
    glActiveTexture(GL_TEXTURE2);
    hsvFactors_->bindTexture();
    glActiveTexture(GL_TEXTURE0);
}

bool GLConversionFilter::createResultBuffer(int width, int height) {
    GlConversionForm const* form = glConversionFormOf(getConversionType());
    if (form == nullptr) return false;
    if (!isSuccess(createOutput(width, height, form->output))) return false;
    if (form->outputSpace != ColorSpaceType::undefined) getOutputBuffer().colorSpace = form->outputSpace;
    return true;
}

// Every pin type is taken, but a program reads only textures of its sampler's kind: the colour
// programs read normalized or float texels (u8c3, u8c4, f32c1; the first three channels), the
// numeric ones their own type. An integer texture through a float sampler, or the reverse, reads
// undefined values.
bool GLConversionFilter::readable(Buffer const& input) const {
    if (input.isEmpty()) return false;
    GlConversionForm const* form = glConversionFormOf(getConversionType());
    if (form == nullptr) return true;
    if (form->input == PixelType::u16c1 || form->input == PixelType::f32c1) return input.pixelType == form->input;
    return input.pixelType == PixelType::u8c3 || input.pixelType == PixelType::u8c4 ||
           input.pixelType == PixelType::f32c1;
}

// The input is readable: updateImpl refused one that is not before a context was looked for.
FilterResult GLConversionFilter::checkInput(Buffer const& input) {
    GlConversionForm const* form = glConversionFormOf(getConversionType());
    if (form == nullptr) {
        detail::logError("GLConversionFilter::updateImpl",
                         "Conversion type " + std::to_string(static_cast<int>(getConversionType())) +
                             " has no OpenGL ES form");
        return reportFailure(errc::notImplemented);
    }
    bool const es2 = getContextRef().getMajorVersion() <= 2;
    if (es2 && (input.pixelType == PixelType::u16c1 || input.pixelType == PixelType::f32c1 || form->es2 == nullptr)) {
        return reportFailure(errc::unsupportedOpenGlVersion);
    }
    return {};
}

FilterResult GLConversionFilter::outputFormat(GLBuffer const& input, OutputFormat& format) const {
    GlConversionForm const* form = glConversionFormOf(getConversionType());
    format.width = input.width;
    format.height = input.height;
    format.pixelType = form->output;
    if (form->outputSpace != ColorSpaceType::undefined) format.colorSpace = form->outputSpace;
    return {};
}

FilterResult GLConversionFilter::updateImpl(Object const& object, InputPin const& pin) {
    // A frame the filter cannot convert is refused before a context is looked for, so it reads
    // errc 2 whether or not a context can be had.
    if (isActive()) {
        auto const* buffer = dynamic_cast<Buffer const*>(&object);
        if (buffer == nullptr || !pin.getPixelTypes().contains(buffer->pixelType) || !readable(*buffer)) {
            return reportFailure(errc::invalidInput);
        }
    }
    // The colour space the current type demands of its input.
    constexpr FilterResult (ConversionFilter::*checkType)(Buffer const&) const = &GLConversionFilter::checkInputType;
    return runSingleInput(object, GLRunSteps(*this, lastFrame_, *getOutputPin())
                                      .adoptsInputContext()
                                      .accepts<&GLConversionFilter::readable>()
                                      .checksInput<&GLConversionFilter::checkInput>()
                                      .checksBeforeDraw<checkType>()
                                      .outputs<&GLConversionFilter::outputFormat>()
                                      .prepares<&GLConversionFilter::bindHsvFactors>());
}

}  // namespace quarn::filterChain
