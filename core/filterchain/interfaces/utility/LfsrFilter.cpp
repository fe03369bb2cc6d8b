/*
 * Keeps the settings of the shading removal and publishes them as named parameters; the image work
 * is left to the implementation. The constructor creates both pins, links them for the inactive
 * case and binds each name to its getter and setter. Later changes, by name or by direct call, all
 * pass through updateParameter.
 */
#include "core/filterchain/interfaces/utility/LfsrFilter.h"

namespace quarn::filterChain {

char const* LfsrFilter::getInterfaceName() { return "LfsrFilter"; }

// Members are initialised in the order the class declares them, so the input pin is added before
// the output pin, and both exist when the body links them.
LfsrFilter::LfsrFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    auto& registry = getParameterRegistry();
    // The order of these calls sets the parameter indices; it differs from the order of the
    // setters below, with "fval" second.
    registry.registerParameter("numIterations", this, &LfsrFilter::getNumIterations, &LfsrFilter::setNumIterations);
    registry.registerParameter("fval", this, &LfsrFilter::getFVal, &LfsrFilter::setFVal);
    registry.registerParameter("lambda1", this, &LfsrFilter::getLambda1, &LfsrFilter::setLambda1);
    registry.registerParameter("lambda2", this, &LfsrFilter::getLambda2, &LfsrFilter::setLambda2);
    registry.registerParameter("dampeningFactor", this, &LfsrFilter::getDampeningFactor,
                               &LfsrFilter::setDampeningFactor);
}

LfsrFilter::~LfsrFilter() = default;

// The leading blank is part of the text that tools and descriptions already show.
char const* LfsrFilter::getDescription() const {
    return " A filter that runs a low frequency signal/shading removal (LFSR) filter on the input image";
}

void LfsrFilter::setNumIterations(int numIterations) { updateParameter(numIterations_, numIterations); }

void LfsrFilter::setLambda1(float lambda1) { updateParameter(lambda1_, lambda1); }

void LfsrFilter::setLambda2(float lambda2) { updateParameter(lambda2_, lambda2); }

void LfsrFilter::setFVal(float fval) { updateParameter(fval_, fval); }

void LfsrFilter::setDampeningFactor(float dampeningFactor) { updateParameter(dampeningFactor_, dampeningFactor); }

}  // namespace quarn::filterChain
