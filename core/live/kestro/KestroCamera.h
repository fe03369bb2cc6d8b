#pragma once

// The camera engine of the phone-attached accessory camera. It owns the accessory device
// wrapper's Device, which speaks the packet protocol; a Connector that carries the protocol's
// bytes between the device and the accessory (for the emulator identity, a simulated
// accessory attached to the device); the remote control and the one stream.
//
// Connecting opens the connector, waits for the device's connect report and then for the
// camera's calibration archive, both within the connect call's time-out. Every failed connect
// ends disconnected, with the connector closed and the transport told. Failures are reported
// as codes, except an exception of the connector or of the calibration load (a calibrated span
// that is not a number among them), which leaves connect after the engine has disconnected.
//
// Threads: device events arrive on the device's loop thread; the connector's receivers run on
// the transport's threads; the calibration load runs as a task of its own per device
// connection; the stream's thread reads the type and the calibration. The destructor waits
// for a running calibration load, which ends within the file streams' reply time-out.

#include <memory>
#include <string>
#include <vector>

#include "core/fff/CalibrationFillers.h"
#include "core/live/CameraEngine.h"
#include "core/live/Connector.h"
#include "core/live/kestro/CalibDataFiles.h"
#include "core/live/kestro/KestroType.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceCallbackDelegate.h"
#include "quarn/tools/PropagateConst.h"

namespace TWPDeviceWrapper {
class Simulation;
}

namespace quarn::live {

class KestroCamera final : public CameraEngine,
                           public TWPDeviceWrapper::TransportCommunicatorCallbackDelegate,
                           public TWPDeviceWrapper::DeviceCallbackDelegate {
public:
    // The connector comes from the connector factory for the identity's interface; an emulator
    // identity for which the factory has none gets a simulated accessory. std::logic_error
    // "KestroCamera connector is nullptr" when there is neither.
    explicit KestroCamera(Identity const& identity);
    KestroCamera(Identity const& identity, std::unique_ptr<Connector> connector);
    ~KestroCamera() override;
    KestroCamera(KestroCamera const&) = delete;
    KestroCamera& operator=(KestroCamera const&) = delete;

    // The time-out applies to each of the two waits; the security choice is not used.
    std::error_code connect(quarn::import::ConnectParameters const& parameters, SecurityChoice const& security) override;
    void disconnect() override;
    bool isConnected() const override;
    Identity const& getIdentity() const override;
    using CameraEngine::getImporter;
    using CameraEngine::getRemoteControl;
    using CameraEngine::getStreams;
    // Null: the accessory camera has no importer.
    live::import::Importer const* getImporter() const override;
    remote::RemoteControl const* getRemoteControl() const override;
    std::vector<streaming::Stream const*> getStreams() const override;
    // The callback hears a lost accessory after the engine has disconnected itself.
    void setOnDisconnected(std::function<void(std::error_code)> const& onDisconnected) override;

    // Transport delegate (device loop thread). The engine's own table takes frameStreamControlRequest
    // before outboundDataReadyForTransport, so they are declared in that order.
    void frameStreamControlRequest(bool on) override;
    void outboundDataReadyForTransport(void const* data, size_t length,
                                       TWPDeviceWrapper::TransportProtocolType::Value type) override;

    // Device delegate (device loop thread).
    void TWPDeviceDidConnect(TWPDeviceWrapper::DeviceInformation const& information) override;
    void TWPDeviceDidDisconnect() override;
    void TWPDeviceDidReceiveFrame(TWPDeviceWrapper::Frame const& frame) override;
    void TWPDeviceBatteryVoltageDidChange(float voltage, int percentage) override;
    void TWPDeviceBatteryChargingStateDidChange(TWPDeviceWrapper::BatteryChargingState::Value state) override;
    void TWPDeviceDidReceiveFirmwareUpgradeStatusUpdate(
        std::string const& status, TWPDeviceWrapper::FirmwareUpgradeStatusUpdateType::Value type) override;
    void TWPDeviceDidReceiveForceFFCCallback(bool done) override;
    void TWPDeviceDidReceiveAutoFFCCallback(bool enabled) override;
    void TWPDeviceDidReceiveGainModeCallback(int highGain) override;
    void TWPDeviceDidReceiveDebugCallback(std::string const& text) override;
    void TWPDeviceDidReceiveUVCCallback(bool accepted, int value) override;

    // The model of the attached camera; type 0 until a device has connected (an unrecognised
    // model is stored as 0).
    KestroType getType() const;
    // Waits for the last calibration load: its files, or null when it found none or none has
    // run yet. An exception that ended the load is thrown again. The files stay valid while the
    // pointer is held, even when a later device report replaces the load.
    std::shared_ptr<CalibDataFiles const> getCalibDataFiles() const;

    // Option texts for the device, sent without waiting for its answer.
    void forceFFC();
    void setAutoFFCEnabled(bool on);
    // Drops the next five frames, switches the device's gain, has the stream load the gain
    // mode's calibration and runs a flat-field correction.
    void setGainMode(fff::GainMode mode);
    // A file of the camera, read over the file channel; the built-in archive for the emulator
    // identity, whatever the path. A file larger than kMaxCameraFilesArchiveSize, or a read that
    // fails part-way, gives nothing.
    std::vector<char> readFileFromDevice(std::string const& path);
    // Hands the calibrated spans of both gain modes to the remote control. std::logic_error
    // "Bad variant access" for a TMin or TMax row that is not a double.
    void readCalibData(fff::CalibrationDataParser const& parser);

    // For tests: the simulated accessory of an emulator identity; null with any other connector.
    TWPDeviceWrapper::Simulation* getSimulation();

private:
    // Ends the connection: stops the stream, tells the transport, closes the connector when
    // asked, and answers a waiting connect with operation_canceled. Nothing when disconnected.
    void internalDisconnect(bool closeConnector);

    struct Impl;
    propagate_const<std::unique_ptr<Impl>> Impl_;
};

}  // namespace quarn::live
