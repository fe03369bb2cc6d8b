/*
 * Looks up GLSL source text at run time by the identifier of the variable that holds it, and lists
 * the identifiers that can be asked for. Both requests walk the same constant table, so a name
 * taken from the list can be handed straight to the lookup. Nothing is compiled here and no GL
 * context is needed: callers get plain pointers to text and build the programs themselves. The
 * table is not modified after start-up, so the calls need no particular order and no locking.
 */
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/detail/LayerHooks.h"

#include <cstring>
#include <iterator>

// The texts live by filter family in ShaderPrograms<Family>.cpp; this file keeps the identity
// vertex programs, which every family's filters use, and the one table of named programs.

namespace quarn::filterChain {

// Positions pass through untransformed, so the vertices must already be in clip space: a quad from
// -1 to 1 covers the whole viewport. The attribute slots are fixed in the text, position at 0 and
// texture coordinate at 1, and the vertex arrays have to be set up to match. The version directive
// must stay first and keep its newline, since GLSL ES accepts it only at the start and a directive
// ends with its line.
char const* const vIdentityShaderStr =
    "#version 300 es\n"
    "layout(location = 0) in vec4 vPosition;\n"
    "layout(location = 1) in vec2 vTex;\n"
    "out vec2 v_texCoord;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTex;\n"
    "}\n";

// Without a version directive the text is compiled as GLSL ES 1.00, which has no layout
// qualifiers. The attribute locations are therefore not fixed here: whoever links the program
// binds them by name before linking or queries them afterwards. A fragment program paired with it
// has to be GLSL ES 1.00 too and read the varying under the same name, v_texCoord.
char const* const vIdentityShader_ES2 =
    "attribute vec4 vPosition;\n"
    "attribute vec2 vTex;\n"
    "varying vec2 v_texCoord;\n"
    "void main() {\n"
    "    gl_Position = vPosition;\n"
    "    v_texCoord = vTex;\n"
    "}\n";

namespace {

// Pairs a lookup name with the variable holding the text. It keeps the variable's address rather
// than its value, because an address is a constant expression even when the variable is defined in
// another source file. The table is thus complete before any dynamic initialization runs, whatever
// the order of the source files.
struct NamedShaderProgram {
    char const* name;
    // Dereferenced only when a lookup matches, so the pointer to the text is read at that moment
    // and not copied into the table.
    char const* const* text;
};

// Builds both members from one token, so name and variable cannot drift apart:
// CALVORA_NAMED(fAffine32fC1) gives {"fAffine32fC1", &fAffine32fC1}. Renaming a shader variable
// therefore also changes the string that callers must look up.
#define CALVORA_NAMED(text) {#text, &text}
// A text can be found by name only if it has an entry here; defining the variable alone is not
// enough. The row order is the order in which names are listed and searched, and no sorting is
// assumed. The ES 2 variants are separate entries, and a lookup never switches between variants:
// "fAffine32fC1_ES2" finds nothing although "fAffine32fC1" is present.
NamedShaderProgram const shaderProgramTable[] = {
    CALVORA_NAMED(vIdentityShaderStr),
    CALVORA_NAMED(vIdentityShader_ES2),
    CALVORA_NAMED(fSimpleFragment_8uC4),
    CALVORA_NAMED(fSimpleFragment_8uC4_ES2),
    CALVORA_NAMED(fSimpleFragment_32fC1),
    CALVORA_NAMED(fIRColorizationShader),
    CALVORA_NAMED(fIRColorizationBilinearShader),
    CALVORA_NAMED(fIRColorizationNoShiftShader),
    CALVORA_NAMED(fIRColorizationBilinearNoShiftShader),
    CALVORA_NAMED(fYCbCrJFIFToBGRAFragment),
    CALVORA_NAMED(fYCbCrJFIFToBGRAFragment_ES2),
    CALVORA_NAMED(fYCbCr601ToBGRAFragment),
    CALVORA_NAMED(fYCbCr601ToBGRAFragment_ES2),
    CALVORA_NAMED(fRGBToBGRAFragment),
    CALVORA_NAMED(fRGBToBGRAFragment_ES2),
    CALVORA_NAMED(fRGBToRGBAFragment),
    CALVORA_NAMED(fRGBToRGBAFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToRGBFragment),
    CALVORA_NAMED(fYCbCrJFIFToRGBFragment_ES2),
    CALVORA_NAMED(fYCbCr601ToRGBFragment),
    CALVORA_NAMED(fYCbCr601ToRGBFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToBGRFragment),
    CALVORA_NAMED(fYCbCrJFIFToBGRFragment_ES2),
    CALVORA_NAMED(fYCbCr601ToBGRFragment),
    CALVORA_NAMED(fYCbCr601ToBGRFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToRGBAFragment),
    CALVORA_NAMED(fYCbCrJFIFToRGBAFragment_ES2),
    CALVORA_NAMED(fYCbCr601ToRGBAFragment),
    CALVORA_NAMED(fYCbCr601ToRGBAFragment_ES2),
    CALVORA_NAMED(fYCbCrJFIFToHSVFragment),
    CALVORA_NAMED(fYCbCrJFIFToHSVFragment_ES2),
    CALVORA_NAMED(fHSVToYCbCrJFIFFragment),
    CALVORA_NAMED(fHSVToYCbCrJFIFFragment_ES2),
    CALVORA_NAMED(fRGBToYCbCrJFIFFragment),
    CALVORA_NAMED(fRGBToYCbCrJFIFFragment_ES2),
    CALVORA_NAMED(fConvert16uC1To32fC1Fragment),
    CALVORA_NAMED(fConvert32fC1To16uC1Fragment),
    CALVORA_NAMED(fConvertCounts16uC1To32fC1Fragment),
    CALVORA_NAMED(fSimpleFragment_BW),
    CALVORA_NAMED(fSimpleFragment_BW_ES2),
    CALVORA_NAMED(fEndianSwapFragment),
    CALVORA_NAMED(fNearestFragment_8uC4),
    CALVORA_NAMED(fNearestFragment_8uC4_ES2),
    CALVORA_NAMED(fBilinearFragment_8uC4),
    CALVORA_NAMED(fBilinearFragment_8uC4_ES2),
    CALVORA_NAMED(fBiCubicFragment_8uC4),
    CALVORA_NAMED(fBiCubicFragment_8uC4_ES2),
    CALVORA_NAMED(fBilinearFragment_32fC1),
    CALVORA_NAMED(fBiCubicFragment_32fC1),
    CALVORA_NAMED(fSimpleFragment_16uC1),
    CALVORA_NAMED(fBilinearFragment_16uC1),
    CALVORA_NAMED(fSeparableBoxFragment),
    CALVORA_NAMED(vShaderStr1x5),
    CALVORA_NAMED(vShaderStr1x5_ES2),
    CALVORA_NAMED(vShaderStr5x1),
    CALVORA_NAMED(vShaderStr5x1_ES2),
    CALVORA_NAMED(fSeparableConvolutionShaderStr5x5),
    CALVORA_NAMED(fSeparableConvolutionShaderStr5x5_ES2),
    CALVORA_NAMED(vShaderStr1x7),
    CALVORA_NAMED(vShaderStr1x7_ES2),
    CALVORA_NAMED(vShaderStr7x1),
    CALVORA_NAMED(vShaderStr7x1_ES2),
    CALVORA_NAMED(fSeparableConvolutionShaderStr7x7),
    CALVORA_NAMED(fSeparableConvolutionShaderStr7x7_ES2),
    CALVORA_NAMED(vShaderStr1x9),
    CALVORA_NAMED(vShaderStr1x9_ES2),
    CALVORA_NAMED(vShaderStr9x1),
    CALVORA_NAMED(vShaderStr9x1_ES2),
    CALVORA_NAMED(fSeparableConvolutionShaderStr9x9),
    CALVORA_NAMED(fSeparableConvolutionShaderStr9x9_ES2),
    CALVORA_NAMED(fConvolutionShaderStr3x3_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr5x5_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr7x7_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr9x9_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr11x11_32fC1),
    CALVORA_NAMED(fConvolutionShaderStr15x15_32fC1),
    CALVORA_NAMED(vShaderStr7x7),
    CALVORA_NAMED(fOptimizedConvolutionShaderStr7x7_32fC1),
    CALVORA_NAMED(vShaderStr5x5),
    CALVORA_NAMED(fBoxFilter_32fC1),
    CALVORA_NAMED(fMinReduction32fC1Fragment),
    CALVORA_NAMED(fMaxReduction32fC1Fragment),
    CALVORA_NAMED(fSumReduction32fC1Fragment),
    CALVORA_NAMED(fMinMaxReduction32fC1Fragment),
    CALVORA_NAMED(fMinMaxReductionFirstStage32fC1Fragment),
    CALVORA_NAMED(fAddC8uC1Fragment),
    CALVORA_NAMED(fAddC8uC1Fragment_ES2),
    CALVORA_NAMED(fAddC16uC1Fragment),
    CALVORA_NAMED(fAddC32fC1Fragment),
    CALVORA_NAMED(fMulC8uC1Fragment),
    CALVORA_NAMED(fMulC8uC1Fragment_ES2),
    CALVORA_NAMED(fMulC16uC1Fragment),
    CALVORA_NAMED(fMulC32fC1Fragment),
    CALVORA_NAMED(fDivC8uC1Fragment),
    CALVORA_NAMED(fDivC8uC1Fragment_ES2),
    CALVORA_NAMED(fDivC16uC1Fragment),
    CALVORA_NAMED(fDivC32fC1Fragment),
    CALVORA_NAMED(fSubC8uC1Fragment),
    CALVORA_NAMED(fSubC8uC1Fragment_ES2),
    CALVORA_NAMED(fSubC16uC1Fragment),
    CALVORA_NAMED(fSubC32fC1Fragment),
    CALVORA_NAMED(fAdd32fC1Fragment),
    CALVORA_NAMED(fMul32fC1Fragment),
    CALVORA_NAMED(fDiv32fC1Fragment),
    CALVORA_NAMED(fSub32fC1Fragment),
    CALVORA_NAMED(gl_alpha_blend_shader_es3),
    CALVORA_NAMED(gl_alpha_blend_shader_es2),
    CALVORA_NAMED(fBlendingFusionFragment),
    CALVORA_NAMED(fBlendingFusionFragment_ES2),
    CALVORA_NAMED(fThermalFusionFragment),
    CALVORA_NAMED(fPipFusionLutFragment),
    CALVORA_NAMED(fPipFusionFragment),
    CALVORA_NAMED(fPipFusionFragment_ES2),
    CALVORA_NAMED(fVantixFusionFragment),
    CALVORA_NAMED(fVantixFusionFragment_ES2),
    CALVORA_NAMED(fColorNightVisionFragment),
    CALVORA_NAMED(fColorNightVisionBilinearFragment),
    CALVORA_NAMED(vShaderStr3x3),
    CALVORA_NAMED(fSuperResSobelStr3x3),
    CALVORA_NAMED(fVisAidedTrilateralSharpCalcExpStr3x3),
    CALVORA_NAMED(fIbpAreaReduction32fC1),
    CALVORA_NAMED(fSuperResUpSampleStr),
    CALVORA_NAMED(fSuperResUpSampleNormalizedStr),
    CALVORA_NAMED(fSuperResUpSampleBestQualityStr),
    CALVORA_NAMED(fSuperResUpSampleBestQualityNormalizedStr),
    CALVORA_NAMED(fSuperResUpSampleFromUnitRangeStr),
    CALVORA_NAMED(fSuperResUpSampleBestQualityFromUnitRangeStr),
    CALVORA_NAMED(fSuperResIterativeUpSampleStr),
    CALVORA_NAMED(fSuperResIterativeUpSampleSWBilinearInterpolationStr),
    CALVORA_NAMED(fUpscaleAndConvert32fC1To16uC1Fragment),
    CALVORA_NAMED(fAffine32fC1),
    CALVORA_NAMED(fNormalizeC32fC1Fragment),
    CALVORA_NAMED(fDenormalizeC32fC1Fragment),
    CALVORA_NAMED(fCountsToUnitRange),
    CALVORA_NAMED(fUnitRangeToCounts),
    CALVORA_NAMED(fSimpleFragment_8uC3),
    CALVORA_NAMED(fSimpleFragment_8uC3_ES2),
    CALVORA_NAMED(fBiCubicFragment_8uC3),
    CALVORA_NAMED(fBiCubicFragment_8uC3_ES2),
    CALVORA_NAMED(fSinkSplineFragment_8uC4),
    CALVORA_NAMED(fSinkSplineFragment_8uC4_ES2),
    CALVORA_NAMED(fLcfMapFragment),
    CALVORA_NAMED(vShaderStrDeadPixelMap5x5),
    CALVORA_NAMED(fDeadPixelMapShaderStr5x5),
    CALVORA_NAMED(fDeadPixelReplacementAverage),
    CALVORA_NAMED(vShaderStrNeighbor),
    CALVORA_NAMED(vAntiAliasingShaderStr),
    CALVORA_NAMED(fAntiAliasingShaderStr),
};
#undef CALVORA_NAMED

}  // namespace

// The vector belongs to the caller, but its elements point to string literals that live as long as
// the program and must not be freed.
std::vector<char const*> shaderProgramNames() {
    std::vector<char const*> names;
    // The element count is known at compile time, so the vector allocates once and the loop never
    // regrows it.
    names.reserve(std::size(shaderProgramTable));
    for (auto const& program : shaderProgramTable) names.push_back(program.name);
    return names;
}

// Linear search for an exact, case-sensitive match of the whole name. The returned text is
// borrowed from the shader variable, so the caller neither frees nor changes it.
char const* findShaderProgram(char const* name) {
    // strcmp on a null pointer is undefined behaviour, so a null name is answered here, the same
    // way as an unknown one.
    if (name == nullptr) return nullptr;
    for (auto const& program : shaderProgramTable) {
        // Compares characters rather than addresses, so a name assembled at run time or read from
        // a setting matches as well as a literal does.
        if (std::strcmp(program.name, name) == 0) return *program.text;
    }
    // An unknown name, the empty string included, is reported only by this null; nothing is logged
    // or thrown, so callers have to test the result before passing it to a shader compile.
    return nullptr;
}

// Forwards to the public lookup, so both entry points give identical answers, null included. The
// qualified definition compiles only while an included header declares this function inside detail
// with the same signature.
char const* detail::findShaderProgramText(char const* name) { return findShaderProgram(name); }

}  // namespace quarn::filterChain
