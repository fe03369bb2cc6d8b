#pragma once

// Pins: the named ends through which filters exchange objects. An output pin hands what it
// delivers to the one input pin connected to it, which runs its filter's processing. Each pin
// states the devices, pixel types and kinds of data it accepts; an empty set accepts anything,
// and two pins connect only when their sets of each kind meet.
//
// A pin never points at a destroyed pin: destroying a pin clears every pin still connected to
// it, including earlier partners that a later connect left pointing at it.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/FilterResult.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/PropagateConst.h"

#include <memory>
#include <mutex>

namespace quarn::filterChain {

class Filter;
class InputPin;
class Object;
class OutputPin;

// The three accepted sets of a pin.
struct StreamType {
    EnumFlags<DeviceType> deviceTypes;
    EnumFlags<PixelType> pixelTypes;
    EnumFlags<DataType> dataTypes;
};

class Pin {
public:
    // name must not be null (std::invalid_argument "Pin name is nullptr"); it is copied.
    Pin(char const* name, Filter* filter, EnumFlags<DeviceType> deviceTypes, EnumFlags<PixelType> pixelTypes,
        EnumFlags<DataType> dataTypes);
    Pin(char const* name, Filter* filter, StreamType const& streamType);
    // Clears the connection of every pin that still points at this one.
    virtual ~Pin();
    Pin(Pin const&) = delete;
    Pin& operator=(Pin const&) = delete;

    // Whether the accepted sets of the two pins agree, compared devices first, then pixel
    // types, then data types. The first disagreement is logged as "Could not connect pins
    // <this> (<set>) and <other> (<set>)".
    virtual bool checkConnect(Pin const& other) const;

    // Waits for the partner's filter, then for the owning filter (never for the partner pin,
    // which would come back here); the first failure, or success.
    virtual FilterResult waitForFinish();

    char const* getName() const;
    Filter* getFilter() const { return filter_; }

    EnumFlags<DeviceType> getDeviceTypes() const { return deviceTypes_; }
    void setDeviceTypes(EnumFlags<DeviceType> deviceTypes) { deviceTypes_ = deviceTypes; }
    EnumFlags<PixelType> getPixelTypes() const { return pixelTypes_; }
    void setPixelTypes(EnumFlags<PixelType> pixelTypes) { pixelTypes_ = pixelTypes; }
    EnumFlags<DataType> getDataType() const { return dataTypes_; }
    void setDataType(EnumFlags<DataType> dataTypes) { dataTypes_ = dataTypes; }

    // An inactive pin neither delivers nor receives.
    bool isActive() const;
    void setActive(bool active);

    // The pin mutex (not owned): an output pin holds it for its whole downstream delivery.
    std::recursive_mutex* getMutext() const;
    void setMutext(std::recursive_mutex* mutex);

    Pin* getConnected() const { return connected_; }
    bool isConnected() const { return connected_ != nullptr; }
    // Active, connected, and the partner active.
    bool isAvailable() const;

    // Checks both ways, then connects both pins to each other. Earlier partners of either pin
    // keep pointing at it until they are disconnected. false for null or disagreeing sets.
    bool connect(Pin* other);
    // Records other as the partner without touching other; false for null.
    bool receiveConnection(Pin* other);
    // Clears this pin's partner only; the partner keeps pointing here.
    void disconnect();

protected:
    // The partner when it is an input pin, else null.
    InputPin* getConnectedInput() const;

private:
    // Repoints this pin and keeps the partners' lists of referring pins in step.
    void setConnected(Pin* other);

    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
    Filter* filter_;
    Pin* connected_ = nullptr;
    EnumFlags<DeviceType> deviceTypes_;
    EnumFlags<PixelType> pixelTypes_;
    EnumFlags<DataType> dataTypes_;
};

class InputPin : public Pin {
public:
    using Pin::Pin;

    // Runs the owning filter's update (or, while passthrough is on and the filter inactive,
    // forwards to the passthrough target or drops the object). A std::system_error thrown by
    // the filter becomes its code with the filter as origin.
    virtual FilterResult receive(Object const& object);
    virtual FilterResult receiveInline(Object& object);

    using Pin::connect;
    bool connect(OutputPin& output);

    // Enables passthrough to target (null: drop) while the owning filter is inactive. Once only
    // (std::logic_error); target must be of the same filter and agree with this pin
    // (std::invalid_argument).
    void forwardOnInactiveFilterTo(OutputPin* target);

private:
    bool passthrough_ = false;
    OutputPin* forwardTarget_ = nullptr;
};

class OutputPin : public Pin {
public:
    using Pin::Pin;

    // Hands the object to the connected input pin under the pin mutex; success while this pin
    // is inactive; errc 5 with the owner as origin when no input pin is connected.
    virtual FilterResult deliver(Object const& object);
    virtual FilterResult deliverInline(Object& object);

    using Pin::connect;
    bool connect(InputPin& input);
};

}  // namespace quarn::filterChain
