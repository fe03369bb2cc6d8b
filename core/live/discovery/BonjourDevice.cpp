/*
 * Turns DNS-SD replies into camera records without touching the daemon or any shared state. A
 * resolve reply, its checked address and its adapter become a device info, with the kind read from
 * the TXT record; that info then becomes a network camera or is filtered out. Found and lost
 * cameras get their identity from the same function.
 */
#include "core/live/discovery/BonjourDevice.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>

#include <dns_sd.h>

namespace quarn::live::discovery {

optional<std::string> txtValue(span<std::uint8_t const> txtRecord, std::string const& key) {
    // A TXT record never exceeds 65535 bytes; a longer buffer is read only up to that length.
    auto const length = static_cast<std::uint16_t>(
        std::min<std::size_t>(txtRecord.size(), std::numeric_limits<std::uint16_t>::max()));
    if (length == 0 || txtRecord.data() == nullptr) {
        return {};
    }
    // The value lookup gives null both for an absent key and for a key without "=", so presence is
    // asked first to tell them apart.
    if (TXTRecordContainsKey(length, txtRecord.data(), key.c_str()) == 0) {
        return {};
    }
    std::uint8_t valueLength = 0;
    auto const* value = static_cast<char const*>(TXTRecordGetValuePtr(length, txtRecord.data(), key.c_str(), &valueLength));
    if (value == nullptr) {
        return std::string();
    }
    // The value points into the record and has no terminator, so its length bounds the copy:
    // "deviceKind=ABC" gives length 3.
    return std::string(value, valueLength);
}

BonjourDeviceInfo toBonjourDeviceInfo(ResolveReply const& reply, std::string const& ipAddress,
                                      AdapterDescription const& adapter) {
    BonjourDeviceInfo info;
    info.name = reply.serviceName;
    info.fullName = reply.fullName;
    info.hostTarget = reply.hostTarget;
    info.port = ntohs(reply.portInNetworkOrder);
    info.ipAddress = ipAddress;
    // A missing entry becomes an empty kind, which passes the "GEV" filter.
    info.deviceKind = txtValue(reply.txtRecord, "deviceKind").value_or(std::string());
    info.adapterName = adapter.name;
    info.adapterIsWireless = adapter.isWireless;
    info.adapterMacAddress = adapter.macAddress;
    info.adapterIpAddress = adapter.ipAddress;
    info.adapterMask = adapter.mask;
    return info;
}

// The service name is the device id for found cameras too, so a loss can be matched to an earlier
// find.
Identity lostCameraIdentity(std::string const& serviceName) {
    Identity identity;
    identity.communicationInterface = CommunicationInterface::network;
    identity.cameraType = CameraType::generic;
    identity.deviceId = serviceName;
    return identity;
}

optional<DiscoveredCamera> toDiscoveredCamera(BonjourDeviceInfo const& info) {
    // Matches anywhere in the text and is case-sensitive: "xGEV2" is dropped, "gev" is kept.
    if (info.deviceKind.find("GEV") != std::string::npos) {
        return {};
    }
    DiscoveredCamera camera;
    camera.identity = lostCameraIdentity(info.name);
    IpSettings settings;
    settings.hosttarget = info.hostTarget;
    settings.ipAddress = info.ipAddress;
    settings.macAddress = info.macAddress;
    settings.defaultGateway = info.defaultGateway;
    settings.subnetMask = info.subnetMask;
    settings.isDhcpEnabled = false;
    settings.isValid = true;
    settings.adapterInfo.name = info.adapterName;
    settings.adapterInfo.isWireless = info.adapterIsWireless;
    settings.adapterInfo.macAddress = info.adapterMacAddress;
    settings.adapterInfo.ipAddress = info.adapterIpAddress;
    settings.adapterInfo.mask = info.adapterMask;
    camera.identity.ipSettings = std::move(settings);
    camera.name = info.name;
    camera.state = 1;
    return camera;
}

}  // namespace quarn::live::discovery
