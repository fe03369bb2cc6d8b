#pragma once

// What the geometric GL filters (resize, rotate, affine transform) share: the choice of a
// resampling program for a pixel type and interpolation, its uniforms, and the quad's texture
// coordinates for a mapping from output to input pixels.
//
// Interpolation values: nearest (1), cubic (3), and linear for linear (2) and any value not
// named below. Lanczos (4), area (5) and box (6) have no GL program, nor has cubic on u16c1:
// chooseResampling refuses them, and the filters answer errc 3.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/MatrixHelper.h"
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

// What a program is chosen by besides the pixel type.
struct ResamplingOptions {
    InterpolationType interpolation = InterpolationType::linear;
    ResamplingBorder border = ResamplingBorder::edge;
    bool es3 = true;
    // The context filters float textures linearly.
    bool floatLinearFiltering = false;
};

struct ResamplingRequest {
    PixelType pixelType = PixelType::undefined;
    ResamplingOptions options;
};

// The program for the request; false when there is none (the filters answer errc 3).
bool chooseResampling(ResamplingRequest const& request, ResamplingProgram& program);

// The text of the refusal: "Unsupported interpolation type: {}".
void logUnsupportedInterpolation(char const* signature, InterpolationType interpolation);

// A mapping from output to input pixel-centre coordinates: input = m × (x, y, 1).
using PixelMapping = std::array<double, 6>;

// The uniforms of the resampling programs that a filter's record of locations keeps: the
// input's sampler, its texel steps and its size.
enum class ResamplingUniform {
    image,          // s_inputImage
    texelWidth,     // texelWidth
    texelHeight,    // texelHeight
    textureWidth,   // textureWidth
    textureHeight,  // textureHeight
};
constexpr int resamplingUniformCount = 5;

// The order in which a filter's record keeps the locations: the sampler first, then the texel
// steps before the texture size (resize, rotate) or the texture size before the texel steps
// (affine transform).
enum class ResamplingUniformOrder { stepsFirst, sizeFirst };

// A filter's record of the resampling programs' uniform locations, zero until a program is
// located; the locations of a program without them are -1 and their writes are ignored.
template <ResamplingUniformOrder order>
class ResamplingUniforms {
public:
    // The place of the uniform's location in the record.
    static constexpr int slotOf(ResamplingUniform uniform) {
        auto const index = static_cast<int>(uniform);
        if (order == ResamplingUniformOrder::stepsFirst || index < 1) return index;
        return index <= 2 ? index + 2 : index - 2;
    }

    void locate(GLFilter const& filter);
    int location(ResamplingUniform uniform) const { return locations_[slotOf(uniform)]; }
    // With the program bound: the input's size and texel steps.
    void write(int inputWidth, int inputHeight) const;

private:
    int locations_[resamplingUniformCount] = {};
};

extern template class ResamplingUniforms<ResamplingUniformOrder::stepsFirst>;
extern template class ResamplingUniforms<ResamplingUniformOrder::sizeFirst>;

// The locations of the uniforms that place the samples: borderMode, borderColor,
// positionSteps, mapX and mapY; zero until a program is located, -1 where a program has none.
class ResamplingPlacementUniforms {
public:
    void locate(GLFilter const& filter);
    // With the program bound: the border, and the sample positions: the mapping's, in float
    // with positionSteps 0, else rounded to 1/positionSteps of a texel in the fixed point of
    // cv::warpAffine.
    void write(ResamplingBorder border, std::array<float, 4> const& borderColor, float positionSteps,
               PixelMapping const& mapping) const;

private:
    int locations_[5] = {};
};

// What a resampling filter keeps of its program besides the pixel type the program is built
// for (a member of its own): the options of the frames it draws, the program they want, the
// program built, and the built program's placement uniforms.
struct ResamplingProgramState {
    ResamplingOptions options;
    ResamplingProgram wanted;
    ResamplingProgram built;
    ResamplingPlacementUniforms placement;
};

// The quad's texture coordinates (bottom-left, top-left, top-right, bottom-right; u, v each)
// that make every output pixel centre sample the mapped input position.
std::array<float, 8> cornersOfMapping(PixelMapping const& mapping, int inputWidth, int inputHeight, int outputWidth,
                                      int outputHeight);

// The quad's default corners (0, 0), (0, 1), (1, 1), (1, 0), each as the row vector
// (x, y, 0, 1) times the matrix, first two components.
std::array<float, 8> quadCornersThrough(MatrixHelper::Matrix const& matrix);

}  // namespace quarn::filterChain
