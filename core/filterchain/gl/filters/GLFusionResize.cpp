#include "core/filterchain/gl/filters/GLFusionResize.h"

#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/detail/ErrorLog.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"
#include "core/filterchain/gl/filters/ShaderPrograms.h"
#include "core/filterchain/gl/filters/detail/TeardownRecord.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <string>

namespace quarn::filterChain {

namespace {

std::atomic<bool> failFusionResize{false};

constexpr char glFusionResizeSignature[] = "GLFusionResize::fit";

// target / source, raised by the least step when the resize's truncated size target falls a
// pixel short; the resize samples by the size ratio, so the step changes no sample.
float glFusionScaleFactor(int target, int source) {
    float factor = static_cast<float>(target) / static_cast<float>(source);
    if (static_cast<int>(factor * static_cast<float>(source)) < target) {
        factor = std::nextafter(factor, std::numeric_limits<float>::infinity());
    }
    return factor;
}

}  // namespace

GLFusionResize::GLFusionResize(InterpolationType interpolation)
    : resize_(std::make_unique<GLResizeFilter>()),
      sink_(std::make_unique<BufferSinkFilter>()),
      toFloat_(vIdentityShaderStr, fConvert16uC1To32fC1Fragment, "Fusion signal to float"),
      toCounts_(vIdentityShaderStr, fConvert32fC1To16uC1Fragment, "Fusion signal to counts") {
    resize_->setName("Resize filter");
    resize_->setInterpolation(interpolation);
    sink_->setName("Resize sink filter");
    sink_->setInline(true);
    resize_->getOutputPin()->connect(*sink_->getInputPin());
    toFloat_.filter().setParameter(Parameter("outputPixelType", static_cast<int>(PixelType::f32c1)));
    toCounts_.filter().setParameter(Parameter("outputPixelType", static_cast<int>(PixelType::u16c1)));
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
    std::shared_ptr<GLContext> const context = owner.getContext();
    bool const viaFloat = image.pixelType == PixelType::u16c1 && resize_->getInterpolation() == InterpolationType::cubic;
    GLBuffer const* source = &image;
    if (viaFloat) {
        source = toFloat_.run(image, context);
        if (source == nullptr) return {};
    }
    resize_->setGLContext(context);
    resize_->setScaleFactor(glFusionScaleFactor(width, image.width), glFusionScaleFactor(height, image.height));
    FilterResult const handed = resize_->getInputPin()->receive(*source);
    if (!isSuccess(handed)) return handed;
    result = dynamic_cast<GLBuffer const*>(sink_->getInlineBuffer());
    if (viaFloat && result != nullptr) result = toCounts_.run(*result, context);
    return {};
}

namespace detail {
void setFailFusionResizeForTesting(bool fail) { failFusionResize.store(fail); }
}  // namespace detail

}  // namespace quarn::filterChain
