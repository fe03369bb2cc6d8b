/*
 * Holds the damping and spatial threshold settings of a filter that produces a dead pixel map,
 * along with its pins and a first-frame flag. The seven integer settings are registered by name,
 * and their setters share one helper that stores the value and raises the flag when the store
 * reports true. A change made through the registry therefore has the same effect as a direct call.
 */
#include "core/filterchain/interfaces/correction/DeadPixelMapFilter.h"

namespace quarn::filterChain {

char const* DeadPixelMapFilter::getInterfaceName() { return "DeadPixelMapFilter"; }

// The input takes the caller's pixel types, but the output is fixed to u8c1, one byte per pixel,
// whatever the input format.
DeadPixelMapFilter::DeadPixelMapFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, devices, pixelTypes, {})),
      output_(addOutputPin("output", this, devices, PixelType::u8c1, {})) {
    setName(getInterfaceName());
    auto& registry = getParameterRegistry();
    registry.registerParameter("highDamping", this, &DeadPixelMapFilter::getHighDamping,
                               &DeadPixelMapFilter::setHighDamping);
    registry.registerParameter("mediumDamping", this, &DeadPixelMapFilter::getMediumDamping,
                               &DeadPixelMapFilter::setMediumDamping);
    registry.registerParameter("lowDamping", this, &DeadPixelMapFilter::getLowDamping,
                               &DeadPixelMapFilter::setLowDamping);
    registry.registerParameter("noDetectionDamping", this, &DeadPixelMapFilter::getNoDetectionDamping,
                               &DeadPixelMapFilter::setNoDetectionDamping);
    // The three threshold names carry a "dpk" prefix that the accessors lack; a lookup by name
    // needs the prefixed form.
    registry.registerParameter("dpkSpatialLowThreshold", this, &DeadPixelMapFilter::getSpatialLowThreshold,
                               &DeadPixelMapFilter::setSpatialLowThreshold);
    registry.registerParameter("dpkSpatialMediumThreshold", this, &DeadPixelMapFilter::getSpatialMediumThreshold,
                               &DeadPixelMapFilter::setSpatialMediumThreshold);
    registry.registerParameter("dpkSpatialHighThreshold", this, &DeadPixelMapFilter::getSpatialHighThreshold,
                               &DeadPixelMapFilter::setSpatialHighThreshold);
}

DeadPixelMapFilter::~DeadPixelMapFilter() = default;

char const* DeadPixelMapFilter::getDescription() const {
    return "This filter creates a dead pixel map using Temporal Dynamic Pixel Kill (DPK)";
}

void DeadPixelMapFilter::setHighDamping(int value) { updateMapParameter(highDamping_, value); }

void DeadPixelMapFilter::setMediumDamping(int value) { updateMapParameter(mediumDamping_, value); }

void DeadPixelMapFilter::setLowDamping(int value) { updateMapParameter(lowDamping_, value); }

void DeadPixelMapFilter::setNoDetectionDamping(int value) { updateMapParameter(noDetectionDamping_, value); }

void DeadPixelMapFilter::setSpatialLowThreshold(int value) { updateMapParameter(spatialLowThreshold_, value); }

void DeadPixelMapFilter::setSpatialMediumThreshold(int value) { updateMapParameter(spatialMediumThreshold_, value); }

void DeadPixelMapFilter::setSpatialHighThreshold(int value) { updateMapParameter(spatialHighThreshold_, value); }

// Goes straight to updateParameter rather than through updateMapParameter, which calls this method
// itself and would otherwise be re-entered.
void DeadPixelMapFilter::setIsFirstFrame(bool firstFrame) { updateParameter(firstFrame_, firstFrame); }

// Takes the member by reference so that one body serves all seven settings. The flag is only ever
// raised here, never cleared: when updateParameter returns false it keeps its value. A new map
// setting should use this helper too, or changing it would leave the flag untouched.
void DeadPixelMapFilter::updateMapParameter(int& member, int value) {
    if (updateParameter(member, value)) setIsFirstFrame(true);
}

}  // namespace quarn::filterChain
