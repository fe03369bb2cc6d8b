#pragma once

// The IPv4 address of a host name through the system resolver, the two ways a network
// service's address is looked up when the service itself carries none: the last address that
// getaddrinfo (IPv4, TCP) gives, and the last one of gethostbyname_r's list. Empty when the
// name has none or the lookup fails. Each address getaddrinfo gives is written to standard
// output as a line of its own; the other lookup writes nothing.

#include <string>

namespace quarn::api::detail {

std::string lastAddressByGetaddrinfo(std::string const& hostName);
std::string lastAddressByGethostbyname(std::string const& hostName);

}  // namespace quarn::api::detail
