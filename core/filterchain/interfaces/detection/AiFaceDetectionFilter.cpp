/*
 * Stores the settings of a face detection filter and makes them reachable two ways, through typed
 * accessors and by name through the parameter registry. The constructor creates the pins, then
 * sets the name and registers ten parameters, each tied to its accessor pair. The setters hand the
 * field and the new value to updateParameter, so a change by name and a change in code take the
 * same path. The fields are private: a derived class, which supplies both setModel overloads,
 * reads them through the getters.
 */
#include "core/filterchain/interfaces/detection/AiFaceDetectionFilter.h"

#include <functional>

namespace quarn::filterChain {

char const* AiFaceDetectionFilter::getInterfaceName() { return "AiFaceDetectionFilter"; }

// Members initialise in declaration order, and the header declares the pins last, so the settings
// hold their defaults before the first pin is added.
AiFaceDetectionFilter::AiFaceDetectionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, DeviceType::cpu, {}, DataType::aiMetadata)) {
    using Self = AiFaceDetectionFilter;
    setName(getInterfaceName());
    // The entries are bound to this object's address, so they are valid only while the filter
    // lives there.
    auto& registry = getParameterRegistry();
    registry.registerParameter("enableNonMaximumSuppression", this, &Self::getEnableNonMaximumSuppression,
                               &Self::setEnableNonMaximumSuppression);
    registry.registerParameter("confidenceThreshold", this, &Self::getConfidenceThreshold,
                               &Self::setConfidenceThreshold);
    registry.registerParameter("nonMaximumSuppressionThreshold", this, &Self::getNonMaximumSuppressionThreshold,
                               &Self::setNonMaximumSuppressionThreshold);
    registry.registerParameter("fov", this, &Self::getFov, &Self::setFov);
    registry.registerParameter("lbphThreshold", this, &Self::getLbphThreshold, &Self::setLbphThreshold);
    registry.registerParameter("focalLength", this, &Self::getFocalLength, &Self::setFocalLength);
    registry.registerParameter("detectorPixelPitch", this, &Self::getDetectorPixelPitch,
                               &Self::setDetectorPixelPitch);
    registry.registerParameter("outputOneFace", this, &Self::getOutputOneFace, &Self::setOutputOneFace);
    // By name the timeout is an unsigned 32-bit millisecond count: read as its low 32 bits,
    // written widened without sign.
    registry.registerParameter<unsigned int>(
        "timerTimeout",
        std::function<unsigned int()>([this] { return static_cast<unsigned int>(getTimerTimeout().count()); }),
        std::function<void(unsigned int)>(
            [this](unsigned int milliseconds) { setTimerTimeout(std::chrono::milliseconds(milliseconds)); }));
    // The registered name says "compute" while the accessors say "Calculate"; both mean
    // computeTrackIdType_, and callers by name depend on this spelling.
    registry.registerParameter("computeTrackIdType", this, &Self::getCalculateTrackIdType,
                               &Self::setCalculateTrackIdType);
}

AiFaceDetectionFilter::~AiFaceDetectionFilter() = default;

char const* AiFaceDetectionFilter::getDescription() const {
    return "A filter that performs face detection inference on Ai models";
}

void AiFaceDetectionFilter::setEnableNonMaximumSuppression(bool enable) {
    updateParameter(enableNonMaximumSuppression_, enable);
}

void AiFaceDetectionFilter::setConfidenceThreshold(float threshold) {
    updateParameter(confidenceThreshold_, threshold);
}

void AiFaceDetectionFilter::setNonMaximumSuppressionThreshold(float threshold) {
    updateParameter(nonMaximumSuppressionThreshold_, threshold);
}

void AiFaceDetectionFilter::setFov(float fov) { updateParameter(fov_, fov); }

void AiFaceDetectionFilter::setLbphThreshold(float threshold) { updateParameter(lbphThreshold_, threshold); }

void AiFaceDetectionFilter::setFocalLength(float focalLength) { updateParameter(focalLength_, focalLength); }

void AiFaceDetectionFilter::setDetectorPixelPitch(float pitch) { updateParameter(detectorPixelPitch_, pitch); }

void AiFaceDetectionFilter::setOutputOneFace(bool outputOneFace) { updateParameter(outputOneFace_, outputOneFace); }

// Keeps the full signed count, which the 32-bit access by name cannot show: 4294967296 ms set here
// reads back as 0 by name, and -1 ms as 4294967295.
void AiFaceDetectionFilter::setTimerTimeout(std::chrono::milliseconds timeout) {
    updateParameter(timerTimeout_, timeout);
}

// The enum has a fixed 32-bit underlying type, so a number such as 7 converts to it validly and is
// stored; code that reads the setting must cope with values outside the four named ones.
void AiFaceDetectionFilter::setCalculateTrackIdType(ComputeTrackIdType type) {
    updateParameter(computeTrackIdType_, type);
}

}  // namespace quarn::filterChain
