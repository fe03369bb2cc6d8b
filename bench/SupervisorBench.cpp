// The supervisor's event loop answering a port query (kind 5, request 9: the port of a name)
// on its queue, against a bare round trip of the same two 64-byte messages through two queues
// between two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "legacy/platform/CQueue.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/OsLayer.h"
#include "legacy/supervisor/CSupervisor.h"

namespace {

using VREX::CQueue;
using VREX::CSupervisor;

// Times one request and its answer through message queues, first with a supervisor at the far end
// and then with a plain echo thread. RunningSupervisor sets the supervisor up and runs its loop on
// a second thread, and the benchmark finds the loop's queue by a name built from the port number.
// Init, Start and Unload are called on separate short-lived CSupervisor objects, so the code
// relies on state that outlives a single object. Both benchmarks keep one message in flight, as
// each send is followed by a wait for its reply.
constexpr unsigned short kSupervisorPort = 0x5A01;
constexpr unsigned kMessages = 20;
constexpr unsigned kMessageSize = 64;
constexpr unsigned kWaitMs = 10000;

// A supervisor with only its queue, its event loop running on a thread of its own.
class RunningSupervisor {
public:
    // The name is registered before the loop thread starts, so a query can't be answered ahead of
    // the registration.
    RunningSupervisor() {
        CSupervisor supervisor;
        supervisor.Init(nullptr, nullptr, "", kSupervisorPort, nullptr, 0, nullptr, nullptr, nullptr, 0);
        unsigned short port = 0;
        supervisor.RegisterPort("camera", 1, port);
        loop_ = std::thread([] { CSupervisor().Start(CSupervisor::RUNNING_MODE_FOREGROUND); });
    }
    // Unload has to come before join, because join blocks until Start returns on the loop thread.
    ~RunningSupervisor() {
        CSupervisor().Unload();
        loop_.join();
    }

private:
    std::thread loop_;
};

void SupervisorPortQuery(benchmark::State& state) {
    RunningSupervisor running;
    CQueue reply;
    reply.Init(L"BENCHRPL", kMessages, kMessageSize, 0);
    CQueue supervisor;
    char name[16];
    // Four padded hex digits follow the prefix, so 0x5A01 gives "SUPV5A01": eight characters and
    // the terminator, which fit in 16.
    std::snprintf(name, sizeof name, "SUPV%04X", kSupervisorPort);
    wchar_t wideName[16];
    for (int i = 0; i < 16; ++i)
        wideName[i] = static_cast<unsigned char>(name[i]);
    // The loop thread may not have its queue ready yet, so this retries until Attach returns 0.
    // There is no limit on the number of tries.
    while (supervisor.Attach(wideName) != 0)
        std::this_thread::yield();
    VREX::SUPV_MESSAGE_T request{};
    request.kind = CSupervisor::kKindRequest;
    request.request = CSupervisor::REQUEST_QUERY_PORT;
    request.replyQueue = reply.GetQueueID();
    request.replyEvent = ~std::uint64_t{0};
    std::snprintf(request.name, sizeof request.name, "camera");
    VREX::SUPV_ANSWER_T answer{};
    for (auto _ : state) {
        supervisor.Send(reinterpret_cast<unsigned*>(&request), sizeof request);
        reply.Receive(reinterpret_cast<unsigned*>(&answer), CQueue::kWait, kWaitMs, sizeof answer);
        benchmark::DoNotOptimize(answer.value);
    }
    // Only the last answer is checked, outside the timed loop. "camera" is the one name registered
    // here, hence the first registered port.
    if (answer.value != CSupervisor::kFirstRegisteredPort)
        state.SkipWithError("wrong port in the answer");
    reply.Delete();
}

// The same two messages through two queues and a thread that only passes them back.
void QueueRoundTrip(benchmark::State& state) {
    FMQ_Init(nullptr);
    CQueue requests;
    requests.Init(L"BENCHREQ", kMessages, kMessageSize, 0);
    CQueue reply;
    reply.Init(L"BENCHRP2", kMessages, kMessageSize, 0);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        CQueue answers;
        answers.Attach(reply.GetQueueID());
        unsigned message[kMessageSize / sizeof(unsigned)] = {};
        while (!stop.load()) {
            // The 100 ms limit on the wait lets the thread look at stop again when no message
            // comes. Only a successful receive is echoed.
            if (requests.Receive(message, CQueue::kWait, 100, sizeof message) == 0)
                answers.Send(message, sizeof message);
        }
    });
    CQueue sender;
    sender.Attach(requests.GetQueueID());
    unsigned message[kMessageSize / sizeof(unsigned)] = {5, 9};
    unsigned answer[kMessageSize / sizeof(unsigned)] = {};
    for (auto _ : state) {
        sender.Send(message, sizeof message);
        reply.Receive(answer, CQueue::kWait, kWaitMs, sizeof answer);
        benchmark::DoNotOptimize(answer[0]);
    }
    // The echo thread uses both queues until it is joined, so they are deleted only after the
    // join.
    stop.store(true);
    echo.join();
    requests.Delete();
    reply.Delete();
}

}  // namespace

// Wall-clock time is used because part of the work happens on the other thread while the measuring
// thread waits; its CPU time alone would miss that.
BENCHMARK(SupervisorPortQuery)->Name("SupervisorPortQuery/ours")->UseRealTime()->MinTime(1.0);
BENCHMARK(QueueRoundTrip)->Name("SupervisorPortQuery/anchor")->UseRealTime()->MinTime(1.0);
