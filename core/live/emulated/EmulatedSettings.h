#pragma once

// The emulated camera's simplest settings, kept as the application last set them: the scale
// (adjusting by itself, and active), the overlay (shown) and the image parameters (none set).
//
// An image parameter has no value until the application sets one. A get with callbacks waits
// for that first set; a get through a future, and a blocking get, answer at once with
// unexpectedPropertyState instead of waiting without end.

#include <future>

#include "core/image/ThermalValue.h"
#include "core/live/Errors.h"
#include "core/live/remote/ImageParameters.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/Overlay.h"
#include "core/live/remote/Scale.h"

namespace quarn::live {

// A local property whose future and blocking gets do not wait for a first value.
template <typename T>
class EmulatedParameterProperty : public remote::LocalProperty<T> {
public:
    using remote::LocalProperty<T>::get;
    std::future<Result<T>> get() const override {
        if (this->hasValue()) return remote::LocalProperty<T>::get();
        std::promise<Result<T>> unset;
        unset.set_value(Result<T>(make_error_code(remote::errc::unexpectedPropertyState)));
        return unset.get_future();
    }
    Result<T> getSync() const override { return get().get(); }
};

class EmulatedScale : public remote::Scale {
public:
    remote::Property<bool>& autoAdjust() override { return autoAdjust_; }
    remote::Property<bool>& active() override { return active_; }

private:
    remote::LocalProperty<bool> autoAdjust_{true};
    remote::LocalProperty<bool> active_{true};
};

class EmulatedOverlay : public remote::Overlay {
public:
    remote::Property<bool>& hide() override { return hide_; }

private:
    remote::LocalProperty<bool> hide_{false};
};

class EmulatedImageParameters : public remote::ImageParameters {
public:
    remote::Property<image::ThermalValue>& reflectedTemperature() override { return reflectedTemperature_; }
    remote::Property<image::ThermalValue>& atmosphericTemperature() override { return atmosphericTemperature_; }
    remote::Property<double>& emissivity() override { return emissivity_; }
    remote::Property<double>& transmission() override { return transmission_; }
    remote::Property<image::ThermalValue>& externalOpticsTemperature() override { return externalOpticsTemperature_; }
    remote::Property<double>& externalOpticsTransmission() override { return externalOpticsTransmission_; }
    remote::Property<double>& distance() override { return distance_; }
    remote::Property<double>& relativeHumidity() override { return relativeHumidity_; }

private:
    EmulatedParameterProperty<image::ThermalValue> reflectedTemperature_;
    EmulatedParameterProperty<image::ThermalValue> atmosphericTemperature_;
    EmulatedParameterProperty<double> emissivity_;
    EmulatedParameterProperty<double> transmission_;
    EmulatedParameterProperty<image::ThermalValue> externalOpticsTemperature_;
    EmulatedParameterProperty<double> externalOpticsTransmission_;
    EmulatedParameterProperty<double> distance_;
    EmulatedParameterProperty<double> relativeHumidity_;
};

}  // namespace quarn::live
