#pragma once

// A colour look-up table for filter tests and benchmarks: 256 colours, one per signal value
// shifted right by 8, in rgb.

#include <cstdint>
#include <vector>

#include "core/filterchain/ColorLut.h"

namespace quarn::filterChain::test {

class TestColorLut : public ColorLut {
public:
    TestColorLut() : entries_(256) {}

    quarn::span<Color> getLut() override { return {entries_.data(), entries_.size()}; }
    quarn::span<Color const> getConstLut() const override { return {entries_.data(), entries_.size()}; }
    int getLutShift() const override { return 8; }
    void setLutShift(int) override {}
    ColorSpaceType getColorSpace() const override { return ColorSpaceType::rgb; }
    bool allocateLut(std::uint64_t entries) override {
        entries_.resize(entries);
        return true;
    }

private:
    std::vector<Color> entries_;
};

}  // namespace quarn::filterChain::test
