#pragma once

// The interface of the filter that mends the dead pixels of an infrared image: "input IR"
// takes the image, "input DeadPixelMap" an 8-bit likelihood per pixel (as the dead-pixel map
// filter makes it), and "output" gives the mended image. A pixel whose map value is above
// "deadPixelValue" is replaced by the rule of "replaceType"; the others are copied.
//
// While the filter is inactive the image passes on at "output" and the map goes nowhere.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

#include <cstdint>

namespace quarn {

// How a dead pixel is replaced.
enum class PixelReplacementType : std::int32_t {
    average = 0,  // the mean of its left and right neighbours in its row
};

}  // namespace quarn

namespace quarn::filterChain {

class ReplaceDeadPixelsFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // "input IR" accepts deviceTypes and pixelTypes, "input DeadPixelMap" deviceTypes and u8c1,
    // "output" deviceTypes and u16c1. Parameters, in index order: "replaceType"
    // (PixelReplacementType, average), "deadPixelValue" (unsigned char, 205).
    ReplaceDeadPixelsFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes);
    ~ReplaceDeadPixelsFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPinIR() const { return inputIr_; }
    InputPin* getInputPinDeadPixelMap() const { return inputMap_; }
    OutputPin* getOutputPin() const { return output_; }

    // Any value is stored; an implementation reports the ones it does not know.
    PixelReplacementType getReplaceType() const { return replaceType_; }
    void setReplaceType(PixelReplacementType replaceType);
    unsigned char getDeadPixelValue() const { return deadPixelValue_; }
    void setDeadPixelValue(unsigned char deadPixelValue);

    // The image and the map of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrameIR() const { return srcPreviousFrameIr_; }
    void setSrcPreviousFrameIR(FrameId frame) { srcPreviousFrameIr_ = frame; }
    FrameId getSrcPreviousFrameDeadPixelMap() const { return srcPreviousFrameMap_; }
    void setSrcPreviousFrameDeadPixelMap(FrameId frame) { srcPreviousFrameMap_ = frame; }

private:
    PixelReplacementType replaceType_ = PixelReplacementType::average;
    unsigned char deadPixelValue_ = 205;
    FrameId srcPreviousFrameIr_{};
    FrameId srcPreviousFrameMap_{};
    InputPin* inputIr_ = nullptr;
    InputPin* inputMap_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
