#pragma once
// The two interfaces through which the device wrapper reports to its user.
//
// DeviceCallbackDelegate: the events of one accessory device. Every call runs on the device's
// loop thread, one at a time, in the order the loop handles the messages that cause them; a
// delegate that blocks delays every later message of the device, and a delegate must not wait
// for another device operation that needs the loop. Inside these calls the blocking operations
// of the device (addCallbackDelegate, removeCallbackDelegate, rebootDevice) and file streams are
// refused.
//
// TransportCommunicatorCallbackDelegate: the transport's side, implemented by whatever carries
// the accessory's bytes (the camera engine's connector, the simulated accessory). Called on the
// device's loop thread.

#include <cstddef>
#include <string>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceInformation.h"

namespace TWPDeviceWrapper {

class Frame;

class DeviceCallbackDelegate {
public:
    // Sled information arrived (the device counts as connected); replayed to a delegate added
    // while connected.
    virtual void TWPDeviceDidConnect(const DeviceInformation& information) = 0;
    // The transport reported the link down.
    virtual void TWPDeviceDidDisconnect() = 0;
    // A complete frame; the reference is valid only during the call.
    virtual void TWPDeviceDidReceiveFrame(const Frame& frame) = 0;
    // A battery update passed validation; replayed on add while connected.
    virtual void TWPDeviceBatteryVoltageDidChange(float volts, int percent) = 0;
    // A charging state arrived while connected; replayed on add while connected.
    virtual void TWPDeviceBatteryChargingStateDidChange(BatteryChargingState::Value state) = 0;
    // A firmware upgrade request was handled, or the sled reported the upgrade's progress.
    virtual void TWPDeviceDidReceiveFirmwareUpgradeStatusUpdate(const std::string& status,
                                                                FirmwareUpgradeStatusUpdateType::Value type) = 0;
    virtual ~DeviceCallbackDelegate() = default;
    // The sled's answers to options: "doFFC", "autoFFC", "gainMode" (0 or 1), any other option's
    // value as text, and "uvcCtrl" (accepted, value).
    virtual void TWPDeviceDidReceiveForceFFCCallback(bool done) = 0;
    virtual void TWPDeviceDidReceiveAutoFFCCallback(bool enabled) = 0;
    virtual void TWPDeviceDidReceiveGainModeCallback(int highGain) = 0;
    virtual void TWPDeviceDidReceiveDebugCallback(const std::string& text) = 0;
    virtual void TWPDeviceDidReceiveUVCCallback(bool accepted, int value) = 0;
};

class TransportCommunicatorCallbackDelegate {
public:
    // Bytes that the protocol wants sent to the accessory on the channel (config or fileIO).
    virtual void outboundDataReadyForTransport(const void* data, size_t length, TransportProtocolType::Value channel) = 0;
    // The frame channel is to be started or stopped.
    virtual void frameStreamControlRequest(bool start) = 0;
    virtual ~TransportCommunicatorCallbackDelegate() = default;
};

}  // namespace TWPDeviceWrapper
