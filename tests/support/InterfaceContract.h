#pragma once

// Checks a filter interface against its contract table: the name (also the factory key), the
// description, the pins in order with their accepted sets, what each input does with an
// object while the filter is inactive, the parameters in index order with their alternative
// and default, and the setter rule (an equal value changes nothing, another value is stored
// and marks the filter dirty). Each check runs on a new filter from the filter factory, so
// the checks do not depend on each other.
//
// The filter must be a device double (tests/support/FilterInterfaceDouble.h) registered for
// gpuCuda.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/filterchain/CPUBuffer.h"
#include "core/filterchain/Enumerations.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "quarn/tools/EnumFlags.h"
#include "tests/support/FilterInterfaceDouble.h"

namespace quarn::filterChain::test {

// What an input pin does with an object while its filter is inactive.
enum class WhileInactive {
    update,   // the filter's update still runs (no forwarding)
    dropped,  // accepted with success, delivered nowhere
    passed,   // delivered unchanged at the output named in PinContract::passedTo
};

struct PinContract {
    std::string name;
    bool input;
    EnumFlags<DeviceType> deviceTypes;
    EnumFlags<PixelType> pixelTypes;
    EnumFlags<DataType> dataTypes;
    WhileInactive whileInactive;  // inputs only
    std::string passedTo;         // the output, with WhileInactive::passed
};

// An input that passes objects on at the output while the filter is inactive.
inline PinContract inputPassingTo(std::string name, std::string output, EnumFlags<DeviceType> devices,
                                  EnumFlags<PixelType> pixels, EnumFlags<DataType> data = {}) {
    return {std::move(name), true, devices, pixels, data, WhileInactive::passed, std::move(output)};
}

// An input that drops objects (whileInactive dropped) or hands them to the update (update)
// while the filter is inactive.
inline PinContract input(std::string name, WhileInactive whileInactive, EnumFlags<DeviceType> devices,
                         EnumFlags<PixelType> pixels, EnumFlags<DataType> data = {}) {
    return {std::move(name), true, devices, pixels, data, whileInactive, {}};
}

inline PinContract output(std::string name, EnumFlags<DeviceType> devices,
                          EnumFlags<PixelType> pixels, EnumFlags<DataType> data = {}) {
    return {std::move(name), false, devices, pixels, data, WhileInactive::update, {}};
}

enum class SetterRule {
    marksDirty,  // an equal value changes nothing; another is stored and marks the filter dirty
    storesOnly,  // any value is stored; the dirty flag is left alone
};

struct ParameterContract {
    std::string name;
    ParameterValue defaultValue;  // its alternative is the parameter's type
    ParameterValue otherValue;    // a different value the setter takes as it is
    SetterRule rule = SetterRule::marksDirty;
    bool resets = false;  // a change also calls reset() once, after marking the filter dirty
};

struct InterfaceContract {
    std::string name;
    std::string description;
    std::vector<PinContract> pins;
    std::vector<ParameterContract> parameters;
};

// The value a parameter of enumeration E holds.
template <typename E>
ParameterValue enumValue(E value) {
    return ParameterValue(static_cast<Parameter::Enum>(static_cast<std::int32_t>(value)));
}

inline std::string describeParameterValue(ParameterValue const& value) {
    std::ostringstream os;
    os << "alternative " << value.index() << " (";
    if (quarn::holds_alternative<std::string>(value)) {
        os << '"' << quarn::get<std::string>(value) << '"';
    } else {
        os << getAsDouble(value);
    }
    os << ')';
    return os.str();
}

namespace contract {

inline void expectParameterValue(Parameter const& parameter, std::string const& name,
                                 ParameterValue const& expected) {
    EXPECT_EQ(parameter.getName(), name);
    EXPECT_TRUE(parameter.getAsVariant() == expected)
        << "holds " << describeParameterValue(parameter.getAsVariant()) << ", expected "
        << describeParameterValue(expected);
}

// A 2 × 2 buffer of the first pixel type the pin accepts (u8c1 when it accepts any).
inline CPUBuffer bufferFor(PinContract const& pin) {
    PixelType type = PixelType::u8c1;
    for (int bit = 0; bit < 16; ++bit) {
        if ((pin.pixelTypes.value() & (1 << bit)) != 0) {
            type = static_cast<PixelType>(1 << bit);
            break;
        }
    }
    return CPUBuffer(2, 2, type);
}

}  // namespace contract

template <typename Interface>
using InterfacePtr = std::unique_ptr<Interface, FilterRelease>;

template <typename Interface>
using InterfaceMaker = std::function<InterfacePtr<Interface>()>;

// The maker that asks the filter factory for Interface on gpuCuda.
template <typename Interface>
InterfaceMaker<Interface> fromFilterFactory() {
    return [] { return FilterFactory::instance().create<Interface>(DeviceType::gpuCuda, nullptr); };
}

template <typename Interface>
void checkIdentityAndPins(InterfaceContract const& contract, InterfaceMaker<Interface> const& make) {
    auto filter = make();
    ASSERT_NE(filter, nullptr) << "no double registered as CUDA" << contract.name;
    EXPECT_EQ(std::string(Interface::getInterfaceName()), contract.name);
    EXPECT_EQ(std::string(filter->getName()), contract.name);
    EXPECT_EQ(std::string(filter->getDescription()), contract.description);

    ASSERT_EQ(filter->getNumPins(), static_cast<int>(contract.pins.size()));
    for (int index = 0; index < filter->getNumPins(); ++index) {
        PinContract const& expected = contract.pins[static_cast<std::size_t>(index)];
        SCOPED_TRACE("pin " + expected.name);
        Pin const* pin = filter->getPin(index);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(std::string(pin->getName()), expected.name);
        EXPECT_EQ(dynamic_cast<InputPin const*>(pin) != nullptr, expected.input);
        EXPECT_EQ(pin->getFilter(), static_cast<Filter*>(filter.get()));
        EXPECT_EQ(pin->getDeviceTypes(), expected.deviceTypes);
        EXPECT_EQ(pin->getPixelTypes(), expected.pixelTypes);
        EXPECT_EQ(pin->getDataType(), expected.dataTypes);
    }
}

template <typename Interface>
void checkWhileInactive(InterfaceContract const& contract, InterfaceMaker<Interface> const& make) {
    for (PinContract const& in : contract.pins) {
        if (!in.input) continue;
        SCOPED_TRACE("inactive, object on " + in.name);
        auto filter = make();
        ASSERT_NE(filter, nullptr);
        std::vector<std::unique_ptr<CollectingSink, FilterRelease>> sinks;
        std::vector<std::string> outputNames;
        for (auto& output : filter->getOutputPins()) {
            sinks.emplace_back(new CollectingSink());
            ASSERT_TRUE(output.connect(*sinks.back()->input));
            outputNames.emplace_back(output.getName());
        }
        filter->setActive(false);
        auto* record = dynamic_cast<InterfaceDoubleRecord*>(filter.get());
        ASSERT_NE(record, nullptr);

        CPUBuffer const object = contract::bufferFor(in);
        auto* pin = dynamic_cast<InputPin*>(filter->getPin(in.name.c_str()));
        ASSERT_NE(pin, nullptr);
        FilterResult const result = pin->receive(object);

        std::vector<std::string> const updated = record->updatedPins;
        if (in.whileInactive == WhileInactive::update) {
            EXPECT_EQ(updated, std::vector<std::string>{in.name});
        } else {
            EXPECT_TRUE(isSuccess(result)) << result.code.message();
            EXPECT_TRUE(updated.empty());
        }
        for (std::size_t k = 0; k < sinks.size(); ++k) {
            SCOPED_TRACE("output " + outputNames[k]);
            bool const receives = in.whileInactive == WhileInactive::passed && outputNames[k] == in.passedTo;
            if (receives) {
                ASSERT_EQ(sinks[k]->received.size(), 1u);
                EXPECT_EQ(sinks[k]->received[0], &object);
            } else {
                EXPECT_TRUE(sinks[k]->received.empty());
            }
        }
    }
}

template <typename Interface>
void checkParameters(InterfaceContract const& contract, InterfaceMaker<Interface> const& make) {
    auto filter = make();
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(filter->getParameterCount(), static_cast<int>(contract.parameters.size()));
    for (int index = 0; index < filter->getParameterCount(); ++index) {
        ParameterContract const& expected = contract.parameters[static_cast<std::size_t>(index)];
        SCOPED_TRACE("parameter " + expected.name);
        contract::expectParameterValue(filter->getParameter(index), expected.name, expected.defaultValue);
        contract::expectParameterValue(filter->getParameter(expected.name.c_str()), expected.name,
                                     expected.defaultValue);
    }
}

template <typename Interface>
void checkSetterRule(InterfaceContract const& contract, InterfaceMaker<Interface> const& make) {
    for (ParameterContract const& expected : contract.parameters) {
        SCOPED_TRACE("setting " + expected.name);
        auto filter = make();
        ASSERT_NE(filter, nullptr);
        auto* record = dynamic_cast<InterfaceDoubleRecord*>(filter.get());
        ASSERT_NE(record, nullptr);
        ASSERT_FALSE(expected.otherValue == expected.defaultValue) << "the contract needs a different value";
        char const* name = expected.name.c_str();

        filter->setDirty(false);
        filter->setParameter(Parameter::fromVariant(expected.name, expected.defaultValue));
        EXPECT_FALSE(filter->isDirty()) << "the same value";
        EXPECT_EQ(record->resetCount(), 0) << "the same value";

        filter->setParameter(Parameter::fromVariant(expected.name, expected.otherValue));
        contract::expectParameterValue(filter->getParameter(name), expected.name, expected.otherValue);
        EXPECT_EQ(filter->isDirty(), expected.rule == SetterRule::marksDirty) << "another value";
        EXPECT_EQ(record->dirtyAtReset, expected.resets ? std::vector<bool>{true} : std::vector<bool>{})
            << "another value";
    }
}

// Every check of the contract, on filters from the factory unless a maker is given.
template <typename Interface>
void checkInterfaceContract(InterfaceContract const& contract,
                            InterfaceMaker<Interface> const& make = fromFilterFactory<Interface>()) {
    SCOPED_TRACE(contract.name);
    checkIdentityAndPins<Interface>(contract, make);
    checkWhileInactive<Interface>(contract, make);
    checkParameters<Interface>(contract, make);
    checkSetterRule<Interface>(contract, make);
}

}  // namespace quarn::filterChain::test
