/*
 * Sets up the input and output pins that the derived CPU filters share; release deletes the
 * object, so it has to come from new, as createAs makes it.
 */
#include "core/filterchain/cpu/CPUStandAloneFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"

namespace quarn::filterChain {

CPUStandAloneFilter::CPUStandAloneFilter(char const* name, EnumFlags<PixelType> inputPixelTypes,
                                         EnumFlags<PixelType> outputPixelTypes)
    : input_(addInputPin("input", this, DeviceType::cpu, inputPixelTypes, {})),
      output_(addOutputPin("output", this, DeviceType::cpu, outputPixelTypes, {})) {
    setName(name);
    // Both pins exist by now, since the initialiser list has already added them.
    input_->forwardOnInactiveFilterTo(output_);
}

CPUStandAloneFilter::~CPUStandAloneFilter() = default;

void CPUStandAloneFilter::release() { delete this; }

void CPUStandAloneFilter::logSignatureError(std::string_view signature, std::string_view message) {
    detail::logError(signature, message);
}

}  // namespace quarn::filterChain
