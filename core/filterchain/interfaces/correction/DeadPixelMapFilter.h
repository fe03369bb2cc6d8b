#pragma once

// The interface of the filter that learns, over successive infrared frames, how likely each
// pixel is dead (Temporal Dynamic Pixel Kill): "input" takes the image, "output" gives the
// map, one byte per pixel (u8c1).
//
// The damping parameters are the weight, in 32nds, that a map value keeps of its previous
// value for a strong, medium, weak or no detection; the three thresholds grade a pixel's
// spatial signal differences. Any change of a parameter sets the first-frame flag, so that
// the implementation starts a new map on its next update; it clears the flag after each
// update and sets it again from its reset.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class DeadPixelMapFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // "input" accepts deviceTypes and pixelTypes, "output" deviceTypes and u8c1; the input is
    // not passed on while the filter is inactive. Parameters (int), in index order:
    // "highDamping" 6, "mediumDamping" 19, "lowDamping" 26, "noDetectionDamping" 24,
    // "dpkSpatialLowThreshold" 20, "dpkSpatialMediumThreshold" 40, "dpkSpatialHighThreshold" 200.
    DeadPixelMapFilter(EnumFlags<DeviceType> devices, EnumFlags<PixelType> pixelTypes);
    ~DeadPixelMapFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

    int getHighDamping() const { return highDamping_; }
    void setHighDamping(int value);
    int getMediumDamping() const { return mediumDamping_; }
    void setMediumDamping(int value);
    int getLowDamping() const { return lowDamping_; }
    void setLowDamping(int value);
    int getNoDetectionDamping() const { return noDetectionDamping_; }
    void setNoDetectionDamping(int value);
    int getSpatialLowThreshold() const { return spatialLowThreshold_; }
    void setSpatialLowThreshold(int value);
    int getSpatialMediumThreshold() const { return spatialMediumThreshold_; }
    void setSpatialMediumThreshold(int value);
    int getSpatialHighThreshold() const { return spatialHighThreshold_; }
    void setSpatialHighThreshold(int value);

    // A change marks the filter dirty.
    bool isFirstFrame() const { return firstFrame_; }
    void setIsFirstFrame(bool firstFrame);

private:
    // Stores a changed value, marks the filter dirty and restarts the map.
    void updateMapParameter(int& member, int value);

    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
    int highDamping_ = 6;
    int mediumDamping_ = 19;
    int lowDamping_ = 26;
    int noDetectionDamping_ = 24;
    int spatialLowThreshold_ = 20;
    int spatialMediumThreshold_ = 40;
    int spatialHighThreshold_ = 200;
    bool firstFrame_ = true;
};

}  // namespace quarn::filterChain
