/*
 * Keeps the settings of a histogram filter and publishes them by name; no pixel is counted here.
 * The constructor makes the two pins and ties each parameter name to a getter and setter pair, so
 * a change made by name runs the same setter as a direct call. The setters hand their value to
 * updateParameter, and setNumBins alone goes on to derive a second setting from it.
 */
#include "core/filterchain/interfaces/utility/HistogramFilter.h"

namespace quarn::filterChain {

namespace {

// The largest 16-bit value, shared out among the bins.
constexpr int histogramValueMax = 65535;

}  // namespace

char const* HistogramFilter::getInterfaceName() { return "HistogramFilter"; }

HistogramFilter::HistogramFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes) {
    setName(getInterfaceName());
    auto* input = addInputPin("input", this, deviceTypes, pixelTypes, {});
    // The output pin is created inside this call, after the input pin, because forwarding needs
    // both to exist.
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, deviceTypes, PixelType::s32c1, {}));
    auto& registry = getParameterRegistry();
    // Registration order fixes the parameter indices, so a new parameter belongs at the end. The
    // bin width has no entry here and changes only through its setter or the bin count.
    registry.registerParameter("numBins", this, &HistogramFilter::getNumBins, &HistogramFilter::setNumBins);
    registry.registerParameter("lowClipLimit", this, &HistogramFilter::getLowClipLimit,
                               &HistogramFilter::setLowClipLimit);
    registry.registerParameter("highClipLimit", this, &HistogramFilter::getHighClipLimit,
                               &HistogramFilter::setHighClipLimit);
    registry.registerParameter("useClipLimit", this, &HistogramFilter::getUseClipLimit,
                               &HistogramFilter::setUseClipLimit);
    registry.registerParameter("roiX", this, &HistogramFilter::getRoiX, &HistogramFilter::setRoiX);
    registry.registerParameter("roiY", this, &HistogramFilter::getRoiY, &HistogramFilter::setRoiY);
    registry.registerParameter("roiWidth", this, &HistogramFilter::getRoiWidth, &HistogramFilter::setRoiWidth);
    registry.registerParameter("roiHeight", this, &HistogramFilter::getRoiHeight, &HistogramFilter::setRoiHeight);
}

HistogramFilter::~HistogramFilter() = default;

char const* HistogramFilter::getDescription() const { return "A filter that runs a histogram filter on the input image"; }

void HistogramFilter::setNumBins(int numBins) {
    // An unchanged count leaves the width alone: a new filter has 4096 bins of 16, and setting
    // 4096 again keeps 16.
    if (!updateParameter(numBins_, numBins)) return;
    // For 1000 bins the width is 65; going back to 4096 then gives 15, not the initial 16. Counts
    // above 65535 give 0.
    updateParameter(binWidth_, numBins != 0 ? histogramValueMax / numBins : 0);
}

// The width set here lasts until the bin count next changes, so set the count first.
void HistogramFilter::setBinWidth(int binWidth) { updateParameter(binWidth_, binWidth); }

void HistogramFilter::setLowClipLimit(int lowClipLimit) { updateParameter(lowClipLimit_, lowClipLimit); }

void HistogramFilter::setHighClipLimit(int highClipLimit) { updateParameter(highClipLimit_, highClipLimit); }

void HistogramFilter::setUseClipLimit(bool useClipLimit) { updateParameter(useClipLimit_, useClipLimit); }

void HistogramFilter::setRoiX(int roiX) { updateParameter(roiX_, roiX); }

void HistogramFilter::setRoiY(int roiY) { updateParameter(roiY_, roiY); }

void HistogramFilter::setRoiWidth(int roiWidth) { updateParameter(roiWidth_, roiWidth); }

void HistogramFilter::setRoiHeight(int roiHeight) { updateParameter(roiHeight_, roiHeight); }

}  // namespace quarn::filterChain
