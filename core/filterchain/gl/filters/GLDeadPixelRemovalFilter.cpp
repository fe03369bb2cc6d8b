/*
 * Mends dead pixels by chaining two inner filters behind a single pair of pins. The constructor
 * connects the map filter's output to the replacement filter's map input, and the replacement's
 * output to a sink. For each frame, run feeds the input to the map filter, then to the
 * replacement's infrared input, takes the mended image from the sink and delivers it. The inner
 * filters work in the composite's OpenGL context, which has to reach them before the first frame
 * does, and parameters are passed on to whichever of them accepts the name.
 */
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
std::shared_ptr<Filter> createRemovalPart(char const* typeName) {
    // The factory returns a plain owning pointer, which stays unowned until the shared_ptr below
    // takes it; the mismatch branch therefore has to release it before throwing.
    Filter* made = FilterFactory::instance().create(typeName, nullptr);
    if (dynamic_cast<T*>(made) == nullptr) {
        if (made != nullptr) made->release();
        throw std::logic_error("GLDeadPixelRemovalFilter internal error");
    }
    return std::shared_ptr<Filter>(made, [](Filter* filter) { delete filter; });
}

}  // namespace

Filter* GLDeadPixelRemovalFilter::create() { return new GLDeadPixelRemovalFilter(); }

// The name, the pins, then the inner filters and the sink.
GLDeadPixelRemovalFilter::GLDeadPixelRemovalFilter() {
    setName("DeadPixelRemovalFilter");
    EnumFlags<PixelType> const types = EnumFlags<PixelType>(PixelType::u16c1) | PixelType::f32c1;
    InputPin* input = addInputPin("input", this, DeviceType::gpuOpengl, types, {});
    input->forwardOnInactiveFilterTo(addOutputPin("output", this, DeviceType::gpuOpengl, types, {}));
    mapFilter_ = createRemovalPart<GLDeadPixelMapFilter>("GLDeadPixelMapFilter");
    replaceFilter_ = createRemovalPart<GLReplaceDeadPixelsFilter>("GLReplaceDeadPixelsFilter");
    sink_ = FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, "Sink filter");
    if (!sink_) throw std::logic_error("GLDeadPixelRemovalFilter internal error");
    // run fetches the result through getInlineBuffer, which is why the sink is switched to inline
    // mode.
    sink_->setInline(true);
    // The pins are found by name, and a refused connection ends construction, so no composite
    // exists with a broken chain.
    if (!mapFilter().getPin("output")->connect(replaceFilter().getPin("input DeadPixelMap")) ||
        !replaceFilter().getPin("output")->connect(sink_->getPin("input"))) {
        throw std::logic_error("GLDeadPixelRemovalFilter internal error");
    }
}

GLDeadPixelRemovalFilter::~GLDeadPixelRemovalFilter() = default;

GLDeadPixelMapFilter& GLDeadPixelRemovalFilter::mapFilter() const {
    // createRemovalPart has already checked this type, so the cast holds. The reference is mutable
    // even though the method is const, because a shared_ptr does not pass constness on to its
    // object.
    return dynamic_cast<GLDeadPixelMapFilter&>(*mapFilter_);
}

GLReplaceDeadPixelsFilter& GLDeadPixelRemovalFilter::replaceFilter() const {
    return dynamic_cast<GLReplaceDeadPixelsFilter&>(*replaceFilter_);
}

char const* GLDeadPixelRemovalFilter::getDescription() const { return "A filter that replace dead pixels"; }

void GLDeadPixelRemovalFilter::release() { delete this; }

void GLDeadPixelRemovalFilter::setGLContext(std::shared_ptr<GLContext> const& context) {
    GLFilter::setGLContext(context);
    shareContext();
}

void GLDeadPixelRemovalFilter::setGLContext(std::shared_ptr<GLContext>&& context) {
    // The argument may be empty after the move, so shareContext reads the context back from the
    // base class.
    GLFilter::setGLContext(std::move(context));
    shareContext();
}

void GLDeadPixelRemovalFilter::shareContext() {
    mapFilter().setGLContext(getContext());
    replaceFilter().setGLContext(getContext());
}

int GLDeadPixelRemovalFilter::getParameterCount() const {
    return mapFilter().getParameterCount() + replaceFilter().getParameterCount();
}

void GLDeadPixelRemovalFilter::getParameter(int, Parameter&) const { throw std::logic_error("Not implemented"); }

void GLDeadPixelRemovalFilter::getParameter(char const* name, Parameter& parameter) const {
    // An exception from the map filter is taken to mean that the name is not its own.
    // "highDamping" is answered there, while a name it rejects goes to the replacement filter,
    // whose exception reaches the caller.
    try {
        mapFilter().getParameter(name, parameter);
    } catch (std::exception const&) {
        replaceFilter().getParameter(name, parameter);
    }
}

void GLDeadPixelRemovalFilter::setParameter(Parameter const& parameter) {
    try {
        mapFilter().setParameter(parameter);
    } catch (std::exception const&) {
        replaceFilter().setParameter(parameter);
    }
}

FilterResult GLDeadPixelRemovalFilter::updateImpl(Object const& object, InputPin const&) {
    // A null second argument marks the object as read-only, so the replacement writes to a buffer
    // of its own.
    return run(object, nullptr);
}

FilterResult GLDeadPixelRemovalFilter::updateInlineImpl(Object& object, InputPin const&) {
    // The same object is passed twice, once for reading and once as permission to mend it in
    // place.
    return run(object, &object);
}

FilterResult GLDeadPixelRemovalFilter::run(Object const& object, Object* writable) {
    // Activity is tested before anything else, so an inactive composite reports this error even
    // for an unusable buffer.
    if (!isActive()) return reportFailure(errc::filterInactive);
    // An input that cannot be mended is refused before a context is looked for.
    auto const* arriving = dynamic_cast<Buffer const*>(&object);
    if (arriving == nullptr || arriving->isEmpty() || arriving->pixelType != PixelType::u16c1) {
        return reportFailure(errc::invalidInput);
    }
    FilterResult const checked = guarded([&]() -> FilterResult {
        // Given no context, the composite makes its own through the context factory and hands it
        // to both inner filters (the replacement reads the map texture the map filter drew, so
        // both work in one context); a failure is the errc 13 the map filter would give, answered
        // by the composite before either inner filter runs.
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        return {};
    });
    if (!isSuccess(checked)) return checked;
    // A context the composite has just made for itself has not yet been handed on; one set from
    // outside was shared by setGLContext.
    if (!mapFilter().getContext()) shareContext();
    GLBuffer* target = writable != nullptr ? convertBuffer(*writable, PixelType::undefined) : nullptr;
    // When there is no writable object, or its conversion gives nothing, the frame takes the
    // read-only path.
    GLBuffer const* input = target != nullptr ? target : convertBuffer(object, PixelType::undefined);
    // Tested again because the earlier check saw the arriving buffer, not the converted one.
    if (input == nullptr || input->isEmpty() || input->pixelType != PixelType::u16c1) {
        return reportFailure(errc::invalidInput);
    }
    // Set for every frame, because the mode chosen for the previous frame would otherwise stay in
    // force.
    replaceFilter().setInline(target != nullptr);
    // The inner pins are found by name; one that is not an input pin throws std::bad_cast.
    FilterResult const mapped = dynamic_cast<InputPin&>(*mapFilter().getPin("input")).receive(*input);
    if (!isSuccess(mapped)) return mapped;
    // The infrared frame must come second: the map filter has by now passed its map along the
    // connection, and the replacement needs it for this same frame.
    auto& replaceIr = dynamic_cast<InputPin&>(*replaceFilter().getPin("input IR"));
    FilterResult const replaced = target != nullptr ? replaceIr.receiveInline(*target) : replaceIr.receive(*input);
    if (!isSuccess(replaced)) return replaced;
    auto const* mended = dynamic_cast<GLBuffer const*>(sink_->getInlineBuffer());
    // With no OpenGL buffer in the sink the call still succeeds, but nothing is delivered.
    if (mended == nullptr) return {};
    return static_cast<OutputPin*>(getPin("output"))->deliver(*mended);
}

}  // namespace quarn::filterChain
