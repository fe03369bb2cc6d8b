/*
 * Fuses an infrared image with a visual image through a colour table, once one of each has
 * arrived. updateImpl collects the three inputs in pending slots and passes a full set to update,
 * which compares frame ids with those of the last drawn set and leaves drawing and delivery to
 * fuseAndDeliver. In draw the program, the table texture and the fitted images are prepared in
 * that order before the fusion pass. The frame ids are remembered only when the pass has
 * succeeded.
 */
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"

#include "core/filterchain/ColorLut.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <GLES3/gl3.h>

#include <utility>

namespace quarn::filterChain {

Filter* GLThermalFusionFilter::create() { return new GLThermalFusionFilter(); }

// Exists only to note when the record goes; the locations are plain numbers and need no freeing.
GLThermalFusionFilter::Locations::~Locations() { detail::noteTeardown("uniform locations"); }

// The image pins are fixed to u16c1 infrared and u8c3 visual, while the table pin leaves device
// and pixel type open and asks only for a colour table. updateImpl tells the pins apart by these
// stored pointers.
GLThermalFusionFilter::GLThermalFusionFilter()
    : inputLut_(addInputPin("input LUT", this, {}, {}, DataType::colorLut)),
      inputIr_(addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, DataType::ir)),
      inputVisual_(addInputPin("input Visual", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u8c3, DataType::visual)) {
    setName("ThermalFusionFilter");
    makeFusionResize(InterpolationType::linear, resizeFilter_, resizeSink_);
}

// The order is set by hand instead of being left to the order of the members. The uniform
// locations are a member held by value, so they are destroyed after this body and their note
// follows the four made here.
GLThermalFusionFilter::~GLThermalFusionFilter() {
    // The table texture first, then the resize filter and its sink; the locations go last.
    lutTexture_ = GLBuffer();  // deletes the texture now
    detail::noteTeardown("LUT texture");
    resizeFilter_.reset();
    detail::noteTeardown("resize filter");
    resizeSink_.reset();
    detail::noteTeardown("resize sink");
}

char const* GLThermalFusionFilter::getDescription() const { return "A filter that perform thermal fusion"; }

void GLThermalFusionFilter::release() { delete this; }

// One table for all instances, built on first use. The signal limits and the size choice go
// through the ordinary setters, so setting them by name has the same effect as calling those
// directly.
ParameterTable<GLThermalFusionFilter> const& GLThermalFusionFilter::parameterTable() {
    using F = GLThermalFusionFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getMinSignalValue, &F::setMinSignalValue>("minSignal"),
        T::entry<&F::getMaxSignalValue, &F::setMaxSignalValue>("maxSignal"),
        T::entry<&F::getUseVisualDimensions, &F::setUseVisualDimensions>(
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

// Goes through the two single setters, so whatever they do on a change happens here too.
void GLThermalFusionFilter::setSignalValue(std::uint16_t min, std::uint16_t max) {
    setMinSignalValue(min);
    setMaxSignalValue(max);
}

bool GLThermalFusionFilter::compileShaders() { return compileShadersInContext(); }

bool GLThermalFusionFilter::init() {
    try {
        // The callback stores the locations of the program just built; a rebuild replaces all
        // seven.
        return initWithProgram(vIdentityShaderStr, fThermalFusionFragment, [this] {
            locations_.inputImage1 = getUniformLocation("s_inputImage1");
            locations_.inputImage2 = getUniformLocation("s_inputImage2");
            locations_.lut = getUniformLocation("s_LUT");
            locations_.lutShift = getUniformLocation("uLUTShift");
            locations_.lutWidth = getUniformLocation("LUTWidth");
            locations_.fusionLow = getUniformLocation("fusionLow");
            locations_.fusionHigh = getUniformLocation("fusionHigh");
        });
    } catch (...) {
        return false;
    }
}

void GLThermalFusionFilter::setOpenGLParameters() {
    // Every pass: a table of another shift or size arrives without a dirty mark and renders
    // with its own.
    glUniform1i(locations_.inputImage1, 1);
    // Units 1 and 2 are for the images and unit 3 is for the table. These numbers must agree with
    // the units the pass binds its textures to, or the program samples the wrong one.
    glUniform1i(locations_.inputImage2, 2);
    glUniform1i(locations_.lut, 3);
    glUniform1i(locations_.lutShift, lutShift_);
    glUniform1i(locations_.lutWidth, lutWidth_);
    glUniform1i(locations_.fusionLow, minSignal_);
    glUniform1i(locations_.fusionHigh, maxSignal_);
}

// The inputs may come in any order. With infrared, table, visual, the first two calls only fill
// their slots and return success, and the third runs the fusion. The table slot holds a plain
// pointer without ownership, so the sender has to keep the table alive until the set is complete.
FilterResult GLThermalFusionFilter::updateImpl(Object const& object, InputPin const& pin) {
    FilterResult const taken = guarded([&]() -> FilterResult {
        if (&pin != inputLut_ && &pin != inputIr_ && &pin != inputVisual_) {
            return reportFailure(errc::invalidInputPin);
        }
        // The ES 2 refusal needs the context: given none, the filter makes its own through the
        // context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        if (&pin == inputLut_) {
            // A later table replaces a waiting one. An object of another kind casts to null, which
            // also empties the slot, so a new table is needed before anything is fused.
            pendingLut_ = dynamic_cast<ColorLut const*>(&object);
            return pendingLut_ != nullptr ? FilterResult{} : reportFailure(errc::invalidInput);
        }
        bool const isIr = &pin == inputIr_;
        return GLFusionInputs::takeInto(*this, object, isIr, isIr ? PixelType::u16c1 : PixelType::u8c3,
                                        isIr ? pendingIr_ : pendingVisual_);
    });
    // An incomplete set returns the result of taking this one input: success while waiting for the
    // others, or the error that refused it.
    if (!isSuccess(taken) || pendingIr_ == nullptr || pendingVisual_ == nullptr || pendingLut_ == nullptr) {
        return taken;
    }
    // All three slots are emptied before the run. Whether or not it succeeds, the next fusion
    // needs a full new set, the table included, and no pointer is used for a second run.
    GLBuffer const* ir = std::exchange(pendingIr_, nullptr);
    GLBuffer const* visual = std::exchange(pendingVisual_, nullptr);
    ColorLut const* lut = std::exchange(pendingLut_, nullptr);
    return update(ir, lut, visual);
}

// The table is checked first because its frame id is read right after. A missing image only makes
// unchanged false here; the callback dereferences both images, so fuseAndDeliver must not call it
// when one is null.
FilterResult GLThermalFusionFilter::update(GLBuffer const* ir, ColorLut const* lut, GLBuffer const* visual) {
    if (lut == nullptr) return reportFailure(errc::inputBufferNull);
    // All three ids have to match: a new table over the same two images still counts as a change.
    // Settings such as minSignal are not part of this comparison.
    bool const unchanged = ir != nullptr && visual != nullptr && ir->getFrameId() == previousIr_ &&
                           visual->getFrameId() == previousVisual_ && lut->getFrameId() == previousLut_;
    return fuseAndDeliver(ir, visual, unchanged, *output_, [&] { return draw(*ir, *lut, *visual); });
}

// The shift is stored before the texture is loaded and the size after it. When loading fails, the
// new shift stands beside the old size; draw ends the run on false, so that mixture is not sent to
// the program.
bool GLThermalFusionFilter::createLUT(ColorLut const* lut) {
    if (lut == nullptr) return false;
    lutShift_ = lut->getLutShift();
    if (!loadColorTable(lutTexture_, *lut, "GLThermalFusionFilter::update")) return false;
    // Taken from the loaded texture, not from the table, since the program addresses the texture.
    lutWidth_ = lutTexture_.width;
    lutHeight_ = lutTexture_.height;
    return true;
}

FilterResult GLThermalFusionFilter::draw(GLBuffer const& ir, ColorLut const& lut, GLBuffer const& visual) {
    // Tested here as well, because update itself does not check the version before it leads to
    // this point.
    if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
    // The program first, then the table: a refused table leaves the program built.
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    // A table too short for its shift is refused (errc 2); a table that cannot be made the
    // texture ends the run with errc 7, not with a delivery of an undrawn output.
    FilterResult const table = checkColorTable(lut, "GLThermalFusionFilter::update");
    if (!isSuccess(table)) return table;
    // Must come before drawFused: it fills the texture handed over there and sets the shift and
    // width that setOpenGLParameters sends.
    if (!createLUT(&lut)) return reportFailure(errc::executionFailed);
    FittedImages fitted;
    FilterResult const fits =
        fitImages(resizeFilter_.get(), resizeSink_.get(), ir, visual, useVisualDimensions_,
                  VisualFit::stretched, fitted);
    if (!isSuccess(fits)) return fits;
    // The result gets its colour space from the table and its frame index from the infrared image;
    // the visual image provides neither.
    FilterResult const drawn = drawFused(fitted, lut.getColorSpace(), &lutTexture_, ir.getFrameIndex());
    if (!isSuccess(drawn)) return drawn;
    // Reached only after a successful pass. Had the ids been stored earlier, a failed set sent
    // again would look unchanged although its output was never drawn.
    previousIr_ = ir.getFrameId();
    previousVisual_ = visual.getFrameId();
    previousLut_ = lut.getFrameId();
    return {};
}

}  // namespace quarn::filterChain
