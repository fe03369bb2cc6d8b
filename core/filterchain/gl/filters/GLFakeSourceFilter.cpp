#include "core/filterchain/gl/filters/GLFakeSourceFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/detail/GLContextGuard.h"

namespace quarn::filterChain {

Filter* GLFakeSourceFilter::create() { return new GLFakeSourceFilter(); }

GLFakeSourceFilter::GLFakeSourceFilter() : output_(addOutputPin("output", this, DeviceType::gpuOpengl, {}, {})) {
    setName("FakeSourceFilter");
    setType(FilterType::source);
    setParameterTable(ParameterTable({
        ParameterTable::entry("width", this, &GLFakeSourceFilter::getWidth, &GLFakeSourceFilter::setWidth),
        ParameterTable::entry("height", this, &GLFakeSourceFilter::getHeight, &GLFakeSourceFilter::setHeight),
        ParameterTable::entry("pixelType", this, &GLFakeSourceFilter::getPixelType, &GLFakeSourceFilter::setPixelType),
    }));
}

GLFakeSourceFilter::~GLFakeSourceFilter() = default;

char const* GLFakeSourceFilter::getDescription() const { return "A fake source filter"; }

void GLFakeSourceFilter::release() { delete this; }

bool GLFakeSourceFilter::compileShaders() {
    if (!getContextPtr()) return false;
    detail::GLContextGuard const current(getContextPtr());
    if (!current.active()) return false;
    if (!isInitialized() || isReinitializeRequested()) {
        GLFilter::init();
        setInitialized(true);
        setReinitialize(false);
    }
    return true;
}

void GLFakeSourceFilter::setOpenGLParameters() {}

FilterResult GLFakeSourceFilter::updateFromSource() {
    FilterResult const produced = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        GLBuffer& buffer = getOutputBuffer();
        buffer.setContext(getContext());
        bool const allocate = buffer.width != width_ || buffer.height != height_ || buffer.pixelType != pixelType_;
        if (!buffer.create(width_, height_, pixelType_, {})) return reportFailure(errc::executionFailed);
        // A new image starts cleared, as the CPU test source's does.
        if (allocate) buffer.zero();
        return {};
    });
    if (!isSuccess(produced)) return produced;
    return output_->deliverInline(getOutputBuffer());
}

FilterResult GLFakeSourceFilter::updateImpl(Object const&, InputPin const&) {
    return reportFailure(errc::sourceFilterNotUpdatable);
}

}  // namespace quarn::filterChain
