#pragma once

// The OpenGL ES lens correction of u16c1 infrared frames. The lens-correction map (lcfWidth ×
// lcfHeight 16-bit fixed-point values, rows of interleaved x and y displacements,
// nbrFractionBits fraction bits, 0 read as 10) is expanded on the CPU into a per-pixel
// displacement texture (f32c2, in texture units) whenever the map or the frame size changes:
// the grid spans the image corner to corner (its last column and row fall on the image's
// last column and row, where the CPU lens filter's grid stops one grid line short). Each frame
// is then resampled in one pass at the displaced positions: bilinear between the four pixels
// around the position, which is clamped into the image, and truncated to counts, as the CPU
// filter computes it.
//
// A frame before any map passes unchanged (copied, or left alone in place) with one warning.
// A map without a whole grid point a row (one word wide) refuses frames with errc 3; a map of one
// row or one grid point a row takes its missing neighbours at that row or column. A frame for
// which the displacement texture cannot be made (its host images or texture cannot be
// allocated) is refused with errc 7, the rebuild left due. An in-place
// delivery corrects the caller's GL buffer and delivers it. Needs ES 3 (integer textures): on
// an ES 2 context every frame gets errc 18. While the filter is inactive, "input" passes on at
// "output". A filter given no context makes its own through the context factory at its first
// frame.

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/interfaces/correction/LensCorrectionFilter.h"

#include <cstdint>
#include <memory>

namespace quarn::filterChain {

class GLLensCorrectionFilter : public GLFilter, public LensCorrectionFilter {
public:
    static Filter* create();

    GLLensCorrectionFilter();
    ~GLLensCorrectionFilter() override;

    void release() override;

    Buffer const* getLcfMap() const override;

    // One component (0: x, 1: y) of the map expanded to a width × height f32c1 image of
    // displacements in pixels (out is re-created): pixel (j, i) reads the grid bilinearly at
    // ((cols − 1) / (W − 1) · j, (rows − 1) / (H − 1) · i), steps in float, scaled by W / 240;
    // neighbours beyond the last grid column or row are taken there. Nothing for a size below
    // 1, a map without a grid point or row, other words than u16c1 or another component.
    static void expandMap(int width, int height, CPUBuffer const& map, std::uint8_t nbrFractionBits, int component,
                          CPUBuffer& out);

    bool compileShaders() override;
    bool init() override;
    void setOpenGLParameters() override;

protected:
    void setLcfMapImpl(std::uint16_t const* map, int width, int height, std::uint8_t nbrFractionBits) override;
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    FilterResult run(Object const& object, Object* writable);
    FilterResult correct(GLBuffer const& input, GLBuffer* target);
    bool mapFits() const;
    // False, leaving the rebuild due, when a host image or the texture cannot be made.
    bool rebuildDisplacements(int width, int height);

    friend struct GLLensCorrectionFilterLayout;

    struct Locations {
        std::int32_t inputImage = 0;
        std::int32_t delta = 0;
        std::int32_t texelWidth = 0;
        std::int32_t texelHeight = 0;
        std::int32_t textureWidth = 0;
        std::int32_t textureHeight = 0;
    };

    // The uniform locations, owned by the filter.
    std::unique_ptr<Locations> locations_ = std::make_unique<Locations>();
    GLBuffer delta_;
    CPUBuffer rawMap_;
    FrameId lastFrame_{};
    bool mapDirty_ = true;
    int mapImageWidth_ = 0;
    int mapImageHeight_ = 0;
    bool warnedWithoutMap_ = false;
};

}  // namespace quarn::filterChain
