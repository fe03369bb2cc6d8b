#pragma once

// Stand-in sub-filters for the colorize filter on devices whose real filters are missing here:
// every pin the colorize filter links ("input", "input LUT", "input IR", "input Visual",
// "output"; an inactive stand-in passes "input" on at "output"), the parameters it is given
// recorded by name, and each creation noted by its factory key. Registered under the device's
// own prefix, so that a real filter of that name is never displaced (and, when one exists, the
// real filter is created instead).

#include <map>
#include <string>
#include <vector>

#include "core/filterchain/ConversionFilter.h"
#include "core/filterchain/Filter.h"
#include "core/filterchain/FilterFactory.h"
#include "core/filterchain/Parameter.h"
#include "core/filterchain/Pin.h"
#include "core/filterchain/interfaces/colour/IRColorizationFilter.h"

namespace imagetest {

inline std::vector<std::string>& colorizeStandInsCreated() {
    static std::vector<std::string> created;
    return created;
}

template <quarn::filterChain::DeviceType Device>
class ColorizeStandIn : public virtual quarn::filterChain::Filter {
public:
    ColorizeStandIn() {
        setName("colorize stand-in");
        quarn::filterChain::InputPin* input = addInputPin("input", this, {}, {}, {});
        for (char const* name : {"input LUT", "input IR", "input Visual"}) addInputPin(name, this, {}, {}, {});
        input->forwardOnInactiveFilterTo(addOutputPin("output", this, {}, {}, {}));
    }
    quarn::filterChain::DeviceType getDeviceType() const override { return Device; }
    char const* getDescription() const override { return "colorize stand-in"; }
    void release() override { delete this; }
    void setParameter(quarn::filterChain::Parameter const& parameter) override {
        parameters.insert_or_assign(parameter.getName(), parameter);
    }

    std::map<std::string, quarn::filterChain::Parameter> parameters;

protected:
    quarn::filterChain::FilterResult updateImpl(quarn::filterChain::Object const&,
                                                quarn::filterChain::InputPin const&) override {
        return {};
    }
};

template <quarn::filterChain::DeviceType Device>
class ColorizeIrStandIn : public quarn::filterChain::IRColorizationFilter {
public:
    ColorizeIrStandIn() : IRColorizationFilter(Device) {}
    quarn::filterChain::DeviceType getDeviceType() const override { return Device; }
    void release() override { delete this; }

protected:
    quarn::filterChain::FilterResult setIrPixels(quarn::filterChain::Buffer const&) override { return {}; }
    quarn::filterChain::FilterResult applyLUT(quarn::filterChain::ColorLut const&) override { return {}; }
    quarn::filterChain::Buffer* getResult() override { return nullptr; }
};

template <quarn::filterChain::DeviceType Device>
class ColorizeConversionStandIn : public quarn::filterChain::ConversionFilter {
public:
    ColorizeConversionStandIn() : ConversionFilter({}, {}) {}
    quarn::filterChain::DeviceType getDeviceType() const override { return Device; }
    void release() override { delete this; }

protected:
    quarn::filterChain::FilterResult updateImpl(quarn::filterChain::Object const&,
                                                quarn::filterChain::InputPin const&) override {
        return {};
    }
};

// How many more conversion stand-ins the factory may make (the four conversions share a key).
inline int& colorizeConversionBudget() {
    static int budget = 1000;
    return budget;
}

// The registration of one stand-in: "<prefix><key>".
template <quarn::filterChain::DeviceType Device>
struct ColorizeStandInKeys {
    template <char const* Key>
    static quarn::filterChain::Filter* create() {
        colorizeStandInsCreated().emplace_back(Key);
        return new ColorizeStandIn<Device>;
    }
    static quarn::filterChain::Filter* createIr() {
        colorizeStandInsCreated().emplace_back("IRColorizationFilter");
        return new ColorizeIrStandIn<Device>;
    }
    static quarn::filterChain::Filter* createConversion() {
        if (colorizeConversionBudget() <= 0) return nullptr;
        --colorizeConversionBudget();
        colorizeStandInsCreated().emplace_back("ConversionFilter");
        return new ColorizeConversionStandIn<Device>;
    }
};

inline constexpr char kOverlayKey[] = "OverlayFilter";
inline constexpr char kBlackAndWhiteKey[] = "BlackAndWhiteFilter";
inline constexpr char kAffineKey[] = "AffineTransformFilter";
inline constexpr char kThermalFusionKey[] = "ThermalFusionFilter";
inline constexpr char kPipKey[] = "PipFusionFilter";
inline constexpr char kVantixKey[] = "VantixFusionFilter";
inline constexpr char kBlendingKey[] = "BlendingFusionFilter";
inline constexpr char kNightVisionKey[] = "ColorNightVisionFusionFilter";

// The plain stand-ins in the order the colorize filter checks them.
template <quarn::filterChain::DeviceType Device>
struct ColorizeStandInRow {
    char const* key;
    quarn::filterChain::FilterFactory::Creator creator;
};

template <quarn::filterChain::DeviceType Device>
std::vector<ColorizeStandInRow<Device>> colorizeStandInRows() {
    using Keys = ColorizeStandInKeys<Device>;
    return {{kOverlayKey, &Keys::template create<kOverlayKey>},
            {kBlackAndWhiteKey, &Keys::template create<kBlackAndWhiteKey>},
            {kAffineKey, &Keys::template create<kAffineKey>},
            {kThermalFusionKey, &Keys::template create<kThermalFusionKey>},
            {kPipKey, &Keys::template create<kPipKey>},
            {kVantixKey, &Keys::template create<kVantixKey>},
            {kBlendingKey, &Keys::template create<kBlendingKey>},
            {kNightVisionKey, &Keys::template create<kNightVisionKey>}};
}

// Registers every stand-in under the prefix ("CUDA", "GL", ...).
template <quarn::filterChain::DeviceType Device>
void registerColorizeStandIns(std::string const& prefix) {
    auto& factory = quarn::filterChain::FilterFactory::instance();
    factory.registerStatic((prefix + "IRColorizationFilter").c_str(), &ColorizeStandInKeys<Device>::createIr);
    factory.registerStatic((prefix + "ConversionFilter").c_str(), &ColorizeStandInKeys<Device>::createConversion);
    for (auto const& row : colorizeStandInRows<Device>()) factory.registerStatic((prefix + row.key).c_str(), row.creator);
}

}  // namespace imagetest
