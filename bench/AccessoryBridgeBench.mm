// The accessory session bridge against plain socket reading:
// - AccessoryFrameBytes: the bytes of 100 frames of the simulated accessory, written by an
//   accessory's frame endpoint and carried by the frame session on the main run loop to the
//   lightning connector's frame callback, against a plain loop of 64,000-byte reads over a
//   socketpair carrying the same bytes (the target: within 2x);
// - and, without an anchor, one option round trip (setOptions to the option callback) over the
//   accessory sessions, beside the same round trip over the simulation's in-process link.
#import "api/accessory/VREXTallowinCommunicationSessionManager.h"
#import "api/platform/ExternalAccessory.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/accessory/LightningConnector.h"
#include "tests/api/support/AccessoryBridgeHarness.h"
#import "tests/api/support/SimulatedKestroAccessory.h"

namespace {

constexpr std::size_t kBridgeBenchFrames = 100;
constexpr std::size_t kBridgeBenchReadLength = 64000;

std::vector<uint8_t> const& bridgeBenchFrameBytes() {
    static std::vector<uint8_t> const bytes = quarn::testing::simulatedFrameStreamBytes(kBridgeBenchFrames);
    return bytes;
}

// Runs the main run loop until the condition holds, looking again every 0.1 ms at most.
void bridgeBenchRunMainLoopUntil(std::function<bool()> const& condition) {
    while (!condition()) {
        @autoreleasepool {
            [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode
                                     beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.0001]];
        }
    }
}

// Runs the main run loop as an application does, until the condition holds after an event.
void bridgeBenchServeMainLoopUntil(std::function<bool()> const& condition) {
    @autoreleasepool {
        NSDate* const never = [NSDate distantFuture];
        while (!condition()) {
            [[NSRunLoop currentRunLoop] runMode:NSDefaultRunLoopMode beforeDate:never];
        }
    }
}

// Runs the work on a thread of its own while the main run loop runs.
void bridgeBenchBesideMainLoop(std::function<void()> const& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    bridgeBenchRunMainLoopUntil([&] { return done.load(); });
    worker.join();
}

// Writes the frame bytes whole to a socket each time it is asked to, on a thread of its own.
class BridgeBenchWriter final {
public:
    BridgeBenchWriter() : thread_([this] { serve(); }) {}
    ~BridgeBenchWriter() {
        {
            std::scoped_lock lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    BridgeBenchWriter(BridgeBenchWriter const&) = delete;
    BridgeBenchWriter& operator=(BridgeBenchWriter const&) = delete;

    void setSocket(int descriptor) {
        std::scoped_lock lock(mutex_);
        descriptor_ = descriptor;
    }
    void write() {
        {
            std::scoped_lock lock(mutex_);
            ++requests_;
        }
        changed_.notify_all();
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || requests_ > 0; });
            if (stopping_) {
                return;
            }
            --requests_;
            int const descriptor = descriptor_;
            lock.unlock();
            std::vector<uint8_t> const& bytes = bridgeBenchFrameBytes();
            for (std::size_t at = 0; at < bytes.size();) {
                ssize_t const written = ::send(descriptor, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (written <= 0) {
                    break;
                }
                at += static_cast<std::size_t>(written);
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int descriptor_ = -1;  // guarded by mutex_
    int requests_ = 0;     // guarded by mutex_
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

// An accessory with the three Kestro endpoints in a folder of its own; it accepts one stream on
// each, and its frame stream carries what the writer sends.
class BridgeBenchAccessory final {
public:
    BridgeBenchAccessory() {
        char pattern[] = "/tmp/calvora-bridge-bench-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        NSMutableArray* const paths = [NSMutableArray array];
        for (int i = 0; i < 3; ++i) {
            std::string const path = folder_ + "/" + std::to_string(i);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            listeners_[i] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::bind(listeners_[i], reinterpret_cast<sockaddr const*>(&address), sizeof address);
            ::listen(listeners_[i], 4);
            [paths addObject:@(path.c_str())];
        }
        accessory_ = [makeSimulatedKestroAccessory(paths) retain];
        [[EAAccessoryManager sharedAccessoryManager] attachAccessory:accessory_];
    }
    ~BridgeBenchAccessory() {
        [[EAAccessoryManager sharedAccessoryManager] detachAccessory:accessory_];
        [accessory_ release];
        for (int i = 0; i < 3; ++i) {
            ::close(streams_[i]);
            ::close(listeners_[i]);
            ::unlink((folder_ + "/" + std::to_string(i)).c_str());
        }
        ::rmdir(folder_.c_str());
    }
    BridgeBenchAccessory(BridgeBenchAccessory const&) = delete;
    BridgeBenchAccessory& operator=(BridgeBenchAccessory const&) = delete;

    // Accepts the stream of endpoint i (0 configuration, 1 file, 2 frame); blocks until it comes.
    int accept(int i) { return streams_[i] = ::accept(listeners_[i], nullptr, nullptr); }

private:
    std::string folder_;
    int listeners_[3] = {-1, -1, -1};
    int streams_[3] = {-1, -1, -1};
    EAAccessory* accessory_ = nil;
};

void accessoryFrameBytesOurs(benchmark::State& state) {
    @autoreleasepool {
        std::size_t const total = bridgeBenchFrameBytes().size();
        BridgeBenchAccessory accessory;
        quarn::live::LightningConnector connector;
        std::size_t received = 0;
        connector.setOnFrameDataReceived([&](quarn::span<unsigned char const> bytes) {
            benchmark::DoNotOptimize(bytes.data());
            received += bytes.size();
        });
        connector.connect({});  // on the main thread: the sessions open at once
        accessory.accept(0);
        accessory.accept(1);
        connector.startFrameStream(true);
        bridgeBenchRunMainLoopUntil([] { return [[VREXTallowinCommunicationSessionManager frameSessionController] isOpen]; });
        BridgeBenchWriter writer;
        writer.setSocket(accessory.accept(2));
        for (auto _ : state) {
            received = 0;
            writer.write();
            bridgeBenchServeMainLoopUntil([&] { return received >= total; });
        }
        connector.disconnect();
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    }
}

void accessoryFrameBytesAnchor(benchmark::State& state) {
    std::size_t const total = bridgeBenchFrameBytes().size();
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    BridgeBenchWriter writer;
    writer.setSocket(pair[0]);
    std::vector<uint8_t> buffer(kBridgeBenchReadLength);
    for (auto _ : state) {
        std::size_t received = 0;
        writer.write();
        while (received < total) {
            ssize_t const count = ::read(pair[1], buffer.data(), buffer.size());
            if (count <= 0) {
                break;
            }
            benchmark::DoNotOptimize(buffer.data());
            received += static_cast<std::size_t>(count);
        }
    }
    ::close(pair[0]);
    ::close(pair[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// One option round trip over the sessions; the harness is made and destroyed beside the main
// loop, since its device sends through the sessions, which wait for the main thread.
void accessoryOptionRoundTripSessions(benchmark::State& state) {
    @autoreleasepool {
        quarn::live::LightningConnector connector;
        std::unique_ptr<quarn::testing::AccessoryBridgeHarness> harness;
        bridgeBenchBesideMainLoop([&] { harness = std::make_unique<quarn::testing::AccessoryBridgeHarness>(connector); });
        EAAccessory* const accessory = makeSimulatedKestroAccessory([NSArray
            arrayWithObjects:@(harness->endpointPath(quarn::testing::AccessoryChannel::configuration).c_str()),
                             @(harness->endpointPath(quarn::testing::AccessoryChannel::fileIo).c_str()),
                             @(harness->endpointPath(quarn::testing::AccessoryChannel::frame).c_str()), nil]);
        [[EAAccessoryManager sharedAccessoryManager] attachAccessory:accessory];
        harness->reportLinkUp();
        connector.connect({});
        bridgeBenchRunMainLoopUntil([&] { return harness->connectCount() >= 1; });
        for (auto _ : state) {
            std::size_t const answered = harness->optionAnswerCount();
            harness->setOptions("gainMode,1");
            bridgeBenchRunMainLoopUntil([&] { return harness->optionAnswerCount() > answered; });
        }
        connector.disconnect();
        [[EAAccessoryManager sharedAccessoryManager] detachAccessory:accessory];
        bridgeBenchBesideMainLoop([&] { harness.reset(); });
    }
}

void accessoryOptionRoundTripInProcess(benchmark::State& state) {
    quarn::testing::InProcessAccessoryLink link;
    for (auto _ : state) {
        if (!link.optionRoundTrip("gainMode,1")) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

}  // namespace

BENCHMARK(accessoryFrameBytesOurs)->Name("AccessoryFrameBytes/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(accessoryFrameBytesAnchor)->Name("AccessoryFrameBytes/anchor")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(accessoryOptionRoundTripSessions)->Name("AccessoryOptionRoundTripSessions")->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(accessoryOptionRoundTripInProcess)->Name("AccessoryOptionRoundTripInProcess")->UseRealTime()->Unit(benchmark::kMicrosecond);
