#pragma once

// The interface of the filter that colours 16-bit IR pixels through a colour look-up table
// arriving on a second input. The pairing of the two inputs, the skipping of unchanged frames
// and the delivery are shared by every device, so this interface runs the update itself;
// the device supplies three operations: take the IR pixels, apply the table, hand out the
// result.
//
// IR frames and tables may arrive in either order; one output is produced per completed
// pair, and a later arrival of the same kind replaces the waiting one. A waiting IR frame is
// kept only as its FrameId (its pixels were already taken by setIrPixels); a waiting table
// is the sender's object, which must live until the pair completes. While the filter is
// inactive, tables are ignored and IR frames pass on at "output" unchanged.

#include "core/filterchain/Filter.h"
#include "core/filterchain/FrameId.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/optional"

namespace quarn::filterChain {

class Buffer;
class ColorLut;

class IRColorizationFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // Pins: "input LUT" (any device and pixel type, colorLut), "input IR" (deviceTypes,
    // u16c1, ir), "output" (deviceTypes, u8c3, visual). No parameters.
    explicit IRColorizationFilter(EnumFlags<DeviceType> deviceTypes);
    ~IRColorizationFilter() override;

    char const* getDescription() const override;

    InputPin* getInputLutPin() const { return inputLut_; }
    InputPin* getInputIrPin() const { return inputIr_; }
    OutputPin* getOutputPin() const { return output_; }

    // The IR frame and the table of the last computed output; zero until one is computed.
    FrameId getSrcPreviousFrame() const { return srcPreviousFrame_; }
    FrameId getSrcPreviousFrameLut() const { return srcPreviousFrameLut_; }

protected:
    // A table on "input LUT": errc 1 when it is no ColorLut. An IR frame on "input IR":
    // errc 2 unless it is a non-empty u16c1 buffer, else setIrPixels. Once both are there,
    // the table is applied unless the filter is clean and both frames are those of the last
    // output, and the result (errc 7 when there is none) goes out in place on "output".
    // errc 4 for a pin of another filter. Failures name this filter and are logged; those of
    // setIrPixels and applyLUT are returned as they come.
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

    // Takes the IR pixels for the next applyLUT.
    virtual FilterResult setIrPixels(Buffer const& irPixels) = 0;
    // Writes the coloured image of the taken pixels into the result buffer.
    virtual FilterResult applyLUT(ColorLut const& lut) = 0;
    // The result buffer, owned by the implementation.
    virtual Buffer* getResult() = 0;

private:
    FilterResult onLut(Object const& object);
    FilterResult onIr(Object const& object);
    FilterResult produceOutput();

    InputPin* inputLut_ = nullptr;
    InputPin* inputIr_ = nullptr;
    OutputPin* output_ = nullptr;
    // The IR frame whose pixels setIrPixels took: its id, not the sender's buffer, which may be
    // gone or rewritten by the time a table arrives in a later update.
    quarn::optional<FrameId> pendingIr_;
    ColorLut const* pendingLut_ = nullptr;   // the sender's table, not owned
    FrameId srcPreviousFrame_{};
    FrameId srcPreviousFrameLut_{};
};

}  // namespace quarn::filterChain
