#include "core/filterchain/gl/filters/GLBoxFilter.h"

#include "core/filterchain/Parameter.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <atomic>
#include <sstream>

namespace quarn::filterChain {

namespace {

#ifdef CALVORA_TEST_HOOKS
std::atomic<bool> hideColorBufferFloat{false};
#endif

// Whether the current context draws into float images (GL_EXT_color_buffer_float; ES 3.0
// does not guarantee it).
bool rendersIntoFloats() {
#ifdef CALVORA_TEST_HOOKS
    if (hideColorBufferFloat.load()) return false;
#endif
    auto const* extensions = reinterpret_cast<char const*>(glGetString(GL_EXTENSIONS));
    return hasExtensionName(extensions, "GL_EXT_color_buffer_float");
}


constexpr char glBoxSignature[] = "GLBoxFilter::updateImpl";

EnumFlags<PixelType> const glBoxPixelTypes =
    EnumFlags<PixelType>(PixelType::u8c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1;

// One program text in both dialects.
struct GlBoxText {
    char const* es3;
    char const* es2;

    char const* forMajorVersion(int major) const { return major > 2 ? es3 : es2; }
};

// The programs of N taps: a column (1 × N, tap step texelHeight), a row (N × 1, texelWidth) and
// the mean of the N taps.
struct GlBoxTaps {
    GlBoxText column;
    GlBoxText row;
    GlBoxText mean;
};

GlBoxTaps const glBox5{{vShaderStr1x5, vShaderStr1x5_ES2},
                       {vShaderStr5x1, vShaderStr5x1_ES2},
                       {fSeparableConvolutionShaderStr5x5, fSeparableConvolutionShaderStr5x5_ES2}};
GlBoxTaps const glBox7{{vShaderStr1x7, vShaderStr1x7_ES2},
                       {vShaderStr7x1, vShaderStr7x1_ES2},
                       {fSeparableConvolutionShaderStr7x7, fSeparableConvolutionShaderStr7x7_ES2}};
GlBoxTaps const glBox9{{vShaderStr1x9, vShaderStr1x9_ES2},
                       {vShaderStr9x1, vShaderStr9x1_ES2},
                       {fSeparableConvolutionShaderStr9x9, fSeparableConvolutionShaderStr9x9_ES2}};

enum class GlBoxShape {
    square,  // the inner vertical pass, then the own pass along the rows
    column,  // the own pass along the columns only
    row,     // the own pass along the rows only
};

struct GlBoxForm {
    KernelType type;
    GlBoxShape shape;
    GlBoxTaps const* taps;

    bool twoPasses() const { return shape == GlBoxShape::square; }
    // The own pass steps along the columns (texelHeight) only for a single column.
    bool ownPassAlongColumns() const { return shape == GlBoxShape::column; }
    GlBoxText const& ownVertex() const { return ownPassAlongColumns() ? taps->column : taps->row; }
};

GlBoxForm const glBoxForms[] = {
    {KernelType::kernel5x5, GlBoxShape::square, &glBox5}, {KernelType::kernel1x5, GlBoxShape::column, &glBox5},
    {KernelType::kernel5x1, GlBoxShape::row, &glBox5},    {KernelType::kernel7x7, GlBoxShape::square, &glBox7},
    {KernelType::kernel1x7, GlBoxShape::column, &glBox7}, {KernelType::kernel7x1, GlBoxShape::row, &glBox7},
    {KernelType::kernel9x9, GlBoxShape::square, &glBox9}, {KernelType::kernel1x9, GlBoxShape::column, &glBox9},
    {KernelType::kernel9x1, GlBoxShape::row, &glBox9},
};

GlBoxForm const* glBoxFormOf(KernelType type) {
    for (auto const& form : glBoxForms) {
        if (form.type == type) return &form;
    }
    return nullptr;
}

}  // namespace

Filter* GLBoxFilter::create() { return new GLBoxFilter(); }

// The pins take any pixel type (pixel flags 0); the run refuses what it cannot draw (errc 2).
GLBoxFilter::GLBoxFilter() : BoxFilter(DeviceType::gpuOpengl, {}), verticalPass_("GLCustomFilter") {
    verticalPass_.setParameter(Parameter("useInterpolation", false));
}

GLBoxFilter::~GLBoxFilter() = default;

void GLBoxFilter::release() { delete this; }

GLFilter& GLBoxFilter::verticalFilter() { return dynamic_cast<GLFilter&>(*verticalPass_.getFilter()); }

bool GLBoxFilter::compileShaders() { return compileShadersInContext(); }

bool GLBoxFilter::init() {
    try {
        GLFilter::init();
        GlBoxForm const* form = glBoxFormOf(getKernelType());
        if (form == nullptr) return false;
        int const major = getContextRef().getMajorVersion();
        if (form->twoPasses()) {
            verticalPass_.setParameter(Parameter("vertexShader", form->taps->column.forMajorVersion(major)));
            verticalPass_.setParameter(Parameter("fragmentShader", form->taps->mean.forMajorVersion(major)));
            verticalFilter().setGLContext(getContext());
            (void)verticalFilter().compileShaders();
        }
        // A program that does not build leaves the filter uninitialised: the run refuses the
        // frame (errc 16) and the next frame builds again.
        if (!buildProgram(form->ownVertex().forMajorVersion(major), form->taps->mean.forMajorVersion(major),
                             [this, form] {
                                 uniformLocations_->inputImage = getUniformLocation("s_inputImage");
                                 uniformLocations_->tapStep =
                                     getUniformLocation(form->ownPassAlongColumns() ? "texelHeight" : "texelWidth");
                             })) {
            return true;
        }
        builtKernelType_ = form->type;
        return true;
    } catch (...) {
        return false;
    }
}

void GLBoxFilter::setOpenGLParameters() {
    // The program keeps its values between clean passes: they change only with a dirty mark (a
    // parameter, a new program or a new size).
    if (!isDirty() && !isVertexRefresh()) return;
    GlBoxForm const* form = glBoxFormOf(builtKernelType_);
    if (form == nullptr) return;
    auto const& output = getOutputBuffer();
    glUniform1i(uniformLocations_->inputImage, 1);
    glUniform1f(uniformLocations_->tapStep, form->ownPassAlongColumns() ? 1.0f / static_cast<float>(output.height)
                                                                        : 1.0f / static_cast<float>(output.width));
}

FilterResult GLBoxFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    FilterResult const drawn = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        GLBuffer const* converted = convertBuffer(object, PixelType::undefined);
        if (converted == nullptr || converted->isEmpty() || !glBoxPixelTypes.contains(converted->pixelType)) {
            return reportFailure(errc::invalidInput);
        }
        // The filter samples the input with its own settings; the buffer itself stays the
        // sender's.
        auto* input = const_cast<GLBuffer*>(converted);
        if (!isDirty() && input->getFrameId() == getSrcPreviousFrame()) return {};
        detail::GLContextGuard const current(getContextPtr());
        if (!current.active()) return reportFailure(errc::noOpenGlContext);
        return draw(*input);
    });
    if (!isSuccess(drawn)) return drawn;
    return getOutputPin()->deliverInline(getOutputBuffer());
}

FilterResult GLBoxFilter::draw(GLBuffer& input) {
    GlBoxForm const* form = glBoxFormOf(getKernelType());
    if (form == nullptr) {
        // An undefined kernel type is refused with the failure line alone; a type that has no
        // program is named first.
        if (getKernelType() != KernelType::undefined) {
            std::ostringstream text;
            text << "No box program for " << getKernelType();
            detail::logError(glBoxSignature, text.str());
        }
        return reportFailure(errc::invalidParameter);
    }
    // The programs follow a change of kernel type.
    if (form->type != builtKernelType_) setReinitialize(true);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    // The taps are read at exact texel offsets.
    input.getRenderProperties()->setUseInterpolation(false);
    FilterResult const created = createOutput(input.width, input.height, input.pixelType);
    if (!isSuccess(created)) return created;
    verticalFilter().setGLContext(getContext());

    GLBuffer const* source = &input;
    if (form->twoPasses()) {
        source = runVerticalPass(input);
        if (source == nullptr) {
            detail::logError(glBoxSignature, "The vertical pass gave no image");
            return reportFailure(errc::executionFailed);
        }
        source->getRenderProperties()->setUseInterpolation(false);
    }
    drawPass(source->width, source->height, source);

    setSrcPreviousFrame(input.getFrameId());
    auto& output = getOutputBuffer();
    output.updateTimeStamp();
    output.setFrameIndex(input.getFrameIndex());
    setDirty(false);
    return {};
}

GLBuffer const* GLBoxFilter::runVerticalPass(GLBuffer const& input) {
    // Where the context draws into floats (ES 3 with float render targets) the vertical pass
    // keeps floats, so that 8-bit results are rounded once; elsewhere the pass has the input's
    // pixel type.
    PixelType verticalType = PixelType::undefined;
    if (getContextRef().getMajorVersion() > 2 && rendersIntoFloats()) {
        bool const colour = input.pixelType == PixelType::u8c3 || input.pixelType == PixelType::u8c4;
        verticalType = colour ? PixelType::f32c4 : PixelType::f32c1;
    }
    verticalPass_.setParameter(Parameter("outputPixelType", static_cast<int>(verticalType)));
    verticalPass_.setParameter(Parameter("texelHeight", 1.0f / static_cast<float>(getOutputBuffer().height)));
    return dynamic_cast<GLBuffer const*>(verticalPass_.update(input));
}

#ifdef CALVORA_TEST_HOOKS
namespace detail {
void setHideColorBufferFloatForTesting(bool hide) { hideColorBufferFloat.store(hide); }
}  // namespace detail
#endif

}  // namespace quarn::filterChain
