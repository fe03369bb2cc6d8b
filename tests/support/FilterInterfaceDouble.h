#pragma once

// Test doubles for the filter interfaces: a device implementation of any interface, and a
// sink that collects what an output pin delivers.
//
// A double runs on gpuCuda, which no built-in filter uses, so registering it as "CUDA" + the
// interface name never displaces a real implementation:
//   registerInterfaceDouble<BoxFilter>([]() -> Filter* {
//       return new InterfaceDouble<BoxFilter>(DeviceType::gpuCuda, PixelType::u8c1); });
//   auto filter = FilterFactory::instance().create<BoxFilter>(DeviceType::gpuCuda, nullptr);

#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Object.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/interfaces/detection/AiEngineFilter.h"
#include "core/filterchain/interfaces/detection/AiFaceDetectionFilter.h"
#include "core/filterchain/interfaces/detection/AiGasDetectionFilter.h"

namespace quarn::filterChain::test {

// What a double notes of the calls the framework and the interface make on it.
struct InterfaceDoubleRecord {
    std::vector<bool> dirtyAtReset;       // one entry per reset() call: the dirty flag then
    std::vector<std::string> updatedPins;  // the pin of each update the double ran itself

    int resetCount() const { return static_cast<int>(dirtyAtReset.size()); }
};

// The neural-network interfaces leave loading a model to the device: their doubles load
// nothing.
template <typename Interface>
class IgnoresModels : public Interface {
public:
    using Interface::Interface;
    void setModel(AiModelFile const&) override {}
};

template <>
class IgnoresModels<AiFaceDetectionFilter> : public AiFaceDetectionFilter {
public:
    using AiFaceDetectionFilter::AiFaceDetectionFilter;
    void setModel(AiModelFile const&) override {}
    void setModel(AiModelFile const&, quarn::span<unsigned char const>, quarn::span<unsigned char const>) override {}
};

// The class a double of Interface derives from.
template <typename Interface>
struct DoubleBaseOf {
    using type = Interface;
};
template <>
struct DoubleBaseOf<AiEngineFilter> {
    using type = IgnoresModels<AiEngineFilter>;
};
template <>
struct DoubleBaseOf<AiFaceDetectionFilter> {
    using type = IgnoresModels<AiFaceDetectionFilter>;
};
template <>
struct DoubleBaseOf<AiGasDetectionFilter> {
    using type = IgnoresModels<AiGasDetectionFilter>;
};

// The device implementation of Interface: builds the virtual Filter base, passes the
// constructor arguments to the interface, counts reset() calls and, with RecordsUpdates,
// implements updateImpl by noting the pin and answering `updateResult`. Interfaces that run
// their own update (or leave more operations pure) derive with RecordsUpdates = false.
template <typename Interface, bool RecordsUpdates = true>
class InterfaceDouble : public DoubleBaseOf<Interface>::type, public InterfaceDoubleRecord {
public:
    template <typename... Args>
    explicit InterfaceDouble(Args&&... args) : DoubleBaseOf<Interface>::type(std::forward<Args>(args)...) {}

    DeviceType getDeviceType() const override { return DeviceType::gpuCuda; }
    void release() override { delete this; }
    void reset() override { dirtyAtReset.push_back(this->isDirty()); }

    FilterResult updateResult;

protected:
    FilterResult updateImpl(Object const& object,
                                         InputPin const& pin) override {
        if constexpr (RecordsUpdates) {
            (void)object;
            updatedPins.emplace_back(pin.getName());
            return updateResult;
        } else {
            return Interface::updateImpl(object, pin);
        }
    }
};

// Registers the creator as "CUDA" + Interface's name; a repeated registration is ignored.
template <typename Interface>
void registerInterfaceDouble(FilterFactory::Creator creator) {
    FilterFactory::instance().registerStatic(
        (std::string("CUDA") + Interface::getInterfaceName()).c_str(), creator);
}

// A generic sink whose input accepts anything and keeps every object it receives.
class CollectingSink : public GenericFilter {
public:
    CollectingSink() : input(addInputPin("input", this, {}, {}, {})) { setName("collecting sink"); }

    char const* getDescription() const override { return "A filter that collects what it receives"; }
    void release() override { delete this; }

    InputPin* input;
    std::vector<Object const*> received;

protected:
    FilterResult updateImpl(Object const& object, InputPin const&) override {
        received.push_back(&object);
        return {};
    }
};

}  // namespace quarn::filterChain::test
