/*
 * Accepts the two images of a fusion and holds them as pointers. take() tells the pins apart by
 * address and picks the slot and pixel types that belong to that pin; takeInto() then converts,
 * checks and stores the buffer, or empties the slot when it refuses the object. A slot therefore
 * holds either null or the buffer last accepted for its pin.
 */
#include "core/filterchain/gl/filters/GLFusionInputs.h"

#include "core/filterchain/gl/GLBuffer.h"
#include "core/filterchain/gl/filters/GLFilter.h"

namespace quarn::filterChain {

GLFusionInputs::GLFusionInputs(InputPin const* irPin, EnumFlags<PixelType> irTypes, InputPin const* visualPin,
                               EnumFlags<PixelType> visualTypes)
    : irPin_(irPin), visualPin_(visualPin), irTypes_(irTypes), visualTypes_(visualTypes) {}

FilterResult GLFusionInputs::take(GLFilter& filter, Object const& object, InputPin const& pin, errc noBuffer) {
    bool const isIr = &pin == irPin_;
    // A foreign pin is refused before either slot is touched, so an image already waiting stays in
    // place.
    if (!isIr && &pin != visualPin_) return filter.reportFailure(errc::invalidInputPin);
    return takeInto(filter, object, isIr, isIr ? irTypes_ : visualTypes_, isIr ? ir_ : visual_, noBuffer);
}

FilterResult GLFusionInputs::takeInto(GLFilter& filter, Object const& object, bool isIr, EnumFlags<PixelType> types,
                                      GLBuffer const*& slot, errc noBuffer) {
    GLBuffer const* buffer = isIr ? filter.convertBuffer(object, PixelType::undefined)
                                  : filter.convertSecondBuffer(object, PixelType::undefined);
    if (buffer == nullptr) {
        slot = nullptr;
        return filter.reportFailure(noBuffer);
    }
    if (buffer->isEmpty() || !types.contains(buffer->pixelType)) {
        slot = nullptr;
        return filter.reportFailure(errc::invalidInput);
    }
    slot = buffer;
    return {};
}

}  // namespace quarn::filterChain
