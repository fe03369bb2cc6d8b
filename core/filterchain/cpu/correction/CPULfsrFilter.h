#pragma once

// Low-frequency shading removal on the host processor. A frame-sized float estimate of the
// shading is subtracted from every frame (u16c1: rounded half away from zero and clamped to
// 0 … 65535; f32c1: unclamped). The estimate comes from an internal demixing filter that runs
// on a background task, one frame at a time: when no task is running, the frame is copied and
// a task started for it; its result is blended in as d·estimate + (1 − d)·result with d the
// "dampeningFactor" that held when the task started. Frames arriving meanwhile are corrected
// with the estimate as it stands. The first frame after construction or reset() zeroes the
// estimate and so passes unchanged.
//
// A frame of another size than the estimate zeroes it at the new size; a task that finishes
// for a frame of the old size discards its result. A task that ended with an exception is
// logged at error level when its future is collected. Destruction waits for the task.
//
// Refusals: errc 6 inactive, errc 2 for an empty input or one neither u16c1 nor f32c1.
// Updates, reset and parameter changes come from one thread; the task has its own.

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/LfsrFilter.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

class FilterBufferSinkConnector;

class CPULfsrFilter : public CPUFilter, public LfsrFilter {
public:
    static Filter* create();

    CPULfsrFilter();
    ~CPULfsrFilter() override;

    void release() override;
    // The next processed frame zeroes the estimate again.
    void reset() override;

    // What a task hands the demixing filter, read by the update that starts the task: the task
    // thread never reads the parameters while the pipeline thread may be setting them (a data
    // race), so a "dampeningFactor" set while a task runs blends from the next task on.
    struct TaskSettings {
        int numIterations;
        float lambda1;
        float lambda2;
        float dampeningFactor;
    };
    // The body of the background task: demixing of the frame, blended into the estimate.
    void runDemixing(CPUBuffer const& frame, TaskSettings const& settings);

    // frame − estimate into output, or in place. A frame of another size than the estimate is
    // copied unchanged. A frame neither u16c1 nor f32c1, or an output not of the frame's width,
    // height and pixel type, throws std::invalid_argument and nothing is written.
    void subtract(CPUBuffer const& input, CPUBuffer& output);
    void subtract(CPUBuffer& frame);
protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // Tests follow the background task, read the estimate and check the row subtraction
    // through it (the benchmark times the row subtraction through it too).
    friend struct LfsrFilterAccess;

    // Whether a background task is running now.
    bool isTaskRunning() const;
    // Waits for the running task, if any, and collects it.
    void waitForTask();
    // A copy of the estimate, taken under its lock.
    CPUBuffer estimate() const;

    // The filter's part in the common run (see the source).
    CPURunSteps<CPULfsrFilter> steps();

    // The input less the estimate, into output or into the input itself.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    // Steps shared by both updates: the estimate prepared and a task started when none runs.
    FilterResult prepare(CPUBuffer const& frame);
    void subtractRows(CPUBuffer const& input, CPUBuffer& output);
    // One row of each form: pixel − estimate, rounded half away from zero and clamped for
    // 16-bit pixels (four at a time), unclamped for floats.
    static void subtractRow(std::uint16_t const* in, float const* estimate, std::uint16_t* out, int width);
    static void subtractRow(float const* in, float const* estimate, float* out, int width);

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    bool hasRun_ = false;
    mutable std::mutex estimateLock_;
    std::unique_ptr<FilterBufferSinkConnector> demixing_;
    CPUBuffer frameCopy_;
    CPUBuffer estimate_;
    CPUBuffer output_;
};

}  // namespace quarn::filterChain
