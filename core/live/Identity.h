#pragma once

// How a camera is reached and named: its communication interface, camera type, device
// identifier and, for network cameras, its IP settings. Plain value records; the live
// camera core adds their comparisons and text forms.

#include <cstdint>
#include <string>

#include "quarn/tools/optional"

namespace quarn::live {

// One bit per connection type, so that discovery can take several as a mask. A
// value-initialized identity holds 0, which names no interface.
enum class CommunicationInterface : std::uint32_t {
    usb = 1,
    network = 2,
    firewire = 4,
    emulator = 8,
    bluetooth = 16,
    ebus = 32,
    usbHsi = 64,
    lightning = 128,
    integrated = 256,
    custom = 0x80000000u,
};

enum class CameraType : std::int32_t {
    generic = 0,  // any camera outside the phone-attached family
    kestro = 1,   // the phone-attached family, also when emulated
};

// The network adapter through which a camera is reached.
struct AdapterInfo {
    std::string name;
    bool isWireless = false;
    std::string macAddress;
    std::string ipAddress;
    std::string mask;
};

struct IpSettings {
    optional<std::string> hosttarget;  // the host name the camera was found under
    std::string ipAddress;             // the camera's address as text
    std::string macAddress;
    std::string defaultGateway;
    std::string subnetMask;
    bool isDhcpEnabled = false;
    bool isValid = false;
    AdapterInfo adapterInfo;
};

// Carried along with an identity; nothing fills or reads it yet.
struct UsbSettings {
    std::uint64_t raw = 0;
    optional<std::string> first;
    optional<std::string> second;
};

struct Identity {
    CommunicationInterface communicationInterface{};
    CameraType cameraType = CameraType::generic;
    std::string deviceId;
    optional<IpSettings> ipSettings;
    optional<UsbSettings> usbSettings;
};

}  // namespace quarn::live
