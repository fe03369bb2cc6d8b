/*
 * Keeps the rotation parameters, sorts angles into right angles and others, and works out the size
 * of the turned image. One tolerance serves both the right-angle test and the pass-through of tiny
 * angles. A changed angle raises a second flag besides the filter's own dirty state, and that flag
 * stays up until the implementation clears it.
 */
#include "core/filterchain/interfaces/geometry/RotateFilter.h"

#include <cmath>

#include <opencv2/core/types.hpp>

#include "core/filterchain/interfaces/geometry/detail/InterpolationChoice.h"

namespace quarn::filterChain {

namespace {

constexpr float rotationToleranceDegrees = 0.01f;

// The strict comparison takes 89.995 as a right angle but not 89.98. Angles are not reduced to one
// turn and 0 is not in the list, so 0, 360 and 450 all count as other angles.
bool isRightAngleRotation(float angle) {
    for (float const right : {90.0f, -270.0f, -90.0f, 270.0f, 180.0f, -180.0f}) {
        if (std::fabs(angle - right) < rotationToleranceDegrees) return true;
    }
    return false;
}

}  // namespace

char const* RotateFilter::getInterfaceName() { return "RotateFilter"; }

RotateFilter::RotateFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    auto& registry = getParameterRegistry();
    registry.registerParameter("rotationAngle", this, &RotateFilter::getRotation, &RotateFilter::setRotation);
    registry.registerParameter("useInterpolation", this, &RotateFilter::getUseInterpolation,
                               &RotateFilter::setUseInterpolation);
    registry.registerParameter("calculateDimensions", this, &RotateFilter::getCalculateDimensions,
                               &RotateFilter::setCalculateDimensions);
    registry.registerParameter("interpolation", this, &RotateFilter::getInterpolation,
                               &RotateFilter::setInterpolation);
}

RotateFilter::~RotateFilter() = default;

char const* RotateFilter::getDescription() const { return "A filter that rotates an image"; }

void RotateFilter::setRotation(float degrees) {
    // Setting the same angle again leaves parametersDirty_ as it is, so what depends on the angle
    // is not rebuilt needlessly.
    if (updateParameter(rotation_, degrees)) parametersDirty_ = true;
}

void RotateFilter::setInterpolation(InterpolationType interpolation) {
    updateParameter(interpolation_, interpolation);
}

bool RotateFilter::getUseInterpolation() const { return detail::usesInterpolation(interpolation_); }

void RotateFilter::setUseInterpolation(bool useInterpolation) {
    setInterpolation(detail::interpolationFor(useInterpolation));
}

void RotateFilter::setCalculateDimensions(bool calculateDimensions) {
    updateParameter(calculateDimensions_, calculateDimensions);
}

// OpenCV's integer box counts both edge pixels, hence the one taken off each side. A 100 × 50
// image at 90 degrees spans −25 to 25 by −50 to 50 about the origin; the box is 51 × 101 and the
// result 50 × 100.
Size RotateFilter::calculateRotateDimensions(float angle, int width, int height) {
    auto const w = static_cast<float>(width);
    auto const h = static_cast<float>(height);
    cv::Point2f const centre = isRightAngleRotation(angle) ? cv::Point2f(0.0f, 0.0f) : cv::Point2f(w * 0.5f, h * 0.5f);
    cv::Rect const box = cv::RotatedRect(centre, cv::Size2f(w, h), angle).boundingRect();
    return {box.width - 1, box.height - 1};
}

bool RotateFilter::useAffineTransform(float angle) { return !isRightAngleRotation(angle); }

FilterResult RotateFilter::updateInlineImpl(Object& object, InputPin const& pin) {
    // The constructor sets up no forwarding for the inactive case, so this test does that work.
    // The angle is not reduced first: 360 degrees goes on to updateImpl.
    if (!isActive() || std::fabs(rotation_) < rotationToleranceDegrees) return output_->deliverInline(object);
    return updateImpl(object, pin);
}

}  // namespace quarn::filterChain
