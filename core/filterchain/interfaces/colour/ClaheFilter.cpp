/*
 * Holds the settings and the two pins of a contrast-limited histogram equalisation filter; no
 * pixels are processed here. The constructor binds four parameters to the same public accessors
 * that code calls directly, so both routes meet the same checks. The region setters test their
 * range before handing the value to updateParameter, while the other two hand it on at once.
 */
#include "core/filterchain/interfaces/colour/ClaheFilter.h"

#include <stdexcept>

#include <fmt/format.h>

namespace quarn::filterChain {

namespace {

// Refuses a region count outside [2, maximum], naming the setter.
void checkClaheRegionCount(char const* setter, int count, int maximum) {
    // Both ends are allowed: with a maximum of 16, counts 2 and 16 pass, while 1 and 17 throw.
    if (count < 2 || count > maximum) {
        throw std::out_of_range(fmt::format("value of {} is out of range, must be within: [2, {}]", setter, maximum));
    }
}

}  // namespace

char const* ClaheFilter::getInterfaceName() { return "ClaheFilter"; }

ClaheFilter::ClaheFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, devices, pixelTypes, {})),
      output_(addOutputPin("output", this, devices, pixelTypes, {})) {
    setName(getInterfaceName());
    // An inactive filter passes its input on, so both pins must exist by now; the initialiser list
    // has made them.
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    registry.registerParameter("regionX", this, &ClaheFilter::getRegionX, &ClaheFilter::setRegionX);
    registry.registerParameter("regionY", this, &ClaheFilter::getRegionY, &ClaheFilter::setRegionY);
    registry.registerParameter("numBins", this, &ClaheFilter::getNumBins, &ClaheFilter::setNumBins);
    registry.registerParameter("cliplimit", this, &ClaheFilter::getCliplimit, &ClaheFilter::setCliplimit);
}

ClaheFilter::~ClaheFilter() = default;

// The box filter's sentence: pipeline descriptions and tools already show this text.
char const* ClaheFilter::getDescription() const { return "A filter that runs a box/blur filter on the input image"; }

void ClaheFilter::setRegionX(int regionX) {
    // The check comes first so that a refused count leaves regionX_ as it was.
    checkClaheRegionCount("setRegionX", regionX, maxRegionsX_);
    updateParameter(regionX_, regionX);
}

void ClaheFilter::setRegionY(int regionY) {
    checkClaheRegionCount("setRegionY", regionY, maxRegionsY_);
    updateParameter(regionY_, regionY);
}

void ClaheFilter::setNumBins(int numBins) { updateParameter(numBins_, numBins); }

void ClaheFilter::setCliplimit(float cliplimit) { updateParameter(cliplimit_, cliplimit); }

}  // namespace quarn::filterChain
