#pragma once

// The CPU lens distortion filter: resamples a single-channel image (u8c1, u16c1 or f32c1)
// along the radii from its centre with the one-parameter radial model of "k" (float, 1.0):
// the output pixel at radius ρ samples the input at radius (k·ρ²/R² + 1)·ρ·F, R the half
// diagonal, F keeping the top-left corner in place for k ≥ 0 and the radius min(W, H)/2 for
// k < 0. Sample positions are clamped to the image and sampled bilinearly (one-based, exact
// at integer points); 8- and 16-bit results are rounded to nearest and saturated.
//
// The sampling mesh is built at the first frame with the k of that time and rebuilt after
// reset() or for a frame of another size. A new k marks the filter dirty (the same frame is
// processed again) but reaches the mesh only at reset(). In place (an in-place delivery) the
// received buffer is rewritten.
// Refusals, logged: errc 6 while inactive (the input pin then forwards to "output"), errc 2
// for an empty input, another pixel type, or an image under 2 × 2.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/FrameId.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/analysis/EmxArray.h"
#include "core/filterchain/cpu/CPUFilter.h"

#include <memory>

namespace quarn::filterChain {

class CPULensDistortionFilter : public CPUFilter {
public:
    static Filter* create();

    CPULensDistortionFilter();
    ~CPULensDistortionFilter() override;

    char const* getDescription() const override;
    void release() override;
    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;
    // Forces the mesh to be built again, with the current k, at the next frame.
    void reset() override;

    // The pins "input" and "output".
    InputPin* getInputPin() const;
    OutputPin* getOutputPin() const;

    float getK() const { return k_; }
    void setK(float k);

    // Builds the mesh for the image's size and k when there is none, or one of another size,
    // then samples the image (H × W, column-major) through it into out (resized to H × W).
    void lensdistort(emxArray_real32_T const* image, float k, emxArray_real32_T* out);
    // X(i, j) = x(j), Y(i, j) = y(i), both numel(y) × numel(x).
    static void meshgrid(emxArray_real_T const* x, emxArray_real_T const* y, emxArray_real_T* X,
                         emxArray_real_T* Y);
    // Element-wise angle atan2(y, x) and radius, the radius a·√(1 + (b/a)²) with a the larger
    // and b the smaller of |x| and |y|.
    static void cart2pol(emxArray_real_T const* x, emxArray_real_T const* y, emxArray_real_T* theta,
                         emxArray_real_T* rho);
    static void b_sqrt(double* x);
    // One-based bilinear sampling, 0 outside the image (see cpu/detail/BilinearSampling.h).
    static void interp2_local(emxArray_real32_T const* image, emxArray_real32_T const* X,
                              emxArray_real32_T const* Y, emxArray_real32_T* out);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    // The filter's part in the common run (see the source).
    CPURunSteps<CPULensDistortionFilter> steps();

    static ParameterTable<CPULensDistortionFilter> const& parameterTable();

    // A non-empty input of at least 2 × 2 of a type the input pin takes at the time of the run
    // (any type while the pin names none).
    bool accepts(CPUBuffer const& input) const;
    // The resampled input into output sized as the input, or into the input itself.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    FilterResult computeInPlace(CPUBuffer& input);
    // The resampled image of input into target (the input itself in place).
    FilterResult distort(CPUBuffer const& input, CPUBuffer& target);
    void buildMesh(int height, int width, float k);

    // The sample positions for one size and k, and the sampled result (see the source).
    struct Mesh;

    std::unique_ptr<Mesh> mesh_;
    float k_ = 1.0f;
    CPUBuffer floatImage_;
    CPUBuffer output_;
    FrameId previousFrame_;
};

}  // namespace quarn::filterChain
