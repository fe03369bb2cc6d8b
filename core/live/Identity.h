#pragma once

// How a camera is reached and named: its communication interface, camera type, device
// identifier and, for network cameras, its IP settings; and the descriptive record of a
// connected camera. Plain value records with their comparisons and text forms.
//
// Identities compare by interface, camera type, device identifier and IP address only:
// two discoveries of one camera that differ in gateway, mask or adapter name the same
// camera, and the camera object reuses its engine for them.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "quarn/tools/Size.h"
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

    // The identity of a network camera known only by its address: generic type, device
    // identifier "?", IP settings holding the address (not checked here) marked valid.
    static Identity fromIpAddress(std::string ipAddress);
};

// The descriptive record of a connected camera, as its remote control reports it.
struct CameraInformation {
    optional<std::string> modelName;
    std::string name = "Unknown";
    std::string displayName = "Unknown";
    std::string description = "Unknown";
    std::string serialNumber = "Unknown";
    std::string osImageKitName = "Unknown";
    std::string swCombinationVersion = "Unknown";
    std::string confKitName = "Unknown";
    std::string article = "Unknown";
    std::string date;
    Size resolution;
    std::string firmwareRevision = "Unknown";
    optional<std::string> hwType;
};

// Interface, camera type, device identifier (byte-wise) and the IP settings: both absent,
// or both present with equal settings. USB settings take no part.
bool operator==(Identity const& lhs, Identity const& rhs);
bool operator!=(Identity const& lhs, Identity const& rhs);
// The IP address text alone (byte-wise).
bool operator==(IpSettings const& lhs, IpSettings const& rhs);
bool operator!=(IpSettings const& lhs, IpSettings const& rhs);

// One line each, such as "CommunicationInterface::network" or "Identity { deviceId:? ... }";
// values without a name print as "unknown CommunicationInterface 3".
std::ostream& operator<<(std::ostream& os, CommunicationInterface value);
std::ostream& operator<<(std::ostream& os, CameraType value);
std::ostream& operator<<(std::ostream& os, AdapterInfo const& value);
std::ostream& operator<<(std::ostream& os, IpSettings const& value);
std::ostream& operator<<(std::ostream& os, Identity const& value);
std::ostream& operator<<(std::ostream& os, CameraInformation const& value);

std::string to_string(CommunicationInterface value);
std::string to_string(CameraType value);
std::string to_string(AdapterInfo const& value);
std::string to_string(IpSettings const& value);
std::string to_string(Identity const& value);

}  // namespace quarn::live
