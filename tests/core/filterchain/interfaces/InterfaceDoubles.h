#pragma once

// Device doubles of the interfaces that leave more than the update to the device, and the
// small objects their tests send.

#include <cstdint>
#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/ColorLut.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/interfaces/IRColorizationFilter.h"
#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain::test {

// An IR colorization device that records its three operations: "pixels <frame index>",
// "apply <table frame index>" and "result".
class ColorizationDouble : public InterfaceDouble<IRColorizationFilter, false> {
public:
    explicit ColorizationDouble(EnumFlags<DeviceType> devices)
        : InterfaceDouble(devices), result(2, 2, PixelType::u8c3) {}

    std::vector<std::string> calls;
    FilterResult pixelsResult;
    FilterResult applyResult;
    bool hasResult = true;
    CPUBuffer result;

protected:
    FilterResult setIrPixels(Buffer const& irPixels) override {
        calls.push_back("pixels " + std::to_string(irPixels.getFrameIndex()));
        return pixelsResult;
    }
    FilterResult applyLUT(ColorLut const& lut) override {
        calls.push_back("apply " + std::to_string(lut.getFrameIndex()));
        return applyResult;
    }
    Buffer* getResult() override {
        calls.emplace_back("result");
        return hasResult ? &result : nullptr;
    }
};

// A table of one colour per signal value >> 8.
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
