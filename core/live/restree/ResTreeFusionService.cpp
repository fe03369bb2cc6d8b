/*
 * Binds each fusion property to the remote control, and where a path is given, to its resource on
 * the camera. The accessors only return the members built here, so reads, writes and conversions
 * happen inside the property types.
 */
#include "core/live/restree/ResTreeFusionService.h"

#include "core/live/restree/detail/FusionSpanLevel.h"

namespace quarn::live::remote {

// The converters come before the control and path of the integer leaf they wrap. The valid modes
// are read only and need one direction; the span level is also written and needs both.
ResTreeRemoteControlBase::Fusion_::Fusion_(ResTreeRemoteControlBase& control)
    : activeChannel_(control), pipWindow_(control),
      vantixSupported_(control, ".caps.config.image.framegrab.fusion.hcf.enabled"),
      fusionAlwaysOn_(control, ".ui.setup.fusion.fusionAlways"),
      validModes_(toDisplayModesVector, control, ".image.sysimg.fusion.fusionData.validModes"), displayMode_(control),
      fusionSpanLevel_(toFusionSpanLevel, fromFusionSpanLevel, control, ".image.sysimg.fusion.fusionData.useLevelSpan"),
      fusionTemperatureRange_(control) {}

Property<ChannelType>& ResTreeRemoteControlBase::Fusion_::activeChannel() { return activeChannel_; }
Property<quarn::Rectangle>& ResTreeRemoteControlBase::Fusion_::pipWindow() { return pipWindow_; }
Property<bool> const& ResTreeRemoteControlBase::Fusion_::vantixSupported() const { return vantixSupported_; }
Property<bool> const& ResTreeRemoteControlBase::Fusion_::fusionAlwaysOn() const { return fusionAlwaysOn_; }
Property<std::vector<DisplayMode>> const& ResTreeRemoteControlBase::Fusion_::validModes() const {
    return validModes_;
}
Property<DisplayMode>& ResTreeRemoteControlBase::Fusion_::displayMode() { return displayMode_; }
Property<FusionSpanLevel>& ResTreeRemoteControlBase::Fusion_::fusionSpanLevel() { return fusionSpanLevel_; }
Property<Range<quarn::image::ThermalValue>>& ResTreeRemoteControlBase::Fusion_::fusionTemperatureRange() {
    return fusionTemperatureRange_;
}
// Default constructed without a control or a path, unlike the other members.
Property<double>& ResTreeRemoteControlBase::Fusion_::distance() { return distance_; }

}  // namespace quarn::live::remote
