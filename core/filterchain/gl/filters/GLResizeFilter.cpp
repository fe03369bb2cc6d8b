#include "core/filterchain/gl/filters/GLResizeFilter.h"

#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLResampling.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"

#include <cmath>

namespace quarn::filterChain {

namespace {

// What the pins declare, and what the run draws.
EnumFlags<PixelType> const glResizePinPixelTypes =
    EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1;
EnumFlags<PixelType> const glResizePixelTypes = glResizePinPixelTypes | PixelType::u8c1;

// trunc(factor × length), or false when the factor is not finite and positive or the product
// leaves the int range.
bool glResizeLength(float factor, int length, int& result) {
    if (!std::isfinite(factor) || factor <= 0.0f) return false;
    float const scaled = factor * static_cast<float>(length);
    if (!(scaled < 2147483648.0f)) return false;
    result = static_cast<int>(scaled);
    return true;
}

}  // namespace

Filter* GLResizeFilter::create() { return new GLResizeFilter(); }

GLResizeFilter::GLResizeFilter()
    : ResizeFilter(DeviceType::gpuOpengl, glResizePinPixelTypes), uniformLocations_(std::make_unique<Uniforms>()) {}

GLResizeFilter::~GLResizeFilter() = default;

void GLResizeFilter::release() { delete this; }

FilterResult GLResizeFilter::checkInput(Buffer const& input) {
    bool const es2 = getContextRef().getMajorVersion() <= 2;
    if (es2 && (input.pixelType == PixelType::u16c1 || input.pixelType == PixelType::f32c1)) {
        return reportFailure(errc::invalidInput);
    }
    return {};
}

ResamplingRequest GLResizeFilter::requestFor(PixelType pixelType) {
    ResamplingRequest request;
    request.pixelType = pixelType;
    request.options.interpolation = getInterpolation();
    request.options.border = ResamplingBorder::edge;
    request.options.es3 = getContextRef().getMajorVersion() > 2;
    request.options.floatLinearFiltering = hasFloatLinearFiltering();
    return request;
}

FilterResult GLResizeFilter::checkBeforeDraw(GLBuffer const& input) {
    return selectProgram(requestFor(input.pixelType));
}

bool GLResizeFilter::init() {
    try {
        GLFilter::init();
        // An expected pixel type chooses the program before the first frame; the choice reads
        // the context's float filtering, which the base's init finds out.
        if (expectedPixelType_ != PixelType::undefined && !isInitialized() &&
            !isSuccess(selectProgram(requestFor(expectedPixelType_)))) {
            return false;
        }
    } catch (...) {
        return false;
    }
    return buildChosenProgram();
}

// An integer image is always read with nearest filtering: the resize interpolates it itself.
void GLResizeFilter::prepareInput(GLBuffer& input) {
    prepareSampling(input);
    if (input.pixelType == PixelType::u16c1) input.getRenderProperties()->setUseInterpolation(false);
}

FilterResult GLResizeFilter::outputFormat(GLBuffer const& input, OutputFormat& format) {
    if (!glResizeLength(getScaleFactorX(), input.width, format.width) ||
        !glResizeLength(getScaleFactorY(), input.height, format.height)) {
        detail::logError("GLResizeFilter::updateImpl", "Invalid scale factor");
        return reportFailure(errc::invalidParameter);
    }
    format.pixelType = input.pixelType;
    format.colorSpace = input.colorSpace;
    return {};
}

PixelMapping GLResizeFilter::outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const {
    double const sx = static_cast<double>(inWidth) / outWidth;
    double const sy = static_cast<double>(inHeight) / outHeight;
    if (getInterpolation() == InterpolationType::nearest) {
        // The texel floor(x × sx): the sample position x × sx − 0.5 rounds up to it. A
        // 1/256 texel bias keeps products that are whole numbers on their own texel.
        constexpr double bias = 1.0 / 256.0;
        return {sx, 0.0, bias - 0.5, 0.0, sy, bias - 0.5};
    }
    // Output pixel centres mapped by the size ratio.
    return {sx, 0.0, 0.5 * sx - 0.5, 0.0, sy, 0.5 * sy - 0.5};
}

FilterResult GLResizeFilter::noteInput(GLBuffer const& input) {
    FilterResult const drawable = checkInput(input);
    return isSuccess(drawable) ? checkBeforeDraw(input) : drawable;
}

FilterResult GLResizeFilter::updateImpl(Object const& object, InputPin const&) {
    return runSingleInput(object, GLRunSteps(*this, *getOutputPin())
                                      .reads(glResizePixelTypes)
                                      .notes<&GLResizeFilter::noteInput>()
                                      .outputs<&GLResizeFilter::outputFormat>()
                                      .prepares<&GLResizeFilter::prepareInput>());
}

}  // namespace quarn::filterChain
