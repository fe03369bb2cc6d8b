/*
 * Looks up camera addresses with getaddrinfo and turns the resolver's list into a sorted set of
 * numeric texts. Both lookups by text share one internal function and differ in whether names may
 * be resolved; each treats an empty set as a failure of its own. The socket address forms convert
 * to text first, and validateIp then sends that text through the same numeric check.
 */
#include "core/live/AddressLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

#include "core/utilities/Socket.h"

namespace quarn::live::utility::network {

namespace {

struct AddrinfoDeleter {
    void operator()(addrinfo* list) const noexcept { ::freeaddrinfo(list); }
};

IPInfo makeIPinfo(sockaddr const* address, std::int32_t index) {
    IPInfo info;
    info.index = index;
    if (address == nullptr) {
        return info;
    }
    if (address->sa_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        auto const* ipv4 = reinterpret_cast<sockaddr_in const*>(address);
        info.version = IPversion::ipv4;
        if (::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr) {
            info.address = text;
        }
    } else if (address->sa_family == AF_INET6) {
        char text[INET6_ADDRSTRLEN] = {};
        auto const* ipv6 = reinterpret_cast<sockaddr_in6 const*>(address);
        info.version = IPversion::ipv6;
        if (::inet_ntop(AF_INET6, &ipv6->sin6_addr, text, sizeof text) != nullptr) {
            info.address = text;
        }
    }
    return info;
}

Result<IPInfoSet> getIpAddressInternal(std::string const& text, DNSResolution resolution) {
    if (text.empty()) {
        return std::make_error_code(std::errc::bad_address);
    }
    // Declared before the list so that it outlives it: locals are destroyed in reverse order, and
    // the list is freed first.
    [[maybe_unused]] SocketInit const sockets;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type the resolver may list one address several times, once per type; the
    // set would drop the repeats, but count would still advance.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = resolution == DNSResolution::numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* found = nullptr;
    if (int const status = ::getaddrinfo(text.c_str(), nullptr, &hints, &found); status != 0) {
        return make_address_lookup_error_code(status);
    }
    std::unique_ptr<addrinfo, AddrinfoDeleter> const list(found);
    IPInfoSet addresses;
    std::int32_t count = 0;
    for (addrinfo const* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) {
            continue;
        }
        // The count advances even for an entry that the test below drops, so the indexes kept can
        // have gaps.
        IPInfo info = makeIPinfo(entry->ai_addr, count++);
        if (!info.address.empty() && info.version != IPversion::unknownVersion) {
            addresses.insert(std::move(info));
        }
    }
    return addresses;
}

}  // namespace

bool IPInfoLT::operator()(IPInfo const& lhs, IPInfo const& rhs) const {
    if (lhs.version != rhs.version) {
        return static_cast<int>(lhs.version) > static_cast<int>(rhs.version);
    }
    return lhs.address > rhs.address;
}

Result<IPInfoSet> getIpByHostname(std::string const& host) {
    auto addresses = getIpAddressInternal(host, DNSResolution::resolveNames);
    if (auto ec = addresses.error()) {
        return ec;
    }
    if (addresses.value().empty()) {
        return std::make_error_code(std::errc::address_not_available);
    }
    return addresses;
}

Result<std::string> validateIp(std::string const& text) {
    auto addresses = getIpAddressInternal(text, DNSResolution::numericOnly);
    if (auto ec = addresses.error()) {
        return ec;
    }
    if (addresses.value().empty()) {
        return std::make_error_code(std::errc::address_not_available);
    }
    return addresses.value().begin()->address;
}

Result<std::string> validateIp(sockaddr const* address) { return validateIp(makeIPinfo(address, 0).address); }

std::string sockaddrToString(sockaddr const* address) { return makeIPinfo(address, 0).address; }

}  // namespace quarn::live::utility::network
