#include "core/filterchain/gl/filters/GLArithmeticConstantFilter.h"

#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <cmath>

namespace quarn::filterChain {

namespace {

EnumFlags<PixelType> const glArithmeticConstantPixelTypes =
    EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c1 | PixelType::f32c1;

struct GlConstantPrograms {
    ArithmeticOperationType operation;
    char const* const* u8;
    char const* const* u8Es2;
    char const* const* u16;
    char const* const* f32;
};

GlConstantPrograms const glConstantPrograms[] = {
    {ArithmeticOperationType::add, &fAddC8uC1Fragment, &fAddC8uC1Fragment_ES2, &fAddC16uC1Fragment,
     &fAddC32fC1Fragment},
    {ArithmeticOperationType::multiply, &fMulC8uC1Fragment, &fMulC8uC1Fragment_ES2, &fMulC16uC1Fragment,
     &fMulC32fC1Fragment},
    {ArithmeticOperationType::divide, &fDivC8uC1Fragment, &fDivC8uC1Fragment_ES2, &fDivC16uC1Fragment,
     &fDivC32fC1Fragment},
    {ArithmeticOperationType::subtract, &fSubC8uC1Fragment, &fSubC8uC1Fragment_ES2, &fSubC16uC1Fragment,
     &fSubC32fC1Fragment},
};

// The fragment program of the operation for the pixel type; null when there is none.
char const* glConstantFragmentOf(ArithmeticOperationType operation, PixelType pixelType, bool es3) {
    for (auto const& programs : glConstantPrograms) {
        if (programs.operation != operation) continue;
        switch (pixelType) {
            case PixelType::u8c1: return es3 ? *programs.u8 : *programs.u8Es2;
            case PixelType::u16c1: return es3 ? *programs.u16 : nullptr;
            case PixelType::f32c1: return es3 ? *programs.f32 : nullptr;
            default: return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

Filter* GLArithmeticConstantFilter::create() { return new GLArithmeticConstantFilter(); }

GLArithmeticConstantFilter::GLArithmeticConstantFilter()
    : ArithmeticConstantFilter(DeviceType::gpuOpengl, glArithmeticConstantPixelTypes) {}

GLArithmeticConstantFilter::~GLArithmeticConstantFilter() = default;

void GLArithmeticConstantFilter::release() { delete this; }

bool GLArithmeticConstantFilter::compileShaders() { return compileShadersInContext(); }

bool GLArithmeticConstantFilter::init() {
    try {
        GLFilter::init();
        if (lastPixelType_ == PixelType::undefined) return true;  // chosen by the first frame
        bool const es3 = getContextRef().getMajorVersion() > 2;
        char const* fragment = glConstantFragmentOf(getArithmeticOperation(), lastPixelType_, es3);
        if (fragment == nullptr) return false;  // no program for this operation and pixel type
        return buildProgram(es3 ? vIdentityShaderStr : vIdentityShader_ES2, fragment, [&] {
            builtFragment_ = fragment;
            locations_->inputImage = getUniformLocation("s_inputImage");
            locations_->value = getUniformLocation("value");
        });
    } catch (...) {
        return false;
    }
}

void GLArithmeticConstantFilter::setOpenGLParameters() {
    // The program keeps its values between clean passes: they change only with a dirty mark (a
    // parameter, a new program or a new size).
    if (!isDirty() && !isVertexRefresh()) return;
    glUniform1i(locations_->inputImage, 1);
    glUniform1f(locations_->value, getValue());
}

bool GLArithmeticConstantFilter::accepts(Buffer const& input) const {
    return SingleInputSteps::acceptedByPin(input, *getInputPin(), glArithmeticConstantPixelTypes);
}

FilterResult GLArithmeticConstantFilter::checkInput(Buffer const& input) {
    // An empty frame, or one of a type the pin does not take, is refused first; only a frame
    // the pin takes is refused for the context.
    if (!accepts(input)) return reportFailure(errc::invalidInput);
    bool const es2 = getContextRef().getMajorVersion() <= 2;
    if (es2 && (input.pixelType == PixelType::u16c1 || input.pixelType == PixelType::f32c1)) {
        return reportFailure(errc::unsupportedOpenGlVersion);
    }
    return {};
}

FilterResult GLArithmeticConstantFilter::checkBeforeDraw(GLBuffer const& input) {
    char const* fragment =
        glConstantFragmentOf(getArithmeticOperation(), input.pixelType, getContextRef().getMajorVersion() > 2);
    if (fragment == nullptr) return reportFailure(errc::invalidParameter);
    if (input.pixelType != PixelType::f32c1) {
        // NaN makes no count or byte. On 8-bit pixels 0 × ∞ is NaN too, whose stored byte is
        // undefined (the 16-bit programs map NaN to 0, and a division by 0 is tested there).
        bool const nanProduct = input.pixelType == PixelType::u8c1 &&
                                getArithmeticOperation() == ArithmeticOperationType::multiply &&
                                std::isinf(getValue());
        if (std::isnan(getValue()) || nanProduct) {
            detail::logError("GLArithmeticConstantFilter::updateImpl", "Invalid value for integer pixels");
            return reportFailure(errc::invalidParameter);
        }
    }
    if (fragment != builtFragment_) setReinitialize(true);
    return {};
}

FilterResult GLArithmeticConstantFilter::noteInput(GLBuffer const& input) {
    if (input.pixelType != lastPixelType_) {
        lastPixelType_ = input.pixelType;
        setReinitialize(true);
    }
    return {};
}

FilterResult GLArithmeticConstantFilter::updateImpl(Object const& object, InputPin const&) {
    return runSingleInput(object, GLRunSteps(*this, *getOutputPin())
                                      .accepts<&GLArithmeticConstantFilter::accepts>()
                                      .checksInput<&GLArithmeticConstantFilter::checkInput>()
                                      .notes<&GLArithmeticConstantFilter::noteInput>()
                                      .checksBeforeDraw<&GLArithmeticConstantFilter::checkBeforeDraw>());
}

}  // namespace quarn::filterChain
