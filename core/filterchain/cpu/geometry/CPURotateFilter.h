#pragma once

// The CPU rotate filter: turns an image of any pixel type by "rotationAngle" degrees
// (positive turns clockwise). Below 0.01 degrees, or while the filter is inactive, the
// received object passes on unchanged.
//
// With "calculateDimensions" the output has the size calculateRotateDimensions gives (the
// turned bounding rectangle less one: h × w at ±90 and ±270, w × h at ±180, one larger for odd
// sides); without it the input's size. Right angles are transposes, flips and copies into the
// output's top-left corner, the rest of a larger output 0; a turned image larger than the
// output (a kept size that is not square) takes the general path: cv::warpAffine about the
// centre with a constant 0 border, its matrix cached and rebuilt whenever the angle, the input
// size or the output size changes.
//
// Refusals: errc 2 for an input that is no buffer or is empty; errc 3 where the general path would need
// an interpolation the image library lacks for the pixel type (f16c1 always, s32c1 unless
// "interpolation" is nearest).

#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/geometry/RotateFilter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

class CPURotateFilter : public CPUFilter, public RotateFilter {
public:
    static Filter* create();

    CPURotateFilter();
    ~CPURotateFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;

    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);
    CPUBuffer& outputBuffer();

    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::filterChain
