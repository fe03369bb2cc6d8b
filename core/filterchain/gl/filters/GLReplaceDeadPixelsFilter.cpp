/*
 * Pairs a 16-bit IR image with an 8-bit dead pixel map and draws one pass that replaces the marked
 * pixels. Both delivery entry points lead to receive(), which checks each arrival, parks it as a
 * pending pointer and, once both sides are there, hands the pair to update(). There replace()
 * draws the pair, or skips it when it was already drawn, and update() then delivers either the
 * output buffer or the image mended in place. The setters mark the filter dirty, which makes a
 * repeated pair draw again and the uniforms go out again.
 */
#include "core/filterchain/gl/filters/GLReplaceDeadPixelsFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <utility>

namespace quarn::filterChain {

namespace {

constexpr char replaceDeadPixelsSignature[] = "GLReplaceDeadPixelsFilter::update";

}  // namespace

Filter* GLReplaceDeadPixelsFilter::create() { return new GLReplaceDeadPixelsFilter(); }

GLReplaceDeadPixelsFilter::GLReplaceDeadPixelsFilter() {
    addInputPin("input IR", this, DeviceType::gpuOpengl, PixelType::u16c1, {});
    addInputPin("input DeadPixelMap", this, DeviceType::gpuOpengl, PixelType::u8c1, {});
    addOutputPin("output", this, DeviceType::gpuOpengl, PixelType::u16c1, {});
    setName("ReplaceDeadPixelsFilter");
}

GLReplaceDeadPixelsFilter::~GLReplaceDeadPixelsFilter() = default;

char const* GLReplaceDeadPixelsFilter::getDescription() const { return "A filter that replace dead pixels"; }

// Pairs with the new in create(): the object must live on the heap, and nothing may touch it after
// this call.
void GLReplaceDeadPixelsFilter::release() { delete this; }

// The table is built at the first call and shared by all instances. Its entries name the setters,
// so a value set by name marks the filter dirty just as a direct call does.
ParameterTable<GLReplaceDeadPixelsFilter> const& GLReplaceDeadPixelsFilter::parameterTable() {
    using F = GLReplaceDeadPixelsFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getReplaceType, &F::setReplaceType, PixelReplacementType>("replaceType"),
        T::entry<&F::getDeadPixelValue, &F::setDeadPixelValue, std::uint8_t>("deadPixelValue"),
    };
    return table;
}

int GLReplaceDeadPixelsFilter::getParameterCount() const { return parameterTable().count(); }

void GLReplaceDeadPixelsFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLReplaceDeadPixelsFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLReplaceDeadPixelsFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

void GLReplaceDeadPixelsFilter::setReplaceType(PixelReplacementType replaceType) {
    // An equal value leaves the dirty flag alone, so that a repeated pair can still be skipped in
    // replace().
    if (replaceType == replaceType_) return;
    replaceType_ = replaceType;
    setDirty(true);
}

void GLReplaceDeadPixelsFilter::setDeadPixelValue(std::uint8_t deadPixelValue) {
    if (deadPixelValue == deadPixelValue_) return;
    deadPixelValue_ = deadPixelValue;
    setDirty(true);
}

bool GLReplaceDeadPixelsFilter::compileShaders() { return compileShadersInContext(); }

bool GLReplaceDeadPixelsFilter::init() {
    try {
        GLFilter::init();
        // replace() tests for this case itself and asks for no program then, so such a frame ends
        // as a copy and not as an error.
        if (replaceType_ != PixelReplacementType::average) return false;
        // The program is GLSL ES 3.00 (integer textures) on every context; frames on ES 2 are
        // refused before they reach it.
        return buildProgram(vShaderStrNeighbor, fDeadPixelReplacementAverage, [&] {
            // Locations belong to one linked program, so they are looked up as part of each build.
            inputLocation_ = getUniformLocation("s_inputImage");
            mapLocation_ = getUniformLocation("s_deadPixelMap");
            texelWidthLocation_ = getUniformLocation("texelWidth");
            deadPixelValueLocation_ = getUniformLocation("deadPixelValue");
        });
    } catch (...) {
        return false;
    }
}

void GLReplaceDeadPixelsFilter::setOpenGLParameters() {
    // Uniform values stay with the program object between draws, so they are sent only after a
    // change.
    if (!isDirty() && !isVertexRefresh()) return;
    glUniform1i(inputLocation_, 1);
    glUniform1i(mapLocation_, 2);
    // The program compares the map byte with the value rounded back from this.
    glUniform1f(deadPixelValueLocation_, static_cast<float>(deadPixelValue_) / 255.0f);
    // One texel in texture coordinates, the distance to the left or right neighbour: 1/640 =
    // 0.0015625 for an image 640 wide.
    glUniform1f(texelWidthLocation_, 1.0f / static_cast<float>(getOutputBuffer().width));
}

FilterResult GLReplaceDeadPixelsFilter::updateImpl(Object const& object, InputPin const& pin) {
    return receive(object, nullptr, pin);
}

FilterResult GLReplaceDeadPixelsFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    return receive(object, &object, pin);
}

// writable is null for a read-only delivery and the object itself for an in-place one. It matters
// only on "input IR", as the map is never written.
FilterResult GLReplaceDeadPixelsFilter::receive(Object const& object, Object* writable, InputPin const& pin) {
    // Tested before the context, so an inactive filter needs none, and a pending half of a pair
    // stays where it is.
    if (!isActive()) return static_cast<OutputPin*>(getPin("output"))->deliver(object);
    return guarded([&]() -> FilterResult {
        // Given no context, the filter makes its own through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        if (&pin == getPin("input IR")) {
            GLBuffer* target = writable != nullptr ? convertBuffer(*writable, PixelType::undefined) : nullptr;
            // Without a writable buffer the image is read through the const conversion;
            // pendingWriteBack_ is then null and the result goes to the output buffer.
            GLBuffer const* ir = target != nullptr ? target : convertBuffer(object, PixelType::undefined);
            if (ir == nullptr || ir->isEmpty() || ir->pixelType != PixelType::u16c1) {
                // A refused image also drops the one that was waiting, so the next map cannot be
                // paired with an outdated image. A waiting map is kept.
                pendingIr_ = nullptr;
                pendingWriteBack_ = nullptr;
                return reportFailure(errc::invalidInput);
            }
            pendingIr_ = ir;
            // An in-place delivery is mended in the buffer that arrived, as the filter reads it
            // (a converted image when the object was not a GL buffer of its own).
            pendingWriteBack_ = target;
        } else if (&pin == getPin("input DeadPixelMap")) {
            GLBuffer const* map = convertSecondBuffer(object, PixelType::undefined);
            if (map == nullptr || map->isEmpty() || map->pixelType != PixelType::u8c1) {
                // Only the map is dropped here; a waiting image stays for the next good map.
                pendingMap_ = nullptr;
                return reportFailure(errc::invalidInput);
            }
            pendingMap_ = map;
        } else {
            return reportFailure(errc::invalidInputPin);
        }
        // Half a pair is no error: nothing is drawn or delivered until the other input arrives.
        if (pendingIr_ == nullptr || pendingMap_ == nullptr) return {};
        // The pointers are cleared before the pass runs, so a pass that fails leaves nothing
        // behind to be paired with the next arrival.
        GLBuffer const* ir = std::exchange(pendingIr_, nullptr);
        GLBuffer* writeBack = std::exchange(pendingWriteBack_, nullptr);
        GLBuffer const* map = std::exchange(pendingMap_, nullptr);
        return update(*ir, writeBack, *map);
    });
}

FilterResult GLReplaceDeadPixelsFilter::update(GLBuffer const& ir, GLBuffer* writeBack, GLBuffer const& map) {
    FilterResult const drawn = guarded([&] { return replace(ir, writeBack, map); });
    // A failed pass delivers nothing. A pair that was skipped as already drawn counts as success,
    // so its earlier result is delivered again.
    if (!isSuccess(drawn)) return drawn;
    auto* output = static_cast<OutputPin*>(getPin("output"));
    if (writeBack != nullptr) return output->deliverInline(*writeBack);
    return output->deliverInline(getOutputBuffer());
}

FilterResult GLReplaceDeadPixelsFilter::replace(GLBuffer const& ir, GLBuffer* writeBack, GLBuffer const& map) {
    // The map marks pixels by position, so both sides must agree: 640 × 480 against 480 × 640 is
    // refused although the pixel count is equal.
    if (map.width != ir.width || map.height != ir.height) {
        detail::logError(replaceDeadPixelsSignature, "The dead pixel map is " + std::to_string(map.width) + "x" +
                                                         std::to_string(map.height) + ", the IR image " +
                                                         std::to_string(ir.width) + "x" + std::to_string(ir.height));
        return reportFailure(errc::invalidInput);
    }
    // Both stamps have to match, so a new map alone draws the same image again. The test stands
    // before the context is made current, which spares a repeat all GL work.
    if (!isDirty() && ir.getFrameId() == lastIrFrame_ && map.getFrameId() == lastMapFrame_) return {};

    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    // The type is read when the program is built; a later change leaves the program in use.
    bool const withoutProgram = !isInitialized() && replaceType_ != PixelReplacementType::average;
    if (!withoutProgram) {
        FilterResult const program = prepareProgram();
        if (!isSuccess(program)) return program;
    }
    // The output gets its size before the draw because setOpenGLParameters() takes the texel width
    // from it.
    FilterResult const created = createOutput(ir.width, ir.height, ir.pixelType);
    if (!isSuccess(created)) return created;
    GLBuffer& output = getOutputBuffer();
    if (withoutProgram) {
        // No program for this type: the image passes unchanged.
        detail::logError(replaceDeadPixelsSignature, "Unknown replacement type");
        output = ir;
        // Cleared by hand, since no pass is drawn on this path. Left set, the flag would defeat
        // the repeat test above, and each repeat would copy and log again.
        setDirty(false);
    } else {
        drawPass(ir.width, ir.height, &ir, &map);
    }
    // Recorded only after the drawing, so a pair that failed on the way here is tried again when
    // it is repeated.
    lastIrFrame_ = ir.getFrameId();
    lastMapFrame_ = map.getFrameId();
    // The result carries on the image's frame index; the map's is not used.
    output.setFrameIndex(ir.getFrameIndex());
    if (writeBack != nullptr) {
        *writeBack = output;
        writeBack->updateTimeStamp();
        // The copy gave the buffer a new stamp: it counts as seen under that one, so that when it
        // comes back it is not mended again over its mended pixels.
        lastIrFrame_ = writeBack->getFrameId();
    } else {
        // The buffer is reused, so only a new stamp tells a receiver that compares frame ids, as
        // this filter does, that the contents changed.
        output.updateTimeStamp();
    }
    return {};
}

}  // namespace quarn::filterChain
