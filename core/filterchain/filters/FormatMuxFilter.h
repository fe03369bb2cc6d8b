#pragma once

// Gathers the parts of a frame into a format: FFF bytes (fff) and calibration text
// (calibration) as binary data, infrared (ir) and visual (visual) pixels as buffers, one input
// per data type. Each input loads what it receives into the target format's current frame
// (making an empty 1 × 1 frame when the format has none); an object whose frame identity was
// already taken on its input is not loaded again. When every input has received something
// since the last delivery, the frame goes out through "output" once and every input waits
// again.
//
// "overwriteTimestamp" stamps the frame's creation time with the wall-clock time of the
// frame identity of each fff or ir object. The target format is not owned.

#include "core/filterchain/Filter.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>

namespace quarn::formats {
class Format;
class Frame;
}  // namespace quarn::formats

namespace quarn::filterChain {

class FormatMuxFilter : public GenericFilter {
public:
    static char const* getInterfaceName();
    static Filter* create();

    FormatMuxFilter();
    explicit FormatMuxFilter(formats::Format& target);
    ~FormatMuxFilter() override;

    char const* getDescription() const override;
    void release() override;

    void setTargetFormat(formats::Format& target);
    // The input of the data type; one of that type already there is replaced (its pin is
    // destroyed and its state reset).
    InputPin* addInput(char const* name, DataType type);
    OutputPin* getOutputPin();

    // Pin 0 is "output", the inputs follow in ascending data type.
    Pin* getPin(int index) const override;
    Pin* getPin(int index) override;
    Pin* getPin(char const* name) const override;
    Pin* getPin(char const* name) override;
    int getNumPins() const override;

    bool getOverwriteTimestamp() const;
    void setOverwriteTimestamp(bool overwrite);

    // The target's current frame, made as an empty 1 × 1 image when it has none; null (logged)
    // when none can be made.
    formats::Frame* getCurrentFrame();

protected:
    FilterResult updateImpl(Object const& object, InputPin const& pin) override;

private:
    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
};

}  // namespace quarn::filterChain
