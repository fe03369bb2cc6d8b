/*
 * Registers the parameters of the trilateral up-sampling filter and decides which changes also
 * reset it. Most setters just store through updateParameter; a change of "normalizeImage" or of
 * the mode calls reset() as well. The two bool parameters "useBilinear" and "useIterative" lead
 * into setTrilateralMode, so they share its reset.
 */
#include "core/filterchain/interfaces/superresolution/TrilateralFilter.h"

#include <stdexcept>

namespace quarn::filterChain {

char const* TrilateralFilter::getInterfaceName() { return "TrilateralFilter"; }

TrilateralFilter::TrilateralFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, PixelType::u16c1, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    using Self = TrilateralFilter;
    auto& registry = getParameterRegistry();
    registry.registerParameter("bestQuality", this, &Self::getBestQuality, &Self::setBestQuality);
    registry.registerParameter("alpha", this, &Self::getAlpha, &Self::setAlpha);
    registry.registerParameter("beta", this, &Self::getBeta, &Self::setBeta);
    registry.registerParameter("scaleFactor", this, &Self::getScaleFactor, &Self::setScaleFactor);
    registry.registerParameter("dynamicRange", this, &Self::getDynamicRange, &Self::setDynamicRange);
    registry.registerParameter("normalizeImage", this, &Self::getNormalizeImage, &Self::setNormalizeImage);
    registry.registerParameter("useBilinear", this, &Self::getUseBilinear, &Self::setUseBilinear);
    registry.registerParameter("useIterative", this, &Self::getUseIterative, &Self::setUseIterative);
    registry.registerParameter("numIterations", this, &Self::getNumIterations, &Self::setNumIterations);
    registry.registerParameter("trilateralMode", this, &Self::getTrilateralMode, &Self::setTrilateralMode);
}

TrilateralFilter::~TrilateralFilter() = default;

char const* TrilateralFilter::getDescription() const { return "A trilateral up-sample filter"; }

void TrilateralFilter::setBestQuality(bool bestQuality) { updateParameter(bestQuality_, bestQuality); }

void TrilateralFilter::setAlpha(float alpha) { updateParameter(alpha_, alpha); }

void TrilateralFilter::setBeta(float beta) { updateParameter(beta_, beta); }

void TrilateralFilter::setScaleFactor(float scaleFactor) { updateParameter(scaleFactor_, scaleFactor); }

void TrilateralFilter::setDynamicRange(float dynamicRange) { updateParameter(dynamicRange_, dynamicRange); }

void TrilateralFilter::setNormalizeImage(bool normalizeImage) {
    if (updateParameter(normalizeImage_, normalizeImage)) reset();
}

// Passing true selects the bilinear mode; false is ignored, since it would not say which mode to
// take instead. To leave the mode, set another one. setUseIterative works the same way, so with
// both set to true the later call wins.
void TrilateralFilter::setUseBilinear(bool useBilinear) {
    if (useBilinear) setTrilateralMode(TrilateralMode::bilinear);
}

void TrilateralFilter::setUseIterative(bool useIterative) {
    if (useIterative) setTrilateralMode(TrilateralMode::iterative);
}

void TrilateralFilter::setNumIterations(int numIterations) {
    // Checked before the store, so a rejected count of 0 or less leaves the previous value in
    // place; 1 is the smallest accepted.
    if (numIterations <= 0) throw std::invalid_argument("Iterations must be greater than 0");
    updateParameter(numIterations_, numIterations);
}

void TrilateralFilter::setTrilateralMode(TrilateralMode trilateralMode) {
    // Selecting the mode already in use does not reset the filter.
    if (updateParameter(trilateralMode_, trilateralMode)) reset();
}

}  // namespace quarn::filterChain
