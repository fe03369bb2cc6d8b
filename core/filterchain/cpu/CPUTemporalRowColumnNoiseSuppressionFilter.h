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
#include "core/filterchain/interfaces/TemporalRowColumnNoiseSuppressionFilter.h"

#include <memory>
#include <vector>

namespace quarn::filterChain {

class GeneratePSD;

// The built-in thresholds (row: spatial Haar index, column: temporal Haar index), for frames
// 120 wide and 160 high and for every other size.
extern float const psdCoreletRow120x160[64];
extern float const psdCoreletCol120x160[64];
extern float const psdCoreletRow60x80[64];
extern float const psdCoreletCol60x80[64];

class CPUTemporalRowColumnNoiseSuppressionFilter : public TemporalRowColumnNoiseSuppressionFilter {
public:
    static DeviceType deviceType() { return DeviceType::cpu; }
    static Filter* create();

    CPUTemporalRowColumnNoiseSuppressionFilter();
    ~CPUTemporalRowColumnNoiseSuppressionFilter() override;

    DeviceType getDeviceType() const override;
    void release() override;

    // One step of learning the row and column spectra from the video: collects
    // "noFramesToCollect" frames, then sets "psdScaleFactor", "psdRow" and "psdCol" from the
    // estimate, turns "generatePSDs" off and resets the filter; ready tells whether that
    // happened. Exceptions of the estimator pass to the caller.
    void generatePSDs(Buffer const& frame, bool& ready);

    // (Re)creates the sum arrays for a frame size; a changed size clears the histories.
    void allocateBuffers(int width, int height);
    // Filters a float frame in place: rows, then columns.
    void rowColFilter(float* data, int strideBytes, int width, int height, float const* rowThresholds,
                      float const* columnThresholds);
    // The row half of rowColFilter.
    void temporalRowNoiseReduction(float* data, int strideBytes, int width, int height, float const* rowThresholds);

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
    FilterResult update(Object const& object, CPUBuffer* inPlace, InputPin const& pin);
    // The column half of rowColFilter.
    void temporalColumnNoiseReduction(float* data, int strideBytes, int width, int height,
                                      float const* columnThresholds);

    std::vector<float> rowSums_;
    std::vector<float> columnSums_;
    std::vector<float> rowHistory_;     // per row the last 8 sums, newest at position 7
    std::vector<float> columnHistory_;  // per column likewise
    std::vector<float> rowFiltered_;
    std::vector<float> rowCounts_;
    std::vector<float> columnFiltered_;
    std::vector<float> columnCounts_;
    int bufferWidth_ = 0;
    int bufferHeight_ = 0;
    bool historyReady_ = false;
    CPUBuffer floatFrame_;
    CPUBuffer outputFrame_;
    std::unique_ptr<GeneratePSD> psdGenerator_;
    int psdGeneratorWidth_ = 0;   // the frame size psdGenerator_ collects for
    int psdGeneratorHeight_ = 0;
};

}  // namespace quarn::filterChain
