#pragma once

// The DNS-SD client of the network camera scanner: one browse of a service type, and one
// resolve per service that comes up. Nothing here owns a thread: the scanner's event thread
// calls HandleEvents, and every reply, with the callbacks it causes, runs inside that call.
// Not safe for use by several threads at once.
//
// A resolve ends when it answers or fails: its DNS-SD reference is released on the same pass.
// At most maxResolvesInFlight resolves run at once; further services wait for a later pass.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/live/discovery/BonjourDevice.h"

struct _DNSServiceRef_t;

namespace quarn::live::discovery {

// Releases a DNS-SD reference (and its socket and worker).
struct DNSServiceRefDeleter {
    void operator()(_DNSServiceRef_t* reference) const noexcept;
};
using DNSServiceReference = std::unique_ptr<_DNSServiceRef_t, DNSServiceRefDeleter>;

// The IPv4 address of a host through the system resolver, for a host target that the DNS-SD
// daemon gives no address for: of several addresses, the host entry's last. Empty
// when the name does not resolve to an IPv4 address.
std::string lookUpBonjourHostAddress(std::string const& hostTarget);

// One resolve in progress.
class ResolveHandler {
public:
    using OnResolved = std::function<void(BonjourDeviceInfo const&)>;

    ResolveHandler(std::string serviceType, BonjourDevice const& device, OnResolved onResolved);
    ~ResolveHandler();
    ResolveHandler(ResolveHandler const&) = delete;
    ResolveHandler& operator=(ResolveHandler const&) = delete;

    // Starts the resolve; success at once when the service is resolved already. A failed start
    // releases the reference and ends the handler.
    std::error_code Resolve();
    // The socket to wait on; -1 when the handler holds no reference.
    int socket() const;
    // Processes what the socket has; the reply callback runs inside.
    std::error_code ProcessResult();
    // Answered or failed: the handler can be released. A failed resolve never answers; kept, it
    // would hold its place among the resolves in flight, and its socket, until stop.
    bool isFinished() const { return info != nullptr || failed_; }

    OnResolved onResolved;
    std::string serviceType;
    DNSServiceReference reference;
    std::string name;
    std::string regType;
    std::string domain;
    std::uint32_t interfaceIndex = 0;
    std::unique_ptr<BonjourDeviceInfo> info;  // empty until resolved

private:
    static void resolveReply(_DNSServiceRef_t* reference, std::uint32_t flags, std::uint32_t interfaceIndex,
                             std::int32_t errorCode, char const* fullName, char const* hostTarget,
                             std::uint16_t portInNetworkOrder, std::uint16_t txtLength, unsigned char const* txtRecord,
                             void* context);
    void handleReply(ResolveReply const& reply);

    bool failed_ = false;
};

class BonjourScannerImpl {
public:
    using DeviceCallback = std::function<void(BonjourDevice const&)>;
    using ResolveCallback = std::function<void(BonjourDeviceInfo const&)>;

    static constexpr std::size_t maxResolvesInFlight = 64;
    static constexpr std::size_t maxWaitingResolves = 1024;

    BonjourScannerImpl();
    ~BonjourScannerImpl();
    BonjourScannerImpl(BonjourScannerImpl const&) = delete;
    BonjourScannerImpl& operator=(BonjourScannerImpl const&) = delete;

    // Browses the type in the domain on every interface (a running browse is stopped first).
    // A failed browse gives its DNS-SD code ("bonjour" category) and leaves the client idle;
    // when no DNS-SD daemon answers at all, the code is the service-not-running one.
    std::error_code Scan(std::string const& type, std::string const& domain);
    // Ends the browse and every resolve.
    void Stop();
    // Starts the resolve of a service (or queues it while maxResolvesInFlight run, once per
    // service; with maxWaitingResolves queued, the no-memory code); without a browse the
    // not-initialized code. A queued service that the browse reports lost leaves the queue.
    std::error_code Resolve(BonjourDevice const& device);
    // Releases every handler that has finished.
    void ClearResolvedItems();
    // One pass: waits at most 1 s for a reply and processes what came; without a browse or a
    // resolve, waits the 1 s.
    void HandleEvents();

    void registerCallbackDeviceInfoReply(DeviceCallback callback);
    void registerCallbackResolveReply(ResolveCallback callback);

    bool isBrowsing() const { return browsing_; }
    std::size_t resolvesInFlight() const { return handlers_.size(); }
    std::size_t waitingResolves() const { return waiting_.size(); }

private:
    static void browseReply(_DNSServiceRef_t* reference, std::uint32_t flags, std::uint32_t interfaceIndex,
                            std::int32_t errorCode, char const* serviceName, char const* regType,
                            char const* replyDomain, void* context);
    std::error_code startResolve(BonjourDevice const& device);
    void startWaitingResolves();

    std::vector<std::unique_ptr<ResolveHandler>> handlers_;  // in creation order
    std::deque<BonjourDevice> waiting_;                      // services to resolve in a later pass
    DNSServiceReference browse_;
    std::string serviceType_;
    std::string domain_;
    DeviceCallback deviceCallback_;
    ResolveCallback resolveCallback_;
    bool browsing_ = false;
};

}  // namespace quarn::live::discovery
