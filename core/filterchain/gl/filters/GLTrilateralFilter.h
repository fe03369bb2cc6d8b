#pragma once

// The OpenGL ES trilateral up-sampling of a single-channel u16c1 or f32c1 image into u16c1,
// sampled as CPUTrilateralFilter samples ("trilateralMode"):
// - 0, trilateral: output (int)(side × "scaleFactor" + 0.5) per side; output pixel x samples
//   the source at (w − 1) / W × x − 0.25 and one pixel further along each axis (bilinear taps;
//   one pixel back with "bestQuality" and without "normalizeImage"),
//   and takes their mean weighted by exp(−α′ × edge) of an edge map (the edge stage, a
//   GLSuperResolutionSobelFilter) and, with "bestQuality", by how close each tap lies to that
//   mean (β′); truncated to 16 bits. Without "normalizeImage" α′ = α / "dynamicRange" and
//   β′ = β / "dynamicRange"³; with it the image is first mapped to [0, 1] by its minimum and
//   maximum (the reduction and normalisation stages) and the result mapped back;
// - 1, bilinear: the plain bilinear enlargement to that size by pixel centres of the float
//   image as it is (a u16c1 input as its counts in float), filtered by the texture unit where
//   the context filters float textures linearly and else interpolated in the program, rounded
//   to counts; where float images are kept in 16-bit floats a u16c1 image is enlarged
//   directly (the final resize stage), so no count loses its integer step;
// - 2, iterative: "numIterations" clamped trilateral doublings (an edge stage per level), each
//   drawn into the output buffer (the working image, f32c1, 2^n times the input a side) and
//   copied into a level image for the next, then a last bilinear doubling: 2^(n + 1) times the
//   input per side, rounded to 16 bits. Each doubling is held to the range of the values at
//   the nine coordinates one texel of the working image apart around the output pixel.
// Every pass of modes 0 to 2 draws this filter's own program into its output buffer; init()
// builds the program of the mode, "bestQuality" and "normalizeImage" it finds (reset() builds
// again; a change of mode or of "normalizeImage" resets the filter).
// Where the context keeps float images in 16-bit floats, a u16c1 frame is always mapped to
// [0, 1] by its minimum and maximum, read exactly from the integer image; without
// "normalizeImage" the edge weights then take α × range / "dynamicRange" and
// β × (range / "dynamicRange")³ (mode 2: α × range, β × range³), so that the result is that
// of the raw counts, and the result maps back as min + range × value, truncated.
// A flat frame gives a flat output: its unit range is 0 and maps back to its value.
//
// Refusals, logged, nothing delivered: errc 6 inactive, errc 2 for an input that is no
// non-empty u16c1 or f32c1 buffer, errc 13 without a context, errc 18 on ES 2, errc 3 for an
// output size below 1 or a "dynamicRange" that is not finite and positive (without
// normalisation), errc 20 for another mode, errc 16 when the filter's program is not built,
// or when an inner stage yields no image because its program does not build, errc 7 when an
// inner stage yields no image otherwise. Each refusal is logged once, as the filter's failure.

#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLUnitRangeMap.h"
#include "core/filterchain/interfaces/superresolution/TrilateralFilter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>
#include <vector>

namespace quarn::filterChain {

class GLTrilateralFilter : public GLFilter, public TrilateralFilter {
public:
    static Filter* create();

    GLTrilateralFilter();
    ~GLTrilateralFilter() override;

    void release() override;

    using GLFilter::compileShaders;
    bool compileShaders() override;
    // Builds every stage and the program of the current mode; false for a mode other than 0 to
    // 2, or when that program does not build.
    bool init() override;
    // The current program's uniforms, while the filter is dirty or after a vertex refresh.
    void setOpenGLParameters() override;
    void reset() override;

    // The steps of the run, each returning the image it results in (an inner stage's own, or
    // the output buffer), null when there is none:
    // - the image mapped to [0, 1] by the minimum and maximum it has (stored; a flat image
    //   maps to 0) through the normalisation stage;
    GLBuffer const* normalizeImage(GLBuffer const& src);
    // - a unit-range image mapped back by the stored range, min + (max − min) × value (a flat
    //   frame's range maps everything to its value), through the denormalisation stage;
    GLBuffer const* denormalizeImage(GLBuffer const& image);
    // - the edge map (edge, exp(−alpha′ × edge)) of the image through the edge stage;
    GLBuffer const* sobelImage(GLBuffer const& src);
    // - the trilateral pass of mode 0 on a float image ("normalizeImage": on its unit range)
    //   into the output buffer at the size the run made it.
    GLBuffer const* trilateral(GLBuffer const& src);
    // The current program drawn once from a float image (and its edge map), both switched to
    // linear filtering where the context filters floats linearly, into the output buffer made
    // at the "scaleFactor" size (u16c1); null (logged) when that size is not usable. The run
    // does not use them.
    GLBuffer const* bilinear(GLBuffer const& input);
    GLBuffer const* upSample(GLBuffer const& input, GLBuffer& edge);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    friend struct GLTrilateralFilterTestAccess;
    // The eleven uniform locations, the iterative edge stages and the level images.
    struct Impl;

    FilterResult run(GLBuffer const& input, GLBuffer const*& result);
    FilterResult runTrilateral(GLBuffer const& input, GLBuffer const*& result);
    FilterResult runBilinear(GLBuffer const& input, GLBuffer const*& result);
    FilterResult runIterative(GLBuffer const& input, GLBuffer const*& result);
    // The input as a float image (the to-float stage for counts); null (logged) when none.
    GLBuffer const* floatImage(GLBuffer const& input);
    // A u16c1 frame on its unit range, read from its integer image (16-bit float storage).
    GLBuffer const* normalizeCounts(GLBuffer const& counts, GLBuffer const& floatForm);
    // The edge map and the pass of mode 0 on a float image, into the output buffer as sized.
    GLBuffer const* trilateralOf(GLBuffer const& source);
    // The failure of a step whose stages (one of these) gave no image: errc 16 when one of them
    // has no built program, else errc 7; logged once, as this filter's.
    FilterResult stageFailure(std::vector<GLFilter*> const& stages);
    // The stages a mode-0 or normalised source passes through: the unit-range map (16-bit float
    // storage), the reduction, normalisation and edge stages.
    std::vector<GLFilter*> normalisationStages();
    // One pass of the own program from in1 (and in2) into the output buffer, width × height at
    // its origin.
    void drawOwnPass(GLBuffer const& in1, GLBuffer const* in2, int width, int height);
    // The mode-0 output of the "scaleFactor" size; false when the size is not usable.
    bool upSampledSize(GLBuffer const& input, int& width, int& height) const;
    void storeRange(float minimum, float maximum);
    void setUnitRangeActive(bool active);
    // Whether a u16c1 frame is mapped to [0, 1] whatever "normalizeImage" says.
    bool unitRangeForced(GLBuffer const& input) const;
    // Whether the mode-0 program to build maps back from the unit range.
    bool unitRangeProgramWanted() const;
    // The filter's GL filtering setting for float images: linear where the context filters
    // them linearly.
    void setFloatFiltering(GLBuffer const& image) const;
    void createIterativeFilters(int count);
    // The doubling program of the iterative mode for this context.
    char const* iterativeProgram() const;

    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    // The inner stages, made from their class names, released in reverse order.
    FilterBufferSinkConnector reduction_;
    FilterBufferSinkConnector normalisation_;
    FilterBufferSinkConnector denormalisation_;
    FilterBufferSinkConnector edge_;
    FilterBufferSinkConnector toFloat_;
    FilterBufferSinkConnector toInteger_;
    FilterBufferSinkConnector finalResize_;
    // The minimum and maximum the last normalisation found.
    float minimum_ = 0.0f;
    float maximum_ = 0.0f;
    // Where floats are kept in 16 bits, u16c1 frames go to their unit range and back, exactly:
    // the map (on reduction_), whether the context does so, whether the frame being computed
    // is on its unit range, and whether the last frame was u16c1.
    GLUnitRangeMap countRange_;
    bool halfFloatStorage_ = false;
    bool unitRangeActive_ = false;
    bool countsInput_ = true;
    // The image the last completed run delivered, which a repeated frame delivers again: the
    // output buffer, or in the iterative mode (and the 16-bit float enlargement of counts) an
    // inner stage's own image.
    GLBuffer const* delivered_ = nullptr;
    // What init() built the program for: a change of mode or of the unit-range form builds it
    // again before the next frame is drawn.
    TrilateralMode programMode_ = TrilateralMode::trilateral;
    bool unitRangeProgram_ = false;
};

}  // namespace quarn::filterChain
