#pragma once

// The emulated camera's fusion settings: fixed initial values that the application may
// change; nothing ties one setting to another. The camera has no fusion distance.

#include <vector>

#include "core/live/remote/Fusion.h"
#include "core/live/remote/LocalProperty.h"

namespace quarn::live {

class EmulatedFusion : public remote::Fusion {
public:
    EmulatedFusion();

    // The display modes 0, 1, 3, 2, 6, 4, 5, in this order.
    static std::vector<remote::DisplayMode> getDefaultDisplayModes();
    // From -20 to 60 degrees Celsius, both valid.
    static remote::Range<image::ThermalValue> getDefaultFusionTemperatureRange();

    remote::Property<remote::ChannelType>& activeChannel() override;
    remote::Property<Rectangle>& pipWindow() override;
    remote::Property<bool> const& vantixSupported() const override;
    remote::Property<bool> const& fusionAlwaysOn() const override;
    remote::Property<std::vector<remote::DisplayMode>> const& validModes() const override;
    remote::Property<remote::DisplayMode>& displayMode() override;
    remote::Property<remote::FusionSpanLevel>& fusionSpanLevel() override;
    remote::Property<remote::Range<image::ThermalValue>>& fusionTemperatureRange() override;
    // Not available: every access reports propertyNotSupported.
    remote::Property<double>& distance() override;

private:
    remote::LocalProperty<remote::ChannelType> activeChannel_;
    remote::LocalProperty<Rectangle> pipWindow_;
    remote::LocalProperty<bool> vantixSupported_{true};
    remote::LocalProperty<bool> fusionAlwaysOn_{true};
    remote::LocalProperty<std::vector<remote::DisplayMode>> validModes_;
    remote::LocalProperty<remote::DisplayMode> displayMode_{remote::DisplayMode::vantix};
    remote::LocalProperty<remote::FusionSpanLevel> fusionSpanLevel_{remote::FusionSpanLevel::level7};
    remote::LocalProperty<remote::Range<image::ThermalValue>> fusionTemperatureRange_;
    remote::NullProperty<double> distance_;
};

}  // namespace quarn::live
