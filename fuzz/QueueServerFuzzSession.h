#pragma once
// The state every input of the queue-server target meets: the driver's table holding one
// application queue, "fuzzq" (4 messages of 16 bytes, discard threshold 2), whose id and key
// are the same for every input, so that inputs (and the seed corpus) can address it. The
// session removes every queue when it ends, so no input sees what another one left.

#include "legacy/platform/CQueue.h"
#include "legacy/platform/FMQDriver.h"
#include "legacy/platform/IpcFMQ.h"
#include "legacy/platform/MersenneTwister.h"

namespace fuzzing {

class QueueServerFuzzSession {
public:
    QueueServerFuzzSession() {
        FMQ_Init(nullptr);
        init_genrand(20261212ul);  // the queue keys drawn from here on are always the same
        mQueue.Init(L"fuzzq", 4, 16, 2, false);
    }
    ~QueueServerFuzzSession() {
        mQueue.Delete();
        // Queues take the lowest free slots, and a connection creates at most a few.
        for (unsigned id = 0; id < 64; ++id) {
            VREX::FMQ_QUEUE_STATE_T state{};
            if (IpcFMQQueryQueueStateById(1, id, &state) == 0)
                IpcFMQCloseQueue(1, id, state.ulKey);
        }
    }
    QueueServerFuzzSession(const QueueServerFuzzSession&) = delete;
    QueueServerFuzzSession& operator=(const QueueServerFuzzSession&) = delete;

    unsigned id() const { return mQueue.GetQueueID(); }
    unsigned key() const { return mQueue.GetKey(); }

private:
    VREX::CQueue mQueue;
};

}  // namespace fuzzing
