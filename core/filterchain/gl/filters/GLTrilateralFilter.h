#pragma once

// The OpenGL ES trilateral up-sampling of a single-channel u16c1 or f32c1 image into u16c1,
// sampled as CPUTrilateralFilter samples ("trilateralMode"):
// - 0, trilateral: output (int)(side × "scaleFactor" + 0.5) per side; output pixel x samples
//   the source at (w − 1) / W × x − 0.25 and one pixel further along each axis (bilinear taps),
//   and takes their mean weighted by exp(−α′ × edge) of an edge map (an inner
//   GLSuperResolutionSobelFilter) and, with "bestQuality", by how close each tap lies to that
//   mean (β′); truncated to 16 bits. Without "normalizeImage" α′ = α / "dynamicRange" and
//   β′ = β / "dynamicRange"³; with it the image is first mapped to [0, 1] by its minimum and
//   maximum (an inner min-max reduction) and the result mapped back;
// - 1, bilinear: the plain bilinear enlargement to that size by pixel centres of the float
//   image as it is (a u16c1 input as its counts in float), filtered by the texture unit where
//   the context filters float textures linearly (the input set to linear filtering) and else
//   interpolated in the program, rounded to counts; where float images are kept in 16-bit
//   floats a u16c1 image is enlarged directly (an inner resize), so no count loses its
//   integer step;
// - 2, iterative: "numIterations" clamped trilateral doublings (an edge stage per level) and a
//   last bilinear doubling, 2^(n + 1) times the input per side, rounded to 16 bits.
// Where the context keeps float images in 16-bit floats, a u16c1 frame is always mapped to
// [0, 1] by its minimum and maximum, read exactly from the integer image; without
// "normalizeImage" the edge weights then take α × range / "dynamicRange" and
// β × (range / "dynamicRange")³ (mode 2: α × range, β × range³), so that the result is that
// of the raw counts, and the result maps back as min + range × value, truncated.
// A flat frame gives a flat output. Every setting is read at each run, so a change of mode,
// "bestQuality" or "normalizeImage" takes effect at the next run.
//
// Refusals, logged, nothing delivered: errc 6 inactive, errc 2 for an input that is no
// non-empty u16c1 or f32c1 buffer, errc 13 without a context, errc 18 on ES 2, errc 3 for an
// output size below 1 or a "dynamicRange" that is not finite and positive (without
// normalisation), errc 20 for another mode, errc 7 when an inner stage yields no image.

#include "core/filterchain/filters/FilterBufferSinkConnector.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/GLPlanePass.h"
#include "core/filterchain/gl/filters/GLUnitRangeMap.h"
#include "core/filterchain/interfaces/superresolution/TrilateralFilter.h"

#include <memory>
#include <vector>

namespace quarn::filterChain {

class GLTrilateralFilter : public GLFilter, public TrilateralFilter {
public:
    static Filter* create();

    GLTrilateralFilter();
    ~GLTrilateralFilter() override;

    void release() override;

    bool compileShaders() override;
    // Builds every stage; false for a mode other than 0 to 2, or when the program of the
    // current mode does not build.
    bool init() override;
    // The filter has no program of its own.
    void setOpenGLParameters() override {}
    void reset() override;

    // The trilateral pass of the current settings ("bestQuality", "normalizeImage", "beta",
    // "dynamicRange", the last measured range) from a float image and its edge map into a u16c1
    // image of the "scaleFactor" size; null (logged) when it cannot be drawn. The context must
    // be the filter's.
    GLBuffer const* upSample(GLBuffer const& input, GLBuffer& edge);
    // A unit-range float image mapped back by the last measured range: min + (max − min) × value
    // (a flat frame's range maps everything to its value); null (logged) on failure.
    GLBuffer const* denormalizeImage(GLBuffer const& image);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    FilterResult run(GLBuffer const& input, GLBuffer const*& result);
    FilterResult trilateral(GLBuffer const& input, GLBuffer const*& result);
    FilterResult bilinear(GLBuffer const& input, GLBuffer const*& result);
    FilterResult iterative(GLBuffer const& input, GLBuffer const*& result);
    // The input as a float image.
    FilterResult floatImage(GLBuffer const& input, GLBuffer const*& result);
    // The image mapped to [0, 1] by its minimum and maximum (a flat image to 0), measured on
    // its float form.
    FilterResult normalizeImage(GLBuffer const& image, GLBuffer const& floatForm, GLBuffer const*& result);
    // Whether a u16c1 frame is mapped to [0, 1] whatever "normalizeImage" says.
    bool unitRangeForced(GLBuffer const& input) const;
    // The edge map (edge, exp(−alpha × edge)) of the image through the stage.
    FilterResult sobelImage(FilterBufferSinkConnector& stage, GLBuffer const& image, float alpha,
                            GLBuffer const*& result);
    FilterResult stageFailure(char const* what);
    void createIterativeFilters(int count);
    // The doubling program of the iterative mode for this context.
    char const* iterativeProgram() const;
    // Hands each stage's GL filter the context and builds its programs now.
    static void compileVectorShaders(std::vector<std::unique_ptr<FilterBufferSinkConnector>>& stages,
                                     std::shared_ptr<GLContext> const& context);

    FilterBufferSinkConnector edge_;
    FilterBufferSinkConnector toFloat_;
    FilterBufferSinkConnector toInteger_;
    FilterBufferSinkConnector finalResize_;
    std::vector<std::unique_ptr<FilterBufferSinkConnector>> iterativeEdges_;
    GLUnitRangeMap unitRange_;
    GLPlanePass upSample_;
    GLPlanePass upSampleNormalized_;
    GLPlanePass upSampleBestQuality_;
    GLPlanePass upSampleBestQualityNormalized_;
    GLPlanePass filteredEnlargement_;
    GLPlanePass interpolatedEnlargement_;
    std::vector<std::unique_ptr<GLPlanePass>> levels_;
    GLBuffer const* delivered_ = nullptr;
    bool halfFloatStorage_ = false;
    // The frame of the running trilateral pass was mapped to the unit range.
    bool unitRangeActive_ = false;
};

}  // namespace quarn::filterChain
