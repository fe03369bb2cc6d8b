#pragma once

// The interface of the filter that paints a gas map over a thermal image: "input 1" carries
// the image (four 8-bit channels), "input 2" the per-pixel gas value as a 32-bit float from a
// gas detector, "output" the coloured image. The colour rule is "gasColorType"; the gas value
// is multiplied by "saturation" before colouring. "input 2" accepts any device and pixel type.
//
// While the filter is inactive, images pass on at "output" and gas maps are dropped. No
// value is checked.

#include <cstdint>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

// The colour rule, with g = gas value × saturation and c0, c1 the image pixel's first two
// channels; every channel is clamped to 0..255, the fourth is 255.
enum class GasColorType : std::int32_t {
    gray = 0,          // channels 1–3: c0 + g
    green = 1,         // channels 1 and 3: c0 + g − |g|; channel 2: c1 + g + |g| / 2
    greenMagenta = 2,  // channels 1 and 3: c0 − g; channel 2: c1 + g
};

class GasColorizationFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input 1" (deviceTypes, pixelTypes), "input 2" (any) and "output" (deviceTypes,
    // pixelTypes). Parameters, in index order: "gasColorType" (GasColorType, green),
    // "saturation" (float, 2).
    GasColorizationFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~GasColorizationFilter() override;

    char const* getDescription() const override;

    GasColorType getColorType() const { return colorType_; }
    void setColorType(GasColorType colorType);
    float getSaturation() const { return saturation_; }
    void setSaturation(float saturation);

    // The inputs of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame1() const { return srcPreviousFrame1_; }
    void setSrcPreviousFrame1(FrameId frame) { srcPreviousFrame1_ = frame; }
    FrameId getSrcPreviousFrame2() const { return srcPreviousFrame2_; }
    void setSrcPreviousFrame2(FrameId frame) { srcPreviousFrame2_ = frame; }

private:
    GasColorType colorType_ = GasColorType::green;
    float saturation_ = 2.0f;
    FrameId srcPreviousFrame1_{};
    FrameId srcPreviousFrame2_{};
};

}  // namespace quarn::filterChain
