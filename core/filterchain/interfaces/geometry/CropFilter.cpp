/*
 * Binds the crop rectangle to four int parameters, so that a change by name and a direct call both
 * go through the same setter and its updateParameter. The rectangle is neither checked nor
 * compared with an image here; fitting it to the input is left to the implementation.
 */
#include "core/filterchain/interfaces/geometry/CropFilter.h"

namespace quarn::filterChain {

char const* CropFilter::getInterfaceName() { return "CropFilter"; }

CropFilter::CropFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, devices, pixelTypes, {})),
      output_(addOutputPin("output", this, devices, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    // The order of these calls is the index order the header promises, so a parameter inserted
    // between them would shift the later indices.
    registry.registerParameter("xOffset", this, &CropFilter::getOffsetX, &CropFilter::setOffsetX);
    registry.registerParameter("yOffset", this, &CropFilter::getOffsetY, &CropFilter::setOffsetY);
    registry.registerParameter("width", this, &CropFilter::getWidth, &CropFilter::setWidth);
    registry.registerParameter("height", this, &CropFilter::getHeight, &CropFilter::setHeight);
}

CropFilter::~CropFilter() = default;

char const* CropFilter::getDescription() const { return "A filter that crops the input image"; }

void CropFilter::setOffsetX(int offsetX) { updateParameter(offsetX_, offsetX); }

void CropFilter::setOffsetY(int offsetY) { updateParameter(offsetY_, offsetY); }

// Setting the size here goes through updateParameter, unlike setCroppedSize, which writes both
// fields directly and leaves the dirty flag alone.
void CropFilter::setWidth(int width) { updateParameter(width_, width); }

void CropFilter::setHeight(int height) { updateParameter(height_, height); }

}  // namespace quarn::filterChain
