#pragma once

// The CPU gas classifier: keeps the last N + 1 u16c1 frames (N the model's "frameCount"),
// turns them into one 1 x N x H x W float tensor through the model's pre-processing steps, and
// delivers the network's winning class as an AiMetadata holding one AiClassification (class 0
// is the first line of the class-name file; the confidence is the largest output unchanged).
//
// Pre-processing steps, applied in the listed order to copies of the window's frames:
// "resize" (bicubic, to the model's input size), "hist_eq" (one histogram equalisation over
// all frames of 16-bit values), "normalize_zero_to_one" (each frame to floats in [0, 1] by its
// own range), "hsm" (each frame minus the one before it). The oldest entry is then dropped.
//
// Until the window holds N + 1 frames no network runs, and the metadata is delivered with an
// empty classification list. Neither setModel nor a frame of another size empties the window.
// A step list whose result is not N float frames of the input size (or "hist_eq" after the
// frames have stopped being 16-bit) answers errc 3, logged; a frame that is not u16c1 (even on
// a pin widened to its type) answers errc 2 and leaves the window; a frame before any setModel
// answers errc 7, logged; none delivers. An exception of a network step (an empty output
// among them) is logged with the step's line, leaves the filter clean and passes on to the
// caller; nothing is delivered. The model files are trusted input, parsed by OpenCV.

#include <memory>

#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/detection/AiGasDetectionFilter.h"
#include "core/filterchain/interfaces/detection/AiMetadata.h"
#include "core/filterchain/interfaces/detection/AiModelFile.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

class CPUAiGasDetectionFilter : public CPUFilter, public AiGasDetectionFilter {
public:
    static Filter* create();

    CPUAiGasDetectionFilter();
    ~CPUAiGasDetectionFilter() override;

    void release() override;

    // std::invalid_argument, changing nothing, for an input size that is not positive or a
    // frame count below 1.
    void setModel(AiModelFile const& model) override;
    void setBackend(AiBackendType backend) { backend_ = backend; }
    void setTarget(AiTargetType target) { target_ = target; }

    // The cost of a pass of the 1 x N x H x W tensor; zeros without a network.
    AiPerformance getPerformance() const;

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
