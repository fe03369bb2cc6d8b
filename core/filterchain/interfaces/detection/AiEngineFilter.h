#pragma once

// The interface of generic neural-network inference on an image. The model, the inference
// and the form of the results belong to the device implementation; the interface declares
// the detection settings. The output carries metadata, not an image: it is bound to the CPU
// device and the data type aiMetadata whatever devices the filter is built for. No input
// passes on while the filter is inactive. No value is checked.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/interfaces/detection/AiModelFile.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class AiEngineFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input" (deviceTypes, pixelTypes) and "output" (cpu, aiMetadata). Parameters, in
    // index order: "enableNonMaximumSuppression" (bool, false), "confidenceThreshold"
    // (float, 0.95), "nonMaximumSuppressionThreshold" (float, 0.9).
    AiEngineFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~AiEngineFilter() override;

    char const* getDescription() const override;

    // Loads the network and what goes with it; the record is copied. A model that cannot be
    // read throws, and the filter keeps the model it had.
    virtual void setModel(AiModelFile const& model) = 0;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    bool getEnableNonMaximumSuppression() const { return enableNonMaximumSuppression_; }
    void setEnableNonMaximumSuppression(bool enable);
    float getConfidenceThreshold() const { return confidenceThreshold_; }
    void setConfidenceThreshold(float threshold);
    float getNonMaximumSuppressionThreshold() const { return nonMaximumSuppressionThreshold_; }
    void setNonMaximumSuppressionThreshold(float threshold);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    bool enableNonMaximumSuppression_ = false;
    float confidenceThreshold_ = 0.95f;
    float nonMaximumSuppressionThreshold_ = 0.9f;
    FrameId srcPreviousFrame_{};
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
