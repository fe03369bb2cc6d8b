#pragma once

// The CPU guided filter: an edge-preserving split of a single-channel image I (u16c1 or
// f32c1) into a low-pass image LP = mean(a)·I + mean(b) and the detail HP = I − LP, both f32c1
// of I's size. Per pixel, with m and s the window means of I and I², v = s − m²,
// a = v / (v + ε) and b = m·(1 − a); ε is "smoothingFactor".
//
// Three paths compute it, chosen per frame by plan():
// - tiled: the image is a multiple of a tile size (width of 160 or 120, height of 32 or 24);
//   the k × k window passes run tile by tile, k from "kernelSize" (3, 5, else 7). Their four
//   first and last columns mirror four-column blocks rather than single pixels;
// - reduced tiled: with "downscaleFactor" df ≠ 1, the tiled passes run on the image thinned to
//   trunc(W / df) × trunc(H / df) (nearest neighbour), and the smoothed coefficients are
//   enlarged again (linear) to exactly the input's size before they are applied;
// - general: 7 × 7 windows reflected without repeating the edge pixel, for any image of at
//   least 7 × 4 pixels (at the thinned size, enlarged like the reduced path, when df ≠ 1).
//
// HP goes out first on "output HP", then LP on "output LP", both in place; the same buffers
// are reused every frame. Failures, logged with this filter as origin, deliver nothing:
// errc 2 for an empty input, another pixel type, or an image under 7 × 4 on the general path;
// errc 3 for a downscaleFactor that is not finite and positive, or leaves no working pixel (a
// factor below 1 enlarges the working image, and the window with it);
// errc 7 when the coefficients cannot be enlarged. An inactive filter passes the object
// unchanged to both outputs. With ε = 0 a flat region gives 0 / 0: a, b and LP are NaN there.

#include <memory>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/cpu/CPUFilter.h"
#include "core/filterchain/interfaces/utility/GuidedFilter.h"

namespace quarn::filterChain {

class FilterBufferSinkConnector;

class CPUGuidedFilter : public CPUFilter, public GuidedFilter {
public:
    // How one frame is computed.
    struct Plan {
        enum class Path { general, tiled, reducedTiled };
        Path path = Path::general;
        int workWidth = 0;   // trunc(W / df), single precision
        int workHeight = 0;  // trunc(H / df)
        int tileWidth = 0;   // 160 or 120 on the tiled paths, else 0
        int tileHeight = 0;  // 32 or 24 on the tiled paths, else 0
        int window = 7;      // window width of the tiled passes: odd, at least 3
    };
    // The plan for a W × H image; workWidth or workHeight below 1 when df leaves no pixel.
    static Plan plan(int width, int height, int kernelSize, float downscaleFactor);

    static Filter* create();

    CPUGuidedFilter();
    ~CPUGuidedFilter() override;

    void release() override;

    // The tiled passes. Tile width 160 or 120, height 32 or 24 (any other pair does nothing,
    // not even create the outputs); window 3 or 5, any other value runs the 7-wide pass. The
    // source's width and height must be multiples of the tile's. A source other than f32c1 is
    // read as u16. Each output is (re)created at the first source's size and marked as a new
    // frame.
    // I → (a, b), f32c2.
    static void runTiledBoxFilterAB(CPUBuffer const& source, CPUBuffer& coefficients, float epsilon, int tileWidth,
                                    int tileHeight, int window);
    // f32c2 → the window means of both channels, f32c2.
    static void runTiledBoxFilter(CPUBuffer const& source, CPUBuffer& means, int tileWidth, int tileHeight,
                                  int window);
    // I and (a, b) → LP and HP, f32c1 each.
    static void runTiledBoxFilterLpHp(CPUBuffer const& source, CPUBuffer const& coefficients, CPUBuffer& lowPass,
                                      CPUBuffer& highPass, int tileWidth, int tileHeight, int window);

    // LP = a·I + b per pixel, (a, b) the coefficient image enlarged by "downscaleFactor" with
    // the resize filter (linear) and brought to exactly the input's size. False, with LP left
    // as it was, when the resize filter gives nothing.
    bool createLpBuffer(CPUBuffer const& input, CPUBuffer const& coefficients, CPUBuffer& lowPass);
    // A pair image of window means (m of I, s of I²), f32c2, into (a, b), f32c2 of its size:
    // v = s − m², a = v / (v + ε), b = m·(1 − a), ε = "smoothingFactor". The update forms the
    // coefficients inside its window passes instead.
    void createIntermediateBuffer(CPUBuffer const& means, CPUBuffer& coefficients) const;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    FilterResult compute(CPUBuffer const& input, Plan const& plan);
    FilterResult computeGeneral(CPUBuffer const& input, Plan const& plan);
    FilterResult computeReducedTiled(CPUBuffer const& input, Plan const& plan);
    // LP from the coefficient image enlarged to the input's size (createLpBuffer), then HP.
    FilterResult applyEnlarged(CPUBuffer const& input, CPUBuffer const& coefficients);

    // The input thinned to the working size trunc(W / df) × trunc(H / df) by nearest-neighbour
    // sampling, f32c1; at df 1 the working image only gets a new frame id.
    void createInputBuffer(CPUBuffer const& input, CPUBuffer& thinned) const;
    // (I, I²) per pixel at the working size, f32c2.
    void createInputBuffer32fC2(CPUBuffer const& input, CPUBuffer& pairs) const;
    // Horizontal 7-pixel means of a two-channel image into W × (H + 6) rows, the three rows
    // above and below reflected.
    static void boxFilterRow(CPUBuffer const& pairs, CPUBuffer& rowMeans);
    // (a, b) from the vertical 7-row means of the row means of (I, I²).
    void boxFilterColAB(CPUBuffer const& rowMeans, CPUBuffer& coefficients) const;
    // The vertical 7-row means of row means, f32c2.
    static void boxFilterColMeans(CPUBuffer const& rowMeans, CPUBuffer& means);
    // LP from the vertical 7-row means of the row-filtered (a, b).
    static void boxFilterColLp(CPUBuffer const& input, CPUBuffer const& rowMeans, CPUBuffer& lowPass);
    // HP = I − LP.
    static void createHpBuffer(CPUBuffer const& input, CPUBuffer const& lowPass, CPUBuffer& highPass);
    // The coefficient image enlarged by df with the resize filter (linear), null when the
    // resize filter gives nothing; the coefficient image itself at df 1.
    CPUBuffer const* upsample(CPUBuffer const& coefficients);

    std::unique_ptr<FilterBufferSinkConnector> resizeConnector_;
    CPUBuffer workingImage_;
    CPUBuffer coefficientImage_;
    CPUBuffer secondCoefficientImage_;
    CPUBuffer exactSizeCoefficients_;  // the enlarged coefficients when the scaled size is not the input's
    CPUBuffer highPass_;
    CPUBuffer lowPass_;

#ifdef CALVORA_TEST_HOOKS
    friend struct GuidedFilterTestAccess;
#endif
};

}  // namespace quarn::filterChain
