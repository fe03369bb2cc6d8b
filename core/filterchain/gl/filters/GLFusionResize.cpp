#include "core/filterchain/gl/filters/GLFusionResize.h"

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quarn::filterChain {

namespace {

std::atomic<bool> failFusionResize{false};

constexpr char glFusionResizeSignature[] = "GLFusionResize::fit";

}  // namespace

GLFusionResize::GLFusionResize() = default;

void GLFusionResize::make(InterpolationType interpolation) {
    resize_ = FilterFactory::instance().create<ResizeFilter>(DeviceType::gpuOpengl, "Resize filter");
    if (!resize_) throw std::logic_error("GLFusionResize: the filter factory gave no resize filter");
    resize_->setParameter(Parameter::fromEnum("interpolation", interpolation));
    sink_ = FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, "Resize sink filter");
    if (!sink_) throw std::logic_error("GLFusionResize: the filter factory gave no resize sink");
    sink_->setInline(true);
    if (!resize_->getOutputPin()->connect(*sink_->getInputPin())) {
        throw std::logic_error("GLFusionResize: the resize filter does not connect to its sink");
    }
}

GLFusionResize::~GLFusionResize() {
    releaseSink();
    releaseFilter();
}

void GLFusionResize::releaseFilter() {
    if (!resize_) return;
    resize_.reset();
    detail::noteTeardown("resize filter");
}

void GLFusionResize::releaseSink() {
    if (!sink_) return;
    sink_.reset();
    detail::noteTeardown("resize sink");
}

FilterResult GLFusionResize::fit(GLFilter& owner, GLBuffer const& image, int width, int height,
                                 GLBuffer const*& fitted) {
    fitted = &image;
    if (image.width == width && image.height == height) return {};
    GLBuffer const* result = nullptr;
    FilterResult const done = resized(owner, image, width, height, result);
    if (!isSuccess(done)) return done;
    if (result == nullptr || result->width != width || result->height != height) {
        detail::logError(glFusionResizeSignature, "The inner resize gave no image of " + std::to_string(width) + "x" +
                                                      std::to_string(height));
        return owner.reportFailure(errc::executionFailed);
    }
    fitted = result;
    return {};
}

FilterResult GLFusionResize::resized(GLFilter& owner, GLBuffer const& image, int width, int height,
                                     GLBuffer const*& result) {
    if (failFusionResize.load()) return {};
    if (!resize_ || !sink_) return {};
    resize_->setGLContext(owner.getContext());
    resize_->setParameter(Parameter("scaleFactorX", detail::fusionScaleFactor(width, image.width)));
    resize_->setParameter(Parameter("scaleFactorY", detail::fusionScaleFactor(height, image.height)));
    FilterResult const handed = resize_->getInputPin()->receive(image);
    if (!isSuccess(handed)) return handed;
    result = dynamic_cast<GLBuffer const*>(sink_->getInlineBuffer());
    return {};
}

namespace detail {

// The resize samples by the size ratio, so the step changes no sample.
float fusionScaleFactor(int target, int source) {
    float factor = static_cast<float>(target) / static_cast<float>(source);
    if (static_cast<int>(factor * static_cast<float>(source)) < target) {
        factor = std::nextafter(factor, std::numeric_limits<float>::infinity());
    }
    return factor;
}

void setFailFusionResizeForTesting(bool fail) { failFusionResize.store(fail); }
}  // namespace detail

}  // namespace quarn::filterChain
