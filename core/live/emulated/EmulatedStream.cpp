#include "core/live/emulated/EmulatedStream.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/live/CameraEngine.h"
#include "core/live/Errors.h"
#include "core/live/emulated/EmulatedCalibrationCache.h"
#include "core/live/remote/RemoteControl.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/Logger.h"

namespace quarn::live {

namespace {

constexpr std::uint32_t kEmulatedFrameWidth = 320;
constexpr std::uint32_t kEmulatedFrameHeight = 240;
// After this many cycles a stream of the test identity loses its connection.
constexpr int kTestIdentityCycles = 200;

// The test identity: link-local addresses and a locally administered MAC address, which no
// camera found on a network carries.
constexpr char kTestIpAddress[] = "169.254.100.101";
constexpr char kTestDefaultGateway[] = "169.254.100.254";
constexpr char kTestMacAddress[] = "02-00-5E-10-00-01";

#ifdef CALVORA_TEST_HOOKS
std::atomic<bool> failNextStop{false};
#endif

void logCallbackFailure(char const* which) {
    getLogger()->logWrite(LogLevel::error, (std::string("EmulatedStream: the ") + which + " callback failed: " +
                                            quarn::internal::log::formatException(std::current_exception()))
                                               .c_str());
}

}  // namespace

void EmulatedDisconnectSlot::set(std::function<void(std::error_code)> const& callback) {
    std::function<void(std::error_code)> replacement(callback);
    std::scoped_lock lock(mutex_);
    callback_.swap(replacement);
    // the previous callback ends with replacement, after the lock is released
}

std::function<void(std::error_code)> EmulatedDisconnectSlot::get() const {
    std::scoped_lock lock(mutex_);
    return callback_;
}

EmulatedStream::EmulatedStream(CameraEngine const& camera, EmulatedDisconnectSlot const& onDisconnected,
                               bool stopsAfterTimeout)
    : camera_(camera),
      onDisconnected_(onDisconnected),
      stopsAfterTimeout_(stopsAfterTimeout),
      sourceFilter_(filterChain::DataType::fff) {}

EmulatedStream::~EmulatedStream() {
    try {
        stop();
        // Destroyed inside its own image-received callback: the frame thread cannot wait for
        // itself, and after the callback it would go on in the destroyed stream. Reported like a
        // join on its own thread, so that it is logged before the process ends.
        if (std::this_thread::get_id() == frameThreadId_.load()) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                    "EmulatedStream: destroyed on its own frame thread");
        }
    } catch (...) {
        // A frame thread still running would use the members about to be destroyed.
        getLogger()->logWrite(LogLevel::error, ("EmulatedStream: stopping the stream failed: " +
                                                quarn::internal::log::formatException(std::current_exception()))
                                                   .c_str());
        std::terminate();
    }
}

bool EmulatedStream::isSpecialIdentity(Identity const& identity) {
    if (!identity.ipSettings) return false;
    IpSettings const& settings = *identity.ipSettings;
    return settings.isDhcpEnabled && settings.ipAddress == kTestIpAddress &&
           settings.defaultGateway == kTestDefaultGateway && settings.macAddress == kTestMacAddress;
}

Identity EmulatedStream::testIdentity() {
    IpSettings settings;
    settings.ipAddress = kTestIpAddress;
    settings.defaultGateway = kTestDefaultGateway;
    settings.macAddress = kTestMacAddress;
    settings.isDhcpEnabled = true;
    settings.isValid = true;
    Identity identity;
    identity.communicationInterface = CommunicationInterface::emulator;
    identity.cameraType = CameraType::generic;
    identity.deviceId = "C++ EmulatorTest";
    identity.ipSettings = settings;
    return identity;
}

streaming::StreamFormat EmulatedStream::getFormat() const {
    streaming::StreamFormat format;
    format.type = streaming::StreamingType::fffFusion;
    format.thermal = streaming::Resolution{kEmulatedFrameWidth, kEmulatedFrameHeight};
    format.visual = streaming::Resolution{kEmulatedFrameWidth, kEmulatedFrameHeight};
    return format;
}

filterChain::Filter const* EmulatedStream::getSourceFilter() const { return &sourceFilter_; }

bool EmulatedStream::isStreaming() const { return streaming_.load(std::memory_order_acquire); }

void EmulatedStream::setPreferredDeviceType(filterChain::DeviceType) {}

double EmulatedStream::getFrameRate() const { return frameRate_.load(); }
double EmulatedStream::getMinFrameRate() const { return 1.0; }
double EmulatedStream::getMaxFrameRate() const { return 1000000.0; }
CameraEngine const& EmulatedStream::getCamera() const { return camera_; }
void EmulatedStream::setFrameRateImpl(double rate) { frameRate_.store(rate); }

void EmulatedStream::setCalibrationRefreshInterval(std::chrono::nanoseconds interval) {
    if (interval < std::chrono::nanoseconds::zero()) {
        throw std::invalid_argument("EmulatedStream: the calibration refresh interval is negative");
    }
    calibrationRefreshInterval_.store(interval.count());
}

std::chrono::nanoseconds EmulatedStream::getCalibrationRefreshInterval() const {
    return std::chrono::nanoseconds(calibrationRefreshInterval_.load());
}

#ifdef CALVORA_TEST_HOOKS
void EmulatedStream::failNextStopForTesting() { failNextStop.store(true); }
#endif

void EmulatedStream::stop() {
    streaming_.store(false, std::memory_order_release);
#ifdef CALVORA_TEST_HOOKS
    if (failNextStop.exchange(false)) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "EmulatedStream: a stop made to fail");
    }
#endif
    // From inside a callback on the frame thread: the thread ends after this cycle; it cannot
    // wait for itself.
    if (std::this_thread::get_id() == frameThreadId_.load()) return;
    std::scoped_lock lock(threadMutex_);
    joinEndedThread();
}

void EmulatedStream::joinEndedThread() {
    if (frameThread_.joinable()) {
        frameThread_.join();
        frameThread_ = std::thread();
    }
}

std::error_code EmulatedStream::startImpl(streaming::OnImageReceived const& onImageReceived, streaming::OnError const&) {
    if (streaming_.exchange(true)) return make_error_code(errc::alreadyStreaming);
    // A thread stopped from its own callback may not have seen the cleared flag yet: retire it
    // before the join below waits for it.
    run_.fetch_add(1);
    try {
        std::scoped_lock lock(threadMutex_);
        // A thread that stopped by itself, or was stopped from its own callback, has ended or
        // is ending: join it before its simulator is used again.
        joinEndedThread();
        streaming::Resolution const size = getFormat().thermal.value();
        simulator_.create(static_cast<int>(size.width), static_cast<int>(size.height));
        std::uint64_t const run = run_.fetch_add(1) + 1;
        frameThread_ = std::thread([this, onImageReceived, run] { runFrames(onImageReceived, run); });
    } catch (...) {
        // No thread runs: a flag left set would report a stream that delivers nothing and
        // refuse every later start with alreadyStreaming until a stop.
        streaming_.store(false, std::memory_order_release);
        throw;
    }
    return {};
}

void EmulatedStream::reportLostConnection() {
    auto const callback = onDisconnected_.get();
    if (!callback) return;
    try {
        callback(make_error_code(errc::connectionTimedOut));
    } catch (...) {
        // Caught here: an exception leaving the frame thread would end the process.
        logCallbackFailure("disconnection");
    }
}

bool EmulatedStream::keepsRunning(std::uint64_t run) const {
    return streaming_.load(std::memory_order_acquire) && run_.load() == run;
}

void EmulatedStream::runFrames(streaming::OnImageReceived onImageReceived, std::uint64_t run) {
    frameThreadId_.store(std::this_thread::get_id());
    using Clock = std::chrono::steady_clock;
    double const periodNs = (1000000.0 / frameRate_.load()) * 1000.0;
    auto const start = Clock::now();
    EmulatedCalibrationCache calibration(*camera_.getRemoteControl()->getCalibration(),
                                         getCalibrationRefreshInterval());

    int cyclesLeft = kTestIdentityCycles - 1;
    long long cycle = 0;
    while (keepsRunning(run)) {
        simulator_.updateNextFrame();
        if (!calibration.holdsFramesBack(Clock::now())) {
            // The frame changes hands twice without a copy: the simulator's storage goes to
            // the filter, and a free buffer of the filter goes to the simulator. The filter gets
            // the same bytes a copy would give it, and the stream still hands out no buffer that
            // it overwrites later (the simulator writes every frame anew, only into the free
            // buffer it got back); what is saved is a whole frame's copy per cycle.
            simulator_.exchangeFrame(handOver_);
            sourceFilter_.handOverFrame(handOver_);
            try {
                onImageReceived();
            } catch (...) {
                // Caught here: an exception leaving the frame thread would end the process.
                // The application's fault is logged and the stream goes on.
                logCallbackFailure("image-received");
            }
        }

        // Deadlines are start + k periods, never reset: late cycles catch up without sleeping.
        ++cycle;
        auto const deadline =
            start + std::chrono::nanoseconds(static_cast<long long>(std::ceil(static_cast<double>(cycle) * periodNs)));
        if (deadline > Clock::now()) std::this_thread::sleep_until(deadline);

        // Only a stream still running loses its connection: one that the application stopped
        // during this cycle, or that a later start has taken over, reports no time-out (a
        // failure that never happened), and a retired thread never clears the streaming flag
        // of a later start.
        if (cyclesLeft == 0 && stopsAfterTimeout_ && keepsRunning(run)) {
            streaming_.store(false, std::memory_order_release);
            reportLostConnection();
        }
        if (cyclesLeft >= 0) --cyclesLeft;  // stops at -1: the self-stop happens once per thread
    }
    onImageReceived = nullptr;
    frameThreadId_.store(std::thread::id());
}

}  // namespace quarn::live
