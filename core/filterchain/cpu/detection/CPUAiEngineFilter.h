#pragma once

// The CPU neural-network engine: runs the application's network on each rgb or bgr u8c3 frame
// and delivers the detections as one AiMetadata object, the same object every frame. The
// network's output is read as rows of [image, class id, confidence, left, top, right, bottom]
// (fractions of the frame); rows above "confidenceThreshold" become boxes in frame pixels,
// labelled from the class-name file (class id 1 is its first line), optionally thinned by
// non-maximum suppression across classes.
//
// Every accepted frame is computed, also a repeated one and also while the filter is inactive.
// A frame before any setModel answers errc 7, logged, and delivers nothing. An exception of a
// network step (an output without the row layout among them) is logged with the step's line,
// leaves the filter clean and passes on to the caller; nothing is delivered. setModel passes the reader's
// exceptions to its caller and keeps the previous model then. The model files are trusted
// input, parsed by OpenCV.
//
// Parameters, setModel, setBackend and setTarget are changed between frames, never during one.

#include <memory>

#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/detection/AiEngineFilter.h"
#include "core/filterchain/interfaces/detection/AiMetadata.h"
#include "core/filterchain/interfaces/detection/AiModelFile.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

class CPUAiEngineFilter : public CPUFilter, public AiEngineFilter {
public:
    static Filter* create();

    CPUAiEngineFilter();
    ~CPUAiEngineFilter() override;

    void release() override;

    void setModel(AiModelFile const& model) override;
    // Take effect at the next setModel.
    void setBackend(AiBackendType backend) { backend_ = backend; }
    void setTarget(AiTargetType target) { target_ = target; }

    // The cost of a pass of a 1 x 3 tensor at the model's input size; zeros without a network
    // or when the record has no input size.
    AiPerformance getPerformance() const;

    // Leaves the filter clean; nothing else.
    void clear_render_state();

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    AiMetadata metadata_;
    AiBackendType backend_ = AiBackendType::defaultBackend;
    AiTargetType target_ = AiTargetType::cpu;
};

}  // namespace quarn::filterChain
