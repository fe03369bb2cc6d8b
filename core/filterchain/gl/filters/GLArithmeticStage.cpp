/*
 * Runs a two-image operation synchronously inside a caller's own pass. The constructor connects
 * the filter to an inline sink, and run feeds both inputs and picks the result up from that sink.
 */
#include "core/filterchain/gl/filters/GLArithmeticStage.h"

#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/gl/GLBuffer.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace quarn::filterChain {

GLArithmeticStage::GLArithmeticStage(ArithmeticOperationType operation, char const* name, char const* sinkName)
    : filter_(FilterFactory::instance().create<ArithmeticFilter>(DeviceType::gpuOpengl, name)),
      sink_(FilterFactory::instance().create<BufferSinkFilter>(DeviceType::undefined, sinkName)) {
    if (!filter_ || !sink_) throw std::runtime_error(std::string("The stage \"") + name + "\" cannot be created");
    filter_->setParameter(Parameter::fromEnum("arithmeticOperation", operation));
    sink_->setInline(true);
    filter_->getOutputPin()->connect(*sink_->getInputPin());
}

FilterResult GLArithmeticStage::run(GLBuffer const& input1, GLBuffer const& input2,
                                    std::shared_ptr<GLContext> const& context, GLBuffer const*& result) {
    filter_->setGLContext(context);
    FilterResult handed = filter_->getInputPin1()->receive(input1);
    // The first receive just parks its image; the draw and the delivery happen inside this second
    // one, so the sink is filled when it returns.
    if (isSuccess(handed)) handed = filter_->getInputPin2()->receive(input2);
    result = isSuccess(handed) ? dynamic_cast<GLBuffer const*>(sink_->getInlineBuffer()) : nullptr;
    return handed;
}

float glResizeFactorFor(int target, int length) {
    // With target 1 and length 41 the plain float quotient times 41 gives 0.99999994, which
    // truncates to 0; the next float up gives 1.
    return std::nextafter(static_cast<float>(target) / static_cast<float>(length),
                          std::numeric_limits<float>::infinity());
}

}  // namespace quarn::filterChain
