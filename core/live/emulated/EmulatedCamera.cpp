#include "core/live/emulated/EmulatedCamera.h"

#include <atomic>
#include <exception>
#include <string>

#include "core/live/emulated/EmulatedBattery.h"
#include "core/live/emulated/EmulatedCalibration.h"
#include "core/live/emulated/EmulatedFocus.h"
#include "core/live/emulated/EmulatedFusion.h"
#include "core/live/emulated/EmulatedMeasurements.h"
#include "core/live/emulated/EmulatedPalette.h"
#include "core/live/emulated/EmulatedSettings.h"
#include "core/live/emulated/EmulatedImporter.h"
#include "core/live/emulated/EmulatedStorage.h"
#include "core/live/emulated/EmulatedStream.h"
#include "core/live/emulated/EmulatedSystem.h"
#include "core/live/emulated/EmulatedTemperatureRange.h"
#include "core/live/remote/LocalProperty.h"
#include "core/live/remote/RemoteControl.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

namespace quarn::live {

namespace {

// The camera information the emulator reports; the resolution is the stream's thermal size.
CameraInformation getEmulatorInfo(streaming::Stream const& stream) {
    CameraInformation info;
    info.modelName = std::string("FFF Emulator");
    info.name = "Simple Emulator";
    info.displayName = "Simple Emulator";
    info.description = "Simple Emulator";
    streaming::Resolution const thermal = stream.getFormat().thermal.value();
    info.resolution = Size{static_cast<std::int32_t>(thermal.width), static_cast<std::int32_t>(thermal.height)};
    return info;
}

// The remote control of the emulated camera: three root settings and the twelve services,
// built in member order and destroyed in reverse.
class EmulatedRemote : public remote::RemoteControl {
public:
    explicit EmulatedRemote(streaming::Stream const& stream) : stream_(stream), cameraInformation_(getEmulatorInfo(stream)) {}

    remote::Property<CameraInformation> const& cameraInformation() const override { return cameraInformation_; }
    remote::Property<remote::CameraState> const& cameraState() const override { return cameraState_; }
    remote::Property<bool>& laserOn() override { return laserOn_; }
    remote::Battery* getBattery() const override { return &battery_; }
    remote::Calibration* getCalibration() const override { return &calibration_; }
    remote::Storage* getStorage() const override { return &storage_; }
    remote::System* getSystem() const override { return &system_; }
    remote::TemperatureRange* getTemperatureRange() const override { return &temperatureRange_; }
    remote::Focus* getFocus() const override { return &focus_; }
    remote::Scale* getScale() const override { return &scale_; }
    remote::Overlay* getOverlay() const override { return &overlay_; }
    remote::Fusion* getFusion() const override { return &fusion_; }
    remote::Palette* getPalette() const override { return &palette_; }
    remote::Measurements* getMeasurements() const override { return &measurements_; }
    remote::ImageParameters* getImageParameters() const override { return &imageParameters_; }

    // What connect publishes: the camera information again, the state ready and the laser off.
    void publishConnected() {
        cameraInformation_.set(getEmulatorInfo(stream_)).wait();
        cameraState_.set(remote::CameraState::ready).wait();
        laserOn_.set(false).wait();
    }

private:
    streaming::Stream const& stream_;
    remote::LocalProperty<CameraInformation> cameraInformation_;
    remote::LocalProperty<remote::CameraState> cameraState_;
    remote::LocalProperty<bool> laserOn_;
    // The services hand out non-const interfaces from const getters, as the interface asks.
    mutable EmulatedCalibration calibration_;
    mutable EmulatedBattery battery_;
    mutable remote::EmulatedStorage storage_;
    mutable EmulatedSystem system_;
    mutable EmulatedTemperatureRange temperatureRange_;
    mutable EmulatedFocus focus_;
    mutable EmulatedScale scale_;
    mutable EmulatedOverlay overlay_;
    mutable EmulatedFusion fusion_;
    mutable EmulatedPalette palette_;
    mutable EmulatedMeasurements measurements_;
    mutable EmulatedImageParameters imageParameters_;
};

Identity asGenericEmulator(Identity identity) {
    identity.communicationInterface = CommunicationInterface::emulator;
    identity.cameraType = CameraType::generic;
    return identity;
}

}  // namespace

struct EmulatedCamera::Impl_ {
    Impl_(EmulatedCamera const& camera, Identity const& constructed)
        : identity(asGenericEmulator(constructed)),
          stream(camera, onDisconnected, EmulatedStream::isSpecialIdentity(constructed)),
          remote(stream),
          importer(*remote.getStorage()) {}

    Identity identity;
    // Declared before the stream, which keeps a reference to it, so that it is destroyed after
    // the stream: the reference never outlives the slot, not even while the stream itself is
    // being destroyed.
    EmulatedDisconnectSlot onDisconnected;
    EmulatedStream stream;
    EmulatedRemote remote;
    // Over the remote's storage; destroyed first, after its operations have ended.
    live::import::EmulatedImporter importer;
    // Atomic: isConnected may be asked on any thread (the disconnection callback runs on the
    // frame thread) while connect or disconnect runs on another, and a plain flag read and
    // written at once is a data race. Its values are those of a plain flag.
    std::atomic<bool> connected{false};
};

EmulatedCamera::EmulatedCamera(Identity const& identity) : impl_(std::make_unique<Impl_>(*this, identity)) {}

EmulatedCamera::~EmulatedCamera() {
    try {
        impl_->stream.stop();
    } catch (...) {
        // The frame thread may still be running, and it reads the calibration service, which
        // is destroyed before the stream: carrying on could let it read freed memory. The
        // failure is logged and ends the process.
        getLogger()->logWrite(LogLevel::error, ("EmulatedCamera: stopping the stream failed: " +
                                                quarn::internal::log::formatException(std::current_exception()))
                                                   .c_str());
        std::terminate();
    }
}

std::error_code EmulatedCamera::connect(quarn::import::ConnectParameters const&, SecurityChoice const&) {
    impl_->connected = true;
    impl_->remote.publishConnected();
    return {};
}

void EmulatedCamera::disconnect() { impl_->connected = false; }
bool EmulatedCamera::isConnected() const { return impl_->connected; }
Identity const& EmulatedCamera::getIdentity() const { return impl_->identity; }
live::import::Importer const* EmulatedCamera::getImporter() const { return &impl_->importer; }
remote::RemoteControl const* EmulatedCamera::getRemoteControl() const { return &impl_->remote; }
std::vector<streaming::Stream const*> EmulatedCamera::getStreams() const { return {&impl_->stream}; }

void EmulatedCamera::setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) {
    impl_->onDisconnected.set(onDisconnected);
}

}  // namespace quarn::live
