#pragma once

// The interface of gas detection by power spectral density: each frame is compared with the
// frame "delay" frames earlier (aligned to it first with "useStabilization"); square windows
// of "winSize" pixels, "psdStep" apart, of the difference are transformed by rows, columns or
// both ("psdMode"), and windows whose response exceeds "psdThreshold" times the mean are
// marked, with edges suppressed by "edgeFactor" and the mean averaged over time with the
// weight "temporalDampening" (0: no averaging).
//
// A change of "delay" marks the filter dirty and then resets it, so that the implementation
// drops the frames it collected. No value is checked. While the filter is inactive, "input"
// passes on at "output".

#include <cstdint>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

// Which one-dimensional spectra of a window the detector sums.
enum class PowerSpectralDensityMode : std::int32_t {
    row = 0,
    column = 1,
    rowAndColumn = 2,  // the window's response is the smaller of the two maxima
    // The names the CPU detector's description uses for the same values.
    rows = row,
    columns = column,
    rowsAndColumns = rowAndColumn,
};

class GasDetectionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "psdMode"
    // (PowerSpectralDensityMode, rowAndColumn), "winSize" (int, 32), "psdStep" (int, 16),
    // "edgeFactor" (int, 8), "psdThreshold" (float, 3.5), "temporalDampening" (float, 0),
    // "useStabilization" (bool, true), "delay" (int, 1).
    GasDetectionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~GasDetectionFilter() override;

    char const* getDescription() const override;

    PowerSpectralDensityMode getPsdMode() const { return psdMode_; }
    void setPsdMode(PowerSpectralDensityMode psdMode);
    int getWinSize() const { return winSize_; }
    void setWinSize(int winSize);
    int getPsdStep() const { return psdStep_; }
    void setPsdStep(int psdStep);
    int getEdgeFactor() const { return edgeFactor_; }
    void setEdgeFactor(int edgeFactor);
    float getPsdThreshold() const { return psdThreshold_; }
    void setPsdThreshold(float psdThreshold);
    float getTemporalDampening() const { return temporalDampening_; }
    void setTemporalDampening(float temporalDampening);
    bool getUseStabilization() const { return useStabilization_; }
    void setUseStabilization(bool useStabilization);
    int getDelay() const { return delay_; }
    // A changed delay also resets the filter, after marking it dirty.
    void setDelay(int delay);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    PowerSpectralDensityMode psdMode_ = PowerSpectralDensityMode::rowAndColumn;
    int winSize_ = 32;
    int psdStep_ = 16;
    int edgeFactor_ = 8;
    float psdThreshold_ = 3.5f;
    float temporalDampening_ = 0.0f;
    bool useStabilization_ = true;
    int delay_ = 1;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
