#pragma once

// The CPU iterative back-projection filter: sharpens a single-channel frame, or enlarges it by
// "scaleFactor", by repeatedly blurring an estimate with a point-spread kernel, comparing it
// with the received frame and adding the difference, filtered with a back-projection kernel,
// back to the estimate ("numIterations" times, the count read again after each iteration).
//
// - Input u16c1 or f32c1; a u16c1 frame is converted to float first, and the output is f32c1.
// - "kernelType" 3 selects the 7 × 7 pair, every other value the 5 × 5 pair (the custom pair
//   of the interface is not used; setPsfKernel answers errc 20).
// - Factor exactly 1: the same-size mode. Each convolution correlates the kernel (centred, not
//   flipped) over the interior and copies every pixel within half a kernel of a border from
//   its source, so those borders keep the input's values; a plane narrower or lower than the
//   kernel is copied whole.
// - Any other factor: the enlarging mode on a grid of (int)(side × factor) pixels per side.
//   The start estimate is the bilinear enlargement; each iteration blurs it (borders
//   extended), reduces it to the input's size by pixel-area averaging, takes the residual
//   against the input, enlarges that bilinearly, filters it with the back-projection kernel
//   and adds it.
// - In place the result equals the out-of-place one: the residuals are always taken against
//   the input as received, which is kept until the last iteration and only then overwritten.
//   An estimate written into the received frame would be compared with itself from the second
//   iteration on, and each iteration would only sharpen the last one further. In the enlarging
//   mode the enlarged estimate is delivered instead of the input buffer, whose size cannot take
//   it.
//
// Errors, logged, nothing delivered: errc 2 for an input that is not a non-empty u16c1 or
// f32c1 buffer; errc 3 for a factor that is not finite or gives a side below 1 or a plane
// beyond what a CPUBuffer holds (checked before any buffer is reshaped); errc 24 when a
// working buffer cannot be made.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/superresolution/IbpFilter.h"

namespace quarn::filterChain {

class CPUIbpFilter : public CPUFilter, public IbpFilter {
public:
    static Filter* create();

    CPUIbpFilter();
    ~CPUIbpFilter() override;

    void release() override;
    // Nothing is kept between frames.
    void reset() override;
    // Custom kernels are not used on the CPU: errc 20, logged; nothing is stored.
    FilterResult setPsfKernel(float const* forward, float const* inverse, KernelType size) override;

    // a = b − a, element by element (both single-channel float of one size).
    static void subtract(CPUBuffer* a, CPUBuffer const* b);
    // a = a + b, element by element.
    static void add(CPUBuffer* a, CPUBuffer const* b);

    // ---- Plane steps on single-channel float planes (strides in bytes) ----
    // The kernels are correlated centred and not flipped; "interior" are the pixels at least
    // half a kernel from every border, and the other destination pixels are not written.

    // destination = source − the point-spread-weighted neighbourhood of source, on the
    // interior.
    static void convolve7x7(float const* source, int sourceStride, float* destination, int destinationStride,
                            int width, int height);
    static void convolve5x5(float const* source, int sourceStride, float* destination, int destinationStride,
                            int width, int height);
    // destination += the back-projection-weighted neighbourhood of source, on the interior.
    static void inverseConvolve7x7(float const* source, int sourceStride, float* destination,
                                   int destinationStride, int width, int height);
    static void inverseConvolve5x5(float const* source, int sourceStride, float* destination,
                                   int destinationStride, int width, int height);
    // Each pixel of the width × height destination = the mean of the 2 × 2 source block it
    // covers (rows 2y, 2y + 1, columns 2x, 2x + 1) times factor; the source has at least
    // twice the destination's sides.
    static void downsample(float const* source, int sourceStride, float* destination, int destinationStride,
                           int width, int height, float factor);
    // The 2 × 2 normalised box filter of a width × height plane (OpenCV's cv::blur: the
    // window of (y, x) covers rows y − 1, y and columns x − 1, x; mirrored borders without
    // the edge pixel repeated).
    static void blur(float const* source, int sourceStride, float* destination, int destinationStride, int width,
                     int height);


protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // Tests and the benchmark read the kernel pairs.
    friend struct IbpFilterAccess;

    // The kernel pairs, row by row with the origin at the centre: point-spread kernel first,
    // back-projection kernel second.
    static float const IBPKernel7x7[49];
    static float const InverseIBPKernel7x7[49];
    static float const IBPKernel5x5[25];
    static float const InverseIBPKernel5x5[25];

    struct OutputSize {
        int width = 0;
        int height = 0;
    };

    // The filter's part in the common run (see the source).
    CPURunSteps<CPUIbpFilter> steps();

    EnumFlags<PixelType> acceptedPixelTypes() const;
    bool parametersFit(CPUBuffer const& input) const;
    bool worksInPlace(bool inPlaceRequested) const;
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);

    // The output size for the input at the current factor; false when it is refused.
    bool outputSizeFor(CPUBuffer const& input, OutputSize& size) const;
    bool sameSizeMode() const { return getScaleFactor() == 1.0f; }
    bool uses7x7Pair() const { return getKernelType() == IbpKernelType::kernel7x7; }
    FilterResult sharpen(CPUBuffer const& input);
    FilterResult enlarge(CPUBuffer const& input, OutputSize size);

    CPUBuffer estimate_;
    CPUBuffer blurred_;
    CPUBuffer residual_;
    CPUBuffer enlargedResidual_;
    CPUBuffer correction_;
};

}  // namespace quarn::filterChain
