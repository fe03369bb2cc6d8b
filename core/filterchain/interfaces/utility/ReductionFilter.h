#pragma once

// The interface of the filter that reduces an image to one result, chosen by
// "reductionType". A changed type marks the filter dirty and then resets it, so that the
// implementation rebuilds its reduction passes. No value is checked. While the filter is
// inactive, "input" passes on at "output".

#include <cstdint>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn {

// What a reduction delivers.
enum class ReductionType : std::int32_t {
    undefined = 0,  // nothing: implementations refuse to run
    min = 1,        // the smallest value, one 32-bit float
    max = 2,        // the largest value, one 32-bit float
    minMax = 3,     // the smallest and the largest value, one f32c2 pixel, minimum first
    sum = 4,        // the sum of all values, one 32-bit float
    mean = 5,       // the sum divided by the number of values, one 32-bit float
};

}  // namespace quarn

namespace quarn::filterChain {

class ReductionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. One parameter: "reductionType"
    // (ReductionType, undefined).
    ReductionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~ReductionFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    ReductionType getReductionType() const { return reductionType_; }
    // A changed type also resets the filter, after marking it dirty.
    void setReductionType(ReductionType reductionType);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
    ReductionType reductionType_ = ReductionType::undefined;
};

}  // namespace quarn::filterChain
