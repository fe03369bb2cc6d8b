/*
 * Colours a 16-bit IR image in two calls: setIrPixels() checks and remembers the buffer, then
 * applyLUT() draws it through a colour table into the output buffer that getResult() hands out.
 * The table's shift and the requested output size choose among four fragment shaders in init(), so
 * a change to either asks for the program to be set up again. Changes that affect only uniform
 * values set uniformsDirty_, and setOpenGLParameters() sends the values while that flag is set.
 */
#include "core/filterchain/gl/filters/GLIRColorizationFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ColorTableTexture.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLIRColorizationFilter::create() { return new GLIRColorizationFilter(); }

GLIRColorizationFilter::GLIRColorizationFilter()
    : IRColorizationFilter(DeviceType::gpuOpengl) {}

GLIRColorizationFilter::~GLIRColorizationFilter() = default;

// The filter deletes itself, so it must have been made with new, as create() does, and must not be
// touched after this call.
void GLIRColorizationFilter::release() { delete this; }

ParameterTable<GLIRColorizationFilter> const& GLIRColorizationFilter::parameterTable() {
    using F = GLIRColorizationFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getDstWidth, &F::setDstWidth>("dstWidth"),
        T::entry<&F::getDstHeight, &F::setDstHeight>("dstHeight"),
        T::entry<&F::getUseInterpolation, &F::setUseInterpolation>("useInterpolation"),
    };
    return table;
}

int GLIRColorizationFilter::getParameterCount() const { return parameterTable().count(); }

void GLIRColorizationFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLIRColorizationFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLIRColorizationFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

// An equal value returns early and costs no new setup. Any real change asks for one, even 640 to
// 320, where the same resampling shader is chosen again.
void GLIRColorizationFilter::setSizeParameter(int& stored, int value) {
    if (value == stored) return;
    stored = value;
    setReinitialize(true);
    setDirty(true);
}

void GLIRColorizationFilter::setDstWidth(int width) { setSizeParameter(dstWidth_, width); }

void GLIRColorizationFilter::setDstHeight(int height) { setSizeParameter(dstHeight_, height); }

void GLIRColorizationFilter::setUseInterpolation(bool use) {
    if (use == useInterpolation_) return;
    useInterpolation_ = use;
    setReinitialize(true);
    setDirty(true);
}

bool GLIRColorizationFilter::compileShaders() { return compileShadersInContext(); }

bool GLIRColorizationFilter::init() {
    try {
        // One non-zero dimension is enough to select the resampling form: with dstWidth 320 and
        // dstHeight 0, a 640x480 image is drawn at 320x480.
        bool const resample = dstWidth_ != 0 || dstHeight_ != 0;
        char const* fragment = nullptr;
        if (lutShift_ != 0) {
            fragment = resample ? fIRColorizationBilinearShader : fIRColorizationShader;
        } else {
            fragment = resample ? fIRColorizationBilinearNoShiftShader : fIRColorizationNoShiftShader;
        }
        // Locations belong to one linked program, so they are looked up anew whenever the program
        // is set up; values kept from an earlier program could address the wrong uniforms.
        if (!initWithProgram(vIdentityShaderStr, fragment, [this] {
                locations_->inputImage = getUniformLocation("s_inputImage");
                locations_->lut = getUniformLocation("s_LUT");
                // The forms without a shift get -1, which makes setOpenGLParameters() skip this
                // uniform.
                locations_->shift = lutShift_ != 0 ? getUniformLocation("uLUTShift") : -1;
                locations_->width = getUniformLocation("width");
                locations_->texelW = getUniformLocation("texelW");
                locations_->texelH = getUniformLocation("texelH");
                locations_->textureWidth = getUniformLocation("textureWidth");
                locations_->textureHeight = getUniformLocation("textureHeight");
            })) {
            return false;
        }
        // Uniform values are stored in the program object, so a new program needs all of them sent
        // again.
        uniformsDirty_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

void GLIRColorizationFilter::setOpenGLParameters() {
    // glUniform calls act on the program in use, so this program must be bound before the values
    // are sent; otherwise they are lost to it although the flag is cleared.
    if (!uniformsDirty_) return;
    if (locations_->shift >= 0) glUniform1i(locations_->shift, lutShift_);
    glUniform1i(locations_->width, lutTextureWidth_);
    glUniform1f(locations_->texelW, 1.0f / static_cast<float>(inputWidth()));
    glUniform1f(locations_->texelH, 1.0f / static_cast<float>(inputHeight()));
    glUniform1f(locations_->textureWidth, static_cast<float>(inputWidth()));
    glUniform1f(locations_->textureHeight, static_cast<float>(inputHeight()));
    // Samplers take texture unit numbers, not texture names: the IR image has to be bound to unit
    // 1 and the table to unit 2.
    glUniform1i(locations_->inputImage, 1);
    glUniform1i(locations_->lut, 2);
    uniformsDirty_ = false;
}

FilterResult GLIRColorizationFilter::setIrPixels(Buffer const& irPixels) {
    return guarded([&]() -> FilterResult {
        // Cleared before any check, so after a refused frame applyLUT() fails with invalidInput
        // and does not colour the previous buffer.
        ir_ = nullptr;
        // Given no context, the filter makes its own through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        GLBuffer const* ir = convertBuffer(irPixels, PixelType::undefined);
        if (ir == nullptr || ir->isEmpty() || ir->pixelType != PixelType::u16c1) {
            return reportFailure(errc::invalidInput);
        }
        ir_ = ir;
        return {};
    });
}

FilterResult GLIRColorizationFilter::applyLUT(ColorLut const& lut) {
    return guarded([&]() -> FilterResult {
        if (ir_ == nullptr) return reportFailure(errc::invalidInput);
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        // The guard is a named local so that it lives to the end of the lambda and covers the
        // program setup, the table upload and the draw.
        detail::GLContextGuard const current(getContextPtr());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);

        // This comparison must come before createLUT(), which stores the shift as well and would
        // hide the change. A move from shift 2 to 4 keeps the same shader, but init() is also what
        // marks the uniforms for sending, so the new shift reaches the program that way.
        if (lut.getLutShift() != lutShift_) {
            // The other program form (shift or not): built again below.
            lutShift_ = lut.getLutShift();
            setInitialized(false);
        }
        FilterResult const program = prepareProgram();
        if (!isSuccess(program)) return program;

        FilterResult const loaded = createLUT(lut);
        if (!isSuccess(loaded)) return loaded;
        // The resampling steps follow the IR size the pass is drawn for.
        if (ir_->width != inputWidth() || ir_->height != inputHeight()) uniformsDirty_ = true;

        int const width = dstWidth_ != 0 ? dstWidth_ : ir_->width;
        int const height = dstHeight_ != 0 ? dstHeight_ : ir_->height;
        FilterResult const created = createOutput(width, height, PixelType::u8c3);
        if (!isSuccess(created)) return created;
        // The output's colours are the table's entries, so it takes the table's colour space and
        // not that of the IR buffer.
        getOutputBuffer().colorSpace = lut.getColorSpace();
        drawPass(ir_->width, ir_->height, ir_, &lutTexture_);
        return {};
    });
}

FilterResult GLIRColorizationFilter::createLUT(ColorLut const& lut) {
    lutShift_ = lut.getLutShift();
    // A value-initialised errc means success here; invalidInput means the table itself was
    // refused, and the log then gives the reason for that refusal.
    errc const uploaded = uploadColorTable(lutTexture_, lut, getContext());
    if (uploaded != errc{}) {
        detail::logError("GLIRColorizationFilter::applyLUT", uploaded == errc::invalidInput
                                                                 ? colorTableRefusal(lut)
                                                                 : "The color table could not be uploaded");
        return reportFailure(uploaded);
    }
    // Only a changed texture size touches a uniform. A new table of the same size replaces texels
    // alone, so the uniforms already sent stay valid.
    if (lutTexture_.width != lutTextureWidth_ || lutTexture_.height != lutTextureHeight_) {
        lutTextureWidth_ = lutTexture_.width;
        lutTextureHeight_ = lutTexture_.height;
        uniformsDirty_ = true;
    }
    return {};
}

// The pointer leads to the filter's own output buffer, not a copy, so a later applyLUT() changes
// what it shows.
Buffer* GLIRColorizationFilter::getResult() { return &getOutputBuffer(); }

}  // namespace quarn::filterChain
