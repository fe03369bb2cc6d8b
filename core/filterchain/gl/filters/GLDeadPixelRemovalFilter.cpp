#include "core/filterchain/gl/filters/GLDeadPixelRemovalFilter.h"

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLDeadPixelMapFilter.h"
#include "core/filterchain/gl/filters/GLReplaceDeadPixelsFilter.h"

#include <exception>
#include <stdexcept>

namespace quarn::filterChain {

namespace {

template <typename T>
std::unique_ptr<T, FilterRelease> createRemovalPart(char const* typeName) {
    Filter* made = FilterFactory::instance().create(typeName, nullptr);
    auto* typed = dynamic_cast<T*>(made);
    if (typed == nullptr) {
        if (made != nullptr) made->release();
        throw std::logic_error("GLDeadPixelRemovalFilter internal error");
    }
    return std::unique_ptr<T, FilterRelease>(typed);
}

}  // namespace

Filter* GLDeadPixelRemovalFilter::create() { return new GLDeadPixelRemovalFilter(); }

GLDeadPixelRemovalFilter::GLDeadPixelRemovalFilter()
    : input_(addInputPin("input", this, DeviceType::gpuOpengl,
                         EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1, {})),
      output_(addOutputPin("output", this, DeviceType::gpuOpengl,
                           EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1, {})),
      mapFilter_(createRemovalPart<GLDeadPixelMapFilter>("GLDeadPixelMapFilter")),
      replaceFilter_(createRemovalPart<GLReplaceDeadPixelsFilter>("GLReplaceDeadPixelsFilter")),
      sink_(FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, "Sink filter")) {
    setName("DeadPixelRemovalFilter");
    input_->forwardOnInactiveFilterTo(output_);
    if (!sink_) throw std::logic_error("GLDeadPixelRemovalFilter internal error");
    sink_->setInline(true);
    if (!mapFilter_->getOutputPin()->connect(*replaceFilter_->getInputPinDeadPixelMap()) ||
        !replaceFilter_->getOutputPin()->connect(*sink_->getInputPin())) {
        throw std::logic_error("GLDeadPixelRemovalFilter internal error");
    }
}

GLDeadPixelRemovalFilter::~GLDeadPixelRemovalFilter() = default;

char const* GLDeadPixelRemovalFilter::getDescription() const { return "A filter that replace dead pixels"; }

void GLDeadPixelRemovalFilter::release() { delete this; }

void GLDeadPixelRemovalFilter::setGLContext(std::shared_ptr<GLContext> const& context) {
    GLFilter::setGLContext(context);
    shareContext();
}

void GLDeadPixelRemovalFilter::setGLContext(std::shared_ptr<GLContext>&& context) {
    GLFilter::setGLContext(std::move(context));
    shareContext();
}

void GLDeadPixelRemovalFilter::shareContext() {
    mapFilter_->setGLContext(getContext());
    replaceFilter_->setGLContext(getContext());
}

int GLDeadPixelRemovalFilter::getParameterCount() const {
    return mapFilter_->getParameterCount() + replaceFilter_->getParameterCount();
}

void GLDeadPixelRemovalFilter::getParameter(int, Parameter&) const { throw std::logic_error("Not implemented"); }

void GLDeadPixelRemovalFilter::getParameter(char const* name, Parameter& parameter) const {
    try {
        mapFilter_->getParameter(name, parameter);
    } catch (std::exception const&) {
        replaceFilter_->getParameter(name, parameter);
    }
}

void GLDeadPixelRemovalFilter::setParameter(Parameter const& parameter) {
    try {
        mapFilter_->setParameter(parameter);
    } catch (std::exception const&) {
        replaceFilter_->setParameter(parameter);
    }
}

FilterResult GLDeadPixelRemovalFilter::updateImpl(Object const& object, InputPin const&) {
    return run(object, nullptr);
}

FilterResult GLDeadPixelRemovalFilter::updateInlineImpl(Object& object, InputPin const&) {
    return run(object, &object);
}

FilterResult GLDeadPixelRemovalFilter::run(Object const& object, Object* writable) {
    if (!isActive()) return reportFailure(errc::filterInactive);
    GLBuffer* target = writable != nullptr ? convertBuffer(*writable, PixelType::undefined) : nullptr;
    GLBuffer const* input = target != nullptr ? target : convertBuffer(object, PixelType::undefined);
    if (input == nullptr || input->isEmpty() || input->pixelType != PixelType::u16c1) {
        return reportFailure(errc::invalidInput);
    }
    FilterResult const checked = guarded([&]() -> FilterResult {
        // Given no context, the composite makes its own through the context factory.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        return {};
    });
    if (!isSuccess(checked)) return checked;
    if (!mapFilter_->getContext()) shareContext();
    replaceFilter_->setInline(target != nullptr);
    FilterResult const mapped = mapFilter_->getInputPin()->receive(*input);
    if (!isSuccess(mapped)) return mapped;
    FilterResult const replaced = target != nullptr ? replaceFilter_->getInputPinIR()->receiveInline(*target)
                                                    : replaceFilter_->getInputPinIR()->receive(*input);
    if (!isSuccess(replaced)) return replaced;
    auto const* mended = dynamic_cast<GLBuffer const*>(sink_->getBuffer());
    if (mended == nullptr) return {};
    return output_->deliver(*mended);
}

}  // namespace quarn::filterChain
