/*
 * Makes frames without an input: a source update secures a GL context, brings the output buffer to
 * the set width, height and pixel type, clears it when one of the three has changed, and delivers
 * it in place. The parameter calls go through one static table into plain fields, and
 * updateFromSource reads those fields afresh, so a new size needs no dirty flag. An update through
 * a pin is refused.
 */
#include "core/filterchain/gl/filters/GLFakeSourceFilter.h"

#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"

namespace quarn::filterChain {

Filter* GLFakeSourceFilter::create() { return new GLFakeSourceFilter(); }

GLFakeSourceFilter::GLFakeSourceFilter() : output_(addOutputPin("output", this, DeviceType::gpuOpengl, {}, {})) {
    setName("FakeSourceFilter");
    setType(FilterType::source);
}

GLFakeSourceFilter::~GLFakeSourceFilter() = default;

char const* GLFakeSourceFilter::getDescription() const { return "A fake source filter"; }

void GLFakeSourceFilter::release() { delete this; }

ParameterTable<GLFakeSourceFilter> const& GLFakeSourceFilter::parameterTable() {
    using F = GLFakeSourceFilter;
    using T = ParameterTable<F>;
    static T const table{
        T::entry<&F::getWidth, &F::setWidth>("width"),
        T::entry<&F::getHeight, &F::setHeight>("height"),
        T::entry<&F::getPixelType, &F::setPixelType>("pixelType"),
    };
    return table;
}

int GLFakeSourceFilter::getParameterCount() const { return parameterTable().count(); }

void GLFakeSourceFilter::getParameter(int index, Parameter& parameter) const {
    parameterTable().get(*this, index, parameter);
}

void GLFakeSourceFilter::getParameter(char const* name, Parameter& parameter) const {
    parameterTable().get(*this, name, parameter);
}

void GLFakeSourceFilter::setParameter(Parameter const& parameter) { parameterTable().set(*this, parameter); }

// There is no program: the base initialisation runs whenever asked for and sets no flags.
bool GLFakeSourceFilter::compileShaders() { return compileShadersInContext(); }

void GLFakeSourceFilter::setOpenGLParameters() {}

FilterResult GLFakeSourceFilter::updateFromSource() {
    FilterResult const produced = guarded([&]() -> FilterResult {
        if (!isSuccess(verifyGlContext())) return reportFailure(errc::noOpenGlContext);
        GLBuffer& buffer = getOutputBuffer();
        // verifyGlContext sets only the filter's own context, so the buffer is handed it here,
        // before create.
        buffer.setContext(getContext());
        // Compared before create, since afterwards the change could no longer be seen: a width
        // going from 640 to 800 gives true, a second update at 800 gives false.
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
