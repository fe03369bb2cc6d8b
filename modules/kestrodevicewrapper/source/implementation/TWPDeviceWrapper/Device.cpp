#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/Device.h"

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

void Device::post(const char* address, const void* data, size_t length) {
    implementation_->poster().post(address, zmq::message_t(data, length));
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
// message as text, not as a pointer to a heap string the loop would free: a message dropped
// with the loop's queue leaks nothing.
void Device::setOptions(const std::string& option) {
    implementation_->poster().post(DEVICE_OPTION_REQUEST_ADDRESS,
                          detail::MessageBuilder().addText(option).build());
}

void Device::forceFFC() { setOptions("doFFC,1"); }

void Device::setAutoFFCEnabled(bool on) { setOptions(on ? "autoFFC,1" : "autoFFC,0"); }

void Device::setGainMode(bool high) { setOptions(high ? "gainMode,1" : "gainMode,0"); }

DeviceOperatingMode::Value Device::rebootDevice(DeviceOperatingMode::Value mode) {
    return implementation_->sendBlockingRebootRequest(mode);
}

void Device::requestFirmwareUpgrade(const std::string& path) {
    implementation_->poster().post(FIRMWARE_UPGRADE_REQUEST_ADDRESS,
                          detail::MessageBuilder().addText(path).build());
}

DeviceImplementation& Device::implementation() { return *implementation_; }

}  // namespace TWPDeviceWrapper
