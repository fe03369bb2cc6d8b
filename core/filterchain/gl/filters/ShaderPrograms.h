#pragma once

// Every shader text of the GL filters, defined once (by filter family, in the files
// ShaderPrograms<Family>.cpp) and listed by name in one table (ShaderPrograms.cpp). The
// texts come from this code only: a pipeline description, a file or anything received from
// outside can name a program of the table (findShaderProgram), never carry a text of its own.
// An application's own texts reach a filter only through its code (GLCustomFilter's setters).
//
// Dialects: the names without a suffix are GLSL ES 3.00 ("#version 300 es"; vPosition at
// location 0, vTex at 1); the _ES2 names are GLSL ES 1.00 (attributes bound by name).
// Programs that interpolate integer or unfiltered float textures themselves use one function,
// bilinearFetch, which samples at pixel centres (p = uv × size − 0.5, the four texels around p
// clamped to the edge, weighted by p's fraction), so identity geometry reproduces the input.
// Programs that store a float into an unsigned integer clamp it to 0 … 65535 first (NaN: 0).

#include <vector>

namespace quarn::filterChain {

// The identity vertex programs: gl_Position = vPosition, v_texCoord = vTex.
extern char const* const vIdentityShaderStr;
extern char const* const vIdentityShader_ES2;

// Copies of the input (a normalised or float sampler at unit 1, s_inputImage).
extern char const* const fSimpleFragment_8uC4;
extern char const* const fSimpleFragment_8uC4_ES2;
// The copy of a float image (the DCT pass-through).
extern char const* const fSimpleFragment_32fC1;

// Colouring of a u16c1 signal through a colour table texture (s_LUT, one entry per texel,
// `width` entries a row), read with texelFetch: the signal itself or resampled bilinearly,
// shifted right by uLUTShift or not.
extern char const* const fIRColorizationShader;
extern char const* const fIRColorizationBilinearShader;
extern char const* const fIRColorizationNoShiftShader;
extern char const* const fIRColorizationBilinearNoShiftShader;

// Colour-space conversions (8-bit, normalised) and the numeric ones.
extern char const* const fYCbCrJFIFToBGRAFragment;
extern char const* const fYCbCrJFIFToBGRAFragment_ES2;
extern char const* const fYCbCr601ToBGRAFragment;
extern char const* const fYCbCr601ToBGRAFragment_ES2;
extern char const* const fRGBToBGRAFragment;
extern char const* const fRGBToBGRAFragment_ES2;
extern char const* const fRGBToRGBAFragment;
extern char const* const fRGBToRGBAFragment_ES2;
extern char const* const fYCbCrJFIFToRGBFragment;
extern char const* const fYCbCrJFIFToRGBFragment_ES2;
extern char const* const fYCbCr601ToRGBFragment;
extern char const* const fYCbCr601ToRGBFragment_ES2;
extern char const* const fYCbCrJFIFToBGRFragment;
extern char const* const fYCbCrJFIFToBGRFragment_ES2;
extern char const* const fYCbCr601ToBGRFragment;
extern char const* const fYCbCr601ToBGRFragment_ES2;
extern char const* const fYCbCrJFIFToRGBAFragment;
extern char const* const fYCbCrJFIFToRGBAFragment_ES2;
extern char const* const fYCbCr601ToRGBAFragment;
extern char const* const fYCbCr601ToRGBAFragment_ES2;
extern char const* const fYCbCrJFIFToHSVFragment;
extern char const* const fYCbCrJFIFToHSVFragment_ES2;
extern char const* const fHSVToYCbCrJFIFFragment;
extern char const* const fHSVToYCbCrJFIFFragment_ES2;
extern char const* const fRGBToYCbCrJFIFFragment;
extern char const* const fRGBToYCbCrJFIFFragment_ES2;
extern char const* const fConvert16uC1To32fC1Fragment;
extern char const* const fConvert32fC1To16uC1Fragment;
// The raw 16-bit count of each pixel as a float (not normalised) into the first component of
// outPixel: the visual-aided super-resolution's conversion stage, a custom filter.
extern char const* const fConvertCounts16uC1To32fC1Fragment;

// Luma kept, chroma neutral; the byte swap of 16-bit pixels.
extern char const* const fSimpleFragment_BW;
extern char const* const fSimpleFragment_BW_ES2;
extern char const* const fEndianSwapFragment;

// Resampling of the geometric filters at pixel centres (see ShaderProgramsGeometry.cpp): nearest,
// bilinear and Keys cubic (a = −0.75), with an edge-clamped or constant border. The 8uC4 forms
// read any normalised or float texture (u8c1 to u8c4, f32c1); the 16uC1 forms read unsigned
// counts and write the integer part of each sample, clamped. Uniforms: s_inputImage,
// textureWidth, textureHeight, borderMode (1: constant), borderColor, positionSteps (0: the
// mapping's positions unrounded), mapX, mapY; the bilinear 16uC1 and 32fC1 forms also
// texelWidth and texelHeight.
extern char const* const fNearestFragment_8uC4;
extern char const* const fNearestFragment_8uC4_ES2;
extern char const* const fBilinearFragment_8uC4;
extern char const* const fBilinearFragment_8uC4_ES2;
extern char const* const fBiCubicFragment_8uC4;
extern char const* const fBiCubicFragment_8uC4_ES2;
extern char const* const fBilinearFragment_32fC1;
extern char const* const fBiCubicFragment_32fC1;
extern char const* const fSimpleFragment_16uC1;
extern char const* const fBilinearFragment_16uC1;

// Arithmetic with a constant `value` (Add, Mul, Div, Sub): u8c1 in counts, rounded halves to
// even and saturated; u16c1 rounded halves to even and clamped; f32c1 as computed.
extern char const* const fAddC8uC1Fragment;
extern char const* const fAddC8uC1Fragment_ES2;
extern char const* const fAddC16uC1Fragment;
extern char const* const fAddC32fC1Fragment;
extern char const* const fMulC8uC1Fragment;
extern char const* const fMulC8uC1Fragment_ES2;
extern char const* const fMulC16uC1Fragment;
extern char const* const fMulC32fC1Fragment;
extern char const* const fDivC8uC1Fragment;
extern char const* const fDivC8uC1Fragment_ES2;
extern char const* const fDivC16uC1Fragment;
extern char const* const fDivC32fC1Fragment;
extern char const* const fSubC8uC1Fragment;
extern char const* const fSubC8uC1Fragment_ES2;
extern char const* const fSubC16uC1Fragment;
extern char const* const fSubC32fC1Fragment;
// Two float images (s_inputImage1, s_inputImage2) combined texel by texel.
extern char const* const fAdd32fC1Fragment;
extern char const* const fMul32fC1Fragment;
extern char const* const fDiv32fC1Fragment;
extern char const* const fSub32fC1Fragment;

// Reduction steps of float images: each output pixel takes the minimum, maximum or sum (times
// sumScale) of the 2 × 2 source block at twice its position; the min-max forms keep the pair
// (minimum, maximum) in .x and .y, the first stage making that pair from one channel.
extern char const* const fMinReduction32fC1Fragment;
extern char const* const fMaxReduction32fC1Fragment;
extern char const* const fSumReduction32fC1Fragment;
extern char const* const fMinMaxReduction32fC1Fragment;
extern char const* const fMinMaxReductionFirstStage32fC1Fragment;

// Convolutions of float images with N × N kernels (`kernel`, row-major, the first row the
// texels below the centre, the first column those left of it), edge texels repeated.
extern char const* const fConvolutionShaderStr3x3_32fC1;
extern char const* const fConvolutionShaderStr5x5_32fC1;
extern char const* const fConvolutionShaderStr7x7_32fC1;
extern char const* const fConvolutionShaderStr9x9_32fC1;
extern char const* const fConvolutionShaderStr11x11_32fC1;
extern char const* const fConvolutionShaderStr15x15_32fC1;
// The 7 × 7 convolution whose 49 tap coordinates the vertex stage computes (texelWidth,
// texelHeight): for contexts with at least 49 varying vectors; the same results.
extern char const* const vShaderStr7x7;
extern char const* const fOptimizedConvolutionShaderStr7x7_32fC1;
// The 25 tap coordinates of a 5 × 5 window (textureCoordinate0 … 24; texelWidth, texelHeight).
extern char const* const vShaderStr5x5;
// The mean of the 2 × 2 block at each texel, first channel (texelWidth, texelHeight).
extern char const* const fBoxFilter_32fC1;

// One axis of a box blur (uniforms taps, anchor, axisX, axisY), reflect-101 border.
extern char const* const fSeparableBoxFragment;

// Box taps along one axis for custom passes, in both dialects (ES 1.00: _ES2): the vertex
// programs pass the N coordinates (textureCoordinate0 …, textureCenter in the middle) one
// texelHeight (1 × N) or texelWidth (N × 1) apart; the fragment programs average them.
extern char const* const vShaderStr1x5;
extern char const* const vShaderStr1x5_ES2;
extern char const* const vShaderStr5x1;
extern char const* const vShaderStr5x1_ES2;
extern char const* const fSeparableConvolutionShaderStr5x5;
extern char const* const fSeparableConvolutionShaderStr5x5_ES2;
extern char const* const vShaderStr1x7;
extern char const* const vShaderStr1x7_ES2;
extern char const* const vShaderStr7x1;
extern char const* const vShaderStr7x1_ES2;
extern char const* const fSeparableConvolutionShaderStr7x7;
extern char const* const fSeparableConvolutionShaderStr7x7_ES2;
extern char const* const vShaderStr1x9;
extern char const* const vShaderStr1x9_ES2;
extern char const* const vShaderStr9x1;
extern char const* const vShaderStr9x1_ES2;
extern char const* const fSeparableConvolutionShaderStr9x9;
extern char const* const fSeparableConvolutionShaderStr9x9_ES2;

// The overlay blend (s_inputImage1 the image, s_inputImage2 the drawn overlay; jfifImage 1 for
// a ycbcrJfif image), in both dialects.
extern char const* const gl_alpha_blend_shader_es3;
extern char const* const gl_alpha_blend_shader_es2;
// The fusions of an IR image with a visual image of the same size.
extern char const* const fBlendingFusionFragment;
extern char const* const fBlendingFusionFragment_ES2;
extern char const* const fThermalFusionFragment;
extern char const* const fPipFusionLutFragment;
extern char const* const fPipFusionFragment;
extern char const* const fPipFusionFragment_ES2;
extern char const* const fVantixFusionFragment;
extern char const* const fVantixFusionFragment_ES2;
extern char const* const fColorNightVisionFragment;
extern char const* const fColorNightVisionBilinearFragment;

// Edge-stopped up-sampling: the vertex program that passes the nine coordinates of a 3 × 3
// window one texel (texelWidth, texelHeight) apart, textureCoordinateIxJ with I the column and
// J the row (J = 0 the previous memory row); the edge map of four directional Sobel kernels
// (edge strength, exp(−alpha × edge)); and the sharpening of an IR image by the 3 × 3 mean
// weighted with exp(−alpha × (E − E_min)) of a visual edge map.
extern char const* const vShaderStr3x3;
extern char const* const fSuperResSobelStr3x3;
extern char const* const fVisAidedTrilateralSharpCalcExpStr3x3;

// The back-projection's reduction of a float image (s_inputImage1) by pixel area (`area`: the
// source's width and height, then the source pixels per output pixel along x and y), each
// output pixel the overlap-weighted mean of the source rectangle it covers.
extern char const* const fIbpAreaReduction32fC1;

// Trilateral up-sampling of a float image (s_inputF) with its edge map (s_inputEdgeExp:
// edge strength, exp(−alpha × edge)): output pixel (x, y) samples the image, the edges and the
// weights bilinearly at p = (grid.x × x − grid.z, grid.y × y − grid.z) and at p + (1, 0),
// (0, 1), (1, 1) (the best-quality form without normalisation: p − (1, 0), (0, 1), (1, 1)),
// each coordinate held to the image, and takes their mean weighted by the edge
// weights (plus 1e-6 in the divisor); the best-quality forms weight again with
// exp(−(v − mean)² × edge × beta). The u16c1 forms write the mean (normalised forms:
// minValIn + range × mean) held to 0 … 65535 and truncated (NaN: 0); the iterative form
// writes the best-quality mean as a float, held to the range of the values at its nine
// neighbour coordinates (the form for contexts without float-linear filtering: of its four taps).
extern char const* const fSuperResUpSampleStr;
extern char const* const fSuperResUpSampleNormalizedStr;
extern char const* const fSuperResUpSampleBestQualityStr;
extern char const* const fSuperResUpSampleBestQualityNormalizedStr;
// fSuperResUpSampleStr and fSuperResUpSampleBestQualityStr drawn from a frame's unit range and
// written as minValIn + range × mean.
extern char const* const fSuperResUpSampleFromUnitRangeStr;
extern char const* const fSuperResUpSampleBestQualityFromUnitRangeStr;
extern char const* const fSuperResIterativeUpSampleStr;
extern char const* const fSuperResIterativeUpSampleSWBilinearInterpolationStr;
// A float image enlarged by bilinear interpolation in the program (where the texture unit
// cannot filter float textures) and rounded to 16-bit counts, held to 0 … 65535 (NaN: 0):
// output pixel centres map onto input pixel centres, edge texels repeated.
extern char const* const fUpscaleAndConvert32fC1To16uC1Fragment;
// The affine map (I + affine.x) × affine.y + affine.z of a float image (normalisation and its
// inverse).
extern char const* const fAffine32fC1;
// The same map as the unit-range normalisation of a float image and its inverse.
extern char const* const fNormalizeC32fC1Fragment;
extern char const* const fDenormalizeC32fC1Fragment;
// 16-bit counts read from an integer image, mapped by (count + affine.x) × affine.y; and a
// float image mapped back to counts by affine.z + affine.y × value (held, truncated).
extern char const* const fCountsToUnitRange;
extern char const* const fUnitRangeToCounts;

// The on-screen sink's programs (s_inputImage): three-channel inputs as they are or through a
// cubic B-spline of four linear reads (textureWidth, textureHeight), three components out (an
// ES 3.00 vec3 outColor, gl_FragColor.xyz in ES 1.00: the target's fourth component is not
// written); the B-spline of four-channel inputs (fBiCubicFragment_8uC4 is the resampling
// filters' Keys cubic).
extern char const* const fSimpleFragment_8uC3;
extern char const* const fSimpleFragment_8uC3_ES2;
extern char const* const fBiCubicFragment_8uC3;
extern char const* const fBiCubicFragment_8uC3_ES2;
extern char const* const fSinkSplineFragment_8uC4;
extern char const* const fSinkSplineFragment_8uC4_ES2;

// Lens correction: each u16c1 output pixel read bilinearly at its centre moved by the
// displacement texture (s_inputImage, s_delta, textureWidth, textureHeight).
extern char const* const fLcfMapFragment;
// The dead-pixel map's 5 × 5 neighbourhood (texelWidth, texelHeight) and its eight-direction
// test with the damped map update (s_irImage, s_prevPixelMap, dampings, thresholds).
extern char const* const vShaderStrDeadPixelMap5x5;
extern char const* const fDeadPixelMapShaderStr5x5;
// A marked pixel takes the mean of its row neighbours (s_inputImage, s_deadPixelMap,
// deadPixelValue).
extern char const* const fDeadPixelReplacementAverage;
// The row neighbours of a texel: v_textureCoordinateL, v_texCoord, v_textureCoordinateR
// (texelWidth apart).
extern char const* const vShaderStrNeighbor;

// Fast approximate anti-aliasing (for a custom pass): uniforms rt_w and rt_h (one texel),
// FXAA_SUBPIX_SHIFT, FXAA_SPAN_MAX and FXAA_REDUCE_MUL; luma from the first three channels.
extern char const* const vAntiAliasingShaderStr;
extern char const* const fAntiAliasingShaderStr;

// The text of the built-in program of that name; null for any other name (and for null).
char const* findShaderProgram(char const* name);
// The names of the table, in its order.
std::vector<char const*> shaderProgramNames();

}  // namespace quarn::filterChain
