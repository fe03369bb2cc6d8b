/*
 * Declares a focus service whose commands and settings are separate members with no link between
 * them, so running a command never shows up in a setting.
 */
#pragma once

// The emulated camera's focus: its commands succeed and change nothing (focusing is not
// emulated); its settings keep what the application sets.

#include "core/live/remote/Focus.h"
#include "core/live/remote/LocalCommand.h"
#include "core/live/remote/LocalProperty.h"

namespace quarn::live {

class EmulatedFocus : public remote::Focus {
public:
    // Supplies the handlers of the four commands; the settings take their starting values from the
    // initializers below.
    EmulatedFocus();

    remote::Command<void()>& autofocus() override;
    remote::Command<void(int)>& distanceStartIncrease() override;
    remote::Command<void(int)>& distanceStartDecrease() override;
    remote::Command<void()>& distanceStop() override;
    remote::Property<AutoFocusMode>& mode() override;
    remote::Property<double>& absoluteDistance() override;
    remote::Property<Distance>& distance() override;
    remote::Property<int>& position() override;
    remote::Property<CalculationMethod>& calculationMethod() override;

private:
    // The getters return references to these members, so a reference taken from the service must
    // not be used after the service is destroyed.
    remote::LocalCommand<void()> autofocus_;
    remote::LocalProperty<AutoFocusMode> mode_{AutoFocusMode::normal};
    remote::LocalCommand<void(int)> distanceStartIncrease_;
    remote::LocalCommand<void(int)> distanceStartDecrease_;
    remote::LocalCommand<void()> distanceStop_;
    remote::LocalProperty<double> absoluteDistance_{0.0};
    // Reads stopped until the application sets it, even after a distance start command has
    // succeeded.
    remote::LocalProperty<Distance> distance_{Distance::stopped};
    remote::LocalProperty<int> position_{0};
    remote::LocalProperty<CalculationMethod> calculationMethod_{CalculationMethod::contrast};
};

}  // namespace quarn::live
