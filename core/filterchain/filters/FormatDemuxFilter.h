#pragma once

// Splits a frame into its parts, one output per part the caller adds: the frame object itself
// (frameObject), its infrared pixels (ir, u16c1) and its visual pixels (visual, u8c3 in
// full-range YCbCr). The pins live here, not in the base class's lists: "input" is pin 0, the
// outputs follow in the order they were added.
//
// Buffer outputs are served without pixel work while the frame is unchanged: a CPU output is
// attached to the frame's own memory and attached again only when the frame identity or the
// memory (address, stride or size) changes, so a frame whose pixels moved never leaves the
// output pointing at freed memory. Other outputs copy the pixels when the identity changes.

#include "core/filterchain/Filter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::filterChain {

class FormatDemuxFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    FormatDemuxFilter();
    ~FormatDemuxFilter() override;

    char const* getDescription() const override;
    void release() override;

    InputPin* getInputPin();
    // An output carrying the part of the given data type, on the given device:
    // std::logic_error "could not add output pin" when none results.
    OutputPin* addOutput(char const* name, DeviceType device, DataType type);
    // Adds an output entry: the lowest device flag (undefined without one) and the lowest data
    // type flag; the pixel types are ignored. std::invalid_argument, logged, without a data
    // type flag.
    OutputPin* addOutputPin(char const* name, Filter* filter, EnumFlags<DeviceType> deviceTypes,
                            EnumFlags<PixelType> pixelTypes, EnumFlags<DataType> dataTypes) override;
    using GenericFilter::addOutputPin;
    // Removes every output (buffer, pin, name); the input stays.
    void clearOutputs();
    void removePins() override;

    Pin* getPin(int index) const override;
    Pin* getPin(int index) override;
    Pin* getPin(char const* name) const override;
    Pin* getPin(char const* name) override;
    int getNumPins() const override;

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;
    FilterResult updateInlineImpl(Object& object, InputPin const& pin) override;

private:
    FilterResult updateOutputs(Object const& object, bool isInline);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::filterChain
