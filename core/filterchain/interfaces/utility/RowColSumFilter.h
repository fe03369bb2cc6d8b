#pragma once

// The interface of the filter that reduces an image to the sums of its columns or of its
// rows, delivered as one row. While the filter is inactive, "input" passes on at "output".

#include <cstdint>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

// Which sums a RowColSumFilter makes; implementations treat any value but column as row.
enum class RowColSumMode : std::int32_t {
    column = 0,  // one sum per column: as many as the input is wide
    row = 1,     // one sum per row: as many as the input is high
};

class RowColSumFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. One parameter: "rowColSumMode"
    // (RowColSumMode, column).
    RowColSumFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~RowColSumFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    RowColSumMode getRowColSumMode() const { return mode_; }
    void setRowColSumMode(RowColSumMode mode);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    RowColSumMode mode_ = RowColSumMode::column;
    FrameId srcPreviousFrame_{};
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
