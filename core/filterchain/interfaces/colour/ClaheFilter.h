#pragma once

// The interface of contrast-limited adaptive histogram equalisation: the image is divided
// into regionX × regionY contextual regions, each region's histogram of numBins bins is
// clipped at cliplimit and equalised, and the results are interpolated between regions.
//
// The region counts must lie within [2, 16]: their setters throw std::out_of_range for any
// other value, also an equal one, and change nothing. numBins and cliplimit take any value.
// While the filter is inactive, "input" passes on at "output".

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class ClaheFilter : public virtual Filter {
public:
    // The largest number of regions in either direction, the value of both fixed maxima.
    static constexpr int maxRegions = 16;

    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes. Parameters, in index order: "regionX"
    // (int, 8), "regionY" (int, 8), "numBins" (int, 255), "cliplimit" (float, 255).
    ClaheFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes);
    ~ClaheFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    int getRegionX() const { return regionX_; }
    // std::out_of_range "value of setRegionX is out of range, must be within: [2, 16]".
    void setRegionX(int regionX);
    int getRegionY() const { return regionY_; }
    // std::out_of_range "value of setRegionY is out of range, must be within: [2, 16]".
    void setRegionY(int regionY);
    int getNumBins() const { return numBins_; }
    void setNumBins(int numBins);
    float getCliplimit() const { return cliplimit_; }
    void setCliplimit(float cliplimit);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    friend struct ClaheFilterLayout;

    // The bounds of regionX and regionY; fixed.
    int const maxRegionsX_ = maxRegions;
    int const maxRegionsY_ = maxRegions;
    int regionX_ = 8;
    int regionY_ = 8;
    int numBins_ = 255;
    float cliplimit_ = 255.0f;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
