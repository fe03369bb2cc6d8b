#pragma once
// One phone-attached accessory camera. A device runs the phone side of the packet protocol on a
// loop thread of its own, which owns all protocol state and calls the delegates. Its operations
// never touch that state: each posts a message to the loop and returns at once (a message the
// loop's full queue cannot take waits until the loop has read some, except on a thread that runs
// an event loop, which sends it at once on a pipe of its own), or waits for the loop's answer.
//
// Use: create the device, add a DeviceCallbackDelegate, register the carrier of the accessory's
// bytes as a transport delegate of transportCommunicator(), report the link up; the device
// counts as connected when the accessory's sled information arrives (TWPDeviceDidConnect).
//
// Blocking operations (addCallbackDelegate, removeCallbackDelegate, rebootDevice) are refused on
// the loop thread, that is inside any delegate callback, with the deadlock text; once the loop
// has ended after a failure they fail at once (std::runtime_error), except
// removeCallbackDelegate, which then applies at once (nothing calls delegates any more). File
// streams return DEADLOCK_DETECTED on the loop thread and DEVICE_DISCONNECTED once the loop has
// ended.
// Every other operation may be called from any thread, delegate callbacks included.
//
// Lifetime: file streams and a Simulation of the device must be destroyed before it; delegates
// should leave before it is destroyed. Message-layer failures throw zmq::error_t.

#include <memory>
#include <string>

#include "quarn/tools/PropagateConst.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceCallbackDelegate.h"
#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/DeviceInformation.h"

namespace TWPDeviceWrapper {

class DeviceImplementation;
class FileStream;
class Simulation;
class TransportCommunicator;

class Device final {
public:
    Device();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Blocking: when addCallbackDelegate returns, the delegate is registered and, if the device
    // is connected, has received TWPDeviceDidConnect and the known battery values. Adding twice
    // keeps one entry (and brings it up to date again); removing an unknown delegate changes
    // nothing. Waits without time limit for the loop; an addition that the loop's full request
    // queue cannot take throws zmq::error_t (EAGAIN) at once and changes nothing, while a removal
    // waits until the queue takes it. Once the loop has ended an addition throws
    // std::runtime_error and a removal applies at once.
    void addCallbackDelegate(DeviceCallbackDelegate* delegate);
    void removeCallbackDelegate(DeviceCallbackDelegate* delegate);

    // Start or stop the accessory's frames (through the transport delegates, while connected).
    void startFrameCapture();
    void stopFrameCapture();

    TransportCommunicator& transportCommunicator();

    // One option for the sled: "doFFC,1", "autoFFC,1", "autoFFC,0", "gainMode,1", "gainMode,0",
    // "uvcCtrl,<value>"; any other text goes to the sled as "debugCommand". The sled's answer
    // arrives through the option callbacks.
    void setOptions(const std::string& option);
    void forceFFC();
    void setAutoFFCEnabled(bool on);
    void setGainMode(bool high);

    // Asks the sled to reboot into the mode and waits (at most 10 s, then std::runtime_error)
    // for the mode it reports; INVALID when the request was refused (link down, a reboot already
    // waiting, a mode the sled cannot boot into). The answer is the sled's, so the wait blocks:
    // on the loop thread it could never end (the loop would wait for itself), and a sled that
    // stays silent on a live link would hold the caller for ever without the time limit. A
    // request the loop's full queue cannot take throws zmq::error_t (EAGAIN) at once.
    DeviceOperatingMode::Value rebootDevice(DeviceOperatingMode::Value mode);
    // Asks the sled to upgrade its firmware from a file on the accessory; the outcome arrives
    // through TWPDeviceDidReceiveFirmwareUpgradeStatusUpdate.
    void requestFirmwareUpgrade(const std::string& path);

private:
    // File streams, the simulated accessory and tests reach the device's message context and loop here.
    friend class FileStream;
    friend class Simulation;
    friend struct DeviceTestAccess;
    DeviceImplementation& implementation();

    void post(const char* address, const void* data, size_t length);

    quarn::propagate_const<std::unique_ptr<DeviceImplementation>> implementation_;
};

}  // namespace TWPDeviceWrapper
