/*
 * Runs a DNS-SD browse on one event thread and turns its results into camera callbacks. A scan
 * stores the callbacks, starts the browse on the caller's thread and then starts the event thread,
 * which handles the client's events until it is told to stop. A service that comes up is handed
 * back to the client to be resolved, and the resolved device is reported as found; one that goes
 * away is reported as lost at once. The client and the callbacks have no lock, so they are
 * replaced or stopped only while no event thread runs.
 */
#include "core/live/discovery/BonjourScanner.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "core/live/discovery/BonjourScannerImpl.h"
#include "core/utilities/Logger.h"

namespace quarn::live::discovery {

namespace {

constexpr char const* bonjourServiceType = "_vrex-ircam._tcp";
constexpr char const* bonjourDomain = "local.";
constexpr std::chrono::milliseconds bonjourPassPause{500};

}  // namespace

struct BonjourScanner::Impl {
    explicit Impl(BonjourScanner* owner) : scanner(owner) {}
    // Joins the thread before the members it uses are destroyed; destroying a joinable std::thread
    // would end the process.
    ~Impl() { stop(); }
    Impl(Impl const&) = delete;
    Impl& operator=(Impl const&) = delete;

    std::error_code create(OnCameraFound found, OnDiscoveryError error, OnCameraLost lost, OnDiscoveryFinished finished);
    void stop();

    void runEvents();
    void onBrowseResult(BonjourDevice const& device);
    void bonjourDeviceResolved(BonjourDeviceInfo const& info);
    template <typename Call>
    void runCallback(char const* which, Call&& call);

    OnDiscoveryError onDiscoveryError;
    OnCameraFound onCameraFound;
    OnCameraLost onCameraLost;
    OnDiscoveryFinished onDiscoveryFinished;
    BonjourScanner* scanner;  // the scanner that owns this state
    std::unique_ptr<BonjourScannerImpl> client;
    std::thread eventThread;
    std::atomic<bool> stopRequested{false};
};

std::error_code BonjourScanner::Impl::create(OnCameraFound found, OnDiscoveryError error, OnCameraLost lost,
                                             OnDiscoveryFinished finished) {
    // The event thread reads the callbacks and the client: end it before replacing them.
    stop();
    onCameraFound = std::move(found);
    onDiscoveryError = std::move(error);
    onCameraLost = std::move(lost);
    onDiscoveryFinished = std::move(finished);
    client = std::make_unique<BonjourScannerImpl>();
    // Both callbacks are registered before the browse starts, so the first reply already finds
    // them. They capture this, which stays valid because stop joins the thread before the state
    // goes away.
    client->registerCallbackDeviceInfoReply([this](BonjourDevice const& device) { onBrowseResult(device); });
    client->registerCallbackResolveReply([this](BonjourDeviceInfo const& info) { bonjourDeviceResolved(info); });
    // On failure no thread exists, so a later stop skips the join and only clears the client.
    if (auto const code = client->Scan(bonjourServiceType, bonjourDomain)) {
        return code;
    }
    // An earlier stop leaves the flag set; unless it is cleared before the thread starts, the loop
    // would end without a single pass.
    stopRequested.store(false, std::memory_order_release);
    eventThread = std::thread([this] { runEvents(); });
    return {};
}

// Must run on a thread other than the event thread, which cannot join itself. Repeated calls are
// harmless: after the join the thread is no longer joinable.
void BonjourScanner::Impl::stop() {
    if (eventThread.joinable()) {
        // The thread sees the flag after its current wait (at most 1 s) and its pause.
        stopRequested.store(true, std::memory_order_release);
        eventThread.join();
    }
    // Comes after the join, since a running pass still reads the browse reference and the resolve
    // handlers that this releases.
    if (client != nullptr) {
        client->Stop();
    }
}

void BonjourScanner::Impl::runEvents() {
    while (!stopRequested.load(std::memory_order_acquire)) {
        client->HandleEvents();
        std::this_thread::sleep_for(bonjourPassPause);
    }
}

template <typename Call>
void BonjourScanner::Impl::runCallback(char const* which, Call&& call) {
    // A throwing callback must not end the event thread (and with it the process).
    try {
        call();
    } catch (std::exception const& error) {
        getLogger()->logWrite(LogLevel::error,
                              (std::string("BonjourScanner: ") + which + " threw: " + error.what()).c_str());
    } catch (...) {
        getLogger()->logWrite(LogLevel::error, (std::string("BonjourScanner: ") + which + " threw").c_str());
    }
}

// Called from within HandleEvents while it reads the browse socket, so the resolve started here is
// answered in a later pass.
void BonjourScanner::Impl::onBrowseResult(BonjourDevice const& device) {
    if (device.add) {
        client->Resolve(device);  // a failed resolve is dropped: the service shows up again or not at all
        return;
    }
    if (onCameraLost) {
        runCallback("onCameraLost", [&] { onCameraLost(lostCameraIdentity(device.serviceName)); });
    }
}

void BonjourScanner::Impl::bonjourDeviceResolved(BonjourDeviceInfo const& info) {
    auto const camera = toDiscoveredCamera(info);
    if (camera.has_value() && onCameraFound) {
        runCallback("onCameraFound", [&] { onCameraFound(camera.value()); });
    }
}

BonjourScanner::BonjourScanner() : Impl_(std::make_unique<Impl>(this)) {}

// Defined here, where Impl is complete, as the owning unique_ptr needs for deleting it.
BonjourScanner::~BonjourScanner() = default;

std::error_code BonjourScanner::scanImpl(OnCameraFound onCameraFound, OnDiscoveryError onDiscoveryError,
                                         OnCameraLost onCameraLost, OnDiscoveryFinished onDiscoveryFinished) {
    return Impl_->create(std::move(onCameraFound), std::move(onDiscoveryError), std::move(onCameraLost),
                         std::move(onDiscoveryFinished));
}

void BonjourScanner::stop() { Impl_->stop(); }

void BonjourScanner::poll() {}

}  // namespace quarn::live::discovery
