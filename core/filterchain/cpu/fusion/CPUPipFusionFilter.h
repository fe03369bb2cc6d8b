#pragma once

// The CPU picture-in-picture fusion: the visual image, with the rectangle firstFusionX …
// lastFusionX × firstFusionY … lastFusionY (corners included) replaced by the IR image
// coloured through the colour table. The result takes the visual image's colour space. When
// the IR image is resized to the visual size ("useVisualDimensions"), the region is scaled by
// the same ratios and stored so, as resizeRoi does; a caller fusing at the visual size sets
// the region again before each frame.
//
// The region used is limited to the fused image, so nothing outside it is read or written; a
// first corner beyond the last colours nothing.
//
// Parameters (a hand-written table, in index order): "firstFusionX", "firstFusionY",
// "lastFusionX", "lastFusionY" (int, 0), "useVisualDimensions" (bool, false).

#include "core/filterchain/cpu/fusion/CPULutFusionFilter.h"

namespace quarn::filterChain {

class CPUPipFusionFilter : public CPULutFusionFilter {
public:
    static Filter* create();

    CPUPipFusionFilter();
    ~CPUPipFusionFilter() override;

    char const* getDescription() const override;
    void release() override;

    int getFirstFusionX() const { return firstX_; }
    int getFirstFusionY() const { return firstY_; }
    int getLastFusionX() const { return lastX_; }
    int getLastFusionY() const { return lastY_; }
    void setFirstFusionX(int value) { updateParameter(firstX_, value); }
    void setFirstFusionY(int value) { updateParameter(firstY_, value); }
    void setLastFusionX(int value) { updateParameter(lastX_, value); }
    void setLastFusionY(int value) { updateParameter(lastY_, value); }
    // The four corners; dirty for each one that changes.
    void setRoi(int firstX, int firstY, int lastX, int lastY);
    // x coordinates × scaleX and y coordinates × scaleY in single precision, + 0.5, truncated
    // and saturated to the int range; an axis whose product is NaN keeps its coordinates.
    // Does not mark the filter dirty.
    void resizeRoi(float scaleX, float scaleY);

private:
    FilterResult fuse(CPUBuffer const& ir, ColorLut const& lut, CPUBuffer const& visual,
                      CPUBuffer const& receivedIr);

    int firstX_ = 0;
    int firstY_ = 0;
    int lastX_ = 0;
    int lastY_ = 0;
};

}  // namespace quarn::filterChain
