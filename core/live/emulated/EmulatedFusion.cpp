/*
 * Sets the starting values of the fusion settings and hands out references to them; the settings
 * are not checked against each other when one changes.
 */
#include "core/live/emulated/EmulatedFusion.h"

namespace quarn::live {

// Initializes the members whose starting value is not given in the class definition; the two
// static functions supply the longer ones.
EmulatedFusion::EmulatedFusion()
    : activeChannel_(remote::ChannelType::fusion),
      pipWindow_(Rectangle{0, 0, 100, 100}),
      validModes_(getDefaultDisplayModes()),
      fusionTemperatureRange_(getDefaultFusionTemperatureRange()) {}

std::vector<remote::DisplayMode> EmulatedFusion::getDefaultDisplayModes() {
    using remote::DisplayMode;
    // The starting displayMode, vantix, is in this list. Nothing here enforces that, so removing a
    // mode means checking the starting value by hand.
    return {DisplayMode::thermalOnly, DisplayMode::visualOnly,       DisplayMode::vantix,
            DisplayMode::blending,    DisplayMode::colorNightVision, DisplayMode::thermalFusion,
            DisplayMode::pictureInPicture};
}

remote::Range<image::ThermalValue> EmulatedFusion::getDefaultFusionTemperatureRange() {
    return {image::ThermalValue(-20.0, image::TemperatureUnit::celsius, 1),
            image::ThermalValue(60.0, image::TemperatureUnit::celsius, 1)};
}

remote::Property<remote::ChannelType>& EmulatedFusion::activeChannel() { return activeChannel_; }
remote::Property<Rectangle>& EmulatedFusion::pipWindow() { return pipWindow_; }
// This getter and the next two return const references: callers can read these values but not set
// them through the interface.
remote::Property<bool> const& EmulatedFusion::vantixSupported() const { return vantixSupported_; }
remote::Property<bool> const& EmulatedFusion::fusionAlwaysOn() const { return fusionAlwaysOn_; }
remote::Property<std::vector<remote::DisplayMode>> const& EmulatedFusion::validModes() const { return validModes_; }
remote::Property<remote::DisplayMode>& EmulatedFusion::displayMode() { return displayMode_; }
remote::Property<remote::FusionSpanLevel>& EmulatedFusion::fusionSpanLevel() { return fusionSpanLevel_; }
remote::Property<remote::Range<image::ThermalValue>>& EmulatedFusion::fusionTemperatureRange() {
    return fusionTemperatureRange_;
}
remote::Property<double>& EmulatedFusion::distance() { return distance_; }

}  // namespace quarn::live
