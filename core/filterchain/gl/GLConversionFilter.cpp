/*
 * Converts a frame to another colour space or pixel type by drawing it through one fragment
 * shader. A single table ties a conversion type to its input and output pixel types, its output
 * colour space and its shaders for ES 3 and ES 2, and the methods look up their answers there by
 * the type currently set. init builds the program for that type, and updateImpl passes the frame
 * on to runSingleInput together with the filter itself. A conversion without a usable shader still
 * initialises successfully; checkInput then refuses its frames with a specific error code.
 */
#include "core/filterchain/gl/GLConversionFilter.h"

#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <string>

namespace quarn::filterChain {

namespace {

// The shader members point at the string variables, not at the text, so a row holds plain
// addresses and the string pointer is read later, in init.
struct GlConversionForm {
    ConversionType type;
    PixelType input;
    PixelType output;
    ColorSpaceType outputSpace;  // undefined: the output's stays
    char const* const* es3;
    char const* const* es2;  // null: ES 3 only
};

// A type must have one row, since the lookup stops at the first match. rgbToYcbcrJfif and
// rgbaToYcbcrJfif share their shaders and differ in the input they take, u8c3 against u8c4. The
// two rows between u16c1 and f32c1 have no ES 2 shader and name no colour space.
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

// Null means that the type has no row, so a caller must settle that case before it reads a member.
GlConversionForm const* glConversionFormOf(ConversionType type) {
    for (auto const& form : glConversionForms) {
        if (form.type == type) return &form;
    }
    return nullptr;
}

}  // namespace

Filter* GLConversionFilter::create() { return new GLConversionFilter(); }

// These flags are the union of the table's input and output pixel types; a new row with another
// type has to extend them.
GLConversionFilter::GLConversionFilter()
    : ConversionFilter(DeviceType::gpuOpengl,
                       EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1) {}

GLConversionFilter::~GLConversionFilter() = default;

void GLConversionFilter::release() { delete this; }

// The comparison has to come before the base call, because afterwards the old type is gone. A
// changed type requests a new program, as the built one belongs to the old row; setting the same
// type again keeps it.
void GLConversionFilter::setConversionType(ConversionType type) {
    if (type != getConversionType()) setReinitialize(true);
    ConversionFilter::setConversionType(type);
}

bool GLConversionFilter::compileShaders() { return compileShadersInContext(); }

// The major version picks both shaders together, because a vertex and a fragment shader of
// different language versions do not link. For rgbToBgra, version 3 takes fRGBToBGRAFragment and
// version 2 takes fRGBToBGRAFragment_ES2. An exception on the way is reported as false.
bool GLConversionFilter::init() {
    try {
        GlConversionForm const* form = glConversionFormOf(getConversionType());
        if (form == nullptr) return true;  // nothing to compile: such a type is refused per frame
        bool const es3 = getContextRef().getMajorVersion() > 2;
        if (!es3 && form->es2 == nullptr) return true;  // refused per frame on ES 2
        bool const built = es3 ? initWithProgram(vIdentityShaderStr, *form->es3)
                               : initWithProgram(vIdentityShader_ES2, *form->es2);
        // A uniform location is valid for one linked program, so it is fetched again after a
        // successful build.
        if (built) inputLocation_ = getUniformLocation("s_inputImage");
        return built;
    } catch (...) {
        return false;
    }
}

void GLConversionFilter::setOpenGLParameters() {
    // The sampler reads texture unit 1. A program keeps its uniform values between draws, so the
    // value is sent again only when one of the flags is raised.
    if (isDirty() || isVertexRefresh()) glUniform1i(inputLocation_, 1);
}

bool GLConversionFilter::createResultBuffer(int width, int height) {
    GlConversionForm const* form = glConversionFormOf(getConversionType());
    if (form == nullptr) return false;
    return isSuccess(createOutput(width, height, form->output));
}

// With an unknown conversion type a non-empty buffer of whatever pixel type is accepted here,
// which leaves the refusal to checkInput and its more exact error.
bool GLConversionFilter::accepts(GLBuffer const& input) const {
    if (input.isEmpty()) return false;
    GlConversionForm const* form = glConversionFormOf(getConversionType());
    return form == nullptr || input.pixelType == form->input;
}

// A missing row is tested first, because the ES 2 test reads the row. On ES 2, ushortToFloat gives
// unsupportedOpenGlVersion, both for its u16c1 input and for its null ES 2 shader.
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

FilterResult GLConversionFilter::checkBeforeDraw(GLBuffer const& input) { return checkInputType(input); }

// Needs a conversion type that has a row, since the row is read without a null test. The size
// follows the input, and a row with an undefined space leaves format.colorSpace as the caller set
// it.
FilterResult GLConversionFilter::outputFormat(GLBuffer const& input, OutputFormat& format) {
    GlConversionForm const* form = glConversionFormOf(getConversionType());
    format.width = input.width;
    format.height = input.height;
    format.pixelType = form->output;
    if (form->outputSpace != ColorSpaceType::undefined) format.colorSpace = form->outputSpace;
    return {};
}

FilterResult GLConversionFilter::updateImpl(Object const& object, InputPin const&) {
    return runSingleInput(object, *this);
}

}  // namespace quarn::filterChain
