// The full-complexity path of the video super-resolution filter: an eight-frame history of
// column-major stacks, a non-local pooling stage, eleven collaborative filtering passes and an
// output delay.

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/filterchain/cpu/detail/BufferMatrix.h"
#include "core/filterchain/cpu/detail/EmxOwner.h"
#include "core/filterchain/cpu/superresolution/CPUVideoSuperresolutionFilter.h"
#include "core/filterchain/cpu/superresolution/VideoSuperresolutionKernels.h"
#include "core/filterchain/cpu/superresolution/detail/VsrFullComplexityState.h"

namespace quarn::filterChain {

namespace detail {

// Every size here follows from the low-resolution one, tripled along each side, so a 160 × 120
// input gives planes of 360 rows and 480 columns. All stacks are filled with zeros, and the match
// store gets room for one list per grid place and age.
void VsrFullComplexityState::restart(int width, int height) {
    lowWidth = width;
    lowHeight = height;
    highRows = 3 * height;
    highColumns = 3 * width;
    lowResStack.assign(static_cast<std::size_t>(lowFrame() * kFrames), 0.0f);
    for (auto* stack : {&blurStack, &blurSumStack, &sampleStack, &estimateStack}) {
        stack->assign(static_cast<std::size_t>(highFrame() * kFrames), 0.0f);
    }
    stateValid = highFrame() > 0;
    motionHistory = {};
    phases = {};
    // Starts at 0 because age() runs before the first frame is stored and raises it to 1.
    stackedFrames = 0.0f;
    frameNumber = 1.0;
    matchStore.assign(static_cast<std::size_t>(gridPlaces() * kGroup * 3 * kFrames), 0);
}

// Moves each stack and the motion history one place towards the older end, dropping the oldest
// entry. Place 0 still holds the previous frame afterwards, so the caller must overwrite it before
// anything reads it as the current one.
void VsrFullComplexityState::age() {
    auto const shift = [](std::vector<float>& stack, std::int64_t frame) {
        std::memmove(stack.data() + frame, stack.data(), sizeof(float) * static_cast<std::size_t>(frame * (kFrames - 1)));
    };
    shift(lowResStack, lowFrame());
    for (auto* stack : {&blurStack, &blurSumStack, &sampleStack, &estimateStack}) shift(*stack, highFrame());
    // Source and destination overlap, so the copy runs from the last entry down; a forward copy
    // would spread entry 0 over the whole history.
    std::copy_backward(motionHistory.begin(), motionHistory.end() - 1, motionHistory.end());
    stackedFrames = std::min(stackedFrames + 1.0f, static_cast<float>(kFrames));
}

// An upper bound on the blocks one grid walk can visit, whatever its phase. With a step of 4, a
// side of 30 gives (30 + 3) / 4 + 1 = 9 places, while phase 0 visits the six positions 1, 5, … 21.
std::int64_t VsrFullComplexityState::gridPlaces() const {
    auto const places = [](int length) { return (length + kGridStep - 1) / kGridStep + 1; };
    return static_cast<std::int64_t>(places(highRows)) * places(highColumns);
}

// Lists lie age by age, then block by block. Each is kGroup rows, then kGroup columns, then kGroup
// frame numbers, as vsrFcSetList writes them.
int* VsrFullComplexityState::matchList(std::int64_t block, int age) {
    return matchStore.data() + (static_cast<std::int64_t>(age) * gridPlaces() + block) * kGroup * 3;
}

}  // namespace detail

namespace {

using VsrFcState = detail::VsrFullComplexityState;

// The prior weight of the start estimate in the pooled sums: 2⁻²³.
constexpr float kVsrFcPrior = 1.1920928955078125e-7f;
// Keeps the inverse of the signal range finite when the frames are flat and the range would be 0.
constexpr float kVsrFcRangeFloor = 1.1920929e-7f;
constexpr float kVsrFcSearchRadius = 20.0f;
constexpr int kVsrFcBackprojections = 4;
// Must equal the number of rows in the threshold table, and vsrFcMatchingPass names passes by the
// same index.
constexpr int kVsrFcPasses = 11;

// The thresholds of the refinement passes, times the signal range: first slab, the rest.
constexpr float kVsrFcThresholds[kVsrFcPasses][2] = {
    {0.10235294f, 0.10235294f}, {0.0f, 0.08556284f}, {0.0f, 0.07152701f}, {0.0f, 0.05979364f},
    {0.0f, 0.04998501f},        {0.0f, 0.04178541f}, {0.0f, 0.03493088f}, {0.0f, 0.02920078f},
    {0.0f, 0.02441065f},        {0.0f, 0.020406296f}, {0.0f, 0.017058823f},
};

// These passes search for matches anew and apply hard thresholding; the others reuse the stored
// lists for Wiener filtering. Pass 7 has to be among them, because it is the first pass to cover
// older frames, whose lists do not exist until then.
bool vsrFcMatchingPass(int pass) { return pass == 0 || pass == 3 || pass == 7; }

// A wrapper over caller memory as a two-dimensional column-major array.
detail::EmxReal32 vsrFcWrap(float* data, int rows, int columns) {
    // No pixels are copied: what a routine writes into the wrapper lands in the caller's memory,
    // which must outlive it and hold rows × columns floats.
    return detail::EmxReal32(emxCreateWrapper_real32_T(data, rows, columns));
}

// Calls visit(block, row, column) for the 1-based grid of the second stage (or of stage 1 with
// phase (0, 0)): rows phase + 1, + 5, … up to R − 7, columns likewise, row by row.
template <typename Visit>
void vsrFcForEachBlock(VsrFcState const& state, int rowPhase, int columnPhase, Visit&& visit) {
    // The running number selects the block's match list, so the matching and the filtering must
    // walk the grid with the same phases to meet the same block under the same number.
    std::int64_t block = 0;
    // The bound R − 7 keeps the whole 8 × 8 block inside the plane: with 30 rows and phase 2 the
    // last block starts at row 23 and ends at row 30. A side below 8 yields no block.
    for (int row = rowPhase + 1; row <= state.highRows - 7; row += VsrFcState::kGridStep) {
        for (int column = columnPhase + 1; column <= state.highColumns - 7; column += VsrFcState::kGridStep) {
            if (block >= state.gridPlaces()) return;
            visit(block++, row, column);
        }
    }
}

// Every member of the group starts as the reference block itself, so an entry that the matcher
// leaves alone still names a block inside the planes.
void vsrFcSetList(int* list, int row, int column, int frame) {
    std::fill(list, list + VsrFcState::kGroup, row);
    std::fill(list + VsrFcState::kGroup, list + 2 * VsrFcState::kGroup, column);
    std::fill(list + 2 * VsrFcState::kGroup, list + 3 * VsrFcState::kGroup, frame);
}

// The frame sampled down to H × W: the antialiased resize (extraSharp) or the 3 × 3 Gaussian
// read at the sample positions 3i + 1, 3j + 1 (0-based).
void vsrFcDownsample(emxArray_real32_T const* estimate, int height, int width, bool extraSharp,
                     emxArray_real32_T* filtered, emxArray_real32_T* out) {
    if (extraSharp) {
        double const target[2] = {static_cast<double>(height), static_cast<double>(width)};
        CPUVideoSuperresolutionFilter::imresize(estimate, target, out);
        return;
    }
    CPUVideoSuperresolutionFilter::conv2(estimate, filtered);
    // The old element count has to be read before the sizes are overwritten, since
    // emxEnsureCapacity_real32_T compares it with the new one.
    int const before = out->sizes[0] * out->sizes[1];
    out->sizes[0] = height;
    out->sizes[1] = width;
    emxEnsureCapacity_real32_T(out, before);
    int const highRows = estimate->sizes[0];
    for (int j = 0; j < width; ++j) {
        for (int i = 0; i < height; ++i) {
            // Reads the centre of each 3 × 3 cell: low row 2 comes from high row 7 of the cell 6 …
            // 8. The same positions take the samples in vsrFcStoreCurrentFrame, so both directions
            // agree on where a low pixel lies.
            out->elements[i + static_cast<std::int64_t>(height) * j] =
                filtered->elements[(3 * i + 1) + static_cast<std::int64_t>(highRows) * (3 * j + 1)];
        }
    }
}

// estimate ← estimate + up(low − down(estimate)), kVsrFcBackprojections times.
void vsrFcBackproject(float* estimate, float const* low, int width, int height, bool extraSharp) {
    // The wrapper `high` shares memory with estimate, so the correction added at the end of one
    // round is what the next round samples down.
    int const rows = 3 * height;
    int const columns = 3 * width;
    auto const high = vsrFcWrap(estimate, rows, columns);
    auto const filtered = detail::newEmxReal32();
    auto const down = detail::newEmxReal32();
    auto const up = detail::newEmxReal32();
    double const target[2] = {static_cast<double>(rows), static_cast<double>(columns)};
    std::int64_t const lowCount = static_cast<std::int64_t>(width) * height;
    std::int64_t const highCount = static_cast<std::int64_t>(rows) * columns;
    for (int iteration = 0; iteration < kVsrFcBackprojections; ++iteration) {
        vsrFcDownsample(high.get(), height, width, extraSharp, filtered.get(), down.get());
        // The reduced plane is turned into the residual in place. Where low is 10 and the reduced
        // estimate 8, the +2 is enlarged and added, pulling the estimate back towards the input.
        for (std::int64_t i = 0; i < lowCount; ++i) down->elements[i] = low[i] - down->elements[i];
        CPUVideoSuperresolutionFilter::imresize(down.get(), target, up.get());
        for (std::int64_t i = 0; i < highCount; ++i) estimate[i] += up->elements[i];
    }
}

// Writes the current frame into frame 1 of the stacks.
void vsrFcStoreCurrentFrame(VsrFcState& state, float const* low, float const* enlarged) {
    // Needs age() to have run first, or the previous frame would be overwritten instead of moved
    // back. The estimate plane is not written here; the first stage fills it.
    int const rows = state.highRows;
    int const columns = state.highColumns;
    std::int64_t const highCount = state.highFrame();
    std::memcpy(state.lowResStack.data(), low, sizeof(float) * static_cast<std::size_t>(state.lowFrame()));
    // The cast only satisfies the wrapper's signature: convn takes this array as const and reads
    // it.
    auto const source = vsrFcWrap(const_cast<float*>(enlarged), rows, columns);
    auto const alongRows = detail::newEmxReal32();
    auto const blurred = vsrFcWrap(state.blurStack.data(), rows, columns);
    CPUVideoSuperresolutionFilter::convn(source.get(), alongRows.get());
    CPUVideoSuperresolutionFilter::b_convn(alongRows.get(), blurred.get());
    auto const sums = vsrFcWrap(state.blurSumStack.data(), rows, columns);
    CPUVideoSuperresolutionFilter::b_getdcBuff(blurred.get(), sums.get(), 1);
    // After ageing, this plane still holds the previous frame's dense estimate. The loop below
    // writes one pixel in nine, so the rest must be cleared first.
    std::fill(state.sampleStack.begin(), state.sampleStack.begin() + highCount, 0.0f);
    for (int j = 0; j < state.lowWidth; ++j) {
        for (int i = 0; i < state.lowHeight; ++i) {
            state.sampleStack[static_cast<std::size_t>((3 * i + 1) + static_cast<std::int64_t>(rows) * (3 * j + 1))] =
                low[i + static_cast<std::int64_t>(state.lowHeight) * j];
        }
    }
}

}  // namespace

// Replaces any existing state, so a history already built is lost.
void CPUVideoSuperresolutionFilter::c_VideoSuperResolutionFullCompl() {
    fullComplexity_ = std::make_unique<detail::VsrFullComplexityState>();
}

void CPUVideoSuperresolutionFilter::d_VideoSuperResolutionFullCompl() { fullComplexity_.reset(); }

// Runs one frame through the history: smooth the signal range, age the stacks, store the frame,
// pool samples into a first estimate, refine it in eleven passes, then copy out the estimate of
// the delayed frame. `high` is read as the enlargement before it is overwritten with the result.
// The unnamed size arguments are not used; the planes are sized from width and height.
void CPUVideoSuperresolutionFilter::videoSuperResolutionFullComplexity(float const* low, int width, int height,
                                                                       float* high, int, int, float motionX,
                                                                       float motionY, float latency, bool extraSharp,
                                                                       bool firstFrame) {
    // Called directly, before the state exists or with frames of another size than its stacks
    // hold, the history restarts: the stacks would otherwise be null or written past their end.
    if (!fullComplexity_) c_VideoSuperResolutionFullCompl();
    VsrFcState& state = *fullComplexity_;
    if (firstFrame || !state.matches(width, height)) {
        state.restart(width, height);
        float const* end = low + state.lowFrame();
        auto const [lowest, highest] = std::minmax_element(low, end);
        // Seeding with the frame's own extremes makes the smoothing below leave them unchanged on
        // the first frame. An empty frame has no element to read, hence the 0.
        state.persistentMin = state.lowFrame() > 0 ? *lowest : 0.0f;
        state.persistentMax = state.lowFrame() > 0 ? *highest : 0.0f;
    }
    int const rows = state.highRows;
    int const columns = state.highColumns;
    std::int64_t const highCount = state.highFrame();
    // Leaves before the extremes of an empty frame would be dereferenced; `high` and the frame
    // number stay as they are.
    if (highCount == 0) return;

    auto const [lowest, highest] = std::minmax_element(low, low + state.lowFrame());
    // A slow follower of the frame's extremes, so that thresholds do not jump with one bright
    // pixel: a stored maximum of 100 and a new one of 200 give 0.3 · 200 + 0.7 · 100 = 130.
    state.persistentMax = 0.3f * *highest + 0.7f * state.persistentMax;
    state.persistentMin = 0.3f * *lowest + 0.7f * state.persistentMin;
    float const range = std::max(state.persistentMax - state.persistentMin, kVsrFcRangeFloor);
    float const inverseRange = 1.0f / range;
    float const windowFactor = getSearchWinFactor();

    state.age();
    vsrFcStoreCurrentFrame(state, low, high);
    state.motionHistory[0] = {rt_roundf(motionX), rt_roundf(motionY)};

    // Stage 1: pooling of the samples of the blocks matched to a grid of the newest frame.
    std::vector<float> numerator(static_cast<std::size_t>(highCount * VsrFcState::kFrames));
    std::vector<float> weightSum(numerator.size());
    // Only the newest plane gets the prior, as only it is normalised after this stage. A pixel
    // that no group reaches divides back to the enlargement instead of dividing 0 by 0.
    for (std::int64_t i = 0; i < highCount; ++i) {
        numerator[static_cast<std::size_t>(i)] = high[i] * kVsrFcPrior;
        weightSum[static_cast<std::size_t>(i)] = kVsrFcPrior;
    }
    int list[3 * VsrFcState::kGroup];
    int zeroBased[3 * VsrFcState::kGroup];
    float const largest = std::numeric_limits<float>::max();
    auto const poolBlock = [&](std::int64_t, int row, int column) {
        vsrFcSetList(list, row, column, 1);
        // A result of 0 means the block adds nothing, and its pixels rest on other blocks or on
        // the prior.
        if (vsrBlockMatchingFullSR_MatLab(state.blurStack.data(), state.blurSumStack.data(), columns, rows, list,
                                          VsrFcState::kGroup, 1, state.motionHistory.data(), state.stackedFrames,
                                          kVsrFcSearchRadius, largest, inverseRange, windowFactor, true) == 0) {
            return;
        }
        // The pooling reads 0-based positions, the current frame being frame 0.
        for (int k = 0; k < 3 * VsrFcState::kGroup; ++k) zeroBased[k] = list[k] - 1;
        NL_SR_MatLab(numerator.data(), weightSum.data(), state.sampleStack.data(), columns, rows, zeroBased,
                     VsrFcState::kGroup);
    };
    if (stageOnePooling_) vsrFcForEachBlock(state, 0, 0, poolBlock);
    // The estimate goes into both stacks: the estimate plane is what the next stage matches on,
    // while the sample plane, now dense, is back-projected and becomes the data to be filtered.
    for (std::int64_t i = 0; i < highCount; ++i) {
        float const estimate = numerator[static_cast<std::size_t>(i)] / weightSum[static_cast<std::size_t>(i)];
        state.estimateStack[static_cast<std::size_t>(i)] = estimate;
        state.sampleStack[static_cast<std::size_t>(i)] = estimate;
    }
    vsrFcBackproject(state.sampleStack.data(), state.lowResStack.data(), width, height, extraSharp);

    // Stage 2: collaborative filtering over a grid that moves from frame to frame.
    int const stacked = static_cast<int>(state.stackedFrames);
    std::vector<float> windowSums(static_cast<std::size_t>(highCount * VsrFcState::kFrames), 0.0f);
    float group[VsrFcState::kGroup * 64];
    std::fill(state.matchStore.begin(), state.matchStore.end(), 0);
    for (int pass = 0; pass < kVsrFcPasses; ++pass) {
        // Passes 0 to 6 refine the newest frame alone; passes 7 to 10 refine each frame stacked so
        // far.
        int const frames = pass >= 7 ? stacked : 1;
        // The table is relative to the smoothed range: with a range of 1000, pass 0 uses about
        // 102.4 for both thresholds, and pass 1 uses 0 for the first slab and about 85.6 for the
        // rest.
        float const firstThreshold = kVsrFcThresholds[pass][0] * range;
        float const threshold = kVsrFcThresholds[pass][1] * range;
        if (vsrFcMatchingPass(pass)) {
            // The estimates have changed since the last matching, so their window sums are
            // renewed, for all stacked frames even when one is refined, because the matcher
            // receives the whole stack.
            for (int k = 1; k <= stacked; ++k) {
                auto const estimate = vsrFcWrap(state.estimateStack.data() + highCount * (k - 1), rows, columns);
                auto const sums = vsrFcWrap(windowSums.data(), rows, columns);
                b_getdcBuff(estimate.get(), sums.get(), k);
            }
            for (int age = 0; age < frames; ++age) {
                double phase[2];
                // Subtracting the age gives a frame the phase it had when it was newest: at frame
                // number 6, the frame of age 2 uses the phase of number 4.
                GetShift(state.frameNumber - age, phase, VsrFcState::kGridStep);
                state.phases[static_cast<std::size_t>(age)] = {static_cast<int>(phase[0]), static_cast<int>(phase[1])};
                vsrFcForEachBlock(state, state.phases[age][0], state.phases[age][1],
                                  [&](std::int64_t block, int row, int column) {
                                      int* stored = state.matchList(block, age);
                                      vsrFcSetList(stored, row, column, age + 1);
                                      vsrBlockMatchingFullSR_MatLab(
                                          state.estimateStack.data(), windowSums.data(), columns, rows, stored,
                                          VsrFcState::kGroup, age + 1, state.motionHistory.data(), state.stackedFrames,
                                          kVsrFcSearchRadius, largest, inverseRange, windowFactor, true);
                                  });
            }
        }
        // The previous pass's estimate serves as the weak prior, so pixels outside every group
        // keep their value through the pass.
        for (std::int64_t i = 0; i < highCount * VsrFcState::kFrames; ++i) {
            numerator[static_cast<std::size_t>(i)] = state.estimateStack[static_cast<std::size_t>(i)] * kVsrFcPrior;
            weightSum[static_cast<std::size_t>(i)] = kVsrFcPrior;
        }
        for (int age = 0; age < frames; ++age) {
            vsrFcForEachBlock(state, state.phases[age][0], state.phases[age][1], [&](std::int64_t block, int, int) {
                int const* stored = state.matchList(block, age);
                if (vsrFcMatchingPass(pass)) {
                    HT_SR_MatLab(numerator.data(), weightSum.data(), state.sampleStack.data(), columns, rows, group,
                                 stored, VsrFcState::kGroup, firstThreshold, threshold);
                } else {
                    // Unlike the thresholding call, this one also receives the current estimate
                    // beside the samples.
                    WF_SR_MatLab(numerator.data(), weightSum.data(), state.sampleStack.data(),
                                 state.estimateStack.data(), columns, rows, group, stored, firstThreshold, threshold,
                                 VsrFcState::kGroup);
                }
            });
        }
        // Just the planes refined in this pass are normalised; sums in planes beyond `frames` are
        // not read.
        for (int k = 1; k <= frames; ++k) {
            std::int64_t const offset = highCount * (k - 1);
            for (std::int64_t i = offset; i < offset + highCount; ++i) {
                float const estimate =
                    numerator[static_cast<std::size_t>(i)] / weightSum[static_cast<std::size_t>(i)];
                state.estimateStack[static_cast<std::size_t>(i)] = estimate;
                state.sampleStack[static_cast<std::size_t>(i)] = estimate;
            }
            // Each sample plane is corrected against the low-resolution frame of the same age. The
            // estimate plane stays uncorrected, and it is the one delivered.
            vsrFcBackproject(state.sampleStack.data() + offset, state.lowResStack.data() + state.lowFrame() * (k - 1),
                             width, height, extraSharp);
        }
    }

    // The estimate of the frame `latency` calls back, zeros while the history is shorter.
    int const delay = std::max(std::min(static_cast<int>(latency) + 1, VsrFcState::kFrames), 1);
    if (state.frameNumber >= delay) {
        std::memcpy(high, state.estimateStack.data() + highCount * (delay - 1),
                    sizeof(float) * static_cast<std::size_t>(highCount));
    } else {
        std::fill(high, high + highCount, 0.0f);
    }
    // Advanced last, because the grid phases and the delay test above count the current frame with
    // the old value.
    state.frameNumber += 1.0;
}

// outputBuffer_ must hold the enlargement on entry and holds the result on return. Motion is
// passed as zero, and the history restarts while `initialized` is false.
FilterResult CPUVideoSuperresolutionFilter::runFullComplexity(CPUBuffer const& working) {
    // Column-major planes are the transposed row-major ones.
    cv::Mat low;
    // The transpose goes into a newly made matrix, whose rows are contiguous, as the plain float
    // pointer passed on requires.
    cv::transpose(detail::matrixOver(working), low);
    cv::Mat high;
    cv::transpose(detail::matrixOver(outputBuffer_), high);
    videoSuperResolutionFullComplexity(low.ptr<float>(), working.width, working.height, high.ptr<float>(),
                                       outputBuffer_.width, outputBuffer_.height, 0.0f, 0.0f,
                                       static_cast<float>(getLatency()), getExtraSharp(), !initialized);
    // This matrix lies over the buffer's own memory; as its size and type already match, the
    // transpose writes there rather than allocating.
    cv::Mat output = detail::writableMatrixOver(outputBuffer_);
    cv::transpose(high, output);
    return {};
}

#ifdef CALVORA_TEST_HOOKS
float CPUVideoSuperresolutionFilter::stackedFramesForTesting() const {
    return fullComplexity_ ? fullComplexity_->stackedFrames : 0.0f;
}

// Without a state the answer is {-1, -1}, which no grid phase can be. The age is not checked and
// must lie within the history.
std::array<int, 2> CPUVideoSuperresolutionFilter::gridPhaseForTesting(int age) const {
    if (!fullComplexity_) return {-1, -1};
    return fullComplexity_->phases[static_cast<std::size_t>(age)];
}
#endif

}  // namespace quarn::filterChain
