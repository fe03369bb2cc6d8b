#include "api/detail/HostAddresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

namespace quarn::api::detail {

namespace {

struct AddrinfoDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};

}  // namespace

std::string lastAddressByGetaddrinfo(std::string const& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (getaddrinfo(hostName.c_str(), nullptr, &hints, &found) != 0) {
        return {};
    }
    std::unique_ptr<addrinfo, AddrinfoDeleter> const list(found);
    std::string last;
    for (addrinfo const* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        char host[NI_MAXHOST] = {};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0) {
            std::printf("%s\n", host);
            last = host;
        }
    }
    return last;
}

// gethostbyname_r and inet_ntop rather than gethostbyname and inet_ntoa: those return
// process-wide static storage, which a lookup on another thread may overwrite while this one
// still reads it. The buffer grows until the host entry fits.
std::string lastAddressByGethostbyname(std::string const& hostName) {
    hostent entry{};
    hostent* result = nullptr;
    int error = 0;
    std::vector<char> buffer(1024);
    while (gethostbyname_r(hostName.c_str(), &entry, buffer.data(), buffer.size(), &result, &error) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (result == nullptr || result->h_addrtype != AF_INET || result->h_length != sizeof(in_addr)) {
        return {};
    }
    std::string last;
    for (char** address = result->h_addr_list; *address != nullptr; ++address) {
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, *address, text, sizeof text) != nullptr) {
            last = text;
        }
    }
    return last;
}

}  // namespace quarn::api::detail
