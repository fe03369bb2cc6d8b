/*
 * Draws an infrared picture into a rectangle of a visual picture, either from colours already
 * given or by colouring raw u16c1 values through a colour table. The table pin's connection
 * selects the mode, and the two modes use different programs and infrared pixel types. Objects
 * arrive one by one: takeInput stores them, updateImpl waits until the set is complete, update
 * skips a set that was already drawn, and draw fits the sizes and renders. tableMode_ is the mode
 * wanted and builtTableMode_ the mode of the program that exists; a difference between them leads
 * to a rebuild.
 */
#include "core/filterchain/gl/GLPipFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/GLBuffer.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/GLContextGuard.h"
#include "core/filterchain/detail/PipCoordinate.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/ShaderPrograms.h"

#include <GLES3/gl3.h>

namespace quarn::filterChain {

namespace {

// The infrared types for the mode without a table, where the picture already carries colours.
EnumFlags<PixelType> const glPipColourTypes(PixelType::u8c3, PixelType::u8c4);

}  // namespace

Filter* GLPipFusionFilter::create() { return new GLPipFusionFilter(); }

// inputs_ is built from inputIr_ and inputVisual_, so those two must be declared before it in the
// class; members are initialised in declaration order, whatever the order of this list.
GLPipFusionFilter::GLPipFusionFilter()
    : inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)),
      inputs_(inputIr_, PixelType::u16c1, inputVisual_, PixelType::u8c3),
      resize_(InterpolationType::cubic) {
    setName("PipFusionFilter");
    using Self = GLPipFusionFilter;
    setParameterTable(ParameterTable({
        ParameterTable::entry("firstFusionX", this, &Self::getFirstFusionX, &Self::setFirstFusionX),
        ParameterTable::entry("firstFusionY", this, &Self::getFirstFusionY, &Self::setFirstFusionY),
        ParameterTable::entry("lastFusionX", this, &Self::getLastFusionX, &Self::setLastFusionX),
        ParameterTable::entry("lastFusionY", this, &Self::getLastFusionY, &Self::setLastFusionY),
        ParameterTable::entry("useVisualDimensions", this, &Self::getUseVisualDimensions,
                              &Self::setUseVisualDimensions),
    }));
}

GLPipFusionFilter::~GLPipFusionFilter() = default;

char const* GLPipFusionFilter::getDescription() const { return "A filter that perform picture in picture fusion"; }

void GLPipFusionFilter::release() { delete this; }

// Goes through the four single setters, so a region set here is treated just like one set
// coordinate by coordinate.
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

// Takes the mode from tableMode_, which must be settled before the program is prepared. The table
// shader has one form, for ES 3; takeInput and draw refuse table mode on ES 2.
bool GLPipFusionFilter::init() {
    try {
        bool const es3 = majorVersion() > 2;
        char const* fragment = tableMode_ ? fPipFusionLutFragment : es3 ? fPipFusionFragment : fPipFusionFragment_ES2;
        if (!initWithProgram(es3 ? vIdentityShaderStr : vIdentityShader_ES2, fragment)) return false;
        // Recorded after a successful build, so a failed one does not pass for a program of the
        // new mode.
        builtTableMode_ = tableMode_;
        irLocation_ = getUniformLocation("s_inputImage1");
        visualLocation_ = getUniformLocation("s_inputImage2");
        firstXLocation_ = getUniformLocation("roiFirstX");
        firstYLocation_ = getUniformLocation("roiFirstY");
        lastXLocation_ = getUniformLocation("roiLastX");
        lastYLocation_ = getUniformLocation("roiLastY");
        if (tableMode_) table_.findUniforms(*this);
        return true;
    } catch (...) {
        return false;
    }
}

// Sends the values on each call without looking at the dirty flag, so the region in use is the one
// the fields hold at the time of the draw.
void GLPipFusionFilter::setOpenGLParameters() {
    glUniform1i(irLocation_, 1);
    glUniform1i(visualLocation_, 2);
    // Pixel indices of the fused image; the shader's inclusive test keeps the region inside it.
    glUniform1f(firstXLocation_, static_cast<float>(firstX_));
    glUniform1f(firstYLocation_, static_cast<float>(firstY_));
    glUniform1f(lastXLocation_, static_cast<float>(lastX_));
    glUniform1f(lastYLocation_, static_cast<float>(lastY_));
    // Asks for the mode of the built program, because the table's uniforms were looked up in that
    // program alone.
    if (builtTableMode_) table_.sendUniforms();
}

// Returns success while a part of the set is still awaited. The pointers are copied out and the
// stored ones cleared before update runs, so the next set starts empty even when this one fails.
FilterResult GLPipFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&] { return takeInput(object, pin); });
    if (!isSuccess(taken) || !inputs_.complete() || (tableMode_ && pendingLut_ == nullptr)) return taken;
    GLBuffer const* ir = inputs_.ir();
    GLBuffer const* visual = inputs_.visual();
    ColorLut const* lut = tableMode_ ? pendingLut_ : nullptr;
    inputs_.clear();
    pendingLut_ = nullptr;
    return update(ir, lut, visual);
}

// Checks the table pin's connection on each arriving object, so connecting or disconnecting it
// takes effect with the next object.
FilterResult GLPipFusionFilter::takeInput(Object const& object, InputPin const& pin) {
    bool const tableMode = inputLut_->isConnected();
    if (tableMode != tableMode_) {
        // The other mode has its own program and its own IR types.
        tableMode_ = tableMode;
        inputs_.setIrTypes(tableMode ? EnumFlags<PixelType>(PixelType::u16c1) : glPipColourTypes);
        setReinitialize(true);
        setDirty(true);
    }
    // The cast yields null for an object that is no GLBuffer, such as a colour table, so the check
    // has to cope with having no buffer to take a context from.
    if (!isSuccess(verifyGlContext(dynamic_cast<GLBuffer const*>(&object)))) {
        return reportFailure(errc::noOpenGlContext);
    }
    if (tableMode_ && getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    if (&pin == inputLut_) {
        // Not a table: the pin waits for one, as the connection's other objects are no fault.
        pendingLut_ = dynamic_cast<ColorLut const*>(&object);
        return {};
    }
    // Without a table, an infrared object that is no buffer at all is reported here; in table mode
    // it goes on to inputs_.take.
    if (!tableMode_ && &pin == inputIr_ && dynamic_cast<Buffer const*>(&object) == nullptr) {
        return reportFailure(errc::inputBufferNull);
    }
    return inputs_.take(*this, object, pin);
}

// A set with unchanged frame ids on a clean filter succeeds without drawing or delivering. If
// infrared frame 7 and visual frame 12 were drawn last, the same pair is skipped, while 7 with 13
// is drawn.
FilterResult GLPipFusionFilter::update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual) {
    if (ir == nullptr || visual == nullptr) return reportFailure(errc::inputBufferNull);
    FilterResult const drawn = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext(ir))) return reportFailure(errc::noOpenGlContext);
        if (!isDirty() && ir->getFrameId() == previousIr_ && visual->getFrameId() == previousVisual_ &&
            (lut == nullptr || lut->getFrameId() == previousLut_)) {
            return {};
        }
        return draw(*ir, lut, *visual);
    });
    if (!isSuccess(drawn)) return drawn;
    // Delivery comes after draw has returned, when its context guard has already gone out of
    // scope.
    return output_->deliverInline(getOutputBuffer());
}

// The guard keeps the filter's context current until the method returns, on the error paths too,
// so the GL work has to stay inside this scope.
FilterResult GLPipFusionFilter::draw(GLBuffer const& ir, ColorLut const* lut, GLBuffer const& visual) {
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    // The argument decides the mode here, not the pin, so the program fits the table that was
    // really passed. This must precede prepareProgram, as init reads tableMode_.
    tableMode_ = lut != nullptr;
    if (tableMode_ && getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    if (tableMode_ != builtTableMode_) setReinitialize(true);
    EnumFlags<PixelType> const irTypes = tableMode_ ? EnumFlags<PixelType>(PixelType::u16c1) : glPipColourTypes;
    if (!irTypes.contains(ir.pixelType)) return reportFailure(errc::invalidInput);
    if (lut != nullptr) {
        FilterResult const loaded = table_.load(*this, *lut, "GLPipFusionFilter::update");
        if (!isSuccess(loaded)) return loaded;
    }
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    // The pointers start at the sources and are redirected when a resized picture is used instead,
    // so the sources stay available for their sizes and frame ids.
    GLBuffer const* fittedIr = &ir;
    GLBuffer const* fittedVisual = &visual;
    // One picture is fitted to the other. With infrared at 320 x 240 and visual at 640 x 480, the
    // fused picture is 640 x 480 when useVisualDimensions_ is set and 320 x 240 otherwise.
    FilterResult const fitted = useVisualDimensions_
                                    ? resize_.fit(*this, ir, visual.width, visual.height, fittedIr)
                                    : resize_.fit(*this, visual, ir.width, ir.height, fittedVisual);
    if (!isSuccess(fitted)) return fitted;
    if (fittedIr != &ir) {
        resizeRoi(static_cast<float>(visual.width) / static_cast<float>(ir.width),
                  static_cast<float>(visual.height) / static_cast<float>(ir.height));
    }
    // The size of fittedIr serves both cases: it is either the infrared picture's own size or the
    // visual size it was fitted to.
    FilterResult const created = createOutput(fittedIr->width, fittedIr->height, PixelType::u8c3);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    output.colorSpace = visual.colorSpace;
    drawPass(fittedIr->width, fittedIr->height, fittedIr, fittedVisual, lut != nullptr ? &table_.texture() : nullptr);

    // The ids are noted after the draw, so a set that failed on the way is not mistaken for one
    // already drawn. Without a table previousLut_ keeps its old value, which update does not
    // consult in that mode.
    previousIr_ = ir.getFrameId();
    previousVisual_ = visual.getFrameId();
    if (lut != nullptr) previousLut_ = lut->getFrameId();
    output.updateTimeStamp();
    output.setFrameIndex(ir.getFrameIndex());
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
