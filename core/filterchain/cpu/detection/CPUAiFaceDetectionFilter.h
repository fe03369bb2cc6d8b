#pragma once

// The CPU face detector: runs the application's prior-box face network (ONNX) on each rgb or
// bgr u8c3 frame and delivers the faces as one AiMetadata box list, the same object every
// frame. Each face carries its score, a rectangle inside the frame, the eight landmarks that
// lie in the frame as features (mask and glasses scores first when the network gives them), a
// head pose from six landmarks, a distance estimate from the box height and a track id by the
// "computeTrackIdType" method (none, timer, texture histogram or centroid tracker).
//
// The network's outputs, in the order it lists them, are [1, N, K] tensors over the N priors:
// box regressions (K >= 4), eight landmark regressions (K >= 16), scores with the face score
// at 1 (K >= 2) and optionally attribute scores (glasses at 0, mask at 1). An unchanged frame
// (same FrameId, filter clean) delivers the last result again. A frame before any setModel
// answers errc 7, logged. Outputs of another layout, a faulty "scaleVector" and an exception
// of a network step throw out of the update (std::invalid_argument for the first two), deliver
// nothing and leave the remembered FrameId, the dirty flag and the last result as they were.
// setModel logs its failures, passes them to the caller and then replaces nothing. The model
// is trusted input, parsed by OpenCV; the prior-box text is parsed here (detail/PriorBoxes.h).
//
// setModel, reset and the parameters are changed between frames, never during one.

#include <memory>

#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/detection/AiFaceDetectionFilter.h"
#include "core/filterchain/interfaces/detection/AiMetadata.h"
#include "core/filterchain/interfaces/detection/AiModelFile.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

class CPUAiFaceDetectionFilter : public CPUFilter, public AiFaceDetectionFilter {
public:
    static Filter* create();

    CPUAiFaceDetectionFilter();
    ~CPUAiFaceDetectionFilter() override;

    // From the record's paths: the ONNX model at modelPath, the prior-box text at classFile (a
    // file that cannot be opened gives no priors). std::invalid_argument, changing nothing, for
    // an input size that is not positive or a prior line of fewer than four numbers.
    void setModel(AiModelFile const& model) override;
    // The same from memory.
    void setModel(AiModelFile const& model, quarn::span<unsigned char const> modelBytes,
                  quarn::span<unsigned char const> priorBoxText) override;

    void release() override;
    // Forgets the tracking state; the model, the method and the camera matrix stay.
    void reset() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    AiMetadata metadata_;
};

}  // namespace quarn::filterChain
