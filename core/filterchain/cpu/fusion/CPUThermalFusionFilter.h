#pragma once

// The CPU thermal fusion: every pixel whose IR signal v lies within [minSignal, maxSignal]
// (ends included) takes the colour table's entry v >> shift, every other pixel the visual
// pixel's three bytes. A minimum above the maximum shows the visual image. The result is in
// the table's colour space. Parameters (a hand-written table, in index order): "minSignal"
// (unsigned 16-bit, 0), "maxSignal" (unsigned 16-bit, 65535), "useVisualDimensions" (bool,
// false).

#include "core/filterchain/cpu/fusion/CPULutFusionFilter.h"

#include <cstdint>

namespace quarn::filterChain {

class CPUThermalFusionFilter : public CPULutFusionFilter {
public:
    static Filter* create();

    CPUThermalFusionFilter();
    ~CPUThermalFusionFilter() override;

    char const* getDescription() const override;
    void release() override;

    std::uint16_t getMinSignalValue() const { return minSignal_; }
    std::uint16_t getMaxSignalValue() const { return maxSignal_; }
    void setMinSignalValue(std::uint16_t value) { updateParameter(minSignal_, value); }
    void setMaxSignalValue(std::uint16_t value) { updateParameter(maxSignal_, value); }
    // Both ends; dirty when either changes.
    void setSignalValue(std::uint16_t min, std::uint16_t max);

private:
    FilterResult fuse(CPUBuffer const& ir, ColorLut const& lut, CPUBuffer const& visual,
                      CPUBuffer const& receivedIr);

    std::uint16_t minSignal_ = 0;
    std::uint16_t maxSignal_ = 65535;
};

}  // namespace quarn::filterChain
