#include "core/live/discovery/BonjourScannerImpl.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <dns_sd.h>
#include <fmt/format.h>

#include "core/import/detail/Log.h"
#include "core/live/AddressLookup.h"
#include "core/live/Errors.h"
#include "core/utilities/Logger.h"
#include "core/utilities/Socket.h"

namespace quarn::live::discovery {

namespace {

constexpr std::chrono::seconds bonjourEventWait{1};
// The interface's code for a service that is not running; Avahi's header stops short of it.
constexpr DNSServiceErrorType bonjourServiceNotRunning = -65563;
// How long a resolve reply waits for the host's address record: the daemon answers at once for
// names it knows; this only bounds a host that vanished meanwhile.
constexpr std::chrono::seconds bonjourAddressQueryWait{2};

// How many messages one socket may hand over in one pass. Each processing call reads one
// message, and a pass comes only every 1.5 s: reading one per pass would leave a burst (the
// services of a busy network, the records of one resolve) queued unread for minutes, cameras
// reported late or as found after they left. The cap keeps a busy browse from starving the
// resolves.
constexpr int bonjourMessagesPerPass = 256;

bool isReadableNow(int descriptor) {
    int const descriptors[] = {descriptor};
    auto const ready = selectRead(std::chrono::microseconds(0), span<int const>(descriptors));
    return !ready.error() && ready.value() > 0;
}

void logBonjour(LogLevel level, std::string const& text) { getLogger()->logWrite(level, text.c_str()); }

// A name from the network as it goes into a log line, control bytes escaped: a service or host
// name holding a line break would otherwise write log lines of its own choosing.
std::string loggableName(std::string const& name) { return quarn::import::detail::loggable(name); }

// One service as the browse tells it: the same name, type and domain on the same interface.
bool isSameService(BonjourDevice const& one, BonjourDevice const& other) {
    return one.serviceName == other.serviceName && one.regType == other.regType && one.domain == other.domain &&
           one.interfaceIndex == other.interfaceIndex;
}

std::error_code toBonjourCode(DNSServiceErrorType error) {
    if (error == kDNSServiceErr_NoError) {
        return {};
    }
    return make_bonjour_error_code(error);
}

// Whether a DNS-SD daemon answers on the system bus: Avahi's own client tells "no daemon"
// apart from every other failure, which the compatibility library reports as unknown.
bool bonjourDaemonIsMissing() {
    std::unique_ptr<AvahiSimplePoll, decltype(&avahi_simple_poll_free)> poll(avahi_simple_poll_new(),
                                                                             &avahi_simple_poll_free);
    if (poll == nullptr) {
        return false;
    }
    int error = 0;
    std::unique_ptr<AvahiClient, decltype(&avahi_client_free)> client(
        avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), nullptr, nullptr, &error),
        &avahi_client_free);
    return client == nullptr && error == AVAHI_ERR_NO_DAEMON;
}

struct IfAddrsDeleter {
    void operator()(ifaddrs* list) const noexcept { ::freeifaddrs(list); }
};

std::string macAddressText(sockaddr_ll const& link) {
    std::string text;
    for (int i = 0; i < link.sll_halen && i < 8; ++i) {
        text += fmt::format(i == 0 ? "{:02x}" : ":{:02x}", static_cast<unsigned>(link.sll_addr[i]));
    }
    return text;
}

// The interface a reply came in on: its name, whether it is wireless, its hardware address and
// its IPv4 address and mask. Empty texts for what the system does not tell.
AdapterDescription describeBonjourInterface(std::uint32_t interfaceIndex) {
    AdapterDescription adapter;
    char name[IF_NAMESIZE] = {};
    if (interfaceIndex == 0 || ::if_indextoname(interfaceIndex, name) == nullptr) {
        return adapter;
    }
    adapter.name = name;
    struct stat wireless {};
    adapter.isWireless = ::stat(("/sys/class/net/" + adapter.name + "/wireless").c_str(), &wireless) == 0;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) {
        return adapter;
    }
    std::unique_ptr<ifaddrs, IfAddrsDeleter> const list(raw);
    for (ifaddrs const* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || adapter.name != entry->ifa_name) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET && adapter.ipAddress.empty()) {
            adapter.ipAddress = utility::network::sockaddrToString(entry->ifa_addr);
            adapter.mask = utility::network::sockaddrToString(entry->ifa_netmask);
        } else if (entry->ifa_addr->sa_family == AF_PACKET) {
            adapter.macAddress = macAddressText(*reinterpret_cast<sockaddr_ll const*>(entry->ifa_addr));
        }
    }
    return adapter;
}

struct BonjourAddressQuery {
    std::string address;  // the last A record seen
    bool done = false;
};

void bonjourAddressReply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t, DNSServiceErrorType errorCode,
                         char const*, std::uint16_t rrtype, std::uint16_t, std::uint16_t rdlen, void const* rdata,
                         std::uint32_t, void* context) {
    auto& query = *static_cast<BonjourAddressQuery*>(context);
    if (errorCode != kDNSServiceErr_NoError) {
        query.done = true;
        return;
    }
    if ((flags & kDNSServiceFlagsAdd) != 0 && rrtype == kDNSServiceType_A && rdlen == 4 && rdata != nullptr) {
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, rdata, text, sizeof text) != nullptr) {
            query.address = text;
        }
    }
    if ((flags & kDNSServiceFlagsMoreComing) == 0 && !query.address.empty()) {
        query.done = true;
    }
}

// The host's IPv4 address through DNS-SD on the interface the reply came in on; empty when
// the daemon gives none in time.
std::string queryBonjourHostAddress(std::uint32_t interfaceIndex, std::string const& hostTarget) {
    BonjourAddressQuery query;
    DNSServiceRef raw = nullptr;
    if (DNSServiceQueryRecord(&raw, 0, interfaceIndex, hostTarget.c_str(), kDNSServiceType_A, kDNSServiceClass_IN,
                              &bonjourAddressReply, &query) != kDNSServiceErr_NoError) {
        return {};
    }
    DNSServiceReference const reference(raw);
    int const descriptor = DNSServiceRefSockFD(raw);
    auto const deadline = std::chrono::steady_clock::now() + bonjourAddressQueryWait;
    while (!query.done) {
        auto const left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || descriptor < 0) {
            break;
        }
        int const descriptors[] = {descriptor};
        auto const ready = selectRead(left, span<int const>(descriptors));
        if (ready.error() || ready.value() == 0 || DNSServiceProcessResult(raw) != kDNSServiceErr_NoError) {
            break;
        }
    }
    return query.address;
}

}  // namespace

// gethostbyname_r rather than getaddrinfo: getaddrinfo sorts a host's addresses by its own
// preference, so "the last" would no longer be the host entry's last; and rather than
// gethostbyname, whose process-wide static result a lookup on another thread may overwrite
// while this one still reads it. The buffer grows until the host entry fits.
std::string lookUpBonjourHostAddress(std::string const& hostTarget) {
    if (hostTarget.empty()) {
        return {};
    }
    [[maybe_unused]] SocketInit const sockets;
    hostent entry{};
    hostent* result = nullptr;
    int error = 0;
    std::vector<char> buffer(1024);
    while (::gethostbyname_r(hostTarget.c_str(), &entry, buffer.data(), buffer.size(), &result, &error) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (result == nullptr || result->h_addrtype != AF_INET || result->h_length != sizeof(in_addr) ||
        result->h_addr_list == nullptr) {
        return {};
    }
    std::string last;
    for (char** address = result->h_addr_list; *address != nullptr; ++address) {
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, *address, text, sizeof text) != nullptr) {
            last = text;
        }
    }
    return last;
}

void DNSServiceRefDeleter::operator()(_DNSServiceRef_t* reference) const noexcept {
    DNSServiceRefDeallocate(reference);
}

ResolveHandler::ResolveHandler(std::string serviceType_, BonjourDevice const& device, OnResolved onResolved_)
    : onResolved(std::move(onResolved_)),
      serviceType(std::move(serviceType_)),
      name(device.serviceName),
      regType(device.regType),
      domain(device.domain),
      interfaceIndex(device.interfaceIndex) {}

ResolveHandler::~ResolveHandler() = default;

std::error_code ResolveHandler::Resolve() {
    if (info != nullptr) {
        return {};
    }
    DNSServiceRef raw = nullptr;
    auto const error = DNSServiceResolve(&raw, 0, interfaceIndex, name.c_str(), regType.c_str(), domain.c_str(),
                                         &ResolveHandler::resolveReply, this);
    if (error != kDNSServiceErr_NoError) {
        if (raw != nullptr) {
            DNSServiceRefDeallocate(raw);
        }
        reference.reset();
        failed_ = true;
    } else {
        reference.reset(raw);
    }
    return make_bonjour_error_code(error);  // the daemon's own result, NoError (0) included
}

int ResolveHandler::socket() const { return reference == nullptr ? -1 : DNSServiceRefSockFD(reference.get()); }

std::error_code ResolveHandler::ProcessResult() {
    if (reference == nullptr) {
        return {};
    }
    auto const error = DNSServiceProcessResult(reference.get());
    if (error != kDNSServiceErr_NoError) {
        failed_ = true;  // a reference that cannot be read any more never answers
    }
    return toBonjourCode(error);
}

void ResolveHandler::resolveReply(DNSServiceRef, DNSServiceFlags, std::uint32_t replyInterfaceIndex,
                                  DNSServiceErrorType errorCode, char const* fullName, char const* hostTarget,
                                  std::uint16_t portInNetworkOrder, std::uint16_t txtLength,
                                  unsigned char const* txtRecord, void* context) {
    auto& handler = *static_cast<ResolveHandler*>(context);
    if (handler.isFinished()) {
        return;
    }
    // After an error reply the resolve never answers again: ending it here releases its
    // reference and frees its place among the resolves in flight, which a dead resolve would
    // otherwise hold until stop, keeping waiting services from ever being resolved.
    if (errorCode != kDNSServiceErr_NoError || hostTarget == nullptr) {
        handler.failed_ = true;
        return;
    }
    ResolveReply reply;
    reply.serviceName = handler.name;
    reply.fullName = fullName == nullptr ? "" : fullName;
    reply.hostTarget = hostTarget;
    reply.portInNetworkOrder = portInNetworkOrder;
    reply.txtRecord = span<std::uint8_t const>(txtRecord, txtRecord == nullptr ? 0 : txtLength);
    if (replyInterfaceIndex != 0) {
        handler.interfaceIndex = replyInterfaceIndex;
    }
    handler.handleReply(reply);
}

void ResolveHandler::handleReply(ResolveReply const& reply) {
    // The daemon that resolved the service is asked for its host's address first: the system
    // resolver answers ".local" host targets only where a multicast-DNS module is configured for
    // it, which a plain system lacks; the system resolver stays the fallback for other names.
    std::string address = queryBonjourHostAddress(interfaceIndex, reply.hostTarget);
    if (address.empty()) {
        address = lookUpBonjourHostAddress(reply.hostTarget);
    }
    auto const checked = utility::network::validateIp(address);
    info = std::make_unique<BonjourDeviceInfo>(toBonjourDeviceInfo(
        reply, checked.error() ? std::string() : checked.value(), describeBonjourInterface(interfaceIndex)));
    if (checked.error()) {
        logBonjour(LogLevel::debug, fmt::format("BonjourScanner: \"{}\" on {} has no valid address ({}), not reported",
                                                loggableName(name), loggableName(reply.hostTarget),
                                                checked.error().message()));
        return;
    }
    if (onResolved) {
        onResolved(*info);
    }
}

BonjourScannerImpl::BonjourScannerImpl() = default;

BonjourScannerImpl::~BonjourScannerImpl() { Stop(); }

std::error_code BonjourScannerImpl::Scan(std::string const& type, std::string const& domain) {
    if (browsing_) {
        Stop();
    }
    serviceType_ = type;
    domain_ = domain;
    DNSServiceRef raw = nullptr;
    auto const error =
        DNSServiceBrowse(&raw, 0, 0, type.c_str(), domain.c_str(), &BonjourScannerImpl::browseReply, this);
    if (error != kDNSServiceErr_NoError) {
        if (raw != nullptr) {
            DNSServiceRefDeallocate(raw);
        }
        if (bonjourDaemonIsMissing()) {
            return make_bonjour_error_code(bonjourServiceNotRunning);
        }
        return toBonjourCode(error);
    }
    browse_.reset(raw);
    browsing_ = true;
    return {};
}

void BonjourScannerImpl::Stop() {
    browse_.reset();
    handlers_.clear();
    waiting_.clear();
    browsing_ = false;
}

std::error_code BonjourScannerImpl::Resolve(BonjourDevice const& device) {
    if (browse_ == nullptr) {
        return make_bonjour_error_code(kDNSServiceErr_NotInitialized);
    }
    ClearResolvedItems();
    // A bounded number of resolves at once: a peer announcing many services would otherwise grow
    // the handlers and their sockets without end, until the process runs out of descriptors.
    if (handlers_.size() >= maxResolvesInFlight) {
        // The queue is bounded as well, and a service waits in it once: a peer announcing
        // services (or one service again and again) faster than they resolve would otherwise
        // grow it without end. A service refused here is resolved when it is announced again.
        auto const sameService = [&](BonjourDevice const& waiting) { return isSameService(waiting, device); };
        if (std::any_of(waiting_.begin(), waiting_.end(), sameService)) {
            return {};
        }
        if (waiting_.size() >= maxWaitingResolves) {
            logBonjour(LogLevel::warn, fmt::format("BonjourScanner: {} services wait, \"{}\" is not resolved",
                                                      waiting_.size(), loggableName(device.serviceName)));
            return make_bonjour_error_code(kDNSServiceErr_NoMemory);
        }
        waiting_.push_back(device);
        logBonjour(LogLevel::info, fmt::format("BonjourScanner: {} resolves in flight, \"{}\" waits for a later pass",
                                               handlers_.size(), loggableName(device.serviceName)));
        return {};
    }
    return startResolve(device);
}

std::error_code BonjourScannerImpl::startResolve(BonjourDevice const& device) {
    handlers_.push_back(std::make_unique<ResolveHandler>(serviceType_, device, resolveCallback_));
    auto const error = handlers_.back()->Resolve();
    if (error) {
        handlers_.pop_back();  // a resolve that did not start never answers: keeping it would only hold a place
    }
    return error;
}

void BonjourScannerImpl::startWaitingResolves() {
    while (!waiting_.empty() && handlers_.size() < maxResolvesInFlight) {
        auto const device = std::move(waiting_.front());
        waiting_.pop_front();
        if (auto const error = startResolve(device)) {
            logBonjour(LogLevel::debug, fmt::format("BonjourScanner: resolving \"{}\" failed: {}",
                                                    loggableName(device.serviceName), error.message()));
        }
    }
}

void BonjourScannerImpl::ClearResolvedItems() {
    handlers_.erase(std::remove_if(handlers_.begin(), handlers_.end(),
                                   [](auto const& handler) { return handler->isFinished(); }),
                    handlers_.end());
}

void BonjourScannerImpl::HandleEvents() {
    ClearResolvedItems();
    startWaitingResolves();

    std::vector<int> descriptors;
    int const browseSocket = browse_ == nullptr ? -1 : DNSServiceRefSockFD(browse_.get());
    if (browseSocket >= 0) {
        descriptors.push_back(browseSocket);
    }
    for (auto const& handler : handlers_) {
        if (int const descriptor = handler->socket(); descriptor >= 0) {
            descriptors.push_back(descriptor);
        }
    }
    if (descriptors.empty()) {
        // Nothing to wait on: the pass still lasts its wait, so the event loop keeps its pace.
        std::this_thread::sleep_for(bonjourEventWait);
        return;
    }
    // The list form of the wait, not a descriptor set: it also waits on descriptors at or
    // above FD_SETSIZE (a process with many files open), which a set cannot hold, so the
    // scanner never goes deaf for good. Which sockets are readable is asked one by one below.
    auto const ready = selectRead(std::chrono::microseconds(bonjourEventWait), span<int const>(descriptors));
    if (ready.error() || ready.value() == 0) {
        return;
    }
    std::size_t const waitedHandlers = handlers_.size();
    // Reads what came; a failed processing call ends the reading, not the pass.
    auto const processReadable = [&] {
        if (browseSocket >= 0 && isReadableNow(browseSocket)) {
            // Each processing call hands over one message: take what is already there in this pass.
            for (int message = 0; message == 0 || (message < bonjourMessagesPerPass && isReadableNow(browseSocket));
                 ++message) {
                if (DNSServiceProcessResult(browse_.get()) != kDNSServiceErr_NoError) {
                    return;
                }
            }
        }
        // Resolves that the browse reply started were appended after the ones waited on in this
        // pass (none finished meanwhile, so none was removed): only the first ones are looked at.
        for (std::size_t i = 0; i < waitedHandlers && i < handlers_.size(); ++i) {
            int const descriptor = handlers_[i]->socket();
            if (descriptor < 0 || !isReadableNow(descriptor)) {
                continue;
            }
            if (handlers_[i]->ProcessResult()) {
                return;
            }
            for (int message = 1; message < bonjourMessagesPerPass && !handlers_[i]->isFinished() &&
                                   handlers_[i]->socket() >= 0 && isReadableNow(handlers_[i]->socket());
                 ++message) {
                if (handlers_[i]->ProcessResult()) {
                    return;
                }
            }
        }
    };
    processReadable();
    // A resolve ends with its answer or its failure: release its reference on the same pass, also
    // when a failed processing call ended the reading early.
    ClearResolvedItems();
}

void BonjourScannerImpl::registerCallbackDeviceInfoReply(DeviceCallback callback) {
    deviceCallback_ = std::move(callback);
}

void BonjourScannerImpl::registerCallbackResolveReply(ResolveCallback callback) {
    resolveCallback_ = std::move(callback);
    for (auto const& handler : handlers_) {
        handler->onResolved = resolveCallback_;
    }
}

void BonjourScannerImpl::browseReply(DNSServiceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                     DNSServiceErrorType errorCode, char const* serviceName, char const* regType,
                                     char const* replyDomain, void* context) {
    if (errorCode != kDNSServiceErr_NoError || context == nullptr) {
        return;
    }
    auto& client = *static_cast<BonjourScannerImpl*>(context);
    BonjourDevice device;
    device.interfaceIndex = interfaceIndex;
    device.serviceName = serviceName == nullptr ? "" : serviceName;
    device.regType = regType == nullptr ? "" : regType;
    device.domain = replyDomain == nullptr ? "" : replyDomain;
    device.add = (flags & kDNSServiceFlagsAdd) != 0;
    device.moreComing = (flags & kDNSServiceFlagsMoreComing) != 0;
    if (!device.add) {
        // A lost service leaves the queue: resolved after its loss, it would be reported found
        // although it is gone.
        auto const lost = [&](BonjourDevice const& waiting) { return isSameService(waiting, device); };
        client.waiting_.erase(std::remove_if(client.waiting_.begin(), client.waiting_.end(), lost),
                              client.waiting_.end());
    }
    if (client.deviceCallback_) {
        client.deviceCallback_(device);
    }
}

}  // namespace quarn::live::discovery
