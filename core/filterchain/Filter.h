#pragma once

// The base class of every filter: a name, a role, the flags that steer how the framework
// drives the filter (dirty, inline, active, asynchronous), named input and output pins, the
// parameter registry, the membership in a pipeline, the hooks a pipeline calls, and the
// dispatch of arriving objects to the filter's own processing.
//
// Device bases derive from Filter virtually, so that an implementation deriving from a device
// base and a device-independent interface holds one Filter. Filters end only through their
// virtual release(); owners hold them in std::unique_ptr<Filter, FilterRelease>.

#include "core/filterchain/Enumerations.h"
#include "core/filterchain/FilterResult.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/ParameterRegistry.h"
#include "core/filterchain/Pin.h"
#include "quarn/tools/EnumFlags.h"
#include "quarn/tools/PropagateConst.h"

#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

namespace quarn::filterChain {

class Buffer;
class BufferConversionFilter;
class CLContext;
class ConversionFilter;
class Filter;
class GLContext;
class Object;
class Pipeline;

// The deleter of owning filter and pipeline pointers: calls release().
struct FilterRelease {
    void operator()(Filter* filter) const noexcept;
};

using FilterPtr = std::unique_ptr<Filter, FilterRelease>;

// The pins of one direction of a filter, found through the filter's numbering of all its pins
// (inputs first, then outputs), so that a range of output pins skips the inputs.
template <typename T>
class PinRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = int;
        using pointer = T*;
        using reference = T&;

        iterator(Filter const* filter, int index) : filter_(filter), index_(index) {}

        T& operator*() const;
        T* operator->() const { return &**this; }
        iterator& operator++();
        iterator operator++(int) {
            iterator previous = *this;
            ++*this;
            return previous;
        }
        bool operator==(iterator const& other) const { return filter_ == other.filter_ && index_ == other.index_; }
        bool operator!=(iterator const& other) const { return !(*this == other); }

    private:
        Filter const* filter_;
        int index_;
    };

    explicit PinRange(Filter const* filter) : filter_(filter) {}

    iterator begin() const { return ++iterator(filter_, -1); }
    iterator end() const;

private:
    Filter const* filter_;
};

class Filter {
public:
    virtual ~Filter();
    Filter(Filter const&) = delete;
    Filter& operator=(Filter const&) = delete;

    virtual bool setup();
    virtual DeviceType getDeviceType() const = 0;
    virtual char const* getDescription() const = 0;

    // Pins are numbered inputs first, in the order added, then outputs; null for an index
    // outside. By name: the first input of that name, else the first output, else null.
    virtual Pin* getPin(int index) const;
    virtual Pin* getPin(int index);
    virtual Pin* getPin(char const* name) const;
    virtual Pin* getPin(char const* name);

    // The creating forms make and own a pin with the owner filter and accepted sets; the
    // recording forms list a pin the caller keeps. A null name, owner or pin throws
    // std::invalid_argument; a name already used in that direction logs "There's already a pin
    // with this name: <name>" and gives null.
    virtual InputPin* addInputPin(char const* name, Filter* filter, EnumFlags<DeviceType> deviceTypes,
                                  EnumFlags<PixelType> pixelTypes, EnumFlags<DataType> dataTypes);
    virtual InputPin* addInputPin(char const* name, InputPin* pin);
    virtual OutputPin* addOutputPin(char const* name, Filter* filter, EnumFlags<DeviceType> deviceTypes,
                                    EnumFlags<PixelType> pixelTypes, EnumFlags<DataType> dataTypes);
    virtual OutputPin* addOutputPin(char const* name, OutputPin* pin);

    virtual int getNumPins() const;
    // Empties both lists; owned pins are destroyed (their partners are cleared).
    virtual void removePins();

    // The update of a source filter by its pipeline. The base is no source: it logs and
    // returns errc 21 with the filter as origin.
    virtual FilterResult updateFromSource();

    virtual void release() = 0;

    virtual int getParameterCount() const;
    // Replace the given parameter with the registry's; the registry's exceptions pass.
    virtual void getParameter(int index, Parameter& parameter) const;
    virtual void getParameter(char const* name, Parameter& parameter) const;
    virtual void setParameter(Parameter const& parameter);

    // Waits until asynchronous work of the filter has ended; the base returns success.
    virtual FilterResult waitForFinish();

    // Hooks; the base versions do nothing.
    virtual void reset();
    virtual void beforeConnection();
    virtual void afterConnection();
    virtual void addedToPipeline();
    virtual void removedFromPipeline();

    // The base keeps no contexts: it returns empty pointers and ignores what it is given. The
    // moving forms pass on to the copying forms, which filters that keep contexts override.
    virtual std::shared_ptr<GLContext> getGLContext() const;
    virtual void setGLContext(std::shared_ptr<GLContext> const& context);
    virtual void setGLContext(std::shared_ptr<GLContext>&& context);
    virtual std::shared_ptr<CLContext> getCLContext() const;
    virtual void setCLContext(std::shared_ptr<CLContext> const& context);
    virtual void setCLContext(std::shared_ptr<CLContext>&& context);

protected:
    // The filter's processing of an object that arrived on one of its input pins. Declared
    // here, between the contexts and the conversions, to keep the order of the virtual table.
    virtual FilterResult updateImpl(Object const& object, InputPin const& pin) = 0;
    // The base runs updateImpl.
    virtual FilterResult updateInlineImpl(Object& object, InputPin const& pin);

public:
    // Turns an input into a buffer of the target device and pixel type: the input itself when
    // nothing needs converting, else the buffer held by a private chain (a device conversion,
    // then a pixel conversion u16c1 <-> f32c1, each followed by an inline sink), valid until
    // the next conversion on the same chain; null on failure. Other pixel pairs are not
    // converted. The Second forms use a second, independent chain.
    virtual Buffer const* convertBuffer(Buffer& buffer, DeviceType sourceDevice, DeviceType targetDevice,
                                        PixelType sourcePixelType, PixelType targetPixelType);
    virtual Buffer const* convertBuffer(Buffer const& buffer, DeviceType sourceDevice, DeviceType targetDevice,
                                        PixelType sourcePixelType, PixelType targetPixelType);
    virtual Buffer const* convertSecondBuffer(Buffer& buffer, DeviceType sourceDevice, DeviceType targetDevice,
                                              PixelType sourcePixelType, PixelType targetPixelType);
    virtual Buffer const* convertSecondBuffer(Buffer const& buffer, DeviceType sourceDevice,
                                              DeviceType targetDevice, PixelType sourcePixelType,
                                              PixelType targetPixelType);
    // The short forms take the source device and pixel type from the buffer; a target pixel
    // type of undefined asks for no pixel conversion.
    Buffer const* convertBuffer(Buffer& buffer, DeviceType targetDevice, PixelType targetPixelType);
    Buffer const* convertBuffer(Buffer const& buffer, DeviceType targetDevice, PixelType targetPixelType);
    Buffer const* convertSecondBuffer(Buffer& buffer, DeviceType targetDevice, PixelType targetPixelType);
    Buffer const* convertSecondBuffer(Buffer const& buffer, DeviceType targetDevice, PixelType targetPixelType);

    // Make or reuse the chain's device conversion filter ("Conversion filter", joining this
    // filter's pipeline) and set its conversion; null when the pair has no conversion type or
    // a filter cannot be made.
    BufferConversionFilter* createConversionFilter(DeviceType sourceDevice, DeviceType targetDevice);
    BufferConversionFilter* createSecondConversionFilter(DeviceType sourceDevice, DeviceType targetDevice);
    // Make or reuse the chain's pixel conversion filter (the factory's "ConversionFilter" of
    // the device) and set its type; null for a pair other than u16c1 <-> f32c1.
    ConversionFilter* createPixelConversionFilter(PixelType sourcePixelType, PixelType targetPixelType,
                                                  DeviceType device);
    ConversionFilter* createSecondPixelConversionFilter(PixelType sourcePixelType, PixelType targetPixelType,
                                                        DeviceType device);

    // Identity and flags.
    char const* getName() const;
    void setName(char const* name);
    unsigned long getId() const;
    void setId(unsigned long id);
    int getMajorVersion() const;
    int getMinorVersion() const;
    void setVersion(int major, int minor);
    FilterType getType() const;
    void setType(FilterType type);
    bool isDirty() const;
    void setDirty(bool dirty);
    bool isInline() const;
    void setInline(bool isInline);
    bool isAsync() const;
    void setAsync(bool isAsync);
    bool isActive() const;
    // A change of value marks the filter dirty.
    void setActive(bool active);
    // The mutex a pipeline lends its members (not owned; the base never locks it).
    void setMutex(std::recursive_mutex* mutex) { mutex_ = mutex; }

    // Membership. setPipeline moves the filter to another pipeline (with its ownership when
    // the old pipeline owned it) or out of any; ownership that no pipeline takes is released,
    // so the caller must not use a pipeline-owned filter after setPipeline(nullptr).
    Pipeline const* getPipeline() const;
    Pipeline* getPipelinePtr();
    void setPipeline(Pipeline* pipeline);

    PinRange<InputPin> getInputPins() const { return PinRange<InputPin>(this); }
    PinRange<InputPin> getInputPins() { return PinRange<InputPin>(this); }
    PinRange<OutputPin> getOutputPins() const { return PinRange<OutputPin>(this); }
    PinRange<OutputPin> getOutputPins() { return PinRange<OutputPin>(this); }

    ParameterRegistry& getParameterRegistry();
    ParameterRegistry const& getParameterRegistry() const;
    // By value, through the virtual forms (so that their overrides are honoured).
    Parameter getParameter(int index) const;
    Parameter getParameter(char const* name) const;

    // The typed setter: moves the value into the member and marks the filter dirty when it
    // differs; false when it was equal.
    template <typename T>
    bool updateParameter(T& member, T value) {
        if (member == value) return false;
        member = std::move(value);
        setDirty(true);
        return true;
    }

    // The ordinary delivery runs updateImpl; the in-place delivery runs updateInlineImpl when
    // the filter is inline, else updateImpl.
    FilterResult update(Object const& object, InputPin const& pin);
    FilterResult updateInline(Object& object, InputPin const& pin);

protected:
    Filter();

    // Hands the source's non-empty contexts to the target.
    static void propagateContexts(Filter const& source, Filter& target);

    // The mutex lent by the pipeline, for work a filter shares with the pipeline's thread.
    std::recursive_mutex* getFilterMutex() const { return mutex_; }

private:
    // Leaves the pipeline during destruction: ownership handed back is dropped, not released.
    void leavePipelineForDestruction() noexcept;
    BufferConversionFilter* createChainConversionFilter(int chainIndex, DeviceType sourceDevice,
                                                        DeviceType targetDevice);
    ConversionFilter* createChainPixelConversionFilter(int chainIndex, PixelType sourcePixelType,
                                                       PixelType targetPixelType, DeviceType device);
    Buffer const* convertOnChain(int chainIndex, Buffer const& buffer, DeviceType sourceDevice,
                                 DeviceType targetDevice, PixelType sourcePixelType, PixelType targetPixelType);

    struct Impl_;
    quarn::propagate_const<std::unique_ptr<Impl_>> impl_;
    std::recursive_mutex* mutex_ = nullptr;  // lent by the pipeline; never locked here
};

// The range's walk asks the filter, so it is defined once Filter is complete.
template <typename T>
T& PinRange<T>::iterator::operator*() const {
    return *dynamic_cast<T*>(filter_->getPin(index_));
}

template <typename T>
typename PinRange<T>::iterator& PinRange<T>::iterator::operator++() {
    int const count = filter_->getNumPins();
    while (++index_ < count) {
        Pin* pin = filter_->getPin(index_);
        if (pin == nullptr) {
            index_ = count;
            break;
        }
        if (dynamic_cast<T*>(pin) != nullptr) break;
    }
    return *this;
}

template <typename T>
typename PinRange<T>::iterator PinRange<T>::end() const {
    return iterator(filter_, filter_->getNumPins());
}

// The base of device-independent filters and of pipelines: device type undefined.
class GenericFilter : public virtual Filter {
public:
    static DeviceType deviceType() { return DeviceType::undefined; }
    DeviceType getDeviceType() const override;
};

}  // namespace quarn::filterChain
