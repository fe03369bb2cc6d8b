#pragma once

// The CPU crop filter: copies the rectangle ("xOffset", "yOffset", "width", "height") out of
// an image of any pixel type. A "width" or "height" of 0 stands for the input's; the
// rectangle is cut at the input's edges (x + width and y + height computed in 64 bits), and
// the size actually cut is written back into "width" and "height". Offsets outside the input
// and a negative "width" or "height" give errc 3. Every buffer is taken, an empty one too: it
// has no pixel for the offsets to lie on, so it gives errc 3 as well.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/geometry/CropFilter.h"

namespace quarn::filterChain {

class CPUCropFilter : public CPUFilter, public CropFilter {
public:
    static Filter* create();

    CPUCropFilter();
    ~CPUCropFilter() override;

    void release() override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    bool accepts(CPUBuffer const& input) const;
    bool parametersFit(CPUBuffer const& input) const;
    FilterResult compute(CPUBuffer const& input, CPUBuffer& output);

    CPUBuffer output_;
};

}  // namespace quarn::filterChain
