/*
 * Chooses the shader pair for a resampling request, sends the uniforms those shaders take and
 * works out the quad's texture coordinates. chooseResampling() settles the special cases first and
 * ends at the plain copy, where the texture unit interpolates. Both uniform classes look up their
 * locations by name in locate(), which has to run for a built program before write() is called
 * with that program bound.
 */
#include "core/filterchain/gl/filters/GLResampling.h"

#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"

#include <GLES3/gl3.h>

#include <string>

namespace quarn::filterChain {

namespace {

// The value none marks interpolations without a program; chooseResampling() turns it into a
// refusal.
enum class ResamplingKernel { nearest, linear, cubic, none };

ResamplingKernel resamplingKernelOf(InterpolationType interpolation) {
    switch (interpolation) {
        case InterpolationType::nearest: return ResamplingKernel::nearest;
        case InterpolationType::cubic: return ResamplingKernel::cubic;
        case InterpolationType::lanczos:
        case InterpolationType::area:
        case InterpolationType::box: return ResamplingKernel::none;
        default: return ResamplingKernel::linear;
    }
}

// These types are read through float samplers and share programs. u16c1 is an integer texture and
// is dealt with before this test.
bool isNormalisedOrFloat(PixelType type) {
    return type == PixelType::u8c1 || type == PixelType::u8c3 || type == PixelType::u8c4 || type == PixelType::f32c1;
}

// The texture unit interpolates: the plain copy program.
ResamplingProgram textureUnitCopy(bool es3, bool linear) {
    return es3 ? ResamplingProgram{vIdentityShaderStr, fSimpleFragment_8uC4, linear}
               : ResamplingProgram{vIdentityShader_ES2, fSimpleFragment_8uC4_ES2, linear};
}

ResamplingProgram shaderSampling(bool es3, char const* es3Fragment, char const* es2Fragment) {
    return es3 ? ResamplingProgram{vIdentityShaderStr, es3Fragment, false}
               : ResamplingProgram{vIdentityShader_ES2, es2Fragment, false};
}

}  // namespace

// The program is written only when the answer is true, so a refused request leaves the caller's
// previous choice as it was.
bool chooseResampling(ResamplingRequest const& request, ResamplingProgram& program) {
    ResamplingOptions const& options = request.options;
    ResamplingKernel const kernel = resamplingKernelOf(options.interpolation);
    if (kernel == ResamplingKernel::none) return false;
    bool const es3 = options.es3;
    if (request.pixelType == PixelType::u16c1) {
        if (!es3 || kernel == ResamplingKernel::cubic) return false;
        // The texture unit cannot filter integer textures, so the linear case is a shader that
        // weighs the texels itself. The requested border plays no part in this choice.
        program = {vIdentityShaderStr, kernel == ResamplingKernel::nearest ? fSimpleFragment_16uC1 : fBilinearFragment_16uC1,
                   false};
        return true;
    }
    if (!isNormalisedOrFloat(request.pixelType)) return false;
    bool const isFloat = request.pixelType == PixelType::f32c1;
    // Past this line a float image implies ES 3, so the 8-bit ES 2 sources named beside the float
    // programs below are not chosen for floats.
    if (isFloat && !es3) return false;
    // Cubic is settled before the border is looked at, so one program serves both borders.
    if (kernel == ResamplingKernel::cubic) {
        program = shaderSampling(es3, isFloat ? fBiCubicFragment_32fC1 : fBiCubicFragment_8uC4,
                                 fBiCubicFragment_8uC4_ES2);
        return true;
    }
    if (options.border == ResamplingBorder::constant) {
        // The texture unit would repeat the edge: the programs sample and test each texel.
        program = kernel == ResamplingKernel::nearest
                      ? shaderSampling(es3, fNearestFragment_8uC4, fNearestFragment_8uC4_ES2)
                      : shaderSampling(es3, isFloat ? fBilinearFragment_32fC1 : fBilinearFragment_8uC4,
                                       fBilinearFragment_8uC4_ES2);
        return true;
    }
    if (kernel == ResamplingKernel::nearest) {
        // cv::resize's nearest takes texel floor(x × ratio); the identity quad under nearest
        // filtering would take floor((x + 0.5) × ratio), so the program reads the texel at the
        // mapped position itself.
        program = shaderSampling(es3, fNearestFragment_8uC4, fNearestFragment_8uC4_ES2);
        return true;
    }
    bool const linear = kernel == ResamplingKernel::linear;
    // A float texture set to linear filtering without support for it is incomplete and samples as
    // black, so the shader interpolates instead.
    if (linear && isFloat && !options.floatLinearFiltering) {
        program = shaderSampling(es3, fBilinearFragment_32fC1, fBilinearFragment_8uC4_ES2);
        return true;
    }
    // Reached only by the linear kernel with the edge border, where the texture unit can do the
    // work.
    program = textureUnitCopy(es3, linear);
    return true;
}

// The value is logged as a number, so one outside the enumeration can be told as well.
void logUnsupportedInterpolation(char const* signature, InterpolationType interpolation) {
    detail::logError(signature,
                     "Unsupported interpolation type: " + std::to_string(static_cast<int>(interpolation)));
}

namespace {

// The names must keep the order of ResamplingUniform, because locate() uses the enumerator's value
// as the index into them.
constexpr char const* resamplingUniformNames[resamplingUniformCount] = {"s_inputImage", "texelWidth", "texelHeight",
                                                                        "textureWidth", "textureHeight"};

}  // namespace

template <ResamplingUniformOrder order>
void ResamplingUniforms<order>::locate(GLFilter const& filter) {
    for (int index = 0; index < resamplingUniformCount; ++index) {
        // The index follows the name table and slotOf() the record: with sizeFirst, texelWidth (1)
        // goes to slot 3 and textureWidth (3) to slot 1; with stepsFirst both stay.
        locations_[slotOf(static_cast<ResamplingUniform>(index))] =
            filter.getUniformLocation(resamplingUniformNames[index]);
    }
}

template <ResamplingUniformOrder order>
void ResamplingUniforms<order>::write(int inputWidth, int inputHeight) const {
    using U = ResamplingUniform;
    glUniform1i(location(U::image), 1);
    // Both sizes must be above zero. An input of 800 × 600 gives steps of 0.00125 and about
    // 0.00167.
    glUniform1f(location(U::texelWidth), 1.0f / static_cast<float>(inputWidth));
    glUniform1f(location(U::texelHeight), 1.0f / static_cast<float>(inputHeight));
    glUniform1f(location(U::textureWidth), static_cast<float>(inputWidth));
    glUniform1f(location(U::textureHeight), static_cast<float>(inputHeight));
}

void ResamplingPlacementUniforms::locate(GLFilter const& filter) {
    // write() addresses the locations by their position in this list, so a change of order here
    // has to be made there too.
    static constexpr char const* names[5] = {"borderMode", "borderColor", "positionSteps", "mapX", "mapY"};
    for (int index = 0; index < 5; ++index) locations_[index] = filter.getUniformLocation(names[index]);
}

void ResamplingPlacementUniforms::write(ResamplingBorder border, std::array<float, 4> const& borderColor,
                                        float positionSteps, PixelMapping const& mapping) const {
    glUniform1f(locations_[0], border == ResamplingBorder::constant ? 1.0f : 0.0f);
    glUniform4f(locations_[1], borderColor[0], borderColor[1], borderColor[2], borderColor[3]);
    glUniform1f(locations_[2], positionSteps);
    // The first three coefficients give the input x and the last three the input y. They narrow to
    // float here because ES has no double uniforms.
    glUniform3f(locations_[3], static_cast<float>(mapping[0]), static_cast<float>(mapping[1]),
                static_cast<float>(mapping[2]));
    glUniform3f(locations_[4], static_cast<float>(mapping[3]), static_cast<float>(mapping[4]),
                static_cast<float>(mapping[5]));
}

// The member functions are defined in this source, so each order needs its instantiation here to
// satisfy the extern declarations in the header.
template class ResamplingUniforms<ResamplingUniformOrder::stepsFirst>;
template class ResamplingUniforms<ResamplingUniformOrder::sizeFirst>;

// The mapping is affine, so it is enough to map the four corners: interpolation across the quad
// then gives the mapped position at each pixel centre between them.
std::array<float, 8> cornersOfMapping(PixelMapping const& m, int inputWidth, int inputHeight, int outputWidth,
                                      int outputHeight) {
    double const w = outputWidth;
    double const h = outputHeight;
    double const edges[4][2] = {{0.0, 0.0}, {0.0, h}, {w, h}, {w, 0.0}};
    std::array<float, 8> corners{};
    for (int i = 0; i < 4; ++i) {
        // Edge coordinates to pixel-centre coordinates and back.
        double const x = edges[i][0] - 0.5;
        double const y = edges[i][1] - 0.5;
        double const px = m[0] * x + m[1] * y + m[2];
        double const py = m[3] * x + m[4] * y + m[5];
        // Halving a width of 4 to 2 uses px = 2x + 0.5. The left edge 0 becomes x = -0.5, px =
        // -0.5 and u = 0; the right edge 2 becomes x = 1.5, px = 3.5 and u = 4 / 4 = 1.
        corners[2 * i] = static_cast<float>((px + 0.5) / inputWidth);
        corners[2 * i + 1] = static_cast<float>((py + 0.5) / inputHeight);
    }
    return corners;
}

std::array<float, 8> quadCornersThrough(MatrixHelper::Matrix const& matrix) {
    static constexpr float defaults[8] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f};
    std::array<float, 8> corners{};
    for (int i = 0; i < 4; ++i) {
        float const x = defaults[2 * i];
        float const y = defaults[2 * i + 1];
        // Row 2 is left out because z is 0, and row 3 is added whole because w is 1. With m[0][0]
        // = -1, m[3][0] = 1 and m[1][0] = 0, u is mirrored: x = 0 gives 1 and x = 1 gives 0.
        corners[2 * i] = x * matrix.m[0][0] + y * matrix.m[1][0] + matrix.m[3][0];
        corners[2 * i + 1] = x * matrix.m[0][1] + y * matrix.m[1][1] + matrix.m[3][1];
    }
    return corners;
}

}  // namespace quarn::filterChain
