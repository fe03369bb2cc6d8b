// The resource-tree remote control of a network camera against the resource-tree client alone, on
// a server on loopback:
// - GetSync: ResTreeProperty<int>::getSync through QuillmoorResourceTree (the request thread's hop
//   and the future) against the same read (open, read, close) on the caller's thread;
// - Notify: a change written by a second client until the subscriber's callback has run, against
//   a WaitForNotify loop of the client receiving the same datagram;
// - QueuedReads: 1,000 reads from 8 threads (each queues 125 and waits for its answers, which must
//   come in its call order) against 8 threads reading on one shared client.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/LoopbackResourceServer.h"
#include "bench/ResTreeBenchSupport.h"
#include "core/formats/alpha/Resource.h"
#include "core/formats/alpha/alpha_init_wrapper.h"
#include "core/live/network/NetworkCameraSettings.h"
#include "core/live/restree/ResTreeProperty.h"
#include "legacy/resourcetree/CClientResourceTree.h"
#include "legacy/resourcetree/CResourceValue.h"
#include "tests/core/live/network/SimulatedCameraEngine.h"

namespace {

using VREX::CResource;
using VREX::CResourceValue;
using VREX::CServerResource;

// Both the entry and the value node get this set; the subscription bit is there for the Notify
// pair, the get and set bits for the reads and writes.
constexpr unsigned kResTreeBenchAttr = CResource::RES_ATTR_ADD_DEFAULTS | CResource::RES_ATTR_OTHER_GET |
                                       CResource::RES_ATTR_OTHER_SET | CResource::RES_ATTR_SUBSCR;
// 8 threads times 125 reads make the 1,000 reads of one iteration. The reads_per_s counters
// multiply the iterations by a literal 1000, so a change to either constant has to be made there
// too.
constexpr int kQueuedReadThreads = 8;
constexpr int kQueuedReadsPerThread = 125;

// ".image.gain" on a server whose root logs in with the cameras' password.
struct ResTreeBenchCamera {
    ResTreeBenchCamera()
        : server("bench_restree", [](CServerResource* root) {
              // The entry is added to its parent first, then opened, filled and closed. The tree
              // takes over the nodes created with new.
              auto* image = new CServerResource("image", CResource::RES_TYPE_ENTRY, kResTreeBenchAttr);
              root->AddChild(image, nullptr);
              image->Open();
              image->AddChild(new CServerResource("gain", CResourceValue(7), kResTreeBenchAttr), nullptr);
              image->Close();
          }, quarn::live::NetworkCameraSettings::current().password.c_str()) {
        // The server member is already constructed when this body runs, so its port is known. A
        // benchmark has to build the camera before it connects, because the connection takes the
        // port from these settings.
        calvora_bench::useCameraPort(server.port);
    }

    // Logs in with the password the constructor gave the server: both come from the current
    // settings, and useCameraPort changes only the port in them. The returned client has to be
    // gone before the camera is, which the callers get by declaring it after the camera.
    std::unique_ptr<VREX::CClientResourceTree> client() const {
        quarn::formats::alpha::initAlphaThread();
        auto connection = std::make_unique<VREX::CClientResourceTree>();
        connection->SetTimeout(20000);
        connection->Init("127.0.0.1", server.port, true);
        auto const settings = quarn::live::NetworkCameraSettings::current();
        connection->Authenticate(settings.user.c_str(), settings.password.c_str());
        return connection;
    }

    calvora_bench::LoopbackResourceServer server;
};

void GetSyncOurs(benchmark::State& state) {
    ResTreeBenchCamera camera;
    quarn::testing::network::SimulatedConnection connection;
    // On failure the helper has already marked the state as skipped, so a plain return is enough.
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    quarn::live::remote::ResTreeProperty<int> gain(connection.tree, ".image.gain");
    for (auto _ : state) benchmark::DoNotOptimize(gain.getSync().value());
}
// Wall time is what counts here: the caller sleeps while other threads do the work, and its own
// CPU time would leave that out.
BENCHMARK(GetSyncOurs)->Name("GetSync/ours")->UseRealTime();

void GetSyncAnchor(benchmark::State& state) {
    ResTreeBenchCamera camera;
    auto client = camera.client();
    for (auto _ : state) {
        // The resource is constructed inside the loop on purpose, so that every iteration pays for
        // the open and the close as well as the read.
        quarn::formats::alpha::Resource gain(*client, ".image.gain");
        benchmark::DoNotOptimize(quarn::get<int>(gain.get().value()));
    }
}
BENCHMARK(GetSyncAnchor)->Name("GetSync/anchor")->UseRealTime();

// Counts arrivals and lets the writer wait for the next one.
class ArrivalSignal {
public:
    // Notifying with the mutex still held keeps the waiter from returning, and from destroying a
    // signal on its stack, before notify_one is done.
    void arrived() {
        std::scoped_lock lock(mutex_);
        ++count_;
        changed_.notify_one();
    }
    // Waits for a running total, not for the next event, so an arrival that comes before the wait
    // is not lost: with count_ already at 5, waitFor(5) returns at once.
    void waitFor(long count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Total since construction, guarded by mutex_ and never reset.
    long count_ = 0;
};

void NotifyOurs(benchmark::State& state) {
    ResTreeBenchCamera camera;
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    ArrivalSignal signal;
    quarn::live::remote::ResTreeProperty<int> gain(connection.tree, ".image.gain");
    // A result that converts to true is an error. The callback refers to signal, which is declared
    // before gain and so outlives it.
    if (gain.subscribe([&](int) { signal.arrived(); })) {
        state.SkipWithError("subscribe failed");
        return;
    }
    auto writer = camera.client();
    quarn::formats::alpha::Resource written(*writer, ".image.gain");
    long sent = 0;
    for (auto _ : state) {
        // The number written is also the arrival total to wait for: the fifth write stores 5 and
        // waits until count_ is at least 5. Counting up also makes each write differ from the one
        // before, and the first, 1, differs from the node's initial 7.
        written.set(quarn::live::remote::ResourceValue(static_cast<int>(++sent)));
        signal.waitFor(sent);
    }
    gain.unsubscribe();
}
BENCHMARK(NotifyOurs)->Name("Notify/ours")->UseRealTime();

void NotifyAnchor(benchmark::State& state) {
    ResTreeBenchCamera camera;
    auto subscriber = camera.client();
    // The same port has to go to BindNotify, AddSubscr, WaitForNotify and RemoveSubscr. It is
    // fixed, so the run is skipped when it cannot be bound.
    unsigned short const port = 52000;
    if (subscriber->BindNotify(port) != 0) {
        state.SkipWithError("port in use");
        return;
    }
    ArrivalSignal signal;
    quarn::formats::alpha::Resource watched(*subscriber, ".image.gain");
    // The port is bound before this subscription is made, so a notification has somewhere to
    // arrive. The id 77 has to match the one given to RemoveSubscr below.
    watched->AddSubscr(CResource::UDP_5MIN, ::inet_addr("127.0.0.1"), port, 77, 0, CResource::NOREPLY, 0, 0, nullptr);
    // The receiver blocks in WaitForNotify with the read end; the byte written to the other end
    // after the loop is what lets it stop.
    int wake[2];
    if (::pipe(wake) != 0) return;
    std::thread receiver([&] {
        // The initialisation is per thread; camera.client() did it only for the benchmark's
        // thread.
        quarn::formats::alpha::initAlphaThread();
        for (;;) {
            unsigned id = 0;
            CResourceValue value;
            // A nonzero status or the id 0xFFFFFFFF ends the thread; anything else counts as one
            // arrival.
            if (subscriber->WaitForNotify(port, id, value, wake[0]) != 0 || id == 0xFFFFFFFFu) return;
            signal.arrived();
        }
    });
    auto writer = camera.client();
    quarn::formats::alpha::Resource written(*writer, ".image.gain");
    long sent = 0;
    for (auto _ : state) {
        written.set(quarn::live::remote::ResourceValue(static_cast<int>(++sent)));
        signal.waitFor(sent);
    }
    (void)::write(wake[1], "x", 1);
    // The thread uses both subscriber and wake[0], so it has to end before the subscription is
    // removed and the pipe closed.
    receiver.join();
    watched->RemoveSubscr(CResource::UDP_5MIN, ::inet_addr("127.0.0.1"), port, 77, nullptr);
    ::close(wake[0]);
    ::close(wake[1]);
}
BENCHMARK(NotifyAnchor)->Name("Notify/anchor")->UseRealTime();

void QueuedReadsOurs(benchmark::State& state) {
    ResTreeBenchCamera camera;
    quarn::testing::network::SimulatedConnection connection;
    if (!calvora_bench::connectedOrSkipped(state, connection)) return;
    quarn::live::remote::ResTreeProperty<int> gain(connection.tree, ".image.gain");
    std::atomic<long> outOfOrder{0};
    for (auto _ : state) {
        // The threads are started and joined within each iteration, here and in the anchor, so
        // both timings carry the same thread cost.
        std::vector<std::thread> callers;
        for (int t = 0; t < kQueuedReadThreads; ++t) {
            callers.emplace_back([&] {
                ArrivalSignal signal;
                std::mutex orderMutex;
                int next = 0;
                for (int i = 0; i < kQueuedReadsPerThread; ++i) {
                    // The call only queues the read. The callback copies i, since the loop has
                    // moved on by the time the answer comes; the other locals are taken by
                    // reference and have to live until the last answer.
                    gain.get(
                        [&, i](int) {
                            {
                                std::scoped_lock lock(orderMutex);
                                // Answers 0, 1, 2 keep next equal to i. If 2 came before 1, next
                                // would be 1 and the answer counts as out of order; next then
                                // becomes 3, so the late 1 counts too.
                                if (i != next) ++outOfOrder;
                                next = i + 1;
                            }
                            // Signalled only after orderMutex is released: the last arrival lets
                            // the caller return, which destroys that mutex.
                            signal.arrived();
                        },
                        [&](std::error_code) { signal.arrived(); });
                }
                // Both the value and the error callback signal, so failed reads do not leave the
                // thread waiting here.
                signal.waitFor(kQueuedReadsPerThread);
            });
        }
        for (auto& caller : callers) caller.join();
    }
    state.counters["out_of_order"] = static_cast<double>(outOfOrder.load());
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(QueuedReadsOurs)->Name("QueuedReads/ours")->UseRealTime();

void QueuedReadsAnchor(benchmark::State& state) {
    ResTreeBenchCamera camera;
    auto client = camera.client();
    for (auto _ : state) {
        std::vector<std::thread> callers;
        for (int t = 0; t < kQueuedReadThreads; ++t) {
            callers.emplace_back([&] {
                for (int i = 0; i < kQueuedReadsPerThread; ++i) {
                    // All threads go through the one client, each opening its own resource for
                    // every read.
                    quarn::formats::alpha::Resource gain(*client, ".image.gain");
                    benchmark::DoNotOptimize(gain.get());
                }
            });
        }
        for (auto& caller : callers) caller.join();
    }
    state.counters["reads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1000,
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(QueuedReadsAnchor)->Name("QueuedReads/anchor")->UseRealTime();

}  // namespace
