/*
 * Builds and owns the objects behind a camera's remote control and hands them out through getters.
 * The constructor passes the base to Impl, which binds the properties and services to it, so that
 * their work can go back through the base's primitives. The getters return references or pointers
 * into Impl, which callers borrow and must not use once the base is gone. Apart from that,
 * formatResourceValue turns a resource value into text for logs.
 */
#include "core/live/restree/ResTreeRemoteControlBase.h"

#include <stdexcept>

#include <fmt/format.h>

#include "core/live/restree/ResTreeCameraInformation.h"
#include "core/live/restree/ResTreeFusionService.h"
#include "core/live/restree/ResTreeMeasurementsService.h"
#include "core/live/restree/ResTreeServices.h"
#include "core/live/restree/ResTreeStorage.h"

namespace quarn::live::remote {

namespace {

// The cooler's states 0 and 2 both mean ready.
CameraState toCameraState(int coolerState) {
    switch (coolerState) {
        case 0:
        case 2: return CameraState::ready;
        case 1: return CameraState::notReady;
        // A state outside the table, such as 3 or -1, is reported as unknown and not as an error.
        default: return CameraState::unknown;
    }
}

}  // namespace

// The members in the order they are built.
struct ResTreeRemoteControlBase::Impl {
    // A member built here may keep base but must not call its primitives: the derived connection
    // is not constructed yet, and a virtual call to a pure virtual function at this point is
    // undefined behaviour.
    explicit Impl(ResTreeRemoteControlBase& base)
        : cameraInformation(base), cameraState(toCameraState, base, ".system.cooler.state"), laserOn(base),
          battery(base), storage(base), system(base), calibration(base), temperatureRange(base), focus(base),
          scale(base), overlay(base), fusion(base), palette(base), measurements(base), imageParameters(base) {}

    ResTreeProperty<CameraInformation> cameraInformation;
    // The resource holds an int that toCameraState converts, so a raw 1 reads as
    // CameraState::notReady.
    TransformedProperty<CameraState, ResTreeProperty<int, Subscriptions::subscribable, Access::readOnly>,
                        Subscriptions::subscribable, Access::readOnly>
        cameraState;
    ResTreePropertyLaserOn laserOn;
    // The services are handed out by the const getters of the remote control, as the callers
    // change the camera through them.
    mutable Battery_ battery;
    mutable ResTreeStorage storage;
    mutable System_ system;
    mutable Calibration_ calibration;
    mutable TemperatureRange_ temperatureRange;
    mutable Focus_ focus;
    mutable Scale_ scale;
    mutable Overlay_ overlay;
    mutable Fusion_ fusion;
    mutable Palette_ palette;
    mutable Measurements_ measurements;
    mutable ImageParameters_ imageParameters;

    // Declared last and therefore destroyed first, so no counted call may still be running when
    // Impl is destroyed.
    mutable CallCounter calls;
};

// Impl_ is not yet initialised while Impl is being built, so the constructors of its members must
// not use the getters of this class either.
ResTreeRemoteControlBase::ResTreeRemoteControlBase() : Impl_(std::make_unique<Impl>(*this)) {}

// Defined here because std::unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
ResTreeRemoteControlBase::~ResTreeRemoteControlBase() = default;

Property<CameraInformation> const& ResTreeRemoteControlBase::cameraInformation() const {
    return Impl_->cameraInformation;
}
Property<CameraState> const& ResTreeRemoteControlBase::cameraState() const { return Impl_->cameraState; }
Property<bool>& ResTreeRemoteControlBase::laserOn() { return Impl_->laserOn; }

// Impl keeps ownership, so the caller must not delete the pointer. propagate_const makes Impl
// const in this const getter; the member has to be mutable for its address to convert to a
// non-const Battery pointer.
Battery* ResTreeRemoteControlBase::getBattery() const { return &Impl_->battery; }
Calibration* ResTreeRemoteControlBase::getCalibration() const { return &Impl_->calibration; }
Storage* ResTreeRemoteControlBase::getStorage() const { return &Impl_->storage; }
ResTreeStorage& ResTreeRemoteControlBase::getStorageRef() const { return Impl_->storage; }
ResTreeStorage& ResTreeRemoteControlBase::getStorageRef() { return Impl_->storage; }
System* ResTreeRemoteControlBase::getSystem() const { return &Impl_->system; }
TemperatureRange* ResTreeRemoteControlBase::getTemperatureRange() const { return &Impl_->temperatureRange; }
Focus* ResTreeRemoteControlBase::getFocus() const { return &Impl_->focus; }
Scale* ResTreeRemoteControlBase::getScale() const { return &Impl_->scale; }
Overlay* ResTreeRemoteControlBase::getOverlay() const { return &Impl_->overlay; }
Fusion* ResTreeRemoteControlBase::getFusion() const { return &Impl_->fusion; }
Palette* ResTreeRemoteControlBase::getPalette() const { return &Impl_->palette; }
Measurements* ResTreeRemoteControlBase::getMeasurements() const { return &Impl_->measurements; }
ImageParameters* ResTreeRemoteControlBase::getImageParameters() const { return &Impl_->imageParameters; }

// The counter is mutable in Impl, so const operations such as reads can be counted too.
CallCounter& ResTreeRemoteControlBase::calls() const { return Impl_->calls; }

std::string formatResourceValue(ResourceValue const& value) {
    // The case numbers follow the order of the alternatives in ResourceValue. A change of that
    // order must be repeated here, or get would ask for a type the value does not hold.
    switch (value.index()) {
    case 0: return fmt::format("(bool) {}", get<bool>(value));
    case 1: return fmt::format("(int) {}", get<int>(value));
    case 2: return fmt::format("(double) {}", get<double>(value));
    case 3: return fmt::format("(ascii) \"{}\"", get<Ascii>(value).value);
    case 4: return fmt::format("(unicode) \"{}\"", get<Unicode>(value).value);
    // Only the number of bytes is given, so binary content stays out of the text.
    case 5: return fmt::format("(vector<char>) size={}", get<std::vector<char>>(value).size());
    // A variant left without a value has an index that matches no case and ends here, as would a
    // new alternative without a case of its own.
    default: throw std::logic_error("Bad variant access");
    }
}

}  // namespace quarn::live::remote
