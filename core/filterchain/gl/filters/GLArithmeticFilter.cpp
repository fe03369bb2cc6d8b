/*
 * Combines two single-channel float images in one GL draw once both input pins have supplied a
 * buffer. updateImpl parks the converted buffer of the pin that was fed and hands a complete pair
 * to update, which lets draw render it and then delivers the output buffer inline. draw leaves the
 * output as it is for a repeated pair with unchanged settings; otherwise the program and the
 * output image must be ready before the pass. The fragment source pointer ties the parts together:
 * init records the one it built, and draw compares it with the one the current operation needs.
 */
#include "core/filterchain/gl/filters/GLArithmeticFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <string>

namespace quarn::filterChain {

namespace {

constexpr char glArithmeticSignature[] = "GLArithmeticFilter::update";

// The returned pointer also serves as the identity of the program, compared by address in draw, so
// an operation has to yield the same pointer at each call.
char const* glPairFragmentOf(ArithmeticOperationType operation) {
    switch (operation) {
        case ArithmeticOperationType::add: return fAdd32fC1Fragment;
        case ArithmeticOperationType::multiply: return fMul32fC1Fragment;
        case ArithmeticOperationType::divide: return fDiv32fC1Fragment;
        case ArithmeticOperationType::subtract: return fSub32fC1Fragment;
        default: return nullptr;
    }
}

}  // namespace

Filter* GLArithmeticFilter::create() { return new GLArithmeticFilter(); }

GLArithmeticFilter::GLArithmeticFilter() : ArithmeticFilter(DeviceType::gpuOpengl, PixelType::f32c1) {}

GLArithmeticFilter::~GLArithmeticFilter() = default;

void GLArithmeticFilter::release() { delete this; }

bool GLArithmeticFilter::compileShaders() { return compileShadersInContext(); }

bool GLArithmeticFilter::init() {
    try {
        GLFilter::init();
        // The operation decides the program: it can be built ahead of the first pass. Nothing
        // is built while the operation is undefined; a value that names no operation has none.
        // The programs are GLSL ES 3.00 on every context; frames on ES 2 are refused before they
        // reach them.
        char const* fragment = glPairFragmentOf(getArithmeticOperation());
        if (fragment == nullptr) return getArithmeticOperation() == ArithmeticOperationType::undefined;
        return buildProgram(vIdentityShaderStr, fragment, [&] {
            // Recorded together with the two locations, so that the pointer draw compares and the
            // uniforms set later belong to the same program.
            builtFragment_ = fragment;
            input1Location_ = getUniformLocation("s_inputImage1");
            input2Location_ = getUniformLocation("s_inputImage2");
        });
    } catch (...) {
        return false;
    }
}

void GLArithmeticFilter::setOpenGLParameters() {
    // The program keeps its values between clean passes: they change only with a dirty mark (a
    // parameter, a new program or a new size).
    if (!isDirty() && !isVertexRefresh()) return;
    // Units 1 and 2 follow the order in which draw passes the images. Exchanging them would swap
    // the operands, which matters for subtract and divide: 6 / 2 = 3 would become 2 / 6.
    glUniform1i(input1Location_, 1);
    glUniform1i(input2Location_, 2);
}

FilterResult GLArithmeticFilter::updateImpl(Object const& object, InputPin const& pin) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    return guarded([&]() -> FilterResult {
        // Given no context, the filter makes its own through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        if (getContextRef().getMajorVersion() <= 2) return reportFailure(errc::unsupportedOpenGlVersion);
        bool const first = &pin == getInputPin1();
        if (!first && &pin != getInputPin2()) return reportFailure(errc::invalidInputPin);
        GLBuffer const* buffer = first ? convertBuffer(object, PixelType::undefined)
                                       : convertSecondBuffer(object, PixelType::undefined);
        // A reference to the pin's own slot, so the code below serves both pins. The slot keeps a
        // bare pointer between calls, so the buffer must stay valid until its partner arrives.
        GLBuffer const*& pending = first ? pendingInput1 : pendingInput2;
        if (buffer == nullptr || buffer->isEmpty() || buffer->pixelType != PixelType::f32c1) {
            // A refused input also drops the buffer parked earlier on this pin, so a stale image
            // is not paired with the partner's next one. The other pin's slot is left alone.
            pending = nullptr;
            return reportFailure(errc::invalidInput);
        }
        pending = buffer;
        // Success with nothing delivered while the partner is missing. If input 1 receives A and
        // then B before input 2 receives X, B has replaced A and the pass runs on B and X.
        if (pendingInput1 == nullptr || pendingInput2 == nullptr) return {};
        GLBuffer const* input1 = pendingInput1;
        GLBuffer const* input2 = pendingInput2;
        // Cleared before the pass, so a failed draw leaves no half-used pair behind and the next
        // pass needs a new buffer on both pins.
        pendingInput1 = pendingInput2 = nullptr;
        return update(*input1, *input2);
    });
}

FilterResult GLArithmeticFilter::update(GLBuffer const& input1, GLBuffer const& input2) {
    FilterResult const drawn = guarded([&] { return draw(input1, input2); });
    if (!isSuccess(drawn)) return drawn;
    // draw has returned here, so its context guard has ended before the delivery starts. A pair
    // that draw skipped as repeated counts as success too, and the earlier result is delivered
    // again.
    return getOutputPin()->deliverInline(getOutputBuffer());
}

FilterResult GLArithmeticFilter::draw(GLBuffer const& input1, GLBuffer const& input2) {
    if (input2.width != input1.width || input2.height != input1.height) {
        detail::logError(glArithmeticSignature, "Input 2 is " + std::to_string(input2.width) + "x" +
                                                    std::to_string(input2.height) + ", input 1 " +
                                                    std::to_string(input1.width) + "x" +
                                                    std::to_string(input1.height));
        return reportFailure(errc::invalidInput);
    }
    // Both ids have to match. After a pass on frames 7 and 9, the pair 7 and 9 is skipped, while 7
    // and 10 is drawn.
    if (!isDirty() && input1.getFrameId() == getSrcPreviousFrame1() && input2.getFrameId() == getSrcPreviousFrame2()) {
        return {};
    }
    // update is public and can be called without updateImpl, so the context is checked here as
    // well.
    if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return reportFailure(errc::noOpenGlContext);
    char const* fragment = glPairFragmentOf(getArithmeticOperation());
    if (fragment == nullptr) return reportFailure(errc::invalidParameter);
    // Must come before prepareProgram, which would otherwise have no sign that the operation now
    // needs another program.
    if (fragment != builtFragment_) setReinitialize(true);
    FilterResult const program = prepareProgram();
    if (!isSuccess(program)) return program;
    FilterResult const created = createOutput(input1.width, input1.height, input1.pixelType);
    if (!isSuccess(created)) return created;
    drawPass(input1.width, input1.height, &input1, &input2);
    auto& output = getOutputBuffer();
    output.updateTimeStamp();
    // The output carries the frame index of input 1; that of input 2 is not passed on.
    output.setFrameIndex(input1.getFrameIndex());
    // The ids and the clean mark are set after the pass, so a pair that failed at an earlier step
    // is not taken for a repeated one when it comes again.
    setSrcPreviousFrame1(input1.getFrameId());
    setSrcPreviousFrame2(input2.getFrameId());
    setDirty(false);
    return {};
}

}  // namespace quarn::filterChain
