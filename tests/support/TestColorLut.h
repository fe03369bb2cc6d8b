#pragma once

// A colour look-up table for filter tests and benchmarks: by default 256 colours, one per
// signal value shifted right by 8, in rgb; the entry count and the shift can be changed.

#include <cstdint>
#include <memory>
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

// A smooth table of 65,536 entries with the given shift: neighbouring entries differ by at
// most one code value, so a signal one count off gives a colour at most one step off.
inline std::unique_ptr<TestColorLut> smoothTestColorLut(int shift = 0) {
    auto lut = std::make_unique<TestColorLut>();
    lut->allocateLut(65536);
    lut->setLutShift(shift);
    auto entries = lut->getLut();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto const high = static_cast<std::uint8_t>(i >> 8);
        entries[i] = {high, static_cast<std::uint8_t>(255 - high), 128};
    }
    lut->updateTimeStamp();
    return lut;
}

}  // namespace quarn::filterChain::test
