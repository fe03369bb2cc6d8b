#pragma once

// The interface of gas detection by a neural network. The model, the inference and the form
// of the results belong to the device implementation; the interface has no parameters. The
// output carries metadata, not an image: it is bound to the CPU device and the data type
// aiMetadata whatever devices the filter is built for. No input passes on while the filter
// is inactive.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/interfaces/detection/AiModelFile.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class AiGasDetectionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input" (deviceTypes, pixelTypes) and "output" (cpu, aiMetadata).
    AiGasDetectionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~AiGasDetectionFilter() override;

    char const* getDescription() const override;

    // Loads the network and what goes with it; the record is copied. A model that cannot be
    // read throws, and the filter keeps the model it had.
    virtual void setModel(AiModelFile const& model) = 0;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    FrameId srcPreviousFrame_{};
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
