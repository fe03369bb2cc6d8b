/*
 * Binds the object parameters used for temperature calculation to their leaves under one common
 * node. The three temperatures pass through a pair of kelvin converters, while the other five
 * properties are built from control and path alone. The accessors only return the members.
 */
#include "core/live/restree/ResTreeServices.h"

#include "core/live/restree/ToKelvin.h"

namespace quarn::live::remote {

namespace {

// The trailing dot belongs to the prefix, because leaf names are appended without a separator.
constexpr char const* kObjectParameters = ".image.sysimg.basicImgData.objectParams.";

// For example, "relHum" gives ".image.sysimg.basicImgData.objectParams.relHum".
std::string objectParameterPath(char const* name) { return std::string(kObjectParameters) + name; }

// The read direction of the temperature properties; toKelvin is the write direction. Both must use
// the same unit, or a value read and written back would change.
quarn::image::ThermalValue objectTemperatureFromKelvin(double kelvin) {
    return quarn::image::ThermalValue::fromKelvin(kelvin);
}

}  // namespace

// Leaf names do not always follow the member names: the reflected temperature is "ambTemp" and the
// transmission "estAtmTransm".
ResTreeRemoteControlBase::ImageParameters_::ImageParameters_(ResTreeRemoteControlBase& control)
    : reflectedTemperature_(objectTemperatureFromKelvin, toKelvin, control, objectParameterPath("ambTemp")),
      atmosphericTemperature_(objectTemperatureFromKelvin, toKelvin, control, objectParameterPath("atmTemp")),
      emissivity_(control, objectParameterPath("emissivity")),
      transmission_(control, objectParameterPath("estAtmTransm")),
      externalOpticsTemperature_(objectTemperatureFromKelvin, toKelvin, control, objectParameterPath("extOptTemp")),
      externalOpticsTransmission_(control, objectParameterPath("extOptTransm")),
      distance_(control, objectParameterPath("objectDistance")),
      relativeHumidity_(control, objectParameterPath("relHum")) {}

Property<quarn::image::ThermalValue>& ResTreeRemoteControlBase::ImageParameters_::reflectedTemperature() {
    return reflectedTemperature_;
}
Property<quarn::image::ThermalValue>& ResTreeRemoteControlBase::ImageParameters_::atmosphericTemperature() {
    return atmosphericTemperature_;
}
Property<double>& ResTreeRemoteControlBase::ImageParameters_::emissivity() { return emissivity_; }
Property<double>& ResTreeRemoteControlBase::ImageParameters_::transmission() { return transmission_; }
Property<quarn::image::ThermalValue>& ResTreeRemoteControlBase::ImageParameters_::externalOpticsTemperature() {
    return externalOpticsTemperature_;
}
Property<double>& ResTreeRemoteControlBase::ImageParameters_::externalOpticsTransmission() {
    return externalOpticsTransmission_;
}
Property<double>& ResTreeRemoteControlBase::ImageParameters_::distance() { return distance_; }
Property<double>& ResTreeRemoteControlBase::ImageParameters_::relativeHumidity() { return relativeHumidity_; }

}  // namespace quarn::live::remote
