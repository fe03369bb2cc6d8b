#include "core/filterchain/gl/filters/GLRotateFilter.h"

#include "core/filterchain/MatrixHelper.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/GLContext.h"
#include "core/filterchain/gl/filters/GLResampling.h"
#include "core/filterchain/gl/filters/GLRunSteps.h"

#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>

namespace quarn::filterChain {

namespace {

constexpr float glRotateToleranceDegrees = 0.01f;

EnumFlags<PixelType> const glRotatePixelTypes =
    EnumFlags<PixelType>(PixelType::u16c1) | PixelType::u8c3 | PixelType::u8c4 | PixelType::f32c1;

// A right angle (an exact multiple of 90 degrees) as a whole number of quarter turns clockwise
// (0 to 3), or -1.
int glRotateQuarterTurns(float angle) {
    if (!std::isfinite(angle) || std::fmod(angle, 90.0f) != 0.0f) return -1;
    int const turns = static_cast<int>(std::fmod(angle / 90.0f, 4.0f));
    return (turns + 4) % 4;
}

// The corners of the quad turned by the angle about the texture's centre, in normalised
// texture coordinates.
std::array<float, 8> glRotateTurnedCorners(float angle) {
    MatrixHelper::Matrix m = MatrixHelper::loadIdentity();
    MatrixHelper::translate(m, 0.5f, 0.5f, 0.0f);
    MatrixHelper::rotate(m, angle, 0.0f, 0.0f, 1.0f);
    MatrixHelper::translate(m, -0.5f, -0.5f, 0.0f);
    return quadCornersThrough(m);
}

// Output to input for a turn by whole quarters about the true centres, so that every output
// pixel takes exactly one input pixel.
PixelMapping glRotateQuarterMapping(int turns, int inWidth, int inHeight, int outWidth, int outHeight) {
    // Clockwise turn of the input: output (x, y) takes input (y, H − 1 − x) for one quarter.
    static constexpr int cosines[4] = {1, 0, -1, 0};
    static constexpr int sines[4] = {0, 1, 0, -1};
    double const c = cosines[turns];
    double const s = sines[turns];
    double const inCx = (inWidth - 1) * 0.5;
    double const inCy = (inHeight - 1) * 0.5;
    double const outCx = (outWidth - 1) * 0.5;
    double const outCy = (outHeight - 1) * 0.5;
    // input = R⁻¹ (output − outCentre) + inCentre, R the clockwise turn on screen (y down).
    return {c, s, inCx - c * outCx - s * outCy, -s, c, inCy + s * outCx - c * outCy};
}

}  // namespace

Filter* GLRotateFilter::create() { return new GLRotateFilter(); }

GLRotateFilter::GLRotateFilter()
    : RotateFilter(DeviceType::gpuOpengl, glRotatePixelTypes), uniformLocations_(std::make_unique<Uniforms>()) {}

GLRotateFilter::~GLRotateFilter() = default;

void GLRotateFilter::release() { delete this; }

FilterResult GLRotateFilter::checkInput(Buffer const& input) {
    // The pin's refusal comes first; only a frame it takes is refused for the context.
    if (!SingleInputSteps::acceptedByPin(input, *getInputPin(), glRotatePixelTypes)) {
        return reportFailure(errc::invalidInput);
    }
    bool const es2 = getContextRef().getMajorVersion() <= 2;
    if (es2 && (input.pixelType == PixelType::u16c1 || input.pixelType == PixelType::f32c1)) {
        return reportFailure(errc::unsupportedOpenGlVersion);
    }
    return {};
}

FilterResult GLRotateFilter::checkBeforeDraw(GLBuffer const& input) {
    ResamplingRequest request;
    request.pixelType = input.pixelType;
    request.options.interpolation = getInterpolation();
    request.options.border = ResamplingBorder::constant;
    request.options.es3 = getContextRef().getMajorVersion() > 2;
    request.options.floatLinearFiltering = hasFloatLinearFiltering();
    return selectProgram(request);
}

FilterResult GLRotateFilter::outputFormat(GLBuffer const& input, OutputFormat& format) {
    // A turn by an angle that is not a number or infinite has no picture.
    if (!std::isfinite(getRotation())) {
        detail::logError("GLRotateFilter::update", "Invalid rotation angle");
        return reportFailure(errc::invalidParameter);
    }
    format.width = input.width;
    format.height = input.height;
    if (getCalculateDimensions()) {
        int const turns = glRotateQuarterTurns(getRotation());
        if (turns == 1 || turns == 3) {
            format.width = input.height;
            format.height = input.width;
        } else if (turns < 0) {
            Size const size = calculateRotateDimensions(getRotation(), input.width, input.height);
            format.width = size.width;
            format.height = size.height;
        }
    }
    format.pixelType = input.pixelType;
    format.colorSpace = input.colorSpace;
    return {};
}

PixelMapping GLRotateFilter::outputToInput(int inWidth, int inHeight, int outWidth, int outHeight) const {
    int const turns = glRotateQuarterTurns(getRotation());
    bool const sideways = turns == 1 || turns == 3;
    bool const fits = turns >= 0 && (sideways ? outWidth == inHeight && outHeight == inWidth
                                              : outWidth == inWidth && outHeight == inHeight);
    if (fits) return glRotateQuarterMapping(turns, inWidth, inHeight, outWidth, outHeight);
    // As the CPU filter: about (w / 2, h / 2), the output centred on the turned centre.
    float const cx = static_cast<float>(inWidth) * 0.5f;
    float const cy = static_cast<float>(inHeight) * 0.5f;
    cv::Mat forward = cv::getRotationMatrix2D(cv::Point2f(cx, cy), -static_cast<double>(getRotation()), 1.0);
    forward.at<double>(0, 2) += static_cast<double>(static_cast<float>(outWidth) * 0.5f - cx);
    forward.at<double>(1, 2) += static_cast<double>(static_cast<float>(outHeight) * 0.5f - cy);
    cv::Mat inverse;
    cv::invertAffineTransform(forward, inverse);
    return {inverse.at<double>(0, 0), inverse.at<double>(0, 1), inverse.at<double>(0, 2),
            inverse.at<double>(1, 0), inverse.at<double>(1, 1), inverse.at<double>(1, 2)};
}

void GLRotateFilter::calculateTextureCoordinates(int, int, int, int, float& u0, float& v0, float& u1, float& v1,
                                                 float& u2, float& v2, float& u3, float& v3) {
    // The quad carries the turn of its corners in normalised texture coordinates; no program
    // samples there: in those coordinates a turn of a non-square picture by an angle that is
    // not a right angle stretches it, so the programs sample the turn in pixels (the mapping
    // outputToInput gives setOpenGLParameters).
    if (isParametersDirty()) {
        corners_ = glRotateTurnedCorners(getRotation());
        clearParametersDirty();
    }
    u0 = corners_[0], v0 = corners_[1], u1 = corners_[2], v1 = corners_[3];
    u2 = corners_[4], v2 = corners_[5], u3 = corners_[6], v3 = corners_[7];
}

float GLRotateFilter::positionSteps() const {
    // cv::warpAffine interpolates between samples placed in 1/32 of a pixel and takes the
    // nearest whole pixel for nearest; right angles hit texels exactly.
    if (glRotateQuarterTurns(getRotation()) >= 0) return 0.0f;
    return getInterpolation() == InterpolationType::nearest ? 1.0f : 32.0f;
}

FilterResult GLRotateFilter::updateImpl(Object const& object, InputPin const&) {
    if (!isActive()) return getOutputPin()->deliver(object);
    // Nothing to turn: the very input object goes on, whatever it holds.
    if (std::fabs(getRotation()) < glRotateToleranceDegrees) return getOutputPin()->deliver(object);
    return runSingleInput(object, GLRunSteps(*this, *getOutputPin())
                                      .readsAlongPin(*getInputPin(), glRotatePixelTypes)
                                      .checksInput<&GLRotateFilter::checkInput>()
                                      .notes<&GLRotateFilter::checkBeforeDraw>()
                                      .outputs<&GLRotateFilter::outputFormat>()
                                      .preparesBeforeInit<&GLRotateFilter::prepareSampling>());
}

}  // namespace quarn::filterChain
