#pragma once

// The CPU visual-aided super-resolution filter: enlarges an infrared frame guided by a visual
// frame of the same scene.
//
// Pins: "input IR" (cpu; u16c1, f32c1), "input Visual" (cpu; u8c1, u8c3, u8c4, f32c1) and
// "output" (cpu; u16c1). Each input waits for the other; a pair is computed when the
// second arrives. A delivered CPU buffer is held by reference until its pair is computed, so
// the sender keeps it alive and unchanged until then; a buffer converted from another device
// is copied into a buffer of the filter. A refused input empties its own slot only. While the
// filter is inactive, inputs are dropped (success, nothing held or delivered).
//
// Two paths ("useTrilateral"):
// - LPA-ICI (default): two refinement stages at 2× and 4× the IR size, each a bilinear
//   doubling, adaptive-shape averaging steered by the visual frame (passes while the ICI
//   threshold, divided at each pass, stays above 0.1) and back-projection against the IR
//   frame, then a bilinear doubling: 8W × 8H. When the work arrays (sized for the 8× grid)
//   cannot be had, the IR frame is delivered as received.
// - Trilateral: "numIterations" times a bilinear doubling, the visual-edge-stopped 3 × 3
//   sharpening ("alphaSharp") and one back-projection: 2^n W × 2^n H.
// The output is u16c1 (rounded), or f32c1 for an f32c1 IR frame although the output pin
// declares u16c1 alone. The visual frame gives the first byte of each pixel (u8c1, u8c3,
// u8c4) or its value (f32c1).
//
// Parameters (hand-written table): "numIterations" (int, 2), "alphaSharp" (float, 7/255),
// "useTrilateral" (bool, false), "sigmaICI" (float, 1), "maxOverlap" (float, 10; × 1000 in
// single precision, saturated to the int range, NaN giving 0, it bounds how many shapes may
// cover a centre).
//
// Errors, logged, nothing delivered: errc 6 inactive, errc 4 another pin, errc 2 a refused
// input, errc 3 a trilateral-path plane beyond 32767 per side or a result beyond what a
// CPUBuffer holds (before any work, so that no size wraps), errc 24 a buffer that cannot be
// made (rather than delivering a frame that was never filled).

#include <cstddef>
#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/cpu/superresolution/LpaIciKernels.h"
#include "core/imageprocessing/InterpolationType.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

namespace detail {
class FusionInputs;
}  // namespace detail

class InputPin;
class OutputPin;

// The settings of one refinement stage of the LPA-ICI path.
struct VisAidedParameters {
    float sigma = 1.0f;
    float maxIterations = 0.0f;
    float overlapLimit = 0.0f;
    float gammaDivisor = 1.0f;
    float gamma = 0.0f;
    float stage = 1.0f;
};

class CPUVisualAidedSuperresolutionFilter : public CPUFilter {
public:
    static Filter* create();

    CPUVisualAidedSuperresolutionFilter();
    ~CPUVisualAidedSuperresolutionFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    InputPin* getInputIrPin() const { return inputIr_; }
    InputPin* getInputVisualPin() const { return inputVisual_; }
    OutputPin* getOutputPin() const { return outputPin_; }

    int getNumIterations() const { return numIterations_; }
    void setNumIterations(int numIterations);
    float getAlphaSharp() const { return alphaSharp_; }
    void setAlphaSharp(float alphaSharp);
    bool getUseTrilateral() const { return useTrilateral_; }
    void setUseTrilateral(bool useTrilateral);
    float getSigmaICI() const { return sigmaICI_; }
    void setSigmaICI(float sigmaICI);
    float getMaxOverlap() const { return maxOverlap_; }
    void setMaxOverlap(float maxOverlap);

    // One pair: computed (or the last output again, for unchanged inputs) and delivered.
    FilterResult update(CPUBuffer const* ir, CPUBuffer const* visual);
    // out = high + up(low − down(high)), both resizes bilinear (OpenCV), on f32c1 buffers; out
    // has high's size.
    void backprojection(CPUBuffer const* low, CPUBuffer const* high, CPUBuffer* out);
    // Rebuilds the three rows of the sector masks from the plane sizes (3 × 2, rows of height
    // and width).
    void createTriangleMask(emxArray_real_T const* sizes, int (*masks)[kTriangleMaskRow]);

    // The buffer form of the sharpening step, on the row-parallel kernels; the paths above use
    // the plane form (VisAidedTrilateralSharp) instead.
    // edge = the sum of the absolute responses of the four 3 × 3 edge kernels of the plane form,
    // each stored row-major as written with its rows along y, in that order, edges extended;
    // scratch takes each response and keeps the last. visual, edge and scratch are f32c1 of one size.
    void sobel(CPUBuffer const* visual, CPUBuffer* edge, CPUBuffer* scratch);
    // buffer = exp(−alpha × buffer) in place (f32c1).
    void calculateExp(CPUBuffer* buffer, float alpha);
    // out = the 5 × 5 mean of ir weighted by exp(−alpha × sobel(visual)), clamped to 0 … 65535
    // and truncated (u16c1). edge and scratch are (re)made f32c1 at the visual's size; out may
    // have any size: its pixels read ir with clamped coordinates. False, with out untouched,
    // unless visual and ir are non-empty f32c1 planes of one size and out is u16c1.
    bool visAidedTrilateralSharp(CPUBuffer const* visual, CPUBuffer const* ir, CPUBuffer* edge,
                                 CPUBuffer* scratch, float alpha, CPUBuffer* out);

    // The helpers of the mask builder: the floored remainders by 2 and by 4, the rotation of a
    // 9 × 9 grid (row = dy + 4, column = dx + 4) counter-clockwise as displayed, k times, and
    // rounding halfway cases away from zero.
    static double b_mod(double x);
    static double c_mod(double x);
    static void rot90(int const in[9][9], int k, int out[9][9]);
    static double rt_roundd(double x);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;
    // Tests and benchmarks read the work arrays' size, bound it and check the ICI threshold.
    friend struct CPUVisualAidedSuperresolutionFilterTestAccess;

    // The most bytes the LPA-ICI work arrays may take (unbounded by default); beyond it the
    // path takes its fallback, as for a failed allocation.
    void setWorkArrayByteLimit(std::size_t bytes);
    // The bytes the work arrays take now.
    std::size_t workArrayBytes() const;
    // The starting ICI threshold of the LPA-ICI stages: (gain × 2.4) / ln(1 + sigma × 60 / 255)
    // in single precision, at least 0.8 (also when it is not a number).
    static float iciThreshold(float gain, float sigmaICI);
    // The masks as last built.
    int const (*triangleMasks() const)[kTriangleMaskRow] { return triangleMasks_; }

    static ParameterTable<CPUVisualAidedSuperresolutionFilter> const& parameterTable();

    // Whether the result and its planes fit (errc 3 otherwise).
    bool sizesFit(CPUBuffer const& ir) const;
    void rebuildMasksIfResized(CPUBuffer const& ir, CPUBuffer const& visual);
    FilterResult irPlaneOf(CPUBuffer const& ir, CPUBuffer const*& plane);
    FilterResult visualPlaneOf(CPUBuffer const& visual);
    // destination (packed, f32c1) made at width × height and filled from source by resize.
    FilterResult resizedInto(CPUBuffer const& source, CPUBuffer& destination, int width, int height,
                             InterpolationType interpolation, bool packed = true);
    FilterResult runTrilateralPath(CPUBuffer const& irPlane, CPUBuffer const*& result);
    // Sets fellBack when the work arrays cannot be had: the input then goes out unchanged, as
    // success.
    FilterResult runLpaIciPath(CPUBuffer const& irPlane, CPUBuffer const*& result, bool& fellBack);
    FilterResult runStage(CPUBuffer const& irPlane, VisAidedParameters const& parameters);
    FilterResult deliverResult(CPUBuffer const& ir, CPUBuffer const* result);
    int overlapLimit() const;

    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    InputPin* inputIr_;
    InputPin* inputVisual_;
    OutputPin* outputPin_;
    std::unique_ptr<detail::FusionInputs> inputs_;
    int numIterations_ = 2;
    float alphaSharp_ = 7.0f / 255.0f;
    float iciGain_ = 1.0f;  // the factor of the ICI threshold, fixed
    float sigmaICI_ = 1.0f;
    float maxOverlap_ = 10.0f;
    int triangleMasks_[3][kTriangleMaskRow] = {};
    int lastIRSize_[2] = {0, 0};
    int lastVisualSize_[2] = {0, 0};
    CPUBuffer irFloat_;
    CPUBuffer visualFloat_;
    CPUBuffer upscaled_;
    CPUBuffer visualScaled_;
    CPUBuffer sharpened_;
    CPUBuffer estimate_;
    CPUBuffer output_;
    bool useTrilateral_ = false;
    FrameId lastIRFrame_{};
    FrameId lastVisualFrame_{};
};

}  // namespace quarn::filterChain
