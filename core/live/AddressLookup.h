#pragma once

// Checking and resolving the addresses of network cameras through the system resolver
// (getaddrinfo, asked for IPv4 stream sockets over TCP). Failures come back as error codes,
// never as exceptions: std::errc::bad_address for an empty text, an "address lookup" code
// carrying the resolver's value for a failed lookup (EAI_NONAME for an unknown name, or for
// any text that is not a numeric address when only numeric ones are accepted), and
// std::errc::address_not_available when the lookup gives no usable address. Nothing here
// keeps state; the calls block while the resolver works and may run on any thread.

#include <cstdint>
#include <set>
#include <string>

#include "core/live/AddressLookupErrorCategory.h"
#include "quarn/tools/Result.h"

struct sockaddr;

namespace quarn::live::utility::network {

enum class IPversion : int { ipv4 = 0, ipv6 = 1, unknownVersion = 3 };

enum class DNSResolution : int {
    resolveNames = 0,  // host names are resolved
    numericOnly = 1,   // only numeric address texts are accepted
};

// One resolved address.
struct IPInfo {
    std::string address;  // numeric text; empty when the address could not be converted
    IPversion version = IPversion::unknownVersion;
    std::int32_t index = 0;  // position among the resolver's IPv4 and IPv6 results, from 0
};

// Greater version first, then greater address text first (byte-wise); the index takes no
// part, so equal addresses are kept once.
struct IPInfoLT {
    bool operator()(IPInfo const& lhs, IPInfo const& rhs) const;
};

using IPInfoSet = std::set<IPInfo, IPInfoLT>;

// Every address of a host name or address text.
Result<IPInfoSet> getIpByHostname(std::string const& host);
// The normalised text of a numeric address (the first of its addresses in IPInfoLT order).
Result<std::string> validateIp(std::string const& text);
// The same for a socket address; one of another family, or null, gives std::errc::bad_address.
Result<std::string> validateIp(sockaddr const* address);
// The numeric text of an IPv4 or IPv6 socket address; empty for other families and null.
std::string sockaddrToString(sockaddr const* address);

}  // namespace quarn::live::utility::network
