#pragma once

// The two image inputs of a GL fusion filter (an IR image and a visual image): each pin keeps
// its newest accepted buffer until the other has one. The IR pin's object goes through the
// filter's first conversion, the visual pin's through its second; a buffer is accepted when it
// is a non-empty GL buffer of the pin's pixel types.
//
// Held buffers are the senders', not copies: a delivered buffer must stay alive until the pair
// it belongs to has been fused.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/FilterResult.h"
#include "quarn/tools/EnumFlags.h"

namespace quarn::filterChain {

class GLBuffer;
class GLFilter;
class InputPin;
class Object;

class GLFusionInputs {
public:
    GLFusionInputs(InputPin const* irPin, EnumFlags<PixelType> irTypes, InputPin const* visualPin,
                   EnumFlags<PixelType> visualTypes);

    // Holds the object arriving on pin, replacing the one waiting there. errc 2 (logged) for an
    // object that is not an accepted buffer, which empties that pin's slot: the buffer waiting
    // there is its sender's, which has replaced it by the refused object (freed it, or drawn the
    // refused frame into it), so a pass with it would read freed memory or the refused pixels
    // (noBuffer instead,
    // when given, for an object that gives no GL buffer at all); errc 4 (logged) for another
    // pin. The context is the filter's concern: each looks for it where its input handling or
    // its run does (the object's context is never adopted).
    FilterResult take(GLFilter& filter, Object const& object, InputPin const& pin,
                      errc noBuffer = errc::invalidInput);
    // The same acceptance for a filter that keeps its pending buffers itself: the object, through
    // the first conversion (isIr) or the second, into slot when it is a non-empty GL buffer of
    // types; else slot emptied and noBuffer (no GL buffer at all) or errc 2, logged.
    static FilterResult takeInto(GLFilter& filter, Object const& object, bool isIr, EnumFlags<PixelType> types,
                                 GLBuffer const*& slot, errc noBuffer = errc::invalidInput);

    bool complete() const { return ir_ != nullptr && visual_ != nullptr; }
    GLBuffer const* ir() const { return ir_; }
    GLBuffer const* visual() const { return visual_; }
    // Forgets both, so that the next pair is collected anew.
    void clear() { ir_ = visual_ = nullptr; }

private:
    InputPin const* irPin_;
    InputPin const* visualPin_;
    EnumFlags<PixelType> irTypes_;
    EnumFlags<PixelType> visualTypes_;
    GLBuffer const* ir_ = nullptr;
    GLBuffer const* visual_ = nullptr;
};

}  // namespace quarn::filterChain
