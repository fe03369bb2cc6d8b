// The declared interface of every named program a GL filter draws with, read from the linked
// program in a real context (the program interface queries of OpenGL ES 3.1): its vertex
// inputs with their locations, its outputs with their types and locations, and its active
// uniforms with their types. Pipeline descriptions and custom filters name these programs and
// set their uniforms by name, so each row is the interface the filter's table gives the program.
// Where a row differs from that table, the comment names the reason: the exact colour-table
// reads (texelFetch) need no texel-step uniforms, the geometric filters sample as their CPU
// twins (border, fixed-point positions), and the trilateral passes sample on the CPU twin's
// grid.
//
// The ES 1.00 forms that write three components assign gl_FragColor.rgb only, leaving alpha
// unwritten; that is checked on their text.

#include <gtest/gtest.h>

#include <GLES3/gl31.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/filterchain/gl/Shader.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "tests/support/GlFilterTestSupport.h"

namespace quarn::filterChain {
namespace {

struct Variable {
    char const* name;
    GLenum type;
    GLint location;  // −1: not compared (uniforms)
};

struct ProgramInterface {
    char const* label;
    char const* vertex;
    char const* fragment;
    std::vector<Variable> inputs;
    std::vector<Variable> outputs;
    std::vector<Variable> uniforms;
};

constexpr GLenum vec4Type = GL_FLOAT_VEC4;
constexpr GLenum vec3Type = GL_FLOAT_VEC3;
constexpr GLenum uvec3Type = GL_UNSIGNED_INT_VEC3;
constexpr GLenum uvec4Type = GL_UNSIGNED_INT_VEC4;
constexpr GLenum floatType = GL_FLOAT;
constexpr GLenum intType = GL_INT;
constexpr GLenum samplerType = GL_SAMPLER_2D;
constexpr GLenum unsignedSamplerType = GL_UNSIGNED_INT_SAMPLER_2D;

std::vector<Variable> const identityInputs = {{"vPosition", vec4Type, 0}, {"vTex", GL_FLOAT_VEC2, 1}};
std::vector<Variable> const windowInputs = {{"vPosition", vec4Type, 0}, {"vTexCoord", GL_FLOAT_VEC2, 1}};

// The resampling programs of the geometric filters: the input, its size, and the CPU twins'
// border and fixed-point positions.
std::vector<Variable> const resamplingUniforms(GLenum sampler) {
    return {{"s_inputImage", sampler, -1},   {"textureWidth", floatType, -1}, {"textureHeight", floatType, -1},
            {"borderMode", floatType, -1},   {"borderColor", vec4Type, -1},   {"positionSteps", floatType, -1},
            {"mapX", GL_FLOAT_VEC3, -1},     {"mapY", GL_FLOAT_VEC3, -1}};
}

// The IR colorization's resampling forms: the table, its width, the IR image's size and texel
// steps, and the shift where the form has one.
std::vector<Variable> irResamplingUniforms(bool shift) {
    std::vector<Variable> uniforms = {{"s_inputImage", unsignedSamplerType, -1}, {"s_LUT", samplerType, -1},
                                      {"textureWidth", floatType, -1},           {"textureHeight", floatType, -1},
                                      {"texelW", floatType, -1},                 {"texelH", floatType, -1},
                                      {"width", intType, -1}};
    if (shift) uniforms.push_back({"uLUTShift", intType, -1});
    return uniforms;
}

// The bilinear forms also step one texel between their taps.
std::vector<Variable> withTexelSteps(std::vector<Variable> uniforms) {
    uniforms.push_back({"texelWidth", floatType, -1});
    uniforms.push_back({"texelHeight", floatType, -1});
    return uniforms;
}

std::vector<ProgramInterface> programInterfaces() {
    std::vector<ProgramInterface> rows = {
        // Sampling: affine transform, resize, rotate.
        {"fSimpleFragment_16uC1", vIdentityShaderStr, fSimpleFragment_16uC1, identityInputs,
         {{"outColor", uvec3Type, 0}}, resamplingUniforms(unsignedSamplerType)},
        {"fBilinearFragment_16uC1", vIdentityShaderStr, fBilinearFragment_16uC1, identityInputs,
         {{"outColor", uvec3Type, 0}}, withTexelSteps(resamplingUniforms(unsignedSamplerType))},
        {"fSimpleFragment_8uC4", vIdentityShaderStr, fSimpleFragment_8uC4, identityInputs,
         {{"outColor", vec4Type, 0}}, {{"s_inputImage", samplerType, -1}}},
        {"fBiCubicFragment_8uC4", vIdentityShaderStr, fBiCubicFragment_8uC4, identityInputs,
         {{"outColor", vec4Type, 0}}, resamplingUniforms(samplerType)},
        {"fBiCubicFragment_32fC1", vIdentityShaderStr, fBiCubicFragment_32fC1, identityInputs,
         {{"outColor", vec4Type, 0}}, resamplingUniforms(samplerType)},
        {"fBilinearFragment_32fC1", vIdentityShaderStr, fBilinearFragment_32fC1, identityInputs,
         {{"outColor", vec4Type, 0}}, withTexelSteps(resamplingUniforms(samplerType))},
        // The on-screen sink's three-channel programs.
        {"fSimpleFragment_8uC3", vIdentityShaderStr, fSimpleFragment_8uC3, identityInputs,
         {{"outColor", vec3Type, 0}}, {{"s_inputImage", samplerType, -1}}},
        {"fBiCubicFragment_8uC3", vIdentityShaderStr, fBiCubicFragment_8uC3, identityInputs,
         {{"outColor", vec3Type, 0}},
         {{"s_inputImage", samplerType, -1}, {"textureWidth", floatType, -1}, {"textureHeight", floatType, -1}}},
        // Box taps.
        {"fSeparableConvolutionShaderStr5x5 (1 × 5)", vShaderStr1x5, fSeparableConvolutionShaderStr5x5,
         {{"vPosition", vec4Type, 0}, {"vTexCoord", GL_FLOAT_VEC2, 1}},
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1}, {"texelHeight", floatType, -1}}},
        {"fSeparableConvolutionShaderStr7x7 (7 × 1)", vShaderStr7x1, fSeparableConvolutionShaderStr7x7,
         {{"vPosition", vec4Type, 0}, {"vTexCoord", GL_FLOAT_VEC2, 1}},
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1}, {"texelWidth", floatType, -1}}},
        // Convolutions: the weights and one texel along each axis.
        {"fConvolutionShaderStr3x3_32fC1", vShaderStr3x3, fConvolutionShaderStr3x3_32fC1, windowInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1},
          {"kernel[0]", floatType, -1},
          {"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1}}},
        {"fConvolutionShaderStr5x5_32fC1", vShaderStr5x5, fConvolutionShaderStr5x5_32fC1, windowInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1},
          {"kernel[0]", floatType, -1},
          {"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1}}},
        {"fConvolutionShaderStr11x11_32fC1", vIdentityShaderStr, fConvolutionShaderStr11x11_32fC1, identityInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1},
          {"kernel[0]", floatType, -1},
          {"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1}}},
        // IR colorization: the table read exactly at its column and row (texelFetch), so without
        // its texel steps; the resampling forms step one IR texel between their taps.
        {"fIRColorizationShader", vIdentityShaderStr, fIRColorizationShader, identityInputs,
         {{"outColor", vec3Type, 0}},
         {{"s_inputImage", unsignedSamplerType, -1}, {"s_LUT", samplerType, -1}, {"uLUTShift", intType, -1},
          {"width", intType, -1}}},
        {"fIRColorizationBilinearShader", vIdentityShaderStr, fIRColorizationBilinearShader, identityInputs,
         {{"outColor", vec3Type, 0}}, irResamplingUniforms(true)},
        {"fIRColorizationBilinearNoShiftShader", vIdentityShaderStr, fIRColorizationBilinearNoShiftShader,
         identityInputs, {{"outColor", vec3Type, 0}}, irResamplingUniforms(false)},
        // Lens correction: the displaced position interpolated between texels one step apart.
        {"fLcfMapFragment", vIdentityShaderStr, fLcfMapFragment, identityInputs, {{"outColor", uvec3Type, 0}},
         {{"s_inputImage", unsignedSamplerType, -1},
          {"s_delta", samplerType, -1},
          {"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1},
          {"textureWidth", floatType, -1},
          {"textureHeight", floatType, -1}}},
        // Fusions.
        {"fBlendingFusionFragment", vIdentityShaderStr, fBlendingFusionFragment, identityInputs,
         {{"outColor", vec3Type, 0}},
         {{"s_inputImage", samplerType, -1}, {"s_visualImage", samplerType, -1}, {"blend", floatType, -1}}},
        {"fThermalFusionFragment", vIdentityShaderStr, fThermalFusionFragment, identityInputs,
         {{"outColor", vec3Type, 0}},
         {{"s_inputImage1", unsignedSamplerType, -1},
          {"s_inputImage2", samplerType, -1},
          {"s_LUT", samplerType, -1},
          {"uLUTShift", intType, -1},
          {"LUTWidth", intType, -1},
          {"fusionLow", intType, -1},
          {"fusionHigh", intType, -1}}},
        {"fPipFusionLutFragment", vIdentityShaderStr, fPipFusionLutFragment, identityInputs,
         {{"outColor", vec3Type, 0}},
         {{"s_inputImage1", unsignedSamplerType, -1},
          {"s_inputImage2", samplerType, -1},
          {"s_LUT", samplerType, -1},
          {"uLUTShift", intType, -1},
          {"LUTWidth", intType, -1},
          {"roiFirstX", floatType, -1},
          {"roiFirstY", floatType, -1},
          {"roiLastX", floatType, -1},
          {"roiLastY", floatType, -1}}},
        {"fPipFusionFragment", vIdentityShaderStr, fPipFusionFragment, identityInputs, {{"outColor", vec3Type, 0}},
         {{"s_inputImage1", samplerType, -1},
          {"s_inputImage2", samplerType, -1},
          {"roiFirstX", floatType, -1},
          {"roiFirstY", floatType, -1},
          {"roiLastX", floatType, -1},
          {"roiLastY", floatType, -1}}},
        {"fVantixFusionFragment", vIdentityShaderStr, fVantixFusionFragment, identityInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1},
          {"s_visualImage", samplerType, -1},
          {"s_convolvedVisualImage", samplerType, -1},
          {"alpha", floatType, -1},
          {"minY", floatType, -1},
          {"maxY", floatType, -1},
          {"minValue", floatType, -1},
          {"maxValue", floatType, -1}}},
        {"fColorNightVisionFragment", vIdentityShaderStr, fColorNightVisionFragment, identityInputs,
         {{"outColor", vec3Type, 0}},
         {{"s_inputImage", unsignedSamplerType, -1},
          {"s_visualImage", samplerType, -1},
          {"blend", floatType, -1},
          {"minSignal", floatType, -1},
          {"factor", floatType, -1}}},
        {"fColorNightVisionBilinearFragment", vIdentityShaderStr, fColorNightVisionBilinearFragment, identityInputs,
         {{"outColor", vec3Type, 0}},
         {{"s_inputImage", unsignedSamplerType, -1},
          {"s_visualImage", samplerType, -1},
          {"blend", floatType, -1},
          {"minSignal", floatType, -1},
          {"factor", floatType, -1},
          {"texelW", floatType, -1},
          {"texelH", floatType, -1},
          {"textureWidth", floatType, -1},
          {"textureHeight", floatType, -1}}},
        // Arithmetic.
        {"fAdd32fC1Fragment", vIdentityShaderStr, fAdd32fC1Fragment, identityInputs, {{"outColor", vec4Type, 0}},
         {{"s_inputImage1", samplerType, -1}, {"s_inputImage2", samplerType, -1}}},
        // Dead pixels.
        {"fDeadPixelMapShaderStr5x5", vShaderStrDeadPixelMap5x5, fDeadPixelMapShaderStr5x5, windowInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_prevPixelMap", samplerType, -1},
          {"s_irImage", unsignedSamplerType, -1},
          {"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1},
          {"highDamping", intType, -1},
          {"mediumDamping", intType, -1},
          {"lowDamping", intType, -1},
          // Every parameter reaches the pass, as the CPU map filter uses them.
          {"noDetectionDamping", intType, -1},
          {"thresholds", GL_INT_VEC3, -1}}},
        // The row neighbours are read exactly (texelFetch), the one existing neighbour on both
        // sides at the first and last column, so the vertex program's texelWidth is not active.
        {"fDeadPixelReplacementAverage", vShaderStrNeighbor, fDeadPixelReplacementAverage, windowInputs,
         {{"outPixel", uvec4Type, 0}},
         {{"deadPixelValue", floatType, -1},
          {"s_inputImage", unsignedSamplerType, -1},
          {"s_deadPixelMap", samplerType, -1}}},
        // The DCT pass-through.
        {"fSimpleFragment_32fC1", vIdentityShaderStr, fSimpleFragment_32fC1, identityInputs,
         {{"outColor", vec4Type, 0}}, {{"s_inputImage", samplerType, -1}}},
        // Edge-stopped up-sampling.
        {"fSuperResSobelStr3x3", vShaderStr3x3, fSuperResSobelStr3x3, windowInputs,
         {{"outColorEdgeExp", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1},
          {"alpha", floatType, -1},
          {"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1}}},
        {"fVisAidedTrilateralSharpCalcExpStr3x3", vShaderStr3x3, fVisAidedTrilateralSharpCalcExpStr3x3, windowInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImageIR", samplerType, -1},
          {"s_inputImageVisExp", samplerType, -1},
          {"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1},
          {"alpha", floatType, -1}}},
        {"fConvert32fC1To16uC1Fragment", vIdentityShaderStr, fConvert32fC1To16uC1Fragment, identityInputs,
         {{"outPixel", uvec4Type, 0}}, {{"s_inputImage", samplerType, -1}}},
        {"fConvert16uC1To32fC1Fragment", vIdentityShaderStr, fConvert16uC1To32fC1Fragment, identityInputs,
         {{"outColor", vec4Type, 0}}, {{"s_inputImage", unsignedSamplerType, -1}}},
        {"fEndianSwapFragment", vIdentityShaderStr, fEndianSwapFragment, identityInputs, {{"outColor", uvec4Type, 0}},
         {{"s_inputImage", unsignedSamplerType, -1}}},
        {"fUpscaleAndConvert32fC1To16uC1Fragment", vIdentityShaderStr, fUpscaleAndConvert32fC1To16uC1Fragment,
         identityInputs, {{"outPixel", uvec4Type, 0}},
         {{"s_inputImage", samplerType, -1},
          {"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1},
          {"textureWidth", floatType, -1},
          {"textureHeight", floatType, -1}}},
        {"fConvertCounts16uC1To32fC1Fragment", vIdentityShaderStr, fConvertCounts16uC1To32fC1Fragment,
         identityInputs, {{"outPixel", vec4Type, 0}}, {{"s_inputImage", unsignedSamplerType, -1}}},
        {"fAntiAliasingShaderStr", vAntiAliasingShaderStr, fAntiAliasingShaderStr, identityInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1},
          {"rt_w", floatType, -1},
          {"rt_h", floatType, -1},
          {"FXAA_SUBPIX_SHIFT", floatType, -1},
          {"FXAA_SPAN_MAX", floatType, -1},
          {"FXAA_REDUCE_MUL", floatType, -1}}},
        // Trilateral up-sampling: the sample positions on the CPU twin's grid (grid) in place of
        // the low-resolution texel steps; beta is read by the best-quality forms only.
        {"fSuperResUpSampleStr", vIdentityShaderStr, fSuperResUpSampleStr, identityInputs,
         {{"outColor", uvec3Type, 0}},
         {{"s_inputF", samplerType, -1}, {"s_inputEdgeExp", samplerType, -1}, {"grid", vec4Type, -1}}},
        {"fSuperResUpSampleBestQualityStr", vIdentityShaderStr, fSuperResUpSampleBestQualityStr, identityInputs,
         {{"outColor", uvec4Type, 0}},
         {{"s_inputF", samplerType, -1}, {"s_inputEdgeExp", samplerType, -1}, {"beta", floatType, -1},
          {"grid", vec4Type, -1}}},
        {"fSuperResIterativeUpSampleStr", vShaderStr3x3, fSuperResIterativeUpSampleStr, windowInputs,
         {{"outColor", vec4Type, 0}},
         {{"texelWidth", floatType, -1},
          {"texelHeight", floatType, -1},
          {"s_inputF", samplerType, -1},
          {"s_inputEdgeExp", samplerType, -1},
          {"beta", floatType, -1},
          {"grid", vec4Type, -1}}},
        // The form for contexts without float-linear filtering reads no neighbour coordinate, so
        // the vertex program's texel steps are not active; its taps interpolate on the same grid.
        {"fSuperResIterativeUpSampleSWBilinearInterpolationStr", vShaderStr3x3,
         fSuperResIterativeUpSampleSWBilinearInterpolationStr, windowInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputF", samplerType, -1},
          {"s_inputEdgeExp", samplerType, -1},
          {"beta", floatType, -1},
          {"grid", vec4Type, -1}}},
        {"fNormalizeC32fC1Fragment", vIdentityShaderStr, fNormalizeC32fC1Fragment, identityInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1}, {"minValue", floatType, -1}, {"range", floatType, -1}}},
        {"fDenormalizeC32fC1Fragment", vIdentityShaderStr, fDenormalizeC32fC1Fragment, identityInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1}, {"minValue", floatType, -1}, {"range", floatType, -1}}},
        {"fBoxFilter_32fC1", vIdentityShaderStr, fBoxFilter_32fC1, identityInputs, {{"outColor", vec4Type, 0}},
         {{"s_inputImage", samplerType, -1}, {"texelWidth", floatType, -1}, {"texelHeight", floatType, -1}}},
        // The back-projection's area pass reads its source by pixel (texelFetch), so it takes the
        // source's size and the pixels per output pixel instead of texel steps.
        {"fIbpAreaReduction32fC1", vIdentityShaderStr, fIbpAreaReduction32fC1, identityInputs,
         {{"outColor", vec4Type, 0}},
         {{"s_inputImage1", samplerType, -1}, {"area", vec4Type, -1}}},
    };
    // The reduction passes read the 2 × 2 block one texel apart; the sums keep their scale for
    // 16-bit float storage.
    for (auto [label, text] : {std::pair{"fMinReduction32fC1Fragment", fMinReduction32fC1Fragment},
                               std::pair{"fMaxReduction32fC1Fragment", fMaxReduction32fC1Fragment},
                               std::pair{"fSumReduction32fC1Fragment", fSumReduction32fC1Fragment},
                               std::pair{"fMinMaxReduction32fC1Fragment", fMinMaxReduction32fC1Fragment},
                               std::pair{"fMinMaxReductionFirstStage32fC1Fragment",
                                         fMinMaxReductionFirstStage32fC1Fragment}}) {
        std::vector<Variable> uniforms = {
            {"s_inputImage", samplerType, -1}, {"texelWidth", floatType, -1}, {"texelHeight", floatType, -1}};
        if (text == fSumReduction32fC1Fragment) uniforms.push_back({"sumScale", floatType, -1});
        rows.push_back({label, vIdentityShaderStr, text, identityInputs, {{"outColor", vec4Type, 0}}, uniforms});
    }
    // The normalised trilateral forms also map back by the frame's range.
    for (auto [label, text, output] :
         {std::tuple{"fSuperResUpSampleNormalizedStr", fSuperResUpSampleNormalizedStr, uvec3Type},
          std::tuple{"fSuperResUpSampleBestQualityNormalizedStr", fSuperResUpSampleBestQualityNormalizedStr,
                     uvec4Type}}) {
        std::vector<Variable> uniforms = {{"s_inputF", samplerType, -1},
                                          {"s_inputEdgeExp", samplerType, -1},
                                          {"grid", vec4Type, -1},
                                          {"range", floatType, -1},
                                          {"minValIn", floatType, -1}};
        if (output == uvec4Type) uniforms.push_back({"beta", floatType, -1});
        rows.push_back({label, vIdentityShaderStr, text, identityInputs, {{"outColor", output, 0}}, uniforms});
    }
    // The constant arithmetic of each operation: counts and floats write the first of three
    // components.
    for (auto [label, counts, floats] :
         {std::tuple{"Add", fAddC16uC1Fragment, fAddC32fC1Fragment},
          std::tuple{"Mul", fMulC16uC1Fragment, fMulC32fC1Fragment},
          std::tuple{"Div", fDivC16uC1Fragment, fDivC32fC1Fragment},
          std::tuple{"Sub", fSubC16uC1Fragment, fSubC32fC1Fragment}}) {
        rows.push_back({label, vIdentityShaderStr, counts, identityInputs, {{"outColor", uvec3Type, 0}},
                        {{"s_inputImage", unsignedSamplerType, -1}, {"value", floatType, -1}}});
        rows.push_back({label, vIdentityShaderStr, floats, identityInputs, {{"outColor", vec3Type, 0}},
                        {{"s_inputImage", samplerType, -1}, {"value", floatType, -1}}});
    }
    // The colour conversions and black and white: the forms into three-channel images write
    // three components, the four-channel forms four (their alpha).
    for (auto [label, text, output] :
         {std::tuple{"fYCbCrJFIFToRGBFragment", fYCbCrJFIFToRGBFragment, vec3Type},
          std::tuple{"fYCbCr601ToRGBFragment", fYCbCr601ToRGBFragment, vec3Type},
          std::tuple{"fYCbCrJFIFToBGRFragment", fYCbCrJFIFToBGRFragment, vec3Type},
          std::tuple{"fYCbCr601ToBGRFragment", fYCbCr601ToBGRFragment, vec3Type},
          std::tuple{"fYCbCrJFIFToHSVFragment", fYCbCrJFIFToHSVFragment, vec3Type},
          std::tuple{"fHSVToYCbCrJFIFFragment", fHSVToYCbCrJFIFFragment, vec3Type},
          std::tuple{"fRGBToYCbCrJFIFFragment", fRGBToYCbCrJFIFFragment, vec3Type},
          std::tuple{"fSimpleFragment_BW", fSimpleFragment_BW, vec3Type},
          std::tuple{"fYCbCrJFIFToBGRAFragment", fYCbCrJFIFToBGRAFragment, vec4Type},
          std::tuple{"fYCbCr601ToBGRAFragment", fYCbCr601ToBGRAFragment, vec4Type},
          std::tuple{"fRGBToBGRAFragment", fRGBToBGRAFragment, vec4Type},
          std::tuple{"fRGBToRGBAFragment", fRGBToRGBAFragment, vec4Type},
          std::tuple{"fYCbCrJFIFToRGBAFragment", fYCbCrJFIFToRGBAFragment, vec4Type},
          std::tuple{"fYCbCr601ToRGBAFragment", fYCbCr601ToRGBAFragment, vec4Type}}) {
        std::vector<Variable> uniforms = {{"s_inputImage", samplerType, -1}};
        // HSV to YCbCr reads the factors of its hue sectors from a table on unit 2.
        if (std::string(label) == "fHSVToYCbCrJFIFFragment") uniforms.push_back({"s_hsvFactors", samplerType, -1});
        rows.push_back({label, vIdentityShaderStr, text, identityInputs, {{"outColor", output, 0}}, uniforms});
    }
    return rows;
}

// The active resources of one interface of a program: name → (type, location).
std::map<std::string, std::pair<GLint, GLint>> activeResources(GLuint program, GLenum interface, bool located) {
    std::map<std::string, std::pair<GLint, GLint>> resources;
    GLint count = 0;
    glGetProgramInterfaceiv(program, interface, GL_ACTIVE_RESOURCES, &count);
    for (GLint index = 0; index < count; ++index) {
        char name[128] = {};
        glGetProgramResourceName(program, interface, static_cast<GLuint>(index), sizeof name, nullptr, name);
        GLenum const properties[2] = {GL_TYPE, GL_LOCATION};
        GLint values[2] = {0, -1};
        glGetProgramResourceiv(program, interface, static_cast<GLuint>(index), located ? 2 : 1, properties, 2, nullptr,
                               values);
        resources[name] = {values[0], located ? values[1] : -1};
    }
    return resources;
}

std::map<std::string, std::pair<GLint, GLint>> expectedResources(std::vector<Variable> const& variables) {
    std::map<std::string, std::pair<GLint, GLint>> resources;
    for (Variable const& variable : variables) {
        resources[variable.name] = {static_cast<GLint>(variable.type), variable.location};
    }
    return resources;
}

// The program of the row, linked in the current context, declares the row's interface. An input
// or uniform whose location the row gives as −1 is compared by its type only (ES 1.00
// attributes take the locations the linker gives them).
void expectDeclaredInterface(ProgramInterface const& row) {
    SCOPED_TRACE(row.label);
    Shader shader;
    ASSERT_TRUE(shader.createFromString(row.vertex, row.fragment));
    GLuint const program = shader.getProgram();
    // Programs that read their pixels at gl_FragCoord leave the texture coordinate inactive.
    auto const inputs = activeResources(program, GL_PROGRAM_INPUT, true);
    auto const declared = expectedResources(row.inputs);
    EXPECT_EQ(inputs.count("vPosition"), 1u);
    for (auto const& [name, typeAndLocation] : inputs) {
        EXPECT_EQ(declared.count(name), 1u) << name;
        if (declared.count(name) != 1) continue;
        auto const& expected = declared.at(name);
        EXPECT_EQ(expected.first, typeAndLocation.first) << name;
        if (expected.second != -1) {
            EXPECT_EQ(expected.second, typeAndLocation.second) << name;
        }
    }
    EXPECT_EQ(activeResources(program, GL_PROGRAM_OUTPUT, true), expectedResources(row.outputs));
    EXPECT_EQ(activeResources(program, GL_UNIFORM, false), expectedResources(row.uniforms));
}

using GLProgramInterfaceTest = test::GlFilterTest;

TEST_F(GLProgramInterfaceTest, EveryNamedProgramDeclaresTheInterfaceOfItsFiltersTable) {
    test::CurrentContext const current(*context);
    for (ProgramInterface const& row : programInterfaces()) expectDeclaredInterface(row);
}

// The ES 1.00 forms of three-channel programs assign gl_FragColor.rgb only.
TEST(GLProgramInterfaceText, ThreeChannelEs2ProgramsLeaveAlphaUnwritten) {
    for (auto [label, text] : {std::pair{"fBlendingFusionFragment_ES2", fBlendingFusionFragment_ES2},
                               std::pair{"fPipFusionFragment_ES2", fPipFusionFragment_ES2},
                               std::pair{"fYCbCrJFIFToRGBFragment_ES2", fYCbCrJFIFToRGBFragment_ES2},
                               std::pair{"fYCbCr601ToRGBFragment_ES2", fYCbCr601ToRGBFragment_ES2},
                               std::pair{"fYCbCrJFIFToBGRFragment_ES2", fYCbCrJFIFToBGRFragment_ES2},
                               std::pair{"fYCbCr601ToBGRFragment_ES2", fYCbCr601ToBGRFragment_ES2},
                               std::pair{"fYCbCrJFIFToHSVFragment_ES2", fYCbCrJFIFToHSVFragment_ES2},
                               std::pair{"fHSVToYCbCrJFIFFragment_ES2", fHSVToYCbCrJFIFFragment_ES2},
                               std::pair{"fRGBToYCbCrJFIFFragment_ES2", fRGBToYCbCrJFIFFragment_ES2},
                               std::pair{"fSimpleFragment_BW_ES2", fSimpleFragment_BW_ES2}}) {
        SCOPED_TRACE(label);
        std::string const source(text);
        EXPECT_NE(source.find("#define outColor gl_FragColor.rgb\n"), std::string::npos);
        EXPECT_EQ(source.find("gl_FragColor ="), std::string::npos);
        EXPECT_EQ(source.find("#define outColor gl_FragColor\n"), std::string::npos);
    }
}

// Programs whose table writes only the first components of a four-component output assign
// those alone: the target keeps no more (f32c1, f32c2), and the rest stays unwritten.
TEST(GLProgramInterfaceText, ProgramsWriteOnlyTheComponentsTheirTableGives) {
    for (auto [label, text, write] :
         {std::tuple{"fSuperResSobelStr3x3", fSuperResSobelStr3x3, "outColorEdgeExp.xy = "},
          std::tuple{"fVisAidedTrilateralSharpCalcExpStr3x3", fVisAidedTrilateralSharpCalcExpStr3x3, "outColor.x = "},
          std::tuple{"fBilinearFragment_32fC1", fBilinearFragment_32fC1, "outColor.x = "},
          std::tuple{"fBiCubicFragment_32fC1", fBiCubicFragment_32fC1, "outColor.x = "},
          std::tuple{"fConvert32fC1To16uC1Fragment", fConvert32fC1To16uC1Fragment, "outPixel.x = "},
          std::tuple{"fConvert16uC1To32fC1Fragment", fConvert16uC1To32fC1Fragment, "outColor.x = "},
          std::tuple{"fEndianSwapFragment", fEndianSwapFragment, "outColor.x = "},
          std::tuple{"fUpscaleAndConvert32fC1To16uC1Fragment", fUpscaleAndConvert32fC1To16uC1Fragment, "outPixel.x = "},
          std::tuple{"fNormalizeC32fC1Fragment", fNormalizeC32fC1Fragment, "outColor.x = "},
          std::tuple{"fDenormalizeC32fC1Fragment", fDenormalizeC32fC1Fragment, "outColor.x = "},
          // The visual-aided super-resolution's conversion of counts to float and the trilateral
          // up-sampling's passes: the count or value in the first component (ES 3.00 forms
          // only; these filters have no ES 1.00 programs).
          std::tuple{"fConvertCounts16uC1To32fC1Fragment", fConvertCounts16uC1To32fC1Fragment, "outPixel.x = "},
          std::tuple{"fSuperResUpSampleStr", fSuperResUpSampleStr, "outColor.x = "},
          std::tuple{"fSuperResUpSampleNormalizedStr", fSuperResUpSampleNormalizedStr, "outColor.x = "},
          std::tuple{"fSuperResUpSampleBestQualityStr", fSuperResUpSampleBestQualityStr, "outColor.x = "},
          std::tuple{"fSuperResUpSampleBestQualityNormalizedStr", fSuperResUpSampleBestQualityNormalizedStr,
                     "outColor.x = "},
          std::tuple{"fSuperResIterativeUpSampleStr", fSuperResIterativeUpSampleStr, "outColor.x = "},
          std::tuple{"fSuperResIterativeUpSampleSWBilinearInterpolationStr",
                     fSuperResIterativeUpSampleSWBilinearInterpolationStr, "outColor.x = "},
          // The back-projection's area pass draws into f32c1 images.
          std::tuple{"fIbpAreaReduction32fC1", fIbpAreaReduction32fC1, "outColor.x = "}}) {
        SCOPED_TRACE(label);
        std::string const source(text);
        EXPECT_NE(source.find(write), std::string::npos);
        EXPECT_EQ(source.find(std::string(write).substr(0, std::string(write).find('.')) + " = "), std::string::npos);
    }
}

// ---- The sampling, on-screen sink, box, convolution and overlay programs, in both dialects ----
// Each row gives the program's interface as above (an ES 1.00 program writes gl_FragColor, and
// its attribute locations are assigned at link, so only their names and types are compared)
// and how many leading components of its output the program writes. The sampling programs
// take the CPU twins' border and fixed-point positions (resamplingUniforms, see the top); the
// sink's four-channel B-spline is fSinkSplineFragment_8uC4 (fBiCubicFragment_8uC4 is the
// geometric filters' Keys cubic); the overlay mixes the image and the overlay by the overlay's
// alpha in all four components, with the frame's form (jfifImage).
struct DialectProgram {
    ProgramInterface program;
    bool es1;
    int written;
};

std::vector<Variable> const es1IdentityInputs = {{"vPosition", vec4Type, -1}, {"vTex", GL_FLOAT_VEC2, -1}};
std::vector<Variable> const es1Output = {{"gl_FragColor", vec4Type, -1}};

std::vector<DialectProgram> dialectPrograms() {
    std::vector<Variable> const image = {{"s_inputImage", samplerType, -1}};
    std::vector<Variable> const spline = {
        {"s_inputImage", samplerType, -1}, {"textureWidth", floatType, -1}, {"textureHeight", floatType, -1}};
    std::vector<DialectProgram> rows = {
        {{"fSimpleFragment_16uC1", vIdentityShaderStr, fSimpleFragment_16uC1, identityInputs,
          {{"outColor", uvec3Type, 0}}, resamplingUniforms(unsignedSamplerType)},
         false, 1},
        {{"fBilinearFragment_16uC1", vIdentityShaderStr, fBilinearFragment_16uC1, identityInputs,
          {{"outColor", uvec3Type, 0}}, withTexelSteps(resamplingUniforms(unsignedSamplerType))},
         false, 1},
        {{"fBiCubicFragment_32fC1", vIdentityShaderStr, fBiCubicFragment_32fC1, identityInputs,
          {{"outColor", vec4Type, 0}}, resamplingUniforms(samplerType)},
         false, 1},
        {{"fBilinearFragment_32fC1", vIdentityShaderStr, fBilinearFragment_32fC1, identityInputs,
          {{"outColor", vec4Type, 0}}, withTexelSteps(resamplingUniforms(samplerType))},
         false, 1},
        {{"fSimpleFragment_8uC3", vIdentityShaderStr, fSimpleFragment_8uC3, identityInputs,
          {{"outColor", vec3Type, 0}}, image},
         false, 3},
        {{"fSimpleFragment_8uC3_ES2", vIdentityShader_ES2, fSimpleFragment_8uC3_ES2, es1IdentityInputs, es1Output,
          image},
         true, 3},
        {{"fBiCubicFragment_8uC3", vIdentityShaderStr, fBiCubicFragment_8uC3, identityInputs,
          {{"outColor", vec3Type, 0}}, spline},
         false, 3},
        {{"fBiCubicFragment_8uC3_ES2", vIdentityShader_ES2, fBiCubicFragment_8uC3_ES2, es1IdentityInputs, es1Output,
          spline},
         true, 3},
        {{"fSinkSplineFragment_8uC4", vIdentityShaderStr, fSinkSplineFragment_8uC4, identityInputs,
          {{"outColor", vec4Type, 0}}, spline},
         false, 4},
        {{"fSinkSplineFragment_8uC4_ES2", vIdentityShader_ES2, fSinkSplineFragment_8uC4_ES2, es1IdentityInputs,
          es1Output, spline},
         true, 4},
    };
    // The four-channel programs of both dialects: the copy through the texture unit, and the
    // sampling programs of the geometric filters.
    for (auto [label, es3, es1, uniforms] :
         {std::tuple{"fSimpleFragment_8uC4", fSimpleFragment_8uC4, fSimpleFragment_8uC4_ES2, image},
          std::tuple{"fNearestFragment_8uC4", fNearestFragment_8uC4, fNearestFragment_8uC4_ES2,
                     resamplingUniforms(samplerType)},
          std::tuple{"fBilinearFragment_8uC4", fBilinearFragment_8uC4, fBilinearFragment_8uC4_ES2,
                     resamplingUniforms(samplerType)},
          std::tuple{"fBiCubicFragment_8uC4", fBiCubicFragment_8uC4, fBiCubicFragment_8uC4_ES2,
                     resamplingUniforms(samplerType)},
          // The overlay blend: the two images, and jfifImage for an image whose overlay colour
          // is taken to luma and chroma before the mix.
          std::tuple{"gl_alpha_blend_shader", gl_alpha_blend_shader_es3, gl_alpha_blend_shader_es2,
                     std::vector<Variable>{{"s_inputImage1", samplerType, -1},
                                           {"s_inputImage2", samplerType, -1},
                                           {"jfifImage", floatType, -1}}}}) {
        rows.push_back({{label, vIdentityShaderStr, es3, identityInputs, {{"outColor", vec4Type, 0}}, uniforms}, false, 4});
        rows.push_back({{label, vIdentityShader_ES2, es1, es1IdentityInputs, es1Output, uniforms}, true, 4});
    }
    // The box taps: a column of N (texelHeight) or a row of N (texelWidth), averaged.
    for (auto [label, column, columnEs1, row, rowEs1, mean, meanEs1] :
         {std::tuple{"box 5", vShaderStr1x5, vShaderStr1x5_ES2, vShaderStr5x1, vShaderStr5x1_ES2,
                     fSeparableConvolutionShaderStr5x5, fSeparableConvolutionShaderStr5x5_ES2},
          std::tuple{"box 7", vShaderStr1x7, vShaderStr1x7_ES2, vShaderStr7x1, vShaderStr7x1_ES2,
                     fSeparableConvolutionShaderStr7x7, fSeparableConvolutionShaderStr7x7_ES2},
          std::tuple{"box 9", vShaderStr1x9, vShaderStr1x9_ES2, vShaderStr9x1, vShaderStr9x1_ES2,
                     fSeparableConvolutionShaderStr9x9, fSeparableConvolutionShaderStr9x9_ES2}}) {
        for (auto [vertex, vertexEs1, step] :
             {std::tuple{column, columnEs1, "texelHeight"}, std::tuple{row, rowEs1, "texelWidth"}}) {
            std::vector<Variable> const uniforms = {{"s_inputImage", samplerType, -1}, {step, floatType, -1}};
            rows.push_back({{label, vertex, mean, windowInputs, {{"outColor", vec4Type, 0}}, uniforms}, false, 4});
            rows.push_back({{label, vertexEs1, meanEs1, es1IdentityInputs, es1Output, uniforms}, true, 4});
        }
    }
    // The convolutions (ES 3.00 only): the weighted sum into the first component.
    std::vector<Variable> const convolution = {{"s_inputImage", samplerType, -1},
                                               {"kernel[0]", floatType, -1},
                                               {"texelWidth", floatType, -1},
                                               {"texelHeight", floatType, -1}};
    for (auto [label, vertex, fragment, inputs] :
         {std::tuple{"convolution 3x3", vShaderStr3x3, fConvolutionShaderStr3x3_32fC1, windowInputs},
          std::tuple{"convolution 5x5", vShaderStr5x5, fConvolutionShaderStr5x5_32fC1, windowInputs},
          std::tuple{"convolution 7x7, vertex stage", vShaderStr7x7, fOptimizedConvolutionShaderStr7x7_32fC1,
                     windowInputs},
          std::tuple{"convolution 7x7", vIdentityShaderStr, fConvolutionShaderStr7x7_32fC1, identityInputs},
          std::tuple{"convolution 9x9", vIdentityShaderStr, fConvolutionShaderStr9x9_32fC1, identityInputs},
          std::tuple{"convolution 11x11", vIdentityShaderStr, fConvolutionShaderStr11x11_32fC1, identityInputs},
          std::tuple{"convolution 15x15", vIdentityShaderStr, fConvolutionShaderStr15x15_32fC1, identityInputs}}) {
        rows.push_back({{label, vertex, fragment, inputs, {{"outColor", vec4Type, 0}}, convolution}, false, 1});
    }
    return rows;
}

// The number of leading components each assignment to the program's output writes: a swizzle
// its letters, the whole output its width (in ES 1.00 outColor names the part of gl_FragColor
// that its #define gives).
std::set<int> writtenComponents(std::string const& source, int width) {
    static std::regex const defined("#define outColor gl_FragColor(\\.([xyzwrgba]+))?\\n");
    static std::regex const assigned("\\b(outColor|gl_FragColor)(\\.([xyzwrgba]+))?\\s*=[^=]");
    std::smatch define;
    int whole = width;
    if (std::regex_search(source, define, defined) && define[2].matched) whole = static_cast<int>(define[2].length());
    std::set<int> counts;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), assigned); it != std::sregex_iterator(); ++it) {
        std::smatch const& match = *it;
        if (match[3].matched) {
            counts.insert(static_cast<int>(match[3].length()));
        } else {
            counts.insert(match[1] == "gl_FragColor" ? 4 : whole);
        }
    }
    return counts;
}

TEST_F(GLProgramInterfaceTest, SamplingSinkBoxConvolutionAndOverlayProgramsInBothDialects) {
    test::CurrentContext const current(*context);
    for (DialectProgram const& row : dialectPrograms()) {
        ProgramInterface const& program = row.program;
        SCOPED_TRACE(::testing::Message() << program.label << (row.es1 ? " (ES 1.00)" : " (ES 3.00)"));
        Shader shader;
        ASSERT_TRUE(shader.createFromString(program.vertex, program.fragment));
        auto inputs = activeResources(shader.getProgram(), GL_PROGRAM_INPUT, !row.es1);
        auto const declared = expectedResources(program.inputs);
        EXPECT_EQ(inputs.count("vPosition"), 1u);
        for (auto const& [name, typeAndLocation] : inputs) {
            EXPECT_EQ(declared.count(name), 1u) << name;
            if (declared.count(name) == 1) EXPECT_EQ(declared.at(name), typeAndLocation) << name;
        }
        EXPECT_EQ(activeResources(shader.getProgram(), GL_PROGRAM_OUTPUT, !row.es1),
                  expectedResources(program.outputs));
        EXPECT_EQ(activeResources(shader.getProgram(), GL_UNIFORM, false), expectedResources(program.uniforms));
        GLenum const output = program.outputs.front().type;
        int const width = output == vec3Type || output == uvec3Type ? 3 : 4;
        EXPECT_EQ(writtenComponents(program.fragment, width), std::set<int>{row.written});
    }
}

// ---------------------------------------------------------------------------------------------
// The programs of the colorization, conversion, lens-correction, fusion, arithmetic, dead-pixel,
// DCT, reduction, Sobel and back-projection filters: rows for those that had none (the ES 1.00
// forms among them), and for every program of these filters the components it writes.

// An ES 1.00 program's attributes, at the locations the linker gives them.
std::vector<Variable> const es2Inputs = {{"vPosition", vec4Type, -1}, {"vTex", GL_FLOAT_VEC2, -1}};
// The ES 1.00 forms write the built-in gl_FragColor (a vec4 without a location).
std::vector<Variable> const es2Outputs = {{"gl_FragColor", vec4Type, -1}};

std::vector<ProgramInterface> furtherProgramInterfaces() {
    std::vector<Variable> const pairUniforms = {{"s_inputImage1", samplerType, -1}, {"s_inputImage2", samplerType, -1}};
    std::vector<Variable> const constantUniforms = {{"s_inputImage", samplerType, -1}, {"value", floatType, -1}};
    std::vector<ProgramInterface> rows = {
        {"fIRColorizationNoShiftShader", vIdentityShaderStr, fIRColorizationNoShiftShader, identityInputs,
         {{"outColor", vec3Type, 0}},
         {{"s_inputImage", unsignedSamplerType, -1}, {"s_LUT", samplerType, -1}, {"width", intType, -1}}},
        {"fMul32fC1Fragment", vIdentityShaderStr, fMul32fC1Fragment, identityInputs, {{"outColor", vec4Type, 0}},
         pairUniforms},
        {"fDiv32fC1Fragment", vIdentityShaderStr, fDiv32fC1Fragment, identityInputs, {{"outColor", vec4Type, 0}},
         pairUniforms},
        {"fSub32fC1Fragment", vIdentityShaderStr, fSub32fC1Fragment, identityInputs, {{"outColor", vec4Type, 0}},
         pairUniforms},
        {"fBlendingFusionFragment_ES2", vIdentityShader_ES2, fBlendingFusionFragment_ES2, es2Inputs, es2Outputs,
         {{"s_inputImage", samplerType, -1}, {"s_visualImage", samplerType, -1}, {"blend", floatType, -1}}},
        {"fPipFusionFragment_ES2", vIdentityShader_ES2, fPipFusionFragment_ES2, es2Inputs, es2Outputs,
         {{"s_inputImage1", samplerType, -1},
          {"s_inputImage2", samplerType, -1},
          {"roiFirstX", floatType, -1},
          {"roiFirstY", floatType, -1},
          {"roiLastX", floatType, -1},
          {"roiLastY", floatType, -1}}},
        {"fVantixFusionFragment_ES2", vIdentityShader_ES2, fVantixFusionFragment_ES2, es2Inputs, es2Outputs,
         {{"s_inputImage", samplerType, -1},
          {"s_visualImage", samplerType, -1},
          {"s_convolvedVisualImage", samplerType, -1},
          {"alpha", floatType, -1},
          {"minY", floatType, -1},
          {"maxY", floatType, -1},
          {"minValue", floatType, -1},
          {"maxValue", floatType, -1}}},
    };
    // The constant arithmetic of bytes, in both dialects.
    for (auto [label, text, es3] : {std::tuple{"fAddC8uC1Fragment", fAddC8uC1Fragment, true},
                                    std::tuple{"fMulC8uC1Fragment", fMulC8uC1Fragment, true},
                                    std::tuple{"fDivC8uC1Fragment", fDivC8uC1Fragment, true},
                                    std::tuple{"fSubC8uC1Fragment", fSubC8uC1Fragment, true},
                                    std::tuple{"fAddC8uC1Fragment_ES2", fAddC8uC1Fragment_ES2, false},
                                    std::tuple{"fMulC8uC1Fragment_ES2", fMulC8uC1Fragment_ES2, false},
                                    std::tuple{"fDivC8uC1Fragment_ES2", fDivC8uC1Fragment_ES2, false},
                                    std::tuple{"fSubC8uC1Fragment_ES2", fSubC8uC1Fragment_ES2, false}}) {
        if (es3) {
            rows.push_back({label, vIdentityShaderStr, text, identityInputs, {{"outColor", vec4Type, 0}},
                            constantUniforms});
        } else {
            rows.push_back({label, vIdentityShader_ES2, text, es2Inputs, es2Outputs, constantUniforms});
        }
    }
    // The ES 1.00 forms of the colour conversions and black and white.
    for (auto [label, text] :
         {std::pair{"fYCbCrJFIFToRGBFragment_ES2", fYCbCrJFIFToRGBFragment_ES2},
          std::pair{"fYCbCr601ToRGBFragment_ES2", fYCbCr601ToRGBFragment_ES2},
          std::pair{"fYCbCrJFIFToBGRFragment_ES2", fYCbCrJFIFToBGRFragment_ES2},
          std::pair{"fYCbCr601ToBGRFragment_ES2", fYCbCr601ToBGRFragment_ES2},
          std::pair{"fYCbCrJFIFToHSVFragment_ES2", fYCbCrJFIFToHSVFragment_ES2},
          std::pair{"fHSVToYCbCrJFIFFragment_ES2", fHSVToYCbCrJFIFFragment_ES2},
          std::pair{"fRGBToYCbCrJFIFFragment_ES2", fRGBToYCbCrJFIFFragment_ES2},
          std::pair{"fSimpleFragment_BW_ES2", fSimpleFragment_BW_ES2},
          std::pair{"fYCbCrJFIFToBGRAFragment_ES2", fYCbCrJFIFToBGRAFragment_ES2},
          std::pair{"fYCbCr601ToBGRAFragment_ES2", fYCbCr601ToBGRAFragment_ES2},
          std::pair{"fRGBToBGRAFragment_ES2", fRGBToBGRAFragment_ES2},
          std::pair{"fRGBToRGBAFragment_ES2", fRGBToRGBAFragment_ES2},
          std::pair{"fYCbCrJFIFToRGBAFragment_ES2", fYCbCrJFIFToRGBAFragment_ES2},
          std::pair{"fYCbCr601ToRGBAFragment_ES2", fYCbCr601ToRGBAFragment_ES2}}) {
        // HSV to YCbCr computes its hue sectors here, without the ES 3.00 form's factor table.
        rows.push_back({label, vIdentityShader_ES2, text, es2Inputs, es2Outputs, {{"s_inputImage", samplerType, -1}}});
    }
    return rows;
}

TEST_F(GLProgramInterfaceTest, TheFurtherNamedProgramsDeclareTheInterfaceOfTheirFiltersTables) {
    test::CurrentContext const current(*context);
    for (ProgramInterface const& row : furtherProgramInterfaces()) expectDeclaredInterface(row);
}

// The components a program's text assigns to its output: the union of the swizzles assigned, a
// whole assignment writing all `width` components, as x, y, z, w. In ES 1.00 outColor stands
// for the part of gl_FragColor its head defines, and gl_FragColor may be assigned directly.
std::string writtenComponents(std::string const& source, std::string const& output, int width) {
    bool written[4] = {};
    auto const assigned = [&](std::string const& name, int whole) {
        std::regex const assignment("\\b" + name + "(\\.([xyzwrgba]+))?\\s*=[^=]");
        for (std::sregex_iterator it(source.begin(), source.end(), assignment), end; it != end; ++it) {
            std::string const swizzle = (*it)[2].str();
            if (swizzle.empty()) {
                for (int i = 0; i < whole; ++i) written[i] = true;
            }
            for (char c : swizzle) written[std::string("xyzw").find(c) != std::string::npos
                                           ? std::string("xyzw").find(c)
                                           : std::string("rgba").find(c)] = true;
        }
    };
    bool const es2 = source.find("#version 300 es") == std::string::npos;
    if (es2) {
        bool const rgb = source.find("#define outColor gl_FragColor.rgb\n") != std::string::npos;
        assigned("outColor", rgb ? 3 : 4);
        assigned("gl_FragColor", 4);
    } else {
        assigned(output, width);
    }
    std::string components;
    for (int i = 0; i < 4; ++i) {
        if (written[i]) components += "xyzw"[i];
    }
    return components;
}

// Every fragment program of these filters writes the components its filter's table gives: a
// one-channel result its first component, the Sobel pair two, a three-channel image three (in
// ES 1.00 gl_FragColor.rgb, alpha unwritten), a four-channel image four.
TEST(GLProgramInterfaceText, EveryProgramOfTheseFiltersWritesTheComponentsOfItsTable) {
    struct Written {
        char const* label;
        char const* text;
        char const* output;
        int width;
        char const* components;
    };
    Written const programs[] = {
        // IR colorization.
        {"fIRColorizationShader", fIRColorizationShader, "outColor", 3, "xyz"},
        {"fIRColorizationNoShiftShader", fIRColorizationNoShiftShader, "outColor", 3, "xyz"},
        {"fIRColorizationBilinearShader", fIRColorizationBilinearShader, "outColor", 3, "xyz"},
        {"fIRColorizationBilinearNoShiftShader", fIRColorizationBilinearNoShiftShader, "outColor", 3, "xyz"},
        // Conversion, black and white, endian swap.
        {"fYCbCrJFIFToRGBFragment", fYCbCrJFIFToRGBFragment, "outColor", 3, "xyz"},
        {"fYCbCrJFIFToRGBFragment_ES2", fYCbCrJFIFToRGBFragment_ES2, "", 0, "xyz"},
        {"fYCbCr601ToRGBFragment", fYCbCr601ToRGBFragment, "outColor", 3, "xyz"},
        {"fYCbCr601ToRGBFragment_ES2", fYCbCr601ToRGBFragment_ES2, "", 0, "xyz"},
        {"fYCbCrJFIFToBGRFragment", fYCbCrJFIFToBGRFragment, "outColor", 3, "xyz"},
        {"fYCbCrJFIFToBGRFragment_ES2", fYCbCrJFIFToBGRFragment_ES2, "", 0, "xyz"},
        {"fYCbCr601ToBGRFragment", fYCbCr601ToBGRFragment, "outColor", 3, "xyz"},
        {"fYCbCr601ToBGRFragment_ES2", fYCbCr601ToBGRFragment_ES2, "", 0, "xyz"},
        {"fYCbCrJFIFToHSVFragment", fYCbCrJFIFToHSVFragment, "outColor", 3, "xyz"},
        {"fYCbCrJFIFToHSVFragment_ES2", fYCbCrJFIFToHSVFragment_ES2, "", 0, "xyz"},
        {"fHSVToYCbCrJFIFFragment", fHSVToYCbCrJFIFFragment, "outColor", 3, "xyz"},
        {"fHSVToYCbCrJFIFFragment_ES2", fHSVToYCbCrJFIFFragment_ES2, "", 0, "xyz"},
        {"fRGBToYCbCrJFIFFragment", fRGBToYCbCrJFIFFragment, "outColor", 3, "xyz"},
        {"fRGBToYCbCrJFIFFragment_ES2", fRGBToYCbCrJFIFFragment_ES2, "", 0, "xyz"},
        {"fSimpleFragment_BW", fSimpleFragment_BW, "outColor", 3, "xyz"},
        {"fSimpleFragment_BW_ES2", fSimpleFragment_BW_ES2, "", 0, "xyz"},
        {"fYCbCrJFIFToBGRAFragment", fYCbCrJFIFToBGRAFragment, "outColor", 4, "xyzw"},
        {"fYCbCrJFIFToBGRAFragment_ES2", fYCbCrJFIFToBGRAFragment_ES2, "", 0, "xyzw"},
        {"fYCbCr601ToBGRAFragment", fYCbCr601ToBGRAFragment, "outColor", 4, "xyzw"},
        {"fYCbCr601ToBGRAFragment_ES2", fYCbCr601ToBGRAFragment_ES2, "", 0, "xyzw"},
        {"fRGBToBGRAFragment", fRGBToBGRAFragment, "outColor", 4, "xyzw"},
        {"fRGBToBGRAFragment_ES2", fRGBToBGRAFragment_ES2, "", 0, "xyzw"},
        {"fRGBToRGBAFragment", fRGBToRGBAFragment, "outColor", 4, "xyzw"},
        {"fRGBToRGBAFragment_ES2", fRGBToRGBAFragment_ES2, "", 0, "xyzw"},
        {"fYCbCrJFIFToRGBAFragment", fYCbCrJFIFToRGBAFragment, "outColor", 4, "xyzw"},
        {"fYCbCrJFIFToRGBAFragment_ES2", fYCbCrJFIFToRGBAFragment_ES2, "", 0, "xyzw"},
        {"fYCbCr601ToRGBAFragment", fYCbCr601ToRGBAFragment, "outColor", 4, "xyzw"},
        {"fYCbCr601ToRGBAFragment_ES2", fYCbCr601ToRGBAFragment_ES2, "", 0, "xyzw"},
        {"fConvert16uC1To32fC1Fragment", fConvert16uC1To32fC1Fragment, "outColor", 4, "x"},
        {"fConvert32fC1To16uC1Fragment", fConvert32fC1To16uC1Fragment, "outPixel", 4, "x"},
        {"fEndianSwapFragment", fEndianSwapFragment, "outColor", 4, "x"},
        // Lens correction.
        {"fLcfMapFragment", fLcfMapFragment, "outColor", 3, "x"},
        // Fusions.
        {"fBlendingFusionFragment", fBlendingFusionFragment, "outColor", 3, "xyz"},
        {"fBlendingFusionFragment_ES2", fBlendingFusionFragment_ES2, "", 0, "xyz"},
        {"fThermalFusionFragment", fThermalFusionFragment, "outColor", 3, "xyz"},
        {"fVantixFusionFragment", fVantixFusionFragment, "outColor", 4, "xyzw"},
        {"fVantixFusionFragment_ES2", fVantixFusionFragment_ES2, "", 0, "xyzw"},
        {"fPipFusionLutFragment", fPipFusionLutFragment, "outColor", 3, "xyz"},
        {"fPipFusionFragment", fPipFusionFragment, "outColor", 3, "xyz"},
        {"fPipFusionFragment_ES2", fPipFusionFragment_ES2, "", 0, "xyz"},
        {"fColorNightVisionFragment", fColorNightVisionFragment, "outColor", 3, "xyz"},
        {"fColorNightVisionBilinearFragment", fColorNightVisionBilinearFragment, "outColor", 3, "xyz"},
        // Arithmetic.
        {"fAddC16uC1Fragment", fAddC16uC1Fragment, "outColor", 3, "x"},
        {"fMulC16uC1Fragment", fMulC16uC1Fragment, "outColor", 3, "x"},
        {"fDivC16uC1Fragment", fDivC16uC1Fragment, "outColor", 3, "x"},
        {"fSubC16uC1Fragment", fSubC16uC1Fragment, "outColor", 3, "x"},
        {"fAddC8uC1Fragment", fAddC8uC1Fragment, "outColor", 4, "x"},
        {"fMulC8uC1Fragment", fMulC8uC1Fragment, "outColor", 4, "x"},
        {"fDivC8uC1Fragment", fDivC8uC1Fragment, "outColor", 4, "x"},
        {"fSubC8uC1Fragment", fSubC8uC1Fragment, "outColor", 4, "x"},
        {"fAddC8uC1Fragment_ES2", fAddC8uC1Fragment_ES2, "", 0, "x"},
        {"fMulC8uC1Fragment_ES2", fMulC8uC1Fragment_ES2, "", 0, "x"},
        {"fDivC8uC1Fragment_ES2", fDivC8uC1Fragment_ES2, "", 0, "x"},
        {"fSubC8uC1Fragment_ES2", fSubC8uC1Fragment_ES2, "", 0, "x"},
        {"fAddC32fC1Fragment", fAddC32fC1Fragment, "outColor", 3, "x"},
        {"fMulC32fC1Fragment", fMulC32fC1Fragment, "outColor", 3, "x"},
        {"fDivC32fC1Fragment", fDivC32fC1Fragment, "outColor", 3, "x"},
        {"fSubC32fC1Fragment", fSubC32fC1Fragment, "outColor", 3, "x"},
        {"fAdd32fC1Fragment", fAdd32fC1Fragment, "outColor", 4, "x"},
        {"fMul32fC1Fragment", fMul32fC1Fragment, "outColor", 4, "x"},
        {"fDiv32fC1Fragment", fDiv32fC1Fragment, "outColor", 4, "x"},
        {"fSub32fC1Fragment", fSub32fC1Fragment, "outColor", 4, "x"},
        // Dead pixels: the replacement writes the first component of a mended pixel and the
        // whole input texel of any other.
        {"fDeadPixelMapShaderStr5x5", fDeadPixelMapShaderStr5x5, "outColor", 4, "x"},
        {"fDeadPixelReplacementAverage", fDeadPixelReplacementAverage, "outPixel", 4, "xyzw"},
        // DCT pass-through: the whole texel.
        {"fSimpleFragment_32fC1", fSimpleFragment_32fC1, "outColor", 4, "xyzw"},
        // Reduction.
        {"fMinReduction32fC1Fragment", fMinReduction32fC1Fragment, "outColor", 4, "x"},
        {"fMaxReduction32fC1Fragment", fMaxReduction32fC1Fragment, "outColor", 4, "x"},
        {"fSumReduction32fC1Fragment", fSumReduction32fC1Fragment, "outColor", 4, "x"},
        {"fMinMaxReduction32fC1Fragment", fMinMaxReduction32fC1Fragment, "outColor", 4, "xy"},
        {"fMinMaxReductionFirstStage32fC1Fragment", fMinMaxReductionFirstStage32fC1Fragment, "outColor", 4, "xy"},
        // Sobel edges and their weights.
        {"fSuperResSobelStr3x3", fSuperResSobelStr3x3, "outColorEdgeExp", 4, "xy"},
        // Back-projection's averaging stage.
        {"fBoxFilter_32fC1", fBoxFilter_32fC1, "outColor", 4, "x"},
    };
    for (auto const& program : programs) {
        SCOPED_TRACE(program.label);
        EXPECT_EQ(writtenComponents(program.text, program.output, program.width), program.components);
    }
}

// The sums and differences of two float images take high precision as the default for samplers,
// the products and quotients on their two sampler uniforms.
TEST(GLProgramInterfaceText, PairArithmeticDeclaresItsSamplersHighPrecisionWhereItsTableDoes) {
    for (auto [label, text, byDefault] : {std::tuple{"fAdd32fC1Fragment", fAdd32fC1Fragment, true},
                                          std::tuple{"fSub32fC1Fragment", fSub32fC1Fragment, true},
                                          std::tuple{"fMul32fC1Fragment", fMul32fC1Fragment, false},
                                          std::tuple{"fDiv32fC1Fragment", fDiv32fC1Fragment, false}}) {
        SCOPED_TRACE(label);
        std::string const source(text);
        EXPECT_EQ(source.find("precision highp sampler2D;\n") != std::string::npos, byDefault);
        EXPECT_EQ(source.find("uniform highp sampler2D s_inputImage1;\n") != std::string::npos, !byDefault);
        EXPECT_EQ(source.find("uniform highp sampler2D s_inputImage2;\n") != std::string::npos, !byDefault);
    }
}

// The conversions and the byte swap declare medium precision; the HSV forms on ES 3 and the
// numeric conversions high precision; every ES 1.00 conversion medium precision.
TEST(GLProgramInterfaceText, ConversionsDeclareMediumPrecisionExceptHsvAndNumericForms) {
    for (auto [label, text, medium] : {std::tuple{"fRGBToBGRAFragment", fRGBToBGRAFragment, true},
                                       std::tuple{"fRGBToRGBAFragment_ES2", fRGBToRGBAFragment_ES2, true},
                                       std::tuple{"fSimpleFragment_BW", fSimpleFragment_BW, true},
                                       std::tuple{"fSimpleFragment_BW_ES2", fSimpleFragment_BW_ES2, true},
                                       std::tuple{"fSimpleFragment_8uC4_ES2", fSimpleFragment_8uC4_ES2, true},
                                       std::tuple{"fYCbCrJFIFToRGBFragment", fYCbCrJFIFToRGBFragment, true},
                                       std::tuple{"fYCbCr601ToBGRAFragment", fYCbCr601ToBGRAFragment, true},
                                       std::tuple{"fYCbCr601ToRGBFragment_ES2", fYCbCr601ToRGBFragment_ES2, true},
                                       std::tuple{"fRGBToYCbCrJFIFFragment", fRGBToYCbCrJFIFFragment, true},
                                       std::tuple{"fRGBToYCbCrJFIFFragment_ES2", fRGBToYCbCrJFIFFragment_ES2, true},
                                       std::tuple{"fEndianSwapFragment", fEndianSwapFragment, true},
                                       std::tuple{"fYCbCrJFIFToHSVFragment", fYCbCrJFIFToHSVFragment, false},
                                       std::tuple{"fYCbCrJFIFToHSVFragment_ES2", fYCbCrJFIFToHSVFragment_ES2, true},
                                       std::tuple{"fHSVToYCbCrJFIFFragment", fHSVToYCbCrJFIFFragment, false},
                                       std::tuple{"fHSVToYCbCrJFIFFragment_ES2", fHSVToYCbCrJFIFFragment_ES2, true},
                                       std::tuple{"fConvert16uC1To32fC1Fragment", fConvert16uC1To32fC1Fragment, false},
                                       std::tuple{"fConvert32fC1To16uC1Fragment", fConvert32fC1To16uC1Fragment, false}}) {
        SCOPED_TRACE(label);
        std::string const source(text);
        EXPECT_EQ(source.find("precision mediump float;\n") != std::string::npos, medium);
        EXPECT_EQ(source.find("precision highp float;\n") != std::string::npos, !medium);
    }
    EXPECT_NE(std::string(fEndianSwapFragment).find("uniform mediump usampler2D s_inputImage;\n"), std::string::npos);
    // The ES 3.00 colour programs declare a plain sampler2D, medium by their head's default.
    for (auto [label, text] : {std::pair{"fRGBToBGRAFragment", fRGBToBGRAFragment},
                               std::pair{"fSimpleFragment_BW", fSimpleFragment_BW},
                               std::pair{"fRGBToYCbCrJFIFFragment", fRGBToYCbCrJFIFFragment},
                               std::pair{"gl_alpha_blend_shader_es3", gl_alpha_blend_shader_es3}}) {
        SCOPED_TRACE(label);
        std::string const source(text);
        EXPECT_NE(source.find("precision mediump sampler2D;\n"), std::string::npos);
        EXPECT_NE(source.find("#define SAMPLER_PRECISION\n"), std::string::npos);
    }
}

// The overlay blend computes in medium precision on ES 3.00 and in high precision on ES 1.00
// where the device has it.
TEST(GLProgramInterfaceText, OverlayBlendIsMediumOnEs3AndHighOnEs1) {
    std::string const es3(gl_alpha_blend_shader_es3);
    EXPECT_NE(es3.find("precision mediump float;\n"), std::string::npos);
    EXPECT_EQ(es3.find("highp"), std::string::npos);
    EXPECT_NE(std::string(gl_alpha_blend_shader_es2).find("#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n"),
              std::string::npos);
}

// Declarations whose precision the programs' tables give: 16-bit inputs through medium
// precision unsigned samplers, medium float defaults where floats carry bytes only, and the
// maps read through highp samplers.
TEST(GLProgramInterfaceText, DeclaredPrecisionsFollowTheirTables) {
    struct Row {
        char const* label;
        char const* text;
        char const* declaration;
    };
    for (Row const row : {Row{"fAddC16uC1Fragment", fAddC16uC1Fragment, "uniform mediump usampler2D s_inputImage;\n"},
                          Row{"fDivC16uC1Fragment", fDivC16uC1Fragment, "uniform mediump usampler2D s_inputImage;\n"},
                          Row{"vShaderStrDeadPixelMap5x5", vShaderStrDeadPixelMap5x5,
                              "uniform mediump float texelWidth;\nuniform mediump float texelHeight;\n"},
                          Row{"fDeadPixelMapShaderStr5x5", fDeadPixelMapShaderStr5x5, "precision mediump float;\n"},
                          Row{"fDeadPixelMapShaderStr5x5", fDeadPixelMapShaderStr5x5,
                              "uniform mediump usampler2D s_irImage;\nuniform highp sampler2D s_prevPixelMap;\n"},
                          Row{"fDeadPixelReplacementAverage", fDeadPixelReplacementAverage,
                              "precision mediump float;\n"},
                          Row{"fDeadPixelReplacementAverage", fDeadPixelReplacementAverage,
                              "uniform mediump usampler2D s_inputImage;\nuniform highp sampler2D s_deadPixelMap;\n"
                              "uniform float deadPixelValue;\n"},
                          // Four counts of up to 65535 exceed a 16-bit float: the mean sums in high precision.
                          Row{"fBoxFilter_32fC1", fBoxFilter_32fC1, "precision mediump float;\n"},
                          Row{"fBoxFilter_32fC1", fBoxFilter_32fC1, "highp float sum = "},
                          Row{"fBoxFilter_32fC1", fBoxFilter_32fC1, "out highp vec4 outColor;"}}) {
        SCOPED_TRACE(row.label);
        EXPECT_NE(std::string(row.text).find(row.declaration), std::string::npos) << row.declaration;
    }
}

}  // namespace
}  // namespace quarn::filterChain
