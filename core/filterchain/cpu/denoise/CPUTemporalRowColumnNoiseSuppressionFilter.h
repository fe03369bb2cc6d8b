#pragma once

// Row and column stripe suppression on the host processor. Every frame's row sums and column
// sums join a history of the last eight; each 8 × 8 block of sums (eight neighbouring rows or
// columns over the eight frames) is denoised by a two-dimensional Haar transform with a hard
// threshold, and the difference between the filtered and the raw newest sum, spread over the
// pixels summed, is added to that row or column. Rows go first, then the columns of the
// row-corrected frame. Thresholds are 8 × 8 tables times "psdScaleFactor": built-in tables
// chosen by frame size while "useDefaultPsd" is on, else "psdRow" and "psdCol".
//
// u16c1 frames are filtered through float; a frame under 8 rows skips the row pass, one under
// 8 columns the column pass. While "generatePSDs" is on, frames feed the spectrum estimator and
// pass through unchanged until it installs its estimate.
//
// One thread at a time.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/denoise/TemporalRowColumnNoiseSuppressionFilter.h"

#include <optional>
#include <vector>

namespace quarn::filterChain {

// The built-in thresholds (row: spatial Haar index, column: temporal Haar index), for frames
// 120 wide and 160 high and for every other size.
extern float const psdCoreletRow120x160[64];
extern float const psdCoreletCol120x160[64];
extern float const psdCoreletRow60x80[64];
extern float const psdCoreletCol60x80[64];

class CPUTemporalRowColumnNoiseSuppressionFilter : public CPUFilter,
                                                   public TemporalRowColumnNoiseSuppressionFilter {
public:
    static Filter* create();

    CPUTemporalRowColumnNoiseSuppressionFilter();
    ~CPUTemporalRowColumnNoiseSuppressionFilter() override;

    void release() override;

    // (Re)creates the sum arrays for a frame size and records that size; a changed size
    // clears the histories.
    void allocateBuffers(int width, int height);
    // Clears the row and column histories.
    void initialize(int width, int height);
    // Filters a float frame in place: rows, then columns.
    void rowColFilter(float* data, int strideBytes, int width, int height, float const* rowThresholds,
                      float const* columnThresholds);
    // The row half of rowColFilter.
    void temporalRowNoiseReduction(float* data, int strideBytes, int width, int height, float const* rowThresholds);

    // The float sums of each of the height rows (into sums[height]) and of each of the width
    // columns (into sums[width]) of a frame whose rows lie strideBytes apart; the sums of an
    // empty extent are 0.
    static void rowSum(float const* data, int strideBytes, int width, int height, float* sums);
    static void colSum(float const* data, int strideBytes, int width, int height, float* sums);

    // The 8-point Haar transform (each step halves) along the first index of an 8 × 8 block,
    // for all eight columns at once, and its exact inverse.
    static void fdwt1D(float* block);
    static void ifdwt1D(float* block);
    // The two 90-degree rotations used around the transforms: rot90 R[i][k] = B[7 − k][i];
    // bRot90 undoes it.
    static void rot90(float const* block, float* rotated);
    static void bRot90(float const* rotated, float* block);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPUTemporalRowColumnNoiseSuppressionFilter> steps();

    // The steps of the common run.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& result);
    FilterResult computeInPlace(CPUBuffer& input);

    // While "generatePSDs" is on, a frame to process feeds the estimator and passes on
    // unchanged until the estimate is installed; nothing for every other frame, which takes
    // the common run. writable is the object when it arrived writable (inline), else null.
    std::optional<FilterResult> collectPsdFrame(Object const& object, Object* writable);
    // Filters the input into result (the input itself in place).
    FilterResult filterFrame(CPUBuffer const& input, CPUBuffer& result, bool inPlace);
    // The column half of rowColFilter.
    void temporalColumnNoiseReduction(float* data, int strideBytes, int width, int height,
                                      float const* columnThresholds);

    std::vector<float> rowSums;
    std::vector<float> columnSums;
    std::vector<float> rowHistory;     // per row the last 8 sums, newest at position 7
    std::vector<float> columnHistory;  // per column likewise
    std::vector<float> rowFiltered;
    std::vector<float> rowCounts;
    std::vector<float> columnFiltered;
    std::vector<float> columnCounts;
    int bufferWidth = 0;
    int bufferHeight = 0;
    bool historyReady = false;
    CPUBuffer floatFrame;
    CPUBuffer outputFrame;
};

}  // namespace quarn::filterChain
