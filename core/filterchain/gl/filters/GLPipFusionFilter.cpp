#include "core/filterchain/gl/filters/GLPipFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/interfaces/fusion/detail/PipCoordinate.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <GLES3/gl3.h>

#include <utility>

namespace quarn::filterChain {

namespace {

EnumFlags<PixelType> const glPipColourTypes(PixelType::u8c3, PixelType::u8c4);

}  // namespace

Filter* GLPipFusionFilter::create() { return new GLPipFusionFilter(); }

GLPipFusionFilter::Locations::~Locations() { detail::noteTeardown("uniform locations"); }

GLPipFusionFilter::GLPipFusionFilter()
    : inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)) {
    setName("PipFusionFilter");
    makeFusionResize(InterpolationType::linear, resizeFilter_, resizeSink_);
    // The IR input takes the raw signal in table mode and a colourised image without a table.
    inputIr_->setPixelTypes(EnumFlags<PixelType>(PixelType::u16c1) | glPipColourTypes);
}

GLPipFusionFilter::~GLPipFusionFilter() {
    // The sink first, then the resize filter and the table texture; the locations go last.
    resizeSink_.reset();
    detail::noteTeardown("resize sink");
    resizeFilter_.reset();
    detail::noteTeardown("resize filter");
    lutTexture_ = GLBuffer();  // deletes the texture now
    detail::noteTeardown("LUT texture");
}

char const* GLPipFusionFilter::getDescription() const { return "A filter that perform picture in picture fusion"; }

void GLPipFusionFilter::release() { delete this; }

ParameterTable<GLPipFusionFilter> const& GLPipFusionFilter::parameterTable() {
    using F = GLPipFusionFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getFirstFusionX, &F::setFirstFusionX>("firstFusionX"),
        T::entry<&F::getFirstFusionY, &F::setFirstFusionY>("firstFusionY"),
        T::entry<&F::getLastFusionX, &F::setLastFusionX>("lastFusionX"),
        T::entry<&F::getLastFusionY, &F::setLastFusionY>("lastFusionY"),
        T::entry<&F::getUseVisualDimensions, &F::setUseVisualDimensions>(
            "useVisualDimensions"),
    };
    return table;
}

int GLPipFusionFilter::getParameterCount() const { return parameterTable().count(); }

void GLPipFusionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLPipFusionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLPipFusionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void GLPipFusionFilter::setRoi(int firstX, int firstY, int lastX, int lastY) {
    setFirstFusionX(firstX);
    setFirstFusionY(firstY);
    setLastFusionX(lastX);
    setLastFusionY(lastY);
}

void GLPipFusionFilter::resizeRoi(float scaleX, float scaleY) {
    firstX_ = detail::scaledPipCoordinate(firstX_, scaleX);
    lastX_ = detail::scaledPipCoordinate(lastX_, scaleX);
    firstY_ = detail::scaledPipCoordinate(firstY_, scaleY);
    lastY_ = detail::scaledPipCoordinate(lastY_, scaleY);
}

bool GLPipFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLPipFusionFilter::init() {
    try {
        GLFilter::init();
        // The table program is GLSL ES 3.00 on every context; without a table the pair follows the
        // context's version.
        bool const es3 = tableMode_ || majorVersion() > 2;
        char const* fragment = tableMode_ ? fPipFusionLutFragment : es3 ? fPipFusionFragment : fPipFusionFragment_ES2;
        return buildProgram(es3 ? vIdentityShaderStr : vIdentityShader_ES2, fragment, [&] {
            locations_.inputImage1 = getUniformLocation("s_inputImage1");
            locations_.inputImage2 = getUniformLocation("s_inputImage2");
            if (tableMode_) {
                locations_.lut = getUniformLocation("s_LUT");
                locations_.lutShift = getUniformLocation("uLUTShift");
                locations_.lutWidth = getUniformLocation("LUTWidth");
            }
            locations_.roiFirstX = getUniformLocation("roiFirstX");
            locations_.roiFirstY = getUniformLocation("roiFirstY");
            locations_.roiLastX = getUniformLocation("roiLastX");
            locations_.roiLastY = getUniformLocation("roiLastY");
        });
    } catch (...) {
        return false;
    }
}

void GLPipFusionFilter::setOpenGLParameters() {
    // Every pass: a table of another shift or size, and a rectangle scaled by resizeRoi, arrive
    // without a dirty mark.
    if (tableMode_) {
        glUniform1i(locations_.lutShift, lutShift_);
        glUniform1i(locations_.lutWidth, lutWidth_);
        glUniform1i(locations_.lut, 3);
    }
    glUniform1i(locations_.inputImage1, 1);
    glUniform1i(locations_.inputImage2, 2);
    // The rectangle as fractions of the IR image drawn, tested against the pixel centres.
    float const width = static_cast<float>(inputWidth());
    float const height = static_cast<float>(inputHeight());
    glUniform1f(locations_.roiFirstX, static_cast<float>(firstX_) / width);
    glUniform1f(locations_.roiFirstY, static_cast<float>(firstY_) / height);
    glUniform1f(locations_.roiLastX, static_cast<float>(lastX_) / width);
    glUniform1f(locations_.roiLastY, static_cast<float>(lastY_) / height);
}

FilterResult GLPipFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&] { return takeInput(object, pin); });
    if (!isSuccess(taken) || pendingIr_ == nullptr || pendingVisual_ == nullptr ||
        (tableMode_ && pendingLut_ == nullptr)) {
        return taken;
    }
    GLBuffer const* ir = std::exchange(pendingIr_, nullptr);
    GLBuffer const* visual = std::exchange(pendingVisual_, nullptr);
    ColorLut const* lut = std::exchange(pendingLut_, nullptr);
    return update(ir, tableMode_ ? lut : nullptr, visual);
}

FilterResult GLPipFusionFilter::takeInput(Object const& object, InputPin const& pin) {
    bool const tableMode = inputLut_->isConnected();
    if (tableMode != tableMode_) {
        // The other mode has its own program and its own IR types.
        tableMode_ = tableMode;
        setReinitialize(true);
        setDirty(true);
    }
    if (&pin != inputLut_ && &pin != inputIr_ && &pin != inputVisual_) return reportFailure(errc::invalidInputPin);
    // The ES 2 refusal of table mode needs the context: given none, the filter makes its own
    // through the context factory.
    if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
    if (tableMode_ && getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    if (&pin == inputLut_) {
        // Not a table: the pin waits for one, as the connection's other objects are no fault.
        pendingLut_ = dynamic_cast<ColorLut const*>(&object);
        return {};
    }
    // Without a table, an IR input that gives no GL buffer is a missing buffer.
    bool const isIr = &pin == inputIr_;
    if (!isIr) return GLFusionInputs::takeInto(*this, object, false, PixelType::u8c3, pendingVisual_);
    EnumFlags<PixelType> const irTypes = tableMode_ ? EnumFlags<PixelType>(PixelType::u16c1) : glPipColourTypes;
    return GLFusionInputs::takeInto(*this, object, true, irTypes, pendingIr_,
                                    tableMode_ ? errc::invalidInput : errc::inputBufferNull);
}

FilterResult GLPipFusionFilter::update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual) {
    bool const unchanged = ir != nullptr && visual != nullptr && ir->getFrameId() == previousIr_ &&
                           visual->getFrameId() == previousVisual_ &&
                           (lut == nullptr || lut->getFrameId() == previousLut_);
    return fuseAndDeliver(ir, visual, unchanged, *output_, [&] { return draw(*ir, lut, *visual); });
}

bool GLPipFusionFilter::createLUT(ColorLut const* lut) {
    if (lut == nullptr) return false;
    lutShift_ = lut->getLutShift();
    if (!loadColorTable(lutTexture_, *lut, "GLPipFusionFilter::update")) return false;
    lutWidth_ = lutTexture_.width;
    lutHeight_ = lutTexture_.height;
    return true;
}

FilterResult GLPipFusionFilter::draw(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual) {
    // A direct run chooses the mode by its table; the other mode has its own program.
    if ((lut != nullptr) != tableMode_) {
        tableMode_ = lut != nullptr;
        setReinitialize(true);
    }
    if (tableMode_ && getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    EnumFlags<PixelType> const irTypes = tableMode_ ? EnumFlags<PixelType>(PixelType::u16c1) : glPipColourTypes;
    if (!irTypes.contains(ir.pixelType)) return reportFailure(errc::invalidInput);
    // The program first, then the table: a refused table leaves the program built.
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    if (lut != nullptr) {
        // A table too short for its shift is refused (errc 2); a table that cannot be made the
        // texture ends the run with errc 7, not with a delivery of an undrawn output.
        FilterResult const table = checkColorTable(*lut, "GLPipFusionFilter::update");
        if (!isSuccess(table)) return table;
        if (!createLUT(lut)) return reportFailure(errc::executionFailed);
    }
    FittedImages fitted;
    FilterResult const fits =
        fitImages(resizeFilter_.get(), resizeSink_.get(), ir, visual, useVisualDimensions_,
                  VisualFit::stretched, fitted);
    if (!isSuccess(fits)) return fits;
    if (fitted.ir != &ir) {
        // The rectangle is in pixels of the image drawn: scaled with it, and stored so.
        resizeRoi(static_cast<float>(visual.width) / static_cast<float>(ir.width),
                  static_cast<float>(visual.height) / static_cast<float>(ir.height));
    }
    FilterResult const drawn =
        drawFused(fitted, lut != nullptr ? lut->getColorSpace() : visual.colorSpace,
                  lut != nullptr ? &lutTexture_ : nullptr, ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    previousIr_ = ir.getFrameId();
    previousVisual_ = visual.getFrameId();
    if (lut != nullptr) previousLut_ = lut->getFrameId();
    return {};
}

}  // namespace quarn::filterChain
