#pragma once

// The CPU trilateral up-sampling filter: enlarges a single-channel u16c1 or f32c1 frame into a
// u16c1 frame, edge-aware, by one of three methods ("trilateralMode"):
// - 0, trilateral: each output pixel the mean of four bilinear taps around its source
//   position, weighted by exp(−α′ × edge) (an edge map of four Sobel directions) and, with
//   "bestQuality", by how close each tap lies to that mean; the size is (int)(side ×
//   "scaleFactor" + 0.5) per side, the product taken in float, and values are truncated;
// - 1, bilinear: a plain bilinear enlargement to that size (a float frame rounded to 16 bits
//   first);
// - 2, iterative: "numIterations" clamped doubling steps and a last bilinear doubling,
//   2^(n + 1) times the input per side, rounded to 16 bits.
// Without "normalizeImage" mode 0 scales α and β to the signal range ("dynamicRange"); with it,
// modes 0 and 2 work on the frame mapped to [0, 1] and map the result back. A flat frame then
// gives every output pixel the frame's value through the mode's 16-bit conversion.
//
// The output carries the input's whole FrameId, time stamp included. There is no in-place
// form.
//
// Errors, logged, nothing delivered and nothing remembered: errc 2 for an input other than a
// non-empty u16c1 or f32c1 buffer, and in mode 0 for one holding NaN; errc 3 for an output
// size below 1, not finite or beyond what a CPUBuffer holds (checked before anything is
// reshaped); errc 20 for a mode outside 0 … 2; errc 24 when a buffer cannot be made.

#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/superresolution/TrilateralFilter.h"
#include "quarn/tools/PropagateConst.h"

namespace quarn::filterChain {

class CPUTrilateralFilter : public CPUFilter, public TrilateralFilter {
public:
    static Filter* create();

    CPUTrilateralFilter();
    ~CPUTrilateralFilter() override;

    void release() override;

    // edges = |B1 ⊛ source| + |B2 ⊛ source| + |B3 ⊛ source| + |B4 ⊛ source| for the four Sobel
    // directions, borders extended; scratch takes one response at a time. All three are f32c1
    // of one size.
    static void sobel(CPUBuffer* edges, CPUBuffer const* source, CPUBuffer* scratch);
    // Float to 16 bits, rounded to nearest and saturated; both of one size.
    static void convert(CPUBuffer const* floatSource, CPUBuffer* u16Destination);
    // Bilinear enlargement of a u16c1 plane to the destination's size.
    static void resize16u(CPUBuffer* source, CPUBuffer* destination, bool);
    // weights = exp(−alpha × edges) over the rows of edges, chunked over the processors (four
    // pixels at a time by a vector approximation, the rest of a row by the library); both
    // f32c1 of one size.
    static void calculateExponent(CPUBuffer* edges, CPUBuffer* weights, float alpha);
    // A float plane resized bilinearly to the size of a u16c1 destination: sample centres
    // aligned (source position (x + 0.5) × width / destination width − 0.5, likewise for
    // rows), positions clamped to the plane, then rounded to nearest (ties to even) and
    // saturated to 0 … 65535, NaN giving 0.
    static void resizeConvert(CPUBuffer* floatSource, CPUBuffer* u16Destination);

    // The trilateral up-sampling (mode 0) of a u16c1 or f32c1 source into output (u16c1,
    // (int)(side × scaleFactor + 0.5) per side), with normalized, edges, edgeWeights and
    // scratch as its f32c1 planes of the source's size (all reshaped here): edge weights
    // exp(−α′ × edge) of the four-direction Sobel edge map and, with bestQuality, the range
    // weight with β′. Without normalize α′ = alpha / dynamicRange and β′ = beta /
    // dynamicRange³ on the source itself; with it, on the source mapped to [0, 1] (into
    // normalized), whose result is mapped back. A u16c1 source is read through the filter's
    // float copy. Errors, logged, nothing written: errc 1 for a null working buffer, errc 2
    // for a null, empty or other source and for one holding NaN, errc 3 for an output size
    // below 1 or beyond a CPUBuffer, errc 24 when a buffer cannot be made.
    FilterResult trilateral(CPUBuffer const* source, CPUBuffer* output, CPUBuffer* normalized, CPUBuffer* edges,
                            CPUBuffer* edgeWeights, CPUBuffer* scratch, float alpha, float beta, bool bestQuality,
                            float scaleFactor, bool normalize, float dynamicRange);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;
    struct OutputSize {
        int width = 0;
        int height = 0;
    };

    FilterResult checkedOutputSize(CPUBuffer const& input, OutputSize& size);
    // (int)(side × scaleFactor + 0.5) per side; errc 3 (logged) below 1, not finite or beyond
    // what a CPUBuffer holds.
    FilterResult scaledOutputSize(CPUBuffer const& input, float scaleFactor, OutputSize& size);
    // The up-sampling kernels' working rows for a destination this wide and high, made before
    // the run so that the kernels allocate nothing (an empty span leaves them the scalar path).
    CPUBufferSpan upsamplingScratch(int destinationWidth, int rows);
    FilterResult bilinear(CPUBuffer const& input, OutputSize size);
    FilterResult iterative(CPUBuffer const& input, OutputSize size);
    // The input as float: the buffer itself, or its u16c1 values in floatInput_.
    FilterResult floatPlaneOf(CPUBuffer const& input, CPUBuffer const*& plane);
    // (v − min) / (max − min) into destination, with min and max the plane's extremes; a flat
    // plane gives zeros.
    static void normalizeInto(CPUBuffer const& source, CPUBuffer& destination, float& minimum, float& maximum);

    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    CPUBuffer output_;
    CPUBuffer normalized_;
    CPUBuffer edges_;
    CPUBuffer edgeWeights_;
    CPUBuffer scratch_;
    CPUBuffer floatInput_;
    CPUBuffer floatResult_;
    CPUBuffer kernelScratch_;  // the up-sampling kernels' working rows, reused from frame to frame
};

}  // namespace quarn::filterChain
