#pragma once

// What the geometric GL filters (resize, rotate, affine transform) share: the choice of a
// resampling program for a pixel type and interpolation, its uniforms, and the quad's texture
// coordinates for a mapping from output to input pixels.
//
// Interpolation values: nearest (1), cubic (3), and linear for linear (2) and any value not
// named below. Lanczos (4), area (5) and box (6) have no GL program, nor has cubic on u16c1:
// chooseResampling refuses them, and the filters answer errc 3.

#include "core/filterchain/Enumerations.h"
#include "core/imageprocessing/InterpolationType.h"

#include <array>

namespace quarn::filterChain {

class GLFilter;

// How the samples beyond the input's edge are taken.
enum class ResamplingBorder {
    edge,      // the nearest edge texel
    constant,  // a constant colour
};

struct ResamplingProgram {
    char const* vertex = nullptr;
    char const* fragment = nullptr;
    // The input texture's filtering while drawing: linear lets the texture unit interpolate
    // (the plain copy program); the resampling programs read texel centres with nearest.
    bool linearFiltering = false;
    bool operator==(ResamplingProgram const& other) const {
        return vertex == other.vertex && fragment == other.fragment && linearFiltering == other.linearFiltering;
    }
    bool operator!=(ResamplingProgram const& other) const { return !(*this == other); }
};

struct ResamplingRequest {
    PixelType pixelType = PixelType::undefined;
    InterpolationType interpolation = InterpolationType::linear;
    ResamplingBorder border = ResamplingBorder::edge;
    bool es3 = true;
    // The context filters float textures linearly.
    bool floatLinearFiltering = false;
};

// The program for the request; false when there is none (the filters answer errc 3).
bool chooseResampling(ResamplingRequest const& request, ResamplingProgram& program);

// The text of the refusal: "Unsupported interpolation type: {}".
void logUnsupportedInterpolation(char const* signature, InterpolationType interpolation);

// A mapping from output to input pixel-centre coordinates: input = m × (x, y, 1).
using PixelMapping = std::array<double, 6>;

// The uniforms of the resampling programs; locations of a program without them are -1 and
// their writes are ignored.
class ResamplingUniforms {
public:
    void locate(GLFilter const& filter);
    // With the program bound: the input's size and texel steps, the border, and the sample
    // positions: with positionSteps 0 those the quad carries, else the mapping's own, rounded
    // to 1/positionSteps of a texel in the fixed point of cv::warpAffine.
    void write(int inputWidth, int inputHeight, ResamplingBorder border, std::array<float, 4> const& borderColor,
               float positionSteps, PixelMapping const& mapping) const;

private:
    int image_ = -1;
    int texelWidth_ = -1;
    int texelHeight_ = -1;
    int width_ = -1;
    int height_ = -1;
    int borderMode_ = -1;
    int borderColor_ = -1;
    int positionSteps_ = -1;
    int mapX_ = -1;
    int mapY_ = -1;
};

// The quad's texture coordinates (bottom-left, top-left, top-right, bottom-right; u, v each)
// that make every output pixel centre sample the mapped input position.
std::array<float, 8> cornersOfMapping(PixelMapping const& mapping, int inputWidth, int inputHeight, int outputWidth,
                                      int outputHeight);

}  // namespace quarn::filterChain
