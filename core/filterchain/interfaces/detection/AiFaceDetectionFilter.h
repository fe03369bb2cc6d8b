#pragma once

// The interface of face detection by a neural network, with head pose and track
// identifiers. The model, the inference and the form of the results belong to the device
// implementation; the interface declares the settings. The output carries metadata, not an
// image: it is bound to the CPU device and the data type aiMetadata whatever devices the
// filter is built for. No input passes on while the filter is inactive. No value is checked.
//
// "fov" (degrees) with the image size gives the camera matrix of the head-pose estimate;
// "lbphThreshold" decides whether two faces are one; "outputOneFace" reports only one face;
// "timerTimeout" is the period of the implementation's track-identifier timer, read and
// written by name as unsigned 32-bit milliseconds (its low 32 bits when read);
// "computeTrackIdType" selects how track identifiers are computed. "focalLength" and
// "detectorPixelPitch" are stored and reported only.

#include <chrono>
#include <cstdint>

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/interfaces/detection/AiModelFile.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/Span.h"

namespace quarn::filterChain {

class AiFaceDetectionFilter : public virtual Filter {
public:
    // How track identifiers are computed: any 32-bit value is taken and stored. none keeps the
    // running identifier; timer starts a new one after a pause without faces; lbph starts a new
    // one when the best face's texture changes; centroid follows each face with a tracker.
    enum ComputeTrackIdType : std::int32_t { none = 0, timer = 1, lbph = 2, centroid = 3 };

    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins "input" (deviceTypes, pixelTypes) and "output" (cpu, aiMetadata). Parameters, in
    // index order: "enableNonMaximumSuppression" (bool, false), "confidenceThreshold" (float,
    // 0.95), "nonMaximumSuppressionThreshold" (float, 0.9), "fov" (float, 60),
    // "lbphThreshold" (float, 0.11), "focalLength" (float, 12), "detectorPixelPitch" (float,
    // 0.017), "outputOneFace" (bool, false), "timerTimeout" (unsigned int milliseconds, 1000),
    // "computeTrackIdType" (ComputeTrackIdType, 3).
    AiFaceDetectionFilter(EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes);
    ~AiFaceDetectionFilter() override;

    char const* getDescription() const override;

    // Loads the network and its prior boxes from the record's paths; the record is copied.
    // A model that cannot be read throws.
    virtual void setModel(AiModelFile const& model) = 0;
    // The same from memory: the network's bytes and the prior-box text.
    virtual void setModel(AiModelFile const& model, quarn::span<unsigned char const> modelBytes,
                          quarn::span<unsigned char const> priorBoxText) = 0;

    InputPin* getInputPin() const { return input_; }
    OutputPin* getOutputPin() const { return output_; }

    bool getEnableNonMaximumSuppression() const { return enableNonMaximumSuppression_; }
    void setEnableNonMaximumSuppression(bool enable);
    float getConfidenceThreshold() const { return confidenceThreshold_; }
    void setConfidenceThreshold(float threshold);
    float getNonMaximumSuppressionThreshold() const { return nonMaximumSuppressionThreshold_; }
    void setNonMaximumSuppressionThreshold(float threshold);
    float getFov() const { return fov_; }
    void setFov(float fov);
    float getLbphThreshold() const { return lbphThreshold_; }
    void setLbphThreshold(float threshold);
    float getFocalLength() const { return focalLength_; }
    void setFocalLength(float focalLength);
    float getDetectorPixelPitch() const { return detectorPixelPitch_; }
    void setDetectorPixelPitch(float pitch);
    bool getOutputOneFace() const { return outputOneFace_; }
    void setOutputOneFace(bool outputOneFace);
    std::chrono::milliseconds getTimerTimeout() const { return timerTimeout_; }
    void setTimerTimeout(std::chrono::milliseconds timeout);
    ComputeTrackIdType getCalculateTrackIdType() const { return computeTrackIdType_; }
    void setCalculateTrackIdType(ComputeTrackIdType type);

    // The input frame of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    void setSrcPreviousFrame(FrameId frame) { srcPreviousFrame_ = frame; }

private:
    bool enableNonMaximumSuppression_ = false;
    float confidenceThreshold_ = 0.95f;
    float nonMaximumSuppressionThreshold_ = 0.9f;
    float fov_ = 60.0f;
    float lbphThreshold_ = 0.11f;
    float focalLength_ = 12.0f;
    float detectorPixelPitch_ = 0.017f;
    bool outputOneFace_ = false;
    std::chrono::milliseconds timerTimeout_{1000};
    ComputeTrackIdType computeTrackIdType_ = ComputeTrackIdType{3};
    FrameId srcPreviousFrame_{};
    InputPin* input_ = nullptr;
    OutputPin* output_ = nullptr;
};

}  // namespace quarn::filterChain
