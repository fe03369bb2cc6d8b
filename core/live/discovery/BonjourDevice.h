#pragma once

// The records of the DNS-SD scanner and the conversions between them, kept apart from the
// daemon so that they can be checked (and fuzzed) as plain functions: a browse result
// (BonjourDevice), a resolve reply as the DNS-SD interface hands it over (ResolveReply), the
// resolved device (BonjourDeviceInfo) and the camera record that the scanner reports.

#include <cstdint>
#include <string>

#include "core/live/discovery/CameraScanner.h"
#include "quarn/tools/optional"
#include "quarn/tools/Span.h"

namespace quarn::live::discovery {

// One browse result.
struct BonjourDevice {
    std::uint32_t interfaceIndex = 0;
    std::string serviceName;
    std::string regType;
    std::string domain;
    bool add = false;         // the service came up (false: it went away)
    bool moreComing = false;  // further results follow at once
};

// One resolved device. The scanner reports name, hostTarget, the address, mask and gateway
// texts, deviceKind and the adapter fields; fullName and port are kept for callers.
struct BonjourDeviceInfo {
    std::string name;        // the service instance name
    std::string fullName;    // the escaped full service name of the reply
    std::string hostTarget;  // the host the service runs on, as the reply names it
    std::uint16_t port = 0;  // host byte order
    std::string ipAddress;
    std::string macAddress;
    std::string deviceKind;  // the TXT entry "deviceKind"
    std::string defaultGateway;
    std::string subnetMask;
    std::string adapterName;
    bool adapterIsWireless = false;
    std::string adapterMacAddress;
    std::string adapterIpAddress;
    std::string adapterMask;
};

// The network interface a reply came in on.
struct AdapterDescription {
    std::string name;
    bool isWireless = false;
    std::string macAddress;
    std::string ipAddress;
    std::string mask;
};

// A resolve reply: what DNS-SD gives the resolve callback, with the service name of the
// resolve that asked for it.
struct ResolveReply {
    std::string serviceName;
    std::string fullName;
    std::string hostTarget;
    std::uint16_t portInNetworkOrder = 0;
    span<std::uint8_t const> txtRecord;
};

// The text of one TXT entry ("key=value"), read only within the record's and the entry's
// lengths; nothing when the record has no such key. A key without "=" gives an empty text.
optional<std::string> txtValue(span<std::uint8_t const> txtRecord, std::string const& key);

// The resolved device for a reply, its checked address (empty when none) and the adapter it
// came in on.
BonjourDeviceInfo toBonjourDeviceInfo(ResolveReply const& reply, std::string const& ipAddress,
                                      AdapterDescription const& adapter);

// The camera the scanner reports for a resolved device; nothing for a device whose kind
// contains "GEV" (those are served by another transport).
optional<DiscoveredCamera> toDiscoveredCamera(BonjourDeviceInfo const& info);

// The identity of a camera whose service went away: only its service name is known.
Identity lostCameraIdentity(std::string const& serviceName);

}  // namespace quarn::live::discovery
