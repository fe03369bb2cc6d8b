#pragma once

// The interface of the filter that computes the cumulative sum of its input array. It keeps
// no pin pointers (the pins are found by name) and has no parameters. While the filter is
// inactive, "input" passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class CumulativeSumFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input" and "output", both for deviceTypes and pixelTypes.
    CumulativeSumFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes);
    ~CumulativeSumFilter() override;

    char const* getDescription() const override;

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
