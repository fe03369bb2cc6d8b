#pragma once

// The interface of a sink that shows each incoming image in a display window. It is built
// for one device type and has one input, "input", that accepts every pixel type; frames
// that arrive while the filter is inactive go nowhere. The device implementation supplies
// the window: showing a buffer, handling the window's events and resizing it.
//
// "delay" is stored for implementations that want it; getDelay and setDelay are virtual, and
// the parameter reaches an implementation's overrides.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterResult.h"
#include "quarn/tools/Size.h"

namespace quarn::filterChain {

class Buffer;

class DisplayFilter : public virtual Filter {
public:
    // The filter factory key, also the filter's name.
    static char const* getInterfaceName();

    // A sink with the pin "input" for deviceType and any pixel type. One parameter: "delay"
    // (int, 0).
    explicit DisplayFilter(DeviceType deviceType);

    char const* getDescription() const override;

    // Shows one buffer.
    virtual FilterResult update(Buffer const& buffer) = 0;
    // Lets the window handle its events; false when the user asked to stop.
    virtual bool poll() = 0;
    // Changes the size of the window.
    virtual void resize(quarn::Size size) = 0;
    // The framework's delivery of an object to a pin.
    using Filter::update;

    virtual void setDelay(int delay);
    virtual int getDelay() const;
    // Declared last: the destructor takes the last slots of the filter's own operations.
    ~DisplayFilter() override;

private:
    int delay_ = 0;
};

}  // namespace quarn::filterChain
