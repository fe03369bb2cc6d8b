#pragma once

// The fusion service of a network camera's remote control: the active channel, the
// picture-in-picture window, the fusion capabilities, the display mode, the span level, the
// fusion temperature interval and the fusion distance, which network cameras do not offer.
// Built once by the remote-control base; construction contacts nothing, and every accessor
// hands out the same member for the base's life.
//
// The capabilities and the valid modes are read only and cannot be subscribed; the span level
// can be read and written but not subscribed (a display-mode write changes it too).

#include <vector>

#include "core/live/remote/Fusion.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/TransformedProperty.h"
#include "core/live/restree/ResTreeFusionAdapters.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"

namespace quarn::live::remote {

class ResTreeRemoteControlBase::Fusion_ : public Fusion {
public:
    explicit Fusion_(ResTreeRemoteControlBase& control);

    Property<ChannelType>& activeChannel() override;
    Property<quarn::Rectangle>& pipWindow() override;
    Property<bool> const& vantixSupported() const override;
    Property<bool> const& fusionAlwaysOn() const override;
    Property<std::vector<DisplayMode>> const& validModes() const override;
    Property<DisplayMode>& displayMode() override;
    Property<FusionSpanLevel>& fusionSpanLevel() override;
    Property<Range<quarn::image::ThermalValue>>& fusionTemperatureRange() override;
    Property<double>& distance() override;

private:
    using Capability = ResTreeProperty<bool, Subscriptions::notSubscribable, Access::readOnly>;

    ResTreePropertyStreamChannel activeChannel_;
    ResTreePropertyPipRectangle pipWindow_;
    Capability vantixSupported_;
    Capability fusionAlwaysOn_;
    TransformedProperty<std::vector<DisplayMode>,
                        ResTreeProperty<int, Subscriptions::notSubscribable, Access::readOnly>,
                        Subscriptions::subscribable, Access::readOnly>
        validModes_;
    ResTreePropertyDisplayMode displayMode_;
    TransformedProperty<FusionSpanLevel, ResTreeProperty<int, Subscriptions::notSubscribable>> fusionSpanLevel_;
    ResTreePropertyFusionRange fusionTemperatureRange_;
    NullProperty<double> distance_;
};

}  // namespace quarn::live::remote
