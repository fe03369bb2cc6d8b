/*
 * Wires the row and column sum filter's pins and exposes its mode as a parameter.
 */
#include "core/filterchain/interfaces/utility/RowColSumFilter.h"

namespace quarn::filterChain {

char const* RowColSumFilter::getInterfaceName() { return "RowColSumFilter"; }

RowColSumFilter::RowColSumFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes)
    : input_(addInputPin("input", this, deviceTypes, pixelTypes, {})),
      output_(addOutputPin("output", this, deviceTypes, pixelTypes, {})) {
    setName(getInterfaceName());
    input_->forwardOnInactiveFilterTo(output_);
    getParameterRegistry().registerParameter("rowColSumMode", this, &RowColSumFilter::getRowColSumMode,
                                             &RowColSumFilter::setRowColSumMode);
}

RowColSumFilter::~RowColSumFilter() = default;

char const* RowColSumFilter::getDescription() const { return "A filter that calculates row and column sums of the image"; }

// Needs no reset, unlike a change of reduction type. The value is stored unchecked: a mode of 2 is
// reported back as 2, though implementations sum rows for it.
void RowColSumFilter::setRowColSumMode(RowColSumMode mode) { updateParameter(mode_, mode); }

}  // namespace quarn::filterChain
