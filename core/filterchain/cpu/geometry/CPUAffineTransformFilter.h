#pragma once

// The CPU affine transform: rotates, zooms and shifts a u8c3 image into an output of a chosen
// size. Output pixel p shows the input at C + R(−angleZ) · (S⁻¹ · (a · p − C) + t), with C the
// input's centre, S = diag(scaleX, scaleY), t = (translateX, translateY) in input pixels, and
// a = input width / output width, the width ratio, scaling both axes. Pixels that fall
// outside the input are (0, 128, 128). The parameters follow a 3-D naming, but only angleZ,
// scaleX, scaleY, translateX and translateY act; the other four are stored and reported.
//
// Output size: "dstWidth" and "dstHeight", or, where 0, the input's size times the reciprocal
// scale (truncated). The matrix is cached and rebuilt only when a transform value, the input
// size or the output size changes. With "useParamsFromImage", angleZ, the pans and the zoom
// (both scales) are read from the fusion record of the pipeline's current frame on every
// computed frame; without a pipeline, format, frame or record the stored values stay.
//
// Refusals, logged, nothing delivered: errc 2 for an input that is not a non-empty u8c3 CPU
// buffer; errc 3, before anything is reshaped, for a scale of 0 or one that is not finite, a
// scale of 0 or below where the output size is derived from it, an angle or translation that
// is not finite, and an output below 2 pixels either way or beyond the int range; errc 24
// when the output cannot be created. A negative scale with a given output size mirrors. "interpolation" is stored
// unchecked; an unknown kind resamples bilinearly.
//
// Pins "input" and "output" (cpu, u8c3) are members of the filter's own; while the filter is
// inactive its input passes straight on. Created by the factory as "AffineTransformFilter".

#include "core/filterchain/FilterResult.h"
#include "core/filterchain/ParameterTable.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

class CPUAffineTransformFilter : public CPUFilter {
public:
    static Filter* create();

    CPUAffineTransformFilter();
    ~CPUAffineTransformFilter() override;

    char const* getDescription() const override;

    // "input" (index 0) and "output" (index 1); null for any other index or name. The
    // non-const forms are Filter's, which answer through these.
    using Filter::getPin;
    Pin* getPin(int index) const override;
    Pin* getPin(char const* name) const override;
    int getNumPins() const override;
    // Declared after the pins, to keep the order of the virtual table.
    void release() override;

    // The hand-written parameter table.
    int getParameterCount() const override;
    void getParameter(int index, Parameter& parameter) const override;
    void getParameter(char const* name, Parameter& parameter) const override;
    void setParameter(Parameter const& parameter) override;
    using Filter::getParameter;

    InputPin* getInputPin();
    OutputPin* getOutputPin();

    float getRotationX() const;
    float getRotationY() const;
    float getRotationZ() const;
    float getTranslationX() const;
    float getTranslationY() const;
    float getTranslationZ() const;
    float getScaleX() const;
    float getScaleY() const;
    float getScaleZ() const;

    // Each component that differs from the stored one (a NaN always differs) is stored and
    // marks the filter dirty and the matrix for a rebuild.
    void setRotation(float x, float y, float z);
    void setTranslation(float x, float y, float z);
    void setScale(float x, float y, float z);
    void setAffineTransform(float angleX, float angleY, float angleZ, float translateX, float translateY,
                            float translateZ, float scaleX, float scaleY, float scaleZ);
    // The output size; 0 derives that side from the input. A change marks the filter dirty.
    void setOutputDim(int width, int height);

    // Whether the resampling is other than nearest neighbour; the setter chooses bilinear
    // (true) or nearest neighbour (false).
    bool useInterpolation() const;
    void setUseInterpolation(bool on);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    // Transforms a u8c3 input into output, sized as the output dimensions say.
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    // Sets angleZ, the pans and the zoom from the current frame's fusion record, if any.
    void takeParametersFromImage();

    static ParameterTable<CPUAffineTransformFilter> const& parameterTable();

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::filterChain
