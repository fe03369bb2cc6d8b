#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"

#include <cstdint>
#include <vector>

#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/RequestAddresses.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/DeviceImplementation.h"
#include "modules/kestrodevicewrapper/source/implementation/protected/InprocMessage.h"

namespace TWPDeviceWrapper {

Device::Device() : implementation_(std::make_unique<DeviceImplementation>()) {}

Device::~Device() = default;

void Device::addCallbackDelegate(DeviceCallbackDelegate* delegate) {
    implementation_->sendBlockingCallbackDelegateRequest(true, delegate);
}

void Device::removeCallbackDelegate(DeviceCallbackDelegate* delegate) {
    implementation_->sendBlockingCallbackDelegateRequest(false, delegate);
}

// Commands whose caller takes them as given: one the full queue cannot take waits for room
// (on a thread that runs an event loop: goes on a pipe of its own) instead of being dropped
// unheard of.
void Device::post(const char* address, const void* data, size_t length) {
    DeviceImplementation& device = *implementation_;
    device.poster().postWithoutLoss(address, zmq::message_t(data, length), device.currentlyRunningOnLoopThread(),
                                    [&device] { return device.loopHasEnded(); });
}

void Device::startFrameCapture() {
    const uint8_t start = 1;
    post(FRAME_CAPTURE_REQUEST_ADDRESS, &start, sizeof start);
}

void Device::stopFrameCapture() {
    const uint8_t stop = 0;
    post(FRAME_CAPTURE_REQUEST_ADDRESS, &stop, sizeof stop);
}

TransportCommunicator& Device::transportCommunicator() { return implementation_->transportCommunicator(); }

// The option text (setOptions) and the firmware path (requestFirmwareUpgrade) travel inside the
// message as text, not as a pointer to a heap string the loop would free: a message left in
// the loop's queue when the device goes away leaks nothing.
void Device::setOptions(const std::string& option) {
    const std::vector<uint8_t> message = detail::MessageBuilder().addText(option).bytes();
    post(DEVICE_OPTION_REQUEST_ADDRESS, message.data(), message.size());
}

void Device::forceFFC() { setOptions("doFFC,1"); }

void Device::setAutoFFCEnabled(bool on) { setOptions(on ? "autoFFC,1" : "autoFFC,0"); }

void Device::setGainMode(bool high) { setOptions(high ? "gainMode,1" : "gainMode,0"); }

DeviceOperatingMode::Value Device::rebootDevice(DeviceOperatingMode::Value mode) {
    return implementation_->sendBlockingRebootRequest(mode);
}

void Device::requestFirmwareUpgrade(const std::string& path) {
    const std::vector<uint8_t> message = detail::MessageBuilder().addText(path).bytes();
    post(FIRMWARE_UPGRADE_REQUEST_ADDRESS, message.data(), message.size());
}

DeviceImplementation& Device::implementation() { return *implementation_; }

}  // namespace TWPDeviceWrapper
