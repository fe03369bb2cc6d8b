#pragma once

// The interface of multi-frame video super-resolution: one input, one output, a ring of up to
// four recent frames that the implementation combines into one frame of higher resolution,
// and the block-matching and sharpening settings. It also holds the ring bookkeeping and the
// running signal range that the implementation keeps between frames.
//
// Every accepted change of a parameter marks the filter dirty and restarts the ring through
// reset(); an equal value changes nothing.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Size.h"

namespace quarn::filterChain {

class VideoSuperresolutionFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Both pins accept deviceTypes and pixelTypes; while the filter is inactive, "input"
    // passes on at "output". Parameters, in index order: "maxFrames" (int, 4), "stepSize"
    // (int, 4), "useDeblurring" (bool, true), "scaleFactor" (float, 3), "searchWinSize"
    // (float, 15), "searchWinFactor" (float, 10), "fullComplexity" (bool, false),
    // "extraSharp" (bool, false), "latency" (int, 0).
    VideoSuperresolutionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~VideoSuperresolutionFilter() override;

    char const* getDescription() const override;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

    // The size of the ring: std::out_of_range "Value is out of range, must be within 1 - 4"
    // outside 1 to 4.
    int getMaxFrames() const { return maxFrames_; }
    void setMaxFrames(int maxFrames);
    int getStepSize() const { return stepSize_; }
    void setStepSize(int stepSize);
    bool getUseDeblurring() const { return useDeblurring_; }
    void setUseDeblurring(bool useDeblurring);
    float getScaleFactor() const { return scaleFactor_; }
    void setScaleFactor(float scaleFactor);
    float getSearchWinSize() const { return searchWinSize_; }
    void setSearchWinSize(float searchWinSize);
    float getSearchWinFactor() const { return searchWinFactor_; }
    void setSearchWinFactor(float searchWinFactor);
    bool getFullComplexity() const { return fullComplexity_; }
    void setFullComplexity(bool fullComplexity);
    bool getExtraSharp() const { return extraSharp_; }
    void setExtraSharp(bool extraSharp);
    // std::out_of_range "Value is out of range, must be within 0 - 7" outside 0 to 7.
    int getLatency() const { return latency_; }
    void setLatency(int latency);

    // Clears `initialized`, moves the ring to its start and marks the filter dirty.
    // Implementations override it to drop their frame buffers as well.
    void reset() override;

    // Advances the ring to the next position, after the implementation stored a frame.
    void swap();

private:
    friend struct VideoSuperresolutionFilterLayout;

    // Stores a changed value, marks the filter dirty and restarts the ring.
    template <typename T>
    void updateRingParameter(T& member, T value);

    // The settings are private; the state the implementation keeps between frames is
    // protected, each field in its place among the settings.
protected:
    bool initialized = false;  // buffers set up for the frame size in lastFrameSize
    quarn::Size lastFrameSize{};
    int frameCount = 0;  // frames in the ring, at most maxFrames
private:
    int maxFrames_ = 4;
protected:
    int writeIndex = 0;  // ring position of the next frame
private:
    int stepSize_ = 4;
protected:
    float signalMax = -1e24f;  // temporally smoothed range of the input
    float signalMin = 1e24f;
private:
    bool useDeblurring_ = true;
    float scaleFactor_ = 3.0f;
    float searchWinSize_ = 15.0f;
    float searchWinFactor_ = 10.0f;
    bool fullComplexity_ = false;
    bool extraSharp_ = false;
    int latency_ = 0;
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
    FrameId srcPreviousFrame_{};
};

}  // namespace quarn::filterChain
