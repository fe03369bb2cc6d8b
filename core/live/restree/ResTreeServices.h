#pragma once

// The services of a network camera's remote control that read and set the camera's own state.
// Each is built once by the remote-control base, bound to it, and hands out the same members for
// the base's life. Construction reads, writes and subscribes nothing. Every get, set and
// subscription becomes work for the base's primitives or for an adapter; the services keep no
// state of their own.
//
// Reads convert the camera's values without failing: an unexpected focus text logs one warning
// and gives a default, and the scale's auto-adjust reads any text but "auto" as false, without
// a warning; writes of an enumeration value outside its table fail with the generic
// code invalid_argument and write nothing, but for the focus direction, where such a value
// writes 0 (stop). Read-only members refuse a write with the "remote" code propertyReadOnly,
// and members that cannot be subscribed refuse with propertyNotSubscribable, both at once on
// the caller's thread.

#include <chrono>
#include <string>

#include "core/image/ThermalValue.h"
#include "core/live/remote/Battery.h"
#include "core/live/remote/Calibration.h"
#include "core/live/remote/Focus.h"
#include "core/live/remote/ImageParameters.h"
#include "core/live/remote/Overlay.h"
#include "core/live/remote/Palette.h"
#include "core/live/remote/Scale.h"
#include "core/live/remote/System.h"
#include "core/live/remote/TemperatureRange.h"
#include "core/live/remote/TransformedProperty.h"
#include "core/live/restree/ResTreeCommandFocusDistance.h"
#include "core/live/restree/ResTreePalettes.h"
#include "core/live/restree/ResTreeProperty.h"
#include "core/live/restree/ResTreePropertyTime.h"
#include "core/live/restree/ResTreeRemoteControlBase.h"
#include "core/live/restree/ResTreeSystemStartup.h"
#include "core/live/restree/ResTreeTemperatureRanges.h"

namespace quarn::live::remote {

// ".power.values.remaining" as it is, and ".power.states.charge" as noCharging or
// managedCharging; both read-only and subscribable.
class ResTreeRemoteControlBase::Battery_ : public Battery {
public:
    explicit Battery_(ResTreeRemoteControlBase& base);

    Property<int> const& percentage() const override;
    Property<ChargingState> const& chargingState() const override;

private:
    ResTreeProperty<int, Subscriptions::subscribable, Access::readOnly> percentage_;
    TransformedProperty<ChargingState, ResTreeProperty<bool, Subscriptions::subscribable, Access::readOnly>,
                        Subscriptions::subscribable, Access::readOnly>
        chargingState_;
};

// Start-up state, clock and time-zone name (see their adapters).
class ResTreeRemoteControlBase::System_ : public System {
public:
    explicit System_(ResTreeRemoteControlBase& base);

    Property<bool> const& isSystemUp() const override;
    Property<std::tm>& time() override;
    Property<std::string>& timeZoneName() override;

private:
    ResTreeSystemStartup startup_;
    ResTreePropertyTime time_;
    ResTreePropertyTimeZoneName timeZoneName_;
};

// The NUC command, the shutter and NUC states (read-only, subscribable) and the interval of
// automatic NUCs in whole seconds (read-write, not subscribable).
class ResTreeRemoteControlBase::Calibration_ : public Calibration {
public:
    explicit Calibration_(ResTreeRemoteControlBase& base);

    Command<void()>& nuc() override;
    Property<NucState> const& nucState() const override;
    Property<ShutterState> const& shutterState() const override;
    Property<std::chrono::seconds>& nucInterval() override;

private:
    ResTreeCommand<void()> nuc_;
    TransformedProperty<ShutterState, ResTreeProperty<bool, Subscriptions::subscribable, Access::readOnly>,
                        Subscriptions::subscribable, Access::readOnly>
        shutterState_;
    TransformedProperty<NucState, ResTreeProperty<int, Subscriptions::subscribable, Access::readOnly>,
                        Subscriptions::subscribable, Access::readOnly>
        nucState_;
    TransformedProperty<std::chrono::seconds, ResTreeProperty<double, Subscriptions::notSubscribable>> nucInterval_;
};

// The list of ranges and the selected position, the index built over the list.
class ResTreeRemoteControlBase::TemperatureRange_ : public TemperatureRange {
public:
    explicit TemperatureRange_(ResTreeRemoteControlBase& base);

    Property<std::vector<Range<quarn::image::ThermalValue>>> const& ranges() const override;
    Property<int>& selectedIndex() override;

private:
    ResTreeTemperatureRanges ranges_;
    ResTreeTemperatureRangeIndex selectedIndex_;
};

// Focus commands and properties under ".system.focus."; none can be subscribed.
class ResTreeRemoteControlBase::Focus_ : public Focus {
public:
    explicit Focus_(ResTreeRemoteControlBase& base);

    Command<void()>& autofocus() override;
    Command<void(int)>& distanceStartIncrease() override;
    Command<void(int)>& distanceStartDecrease() override;
    Command<void()>& distanceStop() override;
    Property<AutoFocusMode>& mode() override;
    Property<double>& absoluteDistance() override;
    Property<Distance>& distance() override;
    Property<int>& position() override;
    Property<CalculationMethod>& calculationMethod() override;

private:
    ResTreeCommand<void()> autofocus_;
    ResTreeCommandFocusDistance<void(int)> distanceStartIncrease_;
    ResTreeCommandFocusDistance<void(int)> distanceStartDecrease_;
    ResTreeCommandFocusDistance<void()> distanceStop_;
    TransformedProperty<AutoFocusMode, ResTreeTextProperty<Ascii, Subscriptions::notSubscribable>> mode_;
    ResTreeProperty<double, Subscriptions::notSubscribable> absoluteDistance_;
    TransformedProperty<Distance, ResTreeProperty<int, Subscriptions::notSubscribable>> distance_;
    ResTreeProperty<int, Subscriptions::notSubscribable> position_;
    TransformedProperty<CalculationMethod, ResTreeTextProperty<Ascii, Subscriptions::notSubscribable>>
        calculationMethod_;
};

// The automatic scale adjustment (".image.contadj.adjMode" is "auto" or not; subscribable) and
// the scale's active switch.
class ResTreeRemoteControlBase::Scale_ : public Scale {
public:
    explicit Scale_(ResTreeRemoteControlBase& base);

    Property<bool>& autoAdjust() override;
    Property<bool>& active() override;

private:
    TransformedProperty<bool, ResTreeTextProperty<Ascii>> autoAdjust_;
    ResTreeProperty<bool, Subscriptions::notSubscribable> active_;
};

// Whether the camera hides its overlay graphics.
class ResTreeRemoteControlBase::Overlay_ : public Overlay {
public:
    explicit Overlay_(ResTreeRemoteControlBase& base);

    Property<bool>& hide() override;

private:
    ResTreeProperty<bool, Subscriptions::notSubscribable> hide_;
};

// The object parameters under ".image.sysimg.basicImgData.objectParams.": temperatures read
// as kelvin values and written converted to kelvin (toKelvin), the other parameters as plain
// numbers without a range check. None can be subscribed.
class ResTreeRemoteControlBase::ImageParameters_ : public ImageParameters {
public:
    explicit ImageParameters_(ResTreeRemoteControlBase& control);

    Property<quarn::image::ThermalValue>& reflectedTemperature() override;
    Property<quarn::image::ThermalValue>& atmosphericTemperature() override;
    Property<double>& emissivity() override;
    Property<double>& transmission() override;
    Property<quarn::image::ThermalValue>& externalOpticsTemperature() override;
    Property<double>& externalOpticsTransmission() override;
    Property<double>& distance() override;
    Property<double>& relativeHumidity() override;

private:
    using Temperature =
        TransformedProperty<quarn::image::ThermalValue, ResTreeProperty<double, Subscriptions::notSubscribable>>;
    using Number = ResTreeProperty<double, Subscriptions::notSubscribable>;

    Temperature reflectedTemperature_;
    Temperature atmosphericTemperature_;
    Number emissivity_;
    Number transmission_;
    Temperature externalOpticsTemperature_;
    Number externalOpticsTransmission_;
    Number distance_;
    Number relativeHumidity_;
};

// The palette the camera colours with and the palettes it offers (see their adapters).
class ResTreeRemoteControlBase::Palette_ : public Palette {
public:
    explicit Palette_(ResTreeRemoteControlBase& control) : currentPalette_(control), availablePalettes_(control) {}

    Property<RemotePalette>& currentPalette() override { return currentPalette_; }
    Property<std::vector<RemotePalette>> const& availablePalettes() const override { return availablePalettes_; }

private:
    ResTreePropertyCurrentPalette currentPalette_;
    ResTreePropertyAvailablePalettes availablePalettes_;
};

}  // namespace quarn::live::remote
