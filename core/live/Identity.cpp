/*
 * Builds, compares and prints the records that say how a camera is reached. Comparison looks at
 * fewer fields than printing does, so equal identities can print differently and the text is no
 * substitute for `==`. The printers nest: an identity prints its IP settings, which print their
 * adapter. Each `to_string` hands its value to `toOstreamString`.
 */
#include "core/live/Identity.h"

#include <ostream>
#include <string>
#include <utility>

#include "quarn/tools/ToOstreamString.h"

namespace quarn::live {

namespace {

// Only single interfaces have names. A mask such as 3 (usb and network) matches no case and gives
// null, which the stream operator must test before printing.
char const* communicationInterfaceName(CommunicationInterface value) {
    switch (value) {
        case CommunicationInterface::usb: return "usb";
        case CommunicationInterface::network: return "network";
        case CommunicationInterface::firewire: return "firewire";
        case CommunicationInterface::emulator: return "emulator";
        case CommunicationInterface::bluetooth: return "bluetooth";
        case CommunicationInterface::ebus: return "ebus";
        case CommunicationInterface::usbHsi: return "usbHsi";
        case CommunicationInterface::lightning: return "lightning";
        case CommunicationInterface::integrated: return "integrated";
        case CommunicationInterface::custom: return "custom";
    }
    return nullptr;
}

// Fixed words keep the output the same whether or not the caller's stream has boolalpha set.
char const* identityFlagText(bool flag) { return flag ? "true" : "false"; }

}  // namespace

// Two results compare equal exactly when their address texts match, since the other compared
// fields are the same constants. An empty address is accepted and marked valid too.
Identity Identity::fromIpAddress(std::string ipAddress) {
    Identity identity;
    identity.communicationInterface = CommunicationInterface::network;
    identity.cameraType = CameraType::generic;
    identity.deviceId = "?";
    // The settings must exist before the next lines write through the optional; dereferencing an
    // empty one is undefined.
    identity.ipSettings.emplace();
    identity.ipSettings->ipAddress = std::move(ipAddress);
    identity.ipSettings->isValid = true;
    return identity;
}

bool operator==(Identity const& lhs, Identity const& rhs) {
    if (lhs.communicationInterface != rhs.communicationInterface) return false;
    if (lhs.cameraType != rhs.cameraType) return false;
    if (lhs.deviceId != rhs.deviceId) return false;
    if (lhs.ipSettings.has_value() != rhs.ipSettings.has_value()) return false;
    // The line before ensures that both sides have settings or neither has, so testing one is
    // enough to dereference both.
    return !lhs.ipSettings.has_value() || *lhs.ipSettings == *rhs.ipSettings;
}

bool operator!=(Identity const& lhs, Identity const& rhs) { return !(lhs == rhs); }

// Text is compared, not the address it denotes, so two spellings of one address differ. Two
// settings with empty addresses are equal whatever else they hold.
bool operator==(IpSettings const& lhs, IpSettings const& rhs) { return lhs.ipAddress == rhs.ipAddress; }

bool operator!=(IpSettings const& lhs, IpSettings const& rhs) { return !(lhs == rhs); }

std::ostream& operator<<(std::ostream& os, CommunicationInterface value) {
    if (char const* name = communicationInterfaceName(value)) {
        return os << "CommunicationInterface::" << name;
    }
    // Decimal whatever the stream's base: to_string leaves the caller's flags alone.
    return os << "unknown CommunicationInterface " << std::to_string(static_cast<std::uint32_t>(value));
}

// The value is signed, so an unnamed -1 prints as "unknown CameraType -1".
std::ostream& operator<<(std::ostream& os, CameraType value) {
    switch (value) {
        case CameraType::generic: return os << "CameraType::generic";
        case CameraType::kestro: return os << "CameraType::kestro";
    }
    // Decimal whatever the stream's base: to_string leaves the caller's flags alone.
    return os << "unknown CameraType " << std::to_string(static_cast<std::int32_t>(value));
}

std::ostream& operator<<(std::ostream& os, AdapterInfo const& value) {
    return os << "AdapterInfo {"
              << " ipAddress:" << value.ipAddress << " isWireless:" << identityFlagText(value.isWireless)
              << " macAddress:" << value.macAddress << " subnetmask:" << value.mask << " name:" << value.name << " }";
}

std::ostream& operator<<(std::ostream& os, IpSettings const& value) {
    os << "IpSettings {"
       << " macAddress:" << value.macAddress << " ipAddress:" << value.ipAddress
       << " isValid:" << identityFlagText(value.isValid) << " defaultGateway:" << value.defaultGateway
       << " subnetMask:" << value.subnetMask << " isDhcpEnabled:" << identityFlagText(value.isDhcpEnabled)
       << " adapterInfo:" << value.adapterInfo;
    // An absent host name drops its label as well, whereas an empty string above still prints its
    // label with nothing after it.
    if (value.hosttarget) {
        os << " hosttarget:" << *value.hosttarget;
    }
    return os << " }";
}

// USB settings are not printed, just as they are not compared.
std::ostream& operator<<(std::ostream& os, Identity const& value) {
    os << "Identity {"
       << " deviceId:" << value.deviceId << " communicationInterface:" << value.communicationInterface
       << " cameraType:" << value.cameraType;
    if (value.ipSettings) {
        os << " ipSettings:" << *value.ipSettings;
    }
    return os << " }";
}

// The two optional fields differ when absent: the model name disappears with its label, while the
// hardware type prints "Unknown". The date starts out empty, so until it is set its label stands
// alone.
std::ostream& operator<<(std::ostream& os, CameraInformation const& value) {
    os << "CameraInformation {";
    if (value.modelName) {
        os << " modelName: " << *value.modelName;
    }
    return os << " name:" << value.name << " displayName:" << value.displayName << " description:" << value.description
              << " serialNumber:" << value.serialNumber << " osImageKitName:" << value.osImageKitName
              << " swCombinationVersion:" << value.swCombinationVersion << " confKitName:" << value.confKitName
              << " article:" << value.article << " date:" << value.date
              << " resolution.width:" << value.resolution.width << " resolution.height:" << value.resolution.height
              << " firmwareRevision:" << value.firmwareRevision
              << " hwType:" << (value.hwType ? *value.hwType : std::string("Unknown")) << " }";
}

// CameraInformation has no converter among these; its text form is the stream operator.
std::string to_string(CommunicationInterface value) { return toOstreamString(value); }
std::string to_string(CameraType value) { return toOstreamString(value); }
std::string to_string(AdapterInfo const& value) { return toOstreamString(value); }
std::string to_string(IpSettings const& value) { return toOstreamString(value); }
std::string to_string(Identity const& value) { return toOstreamString(value); }

}  // namespace quarn::live
