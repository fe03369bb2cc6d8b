#pragma once

// Copies pixels between a buffer and a frame, in either direction, then hands both on: buffer
// to frame writes the buffer's pixels into the frame's infrared ("formatType" ir) or visual
// ("formatType" visual) pixels; frame to buffer reads them into the buffer.
//
// Pins: "input Buffer" and "input Format" (frameObject) in, "output Buffer" and "output Format"
// (frameObject) out; an inactive filter forwards each input to its output. The copy runs when
// both a buffer and a frame are pending. Unless a setting changed, a buffer copied into the
// frame before is not copied again, and a copy into a buffer is skipped while neither the
// buffer nor the frame's pixels changed identity since the last one. A buffer goes straight
// into the frame's memory only when its pixel type and size are the frame's own; anything else
// goes through the frame's setPixelData or setVisualData, which check it. A failed copy is
// tried again when the same buffer returns.
//
// Parameters, a fixed table: "isBlocking" (bool, true), "formatType" (unsigned int, 0; ir or
// visual only), "copyDirection" (enumeration, bufferToFrame), "numBuffers" (int, 2: back
// buffers of an asynchronous transfer), "streamType" (int, 0: the devices of the buffer pins).

#include "core/filterchain/Filter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::formats {
class Frame;
}  // namespace quarn::formats

namespace quarn::filterChain {

class FormatFramegrabberFilter : public GenericFilter {
public:
    enum class CopyDirection : int { bufferToFrame = 0, frameToBuffer = 1 };

    static char const* getInterfaceName();
    static Filter* create();

    FormatFramegrabberFilter();
    ~FormatFramegrabberFilter() override;

    char const* getDescription() const override;
    void release() override;

    using Filter::getParameter;
    int getParameterCount() const override;
    // std::out_of_range outside 0 to 4.
    void getParameter(int index, Parameter& parameter) const override;
    // std::invalid_argument "Parameter name is empty" or "Unsupported parameter name: <name>".
    void getParameter(char const* name, Parameter& parameter) const override;
    // std::invalid_argument for another name, or a "formatType" other than ir or visual.
    void setParameter(Parameter const& parameter) override;

    // Each setter marks the filter dirty only on a change.
    void setIsBlocking(bool isBlocking);
    bool isBlocking() const;
    // ir or visual only: std::invalid_argument otherwise.
    void setFormatType(DataType type);
    DataType getFormatType() const;
    // A change also drops the pending inputs.
    void setCopyDirection(CopyDirection direction);
    CopyDirection getCopyDirection() const;
    void setNumBackbuffers(int numBuffers);
    int getNumBackbuffers() const;

    // One copy and the deliveries of both objects.
    FilterResult update(Buffer const& buffer, formats::Frame& frame);
    FilterResult update(Buffer& buffer, formats::Frame const& frame);

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    FilterResult take(Object const* readOnly, Object* writable, InputPin const& pin);
    FilterResult tryCopy();
    FilterResult deliverBoth(Buffer const* constBuffer, Buffer* buffer, formats::Frame const* constFrame,
                             formats::Frame* frame);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::filterChain
