#pragma once

// Device doubles of the interfaces that leave more than the update to the device.

#include <string>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"
#include "tests/support/FilterInterfaceDouble.h"
#include "tests/support/TestColorLut.h"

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

}  // namespace quarn::filterChain::test
