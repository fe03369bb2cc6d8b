/*
 * Owns a connected emulated camera and lets tests change values that its remote control offers as
 * read-only. Each setter fetches the property through remoteControl, makes it writable where
 * needed, sets it synchronously and hands the result to emulatedPeerExpectSet.
 */
#include "tests/api/support/EmulatedCameraPeer.h"

#include <stdexcept>
#include <utility>

#include "core/live/emulated/EmulatedBattery.h"
#include "core/live/emulated/EmulatedCalibration.h"
#include "core/live/emulated/EmulatedCamera.h"
#include "core/live/emulated/EmulatedStorage.h"

namespace quarn::testing {

namespace {

live::Identity emulatedPeerIdentity() {
    live::Identity identity;
    identity.communicationInterface = live::CommunicationInterface::emulator;
    identity.deviceId = "C++ EmulatorId: 1";
    return identity;
}

// The emulator hands these out read-only; the objects themselves are its own, writable ones.
template <typename T>
live::remote::Property<T>& emulatedPeerWritable(live::remote::Property<T> const& property) {
    return const_cast<live::remote::Property<T>&>(property);
}

// Turns an error code into an exception, so a failed set stops the test at once and does not leave
// it checking an old value.
void emulatedPeerExpectSet(std::error_code code) {
    if (code) throw std::system_error(code);
}

}  // namespace

// A failed connect throws here, so an object that was constructed is a connected one.
EmulatedCameraPeer::EmulatedCameraPeer() : camera_(std::make_unique<live::EmulatedCamera>(emulatedPeerIdentity())) {
    emulatedPeerExpectSet(camera_->connect({}, {}));
}

EmulatedCameraPeer::~EmulatedCameraPeer() = default;

live::remote::RemoteControl& EmulatedCameraPeer::remoteControl() { return *camera_->getRemoteControl(); }

void EmulatedCameraPeer::setCameraInformation(live::CameraInformation const& information) {
    emulatedPeerExpectSet(emulatedPeerWritable(remoteControl().cameraInformation()).setSync(information));
}

void EmulatedCameraPeer::setCameraState(live::remote::CameraState state) {
    emulatedPeerExpectSet(emulatedPeerWritable(remoteControl().cameraState()).setSync(state));
}

// The state is the enumerator's number and is cast without a range check. The reference cast
// throws std::bad_cast if the battery is not the emulator's.
void EmulatedCameraPeer::setChargingState(int state) {
    auto& battery = dynamic_cast<live::EmulatedBattery&>(*remoteControl().getBattery());
    emulatedPeerExpectSet(battery.chargingState().setSync(static_cast<live::remote::Battery::ChargingState>(state)));
}

void EmulatedCameraPeer::setPercentage(int percent) {
    auto& battery = dynamic_cast<live::EmulatedBattery&>(*remoteControl().getBattery());
    emulatedPeerExpectSet(battery.percentage().setSync(percent));
}

void EmulatedCameraPeer::setNucState(int state) {
    auto& calibration = dynamic_cast<live::EmulatedCalibration&>(*remoteControl().getCalibration());
    emulatedPeerExpectSet(calibration.nucState().setSync(static_cast<live::remote::Calibration::NucState>(state)));
}

void EmulatedCameraPeer::setLastStoredImage(live::remote::Storage::StoredFile const& files) {
    // std::as_const selects the const lastStoredImage, whose read-only property
    // emulatedPeerWritable then opens for writing.
    auto& storage = dynamic_cast<live::remote::EmulatedStorage&>(*remoteControl().getStorage());
    emulatedPeerExpectSet(emulatedPeerWritable(std::as_const(storage).lastStoredImage()).setSync(files));
}

}  // namespace quarn::testing
