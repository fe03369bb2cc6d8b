#pragma once

// A colour look-up table for filter tests and benchmarks: by default 256 colours, one per
// signal value shifted right by 8, in rgb; the entry count and the shift can be changed.

#include <cstdint>
#include <vector>

#include "core/filterchain/ColorLut.h"

namespace quarn::filterChain::test {

class TestColorLut : public ColorLut {
public:
    TestColorLut() : entries_(256) {}

    quarn::span<Color> getLut() override { return {entries_.data(), entries_.size()}; }
    quarn::span<Color const> getConstLut() const override { return {entries_.data(), entries_.size()}; }
    int getLutShift() const override { return shift_; }
    void setLutShift(int shift) override { shift_ = shift; }
    ColorSpaceType getColorSpace() const override { return ColorSpaceType::rgb; }
    bool allocateLut(std::uint64_t entries) override {
        entries_.resize(entries);
        return true;
    }

private:
    std::vector<Color> entries_;
    int shift_ = 8;
};

}  // namespace quarn::filterChain::test
