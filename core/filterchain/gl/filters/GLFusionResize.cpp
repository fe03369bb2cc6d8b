/*
 * Brings an image to an exact size by running it through a resize filter connected to an inline
 * sink. makeFusionResize() builds and connects the pair; fitFusionImage() then sets both scale
 * factors, pushes the image into the filter's input pin and reads the result back from the sink.
 * The size that comes out is compared with the one asked for, so a mismatch ends as a failure and
 * not as a wrongly sized image.
 */
#include "core/filterchain/gl/filters/GLFusionResize.h"

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quarn::filterChain {

namespace {

std::atomic<bool> failFusionResize{false};

constexpr char glFusionResizeSignature[] = "fitFusionImage";

}  // namespace

void makeFusionResize(InterpolationType interpolation, FusionResizeFilter& filter, FusionResizeSink& sink) {
    // Both objects go straight into the caller's pointers, so a throw for a missing sink leaves
    // the filter set and the sink null.
    filter = FilterFactory::instance().create<ResizeFilter>(DeviceType::gpuOpengl, "Resize filter");
    if (!filter) throw std::logic_error("makeFusionResize: the filter factory gave no resize filter");
    filter->setParameter(Parameter::fromEnum("interpolation", interpolation));
    sink = FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, "Resize sink filter");
    if (!sink) throw std::logic_error("makeFusionResize: the filter factory gave no resize sink");
    sink->setInline(true);
    if (!filter->getOutputPin()->connect(*sink->getInputPin())) {
        throw std::logic_error("makeFusionResize: the resize filter does not connect to its sink");
    }
}

namespace {

// The resized image, or null when the resize delivered none; a failure of the resize itself is
// returned as it is.
FilterResult resized(GLFilter& owner, ResizeFilter* filter, BufferSinkFilter* sink, GLBuffer const& image, int width,
                     int height, GLBuffer const*& result) {
    // Success with result still null means "no image"; fitFusionImage() turns that into
    // executionFailed.
    if (failFusionResize.load()) return {};
    if (filter == nullptr || sink == nullptr) return {};
    filter->setGLContext(owner.getContext());
    filter->setParameter(Parameter("scaleFactorX", detail::fusionScaleFactor(width, image.width)));
    filter->setParameter(Parameter("scaleFactorY", detail::fusionScaleFactor(height, image.height)));
    FilterResult const handed = filter->getInputPin()->receive(image);
    if (!isSuccess(handed)) return handed;
    result = dynamic_cast<GLBuffer const*>(sink->getBuffer());
    return {};
}

}  // namespace

FilterResult fitFusionImage(GLFilter& owner, ResizeFilter* filter, BufferSinkFilter* sink, GLBuffer const& image,
                            int width, int height, GLBuffer const*& fitted) {
    // Set before any work, so after a failure fitted still points at the image in its old size;
    // check the returned result before using it.
    fitted = &image;
    if (image.width == width && image.height == height) return {};
    GLBuffer const* result = nullptr;
    FilterResult const done = resized(owner, filter, sink, image, width, height, result);
    if (!isSuccess(done)) return done;
    if (result == nullptr || result->width != width || result->height != height) {
        detail::logError(glFusionResizeSignature, "The inner resize gave no image of " + std::to_string(width) + "x" +
                                                      std::to_string(height));
        return owner.reportFailure(errc::executionFailed);
    }
    fitted = result;
    return {};
}

namespace detail {

// The resize samples by the size ratio, so the step changes no sample.
float fusionScaleFactor(int target, int source) {
    float factor = static_cast<float>(target) / static_cast<float>(source);
    // Truncation can lose a pixel: for target 512 and source 656 the float quotient is slightly
    // low, the product is about 511.99997 and the cast gives 511. One step up with nextafter makes
    // the product 512.
    if (static_cast<int>(factor * static_cast<float>(source)) < target) {
        factor = std::nextafter(factor, std::numeric_limits<float>::infinity());
    }
    return factor;
}

void setFailFusionResizeForTesting(bool fail) { failFusionResize.store(fail); }
}  // namespace detail

}  // namespace quarn::filterChain
