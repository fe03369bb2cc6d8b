// The OpenGL ES filters in the filter factory, in the order of the system's built-in table.

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/detail/LayerHooks.h"
#include "core/filterchain/gl/filters/GLAffineTransformFilter.h"
#include "core/filterchain/gl/filters/GLAgcFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticConstantFilter.h"
#include "core/filterchain/gl/filters/GLArithmeticFilter.h"
#include "core/filterchain/gl/filters/GLBlackAndWhiteFilter.h"
#include "core/filterchain/gl/filters/GLBlendingFusionFilter.h"
#include "core/filterchain/gl/filters/GLBoxFilter.h"
#include "core/filterchain/gl/filters/GLColorNightVisionFusionFilter.h"
#include "core/filterchain/gl/filters/GLConversionFilter.h"
#include "core/filterchain/gl/filters/GLConvolutionFilter.h"
#include "core/filterchain/gl/filters/GLCustomFilter.h"
#include "core/filterchain/gl/filters/GLDCTFilter.h"
#include "core/filterchain/gl/filters/GLDeadPixelMapFilter.h"
#include "core/filterchain/gl/filters/GLDeadPixelRemovalFilter.h"
#include "core/filterchain/gl/filters/GLEndianSwapFilter.h"
#include "core/filterchain/gl/filters/GLFakeSourceFilter.h"
#include "core/filterchain/gl/filters/GLIRColorizationFilter.h"
#include "core/filterchain/gl/filters/GLIbpFilter.h"
#include "core/filterchain/gl/filters/GLLensCorrectionFilter.h"
#include "core/filterchain/gl/filters/GLOverlayFilter.h"
#include "core/filterchain/gl/filters/GLPBOFilter.h"
#include "core/filterchain/gl/filters/GLPipFusionFilter.h"
#include "core/filterchain/gl/filters/GLReductionFilter.h"
#include "core/filterchain/gl/filters/GLReplaceDeadPixelsFilter.h"
#include "core/filterchain/gl/filters/GLResizeFilter.h"
#include "core/filterchain/gl/filters/GLRotateFilter.h"
#include "core/filterchain/gl/filters/GLSinkFilter.h"
#include "core/filterchain/gl/filters/GLSuperResolutionSobelFilter.h"
#include "core/filterchain/gl/filters/GLThermalFusionFilter.h"
#include "core/filterchain/gl/filters/GLTrilateralFilter.h"
#include "core/filterchain/gl/filters/GLVantixFusionFilter.h"
#include "core/filterchain/gl/filters/GLVisAidedTrilateralSharpFilter.h"
#include "core/filterchain/gl/filters/GLVisualAidedSuperresolutionFilter.h"

namespace quarn::filterChain::detail {

// Fills the filter factory with the OpenGL ES filters: each call hands over one name and the
// address of that class's create function. The function itself calls no create and makes no GL
// call. Every string repeats its class name exactly, but the two are separate arguments and the
// compiler does not compare them. The calls run from top to bottom, so the order of the lines is
// the order in which the factory receives the entries.
void registerGlFilters(FilterFactory& factory) {
    // Taking the address of create also ties the class into the program: a filter that no other
    // code mentions by type is still linked. Deleting a line leaves the class compiling, but this
    // function no longer makes it known to the factory.
    factory.registerStatic("GLBlackAndWhiteFilter", &GLBlackAndWhiteFilter::create);
    factory.registerStatic("GLAffineTransformFilter", &GLAffineTransformFilter::create);
    factory.registerStatic("GLConversionFilter", &GLConversionFilter::create);
    factory.registerStatic("GLIRColorizationFilter", &GLIRColorizationFilter::create);
    // The list is not grouped by kind: four fusions stand together from here to GLPipFusionFilter,
    // yet GLColorNightVisionFusionFilter follows twelve entries after the last of them. Sorting
    // the lines would change the registration order.
    factory.registerStatic("GLVantixFusionFilter", &GLVantixFusionFilter::create);
    factory.registerStatic("GLBlendingFusionFilter", &GLBlendingFusionFilter::create);
    factory.registerStatic("GLThermalFusionFilter", &GLThermalFusionFilter::create);
    factory.registerStatic("GLPipFusionFilter", &GLPipFusionFilter::create);
    factory.registerStatic("GLResizeFilter", &GLResizeFilter::create);
    factory.registerStatic("GLDeadPixelMapFilter", &GLDeadPixelMapFilter::create);
    factory.registerStatic("GLReplaceDeadPixelsFilter", &GLReplaceDeadPixelsFilter::create);
    factory.registerStatic("GLLensCorrectionFilter", &GLLensCorrectionFilter::create);
    factory.registerStatic("GLEndianSwapFilter", &GLEndianSwapFilter::create);
    factory.registerStatic("GLFakeSourceFilter", &GLFakeSourceFilter::create);
    // Not the same entry as GLArithmeticFilter, ten entries further down. Exchanging the create
    // functions of two such lines would go unnoticed by the compiler as long as their types match,
    // and each name would then stand for the other class.
    factory.registerStatic("GLArithmeticConstantFilter", &GLArithmeticConstantFilter::create);
    factory.registerStatic("GLRotateFilter", &GLRotateFilter::create);
    factory.registerStatic("GLSuperResolutionSobelFilter", &GLSuperResolutionSobelFilter::create);
    factory.registerStatic("GLCustomFilter", &GLCustomFilter::create);
    factory.registerStatic("GLSinkFilter", &GLSinkFilter::create);
    factory.registerStatic("GLColorNightVisionFusionFilter", &GLColorNightVisionFusionFilter::create);
    factory.registerStatic("GLPBOFilter", &GLPBOFilter::create);
    // The spelling differs from its relatives and has to stay: "VisualAided" here but "VisAided"
    // in GLVisAidedTrilateralSharpFilter, and "Superresolution" here but "SuperResolution" in
    // GLSuperResolutionSobelFilter. A typo in the string still compiles.
    factory.registerStatic("GLVisualAidedSuperresolutionFilter", &GLVisualAidedSuperresolutionFilter::create);
    factory.registerStatic("GLTrilateralFilter", &GLTrilateralFilter::create);
    factory.registerStatic("GLIbpFilter", &GLIbpFilter::create);
    factory.registerStatic("GLArithmeticFilter", &GLArithmeticFilter::create);
    factory.registerStatic("GLConvolutionFilter", &GLConvolutionFilter::create);
    factory.registerStatic("GLDCTFilter", &GLDCTFilter::create);
    factory.registerStatic("GLReductionFilter", &GLReductionFilter::create);
    factory.registerStatic("GLVisAidedTrilateralSharpFilter", &GLVisAidedTrilateralSharpFilter::create);
    factory.registerStatic("GLOverlayFilter", &GLOverlayFilter::create);
    factory.registerStatic("GLAgcFilter", &GLAgcFilter::create);
    factory.registerStatic("GLDeadPixelRemovalFilter", &GLDeadPixelRemovalFilter::create);
    // A further filter needs both its header among the includes and a line in this list; the
    // includes follow an order of their own.
    factory.registerStatic("GLBoxFilter", &GLBoxFilter::create);
}

}  // namespace quarn::filterChain::detail
