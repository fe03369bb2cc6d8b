#pragma once

// The interface of the Gaussian blur: a square kernel of "kernelSize" pixels with the
// standard deviations "sigmaX" and "sigmaY" (0: the same as sigmaX; both 0: derived from the
// kernel size), over a border that mirrors the image without repeating the edge pixel.
// No value is checked. While the filter is inactive, "input" passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class GaussFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "kernelSize"
    // (int, 7), "sigmaX" (float, 1.5), "sigmaY" (float, 0).
    GaussFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~GaussFilter() override;

    char const* getDescription() const override;

    int getKernelSize() const { return kernelSize_; }
    void setKernelSize(int kernelSize);
    float getSigmaX() const { return sigmaX_; }
    void setSigmaX(float sigmaX);
    float getSigmaY() const { return sigmaY_; }
    void setSigmaY(float sigmaY);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    int kernelSize_ = 7;
    float sigmaX_ = 1.5f;
    float sigmaY_ = 0.0f;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
