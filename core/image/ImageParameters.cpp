/*
 * Forwards the object parameters of a thermal image to the basic data of the frame given at
 * construction. The object keeps no values itself: each getter and setter looks the record up
 * again through basicData(), so a change made elsewhere in the frame is seen by the next read. The
 * range checks and unit rules promised in the header are applied by the basic data, and their
 * exceptions pass through here unchanged.
 */
#include "core/image/ImageParameters.h"

#include <stdexcept>

#include "core/image/detail/FrameParts.h"
#include "core/formats/Frame.h"

namespace quarn::image {

// Const, yet it returns a mutable record: the member is a reference, so the constness of this
// object does not extend to the frame. That lets getters and setters share one lookup. The frame
// must outlive this object.
formats::BasicData& ImageParameters::basicData() const { return detail::basicDataOf(frame_); }

double ImageParameters::getEmissivity() const { return basicData().getEmissivity(); }
void ImageParameters::setEmissivity(double emissivity) { basicData().setEmissivity(emissivity); }
ThermalValue ImageParameters::getReflectedTemperature() const { return basicData().getReflTemp(); }
void ImageParameters::setReflectedTemperature(ThermalValue const& temperature) { basicData().setReflTemp(temperature); }
double ImageParameters::getObjectDistance() const { return basicData().getObjectDistancs(); }
void ImageParameters::setObjectDistance(double distance) { basicData().setObjectDistancs(distance); }
double ImageParameters::getRelativeHumidity() const { return basicData().getRelativeHumidity(); }
void ImageParameters::setRelativeHumidity(double percent) { basicData().setRelativeHumidity(percent); }
ThermalValue ImageParameters::getAtmosphericTemperature() const { return basicData().getAtmosphericTemp(); }
void ImageParameters::setAtmosphericTemperature(ThermalValue const& temperature) {
    basicData().setAtmosphericTemp(temperature);
}
double ImageParameters::getTransmission() const { return basicData().getFtransm(); }
void ImageParameters::setTransmission(double transmission) { basicData().setFtransm(transmission); }
ThermalValue ImageParameters::getExternalOpticsTemperature() const { return basicData().getOptTemp(); }
void ImageParameters::setExternalOpticsTemperature(ThermalValue const& temperature) {
    basicData().setOptTemp(temperature);
}
double ImageParameters::getExternalOpticsTransmission() const { return basicData().getOptTransm(); }
void ImageParameters::setExternalOpticsTransmission(double transmission) { basicData().setOptTransm(transmission); }
// The calibration and adjustment records travel as whole structures, so changing one field means
// getting the structure, editing it and setting it back.
CalibParameters ImageParameters::getCalibParameters() const { return basicData().getCalibParameters(); }
void ImageParameters::setCalibParameters(CalibParameters const& parameters) {
    basicData().setCalibParameters(parameters);
}
AdjustParameters ImageParameters::getAdjustParameters() const { return basicData().getAdjustParameters(); }
void ImageParameters::setAdjustParameters(AdjustParameters const& parameters) {
    basicData().setAdjustParameters(parameters);
}

}  // namespace quarn::image
