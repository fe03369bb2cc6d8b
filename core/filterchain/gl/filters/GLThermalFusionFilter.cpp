#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

Filter* GLThermalFusionFilter::create() { return new GLThermalFusionFilter(); }

GLThermalFusionFilter::GLThermalFusionFilter() : GLLutFusionFilter("ThermalFusionFilter") {}

GLThermalFusionFilter::~GLThermalFusionFilter() = default;

char const* GLThermalFusionFilter::getDescription() const { return "A filter that perform thermal fusion"; }

void GLThermalFusionFilter::release() { delete this; }

ParameterTable<GLThermalFusionFilter> const& GLThermalFusionFilter::parameterTable() {
    using F = GLThermalFusionFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getMinSignalValue, &F::setMinSignalValue>("minSignal"),
        T::entry<&F::getMaxSignalValue, &F::setMaxSignalValue>("maxSignal"),
        T::entry<&GLLutFusionFilter::getUseVisualDimensions, &GLLutFusionFilter::setUseVisualDimensions>(
            "useVisualDimensions"),
    };
    return table;
}

int GLThermalFusionFilter::getParameterCount() const { return parameterTable().count(); }

void GLThermalFusionFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLThermalFusionFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLThermalFusionFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void GLThermalFusionFilter::setSignalValue(std::uint16_t min, std::uint16_t max) {
    setMinSignalValue(min);
    setMaxSignalValue(max);
}

bool GLThermalFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLThermalFusionFilter::init() {
    try {
        if (!initWithProgram(vIdentityShaderStr, fThermalFusionFragment)) return false;
        irLocation_ = getUniformLocation("s_inputImage1");
        visualLocation_ = getUniformLocation("s_inputImage2");
        lowLocation_ = getUniformLocation("fusionLow");
        highLocation_ = getUniformLocation("fusionHigh");
        table().findUniforms(*this);
        return true;
    } catch (...) {
        return false;
    }
}

void GLThermalFusionFilter::setOpenGLParameters() {
    glUniform1i(irLocation_, 1);
    glUniform1i(visualLocation_, 2);
    glUniform1i(lowLocation_, minSignal_);
    glUniform1i(highLocation_, maxSignal_);
    table().sendUniforms();
}

FilterResult GLThermalFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&]() -> FilterResult {
        if (&pin != getInputLutPin() && !inputs().holdsPin(pin)) return reportFailure(errc::invalidInputPin);
        // The ES 2 refusal needs the context: given none, the filter makes its own through the
        // context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        if (&pin == getInputLutPin()) {
            setPendingTable(dynamic_cast<ColorLut const*>(&object));
            return pendingTable() != nullptr ? FilterResult{} : reportFailure(errc::invalidInput);
        }
        return inputs().take(*this, object, pin);
    });
    if (!isSuccess(taken) || !inputs().complete() || pendingTable() == nullptr) return taken;
    GLBuffer const* ir = inputs().ir();
    GLBuffer const* visual = inputs().visual();
    ColorLut const* lut = takeTable();
    inputs().clear();
    return update(ir, lut, visual);
}

FilterResult GLThermalFusionFilter::update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual) {
    if (lut == nullptr) return reportFailure(errc::inputBufferNull);
    bool const unchanged = ir != nullptr && visual != nullptr && isLastSet(*ir, lut, *visual);
    return fuseAndDeliver(ir, visual, unchanged, *getOutputPin(), [&] { return draw(*ir, *lut, *visual); });
}

FilterResult GLThermalFusionFilter::draw(GLBuffer const& ir, ColorLut const& lut, GLBuffer const& visual) {
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    // The program first, then the table: a refused table leaves the program built.
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    FilterResult const loaded = table().load(*this, lut, "GLThermalFusionFilter::update");
    if (!isSuccess(loaded)) return loaded;
    FittedImages fitted;
    FilterResult const fits = fitImages(ir, visual, getUseVisualDimensions(), fitted);
    if (!isSuccess(fits)) return fits;
    FilterResult const drawn = drawFused(fitted, lut.getColorSpace(), &table().texture(), ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    rememberSet(ir, &lut, visual);
    return {};
}

}  // namespace quarn::filterChain
