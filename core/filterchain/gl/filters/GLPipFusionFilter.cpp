#include "core/filterchain/gl/filters/GLPipFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/interfaces/fusion/detail/PipCoordinate.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

namespace {

EnumFlags<PixelType> const glPipColourTypes(PixelType::u8c3, PixelType::u8c4);

}  // namespace

Filter* GLPipFusionFilter::create() { return new GLPipFusionFilter(); }

GLPipFusionFilter::GLPipFusionFilter() : GLLutFusionFilter("PipFusionFilter") {
    // The IR input takes the raw signal in table mode and a colourised image without a table.
    getInputIrPin()->setPixelTypes(EnumFlags<PixelType>(PixelType::u16c1) | glPipColourTypes);
}

GLPipFusionFilter::~GLPipFusionFilter() = default;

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
        T::entry<&GLLutFusionFilter::getUseVisualDimensions, &GLLutFusionFilter::setUseVisualDimensions>(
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
        bool const es3 = majorVersion() > 2;
        char const* fragment = tableMode_ ? fPipFusionLutFragment : es3 ? fPipFusionFragment : fPipFusionFragment_ES2;
        if (!initWithProgram(es3 ? vIdentityShaderStr : vIdentityShader_ES2, fragment)) return false;
        builtTableMode_ = tableMode_;
        irLocation_ = getUniformLocation("s_inputImage1");
        visualLocation_ = getUniformLocation("s_inputImage2");
        firstXLocation_ = getUniformLocation("roiFirstX");
        firstYLocation_ = getUniformLocation("roiFirstY");
        lastXLocation_ = getUniformLocation("roiLastX");
        lastYLocation_ = getUniformLocation("roiLastY");
        if (tableMode_) table().findUniforms(*this);
        return true;
    } catch (...) {
        return false;
    }
}

void GLPipFusionFilter::setOpenGLParameters() {
    glUniform1i(irLocation_, 1);
    glUniform1i(visualLocation_, 2);
    // Pixel indices of the fused image; the shader's inclusive test keeps the region inside it.
    glUniform1f(firstXLocation_, static_cast<float>(firstX_));
    glUniform1f(firstYLocation_, static_cast<float>(firstY_));
    glUniform1f(lastXLocation_, static_cast<float>(lastX_));
    glUniform1f(lastYLocation_, static_cast<float>(lastY_));
    if (builtTableMode_) table().sendUniforms();
}

FilterResult GLPipFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&] { return takeInput(object, pin); });
    if (!isSuccess(taken) || !inputs().complete() || (tableMode_ && pendingTable() == nullptr)) return taken;
    GLBuffer const* ir = inputs().ir();
    GLBuffer const* visual = inputs().visual();
    ColorLut const* table = takeTable();
    ColorLut const* lut = tableMode_ ? table : nullptr;
    inputs().clear();
    return update(ir, lut, visual);
}

FilterResult GLPipFusionFilter::takeInput(Object const& object, InputPin const& pin) {
    bool const tableMode = getInputLutPin()->isConnected();
    if (tableMode != tableMode_) {
        // The other mode has its own program and its own IR types.
        tableMode_ = tableMode;
        inputs().setIrTypes(tableMode ? EnumFlags<PixelType>(PixelType::u16c1) : glPipColourTypes);
        setReinitialize(true);
        setDirty(true);
    }
    if (&pin != getInputLutPin() && !inputs().holdsPin(pin)) return reportFailure(errc::invalidInputPin);
    // The ES 2 refusal of table mode needs the context: given none, the filter makes its own
    // through the context factory.
    if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
    if (tableMode_ && getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    if (&pin == getInputLutPin()) {
        // Not a table: the pin waits for one, as the connection's other objects are no fault.
        setPendingTable(dynamic_cast<ColorLut const*>(&object));
        return {};
    }
    // Without a table, an IR input that gives no GL buffer is a missing buffer.
    bool const tablelessIr = !tableMode_ && &pin == getInputIrPin();
    return inputs().take(*this, object, pin, tablelessIr ? errc::inputBufferNull : errc::invalidInput);
}

FilterResult GLPipFusionFilter::update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual) {
    bool const unchanged = ir != nullptr && visual != nullptr && isLastSet(*ir, lut, *visual);
    return fuseAndDeliver(ir, visual, unchanged, *getOutputPin(), [&] { return draw(*ir, lut, *visual); });
}

FilterResult GLPipFusionFilter::draw(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual) {
    tableMode_ = lut != nullptr;
    if (tableMode_ && getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    if (tableMode_ != builtTableMode_) setReinitialize(true);
    EnumFlags<PixelType> const irTypes = tableMode_ ? EnumFlags<PixelType>(PixelType::u16c1) : glPipColourTypes;
    if (!irTypes.contains(ir.pixelType)) return reportFailure(errc::invalidInput);
    // The program first, then the table: a refused table leaves the program built.
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    if (lut != nullptr) {
        FilterResult const loaded = table().load(*this, *lut, "GLPipFusionFilter::update");
        if (!isSuccess(loaded)) return loaded;
    }
    FittedImages fitted;
    FilterResult const fits = fitImages(ir, visual, getUseVisualDimensions(), fitted);
    if (!isSuccess(fits)) return fits;
    if (fitted.ir != &ir) {
        // The rectangle is in pixels of the image drawn: scaled with it, and stored so.
        resizeRoi(static_cast<float>(visual.width) / static_cast<float>(ir.width),
                  static_cast<float>(visual.height) / static_cast<float>(ir.height));
    }
    FilterResult const drawn =
        drawFused(fitted, visual.colorSpace, lut != nullptr ? &table().texture() : nullptr, ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    rememberSet(ir, lut, visual);
    return {};
}

}  // namespace quarn::filterChain
