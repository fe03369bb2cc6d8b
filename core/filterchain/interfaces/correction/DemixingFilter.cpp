/*
 * Sets up the pins, name and tunable values that a demixing implementation works with; no
 * optimisation runs here. The constructor links the input to the output for the inactive case and
 * registers getter and setter pairs, so a value set by name lands in the same member that the
 * typed accessors use.
 */
#include "core/filterchain/interfaces/correction/DemixingFilter.h"

namespace quarn::filterChain {

char const* DemixingFilter::getInterfaceName() { return "DemixingFilter"; }

DemixingFilter::DemixingFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> /*pixelTypes*/) {
    setName(getInterfaceName());
    auto* input = addInputPin("input", this, deviceTypes, {PixelType::u16c1, PixelType::f32c1}, {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, deviceTypes, PixelType::f32c1, {}));
    auto& registry = getParameterRegistry();
    // Registration order fixes the parameter indexes: fval takes index 1, ahead of both lambdas,
    // although its member is declared after them. Inserting or reordering entries would shift the
    // index that callers use.
    registry.registerParameter("numIterations", this, &DemixingFilter::getNumIterations,
                               &DemixingFilter::setNumIterations);
    registry.registerParameter("fval", this, &DemixingFilter::getFVal, &DemixingFilter::setFVal);
    registry.registerParameter("lambda1", this, &DemixingFilter::getLambda1, &DemixingFilter::setLambda1);
    registry.registerParameter("lambda2", this, &DemixingFilter::getLambda2, &DemixingFilter::setLambda2);
}

DemixingFilter::~DemixingFilter() = default;

char const* DemixingFilter::getDescription() const { return "A filter that runs a demixing filter on the input image"; }

void DemixingFilter::setNumIterations(int numIterations) { updateParameter(numIterations_, numIterations); }

void DemixingFilter::setLambda1(float lambda1) { updateParameter(lambda1_, lambda1); }

void DemixingFilter::setLambda2(float lambda2) { updateParameter(lambda2_, lambda2); }

void DemixingFilter::setFVal(float fval) { updateParameter(fval_, fval); }

}  // namespace quarn::filterChain
