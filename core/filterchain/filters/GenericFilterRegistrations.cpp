// The generic filters of the framework in the filter factory, in the order of the system's
// built-in table.

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/BufferConversionFilter.h"
#include "core/filterchain/BufferSinkFilter.h"
#include "core/filterchain/SplitFilter.h"
#include "core/filterchain/detail/LayerHooks.h"
#include "core/filterchain/filters/BackBufferFilter.h"
#include "core/filterchain/filters/BufferSourceFilter.h"
#include "core/filterchain/filters/BufferSyncFilter.h"
#include "core/filterchain/filters/CameraFrameToFffFilter.h"
#include "core/filterchain/filters/ExportFilter.h"
#include "core/filterchain/filters/FakeSinkFilter.h"
#include "core/filterchain/filters/FormatDemuxFilter.h"
#include "core/filterchain/filters/FormatFramegrabberFilter.h"
#include "core/filterchain/filters/FormatMuxFilter.h"
#include "core/filterchain/filters/FormatSourceFilter.h"
#include "core/filterchain/filters/IdentityFilter.h"
#include "core/filterchain/filters/ImageSinkFilter.h"
#include "core/filterchain/filters/SkipFilter.h"

namespace quarn::filterChain::detail {

// Pairs the name of each filter class with the address of its static create function, so that the
// factory can make a filter from its name alone. Both halves of a line must come from the same
// class, or a name would produce a different filter. A new generic filter needs its include above
// and a line here. Registration happens when this function is called, not during static
// initialisation, so the names are unknown to the factory before that.
void registerGenericFilters(FilterFactory& factory) {
    factory.registerStatic(IdentityFilter::getInterfaceName(), &IdentityFilter::create);
    // A filter made this way skips nothing until setPredicate is called.
    factory.registerStatic(SkipFilter::getInterfaceName(), &SkipFilter::create);
    factory.registerStatic(SplitFilter::getInterfaceName(), &SplitFilter::create);
    factory.registerStatic(BufferSourceFilter::getInterfaceName(), &BufferSourceFilter::create);
    factory.registerStatic(BufferSinkFilter::getInterfaceName(), &BufferSinkFilter::create);
    factory.registerStatic(BufferConversionFilter::getInterfaceName(), &BufferConversionFilter::create);
    factory.registerStatic(BackBufferFilter::getInterfaceName(), &BackBufferFilter::create);
    factory.registerStatic(CameraFrameToFffFilter::getInterfaceName(), &CameraFrameToFffFilter::create);
    factory.registerStatic(FakeSinkFilter::getInterfaceName(), &FakeSinkFilter::create);
    factory.registerStatic(BufferSyncFilter::getInterfaceName(), &BufferSyncFilter::create);
    factory.registerStatic(ExportFilter::getInterfaceName(), &ExportFilter::create);
    factory.registerStatic(ImageSinkFilter::getInterfaceName(), &ImageSinkFilter::create);
    factory.registerStatic(FormatDemuxFilter::getInterfaceName(), &FormatDemuxFilter::create);
    // create passes no target and adds no inputs, so the caller still has to use setTargetFormat
    // and addInput.
    factory.registerStatic(FormatMuxFilter::getInterfaceName(), &FormatMuxFilter::create);
    // Starts without a format; updateFromSource fails until one with a loaded image is set.
    factory.registerStatic(FormatSourceFilter::getInterfaceName(), &FormatSourceFilter::create);
    factory.registerStatic(FormatFramegrabberFilter::getInterfaceName(), &FormatFramegrabberFilter::create);
}

}  // namespace quarn::filterChain::detail
