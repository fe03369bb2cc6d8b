#pragma once

// The CPU gas detector by power spectral density: finds gas plumes in a stream of f32c1
// thermal images (other pixel types are converted to f32c1 where the framework can).
//
// Each frame is compared with the frame received "delay" runs earlier (a negative delay
// counts as 0), after that reference has been moved onto it (stabilization, whole pixels,
// shifts of 32 or more not applied). The difference, damped on the edges of either frame, is
// cut into windows of "winSize" pixels every "psdStep" pixels; each window's peak of the
// summed power spectra of its rows, its columns or both ("psdMode") forms a grid, which is
// up-sampled over the analysis area. The output (f32c1, the input's size) is the damped
// difference weighted by how far that peak map stands above "psdThreshold" times its frame
// mean (averaged over time with "temporalDampening"), scaled so that its magnitude stays at
// or below 255: positive where the current frame is warmer. It is 0 outside the analysis
// area, where nothing is detected, and for the first "delay" runs after construction or
// reset() (a change of "delay" resets).
//
// Errors, logged, nothing delivered and the history unchanged: errc 2 for an input that is
// not a non-empty f32c1 buffer after conversion; errc 3 for a "winSize" below 2 or above the
// smaller side, or a "psdStep" below 1; errc 7 for a failed inner run; errc 24 for a buffer
// that cannot be made.

#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/temporal/GasDetectionFilter.h"

namespace quarn::filterChain {

namespace detail {
class FrameHistory;
class GasDifferenceStage;
}  // namespace detail

class CPUGasDetectionFilter : public CPUFilter, public GasDetectionFilter {
public:
    static Filter* create();

    CPUGasDetectionFilter();
    ~CPUGasDetectionFilter() override;

    void release() override;
    // Empties the history: the next "delay" runs deliver zeros. The damped spectral mean,
    // the window and the maps stay.
    void reset() override;

    // The power |X[f]|² of the first n bins of the forward, unscaled complex DFT of
    // (samples - mean) · window as real parts (imaginary parts 0), zero-padded to
    // cv::getOptimalDFTSize(n). work is the caller's array of n floats, which receives the
    // windowed samples.
    static void psdFFT(float const* samples, float const* window, float* work, float* power, int n);
    // The peak grid (the private matrix form below) on f32c1 buffers with the filter's own
    // analysis window (before the first computed frame, the window of the current "winSize"),
    // "psdStep" and "psdMode". Nothing is written unless both buffers hold f32c1 pixels.
    void maxFFT2(CPUBuffer const& difference, CPUBuffer& peaks);
    // Up-samples the f32c1 peak grid bilinearly (0 outside the grid) through the sampling maps
    // of the last computed frame into the analysis area of out, the maps' size at (half, half)
    // with half = winSize / 2. Nothing is written before the first computed frame, for a
    // buffer that is not f32c1, or when the area does not lie within out.
    void remap(CPUBuffer& peaks, CPUBuffer& out);

    // ---- The steps of the detection, on f32c1 buffers of one size ----
    // Each element-wise step marks the buffer it writes as changed, so that an inner filter
    // run on it next never takes it for a frame it has seen.

    // Moves reference onto current when "useStabilization" is set: the shift (whole pixels,
    // searched within ±32, a component of 32 or more not applied) such that current shows at
    // (x, y) what reference showed at (x - dx, y - dy); the strip the moved reference leaves
    // uncovered takes current's values.
    void runImageStabilization(CPUBuffer const& current, CPUBuffer& reference);
    // out = a - b for x0 <= x < x1 and y0 <= y < y1 (end positions); other pixels untouched.
    static void subtract(CPUBuffer const& a, CPUBuffer const& b, CPUBuffer& out, int x0, int y0, int x1, int y1);
    // image = 5 x 5 box mean of |5 x 5 box mean of image - image|, borders mirrored without
    // the edge pixel repeated; scratch is working space of the image's size.
    static void edgeDetection(CPUBuffer& image, CPUBuffer& scratch);
    // dst = dst + src; dst = dst · src; dst = |src|; dst = dst · (1 - src).
    static void add(CPUBuffer const& src, CPUBuffer& dst);
    static void mul(CPUBuffer const& src, CPUBuffer& dst);
    static void abs(CPUBuffer const& src, CPUBuffer& dst);
    static void subtractAndMultiply(CPUBuffer const& src, CPUBuffer& dst);
    // The largest value of the buffer.
    static float calculateMax(CPUBuffer const& buffer);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Checks the helpers below directly; the benchmark times maxFFT2 through it too.
    friend struct CPUGasDetectionFilterTestAccess;

    // The analysis window: 0.54 - 0.46 · cos(6.28318 · i / (n - 1)) in single precision.
    static std::vector<float> hammingWindow(int n);
    // psdFFT with a work array of its own.
    static void psdFFT(float const* samples, float const* window, float* power, int n);
    // One cell per window of window.size() pixels at (x0, y0) = multiples of step with the
    // window inside the image, written at (x0 / step, y0 / step) when that cell exists: the
    // largest bin of the row spectra summed over the window's rows (mode rows), of its column
    // spectra (columns), or the smaller of the two (rowsAndColumns). Other cells, and every cell
    // of another mode, are not written.
    static void maxFFT2(cv::Mat const& difference, cv::Mat& peaks, std::vector<float> const& window, int step,
                        PowerSpectralDensityMode mode);
    // The cells of the peak grid along a side that holds q whole steps: q + 1 for q >= 0.
    static int gridCells(int q);

    // Whether "winSize" and "psdStep" fit the input (errc 3 otherwise).
    bool parametersFit(CPUBuffer const& input) const;
    // Stages the input in the history and detects into output once the history is full.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    // The peak grid, the sampling maps and the window for this frame size and the parameters;
    // false when a buffer cannot be made.
    bool prepareGeometry(int width, int height);
    // The two sampling maps of remap, (width - winSize) x (height - winSize): column j of the
    // column map holds j · (nCols / n), row i of the row map i · (nRows / k). Built only for a
    // frame size (or window size or step) other than the last one; maps of no area are empty.
    // False when a map cannot be made.
    bool createSlopeBuffers(int width, int height);
    // The detection of a full history into output.
    FilterResult detect(CPUBuffer const& input, CPUBuffer const& earlier, CPUBuffer& output);
    // The peak map minus threshold times its (damped) mean, negative and NaN values 0.
    void detectionMap(CPUBuffer& peakMap);

    std::unique_ptr<detail::GasDifferenceStage> stage_;
    std::unique_ptr<detail::FrameHistory> history_;
    CPUBuffer output_;
    CPUBuffer peaks_;  // nCols_ x nRows_
    CPUBuffer columnMap_;
    CPUBuffer rowMap_;
    std::vector<float> window_;  // contiguous float storage; no alignment is relied on
    int half_ = 0;
    // The peak grid's columns and rows for the last computed frame.
    int nCols_ = 0;
    int nRows_ = 0;
    // What the maps were built for.
    int mapWidth_ = 0;
    int mapHeight_ = 0;
    int mapWinSize_ = 0;
    int mapStep_ = 0;
    float dampedMean_ = 0.0f;
};

}  // namespace quarn::filterChain
