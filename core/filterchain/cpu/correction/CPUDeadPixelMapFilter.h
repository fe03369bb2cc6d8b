#pragma once

// The CPU dead-pixel map filter: keeps a u8c1 map of the u16c1 input's size, moved towards
// 255 where the spatial test of a frame detects a dead pixel and towards 0 elsewhere, by an
// exponential average whose damping (in 1/32) the strength of the detection chooses. The map
// starts from zero after construction, a parameter change, reset() and a change of the
// input's size. A damping outside 0 … 32 gives errc 3 (the map byte would wrap).

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/correction/DeadPixelMapFilter.h"

namespace quarn::filterChain {

class CPUDeadPixelMapFilter : public CPUFilter, public DeadPixelMapFilter {
public:
    static Filter* create();

    CPUDeadPixelMapFilter();
    ~CPUDeadPixelMapFilter() override;

    void release() override;
    // The next update starts a new map.
    void reset() override;

    // One serial update of map from input, without the first-frame handling: false (nothing
    // written) unless input is u16c1, map u8c1 of its size and the dampings lie in 0 … 32.
    bool update(CPUBuffer const* input, CPUBuffer* map) const;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    bool dampingsFit() const;
    // The map kernel's working rows for `chunks` chunks of an image this wide, made before
    // the run so that the kernel allocates nothing (an empty scratch leaves it the scalar
    // path).
    CPUBufferSpan kernelScratch(int width, int chunks) const;

    CPUBuffer map_;
    mutable CPUBuffer kernelScratch_;  // working memory, reused from frame to frame
};

}  // namespace quarn::filterChain
